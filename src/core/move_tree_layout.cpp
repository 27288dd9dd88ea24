/*
 * Lays a game tree out on a grid where columns follow moves from the root and rows separate
 * variations, then turns cells into pixel centres, connecting lines and per-node looks.
 * layout_move_tree walks the tree once, depth first. Through children_with_shortcuts it draws a
 * collapsed stretch as its shortcut target, and it colours nodes from the marks. The resulting
 * MoveTreeLayout keeps the nodes in placement order with an index by node pointer. find,
 * move_tree_node_at and move_tree_branch_target use that index for lookup, hit testing and
 * stepping between rows.
 */
#include "move_tree_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dovella {

using namespace Theme;

const MoveTreeNodeLook* MoveTreeLayout::find(const GameNode* node) const {
  auto it = index.find(node);
  // Null for a node that was not placed, such as a child replaced by a shortcut target.
  return it == index.end() ? nullptr : &nodes[it->second];
}

// Keeps the ordered_children order but replaces a child that starts a shortcut with that
// shortcut's target; if several shortcuts share one via, the last listed wins.
std::vector<const GameNode*> children_with_shortcuts(const GameNode* node) {
  std::vector<const GameNode*> out;
  if (node->children().empty()) return out;
  for (const SGFNode* child : node->ordered_children()) {
    const GameNode* drawn = static_cast<const GameNode*>(child);
    for (const auto& shortcut : node->shortcuts_to())
      if (shortcut.via == child) drawn = shortcut.target;
    out.push_back(drawn);
  }
  return out;
}

std::unordered_map<const GameNode*, MoveTreeCell> move_tree_cells(const GameNode* root) {
  std::unordered_map<const GameNode*, MoveTreeCell> cells;
  // Move size 1 and no marks: only the grid cells are kept, so the pixel scale does not matter.
  for (const MoveTreeNodeLook& look : layout_move_tree(root, {}, 1).nodes) cells[look.node] = look.cell;
  return cells;
}

// Each cell spans a spacing plus a move, with half a spacing of margin; with spacing S and size m,
// column 0 is centred at 0.5(S+m) + S/2, and each further column adds S+m.
double move_tree_pixel(double c, double move_size) {
  return (c + 0.5) * (MOVE_TREE_SPACING + move_size) + MOVE_TREE_SPACING / 2;
}

// Solves 3m + 4S = min_height, so three moves and four spacings fill the height.
double move_tree_move_size(double min_height) { return (min_height - 4 * MOVE_TREE_SPACING) / 3; }

namespace {

// Highlight colours per node: current, then the menu's node, then the insertion path on top.
std::unordered_map<const GameNode*, Colour> highlights(const MoveTreeMarks& marks) {
  std::unordered_map<const GameNode*, Colour> out;
  // Later assignments override earlier ones: the selected node beats the current one, and the
  // insertion marks beat both.
  if (marks.current) out[marks.current] = MOVE_TREE_CURRENT;
  if (marks.selected) out[marks.selected] = MOVE_TREE_SELECTED;
  if (marks.insert) {
    const GameNode* insert_parent = marks.insert->parent();
    if (insert_parent) out[insert_parent] = MOVE_TREE_INSERT_NODE_PARENT;
    // Walks from the current node up to, but not including, the insertion parent, or to the root
    // when that parent is not an ancestor.
    for (const GameNode* n = marks.current; n && n != insert_parent; n = n->parent())
      out[n] = n == marks.current ? MOVE_TREE_INSERT_CURRENT : MOVE_TREE_INSERT_OTHER;
  }
  return out;
}

MoveTreeNodeLook look_of(const GameNode* node, MoveTreeCell cell, int depth, double move_size) {
  const std::string player = node->player();
  const bool shortcut_target = node->shortcut_from() != nullptr;
  const bool placements = node->has_property("AB") || node->has_property("AW") || node->has_property("AE");
  MoveTreeNodeLook look;
  look.node = node;
  look.cell = cell;
  look.x = move_tree_pixel(cell.column, move_size);
  look.y = move_tree_pixel(cell.row, move_size);
  // Shortcut targets and nodes with AB, AW or AE take the collapsed colour, and setup nodes show
  // '+' instead of a move number.
  look.stone = shortcut_target || placements ? MOVE_TREE_COLLAPSED : STONE_COLORS[player];
  look.outline = MOVE_TREE_STONE_OUTLINE_COLORS[player];
  look.label = placements ? "+" : std::to_string(depth);
  // White text on black moves; every other node gets black text, shortcut targets included, since
  // they are not drawn black.
  look.label_colour = player == "B" && !shortcut_target ? STONE_COLORS["W"] : STONE_COLORS["B"];
  return look;
}

}  // namespace

MoveTreeLayout layout_move_tree(const GameNode* root, const MoveTreeMarks& marks, double move_size) {
  MoveTreeLayout layout;
  layout.move_size = move_size;
  if (!root) return layout;
  const auto colours = highlights(marks);

  // Depth first from the root, first children on top of the stack: the main line is placed
  // first, then the variations that branch latest, so that early long variations give way
  // to later ones. A node stays on its parent's row unless that row is taken in its column.
  struct Pending {
    const GameNode* node;
    int parent;  // index into layout.nodes of the node it is drawn after, -1 for the root
  };
  // The root enters with parent -1; next_free_row[c] is the lowest row not yet taken in column c.
  std::vector<Pending> stack{{root, -1}};
  std::vector<int> next_free_row{0};
  std::vector<int> depths;
  int columns = 0, rows = 0;
  while (!stack.empty()) {
    const auto [node, parent] = stack.back();
    stack.pop_back();
    MoveTreeCell cell{0, 0};
    int depth = 0;
    if (parent < 0) {
      depth = node->depth();
    } else {
      const MoveTreeCell from = layout.nodes[static_cast<std::size_t>(parent)].cell;
      cell.column = from.column + 1;
      if (next_free_row.size() <= static_cast<std::size_t>(cell.column)) next_free_row.resize(cell.column + 1, 0);
      // For example, once the main line holds row 0 of columns 1 to 3, a later child of the root
      // gets column 1 and row max(1, 0) = 1.
      cell.row = std::max(next_free_row[cell.column], from.row);
      next_free_row[cell.column] = cell.row + 1;
      // The elbow to this node runs through the column to the left: keep that row taken there.
      next_free_row[cell.column - 1] = std::max(next_free_row[cell.column - 1], next_free_row[cell.column]);
      // A collapsed stretch's target is drawn after its start but keeps its own move number.
      depth = node->shortcut_from() ? node->depth() : depths[static_cast<std::size_t>(parent)] + 1;
    }
    columns = std::max(columns, cell.column);
    rows = std::max(rows, cell.row);

    MoveTreeNodeLook look = look_of(node, cell, depth, move_size);
    if (auto it = colours.find(node); it != colours.end()) look.highlight = it->second;
    // The index is taken before push_back, so it equals the position the look is about to take.
    const int index = static_cast<int>(layout.nodes.size());
    layout.index[node] = layout.nodes.size();
    if (parent >= 0) {
      const MoveTreeNodeLook& from = layout.nodes[static_cast<std::size_t>(parent)];
      // Each line runs from the parent's centre to this node's centre.
      layout.lines.push_back({from.x, from.y, look.x, look.y});
    }
    layout.nodes.push_back(std::move(look));
    depths.push_back(depth);
    const auto children = children_with_shortcuts(node);
    // Pushed in reverse so the first child is popped next.
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back({*child, index});
  }
  // Half a cell past the last centre: width = (columns+1)(S+m) + S/2.
  layout.width = move_tree_pixel(columns + 0.5, move_size);
  layout.height = move_tree_pixel(rows + 0.5, move_size);
  return layout;
}

// Picks the nearest centre by Manhattan distance, the earliest node winning ties, then accepts it
// only if the point lies in the move_size square around it. An empty layout gives null.
const GameNode* move_tree_node_at(const MoveTreeLayout& layout, double x, double y) {
  const MoveTreeNodeLook* best = nullptr;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const auto& look : layout.nodes) {
    const double distance = std::abs(look.x - x) + std::abs(look.y - y);
    if (distance < best_distance) {
      best_distance = distance;
      best = &look;
    }
  }
  if (!best || std::max(std::abs(best->x - x), std::abs(best->y - y)) > layout.move_size / 2) return nullptr;
  return best->node;
}

// Rows within a column are unique because next_free_row only ever grows past each placed row, so
// sorting by row orders the column fully. direction -1 steps to the node above, and stepping past
// either end gives null.
const GameNode* move_tree_branch_target(const MoveTreeLayout& layout, const GameNode* current, int direction) {
  const MoveTreeNodeLook* here = layout.find(current);
  if (!here) return nullptr;
  std::vector<const MoveTreeNodeLook*> column;
  for (const auto& look : layout.nodes)
    if (look.cell.column == here->cell.column) column.push_back(&look);
  std::sort(column.begin(), column.end(), [](auto* a, auto* b) { return a->cell.row < b->cell.row; });
  const auto at = std::find(column.begin(), column.end(), here) - column.begin();
  const auto target = at + direction;
  if (target < 0 || target >= static_cast<std::ptrdiff_t>(column.size())) return nullptr;
  return column[target]->node;
}

}  // namespace dovella
