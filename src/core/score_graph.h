#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "game_node.h"

// The score and win-rate graph without its widget: the line of play it follows and the
// plain layout of its curves, dots, scales and cursor. The line is the current node's path
// from the root continued along first ordered children, kept so that walking back along
// the same line leaves the later moves in place. Coordinates are in widget pixels with the
// origin at the bottom left and y growing upwards.
namespace dovella {

// The line at one moment, for drawing.
struct GraphSnapshot {
  std::vector<const GameNode*> nodes;  // index = depth; an entry may be null while being filled
  std::size_t highlighted_index = 0;   // the current move
};

// The nodes the graph shows. update_value may be called while the interface thread takes a
// snapshot, so both go through one lock. The line walks the tree's links: callers hand it
// nodes of a tree that is not being changed at that moment.
class GraphLine {
 public:
  // The root followed by the first ordered child at each step; the root is highlighted.
  void initialize_from_game(const GameNode* root);
  // Makes `node` the highlighted entry. Ancestors replace differing entries before it; the
  // moves after it stay while they continue it along first ordered children, else they are
  // cut and the line runs on from the node. Walking one step along the line costs a few
  // comparisons, not a rebuild. A null node changes nothing.
  void update_value(const GameNode* node);

  GraphSnapshot snapshot() const;
  // The entry at an index; null past the end or for an entry being filled.
  const GameNode* node_at(std::size_t index) const;

 private:
  // Appends the first ordered child of the last entry until a node has no children.
  void extend_from_last();

  mutable std::mutex mutex_;
  std::vector<const GameNode*> nodes_;
  std::size_t highlighted_index_ = 0;
};

// Which curves are drawn; the keys of show_graphs are "score", "winrate" and "points".
struct GraphSeries {
  bool score = true;
  bool winrate = true;
  bool pointloss = false;
};

struct GraphPoint {
  double x = 0;
  double y = 0;
  bool operator==(const GraphPoint&) const = default;
};

// One curve: runs of consecutive present values, each drawn as a polyline; a missing value
// ends a run, leaving a gap. `ys` holds every entry's height, absent where the value is missing.
struct GraphCurve {
  std::vector<std::optional<double>> ys;
  std::vector<std::vector<GraphPoint>> segments;
  // The height of missing values: that of the last present value of the line, or of the
  // value 0 when there is none.
  double fallback_y = 0;
  GraphPoint dot;      // on the highlighted entry
  bool shown = false;  // a hidden curve is laid out all the same but neither drawn nor dotted

  double y_at(std::size_t index) const { return index < ys.size() && ys[index] ? *ys[index] : fallback_y; }
};

// The vertical cursor of a press or drag and the dots it carries.
struct GraphCursor {
  const GameNode* node = nullptr;  // null when the line has no node at the index
  std::size_t index = 0;
  double x = 0;
  double score_y = 0;
  double winrate_y = 0;
  double pointloss_y = 0;
  bool operator==(const GraphCursor&) const = default;
};

// The curves for one line and widget size.
struct GraphLayout {
  double width = 0;
  double height = 0;
  // The values at the top edge: score lead in points, win rate in percentage points from
  // 50, points lost.
  int score_scale = 5;
  int winrate_scale = 5;
  int pointloss_scale = 5;
  double step = 0;         // horizontal distance between entries
  std::vector<double> xs;  // every entry's x
  std::size_t highlighted_index = 0;
  GraphCurve score, winrate, pointloss;

  // The entry whose x is nearest to `x` (the first on a tie) with its curve heights and the
  // node `line` holds at that index; absent when nothing is drawn.
  std::optional<GraphCursor> navigate_at(double x, const std::vector<const GameNode*>& line) const;
};

// Values per entry (score lead for Black; Black's win rate minus 50 in percentage points;
// points lost by the move, not below 0), the three scales and the curves for a widget of
// width x height. An empty line gives an empty layout with the initial scales.
GraphLayout layout_graph(const GraphSnapshot& line, double width, double height, const GraphSeries& series);

// The scale labels in the current language: score on the right edge, win rate and points
// lost on the left.
struct GraphLabels {
  std::string score_top, score_middle, score_bottom;
  std::string winrate_top, winrate_bottom;
  std::string pointloss_top, pointloss_bottom;
};
GraphLabels graph_labels(const GraphLayout& layout);

}  // namespace dovella
