// A configuration file as the user may have left it: loaded as the configuration the program
// runs with (named on the command line, so that no file of the user's is touched), then read
// the ways the program reads it at start-up.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base_dovella.h"

using namespace dovella;

namespace {

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path file = [] {
    char folder[] = "/tmp/dovella-fuzz-config-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    return std::filesystem::path(folder) / "config.json";
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    ConfigStore store(scratch_file());
  } catch (const std::exception&) {
  }
  try {
    DovellaBase::Options options;
    options.debug_level = OUTPUT_ERROR;
    options.args = std::vector<std::string>{scratch_file().string()};
    DovellaBase base(options);
    for (const char* key : {"general/version", "engine/max_visits", "game/size", "game/komi", "game/rules",
                            "trainer/eval_thresholds", "ai", "timer/byo_length"})
      base.config(key);
  } catch (const std::exception&) {
    // A file that is not a configuration fails with a message.
  }
  return 0;
}
