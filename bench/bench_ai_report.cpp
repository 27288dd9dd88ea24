// The game report over a whole analysed game, as the report dialog refreshes it while the
// analysis fills in.
#include <benchmark/benchmark.h>

#include "ai/game_report.h"
#include "bench_support.h"

using namespace dovella;

namespace {

void BM_GameReport300Moves(benchmark::State& state) {
  auto game = bench::analysed_game();
  const auto thresholds = bench::settings().config("trainer/eval_thresholds").get<std::vector<double>>();
  for (auto _ : state) benchmark::DoNotOptimize(game_report(*game, thresholds));
  state.counters["moves"] = static_cast<double>(game->current_node()->depth());
}
BENCHMARK(BM_GameReport300Moves)->Unit(benchmark::kMicrosecond);

}  // namespace
