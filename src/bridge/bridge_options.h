#pragma once

// dovella-bridge's command line.

#include <optional>
#include <string>
#include <vector>

#include "query_router.h"

namespace dovella::bridge {

inline constexpr unsigned short DEFAULT_PORT = 7690;

struct BridgeOptions {
  std::string listen_address;  // an IP address
  unsigned short port = DEFAULT_PORT;
  std::string token_file;
  std::string cert_file, key_file;
  bool insecure_plain = false;
  RouterLimits limits;
  std::size_t max_message_bytes = 1 << 20;
  std::size_t max_clients = 64;
  // The analysis engine's command; empty: the built-in engine beside the bridge.
  std::vector<std::string> engine_command;
};

struct ParsedOptions {
  std::optional<BridgeOptions> options;  // absent with an error, or for --help and --version
  std::string error;
  bool help = false;
  bool version = false;
};

ParsedOptions parse_bridge_options(const std::vector<std::string>& args);

extern const char* const BRIDGE_USAGE;

}  // namespace dovella::bridge
