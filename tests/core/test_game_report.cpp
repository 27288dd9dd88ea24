// Judging strength: the rank estimate of each computer player from its calibration tables,
// and the game report over hand-made analyses whose figures are worked out below.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ai/game_report.h"
#include "ai/rank_estimation.h"
#include "game.h"

using namespace dovella;

namespace {

// --- rank estimation ---

struct RankCase {
  std::string identifier;
  json settings;
  std::optional<double> rank;  // absent: no estimate
  double tolerance = 1e-9;
};

TEST(RankEstimation, EveryKindOfStrategy) {
  const std::vector<RankCase> cases{
      // Always full strength.
      {"ai:default", json::object(), 9},
      {"ai:handicap", {{"automatic", true}}, 9},
      {"ai:jigo", {{"target_score", 0.5}}, 9},
      {"ai:pro", {{"pro_year", 1950}}, 9},
      // The kyu number the player is set to.
      {"ai:p:rank", {{"kyu_rank", 5}}, -4},
      {"ai:p:rank", {{"kyu_rank", -2}}, 3},
      {"ai:human", {{"human_kyu_rank", 0}}, 1},
      {"ai:human", {{"human_kyu_rank", 12}}, -11},
      // Elo 1269.99 lies between the calibration points of 3 dan (1263.96) and 5 dan (1700).
      {"ai:p:weighted", {{"weaken_fac", 1.0}}, 3.0276618564, 1e-6},
      {"ai:p:weighted", json::object(), 3.0276618564, 1e-6},  // the strategy's own default, 1.0
      {"ai:p:weighted", {{"weaken_fac", 2.2}}, -8.7350375085, 1e-6},
      {"ai:scoreloss", {{"strength", 0.2}}, -0.5617918989, 1e-6},
      {"ai:scoreloss", {{"strength", 0}}, -8.2778035707, 1e-6},
      // Held at the tables' ends: 5 dan at most, 18 kyu at least.
      {"ai:scoreloss", {{"strength", 40}}, 3.5597, 1e-3},
      {"ai:p:pick", {{"pick_frac", 1.0}, {"pick_n", 0}}, 5},
      {"ai:p:pick", {{"pick_frac", 1.0}, {"pick_n", 50}}, 5},
      {"ai:p:pick", {{"pick_frac", 1.0}, {"pick_n", 13}}, 5},
      {"ai:p:pick", {{"pick_frac", 0.0}, {"pick_n", 0}}, -17},
      {"ai:p:pick", json::object(), -17},  // one point sampled, as with no fraction and no extra points
      // Halfway between four grid points: the mean of 620, 754, 682 and 797.
      {"ai:p:tenuki", {{"pick_frac", 0.15}, {"pick_n", 20}}, -5.5670877767, 1e-6},
      {"ai:p:local", {{"pick_frac", 0.5}, {"pick_n", 50}}, 5},
      {"ai:p:territory",
       {{"pick_frac", 0.3}, {"pick_n", 0}},
       1 - (3 - (980 - 942.5492302916308) / 64.2819141677),
       1e-6},
      {"ai:p:influence",
       {{"pick_frac", 0.0}, {"pick_n", 0}},
       1 - (15 - (217 - 171.16626027956522) / 64.2819141677),
       1e-6},
      // Fixed strengths.
      {"ai:antimirror", json::object(), 9},
      {"ai:policy", {{"opening_moves", 22}}, 5},
      {"ai:simple", json::object(), 2},
      {"ai:settle", json::object(), 2},
      // Nothing to rest an estimate on.
      {"ai:p:rank", json::object(), std::nullopt},
      {"ai:p:rank", {{"kyu_rank", "five"}}, std::nullopt},
      {"ai:human", {{"pro_year", 1950}}, std::nullopt},
      {"ai:scoreloss", json::object(), std::nullopt},
      {"ai:p:pick", {{"pick_frac", 0.3}}, std::nullopt},  // the strategy itself fails without pick_n
      {"ai:unknown", json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier + " " + c.settings.dump());
    auto rank = ai_rank_estimation(c.identifier, c.settings);
    ASSERT_EQ(rank.has_value(), c.rank.has_value());
    if (c.rank) {
      EXPECT_NEAR(*rank, *c.rank, c.tolerance);
    }
  }
}

// --- the game report ---

const std::vector<double> THRESHOLDS{12, 6, 3, 1.5, 0.5, 0};

struct Candidate {
  std::string move;
  double lead;  // Black's lead after it
  std::optional<double> prior;
};

// An engine answer: Black's lead here and the ranked candidates, best first.
json answer(double score, const std::vector<Candidate>& candidates = {}) {
  json result = {{"rootInfo", {{"visits", 100}, {"winrate", 0.5}, {"scoreLead", score}}},
                 {"moveInfos", json::array()}};
  int order = 0;
  for (const auto& c : candidates) {
    json info = {{"move", c.move}, {"order", order++}, {"visits", 10}, {"scoreLead", c.lead}};
    if (c.prior) info["prior"] = *c.prior;
    result["moveInfos"].push_back(info);
  }
  return result;
}

DovellaBase& settings() {
  static DovellaBase base(DovellaBase::shipped_defaults());
  return base;
}

std::unique_ptr<BaseGame> game_from(const std::string& sgf) {
  return std::make_unique<BaseGame>(settings(), DovellaSGF().parse_sgf(sgf));
}

// The nodes of the main line, root first.
std::vector<GameNode*> main_line(BaseGame& game) {
  std::vector<GameNode*> line{game.root()};
  while (!line.back()->children().empty()) line.push_back(line.back()->child(0));
  return line;
}

TEST(GameReport, LossesClassesWeightsAndAgreementPerSide) {
  auto game = game_from("(;SZ[9];B[ee];W[cg];B[gc];W[cc];B[gg])");
  auto line = main_line(*game);
  // Black's lead along the line: each move's loss is the change against its player.
  // B E5 loses 0, W C3 2, B G7 8, W C7 1, B G3 gains 1 (counted as 0).
  const double scores[] = {0.5, 0.5, 2.5, -5.5, -4.5, -3.5};
  // Only the root's candidates carry priors: E5 loses nothing, D4 loses 2 (weight 0.3 of 0.8),
  // and C3, without a prior, does not count. The others rank the move played second.
  line[0]->set_analysis(answer(0.5, {{"E5", 0.5, 0.5}, {"D4", -1.5, 0.3}, {"C3", -9, std::nullopt}}));
  for (std::size_t i = 1; i < line.size(); ++i) {
    const std::string next = i + 1 < line.size() ? line[i + 1]->move()->gtp() : "A1";
    line[i]->set_analysis(
        answer(scores[i], {{"J9", scores[i], std::nullopt}, {next, scores[i], std::nullopt}}));
  }

  GameReport report = game_report(*game, THRESHOLDS);
  EXPECT_EQ(report.black.points_lost, (std::vector<double>{0, 8, 0}));
  EXPECT_EQ(report.white.points_lost, (std::vector<double>{2, 1}));
  // Entry 0 is the class of the smallest losses: < 0.5, >= 0.5, >= 1.5, >= 3, >= 6, >= 12.
  EXPECT_EQ(report.black.histogram, (std::vector<int>{2, 0, 0, 0, 1, 0}));
  EXPECT_EQ(report.white.histogram, (std::vector<int>{0, 1, 1, 0, 0, 0}));

  // Black's weights: E5 0.75 from the root's candidates (0 x 0.5 + 2 x 0.3) / 0.8; G7 none, but
  // a loss of 8 makes it weigh fully; G3 none and no loss, so the least weight, 0.05.
  ASSERT_TRUE(report.black.summary);
  const ReportSummary& b = *report.black.summary;
  EXPECT_NEAR(b.weighted_ptloss, 8.0 / (0.75 + 1.0 + 0.05), 1e-9);
  EXPECT_NEAR(b.accuracy, 100 * std::pow(0.75, 8.0 / 1.8), 1e-9);
  EXPECT_NEAR(b.complexity, 0.75 / 3, 1e-9);
  EXPECT_NEAR(b.mean_ptloss, 8.0 / 3, 1e-9);
  EXPECT_NEAR(b.ai_top_move, 1.0 / 3, 1e-9);   // E5 only
  EXPECT_NEAR(b.ai_top5_move, 1.0 / 3, 1e-9);  // the others have no prior: never approved

  // White's weights are a quarter of each loss: 0.5 and 0.25.
  ASSERT_TRUE(report.white.summary);
  const ReportSummary& w = *report.white.summary;
  EXPECT_NEAR(w.weighted_ptloss, (2 * 0.5 + 1 * 0.25) / 0.75, 1e-9);
  EXPECT_NEAR(w.accuracy, 100 * std::pow(0.75, 1.25 / 0.75), 1e-9);
  EXPECT_NEAR(w.complexity, 0, 1e-9);
  EXPECT_NEAR(w.mean_ptloss, 1.5, 1e-9);
  EXPECT_NEAR(w.ai_top_move, 0, 1e-9);
  EXPECT_NEAR(w.ai_top5_move, 0, 1e-9);
}

TEST(GameReport, TopMoveAndTopFiveNeedACompleteParentAnalysis) {
  struct Case {
    std::string name;
    std::vector<Candidate> candidates;  // at the root, Black to play E5; the root's lead is 0.5
    bool complete;
    double top, top5;
  };
  const std::vector<Case> cases{
      {"first candidate", {{"E5", 0.5, 0.4}, {"D4", 0.4, 0.3}}, true, 1, 1},
      {"first candidate, analysis partial", {{"E5", 0.5, 0.4}, {"D4", 0.4, 0.3}}, false, 0, 0},
      {"first candidate without a prior", {{"E5", 0.5, std::nullopt}, {"D4", 0.4, 0.3}}, true, 1, 0},
      {"fourth, losing 0.3",
       {{"D4", 0.5, 0.1}, {"C3", 0.5, 0.1}, {"G7", 0.5, 0.1}, {"E5", 0.2, 0.1}},
       true,
       0,
       1},
      {"fourth, losing 0.3, partial",
       {{"D4", 0.5, 0.1}, {"C3", 0.5, 0.1}, {"G7", 0.5, 0.1}, {"E5", 0.2, 0.1}},
       false,
       0,
       0},
      {"second, losing 0.5", {{"D4", 0.5, 0.1}, {"E5", 0.0, 0.1}}, true, 0, 0},
      {"sixth, losing nothing",
       {{"D4", 0.5, 0.1},
        {"C3", 0.5, 0.1},
        {"G7", 0.5, 0.1},
        {"C7", 0.5, 0.1},
        {"G3", 0.5, 0.1},
        {"E5", 0.5, 0.1}},
       true,
       0,
       0},
      {"not a candidate", {{"D4", 0.5, 0.1}}, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto game = game_from("(;SZ[9];B[ee])");
    GameNode* root = game->root();
    root->set_analysis(answer(0.5, c.candidates), std::nullopt, false, std::nullopt, !c.complete);
    double lead = 0.5;
    for (const auto& candidate : c.candidates)
      if (candidate.move == "E5") lead = candidate.lead;
    root->child(0)->set_analysis(answer(lead));

    GameReport report = game_report(*game, THRESHOLDS);
    ASSERT_TRUE(report.black.summary);
    EXPECT_EQ(report.black.points_lost.size(), 1u);
    EXPECT_DOUBLE_EQ(report.black.summary->ai_top_move, c.top);
    EXPECT_DOUBLE_EQ(report.black.summary->ai_top5_move, c.top5);
    // White made no move: no figures, and nothing counted.
    EXPECT_FALSE(report.white.summary);
    EXPECT_EQ(report.white.histogram, std::vector<int>(THRESHOLDS.size(), 0));
    EXPECT_TRUE(report.white.points_lost.empty());
  }
}

TEST(GameReport, MovesWhoseLossIsUnknownAreLeftOutEntirely) {
  auto game = game_from("(;SZ[9];B[ee];W[cg];B[gc];W[cc])");
  auto line = main_line(*game);
  // The position after W C3 has no analysis: neither that move's loss nor the next is known.
  line[0]->set_analysis(answer(0.5));
  line[1]->set_analysis(answer(1.5));
  line[3]->set_analysis(answer(-0.5));
  line[4]->set_analysis(answer(2.5));

  GameReport report = game_report(*game, THRESHOLDS);
  EXPECT_EQ(report.black.points_lost, (std::vector<double>{0}));  // gained 1
  EXPECT_EQ(report.white.points_lost, (std::vector<double>{3}));
  EXPECT_EQ(report.black.histogram, (std::vector<int>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(report.white.histogram, (std::vector<int>{0, 0, 0, 1, 0, 0}));
  ASSERT_TRUE(report.white.summary);
  EXPECT_DOUBLE_EQ(report.white.summary->mean_ptloss, 3);
  EXPECT_DOUBLE_EQ(report.white.summary->weighted_ptloss, 3);  // a single move: its own loss
}

// A game of `moves` passes, every position evaluated even: each move loses nothing.
std::unique_ptr<BaseGame> passes(int size, int moves) {
  std::string sgf = "(;SZ[" + std::to_string(size) + "]";
  for (int i = 0; i < moves; ++i) sgf += i % 2 ? ";W[]" : ";B[]";
  auto game = game_from(sgf + ")");
  for (GameNode* node : main_line(*game)) node->set_analysis(answer(0));
  return game;
}

TEST(GameReport, DepthFilterCountsFromTheCeilingOfTheFirstBoundUpToTheSecond) {
  struct Case {
    int size;
    std::optional<DepthFilter> filter;
    std::size_t black, white;  // moves counted
  };
  const std::vector<Case> cases{
      // 19x19: 181 to 360 (0.5 x 361 = 180.5 rounds up); Black plays the odd depths.
      {19, DepthFilter{0.5, 1.0}, 90, 90},
      // 9x9: ceil(11.34) = 12 to ceil(32.4) - 1 = 32.
      {9, DepthFilter{0.14, 0.4}, 10, 11},
      // Whole fractions of the board are bounds themselves: 81 x 0.1 = 8.1 -> 9 up to 81 x 0.2 = 16.2 -> 17.
      {9, DepthFilter{0.1, 0.2}, 4, 4},
      {9, DepthFilter{0, 0.1}, 4, 4},  // the root is never counted: depths 1 to 8
      {9, std::nullopt, 20, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        std::to_string(c.size) +
        (c.filter ? " " + std::to_string(c.filter->first) + "-" + std::to_string(c.filter->second) : " all"));
    auto game = passes(c.size, c.size == 19 ? 370 : 40);
    GameReport report = game_report(*game, THRESHOLDS, c.filter);
    EXPECT_EQ(report.black.points_lost.size(), c.black);
    EXPECT_EQ(report.white.points_lost.size(), c.white);
  }
}

TEST(GameReport, FollowsTheCurrentVariationThenItsFirstChildren) {
  // Main line W C3 loses 2; the variation W C7 loses 4, and B G3 below it loses 1.
  auto game = game_from("(;SZ[9];B[ee](;W[cg];B[gc])(;W[cc];B[gg];W[gc]))");
  GameNode* root = game->root();
  GameNode* e5 = root->child(0);
  root->set_analysis(answer(0));
  e5->set_analysis(answer(0));
  e5->child(0)->set_analysis(answer(2));
  e5->child(0)->child(0)->set_analysis(answer(2));
  GameNode* c7 = e5->child(1);
  c7->set_analysis(answer(4));
  c7->child(0)->set_analysis(answer(3));
  c7->child(0)->child(0)->set_analysis(answer(3));

  EXPECT_EQ(game_report(*game, THRESHOLDS).white.points_lost, (std::vector<double>{2}));
  game->set_current_node(c7);
  GameReport report = game_report(*game, THRESHOLDS);
  EXPECT_EQ(report.white.points_lost, (std::vector<double>{4, 0}));
  EXPECT_EQ(report.black.points_lost, (std::vector<double>{0, 1}));
  // The same line from its end.
  game->set_current_node(c7->child(0)->child(0));
  EXPECT_EQ(game_report(*game, THRESHOLDS).black.points_lost, (std::vector<double>{0, 1}));
}

TEST(GameReport, ClassLabelsRunFromTheSmallestLosses) {
  EXPECT_EQ(report_class_labels(THRESHOLDS),
            (std::vector<std::string>{"< 0.5", "≥ 0.5", "≥ 1.5", "≥ 3", "≥ 6", "≥ 12"}));
  EXPECT_THROW(game_report(*passes(9, 2), {}), std::invalid_argument);
}

}  // namespace
