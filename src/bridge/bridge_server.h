#pragma once

// dovella-bridge's server: the analysis engine, the WebSocket listener (TLS unless told
// otherwise), the authentication of each client and the limits on what a client may send,
// around the query router. Everything but the engine's streams runs on one thread.

#include <memory>
#include <string>

#include "bridge_log.h"
#include "bridge_options.h"

namespace dovella::bridge {

class BridgeServer {
 public:
  BridgeServer(BridgeOptions options, std::string token, BridgeLog& log);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Starts the engine, waits until it answers, listens, and serves until a signal (SIGINT,
  // SIGTERM: status 0) or the end of the engine (status 1). Start-up failures throw
  // std::runtime_error.
  int run();

  struct Impl;  // the server's state; the connections in the source work on it

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dovella::bridge
