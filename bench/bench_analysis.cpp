// The analysis record: merging engine answers, packing it into game records, and saving and
// loading whole analysed games.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <random>

#include "bench_support.h"
#include "game.h"

namespace fs = std::filesystem;
using namespace dovella;

namespace {

using bench::settings;

// An answer shaped like KataGo's for a 19x19 position: 20 candidates with 10-move
// continuations, ownership and policy.
json full_answer(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  auto point = [&] {
    return Move(Coords{static_cast<int>(random() % 19), static_cast<int>(random() % 19)}).gtp();
  };
  json infos = json::array();
  for (int order = 0; order < 20; ++order) {
    json pv = json::array();
    for (int i = 0; i < 10; ++i) pv.push_back(point());
    infos.push_back({{"lcb", 0.5 + unit(random) / 10},
                     {"move", pv[0]},
                     {"order", order},
                     {"prior", 0.1 * (1 + unit(random))},
                     {"pv", pv},
                     {"scoreLead", 3 * unit(random)},
                     {"scoreMean", 3 * unit(random)},
                     {"scoreSelfplay", 3 * unit(random)},
                     {"scoreStdev", 30.0},
                     {"utility", unit(random) / 10},
                     {"utilityLcb", unit(random) / 10},
                     {"visits", 500 - 20 * order},
                     {"winrate", 0.5 + unit(random) / 10}});
  }
  json ownership = json::array(), policy = json::array();
  for (int i = 0; i < 361; ++i) {
    ownership.push_back(unit(random));
    policy.push_back(unit(random) < -0.8 ? -1.0 : (1 + unit(random)) / 361);
  }
  policy.push_back(0.0001);
  return {{"id", "bench"},
          {"isDuringSearch", false},
          {"moveInfos", infos},
          {"ownership", ownership},
          {"policy", policy},
          {"rootInfo",
           {{"currentPlayer", "B"},
            {"scoreLead", 0.4},
            {"scoreStdev", 30.5},
            {"symHash", "47E1EBDAE69A5DED"},
            {"thisHash", "47E1EBDAE69A5DED"},
            {"utility", 0.01},
            {"visits", 500},
            {"winrate", 0.51}}},
          {"turnNumber", 1}};
}

void BM_MergeAnswer(benchmark::State& state) {
  auto root = DovellaSGF().parse_sgf("(;SZ[19];B[pd])");
  GameNode* node = root->child(0);
  const json answer = full_answer(1);
  for (auto _ : state) {
    node->set_analysis(answer, std::nullopt, false, std::nullopt, true);
    benchmark::DoNotOptimize(node->analysis());
  }
}
BENCHMARK(BM_MergeAnswer);

void BM_CandidateMoves(benchmark::State& state) {
  auto root = DovellaSGF().parse_sgf("(;SZ[19];B[pd])");
  GameNode* node = root->child(0);
  node->set_analysis(full_answer(2));
  for (auto _ : state) benchmark::DoNotOptimize(node->candidate_moves());
}
BENCHMARK(BM_CandidateMoves);

void BM_PackAnalysis(benchmark::State& state) {
  auto root = DovellaSGF().parse_sgf("(;SZ[19])");
  root->set_analysis(full_answer(3));
  auto analysis = root->analysis();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto packed = GameNode::analysis_dumps(*analysis);
    bytes = packed[0].size() + packed[1].size() + packed[2].size();
    benchmark::DoNotOptimize(packed);
  }
  state.counters["packed_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PackAnalysis);

void BM_UnpackAnalysis(benchmark::State& state) {
  auto root = DovellaSGF().parse_sgf("(;SZ[19])");
  root->set_analysis(full_answer(4));
  root->analysis_from_sgf = GameNode::analysis_dumps(*root->analysis());
  for (auto _ : state) {
    if (!root->load_analysis()) {
      state.SkipWithError("packed analysis did not load");
      return;
    }
  }
}
BENCHMARK(BM_UnpackAnalysis);

// A 300-move game with every node analysed.
std::unique_ptr<BaseGame> analysed_game() {
  std::vector<Coords> points;
  for (int x = 0; x < 19; ++x)
    for (int y = 0; y < 19; ++y) points.emplace_back(x, y);
  std::shuffle(points.begin(), points.end(), std::mt19937(5));
  auto game = std::make_unique<BaseGame>(settings(), nullptr, BaseGame::GameProperties{{"SZ", "19"}},
                                         std::nullopt, true);
  std::vector<GameNode*> line{game->root()};
  game->root()->set_analysis(full_answer(0));
  for (std::uint32_t i = 0; i < 300; ++i) {
    GameNode* next = static_cast<GameNode*>(line.back()->new_child(Move(points[i], i % 2 ? "W" : "B")));
    next->set_analysis(full_answer(i + 1));
    line.push_back(next);
  }
  return game;
}

json trainer_with_analysis() {
  json trainer = settings().config("trainer");
  trainer["save_analysis"] = true;
  return trainer;
}

void BM_SaveAnalysedGame(benchmark::State& state) {
  auto game = analysed_game();
  const json trainer = trainer_with_analysis();
  fs::path file = fs::temp_directory_path() / ("dovella-bench-save-" + std::to_string(::getpid()) + ".sgf");
  for (auto _ : state) game->write_sgf(file, trainer);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  fs::remove(file);
}
BENCHMARK(BM_SaveAnalysedGame)->Unit(benchmark::kMillisecond);

void BM_LoadAnalysedGame(benchmark::State& state) {
  fs::path file = fs::temp_directory_path() / ("dovella-bench-load-" + std::to_string(::getpid()) + ".sgf");
  analysed_game()->write_sgf(file, trainer_with_analysis());
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto root = DovellaSGF().parse_file(file);
    for (SGFNode* n : root->nodes_in_tree())
      if (!static_cast<GameNode*>(n)->load_analysis()) state.SkipWithError("packed analysis did not load");
    // What the loaded game holds on the heap: the tree and every node's analysis.
    held = mallinfo2().uordblks - before;
    benchmark::DoNotOptimize(root);
  }
  state.counters["heap_bytes"] = static_cast<double>(held);
  fs::remove(file);
}
BENCHMARK(BM_LoadAnalysedGame)->Unit(benchmark::kMillisecond);

}  // namespace
