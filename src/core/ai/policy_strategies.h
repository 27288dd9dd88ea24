#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ai/ai.h"

// The weakened opponents: they play from the policy network's move probabilities and weaken
// play by drawing moves at random.
namespace dovella {

// A point offered to the pick-based draw.
struct WeightedPoint {
  double policy;  // the point's probability (times its weight for influence and territory)
  double weight;  // its chance in the draw
  int x;
  int y;
};

// The policy of cn as the strategies read it.
struct PolicyView {
  std::vector<PolicyEntry> moves;  // every point and the pass, best first
  std::vector<PolicyEntry> legal;  // the points with a positive probability, best first
  std::vector<std::vector<double>> grid;  // [y][x]
  double pass_policy = 0;
  bool top_5_pass = false;
};

// One move drawn in proportion to policy^(1 / weakening factor) among the points above the
// lower bound.
std::pair<Move, std::string> policy_weighted_move(const std::vector<PolicyEntry>& policy_moves, double lower_bound,
                                                  double weaken_fac);
// "D4 (12.34%), Q16 (5.00%)".
std::string fmt_moves(const std::vector<PolicyEntry>& moves);

// Shared steps of the strategies that wait for cn's analysis and need its policy.
class PolicyBasedStrategy : public AIStrategy {
 public:
  using AIStrategy::AIStrategy;

 protected:
  // Waits for the regular analysis; absent (after the fallback log line) without a policy.
  std::optional<PolicyView> wait_for_policy();
  // What DefaultStrategy plays, for positions without a policy.
  std::pair<Move, std::string> default_move();
  // What a WeightedStrategy with fixed, mild settings plays.
  std::pair<Move, std::string> mild_weighted_move();
};

// "ai:p:weighted".
class WeightedStrategy : public PolicyBasedStrategy {
 public:
  WeightedStrategy(Game& game, json settings) : PolicyBasedStrategy(game, std::move(settings), "WeightedStrategy") {}
  std::pair<Move, std::string> generate_move() override;
};

// "ai:policy": the policy's top move, with a weighted opening.
class PolicyStrategy : public PolicyBasedStrategy {
 public:
  PolicyStrategy(Game& game, json settings) : PolicyBasedStrategy(game, std::move(settings), "PolicyStrategy") {}
  std::pair<Move, std::string> generate_move() override;
};

// Draws a sample of points, weighted by the member's rule, and plays the one the policy likes
// best.
class PickBasedStrategy : public PolicyBasedStrategy {
 public:
  PickBasedStrategy(Game& game, json settings, std::string strategy_name, std::string identifier)
      : PolicyBasedStrategy(game, std::move(settings), std::move(strategy_name)), identifier(std::move(identifier)) {}

  virtual std::size_t get_n_moves(const std::vector<PolicyEntry>& legal) const;
  virtual std::pair<std::vector<WeightedPoint>, std::string> generate_weighted_coords(
      const std::vector<PolicyEntry>& legal, const std::vector<std::vector<double>>& grid, BoardSize size);
  // In the endgame: (equal weights over the legal moves, text, sample size).
  virtual std::optional<std::tuple<std::vector<WeightedPoint>, std::string, std::size_t>> handle_endgame(
      const std::vector<PolicyEntry>& legal, const std::vector<std::vector<double>>& grid, BoardSize size);
  std::pair<Move, std::string> select_from_weighted_coords(const std::vector<WeightedPoint>& points, std::size_t n,
                                                           double pass_policy);
  std::pair<Move, std::string> generate_move() override;

  const std::string identifier;

 protected:
  std::vector<PolicyEntry> policy_moves_;  // set while generating a move
};

// "ai:p:pick": equal weights over every point the policy allows.
class PickStrategy : public PickBasedStrategy {
 public:
  PickStrategy(Game& game, json settings)
      : PickBasedStrategy(game, std::move(settings), "PickStrategy", std::string(AI_PICK)) {}
  std::optional<std::tuple<std::vector<WeightedPoint>, std::string, std::size_t>> handle_endgame(
      const std::vector<PolicyEntry>&, const std::vector<std::vector<double>>&, BoardSize) override {
    return std::nullopt;
  }
};

// "ai:p:rank": a sample size and override thresholds calibrated to play at kyu_rank.
class RankStrategy : public PickBasedStrategy {
 public:
  RankStrategy(Game& game, json settings)
      : PickBasedStrategy(game, std::move(settings), "RankStrategy", std::string(AI_RANK)) {}
  std::size_t get_n_moves(const std::vector<PolicyEntry>& legal) const override;
  std::optional<std::tuple<std::vector<WeightedPoint>, std::string, std::size_t>> handle_endgame(
      const std::vector<PolicyEntry>&, const std::vector<std::vector<double>>&, BoardSize) override {
    return std::nullopt;
  }
  std::pair<std::optional<Move>, std::string> should_play_top_move(const std::vector<PolicyEntry>& policy_moves,
                                                                   bool top_5_pass, double override = 0.0,
                                                                   double overridetwo = 1.0) override;
};

// Weights by distance from the threshold line: the shared part of "ai:p:influence" and
// "ai:p:territory".
class LineWeightedStrategy : public PickBasedStrategy {
 public:
  using PickBasedStrategy::PickBasedStrategy;
  std::pair<std::vector<WeightedPoint>, std::string> generate_weighted_coords(
      const std::vector<PolicyEntry>& legal, const std::vector<std::vector<double>>& grid, BoardSize size) override;
};
class InfluenceStrategy : public LineWeightedStrategy {
 public:
  InfluenceStrategy(Game& game, json settings)
      : LineWeightedStrategy(game, std::move(settings), "InfluenceStrategy", std::string(AI_INFLUENCE)) {}
};
class TerritoryStrategy : public LineWeightedStrategy {
 public:
  TerritoryStrategy(Game& game, json settings)
      : LineWeightedStrategy(game, std::move(settings), "TerritoryStrategy", std::string(AI_TERRITORY)) {}
};

// Weights by a gaussian around the opponent's last move: the shared part of "ai:p:local" and
// "ai:p:tenuki". Without a last stone to play around they play as a mild weighted strategy.
class GaussianWeightedStrategy : public PickBasedStrategy {
 public:
  using PickBasedStrategy::PickBasedStrategy;
  std::pair<std::vector<WeightedPoint>, std::string> generate_weighted_coords(
      const std::vector<PolicyEntry>& legal, const std::vector<std::vector<double>>& grid, BoardSize size) override;
  std::pair<Move, std::string> generate_move() override;
};
class LocalStrategy : public GaussianWeightedStrategy {
 public:
  LocalStrategy(Game& game, json settings)
      : GaussianWeightedStrategy(game, std::move(settings), "LocalStrategy", std::string(AI_LOCAL)) {}
};
class TenukiStrategy : public GaussianWeightedStrategy {
 public:
  TenukiStrategy(Game& game, json settings)
      : GaussianWeightedStrategy(game, std::move(settings), "TenukiStrategy", std::string(AI_TENUKI)) {}
};

// The weights of the influence and territory members: points nearer an edge than the
// threshold line (influence) or farther from every edge (territory) lose weight by
// 1 / line_weight per line.
std::pair<std::vector<WeightedPoint>, std::string> generate_influence_territory_weights(
    std::string_view ai_mode, double threshold, double line_weight, const std::vector<std::vector<double>>& grid,
    BoardSize size);
// The weights of the local and tenuki members: a gaussian (or one minus it) around (mx, my).
std::pair<std::vector<WeightedPoint>, std::string> generate_local_tenuki_weights(
    std::string_view ai_mode, double stddev, Coords around, const std::vector<std::vector<double>>& grid,
    BoardSize size);

}  // namespace dovella
