// The built-in engine's speed: light playouts, and whole searches, one thread.
#include <benchmark/benchmark.h>

#include <random>

#include "dovella_engine/board.h"
#include "dovella_engine/search.h"

using namespace dovella::engine;

namespace {

// A middle-game-like position: `moves` random legal moves off the edge that fill
// no eye, the same every run.
Board random_position(int size, int moves) {
  Board b(size, size);
  std::mt19937 rng(20261216);
  Colour c = BLACK;
  for (int played = 0, tries = 0; played < moves && tries < 100 * moves; ++tries) {
    std::uniform_int_distribution<int> coord(1, size - 2);
    const Point p = b.point(coord(rng), coord(rng));
    if (!b.is_legal(p, c) || b.is_eye_like(p, c)) continue;
    b.play(p, c);
    c = opponent(c);
    ++played;
  }
  return b;
}

// Playouts from the empty board to the end of the game. items are playouts;
// moves/s counts the moves inside them.
void BM_PlayoutsEmpty(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Board empty(size, size);
  constexpr int BATCH = 16;
  long long moves = 0;
  std::uint64_t seed = 1;
  for (auto _ : state) benchmark::DoNotOptimize(moves += run_playouts(empty, BLACK, BATCH, seed++));
  state.SetItemsProcessed(state.iterations() * BATCH);
  state.counters["moves/s"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayoutsEmpty)->Arg(9)->Arg(19)->Unit(benchmark::kMillisecond);

// Full searches (tree, priors, playouts, result); items are visits.
void run_search(benchmark::State& state, const Board& root, int visits) {
  SearchParams params;
  params.max_visits = visits;
  params.komi = 7.0;
  std::uint64_t seed = 1;
  long long done = 0;
  for (auto _ : state) {
    params.seed = seed++;
    const SearchResult r = search(root, root.to_move(), params);
    done += r.root_visits;
    benchmark::DoNotOptimize(r.moves.data());
  }
  state.SetItemsProcessed(done);
}

void BM_SearchEmpty9(benchmark::State& state) {
  run_search(state, Board(9, 9), static_cast<int>(state.range(0)));
}
// 2000 visits is the strength engine matches are played at.
BENCHMARK(BM_SearchEmpty9)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SearchMidGame19(benchmark::State& state) {
  run_search(state, random_position(19, 120), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_SearchMidGame19)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
