// One move of each computer strategy from a prepared 19x19 analysis: the strategy's own work
// (reading the analysis, weighing, drawing, explaining), with an engine that answers extra
// queries at once so that no search is measured.
#include <benchmark/benchmark.h>

#include "ai/ai.h"
#include "bench_support.h"
#include "game_analysis.h"

using namespace dovella;

namespace {

// The program as a strategy sees it, logging nothing.
class Host : public QuietGameHost, public EngineHost {
 public:
  Host() : QuietGameHost(DovellaBase::shipped_defaults()) {}
  using QuietGameHost::update_state;
  void log(std::string_view, double) override {}
  double debug_level() const override { return OUTPUT_ERROR; }
  json config(std::string_view setting, json default_value = nullptr) const override {
    return DovellaBase::config(setting, std::move(default_value));
  }
  void update_state() override {}
  void issue_command(std::string_view, json) override {}
};

// Answers every extra query with a prepared answer as soon as it is sent.
class InstantEngine : public BaseEngine {
 public:
  InstantEngine(EngineHost& host, json answer) : BaseEngine(host), answer_(std::move(answer)) {}
  void request_analysis(GameNode&, ResultCallback callback, ErrorCallback, const AnalysisRequest& request) override {
    if (request.priority == PRIORITY_EXTRA_AI_QUERY) callback(answer_, false);
  }
  void stop_pondering() override {}
  void terminate_queries(const GameNode*, bool) override {}
  void on_new_game() override {}
  bool check_alive(const std::string&, bool, bool) override { return true; }
  bool is_idle() const override { return true; }
  int queries_remaining() const override { return 0; }
  void shutdown(std::optional<bool>) override {}

 private:
  json answer_;
};

// A 19x19 position 60 moves in, analysed as KataGo would with per-move ownership.
struct Position {
  Host host;
  std::shared_ptr<InstantEngine> engine;
  std::shared_ptr<Game> game;

  Position() {
    json answer = bench::full_answer(9);
    for (auto& info : answer["moveInfos"]) info["ownership"] = answer["ownership"];
    answer["humanPolicy"] = answer["policy"];
    engine = std::make_shared<InstantEngine>(host, answer);
    std::string sgf = "(;SZ[19]";
    for (int i = 0; i < 60; ++i) {
      const int x = (i * 7) % 19, y = (i * 11 + i / 19) % 19;
      sgf += std::string(i % 2 ? ";W[" : ";B[") + char('a' + x) + char('a' + y) + "]";
    }
    sgf += ")";
    game = std::make_shared<Game>(host, engine, DovellaSGF().parse_sgf(sgf));
    GameNode* node = game->root();
    while (!node->children().empty()) node = node->child(0);
    game->set_current_node(node);
    node->set_analysis(answer);
    host.game = game.get();
  }
  ~Position() { host.game = nullptr; }
};

Position& position() {
  static Position p;
  return p;
}

void BM_StrategyMove(benchmark::State& state, std::string_view id) {
  Position& p = position();
  const json settings = p.host.config("ai/" + std::string(id));
  for (auto _ : state) {
    auto strategy = STRATEGY_REGISTRY.create(id, *p.game, settings);
    benchmark::DoNotOptimize(strategy->generate_move());
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_StrategyMove, default, AI_DEFAULT);
BENCHMARK_CAPTURE(BM_StrategyMove, handicap, AI_HANDICAP);
BENCHMARK_CAPTURE(BM_StrategyMove, antimirror, AI_ANTIMIRROR);
BENCHMARK_CAPTURE(BM_StrategyMove, jigo, AI_JIGO);
BENCHMARK_CAPTURE(BM_StrategyMove, scoreloss, AI_SCORELOSS);
BENCHMARK_CAPTURE(BM_StrategyMove, simple, AI_SIMPLE_OWNERSHIP);
BENCHMARK_CAPTURE(BM_StrategyMove, settle, AI_SETTLE_STONES);
BENCHMARK_CAPTURE(BM_StrategyMove, policy, AI_POLICY);
BENCHMARK_CAPTURE(BM_StrategyMove, weighted, AI_WEIGHTED);
BENCHMARK_CAPTURE(BM_StrategyMove, pick, AI_PICK);
BENCHMARK_CAPTURE(BM_StrategyMove, rank, AI_RANK);
BENCHMARK_CAPTURE(BM_StrategyMove, influence, AI_INFLUENCE);
BENCHMARK_CAPTURE(BM_StrategyMove, territory, AI_TERRITORY);
BENCHMARK_CAPTURE(BM_StrategyMove, local, AI_LOCAL);
BENCHMARK_CAPTURE(BM_StrategyMove, tenuki, AI_TENUKI);
BENCHMARK_CAPTURE(BM_StrategyMove, human, AI_HUMAN);
