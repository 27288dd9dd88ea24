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
#include "fake_engine.h"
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

using test::FakeEngine;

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
  // The engine looks busy until a test says otherwise, as an engine searching would.
  AITest() : host_(dir_.path()), engine_(std::make_shared<FakeEngine>(host_)) { engine_->idle = false; }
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
