/*
 * Works out where every board point falls in the widget: fit picks a whole-pixel grid size from
 * the widget size and the margins, then centres the lines. compute_board_geometry keeps the
 * unrotated line positions, fits again with swapped axes for a quarter turn of a non-square board,
 * and maps each point through displayed() into gridpos. Mouse hit testing, rotation-aware
 * coordinate labels, star points, and the number formats and policy colour classes used by the
 * drawing code build on this result.
 */
#include "badukpan_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sgf_parser/move.h"
#include "theme.h"

namespace dovella {

namespace {

// Widget sizes and positions are kept to four decimals so that tiny float noise never
// moves a line by a pixel.
double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

std::string letter(int i) { return Move::gtp_column(i); }
std::string number(int n) { return std::to_string(n); }

struct AxisFit {
  double spaces_x, spaces_y, grid_size;
  std::vector<double> xs, ys;
};

// Steps 2 to 6 of the fit: grid spacing and point lists for `columns` x `rows` lines.
AxisFit fit(double wx, double wy, double width, double height, int columns, int rows,
            const std::array<double, 2>& margins) {
  AxisFit f;
  f.spaces_x = calculate_grid_spaces(columns, margins);
  f.spaces_y = calculate_grid_spaces(rows, margins);
  // The +0.1 guards against floating-point noise just below a whole number. For example, 800x600
  // with 19 lines and coordinates: 800/20.25 = 39.5 and 600/20.25 = 29.6, so the grid size is 29.
  f.grid_size = std::floor(std::min(round4(width) / f.spaces_x, round4(height) / f.spaces_y) + 0.1);
  // The unused space is split evenly: (800 - 20.25*29)/2 = 106.375 on each side.
  const double extra_x = round4((width - f.spaces_x * f.grid_size) / 2);
  const double extra_y = round4((height - f.spaces_y * f.grid_size) / 2);
  for (int i = 0; i < columns; ++i)
    f.xs.push_back(round4(wx + extra_x + std::floor((margins[0] + i) * f.grid_size + 0.5)));
  for (int j = 0; j < rows; ++j)
    f.ys.push_back(round4(wy + extra_y + std::floor((margins[0] + j) * f.grid_size + 0.5)));
  return f;
}

}  // namespace

// The first margin, on the left and bottom, widens to 1.5 grid sizes to make room for coordinate
// labels.
std::array<double, 2> grid_spaces_margins(bool coordinates) {
  return coordinates ? std::array<double, 2>{1.5, 0.75} : std::array<double, 2>{0.75, 0.75};
}

double calculate_grid_spaces(int lines, const std::array<double, 2>& margins) {
  return lines - 1 + margins[0] + margins[1];
}

// Maps a board point to its display column and row: on a 19x19 board turned 90 degrees, (0, 0)
// shows at column 0, row 18.
std::array<int, 2> BoardGeometry::displayed(int x, int y) const {
  switch (rotation) {
    case 90: return {y, nx - 1 - x};
    case 180: return {nx - 1 - x, ny - 1 - y};
    case 270: return {ny - 1 - y, x};
    default: return {x, y};
  }
}

BoardGeometry compute_board_geometry(double wx, double wy, double width, double height, int nx, int ny,
                                     bool coordinates, int rotation) {
  BoardGeometry g;
  g.nx = nx;
  g.ny = ny;
  // Brings any multiple of 90 into 0..359, so -90 becomes 270 and 450 becomes 90.
  g.rotation = ((rotation % 360) + 360) % 360;
  g.coordinates = coordinates;
  g.margins = grid_spaces_margins(coordinates);
  // Unusable sizes return early with no grid positions filled in.
  if (nx < 1 || ny < 1 || width <= 0 || height <= 0) return g;

  AxisFit f = fit(wx, wy, width, height, nx, ny, g.margins);
  g.initial_x = f.xs;
  g.initial_y = f.ys;
  const bool quarter = g.rotation == 90 || g.rotation == 270;
  // After a quarter turn, the display has ny columns and nx rows.
  if (quarter && nx != ny) f = fit(wx, wy, width, height, ny, nx, g.margins);
  g.grid_size = f.grid_size;
  // A widget too small for one pixel per space gives grid size 0, leaving the grid positions
  // empty.
  if (g.grid_size <= 0) return g;
  g.stone_size = g.grid_size * Theme::STONE_SIZE;
  g.spaces_x = f.spaces_x;
  g.spaces_y = f.spaces_y;
  g.xs = std::move(f.xs);
  g.ys = std::move(f.ys);

  g.gridpos.assign(static_cast<std::size_t>(ny), std::vector<PixelPoint>(static_cast<std::size_t>(nx)));
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      auto [c, r] = g.displayed(x, y);
      g.gridpos[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = {g.xs[static_cast<std::size_t>(c)],
                                                                            g.ys[static_cast<std::size_t>(r)]};
    }
  return g;
}

// Column labels follow the rotation: at 90 degrees they are numbers counting up, at 180 letters
// from the right, at 270 numbers counting down from ny.
std::string x_coordinate_text(int i, int nx, int ny, int rotation) {
  switch (rotation) {
    case 90: return number(i + 1);
    case 180: return letter(nx - 1 - i);
    case 270: return number(ny - i);
    default: return letter(i);
  }
}

std::string y_coordinate_text(int i, int nx, int ny, int rotation) {
  switch (rotation) {
    case 90: return letter(nx - 1 - i);
    case 180: return number(ny - i);
    case 270: return letter(i);
    default: return number(i + 1);
  }
}

std::vector<int> star_lines(int n) {
  if (n < 7) return {};
  const int p = n <= 11 ? 3 : 4;
  std::vector<int> lines{p - 1, n - p};
  if (n % 2 == 1 && n > 7) lines.push_back(n / 2);
  return lines;
}

// A point replaces the best only when it is no further on both axes, and ties go to the later
// point.
ClosestPoint find_closest(const BoardGeometry& g, double px, double py) {
  ClosestPoint best;
  if (!g.valid()) return best;
  best.dx = std::abs(g.pos(0, 0).x - px);
  best.dy = std::abs(g.pos(0, 0).y - py);
  for (int y = 0; y < g.ny; ++y)
    for (int x = 0; x < g.nx; ++x) {
      const PixelPoint& p = g.pos(x, y);
      const double dx = std::abs(p.x - px), dy = std::abs(p.y - py);
      if (dx <= best.dx && dy <= best.dy) best = {dx, dy, x, y};
    }
  return best;
}

std::optional<std::array<int, 2>> hit_point(const BoardGeometry& g, double px, double py) {
  if (!g.valid()) return std::nullopt;
  const ClosestPoint c = find_closest(g, px, py);
  // The point must be within half a grid size on both axes: with grid size 29, 14.4 pixels hits
  // and 14.5 misses.
  if (std::max(c.dx, c.dy) < g.grid_size / 2) return std::array<int, 2>{c.x, c.y};
  return std::nullopt;
}

std::string format_loss(double x, bool extra_precision) {
  char buf[32];
  if (extra_precision) {
    if (std::abs(x) < 0.005) return "0.0";
    // Small losses lose their leading zero: 0.25 gives "+.25". Values from 0.995 up to 1 fall
    // through and print as "+1.0".
    if ((x > 0 && x <= 0.995) || (x < 0 && x >= -0.995)) {
      std::snprintf(buf, sizeof buf, "%.2f", std::abs(x));
      std::string digits(buf);
      // "0.25" -> ".25"
      return (x > 0 ? "+" : "-") + digits.substr(digits.find('.'));
    }
  }
  std::snprintf(buf, sizeof buf, "%+.1f", x);
  return buf;
}

std::string format_visits(long long visits) {
  char buf[32];
  // 999 stays "999", 12345 gives "12.3k", 250000 gives "250k" and 3400000 gives "3M".
  if (visits < 1000) return std::to_string(visits);
  if (visits < 100000)
    std::snprintf(buf, sizeof buf, "%.1fk", visits / 1000.0);
  else if (visits < 1000000)
    std::snprintf(buf, sizeof buf, "%.0fk", visits / 1000.0);
  else
    std::snprintf(buf, sizeof buf, "%.0fM", visits / 1000000.0);
  return buf;
}

int policy_colour_class(double p) {
  // Subtracting 1e-9 makes a policy of exactly 1 give class 5, and the 1e-9 floor keeps log10
  // defined at 0. For example, 0.005 gives 3, and 1e-6 would give -1 but is raised to 0.
  const double q = std::max(1e-9, p - 1e-9);
  return std::max(0, 5 + static_cast<int>(std::trunc(std::log10(q))));
}

int pass_policy_colour_class(double p) {
  const double q = std::max(1e-9, p - 1e-9);
  // Same classes, but not clamped at 0, so values of about 1e-5 or less come out negative.
  return 5 - static_cast<int>(std::trunc(-std::log10(q)));
}

std::string policy_text(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", 100 * p);
  // The text keeps at most four characters: 0.1234 gives "12.3%" and 0.05 gives "5.00%".
  return std::string(buf).substr(0, 4) + "%";
}

double evaluation_scale(std::optional<double> points_lost, std::optional<double> realized_loss) {
  // Missing or zero values give full scale. Small losses that were also small in practice give 0;
  // otherwise the scale is the realized share, so a loss of 4 with 2 realized gives 0.5.
  if (!points_lost || !realized_loss || *points_lost == 0 || *realized_loss == 0) return 1.0;
  if (*points_lost <= 0.5 && *realized_loss <= 1.5) return 0.0;
  return std::min(1.0, std::max(0.0, *realized_loss / *points_lost));
}

}  // namespace dovella
