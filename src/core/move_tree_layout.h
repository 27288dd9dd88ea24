#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "game_node.h"
#include "theme.h"

// The move tree's layout: one column per move depth, one row per variation lane, the main
// line on row 0. A node stays on its parent's row when it can; collapsed stretches (node
// shortcuts) are skipped, their target drawn right next to the shortcut's start.
//
// The layout is a snapshot: it copies everything the drawing needs from the nodes, so the
// window can paint it after the tree has changed. Node pointers are kept only as keys.
namespace dovella {

// Pixel gap between neighbouring node stones.
inline constexpr double MOVE_TREE_SPACING = 5.0;

struct MoveTreeCell {
  int column = 0;
  int row = 0;
  bool operator==(const MoveTreeCell&) const = default;
};

// Whose highlight squares to draw; each may be absent.
struct MoveTreeMarks {
  const GameNode* current = nullptr;
  const GameNode* selected = nullptr;  // the node the context menu is open on
  const GameNode* insert = nullptr;    // the node after which moves are being inserted
};

// One drawn node, in pixels from the canvas' top-left corner.
struct MoveTreeNodeLook {
  const GameNode* node = nullptr;
  MoveTreeCell cell;
  double x = 0, y = 0;  // centre
  std::optional<Colour> highlight;
  Colour stone;
  Colour outline;
  std::string label;  // the depth, or "+" for a node of placements
  Colour label_colour;
};

// A polyline from a node's centre down (or up) to its child's row, then across to the child.
struct MoveTreeLine {
  double x1, y1, x2, y2;  // the node's centre, then the child's
};

struct MoveTreeLayout {
  double move_size = 0;  // a stone's diameter
  double width = 0, height = 0;
  std::vector<MoveTreeNodeLook> nodes;  // in placement order, the root first
  std::unordered_map<const GameNode*, std::size_t> index;
  std::vector<MoveTreeLine> lines;

  const MoveTreeNodeLook* find(const GameNode* node) const;
};

// The children as drawn: the ordered children, a shortcut's via child replaced by its target.
std::vector<const GameNode*> children_with_shortcuts(const GameNode* node);

// Grid cells of every node drawn below (and including) the root.
std::unordered_map<const GameNode*, MoveTreeCell> move_tree_cells(const GameNode* root);

// The centre of a grid value: (c + 0.5) x (spacing + move size) + spacing / 2.
double move_tree_pixel(double c, double move_size);

// The stone diameter that fits three rows into the view's minimum height.
double move_tree_move_size(double min_height);

// The whole layout of the tree of `root`; an empty layout without a root.
MoveTreeLayout layout_move_tree(const GameNode* root, const MoveTreeMarks& marks, double move_size);

// The node whose stone covers a canvas point (the nearest centre, within half a stone in
// both directions), or nullptr.
const GameNode* move_tree_node_at(const MoveTreeLayout& layout, double x, double y);

// The node in the same column as `current`, `direction` rows further (skipping empty rows);
// nullptr when there is none or `current` is not drawn.
const GameNode* move_tree_branch_target(const MoveTreeLayout& layout, const GameNode* current, int direction);

}  // namespace dovella
