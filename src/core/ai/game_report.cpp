#include "ai/game_report.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "utils.h"

namespace dovella {

namespace {

// Without a phase every move counts.
constexpr double NO_DEPTH_LIMIT = 1000000000.0;
// Stands in for a zero sum, so that a side or a position without weight divides cleanly.
constexpr double EMPTY_SUM = 1e-06;
// Every move weighs at least this much, so that an easy position still counts a little.
constexpr double MIN_ADJUSTED_WEIGHT = 0.05;

// The line from the root through the current node, on along the first child.
std::vector<GameNode*> report_line(const BaseGame& game) {
  std::vector<GameNode*> line;
  for (SGFNode* node : game.current_node()->nodes_from_root()) line.push_back(static_cast<GameNode*>(node));
  for (GameNode* node = line.back(); !node->children().empty();) {
    node = node->ordered_game_children().front();
    line.push_back(node);
  }
  return line;
}

// What one side's judged moves add up to.
struct Tally {
  int moves = 0;
  double loss_sum = 0;
  double weight_sum = 0;
  double adjusted_weight_sum = 0;
  double weighted_loss_sum = 0;
  int top_moves = 0;
  int approved_moves = 0;
};

// Judges the move of `node`, which lost `loss` points, against its parent's candidates.
void judge_move(const GameNode& node, double loss, Tally& tally) {
  const GameNode& parent = *node.parent();
  const auto analysis = parent.analysis();
  const std::vector<RankedCandidate> candidates = parent.ranked_candidates(*analysis);
  // The ranked candidates with a policy value tell how hard the position was: the points a
  // move drawn from the policy would lose.
  std::vector<const RankedCandidate*> ranked;
  double prior_sum = 0, prior_loss_sum = 0;
  for (const RankedCandidate& candidate : candidates) {
    if (candidate.order >= ADDITIONAL_MOVE_ORDER || !candidate.prior) continue;
    ranked.push_back(&candidate);
    prior_sum += *candidate.prior;
    prior_loss_sum += std::max(candidate.points_lost, 0.0) * *candidate.prior;
  }
  const double weight = std::min(1.0, prior_loss_sum / (prior_sum != 0 ? prior_sum : EMPTY_SUM));
  const double adjusted = std::max(MIN_ADJUSTED_WEIGHT, std::min(1.0, std::max(weight, loss / 4)));
  ++tally.moves;
  tally.loss_sum += loss;
  tally.weight_sum += weight;
  tally.adjusted_weight_sum += adjusted;
  tally.weighted_loss_sum += loss * adjusted;

  // A partial search may not have found the best move yet: agreement is only judged against
  // a finished one.
  if (!analysis->completed || !analysis->root || candidates.empty()) return;
  const std::string played = node.move()->gtp();
  auto is_played = [&](const RankedCandidate& candidate) { return candidate.move == played; };
  if (is_played(candidates.front())) ++tally.top_moves;
  for (const RankedCandidate* candidate : ranked) {
    if (!is_played(*candidate)) continue;
    if (candidate->order == 0 || (candidate->points_lost < 0.5 && candidate->order < 5))
      ++tally.approved_moves;
    break;
  }
}

ReportSummary summarise(const Tally& tally) {
  const double n = tally.moves;
  ReportSummary summary;
  summary.weighted_ptloss =
      tally.weighted_loss_sum / (tally.adjusted_weight_sum != 0 ? tally.adjusted_weight_sum : EMPTY_SUM);
  summary.accuracy = 100 * std::pow(0.75, summary.weighted_ptloss);
  summary.complexity = tally.weight_sum / n;
  summary.mean_ptloss = tally.loss_sum / n;
  summary.ai_top_move = tally.top_moves / n;
  summary.ai_top5_move = tally.approved_moves / n;
  return summary;
}

// Whole thresholds print without decimals: "12", "1.5".
std::string threshold_text(double threshold) {
  std::string text = format_float(threshold);
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

}  // namespace

GameReport game_report(const BaseGame& game, const std::vector<double>& thresholds,
                       const std::optional<DepthFilter>& depth_filter) {
  if (thresholds.empty())
    throw std::invalid_argument("the game report needs at least one evaluation threshold");
  const auto [width, height] = game.board_size();
  const double points = static_cast<double>(width) * height;
  const double from = depth_filter ? std::ceil(depth_filter->first * points) : 0.0;
  const double to = depth_filter ? std::ceil(depth_filter->second * points) : NO_DEPTH_LIMIT;

  GameReport report;
  report.black.histogram.assign(thresholds.size(), 0);
  report.white.histogram.assign(thresholds.size(), 0);
  Tally black, white;
  for (GameNode* node : report_line(game)) {
    if (node->is_root() || !node->move()) continue;
    const double depth = node->depth();
    if (depth < from || depth >= to) continue;
    auto points_lost = node->points_lost();
    if (!points_lost) continue;
    const double loss = std::max(0.0, *points_lost);
    const std::string player = node->player();
    PlayerReport& side = report.player(player);
    side.points_lost.push_back(loss);
    ++side.histogram[thresholds.size() - 1 - GameNode::evaluation_class(loss, thresholds)];
    judge_move(*node, loss, player == "W" ? white : black);
  }
  if (black.moves > 0) report.black.summary = summarise(black);
  if (white.moves > 0) report.white.summary = summarise(white);
  return report;
}

const std::vector<ReportPhase>& report_phases() {
  constexpr double OPENING_END = 0.14;
  constexpr double MIDGAME_END = 0.4;
  constexpr double NO_END = 10;  // more moves than any board has points
  static const std::vector<ReportPhase> phases = {{"all", std::nullopt},
                                                  {"opening", DepthFilter{0, OPENING_END}},
                                                  {"midgame", DepthFilter{OPENING_END, MIDGAME_END}},
                                                  {"endgame", DepthFilter{MIDGAME_END, NO_END}}};
  return phases;
}

std::vector<std::string> report_class_labels(const std::vector<double>& thresholds) {
  std::vector<std::string> labels;
  const std::size_t n = thresholds.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double threshold = thresholds[n - 1 - i];
    if (i == 0 && n >= 2)
      labels.push_back("< " + threshold_text(thresholds[n - 2]));
    else
      labels.push_back("≥ " + threshold_text(threshold));
  }
  return labels;
}

}  // namespace dovella
