#pragma once

// The tsumego frame. A life-and-death problem on an otherwise empty board means little to an
// engine trained on whole games, so the rest of the board is filled until the problem decides
// the game: a wall of the attacker's stones at a chosen distance around the problem, a settled
// position outside the wall that splits the territory for the komi, and a small ko-threat
// pattern in a far corner. The engine is then asked to read inside the wall only.
//
// The work happens on a grid indexed [i][j]: i is the row as the game holds it (y, counted
// from the bottom) and j the column (x). The frame is always built with the problem in one
// orientation (nearer the last row than the first, nearer the last column than the first, and
// no nearer the first row than the first column); other problems are transposed or reflected
// into it and the frame is turned back with them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sgf_parser/move.h"

namespace dovella {

class Game;
class GameNode;

// An extreme of the problem this close to an edge is moved onto that edge.
inline constexpr int NEAR_TO_EDGE = 2;
// Points the attacker gives up in the territory split outside the wall.
inline constexpr int OFFENCE_TO_WIN = 5;
// The ko-threat patterns, first row at the lowest i: "X" the attacker, "O" the defender, "."
// an empty point. The attacker's goes into the first rows and the last columns, the
// defender's into the last rows and the first columns.
inline constexpr std::array<std::string_view, 2> OFFENSE_KO_THREAT{"....OOOX.", ".....XXXX"};
inline constexpr std::array<std::string_view, 6> DEFENSE_KO_THREAT{"..", "..", "X.", "XO", "OO", ".O"};

// One point of the working grid: empty, or a stone with its colour and where it came from.
struct FrameCell {
  bool stone = false;
  bool black = false;
  bool frame = false;   // placed by the frame
  bool region = false;  // part of the wall

  bool operator==(const FrameCell&) const = default;
};
// [i][j]; every row as long as the first.
using FrameGrid = std::vector<std::vector<FrameCell>>;

// A point of the grid.
struct GridPoint {
  int i, j;
  bool operator==(const GridPoint&) const = default;
};

// The rectangle the wall encloses, wall included; inclusive bounds.
struct FrameRegion {
  int imin, imax, jmin, jmax;
  bool operator==(const FrameRegion&) const = default;
};

// The stones a frame places, in row order, and the wall's rectangle.
struct TsumegoFrame {
  std::vector<GridPoint> black, white;
  // Absent when no wall stone landed on the board, or when the wall spans a single row or
  // column (nothing to enclose).
  std::optional<FrameRegion> region;
};

// The problem's grid with the frame placed: wall stones carry both flags, the other placed
// stones the frame flag only; the problem's own stones are left as they are. `margin` is the
// distance of the wall from the problem's extremes, kept between 1 (a nearer wall would land on
// the problem's own stones) and the board's length. A grid without stones comes back unchanged.
FrameGrid tsumego_frame_stones(FrameGrid grid, double komi, bool black_to_play, bool ko, int margin);

// The frame for a position given as colours (the flags of `colours` are ignored).
TsumegoFrame tsumego_frame(const FrameGrid& colours, double komi, bool black_to_play, bool ko, int margin);

// SGF texts of grid points (x = j, y = i) on a board of the given size.
std::vector<std::string> dovella_sgf_from_ijs(const std::vector<GridPoint>& points, BoardSize board_size);

// What framing a game produced.
struct FramedPosition {
  GameNode* node;
  // xmin, xmax, ymin, ymax, as Game::set_region_of_interest takes it; absent as in TsumegoFrame.
  std::optional<std::array<int, 4>> region_of_interest;
};

// Frames the game's current position: a new child of the current node (always a new one)
// places the frame's stones as AB and AW. The tree changes under the game's tree lock; the
// current node stays where it was. For the message loop.
FramedPosition tsumego_frame_from_dovella_game(Game& game, double komi, bool black_to_play, bool ko,
                                               int margin);

}  // namespace dovella
