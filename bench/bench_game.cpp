// Replaying games under the rules: what every navigation step costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "bench_support.h"
#include "game.h"

namespace fs = std::filesystem;
using namespace dovella;

namespace {

using bench::settings;

struct Loaded {
  std::unique_ptr<BaseGame> game;
  GameNode* last;  // end of the main line
  int moves;
};

std::vector<Loaded>& corpus_games() {
  static std::vector<Loaded> games = [] {
    std::vector<Loaded> out;
    const char* env = std::getenv("DOVELLA_SHARED_DIR");
    fs::path pro = (env ? fs::path(env) : fs::path(DOVELLA_SOURCE_DIR).parent_path() / "shared") / "corpus" / "pro";
    if (!fs::is_directory(pro)) return out;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(pro))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      try {
        auto game = std::make_unique<BaseGame>(settings(), DovellaSGF().parse_file(f));
        GameNode* last = game->root();
        while (!last->children().empty()) last = last->ordered_game_children().front();
        game->set_current_node(last);  // also checks the line is legal
        game->set_current_node(game->root());
        int moves = last->depth();
        out.push_back({std::move(game), last, moves});
      } catch (const std::exception&) {
      }
    }
    return out;
  }();
  return games;
}

void BM_ReplayCorpusMainLines(benchmark::State& state) {
  auto& games = corpus_games();
  if (games.empty()) {
    state.SkipWithError("../shared/corpus/pro not found (set DOVELLA_SHARED_DIR)");
    return;
  }
  long long moves = 0;
  for (auto _ : state)
    for (auto& g : games) {
      g.game->set_current_node(g.last);
      moves += g.moves;
    }
  state.counters["moves/s"] = benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
  state.counters["games/s"] = benchmark::Counter(static_cast<double>(state.iterations() * games.size()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayCorpusMainLines)->Unit(benchmark::kMillisecond);

// The first corpus game of at least 300 moves, or nothing (the benchmark is then skipped).
const Loaded* find_long_game(benchmark::State& state) {
  for (const auto& g : corpus_games())
    if (g.moves >= 300) return &g;
  state.SkipWithError("no corpus game of 300 moves (set DOVELLA_SHARED_DIR)");
  return nullptr;
}

// One game of 300 moves from the corpus (its first 300 moves), replayed from the root.
void BM_Replay300Moves(benchmark::State& state) {
  const Loaded* long_game = find_long_game(state);
  if (!long_game) return;
  GameNode* node = long_game->last;
  while (node->depth() > 300) node = node->parent();
  for (auto _ : state) long_game->game->set_current_node(node);
  state.counters["moves/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 300), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Replay300Moves)->Unit(benchmark::kMicrosecond);

// Playing moves one by one from the root, as a user or the engine does.
void BM_Play300Moves(benchmark::State& state) {
  const Loaded* long_game = find_long_game(state);
  if (!long_game) return;
  std::vector<Move> line;
  for (SGFNode* n : long_game->last->nodes_from_root())
    if (auto m = n->move()) line.push_back(*m);
  line.resize(300);
  for (auto _ : state) {
    long_game->game->set_current_node(long_game->game->root());
    for (const Move& m : line) long_game->game->play(m);
  }
}
BENCHMARK(BM_Play300Moves)->Unit(benchmark::kMicrosecond);

}  // namespace
