// dovella-bridge: one analysis engine shared over a WebSocket with TLS and a token.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "bridge_log.h"
#include "bridge_options.h"
#include "bridge_server.h"
#include "token.h"

int main(int argc, char** argv) {
  using namespace dovella::bridge;
  const ParsedOptions parsed = parse_bridge_options(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << BRIDGE_USAGE;
    return 0;
  }
  if (parsed.version) {
    std::cout << "dovella-bridge " << DOVELLA_VERSION << '\n';
    return 0;
  }
  if (!parsed.options) {
    std::cerr << "dovella-bridge: " << parsed.error << "\n(dovella-bridge --help explains the options)\n";
    return 2;
  }
  // A client or an engine that goes away must not end the bridge through a write.
  std::signal(SIGPIPE, SIG_IGN);
  BridgeLog log(std::cerr);
  try {
    std::string warning;
    std::string token = read_token_file(parsed.options->token_file, warning);
    if (!warning.empty()) log("warning: " + warning);
    BridgeServer server(*parsed.options, std::move(token), log);
    return server.run();
  } catch (const std::exception& e) {
    log(std::string("cannot start: ") + e.what());
    return 1;
  }
}
