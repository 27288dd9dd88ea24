#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

// The board view's arithmetic without a widget: where every point lies for a widget size,
// coordinate setting and rotation, the coordinate labels, hit-testing, and the small texts
// and classes the drawing derives from analysis values. No Qt here, so tests check it directly.
namespace dovella {

// A pixel position with y growing upwards (the board view flips it only when painting).
struct PixelPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// Margins in grid spaces: (before the first line, after the last line), the same on both axes.
std::array<double, 2> grid_spaces_margins(bool coordinates);
// Lines - 1 plus both margins.
double calculate_grid_spaces(int lines, const std::array<double, 2>& margins);

struct BoardGeometry {
  int nx = 0, ny = 0;  // the board's own width and height
  int rotation = 0;    // 0, 90, 180 or 270
  bool coordinates = true;
  std::array<double, 2> margins{};  // in grid spaces, see grid_spaces_margins
  double grid_size = 0;             // whole pixels between adjacent lines
  double stone_size = 0;            // stone radius in pixels
  double spaces_x = 0, spaces_y = 0;
  // Pixel x of each column and y of each row of the unrotated board, ascending.
  std::vector<double> initial_x, initial_y;
  // The displayed columns and rows: the unrotated lists, or a fit with width and height
  // exchanged when a board that is not square is turned a quarter.
  std::vector<double> xs, ys;
  // [y][x]: where board point (x, y) is drawn.
  std::vector<std::vector<PixelPoint>> gridpos;

  bool valid() const { return grid_size > 0 && !gridpos.empty(); }
  const PixelPoint& pos(int x, int y) const { return gridpos[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]; }
  // Displayed column and row of a board point (counted from the left and from the bottom).
  std::array<int, 2> displayed(int x, int y) const;
};

// The geometry of an nx x ny board in the widget rectangle (wx, wy, width, height), y up.
BoardGeometry compute_board_geometry(double wx, double wy, double width, double height, int nx, int ny,
                                     bool coordinates, int rotation);

// Labels below displayed column i and left of displayed row i.
std::string x_coordinate_text(int i, int nx, int ny, int rotation);
std::string y_coordinate_text(int i, int nx, int ny, int rotation);
// The star lines of a side of n lines.
std::vector<int> star_lines(int n);

struct ClosestPoint {
  double dx = 0, dy = 0;  // pixel distances to the pointer on each axis
  int x = 0, y = 0;
};
// The point nearest the pointer on both axes; the later one in board order wins a tie.
ClosestPoint find_closest(const BoardGeometry& geometry, double px, double py);
// The point the pointer is on: nearest, and closer than half a grid space on both axes.
std::optional<std::array<int, 2>> hit_point(const BoardGeometry& geometry, double px, double py);

// --- texts and classes of the drawing ---

// A point difference for hints: "+1.3", "-0.4"; with extra precision "+.25", "-.70", "0.0".
std::string format_loss(double x, bool extra_precision);
// 950, "12.3k", "250k", "3M".
std::string format_visits(long long visits);
// The colour class (0..5) of a policy value on the board.
int policy_colour_class(double p);
// The colour class of the pass's policy; negative when too small to show.
int pass_policy_colour_class(double p);
// "12.3%", "5.68%": 100 x p with two decimals, cut to four characters.
std::string policy_text(double p);
// How large a move's evaluation dot is (0..1): a loss the opponent did not punish is smaller.
double evaluation_scale(std::optional<double> points_lost, std::optional<double> realized_loss);

}  // namespace dovella
