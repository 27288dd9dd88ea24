// The tsumego frame, compared as board diagrams (rows from the top, "X" Black, "O" White, "."
// empty), and the controller's command on a game with the built-in engine as a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "controller.h"
#include "test_support.h"
#include "tsumego_frame.h"

using namespace dovella;
using namespace std::chrono_literals;

namespace {

using Diagram = std::vector<std::string>;

// The rows at the top of an otherwise empty board `height` rows high.
Diagram at_top(Diagram rows, std::size_t height) {
  rows.resize(height, std::string(rows.front().size(), '.'));
  return rows;
}

// A grid from a diagram whose first row is the top of the board (the highest i).
FrameGrid grid_of(const Diagram& rows) {
  FrameGrid grid(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (char c : rows[r]) grid[rows.size() - 1 - r].push_back(FrameCell{c != '.', c == 'X'});
  return grid;
}

// The one printer: rows [imin, imax] and columns [jmin, jmax] of a grid, top row first; the
// whole grid by default.
Diagram diagram(const FrameGrid& grid, int imin = 0, int imax = -1, int jmin = 0, int jmax = -1) {
  if (imax < 0) imax = static_cast<int>(grid.size()) - 1;
  if (jmax < 0) jmax = static_cast<int>(grid.front().size()) - 1;
  Diagram out;
  for (int i = imax; i >= imin; --i) {
    std::string& row = out.emplace_back();
    for (int j = jmin; j <= jmax; ++j) {
      const FrameCell& cell = grid[i][j];
      row += !cell.stone ? '.' : cell.black ? 'X' : 'O';
    }
  }
  return out;
}

// The problem with the frame's stones set on it.
FrameGrid with_frame(FrameGrid grid, const TsumegoFrame& frame) {
  for (const GridPoint& p : frame.black) grid[p.i][p.j] = FrameCell{true, true};
  for (const GridPoint& p : frame.white) grid[p.i][p.j] = FrameCell{true, false};
  return grid;
}

struct Setting {
  double komi = 6.5;
  bool black_to_play = false;
  bool ko = false;
  int margin = 2;
};

FrameGrid framed(const Diagram& problem, const Setting& s = {}) {
  return tsumego_frame_stones(grid_of(problem), s.komi, s.black_to_play, s.ko, s.margin);
}

// A white group in the upper right corner, every outermost stone black: Black attacks. Its
// extent, rows 15-18 and columns 14-18, is nearer the edges than 2 at the top and the right.
const Diagram CORNER = at_top(
    {
        "...............XO..",  //
        "..............X.O..",  //
        "...............XOOO",  //
        "................XXX",  //
    },
    19);

// White to play, no ko, margin 2: the wall on rows 13 and columns 12 only; the defender owns the
// first 174 outside points in row order (174.75 with komi 6.5), the attacker the rest, solid
// within 19 points of the split and every other point empty beyond; Black's threat along the
// bottom edge on the right.
const Diagram CORNER_FRAMED = {
    ".X.X.X.X.X.XX..XO..",  //
    "X.X.X.X.X.X.X.X.O..",  //
    ".X.X.X.X.X.XX..XOOO",  //
    "X.X.X.X.X.X.X...XXX",  //
    ".X.X.X.X.X.XX......",  //
    "X.X.X.X.X.X.XXXXXXX",  //
    ".X.X.X.X.X.X.X.X.X.",  //
    "X.X.X.X.X.X.X.X.X.X",  //
    "XXXX.X.X.X.X.X.X.X.",  //
    "OOOXXXXXXXXXXXXXXXX",  //
    ".O.OOOOOOOOOOOOOOOO",  //
    "O.O.O.O.O.O.O.O.O.O",  //
    ".O.O.O.O.O.O.O.O.O.",  //
    "O.O.O.O.O.O.O.O.O.O",  //
    ".O.O.O.O.O.O.O.O.O.",  //
    "O.O.O.O.O.O.O.O.O.O",  //
    ".O.O.O.O.O.O.O.O.O.",  //
    "O.O.O.O.O......XXXX",  //
    ".O.O.O.O.O....OOOX.",  //
};

// A white group on the top edge of a 13x13 board: extent rows 11-12, columns 3-9.
const Diagram SIDE = at_top(
    {
        "...X.OOO.X...",  //
        "....XXXXX....",  //
    },
    13);

// Black to play, margin 2: the wall on three sides (rows 9, columns 1 and 11), the split at
// 78.75 outside points. The defender's threat in the upper left corner stops at its first point
// inside the frame range (row 9, column 1): its rows below are placed, the black stone at the
// left end of row 9 too, and the rest of the pattern is not.
const Diagram SIDE_FRAMED = {
    ".X.X.OOO.X.X.",  //
    "XX..XXXXX..XX",  //
    ".X.........X.",  //
    "XXXXXXXXXXXXX",  //
    "...X.X.X.X.X.",  //
    "..X.X.X.X.X.X",  //
    "XXXXXXXXXXXXX",  //
    "OOOOOOOOOOOOO",  //
    ".O.O.O.O.O.O.",  //
    "O.O.O.O.O.O.O",  //
    ".O.O.O.O.O.O.",  //
    "O.O.O.O.O.O.O",  //
    ".O.O.O.O.O.O.",  //
};

// A problem 13 wide and 9 high whose every distance to the edges differs, so that exactly one
// orientation of it is the one the frame is built in.
const Diagram OBLONG = at_top(
    {
        "....X.OO.X...",  //
        ".....XXOX....",  //
        "......XX.....",  //
    },
    9);

// White to play, margin 2: the split at 52.75 outside points; the points left empty are those
// more than 9 points (the number of rows) from it.
const Diagram OBLONG_FRAMED = {
    ".XX.X.OO.X.X.",  //
    "X.X..XXOX..XX",  //
    "XXX...XX...XX",  //
    "XXX........XX",  //
    "XXXXXXXXXXXXX",  //
    "O.O.OOOOOOOOO",  //
    ".O.O.O.O.O.O.",  //
    "O.O......XXXX",  //
    ".O.O....OOOX.",  //
};

// A 7x7 board, narrower than Black's threat: margin 1, White to play. The threat's two columns
// off the board are skipped.
const Diagram SMALL = at_top(
    {
        "....XO.",  //
        "....XO.",  //
        ".....XX",  //
    },
    7);
const Diagram SMALL_FRAMED = {
    ".X.XXO.",  //
    "X.XXXO.",  //
    "XX.X.XX",  //
    "XXXXXXX",  //
    "OOOOXXX",  //
    "...XXXX",  //
    "..OOOX.",  //
};

Diagram swap_colours(Diagram rows) {
  for (auto& row : rows)
    for (char& c : row) c = c == 'X' ? 'O' : c == 'O' ? 'X' : c;
  return rows;
}

TEST(TsumegoFrame, FramesProblemsAsDrawn) {
  struct Case {
    const char* name;
    const Diagram& problem;
    Setting setting;
    const Diagram& expected;
  };
  const Case cases[] = {
      {"corner", CORNER, {.black_to_play = false}, CORNER_FRAMED},
      {"side, with the threat cut short", SIDE, {.black_to_play = true}, SIDE_FRAMED},
      {"wider than high", OBLONG, {.black_to_play = false}, OBLONG_FRAMED},
      {"narrower than the threat", SMALL, {.black_to_play = false, .margin = 1}, SMALL_FRAMED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diagram(framed(c.problem, c.setting)), c.expected);
  }
}

TEST(TsumegoFrame, MarksOnlyWhatItPlaces) {
  const FrameGrid grid = framed(CORNER);
  const FrameGrid problem = grid_of(CORNER);
  for (int i = 0; i < 19; ++i)
    for (int j = 0; j < 19; ++j) {
      SCOPED_TRACE(testing::Message() << "i=" << i << " j=" << j);
      const FrameCell& cell = grid[i][j];
      const bool wall = (i == 13 && j >= 12) || (j == 12 && i >= 13);
      EXPECT_EQ(cell.region, wall);
      if (problem[i][j].stone)
        EXPECT_EQ(cell, problem[i][j]) << "the problem's own stones stay as they are";
      else
        EXPECT_EQ(cell.frame, cell.stone);
    }
}

TEST(TsumegoFrame, SplitsTheOutsideForTheAttackersKomi) {
  // Rows 10, 9 and 8 around the split. The defender owns the outside points in row order up to
  // (361 - komi - 5) / 2 with komi counted for the attacker: 174.75 with Black attacking at 6.5,
  // 181.25 with White, 178 itself with komi 0. Within 19 points of the split nothing is left
  // empty.
  struct Case {
    const char* name;
    Diagram problem;
    double komi;
    Diagram rows_10_to_8;
  };
  const Case cases[] = {
      {"Black attacks",
       CORNER,
       6.5,
       {"XXXX.X.X.X.X.X.X.X.",  //
        "OOOXXXXXXXXXXXXXXXX",  //
        ".O.OOOOOOOOOOOOOOOO"}},
      {"White attacks",
       swap_colours(CORNER),
       6.5,
       {"OOOOOOOOOO.O.O.O.O.",  //
        "XXXXXXXXXXOOOOOOOOO",  //
        ".X.X.X.X.XXXXXXXXXX"}},
      {"no komi",
       CORNER,
       0,
       {"XXXXXXXX.X.X.X.X.X.",  //
        "OOOOOOOXXXXXXXXXXXX",  //
        ".O.O.OOOOOOOOOOOOOO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diagram(framed(c.problem, {.komi = c.komi}), 8, 10), c.rows_10_to_8);
  }
}

TEST(TsumegoFrame, AttackerIsTheSideWhoseOutermostStonesAreMoreCentral) {
  // The first stone (in row order) of each outermost line counts, weighted by how central it
  // is: here Black's on the lowest row (13, 11) and on the highest (18, 10) outweigh White's on
  // the first column (15, 8) and on the last (16, 16), 32 + 28 against 31 + 24. The white stone
  // later on the highest row does not count.
  const Diagram mixed = at_top(
      {
          "..........X.O......",  //
          "...................",  //
          "................O..",  //
          "........O..........",  //
          "...................",  //
          "...........X.......",  //
      },
      19);
  // White's last column moved to (13, 14), worth 29: even, and White attacks.
  Diagram even = mixed;
  even[2][16] = '.';
  even[5][14] = 'O';
  struct Case {
    const char* name;
    Diagram problem;
    bool black_attacks;
  };
  const Case cases[] = {
      {"black outside", CORNER, true}, {"white outside", swap_colours(CORNER), false},
      {"mixed", mixed, true},          {"mixed, colours swapped", swap_colours(mixed), false},
      {"mixed, even", even, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameGrid grid = framed(c.problem);
    int wall = 0;
    for (const auto& row : grid)
      for (const FrameCell& cell : row)
        if (cell.region) {
          ++wall;
          EXPECT_EQ(cell.black, c.black_attacks);
        }
    EXPECT_GT(wall, 0);
  }
}

TEST(TsumegoFrame, KoThreatServesTheSideTheKoFlagAsksFor) {
  // Without a ko the threat goes to the side that does not move first, with one to the side
  // that does. Black attacks the corner: Black's threat lies along the bottom edge on the
  // right, White's along the left edge at the top; the other corner keeps the outside fill.
  const Diagram attackers_threat = {".....XXXX", "....OOOX."};
  const Diagram plain_bottom = {"O.O.O.O.O", ".O.O.O.O."};
  const Diagram defenders_threat = {".O", "OO", "XO", "X.", "..", ".."};
  const Diagram plain_left = {".X", "X.", ".X", "X.", ".X", "X."};
  struct Case {
    bool black_to_play, ko, for_attacker;
  };
  const Case cases[] = {
      {false, false, true},
      {true, false, false},
      {false, true, false},
      {true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "black to play " << c.black_to_play << ", ko " << c.ko);
    const FrameGrid grid = framed(CORNER, {.black_to_play = c.black_to_play, .ko = c.ko});
    EXPECT_EQ(diagram(grid, 0, 1, 10, 18), c.for_attacker ? attackers_threat : plain_bottom);
    EXPECT_EQ(diagram(grid, 13, 18, 0, 1), c.for_attacker ? plain_left : defenders_threat);
  }
}

// --- orientation ---

FrameGrid transposed(const FrameGrid& grid) {
  FrameGrid out(grid.front().size(), std::vector<FrameCell>(grid.size()));
  for (std::size_t i = 0; i < grid.size(); ++i)
    for (std::size_t j = 0; j < grid[i].size(); ++j) out[j][i] = grid[i][j];
  return out;
}
FrameGrid upside_down(FrameGrid grid) {
  std::reverse(grid.begin(), grid.end());
  return grid;
}
FrameGrid mirrored(FrameGrid grid) {
  for (auto& row : grid) std::reverse(row.begin(), row.end());
  return grid;
}

TEST(TsumegoFrame, TurnsWithTheProblem) {
  struct Turn {
    const char* name;
    std::function<FrameGrid(const FrameGrid&)> apply;
  };
  const Turn turns[] = {
      {"upper left", [](const FrameGrid& g) { return mirrored(g); }},
      {"lower right", [](const FrameGrid& g) { return upside_down(g); }},
      {"lower left", [](const FrameGrid& g) { return mirrored(upside_down(g)); }},
      {"transposed", [](const FrameGrid& g) { return transposed(g); }},
      {"transposed, lower left", [](const FrameGrid& g) { return transposed(mirrored(upside_down(g))); }},
  };
  for (const Diagram* problem : {&CORNER, &OBLONG})
    for (const Turn& turn : turns)
      for (bool ko : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << (problem == &CORNER ? "corner" : "oblong") << ", " << turn.name << ", ko " << ko);
        const FrameGrid problem_grid = grid_of(*problem);
        const FrameGrid turned = tsumego_frame_stones(turn.apply(problem_grid), 6.5, true, ko, 2);
        EXPECT_EQ(diagram(turned), diagram(turn.apply(framed(*problem, {.black_to_play = true, .ko = ko}))));
      }
}

// --- what the frame hands on ---

// The problem moved down and to the left by some lines.
Diagram shifted(const Diagram& rows, int lines) {
  Diagram out(rows.size(), std::string(rows.front().size(), '.'));
  for (std::size_t r = 0; r + lines < rows.size(); ++r)
    out[r + lines] = rows[r].substr(static_cast<std::size_t>(lines)) + std::string(lines, '.');
  return out;
}

TEST(TsumegoFrame, RegionIsTheWallsRectangleWhenItEnclosesAnything) {
  // Two lines from the left and the right edge: both sides count as on the edge.
  const Diagram nearly_full_width = at_top(
      {
          ".........",  //
          "..XXXXX..",  //
          "..OOOOO..",  //
      },
      9);
  const Diagram two_lines_in = shifted(CORNER, 2), three_lines_in = shifted(CORNER, 3);
  struct Case {
    const char* name;
    const Diagram& problem;
    int margin;
    std::optional<FrameRegion> region;
  };
  const Case cases[] = {
      {"corner: up to the edges", CORNER, 2, FrameRegion{13, 18, 12, 18}},
      {"margin 1", CORNER, 1, FrameRegion{14, 18, 13, 18}},
      {"margin 0 counts as 1", CORNER, 0, FrameRegion{14, 18, 13, 18}},
      {"two lines from the edges counts as on them", two_lines_in, 1, FrameRegion{12, 18, 11, 18}},
      {"three lines from the edges does not", three_lines_in, 1, FrameRegion{11, 16, 10, 16}},
      {"the wall is a single row", nearly_full_width, 2, std::nullopt},
      {"the wall is off the board", CORNER, 40, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TsumegoFrame frame = tsumego_frame(grid_of(c.problem), 6.5, false, false, c.margin);
    EXPECT_EQ(frame.region, c.region);
  }
}

TEST(TsumegoFrame, ListsThePlacedStonesByColour) {
  const FrameGrid problem = grid_of(CORNER);
  const TsumegoFrame frame = tsumego_frame(problem, 6.5, false, false, 2);
  EXPECT_EQ(diagram(with_frame(problem, frame)), CORNER_FRAMED);
  for (const auto* list : {&frame.black, &frame.white}) {
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](GridPoint a, GridPoint b) {
      return std::pair{a.i, a.j} < std::pair{b.i, b.j};
    })) << "row order";
    for (const GridPoint& p : *list) EXPECT_FALSE(problem[p.i][p.j].stone) << p.i << "," << p.j;
  }
  EXPECT_EQ(dovella_sgf_from_ijs({{0, 0}, {18, 0}, {13, 12}}, {19, 19}),
            (std::vector<std::string>{"as", "aa", "mf"}));
}

TEST(TsumegoFrame, EmptyBoardGetsNothing) {
  const FrameGrid empty = grid_of(Diagram(9, "........."));
  EXPECT_EQ(tsumego_frame_stones(empty, 6.5, true, true, 2), empty);
  const TsumegoFrame frame = tsumego_frame(empty, 6.5, true, true, 2);
  EXPECT_TRUE(frame.black.empty());
  EXPECT_TRUE(frame.white.empty());
  EXPECT_FALSE(frame.region.has_value());
}

// The first point of a chain without a liberty, if any.
std::optional<GridPoint> chain_without_liberty(const FrameGrid& grid) {
  const int rows = static_cast<int>(grid.size()), columns = static_cast<int>(grid.front().size());
  std::vector<bool> seen(grid.size() * grid.front().size(), false);
  auto visit = [&](int i, int j) {
    const bool first = !seen[i * columns + j];
    seen[i * columns + j] = true;
    return first;
  };
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      if (!grid[i][j].stone || !visit(i, j)) continue;
      bool liberty = false;
      std::vector<GridPoint> todo{{i, j}};
      while (!todo.empty()) {
        const GridPoint p = todo.back();
        todo.pop_back();
        for (auto [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int ni = p.i + di, nj = p.j + dj;
          if (ni < 0 || ni >= rows || nj < 0 || nj >= columns) continue;
          const FrameCell& n = grid[ni][nj];
          if (!n.stone) liberty = true;
          if (n.stone && n.black == grid[i][j].black && visit(ni, nj)) todo.push_back({ni, nj});
        }
      }
      if (!liberty) return GridPoint{i, j};
    }
  return std::nullopt;
}

// Every chain of a framed position keeps a liberty, so its placements replay without a capture
// or a suicide, in any order.
TEST(TsumegoFrame, EveryChainKeepsALiberty) {
  const std::pair<const char*, const Diagram*> problems[] = {
      {"corner", &CORNER}, {"side", &SIDE}, {"oblong", &OBLONG}, {"small", &SMALL}};
  const std::pair<const char*, std::function<FrameGrid(const FrameGrid&)>> turns[] = {
      {"as drawn", [](const FrameGrid& g) { return g; }},
      {"lower left", [](const FrameGrid& g) { return mirrored(upside_down(g)); }},
      {"transposed", [](const FrameGrid& g) { return transposed(mirrored(g)); }},
  };
  for (const auto& [name, problem] : problems)
    for (const auto& [turn_name, turn] : turns)
      for (bool swapped : {false, true})
        for (int margin : {1, 2, 3, 5})
          for (double komi : {-20.5, 0.0, 6.5, 7.5, 30.0})
            for (bool black_to_play : {false, true})
              for (bool ko : {false, true}) {
                const Diagram colours = swapped ? swap_colours(*problem) : *problem;
                const FrameGrid grid =
                    tsumego_frame_stones(turn(grid_of(colours)), komi, black_to_play, ko, margin);
                const std::optional<GridPoint> dead = chain_without_liberty(grid);
                EXPECT_FALSE(dead.has_value())
                    << "chain at " << dead->i << "," << dead->j << " of " << name << " (" << turn_name
                    << "), colours swapped " << swapped << ", margin " << margin << ", komi " << komi
                    << ", black to play " << black_to_play << ", ko " << ko;
              }
}

// --- the controller's command ---

// SGF text that sets up a diagram on a board of its size, with `to_play` to move.
std::string sgf_setup(const Diagram& rows, char to_play, const std::string& moves = "") {
  std::string black, white;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string point = {'[', static_cast<char>('a' + c), static_cast<char>('a' + r), ']'};
      if (rows[r][c] == 'X') black += point;
      if (rows[r][c] == 'O') white += point;
    }
  const std::string width = std::to_string(rows.front().size()), height = std::to_string(rows.size());
  return "(;GM[1]FF[4]SZ[" + (width == height ? width : width + ":" + height) + "]KM[6.5]PL[" + to_play +
         "]" + (black.empty() ? "" : "AB" + black) + (white.empty() ? "" : "AW" + white) + moves + ")";
}

// The game's board as a diagram.
Diagram board(const Game& game) {
  const auto [width, height] = game.board_size();
  FrameGrid grid(static_cast<std::size_t>(height), std::vector<FrameCell>(static_cast<std::size_t>(width)));
  for (const Move& stone : game.stones())
    grid[stone.coords->second][stone.coords->first] = {true, stone.player == "B"};
  return diagram(grid);
}

// A started controller with the built-in engine at low visits, its settings in a fresh folder.
class TsumegoFrameCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    gui = std::make_unique<DovellaGui>(view, test::quiet_options(dir.path() / "data"));
    gui->set_config("engine", test::builtin_engine_settings(16, 10.0));
    gui->start();
  }
  void TearDown() override { gui.reset(); }

  // Lets every queued command run, then the interface callbacks they scheduled.
  void settle() {
    ASSERT_TRUE(gui->wait_for_commands(60s));
    view.pump();
  }
  std::shared_ptr<Game> open(const std::string& sgf) {
    gui->new_game(DovellaSGF().parse_sgf(sgf));
    settle();
    return gui->game();
  }

  test::TempDir dir;
  HeadlessView view;
  std::unique_ptr<DovellaGui> gui;
};

TEST_F(TsumegoFrameCommand, FramesTheCurrentPositionInANewNodeAndReadsInsideTheWall) {
  // The corner problem in the upper left: the wall's rectangle is columns 0-6, rows 13-18.
  auto game = open(sgf_setup(diagram(mirrored(grid_of(CORNER))), 'W'));
  gui->set_play_analyze_mode(MODE_PLAY);
  settle();
  GameNode* before = game->current_node();

  gui->issue("tsumego-frame", json::array(), {{"ko", false}, {"margin", 2}});
  settle();

  GameNode* node = game->current_node();
  ASSERT_NE(node, before);
  EXPECT_EQ(node->parent(), before);
  EXPECT_EQ(before->children().back().get(), node);
  EXPECT_FALSE(node->get_list_property("AB").empty());
  EXPECT_FALSE(node->get_list_property("AW").empty());
  EXPECT_EQ(node->next_player(), "W");
  EXPECT_EQ(board(*game), diagram(mirrored(grid_of(CORNER_FRAMED))));
  EXPECT_EQ(gui->play_analyze_mode(), MODE_ANALYZE);
  EXPECT_EQ(game->region_of_interest(), (std::array<int, 4>{0, 6, 13, 18})) << "xmin, xmax, ymin, ymax";
  EXPECT_EQ(node->analysis_visits_requested, 16) << "a default analysis of the framed position";

  // Framing again makes another node.
  gui->issue("tsumego-frame", json::array(), {{"ko", true}, {"margin", 3}});
  settle();
  EXPECT_EQ(game->current_node()->parent(), node);
}

TEST_F(TsumegoFrameCommand, LeavesTheGameAloneWhenItCannotFrame) {
  const std::string corner = sgf_setup(CORNER, 'W');
  struct Case {
    const char* name;
    std::string sgf;
    json kwargs;
    bool inserting = false;
  };
  const Case cases[] = {
      {"no stones", "(;GM[1]FF[4]SZ[19])", {{"ko", false}, {"margin", 2}}},
      {"no margin", corner, {{"ko", false}}},
      {"a margin that is not a number", corner, {{"ko", false}, {"margin", "2"}}},
      {"a ko flag that is not a flag", corner, {{"ko", 1}, {"margin", 2}}},
      {"while inserting moves", sgf_setup(CORNER, 'W', ";W[dd];B[pp]"), {{"ko", false}, {"margin", 2}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto game = open(c.sgf);
    if (c.inserting) {
      gui->issue("undo", json::array({10}));
      gui->issue("insert-mode", json::array({true}));
      settle();
      ASSERT_TRUE(game->insert_mode);
    }
    const GameNode* current = game->current_node();
    const std::size_t nodes = game->root()->nodes_in_tree().size();
    const Diagram position = board(*game);

    gui->issue("tsumego-frame", json::array(), c.kwargs);
    settle();
    EXPECT_EQ(game->current_node(), current);
    EXPECT_EQ(game->root()->nodes_in_tree().size(), nodes);
    EXPECT_EQ(board(*game), position);
    EXPECT_FALSE(game->region_of_interest().has_value());
  }
}

}  // namespace
