#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game_node.h"
#include "lang.h"
#include "score_graph.h"

namespace dovella {
namespace {

std::unique_ptr<GameNode> tree(std::string_view sgf) { return DovellaSGF().parse_sgf(sgf); }

// The root and `moves` alternating moves on distinct points of a 19x19 board.
std::unique_ptr<GameNode> straight_game(std::size_t moves) {
  std::string sgf = "(;GM[1]FF[4]SZ[19]";
  for (std::size_t i = 0; i < moves; ++i)
    sgf += std::string(";") + (i % 2 ? "W" : "B") + "[" + char('a' + i % 19) + char('a' + i / 19) + "]";
  return tree(sgf + ")");
}

std::vector<const GameNode*> main_line(const GameNode* root) {
  std::vector<const GameNode*> out{root};
  while (!out.back()->children().empty()) out.push_back(out.back()->child(0));
  return out;
}

void analyse(const GameNode* node, double score, double winrate = 0.5) {
  const_cast<GameNode*>(node)->set_analysis(
      {{"rootInfo", {{"scoreLead", score}, {"winrate", winrate}, {"visits", 100}}},
       {"moveInfos", json::array()}});
}

// ------------------------------------------------------------------ the line

// Main line root-a-b-c-d; at a, the variation e-f.
//   nodes: root, a=[0], b=a.child(0), c, d, e=a.child(1), f
constexpr std::string_view BRANCHED = "(;GM[1]SZ[9];B[aa](;W[bb];B[cc];W[dd])(;W[ee];B[ff]))";

struct BranchedTree {
  std::unique_ptr<GameNode> root = tree(BRANCHED);
  const GameNode* a = root->child(0);
  const GameNode* b = a->child(0);
  const GameNode* c = b->child(0);
  const GameNode* d = c->child(0);
  const GameNode* e = a->child(1);
  const GameNode* f = e->child(0);
};

TEST(ScoreGraphLine, InitializeFollowsTheFirstOrderedChildren) {
  BranchedTree t;
  GraphLine line;
  line.initialize_from_game(t.root.get());
  EXPECT_EQ(line.snapshot().nodes, (std::vector<const GameNode*>{t.root.get(), t.a, t.b, t.c, t.d}));
  EXPECT_EQ(line.snapshot().highlighted_index, 0u);

  // A move that was taken back sorts after its siblings, so the line takes the other branch.
  const_cast<GameNode*>(t.b)->auto_undo = true;
  line.initialize_from_game(t.root.get());
  EXPECT_EQ(line.snapshot().nodes, (std::vector<const GameNode*>{t.root.get(), t.a, t.e, t.f}));
}

TEST(ScoreGraphLine, WalkingBackAndForthKeepsTheLaterMoves) {
  BranchedTree t;
  GraphLine line;
  line.initialize_from_game(t.root.get());
  const std::vector<const GameNode*> whole{t.root.get(), t.a, t.b, t.c, t.d};
  for (const GameNode* node : {t.a, t.b, t.c, t.d, t.c, t.b, static_cast<const GameNode*>(t.root.get())}) {
    line.update_value(node);
    EXPECT_EQ(line.snapshot().nodes, whole) << "at depth " << node->depth();
    EXPECT_EQ(line.snapshot().highlighted_index, static_cast<std::size_t>(node->depth()));
  }
}

TEST(ScoreGraphLine, AnotherBranchReplacesTheLineBeforeAndAfterTheNode) {
  BranchedTree t;
  GraphLine line;
  line.initialize_from_game(t.root.get());
  // Into the variation: cut after a and extended along it.
  line.update_value(t.f);
  EXPECT_EQ(line.snapshot().nodes, (std::vector<const GameNode*>{t.root.get(), t.a, t.e, t.f}));
  // Back to the main line's third move: the variation's entries give way to c's ancestors
  // and the line runs on to the end of the main line.
  line.update_value(t.c);
  EXPECT_EQ(line.snapshot().nodes, (std::vector<const GameNode*>{t.root.get(), t.a, t.b, t.c, t.d}));
  // Walking back to the branch point leaves the main line in place (b is a's first child).
  line.update_value(t.a);
  EXPECT_EQ(line.snapshot().nodes.size(), 5u);
}

TEST(ScoreGraphLine, ANewMoveAtAnEarlierPointCutsTheLineAfterIt) {
  BranchedTree t;
  GraphLine line;
  line.initialize_from_game(t.root.get());
  line.update_value(t.d);
  // The user plays a different move after b; it is b's second child.
  const GameNode* played = const_cast<GameNode*>(t.b)->play(Move::from_gtp("E5", "B"));
  ASSERT_NE(played, t.c);
  line.update_value(played);
  EXPECT_EQ(line.snapshot().nodes, (std::vector<const GameNode*>{t.root.get(), t.a, t.b, played}));
  EXPECT_EQ(line.snapshot().highlighted_index, 3u);
}

TEST(ScoreGraphLine, ANodeOfAnotherTreeReplacesTheWholeLine) {
  BranchedTree t;
  auto other = straight_game(2);
  GraphLine line;
  line.initialize_from_game(t.root.get());
  line.update_value(other->child(0));
  EXPECT_EQ(line.snapshot().nodes, main_line(other.get()));
  // Never initialised: the node's path is filled in from the root.
  GraphLine fresh;
  fresh.update_value(t.c);
  EXPECT_EQ(fresh.snapshot().nodes, (std::vector<const GameNode*>{t.root.get(), t.a, t.b, t.c, t.d}));
  EXPECT_EQ(fresh.node_at(2), t.b);
  EXPECT_EQ(fresh.node_at(5), nullptr);
}

// ------------------------------------------------------------------ layout

void expect_point(GraphPoint actual, GraphPoint expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9);
  EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

void expect_heights(const std::vector<std::optional<double>>& actual,
                    const std::vector<std::optional<double>>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].has_value(), expected[i].has_value()) << "entry " << i;
    if (actual[i]) {
      EXPECT_NEAR(*actual[i], *expected[i], 1e-9) << "entry " << i;
    }
  }
}

void expect_segments(const std::vector<std::vector<GraphPoint>>& actual,
                     const std::vector<std::vector<GraphPoint>>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size()) << "segment " << i;
    for (std::size_t k = 0; k < actual[i].size(); ++k) expect_point(actual[i][k], expected[i][k]);
  }
}

GraphSnapshot snapshot_of(const GameNode* root, std::size_t highlighted) {
  return {main_line(root), highlighted};
}

TEST(ScoreGraphLayout, ScalesHoldTheLargestValueInWholeSteps) {
  struct Case {
    std::vector<double> scores;    // of the root and the moves after it
    std::vector<double> winrates;  // Black's, same entries
    int score_scale, winrate_scale, pointloss_scale;
    GraphLabels labels;
  } cases[] = {
      // Black's move loses 7, White's 7.5.
      {{4, -3, 4.5}, {0.5, 0.55, 0.45}, 5, 10, 10, {"B+5", "Jigo", "W+5", "60%", "40%", "-10", "0"}},
      {{0, -12.5}, {0.2, 0.85}, 15, 40, 15, {"B+15", "Jigo", "W+15", "90%", "10%", "-15", "0"}},
      {{0, -5}, {0.5, 0.61}, 5, 20, 5, {"B+5", "Jigo", "W+5", "70%", "30%", "-5", "0"}},
      {{0, 0}, {0.5, 0.5}, 5, 10, 5, {"B+5", "Jigo", "W+5", "60%", "40%", "-5", "0"}},
      {{}, {}, 5, 10, 5, {"B+5", "Jigo", "W+5", "60%", "40%", "-5", "0"}},  // nothing analysed
  };
  i18n().switch_lang("en");
  for (const Case& c : cases) {
    auto root = straight_game(std::max<std::size_t>(c.scores.size(), 1) - 1);
    const auto nodes = main_line(root.get());
    for (std::size_t i = 0; i < c.scores.size(); ++i) analyse(nodes[i], c.scores[i], c.winrates[i]);
    const GraphLayout layout = layout_graph(snapshot_of(root.get(), 0), 300, 100, {});
    SCOPED_TRACE(testing::PrintToString(c.scores));
    EXPECT_EQ(layout.score_scale, c.score_scale);
    EXPECT_EQ(layout.winrate_scale, c.winrate_scale);
    EXPECT_EQ(layout.pointloss_scale, c.pointloss_scale);
    const GraphLabels labels = graph_labels(layout);
    EXPECT_EQ(labels.score_top, c.labels.score_top);
    EXPECT_EQ(labels.score_middle, c.labels.score_middle);
    EXPECT_EQ(labels.score_bottom, c.labels.score_bottom);
    EXPECT_EQ(labels.winrate_top, c.labels.winrate_top);
    EXPECT_EQ(labels.winrate_bottom, c.labels.winrate_bottom);
    EXPECT_EQ(labels.pointloss_top, c.labels.pointloss_top);
    EXPECT_EQ(labels.pointloss_bottom, c.labels.pointloss_bottom);
  }
}

TEST(ScoreGraphLayout, ShortGamesKeepTheSpacingOfSixteenEntries) {
  struct Case {
    std::size_t moves;
    double step;
  } cases[] = {{10, 300.0 / 15}, {15, 300.0 / 15}, {16, 300.0 / 16}, {150, 300.0 / 150}, {0, 300.0 / 15}};
  for (const Case& c : cases) {
    auto root = straight_game(c.moves);
    const GraphLayout layout = layout_graph(snapshot_of(root.get(), 0), 300, 100, {});
    SCOPED_TRACE(c.moves);
    EXPECT_DOUBLE_EQ(layout.step, c.step);
    ASSERT_EQ(layout.xs.size(), c.moves + 1);
    EXPECT_DOUBLE_EQ(layout.xs.back(), c.moves * c.step);
  }
  // 150 moves reach the right edge exactly.
  EXPECT_DOUBLE_EQ(layout_graph(snapshot_of(straight_game(150).get(), 0), 300, 100, {}).xs.back(), 300);
}

TEST(ScoreGraphLayout, CurvesFollowTheValuesAroundTheMiddleAndFromTheBottom) {
  auto root = straight_game(3);
  const auto nodes = main_line(root.get());
  // Jigo and an even game at the root; Black's move loses 2, White's gains 1, Black's loses 1.
  analyse(nodes[0], 0, 0.5);
  analyse(nodes[1], -2, 0.3);
  analyse(nodes[2], -3, 0.7);
  analyse(nodes[3], -4, 0.6);
  const GraphLayout layout = layout_graph(snapshot_of(root.get(), 1), 150, 100, {});
  ASSERT_EQ(layout.score_scale, 5);
  ASSERT_EQ(layout.winrate_scale, 20);
  ASSERT_EQ(layout.pointloss_scale, 5);
  expect_heights(layout.score.ys, {50, 30, 20, 10});
  expect_heights(layout.winrate.ys, {50, 0, 100, 75});
  // The root has no move; the other moves lost 2, nothing (a gain) and 1.
  expect_heights(layout.pointloss.ys, {std::nullopt, 40, 0, 20});
  expect_segments(layout.score.segments, {{{0, 50}, {10, 30}, {20, 20}, {30, 10}}});
  expect_point(layout.winrate.dot, {10, 0});
  expect_point(layout.pointloss.dot, {10, 40});
  // The flags only say what is drawn.
  EXPECT_TRUE(layout.score.shown);
  EXPECT_TRUE(layout.winrate.shown);
  EXPECT_FALSE(layout.pointloss.shown);
}

TEST(ScoreGraphLayout, UnanalysedNodesLeaveGapsAndTheDotTakesTheLastValue) {
  auto root = straight_game(5);
  const auto nodes = main_line(root.get());
  analyse(nodes[0], 0);
  analyse(nodes[1], -5);
  analyse(nodes[3], 8);
  // Moves 2, 4 and 5 have no analysis yet; 5 is the current move. Scale 10, step 10.
  const GraphLayout layout = layout_graph(snapshot_of(root.get(), 5), 150, 100, {});
  expect_segments(layout.score.segments, {{{0, 50}, {10, 25}}, {{30, 90}}});
  expect_point(layout.score.dot, {50, 90});  // at move 3's height
  expect_point(layout.winrate.dot, {50, 50});
  // Only move 1 has a known loss (5): its run is a single point.
  expect_segments(layout.pointloss.segments, {{{10, 100}}});
  expect_point(layout.pointloss.dot, {50, 100});

  // Nothing analysed: the dots sit on the value 0. A highlighted index past the end stops
  // at the last entry.
  auto bare = straight_game(3);
  const GraphLayout empty = layout_graph(snapshot_of(bare.get(), 9), 150, 100, {});
  EXPECT_TRUE(empty.score.segments.empty());
  EXPECT_EQ(empty.highlighted_index, 3u);
  expect_point(empty.score.dot, {30, 50});
  expect_point(empty.pointloss.dot, {30, 0});
}

TEST(ScoreGraphLayout, NavigationPicksTheNearestEntryAndTheFirstOnATie) {
  auto root = straight_game(3);
  const auto nodes = main_line(root.get());
  for (std::size_t i = 0; i < nodes.size(); ++i) analyse(nodes[i], static_cast<double>(i), 0.5);
  const GraphLayout layout = layout_graph(snapshot_of(root.get(), 0), 150, 100, {});  // step 10
  struct Case {
    double x;
    std::size_t index;
  } cases[] = {{-40, 0}, {0, 0}, {4.9, 0}, {5, 0}, {5.1, 1}, {14, 1}, {25, 2}, {29, 3}, {1000, 3}};
  for (const Case& c : cases) {
    auto cursor = layout.navigate_at(c.x, nodes);
    ASSERT_TRUE(cursor) << c.x;
    EXPECT_EQ(cursor->index, c.index) << c.x;
    EXPECT_EQ(cursor->node, nodes[c.index]) << c.x;
    EXPECT_EQ(cursor->x, layout.xs[c.index]) << c.x;
    EXPECT_EQ(cursor->score_y, layout.score.ys[c.index]) << c.x;
  }
  // Points lost of the root is missing: the cursor takes the height of the last loss (0).
  EXPECT_EQ(layout.navigate_at(0, nodes)->pointloss_y, 0);
  // The line got shorter since the layout: no node at the index, the cursor still moves.
  auto shorter = layout.navigate_at(30, {nodes[0], nodes[1]});
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->node, nullptr);
  EXPECT_EQ(shorter->x, 30);
  // Nothing drawn, nothing to navigate.
  EXPECT_FALSE(layout_graph({}, 150, 100, {}).navigate_at(10, nodes));
}

}  // namespace
}  // namespace dovella
