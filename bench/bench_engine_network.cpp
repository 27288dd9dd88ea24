// The built-in engine with the shipped KataGo network: forward passes by batch
// size, the input features, and whole searches on two threads.
#include <benchmark/benchmark.h>

#include <random>

#include "dovella_engine/net_search.h"

using namespace dovella::engine;

namespace {

std::shared_ptr<const Model> shipped_model() {
  static const auto model =
      load_model(DOVELLA_SOURCE_DIR "/data/models/g170-b6c96-s175395328-d26788732.bin.gz");
  return model;
}

// A 19x19 middle game: 120 random legal moves away from the edge that fill no
// eye, the same every run, under Japanese rules with full history.
NetPosition middle_game() {
  NetPosition pos(Board(19, 19), BLACK, NetRules{NetRules::Ko::SIMPLE, true, NetRules::Tax::SEKI, false, false,
                                                 NetRules::HandicapBonus::NONE, false},
                  6.5);
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> coord(1, 17);
  for (int played = 0, tries = 0; played < 120 && tries < 100000; ++tries) {
    const Board& b = pos.board();
    const Point p = b.point(coord(rng), coord(rng));
    if (!pos.is_legal(p) || b.is_eye_like(p, pos.to_move())) continue;
    pos.play(p);
    ++played;
  }
  return pos;
}

// One forward pass of a batch of the same position under its eight symmetries
// in turn; items are evaluations.
void BM_NetForward19(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  Network net(shipped_model());
  auto ws = net.make_workspace();
  NetInput input;
  middle_game().features(input, 5, false);
  std::vector<const NetInput*> inputs(static_cast<std::size_t>(batch), &input);
  std::vector<int> symmetries;
  for (int i = 0; i < batch; ++i) symmetries.push_back(i % 8);
  std::vector<NetOutput> out;
  for (auto _ : state) {
    net.evaluate(inputs, symmetries, out, *ws);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_NetForward19)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// The 22 + 19 input channels, ladders and history included.
void BM_NetFeatures19(benchmark::State& state) {
  const NetPosition pos = middle_game();
  NetInput input;
  for (auto _ : state) {
    pos.features(input, 5, false);
    benchmark::DoNotOptimize(input.spatial.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NetFeatures19)->Unit(benchmark::kMicrosecond);

// Whole searches from the middle game with an empty cache each time; items are
// visits, timed by the wall clock since the threads share it.
void BM_NetSearch19(benchmark::State& state) {
  const NetPosition root = middle_game();
  NetSearchParams params;
  params.max_visits = 400;
  params.threads = static_cast<int>(state.range(0));
  long long visits = 0;
  for (auto _ : state) {
    NetEvaluator evaluator(shipped_model());
    const SearchResult r = net_search(evaluator, root, params);
    visits += r.root_visits;
    benchmark::DoNotOptimize(r.moves.data());
  }
  state.SetItemsProcessed(visits);
}
BENCHMARK(BM_NetSearch19)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
