/*
 * Tests for the engine Board: captures, chain bookkeeping (liberties, sizes, heads, atari), simple
 * ko, suicide rules, eye detection, area scoring, rectangular shapes and size limits, position
 * hashing and raw byte copies. Fixed positions come from from_rows, which plays each stone in
 * reading order and checks that the diagram prints back unchanged. The last test plays seeded
 * random games on several shapes and compares each move with Reference, a slow flood-fill model
 * over character grids, checking the legality of every point, the printed board, per-stone
 * liberties and chain sizes, and the list of empty points.
 */
#include "dovella_engine/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dovella::engine {
namespace {

// Builds the same layout that Board::to_string is compared against, one row per line with each
// line ending in a newline, so whole diagrams compare as strings.
std::string join(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// Builds a position by playing its stones in reading order; the diagrams below
// are chosen so that order is legal and captures nothing.
Board from_rows(const std::vector<std::string>& rows, Rules rules = {}) {
  // Width comes from the first row and height from the row count, so all rows must have the same
  // length.
  Board b(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), rules);
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      char ch = rows[y][x];
      if (ch == '.') continue;
      // Any character other than '.' or 'X' is played as a White stone.
      Colour c = ch == 'X' ? BLACK : WHITE;
      Point p = b.point(x, y);
      EXPECT_TRUE(b.is_legal(p, c)) << "setup stone at " << x << "," << y;
      // play returns the number of stones it captured; a setup capture would change the diagram,
      // so it is flagged here.
      EXPECT_EQ(b.play(p, c), 0) << "setup captured at " << x << "," << y;
    }
  }
  b.play(PASS, WHITE);  // clears any ko and leaves Black to move
  EXPECT_EQ(b.to_string(), join(rows));
  return b;
}

struct CaptureCase {
  const char* name;
  std::vector<std::string> before;
  int x, y;
  Colour colour;
  std::vector<std::string> after;
  int captured;
};

TEST(BoardCapture, RemovesEveryChainLeftWithoutLiberties) {
  // Coordinates are x for the column and y for the row from the top left; captured is both play's
  // return value and the mover's capture total, since from_rows leaves both totals at zero.
  const CaptureCase cases[] = {
      {"single stone in the middle",
       {".....", "..X..", ".XO..", "..X..", "....."},
       3,
       2,
       BLACK,
       {".....", "..X..", ".X.X.", "..X..", "....."},
       1},
      {"corner stone", {"O....", "X....", "....."}, 1, 0, BLACK, {".X...", "X....", "....."}, 1},
      {"chain on the edge", {"XOOO.", ".XXX.", "....."}, 4, 0, BLACK, {"X...X", ".XXX.", "....."}, 3},
      {"two chains at once", {"XOO.OX", ".XX.X.", "......"}, 3, 0, BLACK, {"X..X.X", ".XX.X.", "......"}, 3},
      {"capture gives liberties to a move that has none",
       {".XO..", "XO...", "O....", "....."},
       0,
       0,
       WHITE,
       {"O.O..", ".O...", "O....", "....."},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board b = from_rows(c.before);
    Point p = b.point(c.x, c.y);
    ASSERT_TRUE(b.is_legal(p, c.colour));
    EXPECT_EQ(b.play(p, c.colour), c.captured);
    EXPECT_EQ(b.to_string(), join(c.after));
    EXPECT_EQ(b.captures(c.colour), c.captured);
    // The played stone ends with at least one liberty in every case, including the last, where
    // White's corner stone has none until both black stones are removed.
    EXPECT_GE(b.liberties(p), 1);
  }
}

TEST(BoardChains, LibertiesAndSizesFollowMergesAndCaptures) {
  Board b(5, 5);
  b.play(b.point(1, 1), BLACK);
  b.play(b.point(3, 1), BLACK);
  // A lone stone away from the edge has four liberties.
  EXPECT_EQ(b.liberties(b.point(1, 1)), 4);
  // The joining stone shares liberties with both chains: counted once each.
  b.play(b.point(2, 1), BLACK);
  EXPECT_EQ(b.chain_size(b.point(1, 1)), 3);
  // Merged chains report the same head, so chain_head identifies a chain whichever of its stones
  // is asked.
  EXPECT_EQ(b.chain_head(b.point(1, 1)), b.chain_head(b.point(3, 1)));
  // Three stones in a row one line in from the edge of a 5x5 board: three points above, three
  // below and one at each end give 8.
  EXPECT_EQ(b.liberties(b.point(3, 1)), 8);
  EXPECT_FALSE(b.in_atari(b.point(2, 1)));

  // Surround a white stone until it is in atari, then capture it and check the
  // capturing chain regains the point.
  b.play(b.point(2, 2), WHITE);
  b.play(b.point(1, 2), BLACK);
  b.play(b.point(3, 2), BLACK);
  EXPECT_EQ(b.liberties(b.point(2, 2)), 1);
  EXPECT_TRUE(b.in_atari(b.point(2, 2)));
  EXPECT_EQ(b.atari_liberty(b.point(2, 2)), b.point(2, 3));
  // Black at (1,2) and (3,2) joins the top chain to make five stones with 9 liberties; (2,2) holds
  // White's stone and is not counted.
  EXPECT_EQ(b.liberties(b.point(1, 1)), 9);
  b.play(b.point(2, 3), BLACK);
  EXPECT_EQ(b.to_string(), join({".....", ".XXX.", ".X.X.", "..X..", "....."}));
  EXPECT_EQ(b.chain_size(b.point(1, 1)), 5);
  // Capturing at (2,3) frees (2,2), giving the five-stone chain 10 liberties, while the capturing
  // stone is its own chain with 4.
  EXPECT_EQ(b.liberties(b.point(1, 1)), 10);
  EXPECT_EQ(b.chain_size(b.point(2, 3)), 1);
  EXPECT_EQ(b.liberties(b.point(2, 3)), 4);
  // An empty point reports a chain size of 0 and 0 liberties.
  EXPECT_EQ(b.chain_size(b.point(2, 2)), 0);
  EXPECT_EQ(b.liberties(b.point(2, 2)), 0);
}

TEST(BoardKo, RetakeIsBannedUntilAnotherMoveIsPlayed) {
  // A ko in the middle: Black takes at (2,1), White may not retake at (1,1) at once.
  const std::vector<std::string> ko = {
      ".XO..",
      "XO.O.",
      ".XO..",
      ".....",
  };
  Board b = from_rows(ko);
  Point take = b.point(2, 1);
  Point retake = b.point(1, 1);
  ASSERT_EQ(b.play(take, BLACK), 1);
  EXPECT_EQ(b.to_string(), join({".XO..", "X.XO.", ".XO..", "....."}));
  // After a single-stone capture, the ko point is where the captured stone stood, and only White
  // is barred from it.
  EXPECT_EQ(b.ko_point(), retake);
  EXPECT_FALSE(b.is_legal(retake, WHITE));
  // The ban binds the retaking side only.
  EXPECT_TRUE(b.is_legal(retake, BLACK));

  // A threat elsewhere and its answer lift the ban.
  b.play(b.point(4, 3), WHITE);
  // Any White move clears the ko point; after Black's answer White may retake, which sets a new ko
  // at Black's taking point.
  EXPECT_EQ(b.ko_point(), NO_POINT);
  b.play(b.point(3, 3), BLACK);
  ASSERT_TRUE(b.is_legal(retake, WHITE));
  EXPECT_EQ(b.play(retake, WHITE), 1);
  EXPECT_EQ(b.ko_point(), take);
  EXPECT_FALSE(b.is_legal(take, BLACK));

  // A pass lifts it as well.
  b.play(PASS, BLACK);
  b.play(PASS, WHITE);
  // After the two passes Black may take again.
  EXPECT_TRUE(b.is_legal(take, BLACK));
}

TEST(BoardKo, SnapbackIsNotKo) {
  Board b = from_rows({
      ".....",
      ".....",
      "XXXX.",
      "OOOX.",
      "..OX.",
  });
  Point throw_in = b.point(1, 4);
  // Black throws in a stone that White captures; Black retakes five at once.
  ASSERT_TRUE(b.is_legal(throw_in, BLACK));
  EXPECT_EQ(b.play(throw_in, BLACK), 0);
  EXPECT_TRUE(b.in_atari(b.point(0, 3)));
  EXPECT_EQ(b.play(b.point(0, 4), WHITE), 1);
  EXPECT_EQ(b.to_string(), join({".....", ".....", "XXXX.", "OOOX.", "O.OX."}));
  // White's capturing stone joins the four-stone chain, so no ko point is recorded and Black may
  // retake at once, capturing all five.
  EXPECT_EQ(b.ko_point(), NO_POINT);
  ASSERT_TRUE(b.is_legal(throw_in, BLACK));
  EXPECT_EQ(b.play(throw_in, BLACK), 5);
  EXPECT_EQ(b.to_string(), join({".....", ".....", "XXXX.", "...X.", ".X.X."}));
}

TEST(BoardSuicide, FollowsTheRulesFlagExceptForSingleStones) {
  const std::vector<std::string> pos = {
      ".XO.",
      "XXO.",
      "OOO.",
      "....",
  };
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "suicide allowed" : "suicide forbidden");
    // Rules{allowed} sets only the suicide flag here, and the position is rebuilt for each flag.
    Board b = from_rows(pos, Rules{allowed});
    Point corner = b.point(0, 0);
    // White there is an ordinary capture; Black there fills its last liberty.
    EXPECT_TRUE(b.is_legal(corner, WHITE));
    EXPECT_EQ(b.is_legal(corner, BLACK), allowed);
    if (allowed) {
      b.play(corner, BLACK);
      EXPECT_EQ(b.to_string(), join({"..O.", "..O.", "OOO.", "...."}));
      // The four self-captured black stones count as White's captures; with five White stones left
      // on 16 points, 11 are empty, and the White chain's 6 right and bottom liberties gain the
      // three freed points next to it for 9.
      EXPECT_EQ(b.captures(WHITE), 4);
      EXPECT_EQ(b.empty_count(), 11);
      EXPECT_EQ(b.liberties(b.point(2, 0)), 9);
    }
    // A lone stone with no liberties and nothing to capture is never legal.
    Board lone = from_rows({".X.", "X..", "..."}, Rules{allowed});
    // This matches Reference::after, which refuses a one-stone suicide under either flag.
    EXPECT_FALSE(lone.is_legal(lone.point(0, 0), WHITE));
  }
}

struct EyeCase {
  const char* name;
  std::vector<std::string> rows;
  int x, y;
  Colour colour;
  bool eye;
};

TEST(BoardEye, OwnNeighboursAndFewHostileDiagonals) {
  // The cases show that a centre point tolerates one hostile diagonal but not two, while edge and
  // corner points tolerate none; off-board diagonals never count, and every orthogonal neighbour
  // must be the asking colour.
  const EyeCase cases[] = {
      {"centre, clean diagonals", {".....", "..X..", ".X.X.", "..X..", "....."}, 2, 2, BLACK, true},
      {"centre, one hostile diagonal", {".....", ".OX..", ".X.X.", "..X..", "....."}, 2, 2, BLACK, true},
      {"centre, two hostile diagonals", {".....", ".OX..", ".X.X.", "..XO.", "....."}, 2, 2, BLACK, false},
      {"edge, one hostile diagonal", {"X.X..", "OX...", ".....", ".....", "....."}, 1, 0, BLACK, false},
      {"edge, clean", {"X.X..", ".X...", ".....", ".....", "....."}, 1, 0, BLACK, true},
      {"corner", {".O...", "O....", ".....", ".....", "....."}, 0, 0, WHITE, true},
      {"corner, hostile diagonal", {".O...", "OX...", ".....", ".....", "....."}, 0, 0, WHITE, false},
      {"open neighbour", {".....", "..X..", ".X...", "..X..", "....."}, 2, 2, BLACK, false},
      {"other colour's eye", {".....", "..X..", ".X.X.", "..X..", "....."}, 2, 2, WHITE, false},
      {"occupied", {".....", "..X..", ".XXX.", "..X..", "....."}, 2, 2, BLACK, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board b = from_rows(c.rows);
    EXPECT_EQ(b.is_eye_like(b.point(c.x, c.y), c.colour), c.eye);
  }
}

TEST(BoardScore, CountsStonesAndSingleColourRegions) {
  // Black owns the left, White the right; the middle point touches both.
  Board b = from_rows({
      ".X.O.",
      ".X.O.",
      "XXXOO",
      "..XO.",
      "..XO.",
  });
  // Black: 7 stones + 2 + 4 = 13; White: 6 stones + 2 + 2 = 10; the two points
  // at the top of the middle column border both colours and count for nobody.
  EXPECT_DOUBLE_EQ(b.area_score(0.0), 3.0);
  // The score is Black's area minus White's area minus komi: 13 − 10 = 3, then 3 − 6.5 = −3.5; an
  // empty 3x3 board borders no stones, so it scores 0 − 7.
  EXPECT_DOUBLE_EQ(b.area_score(6.5), -3.5);
  EXPECT_DOUBLE_EQ(Board(3, 3).area_score(7.0), -7.0);
}

TEST(BoardShape, RectangularBoardsKeepRowsAndEdges) {
  Board b(7, 3);
  EXPECT_EQ(b.empty_count(), 21);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) {
      Point p = b.point(x, y);
      ASSERT_TRUE(b.on_board(p));
      EXPECT_EQ(b.x_of(p), x);
      EXPECT_EQ(b.y_of(p), y);
    }
  }
  EXPECT_FALSE(b.on_board(PASS));
  // Points use a row stride; one step past the last column and one stride below the last row are
  // both reported off the board.
  EXPECT_FALSE(b.on_board(static_cast<Point>(b.point(6, 0) + 1)));
  EXPECT_FALSE(b.on_board(static_cast<Point>(b.point(0, 2) + b.stride())));
  // A stone in the far corner has the two edges of this shape only.
  b.play(b.point(6, 2), WHITE);
  b.play(b.point(5, 2), BLACK);
  // The far-corner stone of the 7x3 board has two neighbours, so one black stone leaves it one
  // liberty and the second captures it.
  EXPECT_EQ(b.liberties(b.point(6, 2)), 1);
  b.play(b.point(6, 1), BLACK);
  EXPECT_EQ(b.to_string(), join({".......", "......X", ".....X."}));

  Board tall(2, 25);
  // Each of the 25 rows prints two characters and a newline.
  EXPECT_EQ(tall.to_string().size(), 25u * 3u);
  Board small(2, 2);
  small.play(small.point(0, 0), BLACK);
  small.play(small.point(1, 1), BLACK);
  EXPECT_FALSE(small.is_legal(small.point(1, 0), WHITE));
  // On 2x2 the point has no on-board diagonal, so two black neighbours make it eye-like, and White
  // there would have no liberty and capture nothing.
  EXPECT_TRUE(small.is_eye_like(small.point(1, 0), BLACK));
}

TEST(BoardShape, RejectsSizesOutsideTwoToTwentyFive) {
  const std::pair<int, int> bad[] = {{1, 9}, {9, 1}, {26, 9}, {9, 26}, {0, 0}};
  for (auto [w, h] : bad) {
    // Each dimension must lie in 2..25, and 25x25 is the largest board accepted.
    EXPECT_THROW(Board(w, h), std::invalid_argument) << w << "x" << h;
  }
  EXPECT_NO_THROW(Board(25, 25));
}

TEST(BoardHash, DependsOnStonesNotOnMoveOrder) {
  Board a(9, 9);
  a.play(a.point(2, 2), BLACK);
  a.play(a.point(6, 6), WHITE);
  a.play(a.point(2, 6), BLACK);
  Board b(9, 9);
  b.play(b.point(2, 6), BLACK);
  b.play(b.point(6, 6), WHITE);
  b.play(b.point(2, 2), BLACK);
  // Both boards hold the same stones after the same number of moves, so the stone hash and the
  // side-aware hash agree.
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.hash_with_side(), b.hash_with_side());
  EXPECT_NE(a.hash(), Board(9, 9).hash());

  // The same stones reached through a capture hash alike as well.
  Board c(9, 9);
  c.play(c.point(2, 2), BLACK);
  c.play(c.point(0, 0), WHITE);
  c.play(c.point(1, 0), BLACK);
  c.play(c.point(6, 6), WHITE);
  c.play(c.point(0, 1), BLACK);  // captures (0,0)
  c.play(PASS, WHITE);
  c.play(c.point(2, 6), BLACK);
  Board d(9, 9);
  for (Point p : {d.point(2, 2), d.point(1, 0), d.point(0, 1), d.point(2, 6)}) d.play(p, BLACK);
  d.play(d.point(6, 6), WHITE);
  // Only stones are compared here: the white stone captured in c leaves no trace, and c's capture
  // count of 1 against d's 0 does not affect the hash.
  EXPECT_EQ(c.hash(), d.hash());

  // Side to move is a separate key.
  Board e = a;
  e.play(PASS, WHITE);
  EXPECT_EQ(e.hash(), a.hash());
  // A pass changes only the side to move: the stone hash stays the same, and the two side-aware
  // hashes differ by exactly side_key under XOR.
  EXPECT_EQ(e.hash_with_side() ^ a.hash_with_side(), Board::side_key());
  // Colour matters.
  Board f(9, 9);
  f.play(f.point(4, 4), BLACK);
  Board g(9, 9);
  g.play(g.point(4, 4), WHITE);
  EXPECT_NE(f.hash(), g.hash());
}

TEST(BoardCopy, IsAnIndependentPlainValue) {
  Board a(9, 9);
  a.play(a.point(4, 4), BLACK);
  Board b(5, 5);
  // Copying a's bytes over a 5x5 board turns b into a's 9x9 position; the white stone then takes
  // one of b's centre-stone liberties (3) while a keeps 4, so no storage is shared.
  std::memcpy(static_cast<void*>(&b), &a, sizeof(Board));
  b.play(b.point(4, 5), WHITE);
  EXPECT_EQ(a.at(a.point(4, 5)), EMPTY);
  EXPECT_EQ(b.at(b.point(4, 5)), WHITE);
  EXPECT_EQ(b.liberties(b.point(4, 4)), 3);
  EXPECT_EQ(a.liberties(a.point(4, 4)), 4);
}

// A slow reference over a character grid: captures by flood fill, simple ko as
// "the move may not restore the position before the opponent's move".
class Reference {
 public:
  // Rows are strings indexed [y][x], matching the layout from join, so grids compare directly with
  // to_string.
  Reference(int w, int h, bool suicide) : w_(w), h_(h), suicide_(suicide), grid_(h, std::string(w, '.')) {}

  // Returns the grid after the move, or nothing when the move is illegal.
  std::optional<std::vector<std::string>> after(int x, int y, Colour c) const {
    if (grid_[y][x] != '.') return std::nullopt;
    auto g = grid_;
    char me = c == BLACK ? 'X' : 'O';
    char them = c == BLACK ? 'O' : 'X';
    g[y][x] = me;
    bool captured = false;
    // Opponent chains next to the new stone are removed first, so a move that captures is never
    // treated as suicide.
    for (auto [nx, ny] : neighbours(x, y)) {
      if (g[ny][nx] == them && libs(g, nx, ny) == 0) {
        remove(g, nx, ny);
        captured = true;
      }
    }
    if (!captured && libs(g, x, y) == 0) {
      // A chain may remove itself only when the flag is set and it has more than one stone; a lone
      // stone with no liberties is refused under either flag.
      if (!suicide_ || chain(g, x, y).size() == 1) return std::nullopt;
      remove(g, x, y);
    }
    // Simple ko: a result equal to the grid before the opponent's last move is refused, which for
    // a single-stone retake is exactly the position the taker started from.
    if (ko_guard_ && g == *ko_guard_) return std::nullopt;
    return g;
  }

  void play(int x, int y, Colour c) {
    // Called only with moves that after() accepted, so the optional always holds a grid; the old
    // grid becomes the guard for the next move.
    auto g = after(x, y, c);
    ko_guard_ = grid_;
    grid_ = *g;
  }
  // A pass drops the guard, so the next move may recreate any earlier grid.
  void pass() { ko_guard_.reset(); }
  const std::vector<std::string>& grid() const { return grid_; }

  std::vector<std::pair<int, int>> neighbours(int x, int y) const {
    std::vector<std::pair<int, int>> out;
    if (x > 0) out.push_back({x - 1, y});
    if (x + 1 < w_) out.push_back({x + 1, y});
    if (y > 0) out.push_back({x, y - 1});
    if (y + 1 < h_) out.push_back({x, y + 1});
    return out;
  }
  std::set<std::pair<int, int>> chain(const std::vector<std::string>& g, int x, int y) const {
    // Flood fill over points holding the same character as (x, y), so it also measures an empty
    // region.
    std::set<std::pair<int, int>> seen{{x, y}};
    std::vector<std::pair<int, int>> todo{{x, y}};
    while (!todo.empty()) {
      auto [cx, cy] = todo.back();
      todo.pop_back();
      for (auto n : neighbours(cx, cy)) {
        if (g[n.second][n.first] == g[y][x] && seen.insert(n).second) todo.push_back(n);
      }
    }
    return seen;
  }
  int libs(const std::vector<std::string>& g, int x, int y) const {
    // The set counts each empty point shared by several chain stones only once.
    std::set<std::pair<int, int>> l;
    for (auto [cx, cy] : chain(g, x, y)) {
      for (auto n : neighbours(cx, cy)) {
        if (g[n.second][n.first] == '.') l.insert(n);
      }
    }
    return static_cast<int>(l.size());
  }

 private:
  void remove(std::vector<std::string>& g, int x, int y) const {
    for (auto [cx, cy] : chain(g, x, y)) g[cy][cx] = '.';
  }

  int w_, h_;
  bool suicide_;
  std::vector<std::string> grid_;
  std::optional<std::vector<std::string>> ko_guard_;
};

// Random games checked move by move against the reference: legality of every
// point, the resulting diagram, and each chain's bookkeeping.
TEST(BoardRandomGames, AgreeWithAFloodFillReference) {
  struct Shape {
    int w, h;
    bool suicide;
  };
  const Shape shapes[] = {{9, 9, false}, {7, 4, true}, {3, 2, false}, {5, 5, true}};
  // A fixed seed keeps the games the same on every run.
  std::mt19937 rng(12345);
  for (auto shape : shapes) {
    for (int game = 0; game < 6; ++game) {
      SCOPED_TRACE(std::to_string(shape.w) + "x" + std::to_string(shape.h) + " game " + std::to_string(game));
      Board b(shape.w, shape.h, Rules{shape.suicide});
      Reference ref(shape.w, shape.h, shape.suicide);
      Colour c = BLACK;
      int passes = 0;
      // Each game ends after two passes in a row or 4·w·h moves, whichever comes first.
      for (int move = 0; move < 4 * shape.w * shape.h && passes < 2; ++move) {
        std::vector<Point> legal;
        for (int y = 0; y < shape.h; ++y) {
          for (int x = 0; x < shape.w; ++x) {
            Point p = b.point(x, y);
            // Every point is checked against the reference, not only the move that gets played.
            bool expect = ref.after(x, y, c).has_value();
            ASSERT_EQ(b.is_legal(p, c), expect) << "move " << move << " at " << x << "," << y << "\n"
                                                << b.to_string();
            // Keep games long by not filling eyes, as playouts do.
            if (expect && !b.is_eye_like(p, c)) legal.push_back(p);
          }
        }
        // A random pass about once in 40 moves also tests that a pass clears the ko guard.
        if (legal.empty() || rng() % 40 == 0) {
          b.play(PASS, c);
          ref.pass();
          ++passes;
        } else {
          passes = 0;
          Point p = legal[rng() % legal.size()];
          b.play(p, c);
          // The reference gets its coordinates back through x_of and y_of, which also checks the
          // point mapping.
          ref.play(b.x_of(p), b.y_of(p), c);
        }
        ASSERT_EQ(b.to_string(), join(ref.grid()));
        int empties = 0;
        for (int y = 0; y < shape.h; ++y) {
          for (int x = 0; x < shape.w; ++x) {
            Point p = b.point(x, y);
            if (b.at(p) == EMPTY) {
              ++empties;
              continue;
            }
            int libs = ref.libs(ref.grid(), x, y);
            ASSERT_EQ(b.liberties(p), libs) << x << "," << y;
            ASSERT_EQ(b.in_atari(p), libs == 1) << x << "," << y;
            if (libs == 1) {
              Point l = b.atari_liberty(p);
              // atari_liberty must name an empty point; which one is not compared with the
              // reference.
              ASSERT_EQ(b.at(l), EMPTY);
            }
            ASSERT_EQ(b.chain_size(p), static_cast<int>(ref.chain(ref.grid(), x, y).size()));
          }
        }
        ASSERT_EQ(b.empty_count(), empties);
        std::set<Point> listed;
        // Each index below empty_count must give an empty point, and the set size shows that no
        // point is listed twice.
        for (int i = 0; i < b.empty_count(); ++i) {
          Point p = b.empty_point(i);
          ASSERT_EQ(b.at(p), EMPTY);
          listed.insert(p);
        }
        ASSERT_EQ(static_cast<int>(listed.size()), empties);
        // Turns alternate after passes as well as after moves.
        c = opponent(c);
      }
    }
  }
}
}  // namespace
}  // namespace dovella::engine
