/*
 * Tests tree search on small boards: obvious tactics as the top move, ko and avoid lists kept
 * along every principal variation, the shape of results (visit sums, sort order, policy layout,
 * perspectives), ownership of settled groups, determinism by seed, and ending by stop flag,
 * progress callback or time. from_rows and ko_position build positions by playing legal moves, and
 * visits makes SearchParams with a visit budget and a seed. expect_legal_lines and same are checks
 * shared by several tests.
 */
#include "dovella_engine/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>
#include <vector>

namespace dovella::engine {
namespace {

// Plays the diagram's stones in reading order (chosen so nothing is captured),
// then leaves Black to move.
Board from_rows(const std::vector<std::string>& rows, Rules rules = {}) {
  // The width is the length of the first row and the height the number of rows; rows are read top
  // to bottom as y.
  Board b(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), rules);
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      const char ch = rows[y][x];
      if (ch == '.') continue;
      const Colour c = ch == 'X' ? BLACK : WHITE;
      const Point p = b.point(x, y);
      EXPECT_TRUE(b.is_legal(p, c));
      // play must capture nothing here, as the diagrams promise.
      EXPECT_EQ(b.play(p, c), 0);
    }
  }
  // White's pass after the stones leaves Black to move on the board; the tests still pass the side
  // to move to search.
  b.play(PASS, WHITE);
  return b;
}

// Black has just been captured at (2,1) by White's (1,1): Black may not retake.
Board ko_position(Rules rules = {}) {
  Board b(5, 5, rules);
  // Played alternately from Black: Black's stone at (2,1) ends with White on all four sides, and
  // White's last move at (1,1) captures it, making (2,1) the ko point.
  const int moves[][2] = {{1, 0}, {2, 0}, {0, 1}, {3, 1}, {1, 2}, {2, 2}, {2, 1}, {1, 1}};
  Colour c = BLACK;
  for (const auto& m : moves) {
    EXPECT_TRUE(b.is_legal(b.point(m[0], m[1]), c));
    b.play(b.point(m[0], m[1]), c);
    c = opponent(c);
  }
  EXPECT_EQ(b.ko_point(), b.point(2, 1));
  return b;
}

// The seed defaults to 7, so searches that do not vary it repeat exactly.
SearchParams visits(int n, std::uint64_t seed = 7) {
  SearchParams p;
  p.max_visits = n;
  p.seed = seed;
  return p;
}

struct TacticCase {
  const char* name;
  std::vector<std::string> rows;
  Colour to_move;
  // The point of the expected move.
  int x, y;
  // Whether the right move also wins the game, so the winrate must show it.
  bool winning;
};

// Shown by name in test listings instead of as bytes.
void PrintTo(const TacticCase& c, std::ostream* os) { *os << c.name; }


class SearchTactics : public ::testing::TestWithParam<TacticCase> {};

TEST_P(SearchTactics, BestMoveIsTheObviousOne) {
  const auto& tc = GetParam();
  Board b = from_rows(tc.rows);
  SearchResult r = search(b, tc.to_move, visits(400));
  ASSERT_FALSE(r.moves.empty());
  // moves is sorted by visits, most first, so entry 0 is the search's choice.
  EXPECT_EQ(r.moves[0].move, b.point(tc.x, tc.y)) << b.to_string();
  if (tc.winning) {
    // Saving the stones does not win, so only the move is checked there.
    EXPECT_GT(r.winrate, 0.5);
  }
}

// In the first two diagrams the four stones' last liberty is at (5,2), and in the 9x9 one at
// (5,3). The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Positions, SearchTactics,
    ::testing::Values(
        TacticCase{"CaptureFourInAtari",
                   {".......", ".XXXX..", "XOOOO..", ".XXXX..", ".......", ".......",
                    "......."},
                   BLACK, 5, 2, true},
        TacticCase{"SaveFourInAtari",
                   {".......", ".OOOO..", "OXXXX..", ".OOOO..", ".......", ".......",
                    "......."},
                   BLACK, 5, 2, false},
        TacticCase{"WhiteCapturesOnNineByNine",
                   {".........", ".........", "..OOO....", ".OXXX....", "..OOO....",
                    ".........", ".........", ".........", "........."},
                   WHITE, 5, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });


// Every reported move, pv moves included, must be playable in sequence.
void expect_legal_lines(const Board& root, Colour to_move, const SearchResult& r) {
  // Each pv is replayed from the root with colours alternating from to_move; its first entry is
  // the move itself.
  for (const auto& m : r.moves) {
    Board b = root;
    Colour c = to_move;
    for (Point p : m.pv) {
      ASSERT_TRUE(b.is_legal(p, c)) << "pv of " << m.move << " plays " << p << "\n"
                                    << b.to_string();
      b.play(p, c);
      c = opponent(c);
    }
  }
}

TEST(SearchLegality, NeverRetakesKoEvenUnderOtherRules) {
  // The retake must stay illegal whether or not suicide is allowed.
  for (bool suicide : {false, true}) {
    Board b = ko_position();
    SearchParams p = visits(300);
    p.allow_suicide = suicide;
    SearchResult r = search(b, BLACK, p);
    for (const auto& m : r.moves) EXPECT_NE(m.move, b.point(2, 1)) << "suicide " << suicide;
    // Index 1 * 5 + 2 is the ko point (2,1), which must be marked illegal.
    EXPECT_EQ(r.policy[1 * 5 + 2], -1.0);
    expect_legal_lines(b, BLACK, r);
  }
}

TEST(SearchLegality, AvoidedMovesAreNeverChosenBeforeTheirDepth) {
  Board b = from_rows({".......", ".XXXX..", "XOOOO..", ".XXXX..", ".......", ".......",
                       "......."});
  SearchParams p = visits(600);
  // Black's capture at the right is the obvious move; the avoided points must
  // not appear where the lists forbid them, in any principal variation.
  const Point capture = b.point(5, 2);
  const Point corner = b.point(6, 6);
  // The depth counts plies from the root: the capture is banned for Black's moves at pv positions
  // 0 and 2, and (3,5) only at the root.
  p.avoid[BLACK] = {{capture, 3}, {b.point(3, 5), 1}};
  // White's list must not restrict Black, and binds White's replies only.
  p.avoid[WHITE] = {{corner, 2}};
  SearchResult r = search(b, BLACK, p);
  ASSERT_FALSE(r.moves.empty());
  for (const auto& m : r.moves) {
    EXPECT_NE(m.move, capture);
    EXPECT_NE(m.move, b.point(3, 5));
    if (m.pv.size() > 1) {
      EXPECT_NE(m.pv[1], corner);
    }
    if (m.pv.size() > 2) {
      EXPECT_NE(m.pv[2], capture);
    }
    ASSERT_EQ(m.pv.size(), m.pv_visits.size());
    EXPECT_EQ(m.pv_visits[0], m.visits);
    // Visits never rise along a pv: reversed, the sequence is sorted in ascending order.
    EXPECT_TRUE(std::is_sorted(m.pv_visits.rbegin(), m.pv_visits.rend()));
  }
  expect_legal_lines(b, BLACK, r);
}

TEST(SearchResultShape, VisitsPolicyAndPerspectivesAgree) {
  Board b = from_rows({".....", ".XO..", ".XO..", ".....", "....."});
  for (Colour to_move : {BLACK, WHITE}) {
    SearchResult r = search(b, to_move, visits(250));
    // The root receives exactly the visit budget.
    EXPECT_EQ(r.root_visits, 250);
    int sum = 0;
    for (const auto& m : r.moves) {
      sum += m.visits;
      ASSERT_FALSE(m.pv.empty());
      EXPECT_EQ(m.pv[0], m.move);
      EXPECT_GE(m.winrate, 0.0);
      EXPECT_LE(m.winrate, 1.0);
    }
    EXPECT_EQ(sum, r.root_visits);
    EXPECT_TRUE(std::is_sorted(r.moves.begin(), r.moves.end(),
                               [](const auto& a, const auto& c) { return a.visits > c.visits; }));
    // black_winrate is always from Black's side: White to move with winrate 0.6 gives 0.4.
    EXPECT_NEAR(to_move == BLACK ? r.winrate : 1.0 - r.winrate, r.black_winrate, 1e-12);
    EXPECT_NEAR(to_move == BLACK ? r.score_lead : -r.score_lead, r.black_score_lead, 1e-12);
    EXPECT_GE(r.score_stdev, 0.0);

    // 5 * 5 points indexed y * 5 + x, then pass last.
    ASSERT_EQ(r.policy.size(), 26u);
    double total = 0.0;
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 5; ++x) {
        const double v = r.policy[y * 5 + x];
        if (b.at(b.point(x, y)) != EMPTY) {
          EXPECT_EQ(v, -1.0) << x << "," << y;
        } else {
          EXPECT_GT(v, 0.0) << x << "," << y;
          total += v;
        }
      }
    }
    EXPECT_GT(r.policy.back(), 0.0);
    EXPECT_NEAR(total + r.policy.back(), 1.0, 1e-5);
  }
}

TEST(SearchOwnership, SettledGroupsBelongToTheirColour) {
  // Black holds the top two rows and White the bottom two. With White to move, positive values
  // still mean Black, so ownership is from Black's side.
  Board b = from_rows({".X.X.", "XXXXX", ".....", "OOOOO", ".O.O."});
  SearchResult r = search(b, WHITE, visits(300));
  ASSERT_EQ(r.ownership.size(), 25u);
  for (double o : r.ownership) {
    EXPECT_GE(o, -1.0);
    EXPECT_LE(o, 1.0);
  }
  for (int x = 0; x < 5; ++x) {
    EXPECT_GT(r.ownership[0 * 5 + x], 0.9) << x;
    EXPECT_GT(r.ownership[1 * 5 + x], 0.9) << x;
    EXPECT_LT(r.ownership[3 * 5 + x], -0.9) << x;
    EXPECT_LT(r.ownership[4 * 5 + x], -0.9) << x;
  }
}

TEST(SearchTactics, PassesOnASettledBoardAndNeverFillsItsOwnEyes) {
  // Every point is a stone or a one-point eye: Black, ahead on the komi, has nothing to
  // gain and may only fill its own eyes.
  Board b = from_rows({".X.X.", "XXXXX", "OOOOO", "OOOOO", ".O.O."});
  SearchParams p = visits(400);
  // A komi of -10.5 puts Black ahead, so passing wins.
  p.komi = -10.5;
  const SearchResult r = search(b, BLACK, p);
  ASSERT_FALSE(r.moves.empty());
  EXPECT_EQ(r.moves[0].move, PASS);
  EXPECT_GT(r.black_winrate, 0.9);
  // The playouts alone never fill an eye either: from here they pass at once.
  EXPECT_EQ(run_playouts(b, BLACK, 20, 3), 20 * 2);
}

// Floating-point values are compared exactly, since a fixed seed must give bit-identical results.
bool same(const SearchResult& a, const SearchResult& b) {
  if (a.moves.size() != b.moves.size() || a.winrate != b.winrate ||
      a.ownership != b.ownership) {
    return false;
  }
  for (std::size_t i = 0; i < a.moves.size(); ++i) {
    if (a.moves[i].move != b.moves[i].move || a.moves[i].visits != b.moves[i].visits ||
        a.moves[i].pv != b.moves[i].pv) {
      return false;
    }
  }
  return true;
}

TEST(SearchDeterminism, SeedFixesTheResult) {
  Board b(9, 9);
  const SearchResult first = search(b, BLACK, visits(200, 11));
  EXPECT_TRUE(same(first, search(b, BLACK, visits(200, 11))));
  bool any_differs = false;
  for (std::uint64_t seed : {12, 13, 14}) {
    // At least one other seed must change the result, showing that the seed is used.
    any_differs |= !same(first, search(b, BLACK, visits(200, seed)));
  }
  EXPECT_TRUE(any_differs);
}

TEST(SearchControl, StopFlagEndsTheSearchAndProgressIsReported) {
  Board b(9, 9);
  std::atomic<bool> stop{false};
  std::vector<int> reported;
  // The budget is out of reach, so only the stop flag ends the search.
  SearchParams p = visits(1'000'000);
  p.stop = &stop;
  p.report_every = 40;
  p.on_progress = [&](const SearchResult& partial) {
    reported.push_back(partial.root_visits);
    if (partial.root_visits >= 120) stop = true;
  };
  SearchResult r = search(b, BLACK, p);
  EXPECT_TRUE(r.stopped_early);
  EXPECT_EQ(r.root_visits, 120);
  // Progress comes every 40 visits, and the stop set at 120 takes effect before any further visit.
  EXPECT_EQ(reported, (std::vector<int>{40, 80, 120}));

  // Already stopped: no visits, but still a usable answer.
  SearchResult none = search(b, BLACK, p);
  EXPECT_EQ(none.root_visits, 0);
  // 9 * 9 points plus pass; the policy is filled even without visits.
  EXPECT_EQ(none.policy.size(), 82u);
  EXPECT_TRUE(none.moves.empty());
}

TEST(SearchControl, TimeLimitAloneEndsTheSearch) {
  Board b(7, 7);
  // visits(0) leaves the time limit as the only bound.
  SearchParams p = visits(0);
  p.max_time_seconds = 0.05;
  SearchResult r = search(b, BLACK, p);
  EXPECT_GT(r.root_visits, 0);
  // Running out of time is not counted as stopping early.
  EXPECT_FALSE(r.stopped_early);
}

}  // namespace
}  // namespace dovella::engine
