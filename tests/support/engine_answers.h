#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace dovella::test {

// Collects the answers of one query, which the engine's reader thread delivers.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<json, bool>> results;  // each answer, and whether it was partial
  std::vector<json> errors;

  ResultCallback callback() {
    return [this](const json& r, bool partial) {
      std::lock_guard lock(mutex);
      results.emplace_back(r, partial);
    };
  }
  ErrorCallback error_callback() {
    return [this](const json& r) {
      std::lock_guard lock(mutex);
      errors.push_back(r);
    };
  }
  bool final_seen() {
    std::lock_guard lock(mutex);
    return std::any_of(results.begin(), results.end(), [](const auto& r) { return !r.second; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

}  // namespace dovella::test
