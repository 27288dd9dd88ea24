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

using bench::analysed_game;
using bench::full_answer;
using bench::settings;
using bench::trainer_with_analysis;

// Merges the same answer into the same node every iteration, so after the first pass each merge
// meets analysis that is already there.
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
  // The analysis is set once before the loop, so only the listing of candidates is timed.
  for (auto _ : state) benchmark::DoNotOptimize(node->candidate_moves());
}
BENCHMARK(BM_CandidateMoves);

void BM_PackAnalysis(benchmark::State& state) {
  auto root = DovellaSGF().parse_sgf("(;SZ[19])");
  root->set_analysis(full_answer(3));
  auto analysis = root->analysis();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // analysis_dumps returns the record in three parts, and all three are counted in the packed
    // size.
    auto packed = GameNode::analysis_dumps(*analysis);
    // Each iteration packs the same record, so the last size stands for all of them.
    bytes = packed[0].size() + packed[1].size() + packed[2].size();
    benchmark::DoNotOptimize(packed);
  }
  state.counters["packed_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PackAnalysis);

void BM_UnpackAnalysis(benchmark::State& state) {
  auto root = DovellaSGF().parse_sgf("(;SZ[19])");
  root->set_analysis(full_answer(4));
  // Packing into analysis_from_sgf gives load_analysis the same input a node read from a file
  // would have.
  root->analysis_from_sgf = GameNode::analysis_dumps(*root->analysis());
  for (auto _ : state) {
    // The first failed load stops the benchmark with an error, not a timing.
    if (!root->load_analysis()) {
      state.SkipWithError("packed analysis did not load");
      return;
    }
  }
}
BENCHMARK(BM_UnpackAnalysis);

// A 300-move game with every node analysed.
void BM_SaveAnalysedGame(benchmark::State& state) {
  auto game = analysed_game();
  const json trainer = trainer_with_analysis();
  // The process id in the name keeps runs in separate processes from writing the same file.
  fs::path file = fs::temp_directory_path() / ("dovella-bench-save-" + std::to_string(::getpid()) + ".sgf");
  // Each iteration overwrites the one file, so its size after the loop is the size of a single
  // save.
  for (auto _ : state) game->write_sgf(file, trainer);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
  fs::remove(file);
}
BENCHMARK(BM_SaveAnalysedGame)->Unit(benchmark::kMillisecond);

void BM_LoadAnalysedGame(benchmark::State& state) {
  fs::path file = fs::temp_directory_path() / ("dovella-bench-load-" + std::to_string(::getpid()) + ".sgf");
  // The file is written once before timing, so only reading it and unpacking every node is
  // measured.
  analysed_game()->write_sgf(file, trainer_with_analysis());
  std::size_t held = 0;
  for (auto _ : state) {
    // uordblks is glibc's count of heap bytes in use. The difference is taken while the new root
    // is still alive. The previous iteration's root has already been freed at that point.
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
