// What the computer player's tests share: a host that keeps every log line, an engine whose
// queries the test answers, answers in the engine's shape, and a fixture with a 9x9 game.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "ai/ai.h"
#include "game_analysis.h"
#include "test_support.h"

namespace dovella::ai_test {

using namespace std::chrono_literals;

// The controller as games, engines and strategies see it; keeps every log line.
class Host : public QuietGameHost, public EngineHost {
 public:
  explicit Host(const std::filesystem::path& folder)
      : QuietGameHost(test::quiet_options(folder)) {}

  using QuietGameHost::update_state;
  void log(std::string_view message, double level) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(message, level);
  }
  double debug_level() const override { return DovellaBase::debug_level.load(); }
  json config(std::string_view setting, json default_value = nullptr) const override {
    return DovellaBase::config(setting, std::move(default_value));
  }
  void update_state() override {}
  void issue_command(std::string_view, json) override {}

  bool logged(std::string_view text, double level) {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const auto& l) { return l.first == text && l.second == level; });
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.first);
    return out;
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, double>> lines;
};

// An engine that keeps every query for the test to answer, and can be made to die or to
// go idle.
class FakeEngine : public BaseEngine {
 public:
  struct Query {
    GameNode* node;
    AnalysisRequest request;
    ResultCallback callback;
    ErrorCallback error_callback;
  };

  explicit FakeEngine(EngineHost& host) : BaseEngine(host) {}

  void request_analysis(GameNode& node, ResultCallback callback, ErrorCallback error_callback,
                        const AnalysisRequest& request) override {
    std::lock_guard lock(mutex);
    queries.push_back({&node, request, std::move(callback), std::move(error_callback)});
  }
  void stop_pondering() override {}
  void terminate_queries(const GameNode*, bool) override {}
  void on_new_game() override {}
  bool check_alive(const std::string&, bool exception_if_dead, bool) override {
    ++liveness_checks;
    if (!alive && exception_if_dead && throws_when_dead) throw EngineError("fake engine died");
    return alive;
  }
  bool is_idle() const override { return idle; }
  int queries_remaining() const override { return idle ? 0 : 1; }
  void shutdown(std::optional<bool>) override {}

  std::vector<Query> take() {
    std::lock_guard lock(mutex);
    return std::exchange(queries, {});
  }
  // The first query sent after the test started waiting.
  Query next_query() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (!queries.empty()) return std::exchange(queries, {}).front();
      }
      std::this_thread::sleep_for(5ms);
    }
    throw std::runtime_error("no query reached the engine within 30 s");
  }

  std::mutex mutex;
  std::vector<Query> queries;
  std::atomic<bool> alive{true};
  std::atomic<bool> throws_when_dead{true};
  std::atomic<bool> idle{false};
  std::atomic<int> liveness_checks{0};
};

// An engine answer with candidates (move, scoreLead) in engine order.
inline json answer(const std::vector<std::pair<std::string, double>>& moves) {
  json result = {{"id", "QUERY:1"},
                 {"rootInfo", {{"visits", 100}, {"winrate", 0.5}, {"scoreLead", 0.0}}},
                 {"moveInfos", json::array()}};
  int order = 0;
  for (const auto& [move, lead] : moves)
    result["moveInfos"].push_back({{"move", move},
                                   {"order", order++},
                                   {"visits", 50},
                                   {"winrate", 0.5},
                                   {"scoreLead", lead},
                                   {"prior", 0.1},
                                   {"pv", json::array({move})}});
  return result;
}

// A 9x9 (or other) game whose analysis the test gives by hand.
class AITest : public ::testing::Test {
 protected:
  AITest() : host_(dir_.path()), engine_(std::make_shared<FakeEngine>(host_)) {}
  ~AITest() override { host_.game = nullptr; }

  // A 9x9 game at the end of its main line, with the initial analysis taken from the engine.
  std::shared_ptr<Game> load(std::string_view sgf) {
    auto game = std::make_shared<Game>(host_, engine_, DovellaSGF().parse_sgf(sgf));
    game->wait_for_initial_analysis();
    GameNode* node = game->root();
    while (!node->children().empty()) node = node->child(0);
    game->set_current_node(node);
    engine_->take();
    host_.game = game.get();
    return game;
  }
  // Runs `work` on another thread, as the controller's message loop would.
  template <class F>
  static auto in_background(F work) {
    return std::async(std::launch::async, std::move(work));
  }

  test::TempDir dir_;
  Host host_;
  std::shared_ptr<FakeEngine> engine_;
};

}  // namespace dovella::ai_test
