// The score graph along a 300-move analysed game: following the current node, and the
// widget's repaint. Runs in dovella_bench_gui, whose main makes the QApplication.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "bench_support.h"
#include "score_graph.h"
#include "score_graph_widget.h"

using namespace dovella;

namespace {

// A 20-move variation from move 150 of the game.
const GameNode* add_variation(GameNode* from) {
  GameNode* node = from;
  for (int i = 0; i < 20; ++i) node = node->play(Move(std::nullopt, node->next_player()));
  return node;
}

// 0: one step forward per update, wrapping round to the root at the end, as when the user
// walks through the game; 1: alternately the main line's end and the end of a variation from
// move 150, which cuts and rebuilds half the line each time.
void BM_GraphLineUpdate(benchmark::State& state) {
  auto game = bench::analysed_game();
  GraphLine line;
  line.initialize_from_game(game->root());
  const std::vector<const GameNode*> main = line.snapshot().nodes;
  const GameNode* variation_end = add_variation(const_cast<GameNode*>(main[150]));
  std::size_t i = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      line.update_value(main[i]);
      i = (i + 1) % main.size();
    } else {
      line.update_value(i++ % 2 ? variation_end : main.back());
    }
  }
  state.counters["line"] = static_cast<double>(main.size());
}
BENCHMARK(BM_GraphLineUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 0: a repaint alone (a drag moves the cursor), 1: laying the line out again and repainting
// (the redraw after an evaluation update), 2: the layout alone. All three curves are shown.
void BM_GraphRepaint(benchmark::State& state) {
  auto game = bench::analysed_game();
  ScoreGraph graph;
  graph.resize(560, 160);  // the graph's place in the default window
  graph.show_graphs({"score", "winrate", "points"});
  graph.initialize_from_game(game->root());
  graph.update_value(graph.line().node_at(200));
  graph.update_graph();
  graph.render();  // textures and labels are made once
  for (auto _ : state) {
    if (state.range(0) != 0) graph.update_graph();
    if (state.range(0) != 2) benchmark::DoNotOptimize(graph.render());
  }
  QCoreApplication::processEvents();
}
BENCHMARK(BM_GraphRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
