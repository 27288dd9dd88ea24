/*
 * Writes each message as one line that starts with the UTC time, holding the mutex so that lines
 * from different threads stay whole.
 */
#include "bridge_log.h"

#include <chrono>
#include <ctime>

namespace dovella::bridge {

void BridgeLog::operator()(std::string_view message) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  std::lock_guard lock(mutex_);
  out_ << stamp << " " << message << std::endl;
}

}  // namespace dovella::bridge
