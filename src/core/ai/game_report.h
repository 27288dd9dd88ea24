#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game.h"

// The game report: how well each side played along the current line of a game, judged by
// the points each move lost against the engine's evaluation.
namespace dovella {

// The figures of one side; only a side with at least one judged move has them.
struct ReportSummary {
  double accuracy = 0;         // 100 x 0.75 ^ weighted_ptloss
  double complexity = 0;       // mean weight of the positions the moves were played in, 0 to 1
  double mean_ptloss = 0;      // mean points lost per move
  double weighted_ptloss = 0;  // points lost, weighted by how hard the position was
  double ai_top_move = 0;      // share of moves that were the engine's top move
  double ai_top5_move = 0;     // share of moves among the engine's good choices
};

struct PlayerReport {
  std::optional<ReportSummary> summary;  // absent when the side has no judged move
  // Moves per evaluation class, one entry per threshold: entry 0 is the class of the
  // smallest losses, the last one that of the largest.
  std::vector<int> histogram;
  // Points lost by each judged move (never below 0), in game order.
  std::vector<double> points_lost;
};

struct GameReport {
  PlayerReport black;
  PlayerReport white;

  // "B" or "W".
  const PlayerReport& player(std::string_view colour) const { return colour == "W" ? white : black; }
  PlayerReport& player(std::string_view colour) { return colour == "W" ? white : black; }
};

// A phase of the game: moves from depth ceil(from x points) up to, not including, depth
// ceil(to x points), points being the board's width times its height.
using DepthFilter = std::pair<double, double>;

// The phases a report can be limited to, as fractions of the board's points: on 19x19 the
// opening is moves 1 to 50, the middle game moves 51 to 144 and the endgame the rest.
struct ReportPhase {
  std::string_view name;  // "all", "opening", "midgame", "endgame"
  std::optional<DepthFilter> filter;
};
const std::vector<ReportPhase>& report_phases();

// The report over the line from the root through the current node, continued along each
// node's first child to its end. `thresholds` are the descending point-loss limits of the
// evaluation classes (trainer/eval_thresholds); a move whose loss is not known yet is left
// out. Throws std::invalid_argument for an empty list of thresholds.
GameReport game_report(const BaseGame& game, const std::vector<double>& thresholds,
                       const std::optional<DepthFilter>& depth_filter = std::nullopt);

// One label per histogram entry: "< " and the second-last threshold for the class of the
// smallest losses, "≥ " and the threshold for every other (12, 6, 3, 1.5, 0.5, 0 read
// "< 0.5", "≥ 0.5", "≥ 1.5", "≥ 3", "≥ 6", "≥ 12").
std::vector<std::string> report_class_labels(const std::vector<double>& thresholds);

}  // namespace dovella
