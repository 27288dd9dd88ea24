// The controller's command loop: what a command costs through the queue, and what the
// state re-evaluation after each command costs on a long analysed game.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "bench_support.h"
#include "controller.h"

namespace fs = std::filesystem;
using namespace dovella;

namespace {

// A started controller with the built-in engine and no window, its settings in a scratch
// folder.
struct Bench {
  fs::path folder = fs::temp_directory_path() / ("dovella-bench-controller-" + std::to_string(::getpid()));
  HeadlessView view;
  std::unique_ptr<DovellaGui> gui;

  Bench() {
    gui = std::make_unique<DovellaGui>(view, DovellaBase::Options{.force_package_config = false,
                                                                  .debug_level = OUTPUT_ERROR,
                                                                  .args = {},
                                                                  .data_folder = folder,
                                                                  .package_config_file = std::nullopt});
    gui->set_config("engine/max_visits", 8);
    gui->start();
  }
  ~Bench() {
    gui->shutdown();
    gui.reset();
    fs::remove_all(folder);
  }
};

// Commands that find nothing to do: the queue, the dispatch and the re-evaluation.
void BM_CommandsThroughQueue(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) b.gui->issue("update_state");
    b.gui->wait_for_commands(std::chrono::seconds(60));
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CommandsThroughQueue)->UseRealTime();

// One state update at the end of a 300-move game whose every node is analysed.
void BM_UpdateStateAnalysedGame(benchmark::State& state) {
  Bench b;
  const fs::path file = b.folder / "analysed.sgf";
  bench::analysed_game()->write_sgf(file, bench::trainer_with_analysis());
  if (!b.gui->load_sgf_file(file, false, false)) state.SkipWithError("the game did not load");
  for (auto _ : state) {
    b.gui->issue("update_state");
    b.gui->wait_for_commands(std::chrono::seconds(60));
  }
}
BENCHMARK(BM_UpdateStateAnalysedGame)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
