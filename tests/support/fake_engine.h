// An engine for tests that keeps every query for the test to inspect and answer by hand, and
// can be made to die or to look busy.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "test_support.h"

namespace dovella::test {

class FakeEngine : public BaseEngine {
 public:
  struct Query {
    GameNode* node;
    AnalysisRequest request;
    ResultCallback callback;
    ErrorCallback error_callback;
  };

  explicit FakeEngine(EngineHost& host) : BaseEngine(host) {}

  // Kept, and the node's requested visits raised, as the real engine does.
  void request_analysis(GameNode& node, ResultCallback callback, ErrorCallback error_callback,
                        const AnalysisRequest& request) override {
    std::lock_guard lock(mutex);
    queries.push_back({&node, request, std::move(callback), std::move(error_callback)});
    const int visits = request.visits.value_or(0);
    if (visits > node.analysis_visits_requested) node.analysis_visits_requested = visits;
  }
  void stop_pondering() override { ++stops; }
  void terminate_queries(const GameNode* node, bool) override {
    std::lock_guard lock(mutex);
    terminated.push_back(node);
  }
  void on_new_game() override {}
  bool check_alive(const std::string&, bool exception_if_dead, bool) override {
    ++liveness_checks;
    if (!alive && exception_if_dead && throws_when_dead) throw EngineError("fake engine died");
    return alive;
  }
  bool is_idle() const override { return idle; }
  int queries_remaining() const override { return idle ? 0 : 1; }
  void shutdown(std::optional<bool>) override {}

  // The queries sent since the last call.
  std::vector<Query> take() {
    std::lock_guard lock(mutex);
    return std::exchange(queries, {});
  }
  // The first query sent after the last take; fails the test's wait when none comes in time.
  Query next_query(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!wait_until([&] { return count() > 0; }, limit))
      throw std::runtime_error("no query reached the engine in time");
    return take().front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return queries.size();
  }

  std::mutex mutex;
  std::vector<Query> queries;
  std::vector<const GameNode*> terminated;
  std::atomic<int> stops{0};
  std::atomic<bool> alive{true};
  std::atomic<bool> throws_when_dead{true};
  std::atomic<bool> idle{true};
  std::atomic<int> liveness_checks{0};
};

}  // namespace dovella::test
