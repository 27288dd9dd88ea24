// The move tree of a big study file: laying out 10,000 nodes (a 300-move game with many
// variations) and repainting the view. Runs in dovella_bench_gui, whose main makes the
// QApplication.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QScrollBar>

#include <random>

#include "bench_support.h"
#include "move_tree.h"
#include "move_tree_layout.h"

using namespace dovella;

namespace {

constexpr int TREE_NODES = 10'000;

// A 300-move main line, then 30-move variations from random nodes until the tree holds
// TREE_NODES nodes. The returned node is the end of the main line.
struct BigTree {
  std::unique_ptr<GameNode> root = std::make_unique<GameNode>();
  std::vector<GameNode*> nodes;
  GameNode* current = nullptr;

  BigTree() {
    std::mt19937 random(11);
    nodes.push_back(root.get());
    int move = 0;
    auto extend = [&](GameNode* from, int length) {
      GameNode* node = from;
      for (int i = 0; i < length && static_cast<int>(nodes.size()) < TREE_NODES; ++i) {
        const int point = move++ % 361;
        node = node->play(Move(Coords{point % 19, point / 19}, node->next_player()));
        nodes.push_back(node);
      }
      return node;
    };
    current = extend(root.get(), 300);
    while (static_cast<int>(nodes.size()) < TREE_NODES)
      extend(nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random)], 30);
  }
};

void BM_MoveTreeLayout(benchmark::State& state) {
  BigTree tree;
  const double move_size = move_tree_move_size(80);
  for (auto _ : state)
    benchmark::DoNotOptimize(layout_move_tree(tree.root.get(), MoveTreeMarks{tree.current}, move_size));
  state.counters["nodes"] = static_cast<double>(tree.nodes.size());
}
BENCHMARK(BM_MoveTreeLayout)->Unit(benchmark::kMillisecond);

// 0: a repaint of the view (its slot in the panel, scrolled to the current node) alone, as
// when the window is uncovered; 1: laying out again and repainting, as after every move.
void BM_MoveTreeRepaint(benchmark::State& state) {
  BigTree tree;
  MoveTree view;
  view.resize(344, 120);  // the slot in the controls panel
  view.set_min_height(80);
  view.set_current_node(tree.current);
  view.set_tree_lock({});
  view.draw_move_tree();
  // The part of the canvas the view shows.
  const QRect shown(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value(),
                    view.viewport()->width(), view.viewport()->height());
  for (auto _ : state) {
    if (state.range(0) != 0) view.draw_move_tree();
    benchmark::DoNotOptimize(view.render(shown));
  }
  QCoreApplication::processEvents();
}
BENCHMARK(BM_MoveTreeRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
