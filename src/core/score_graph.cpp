/*
 * Keeps the line of play the graph follows and lays it out as curves. GraphLine holds nodes
 * indexed by depth under one mutex; initialize_from_game and update_value change that line, and
 * snapshot copies it out for drawing. layout_graph turns a snapshot into per-entry values, scales,
 * x positions and curve segments through fill_curve. navigate_at and graph_labels then read the
 * finished layout, for a pointer position and for the edge labels.
 */
#include "score_graph.h"

#include <algorithm>
#include <cmath>

#include "lang.h"

namespace dovella {

namespace {

// children() is checked before ordered_children(), so a leaf gives null, which ends the loop in
// extend_from_last.
const GameNode* first_ordered_child(const GameNode* node) {
  if (node->children().empty()) return nullptr;
  return static_cast<const GameNode*>(node->ordered_children().front());
}

// The smallest multiple of `unit` that holds `largest`, and never less than one unit. The
// cap keeps a nonsensical engine value from overflowing the label's number.
int scale_for(double largest, int unit) {
  // Example: largest 12.3 with unit 5 gives ceil(2.46) = 3 units, a scale of 15; largest 0 gives 0
  // units, raised to one, a scale of 5.
  const double units = std::ceil(std::min(largest, 1e6) / unit);
  return unit * std::max(1, static_cast<int>(units));
}

// Heights for present values, the runs between gaps, and the height missing values take.
void fill_curve(GraphCurve& curve, const std::vector<std::optional<double>>& values,
                const std::vector<double>& xs, double zero_y, double unit_y) {
  curve.ys.assign(values.size(), std::nullopt);
  curve.fallback_y = zero_y;
  // run points at the segment being filled; a missing value clears it, so the next present value
  // opens a new segment. Example: values 1, none, 2, 3 give segments [1] and [2, 3], and
  // fallback_y ends at the height of 3.
  std::vector<GraphPoint>* run = nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) {
      run = nullptr;
      continue;
    }
    // Heights grow upward from zero_y. Example: height 200 and score scale 15 give zero_y 100 and
    // unit_y 100/15, so a lead of 15 lands at 200, the top edge.
    const double y = zero_y + unit_y * *values[i];
    curve.ys[i] = y;
    curve.fallback_y = y;
    if (!run) run = &curve.segments.emplace_back();
    run->push_back({xs[i], y});
  }
}

}  // namespace

// ------------------------------------------------------------------ the line

void GraphLine::initialize_from_game(const GameNode* root) {
  std::lock_guard lock(mutex_);
  nodes_.clear();
  highlighted_index_ = 0;
  if (!root) return;
  nodes_.push_back(root);
  extend_from_last();
}

void GraphLine::update_value(const GameNode* node) {
  if (!node) return;
  std::lock_guard lock(mutex_);
  // The depth is the node's index, so every entry before it must be one of its ancestors.
  const auto index = static_cast<std::size_t>(node->depth());
  highlighted_index_ = index;
  if (nodes_.size() <= index) nodes_.resize(index + 1, nullptr);
  nodes_[index] = node;
  // Back along the node's ancestors until the line already runs through one of them. The
  // root is checked too, so a line left over from another tree is never kept.
  std::size_t i = index;
  for (const GameNode* ancestor = node->parent(); ancestor && i > 0; ancestor = ancestor->parent()) {
    --i;
    if (nodes_[i] == ancestor) break;
    nodes_[i] = ancestor;
  }
  // An entry after the node is kept only when it is the node's first ordered child; otherwise
  // everything after the node is cut.
  if (index + 1 < nodes_.size()) {
    const GameNode* next = first_ordered_child(node);
    if (!next || nodes_[index + 1] != next) nodes_.resize(index + 1);
  }
  // Runs only when nothing follows the node any more, after a cut or when the node was the last
  // entry.
  if (index + 1 == nodes_.size()) extend_from_last();
}

void GraphLine::extend_from_last() {
  while (const GameNode* next = first_ordered_child(nodes_.back())) nodes_.push_back(next);
}

GraphSnapshot GraphLine::snapshot() const {
  std::lock_guard lock(mutex_);
  return {nodes_, highlighted_index_};
}

const GameNode* GraphLine::node_at(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < nodes_.size() ? nodes_[index] : nullptr;
}

// ------------------------------------------------------------------ layout

GraphLayout layout_graph(const GraphSnapshot& line, double width, double height, const GraphSeries& series) {
  GraphLayout out;
  out.width = width;
  out.height = height;
  out.score.shown = series.score;
  out.winrate.shown = series.winrate;
  out.pointloss.shown = series.pointloss;
  const std::size_t n = line.nodes.size();
  // Returning here keeps n - 1 below from wrapping around on an empty line; the scales stay at 5.
  if (n == 0) return out;

  std::vector<std::optional<double>> score(n), winrate(n), loss(n);
  double score_max = 0, winrate_max = 0, loss_max = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const GameNode* node = line.nodes[i];
    if (!node) continue;
    score[i] = node->score();
    // Example: a win rate of 0.62 becomes 12, percentage points above 50.
    if (auto w = node->winrate()) winrate[i] = (*w - 0.5) * 100;
    if (auto lost = node->points_lost()) loss[i] = std::max(0.0, *lost);
    if (score[i]) score_max = std::max(score_max, std::abs(*score[i]));
    if (winrate[i]) winrate_max = std::max(winrate_max, std::abs(*winrate[i]));
    if (loss[i]) loss_max = std::max(loss_max, *loss[i]);
  }
  out.score_scale = scale_for(score_max, 5);
  out.winrate_scale = scale_for(winrate_max, 10);
  out.pointloss_scale = scale_for(loss_max, 5);

  // A short game keeps the spacing of sixteen entries instead of stretching over the width.
  out.step = width / static_cast<double>(std::max<std::size_t>(n - 1, 15));
  out.xs.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.xs[i] = static_cast<double>(i) * out.step;

  const double half = height / 2;
  fill_curve(out.score, score, out.xs, half, half / out.score_scale);
  fill_curve(out.winrate, winrate, out.xs, half, half / out.winrate_scale);
  // Points lost start at the bottom edge and span the full height, while score and win rate centre
  // on the middle.
  fill_curve(out.pointloss, loss, out.xs, 0, height / out.pointloss_scale);

  // Clamped to the last entry, so a highlight past the end of the line still gets a dot.
  out.highlighted_index = std::min(line.highlighted_index, n - 1);
  const double x = out.xs[out.highlighted_index];
  for (GraphCurve* curve : {&out.score, &out.winrate, &out.pointloss})
    curve->dot = {x, curve->y_at(out.highlighted_index)};
  return out;
}

std::optional<GraphCursor> GraphLayout::navigate_at(double x,
                                                    const std::vector<const GameNode*>& line) const {
  if (xs.empty()) return std::nullopt;
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < xs.size(); ++i)
    if (std::abs(xs[i] - x) < std::abs(xs[nearest] - x)) nearest = i;
  // `line` may hold fewer entries than xs, in which case the cursor carries no node.
  return GraphCursor{.node = nearest < line.size() ? line[nearest] : nullptr,
                     .index = nearest,
                     .x = xs[nearest],
                     .score_y = score.y_at(nearest),
                     .winrate_y = winrate.y_at(nearest),
                     .pointloss_y = pointloss.y_at(nearest)};
}

GraphLabels graph_labels(const GraphLayout& layout) {
  auto lead = [&](const char* colour_key) {
    // The top and bottom labels name the colour leading at that edge: Black on top, White at the
    // bottom.
    return format_message("{colour}+{scale}", {{"colour", _(colour_key)}, {"scale", layout.score_scale}});
  };
  auto percent = [](int value) { return format_message("{value}%", {{"value", value}}); };
  return {.score_top = lead("short color B"),
          .score_middle = _("Jigo"),
          .score_bottom = lead("short color W"),
          .winrate_top = percent(50 + layout.winrate_scale),
          .winrate_bottom = percent(50 - layout.winrate_scale),
          .pointloss_top = format_message("-{scale}", {{"scale", layout.pointloss_scale}}),
          .pointloss_bottom = "0"};
}

}  // namespace dovella
