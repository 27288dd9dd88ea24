/*
 * Tests for the move tree layout. Each test builds a small game tree on the stack with the
 * `play_line` helper and lays it out with `layout_move_tree` at a move size of 10. The checks
 * cover the cell and pixel of each drawn node, the connecting lines, stone and label colours,
 * highlights, hit testing and moving between rows. Cells become pixels through `move_tree_pixel`,
 * and drawn nodes are looked up with `find`. Whenever a test changes the tree, it lays the tree
 * out again before checking the new result.
 */
#include <gtest/gtest.h>

#include "move_tree_layout.h"
#include "test_support.h"

using namespace dovella;
using namespace dovella::Theme;

namespace {

// A fixed move size keeps every pixel expectation exact, since positions are given as `px` of a
// cell index.
constexpr double MOVE_SIZE = 10;

// Maps a column or row index to its pixel position at MOVE_SIZE. Fractional indices express
// half-cell margins, as in `px(10.5)` for the width of a game that ends in column 10.
double px(double c) { return move_tree_pixel(c, MOVE_SIZE); }

// Returns the last node played, so tests can walk its parents back to the branch point.
GameNode* line(GameNode* from, int count, int lane = 0) { return test::play_line(from, count, lane); }

// The node of a line at a depth, following first children.
GameNode* at_depth(GameNode* root, int depth) {
  // Assumes the first-child line actually reaches `depth` and that `depth` is not less than the
  // root's own depth.
  GameNode* node = root;
  while (node->depth() < depth) node = node->child(0);
  return node;
}

// When a node has no look, the failure is recorded and {-1, -1} is returned, so the calling
// comparison fails with a message instead of dereferencing null.
MoveTreeCell cell(const MoveTreeLayout& layout, const GameNode* node) {
  const auto* look = layout.find(node);
  EXPECT_NE(look, nullptr) << "node at depth " << node->depth() << " is not drawn";
  return look ? look->cell : MoveTreeCell{-1, -1};
}

// Root plus 10 moves gives 11 nodes in row 0, each in the column equal to its depth. Height is one
// row of spacing plus size plus 2.5, and the width runs half a cell past column 10.
TEST(MoveTreeLayout, AGameWithoutVariationsIsOneRow) {
  GameNode root;
  line(&root, 10);
  auto layout = layout_move_tree(&root, {}, MOVE_SIZE);
  ASSERT_EQ(layout.nodes.size(), 11u);
  for (const auto& look : layout.nodes) {
    EXPECT_EQ(look.cell, (MoveTreeCell{look.node->depth(), 0}));
    EXPECT_DOUBLE_EQ(look.x, px(look.node->depth()));
    EXPECT_DOUBLE_EQ(look.y, px(0));
  }
  EXPECT_DOUBLE_EQ(layout.height, 1 * (MOVE_TREE_SPACING + MOVE_SIZE) + 2.5);
  EXPECT_DOUBLE_EQ(layout.width, px(10.5));
  EXPECT_DOUBLE_EQ(move_tree_move_size(50), 10);
}

// The early variation (moves 11..25) is on row 1 when it stands alone. Once the late variation
// (moves 21..45) exists, the late one keeps row 1. The early one then stays on row 1 through
// column 19 and bends to row 2 from column 20, which makes the layout px(2.5) tall.
TEST(MoveTreeLayout, LaterVariationsTakeTheUpperLaneAndEarlierOnesBendAroundThem) {
  GameNode root;
  line(&root, 50);
  GameNode* early = line(at_depth(&root, 10), 15, 1);  // moves 11..25
  // This is the second child of move 10, i.e. the early variation's first move, drawn at column
  // 11.
  GameNode* early_first = at_depth(&root, 10)->child(1);

  // Alone, the alternative to move 11 runs along row 1.
  {
    auto layout = layout_move_tree(&root, {}, MOVE_SIZE);
    for (GameNode* n = early; n != at_depth(&root, 10); n = n->parent())
      EXPECT_EQ(cell(layout, n), (MoveTreeCell{n->depth(), 1}));
  }

  GameNode* late = line(at_depth(&root, 20), 25, 2);  // moves 21..45
  auto layout = layout_move_tree(&root, {}, MOVE_SIZE);
  for (GameNode* n = late; n != at_depth(&root, 20); n = n->parent())
    EXPECT_EQ(cell(layout, n), (MoveTreeCell{n->depth(), 1})) << "the late variation keeps row 1";
  for (GameNode* n = early; n != at_depth(&root, 10); n = n->parent())
    EXPECT_EQ(cell(layout, n), (MoveTreeCell{n->depth(), n->depth() <= 19 ? 1 : 2}))
        << "the early variation at move " << n->depth();
  EXPECT_EQ(cell(layout, early_first), (MoveTreeCell{11, 1}));
  EXPECT_DOUBLE_EQ(layout.height, px(2.5));

  // The elbow into row 2: down from the node at column 19, then across to column 20.
  const GameNode* bend = at_depth(early_first, 19);
  // The elbow runs from the centre of cell (19, 1) to the centre of cell (20, 2), in pixels.
  const MoveTreeLine elbow{px(19), px(1), px(20), px(2)};
  EXPECT_NE(std::find_if(layout.lines.begin(), layout.lines.end(),
                         [&](const MoveTreeLine& l) {
                           return l.x1 == elbow.x1 && l.y1 == elbow.y1 && l.x2 == elbow.x2 && l.y2 == elbow.y2;
                         }),
            layout.lines.end())
      << "no line from " << bend->depth() << " into row 2";
  // Each non-root node gets exactly one incoming line, so the elbow replaces the straight line
  // into column 20 rather than adding to it.
  EXPECT_EQ(layout.lines.size(), layout.nodes.size() - 1) << "one line into every node but the root";
}

// A shortcut from the move at depth 5 to the last move of a 30-move variation draws that whole
// variation as one collapsed stone at column 6, row 1. Its label is its depth, 35.
TEST(MoveTreeLayout, ACollapsedStretchIsOneGreyStoneRightOfItsStart) {
  GameNode root;
  line(&root, 20);
  GameNode* branch = at_depth(&root, 5);
  GameNode* last = line(branch, 30, 1);
  branch->add_shortcut(last);

  auto layout = layout_move_tree(&root, {}, MOVE_SIZE);
  // 21 main-line nodes (root plus 20 moves) plus the collapsed stone. None of the intermediate
  // variation nodes are drawn.
  EXPECT_EQ(layout.nodes.size(), 21u + 1u) << "the main line and the collapsed stone only";
  const auto* look = layout.find(last);
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->cell, (MoveTreeCell{6, 1}));
  EXPECT_EQ(look->stone, MOVE_TREE_COLLAPSED);
  EXPECT_EQ(look->label, std::to_string(last->depth()));
  EXPECT_EQ(look->label_colour, STONE_COLORS["B"]) << "a shortcut target's label is dark whatever its player";
  EXPECT_EQ(layout.find(branch->child(1)), nullptr);
  // The width stays at the main line's px(20.5), because the collapsed variation no longer reaches
  // column 35.
  EXPECT_DOUBLE_EQ(layout.width, px(20.5));

  last->remove_shortcut();
  // Without the shortcut, the last node is back at the column of its own depth.
  layout = layout_move_tree(&root, {}, MOVE_SIZE);
  EXPECT_EQ(layout.find(last)->cell, (MoveTreeCell{last->depth(), 1}));
}

// The root is labelled "0" and drawn like a white stone; moves show their player's colour and
// their move number. A child holding only AB placements is drawn collapsed with the label "+".
TEST(MoveTreeLayout, StonesShowTheirPlayerOrTheirPlacements) {
  GameNode root;
  GameNode* black = line(&root, 1);
  GameNode* white = line(black, 1);
  auto* setup = static_cast<GameNode*>(white->new_child());
  setup->set_property("AB", std::vector<std::string>{"dd", "pp"});
  auto layout = layout_move_tree(&root, {}, MOVE_SIZE);

  struct Case {
    const GameNode* node;
    Colour stone, outline, label_colour;
    std::string label;
  } cases[] = {
      {&root, STONE_COLORS["W"], MOVE_TREE_STONE_OUTLINE_COLORS["W"], STONE_COLORS["B"], "0"},
      {black, STONE_COLORS["B"], MOVE_TREE_STONE_OUTLINE_COLORS["B"], STONE_COLORS["W"], "1"},
      {white, STONE_COLORS["W"], MOVE_TREE_STONE_OUTLINE_COLORS["W"], STONE_COLORS["B"], "2"},
      {setup, MOVE_TREE_COLLAPSED, MOVE_TREE_STONE_OUTLINE_COLORS["B"], STONE_COLORS["W"], "+"},
  };
  for (const auto& c : cases) {
    const auto* look = layout.find(c.node);
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->stone, c.stone) << c.label;
    EXPECT_EQ(look->outline, c.outline) << c.label;
    EXPECT_EQ(look->label_colour, c.label_colour) << c.label;
    EXPECT_EQ(look->label, c.label);
  }
}

// Marks are given as {current, selected, insert node}. In insert mode at n4, n3 (its parent) gets
// its own colour, n4 and n5 get INSERT_OTHER, and the current node n6 gets INSERT_CURRENT.
TEST(MoveTreeLayout, HighlightsMarkCurrentSelectedAndTheInsertionPath) {
  GameNode root;
  GameNode* end = line(&root, 6);
  GameNode* n2 = at_depth(&root, 2);
  GameNode* n3 = at_depth(&root, 3);
  GameNode* n4 = at_depth(&root, 4);

  struct Case {
    const char* name;
    MoveTreeMarks marks;
    std::vector<std::pair<const GameNode*, Colour>> expected;  // every other node has none
  } cases[] = {
      {"current", {end, nullptr, nullptr}, {{end, MOVE_TREE_CURRENT}}},
      {"selected elsewhere", {end, n2, nullptr}, {{end, MOVE_TREE_CURRENT}, {n2, MOVE_TREE_SELECTED}}},
      {"selected wins on the current node", {end, end, nullptr}, {{end, MOVE_TREE_SELECTED}}},
      {"insert mode",
       {end, nullptr, n4},
       {{n3, MOVE_TREE_INSERT_NODE_PARENT},
        {n4, MOVE_TREE_INSERT_OTHER},
        {end->parent(), MOVE_TREE_INSERT_OTHER},
        {end, MOVE_TREE_INSERT_CURRENT}}},
  };
  for (const auto& c : cases) {
    auto layout = layout_move_tree(&root, c.marks, MOVE_SIZE);
    std::size_t highlighted = 0;
    // Counting every highlighted look makes sure that no node outside the expected list is
    // highlighted.
    for (const auto& look : layout.nodes) highlighted += look.highlight.has_value();
    EXPECT_EQ(highlighted, c.expected.size()) << c.name;
    for (const auto& [node, colour] : c.expected) {
      const auto* look = layout.find(node);
      ASSERT_TRUE(look && look->highlight) << c.name << ": depth " << node->depth();
      EXPECT_EQ(*look->highlight, colour) << c.name << ": depth " << node->depth();
    }
  }
}

// A point hits a stone when it lies within half a move size of the stone's centre. A null root
// gives an empty layout that hits nothing.
TEST(MoveTreeLayout, PointsFindTheStoneUnderThem) {
  EXPECT_EQ(move_tree_node_at(layout_move_tree(nullptr, {}, MOVE_SIZE), 0, 0), nullptr) << "nothing laid out";
  GameNode root;
  GameNode* first = line(&root, 1);
  auto layout = layout_move_tree(&root, {}, MOVE_SIZE);
  EXPECT_EQ(move_tree_node_at(layout, px(1), px(0)), first);
  // The exact corner, half a size right and up from the centre, still hits, so the bounds are
  // inclusive.
  EXPECT_EQ(move_tree_node_at(layout, px(1) + MOVE_SIZE / 2, px(0) - MOVE_SIZE / 2), first) << "the edge counts";
  EXPECT_EQ(move_tree_node_at(layout, px(0) + 1, px(0)), &root);
  EXPECT_EQ(move_tree_node_at(layout, px(1), px(0) + MOVE_SIZE / 2 + 1), nullptr) << "below the stone";
  // Half a column away from either centre is farther than half a move size from both stones.
  EXPECT_EQ(move_tree_node_at(layout, px(0.5), px(0)), nullptr) << "between stones";
}

// Following the later-variation rule, b (branching at move 3) takes row 1 at column 4, and a
// (branching at move 1) is pushed down to row 2 there.
TEST(MoveTreeLayout, SwitchingBranchMovesAlongTheColumn) {
  GameNode root;
  line(&root, 5);
  GameNode* a = line(at_depth(&root, 1), 3, 1);  // row 1, columns 2..4
  GameNode* b = line(at_depth(&root, 3), 1, 2);  // row 1 at column 4 is taken: row 2
  auto layout = layout_move_tree(&root, {}, MOVE_SIZE);
  GameNode* main4 = at_depth(&root, 4);
  ASSERT_EQ(cell(layout, b), (MoveTreeCell{4, 1}));
  ASSERT_EQ(cell(layout, a), (MoveTreeCell{4, 2}));

  struct Case {
    const GameNode* from;
    int direction;
    const GameNode* to;
  } cases[] = {{main4, 1, b}, {b, 1, a}, {a, -1, b}, {b, -1, main4}, {main4, -1, nullptr}, {a, 1, nullptr},
               {&root, 1, nullptr}};
  // Direction +1 goes to the next drawn node below in the same column and -1 to the one above.
  // Stepping past either end, or from the root that is alone in column 0, gives null.
  for (const auto& c : cases)
    EXPECT_EQ(move_tree_branch_target(layout, c.from, c.direction), c.to)
        << "from row " << layout.find(c.from)->cell.row << " by " << c.direction;
  // A node that was never laid out has no row to start from and gives null.
  GameNode stray;
  EXPECT_EQ(move_tree_branch_target(layout, &stray, 1), nullptr);
}

}  // namespace
