// Go Text Protocol commands to the built-in engine, one per line, answered in turn as a
// match referee would send them. Searches are kept to a few playouts.
#include <cstdint>
#include <sstream>
#include <string>

#include "dovella_engine/gtp.h"

using namespace dovella::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GtpOptions options;
  options.visits = 4;
  Gtp gtp(options);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  int commands = 0;
  for (std::string line; std::getline(in, line) && commands < 64; ++commands)
    if (!gtp.handle_line(line, out)) break;
  return 0;
}
