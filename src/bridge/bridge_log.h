#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace dovella::bridge {

// The bridge's log: one line an event, with the time (UTC), on standard error. Every thread
// may write; it never receives a token.
class BridgeLog {
 public:
  explicit BridgeLog(std::ostream& out) : out_(out) {}
  void operator()(std::string_view message);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

}  // namespace dovella::bridge
