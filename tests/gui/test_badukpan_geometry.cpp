/*
 * Checks the layout helpers the board is drawn with. compute_board_geometry fits a board of given
 * columns and rows into a widget rectangle, with or without room for coordinates and at any
 * quarter-turn rotation. It returns pixel positions per line, a grid size and a stone size, which
 * pos, hit_point and find_closest then map between board points and pixels. The remaining tests
 * pin down coordinate labels, star-point lines, and the texts, colour classes and scales shown for
 * losses, visits and policy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "badukpan_geometry.h"

namespace dovella {
namespace {

TEST(BoardGeometry, FitsA19x19BoardWithCoordinatesInA1000x800Widget) {
  // Arguments are the widget's left and top, its width and height, the board's columns and rows,
  // whether coordinates are drawn, and the rotation in degrees.
  const BoardGeometry g = compute_board_geometry(10, 20, 1000, 800, 19, 19, true, 0);
  // With coordinates each axis needs 1.25 spaces beyond its 19 lines, so 19 + 1.25 = 20.25.
  EXPECT_DOUBLE_EQ(g.spaces_x, 20.25);
  EXPECT_DOUBLE_EQ(g.spaces_y, 20.25);
  // Height limits the fit: floor(min(1000 / 20.25, 800 / 20.25) + 0.1) = floor(39.51 + 0.1) = 39,
  // so the board spans 20.25 * 39 = 789.75 pixels.
  EXPECT_EQ(g.grid_size, 39);
  // Extra margins 105.125 and 5.125 centre the 789.75-pixel board; the first line sits
  // floor(1.5 * 39 + 0.5) = 59 pixels further in.
  EXPECT_DOUBLE_EQ(g.xs.front(), 10 + 105.125 + 59);
  EXPECT_DOUBLE_EQ(g.ys.front(), 20 + 5.125 + 59);
  // Lines lie exactly one grid apart, so 18 gaps span 18 * 39 = 702 pixels.
  EXPECT_DOUBLE_EQ(g.xs[18] - g.xs[0], 18 * 39);
  // The stone size is 0.505 of the grid, 19.695 pixels here.
  EXPECT_DOUBLE_EQ(g.stone_size, 39 * 0.505);
}

TEST(BoardGeometry, WithoutCoordinatesTheGridGrows) {
  const BoardGeometry with = compute_board_geometry(0, 0, 1000, 800, 19, 19, true, 0);
  const BoardGeometry without = compute_board_geometry(0, 0, 1000, 800, 19, 19, false, 0);
  // Without coordinates the 19 lines need only 0.5 spaces beyond them instead of 1.25.
  EXPECT_DOUBLE_EQ(without.spaces_x, 19.5);
  EXPECT_EQ(without.grid_size, 41);  // floor(800 / 19.5 + 0.1)
  EXPECT_GT(without.grid_size, with.grid_size);
}

// Every point lies inside the widget, on distinct pixels, one grid apart, at every size and
// rotation; four quarter turns bring each point back.
TEST(BoardGeometry, PointsStayOnTheWidgetAtEverySizeAndRotation) {
  struct Case {
    double w, h;
    int nx, ny;
    bool coords;
  };
  // Covers square and non-square boards, both orientations of widget, and a 97x61 widget whose
  // grid is only floor(61 / 20.25 + 0.1) = 3 pixels.
  const Case cases[] = {{1000, 800, 19, 19, true}, {300, 900, 9, 9, false}, {640, 480, 13, 13, true},
                        {1200, 700, 9, 13, true},  {500, 500, 5, 19, false}, {97, 61, 19, 19, true}};
  for (const Case& c : cases)
    for (int rotation : {0, 90, 180, 270}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " board " << c.nx << "x" << c.ny << " rot " << rotation);
      const BoardGeometry g = compute_board_geometry(0, 0, c.w, c.h, c.nx, c.ny, c.coords, rotation);
      // ASSERT ends the whole test, not just this case, when the geometry is invalid.
      ASSERT_TRUE(g.valid());
      // A repeated pixel pair would leave the set with fewer than nx * ny entries.
      std::set<std::pair<double, double>> seen;
      for (int y = 0; y < c.ny; ++y)
        for (int x = 0; x < c.nx; ++x) {
          const PixelPoint p = g.pos(x, y);
          EXPECT_GE(p.x, 0);
          EXPECT_LE(p.x, c.w);
          EXPECT_GE(p.y, 0);
          EXPECT_LE(p.y, c.h);
          seen.insert({p.x, p.y});
          // The nearest point to a point's own pixel is that point.
          EXPECT_EQ(hit_point(g, p.x, p.y), (std::array<int, 2>{x, y}));
        }
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.nx * c.ny));
      // A quarter turn swaps the axes, so xs holds one entry per board row and ys one per column.
      const bool quarter = rotation % 180 == 90;
      EXPECT_EQ(g.xs.size(), static_cast<std::size_t>(quarter ? c.ny : c.nx));
      EXPECT_EQ(g.ys.size(), static_cast<std::size_t>(quarter ? c.nx : c.ny));
      // The spacing may differ from grid_size by up to a pixel.
      for (std::size_t i = 1; i < g.xs.size(); ++i) EXPECT_NEAR(g.xs[i] - g.xs[i - 1], g.grid_size, 1.0);
    }
}

// A1 goes from the bottom left to the top left, top right, bottom right.
TEST(BoardGeometry, QuarterTurnsAreClockwise) {
  // For rotation 90 * i, the unrotated point whose pixel A1 (0, 0) should move to.
  const int corner_x[] = {0, 0, 18, 18}, corner_y[] = {0, 18, 18, 0};
  const BoardGeometry unrotated = compute_board_geometry(0, 0, 800, 800, 19, 19, true, 0);
  for (int i = 0; i < 4; ++i) {
    const BoardGeometry g = compute_board_geometry(0, 0, 800, 800, 19, 19, true, 90 * i);
    // A square board in a square widget has the same grid at every rotation, so pixels compare
    // directly.
    EXPECT_EQ(g.pos(0, 0), unrotated.pos(corner_x[i], corner_y[i])) << "rotation " << 90 * i;
  }
}

TEST(BoardGeometry, ANonSquareBoardTurnedAQuarterIsRefitted) {
  const BoardGeometry g = compute_board_geometry(0, 0, 1200, 700, 9, 13, true, 90);
  // The 9-column, 13-row board, turned, lies 13 lines across and 9 down.
  EXPECT_EQ(g.xs.size(), 13u);
  EXPECT_EQ(g.ys.size(), 9u);
  // 13 + 1.25 = 14.25 spaces across and 9 + 1.25 = 10.25 down; 1200 / 14.25 = 84.2 and 700 / 10.25
  // = 68.3, so the grid is floor(68.3 + 0.1) = 68.
  EXPECT_EQ(g.grid_size, std::floor(std::min(1200 / 14.25, 700 / 10.25) + 0.1));  // 13 x 9 lines
  // Each of the 13 screen columns shows a row number, 1 to 13, in order.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(x_coordinate_text(i, 9, 13, 90), std::to_string(i + 1));
}

TEST(BoardGeometry, CoordinateLabelsFollowTheRotation) {
  struct Case {
    int rotation;
    std::string column0, column_last, row0, row_last;
  };
  // A 9x13 board: 9 columns A..J, 13 rows.
  const Case cases[] = {{0, "A", "J", "1", "13"},
                        {90, "1", "13", "J", "A"},
                        {180, "J", "A", "13", "1"},
                        {270, "13", "1", "A", "J"}};
  for (const Case& c : cases) {
    const bool quarter = c.rotation % 180 == 90;
    // Lines across and down on screen after the turn, used to find the last label on each axis.
    const int columns = quarter ? 13 : 9, rows = quarter ? 9 : 13;
    EXPECT_EQ(x_coordinate_text(0, 9, 13, c.rotation), c.column0) << c.rotation;
    EXPECT_EQ(x_coordinate_text(columns - 1, 9, 13, c.rotation), c.column_last) << c.rotation;
    EXPECT_EQ(y_coordinate_text(0, 9, 13, c.rotation), c.row0) << c.rotation;
    EXPECT_EQ(y_coordinate_text(rows - 1, 9, 13, c.rotation), c.row_last) << c.rotation;
  }
}

TEST(BoardGeometry, HitTestingNeedsThePointerWithinHalfAGridSpace) {
  const BoardGeometry g = compute_board_geometry(0, 0, 1000, 800, 19, 19, true, 0);
  const PixelPoint d4 = g.pos(3, 3);
  const double half = g.grid_size / 2;
  // With a 39-pixel grid, the pointer is 19 pixels right of D4 and 19 above it, still within half
  // a grid.
  EXPECT_EQ(hit_point(g, d4.x + half - 0.5, d4.y - half + 0.5), (std::array<int, 2>{3, 3}));
  EXPECT_FALSE(hit_point(g, g.xs.front() - half - 1, d4.y));  // left of the board
  // Exactly between two lines the later point in board order wins.
  EXPECT_EQ(find_closest(g, d4.x + half, d4.y).x, 4);
  // The box selection takes the nearest point however far away.
  const ClosestPoint far = find_closest(g, 0, 0);
  // Pixel 0, 0 lies beyond the first lines on both axes, yet find_closest still gives a point.
  EXPECT_EQ(far.x, 0);
  EXPECT_EQ(far.y, 0);
}

TEST(BoardGeometry, StarLines) {
  // A 5-line board has no star points. 7 and 8 get two lines, and odd sizes from 9 add the centre
  // last. The far line mirrors the near one: 19 - 1 - 3 = 15.
  EXPECT_EQ(star_lines(5), std::vector<int>{});
  EXPECT_EQ(star_lines(7), (std::vector<int>{2, 4}));
  EXPECT_EQ(star_lines(8), (std::vector<int>{2, 5}));
  EXPECT_EQ(star_lines(9), (std::vector<int>{2, 6, 4}));
  EXPECT_EQ(star_lines(12), (std::vector<int>{3, 8}));
  EXPECT_EQ(star_lines(13), (std::vector<int>{3, 9, 6}));
  EXPECT_EQ(star_lines(19), (std::vector<int>{3, 15, 9}));
}

TEST(BoardTexts, FormatLoss) {
  // With the flag, magnitudes under 1 drop the leading zero and show two decimals, and tiny values
  // show 0.0 without a sign. Without it every value, even zero, gets a sign and one decimal.
  EXPECT_EQ(format_loss(0.003, true), "0.0");
  EXPECT_EQ(format_loss(0.3, true), "+.30");
  EXPECT_EQ(format_loss(-0.7, true), "-.70");
  EXPECT_EQ(format_loss(2.26, true), "+2.3");
  EXPECT_EQ(format_loss(0.3, false), "+0.3");
  EXPECT_EQ(format_loss(-0.4, false), "-0.4");
  EXPECT_EQ(format_loss(0.0, false), "+0.0");
}

TEST(BoardTexts, FormatVisitsAndPolicy) {
  EXPECT_EQ(format_visits(999), "999");
  // 12345 shows as 12.3k, 250000 as 250k and 3000000 as 3M.
  EXPECT_EQ(format_visits(12345), "12.3k");
  EXPECT_EQ(format_visits(250000), "250k");
  EXPECT_EQ(format_visits(3000000), "3M");
  // Policy shows as a percentage with three significant figures.
  EXPECT_EQ(policy_text(0.1234), "12.3%");
  EXPECT_EQ(policy_text(0.05678), "5.68%");
}

TEST(BoardTexts, PolicyColourClasses) {
  // Classes drop by one for each factor of ten in this range: 0.5 gives 5, 0.05 gives 4, 0.00005
  // gives 1; zero gives 0.
  EXPECT_EQ(policy_colour_class(0.5), 5);
  EXPECT_EQ(policy_colour_class(0.05), 4);
  EXPECT_EQ(policy_colour_class(0.00005), 1);
  EXPECT_EQ(policy_colour_class(0.0), 0);
  EXPECT_LT(pass_policy_colour_class(0.0000005), 0);  // too small: no disc on the pass button
  EXPECT_EQ(pass_policy_colour_class(0.000005), 0);
}

TEST(BoardTexts, EvaluationScale) {
  EXPECT_EQ(evaluation_scale(0.4, 1.0), 0.0);  // an unpunished small loss gets the smallest dot
  // With a loss of 4, the second value 2 gives 0.5, 9 gives 1, and no value gives 1.
  EXPECT_EQ(evaluation_scale(4.0, 2.0), 0.5);
  EXPECT_EQ(evaluation_scale(4.0, 9.0), 1.0);
  EXPECT_EQ(evaluation_scale(4.0, std::nullopt), 1.0);
  EXPECT_EQ(evaluation_scale(0.0, 3.0), 1.0);
}

}  // namespace
}  // namespace dovella
