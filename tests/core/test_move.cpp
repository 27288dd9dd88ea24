/*
 * Tests Move's conversion between GTP and SGF coordinates, pass handling, parse errors, and
 * equality and hashing by colour and point. Each coordinate case is checked in both directions:
 * from Move to text and from text back to Move.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "sgf_parser/move.h"

using namespace dovella;

// One case: zero-based coords, the board size as (columns, rows), and the expected text in each
// notation.
struct CoordCase {
  Coords coords;
  BoardSize size;
  const char* gtp;
  const char* sgf;
};

TEST(MoveCoordinates, ConvertBothWaysOnSquareAndRectangularBoards) {
  // GTP skips I, so x=8 is J, and counts rows from 1 at the bottom. SGF counts rows from the top,
  // so D4 on 19 lines is row 19-1-3=15, 'p'. SGF goes on in uppercase after 'z': x=25 is 'z', and
  // row 52-1-0=51 is 'Z'.
  const CoordCase cases[] = {
      {{3, 3}, {19, 19}, "D4", "dp"},   {{0, 0}, {19, 19}, "A1", "as"},
      {{18, 18}, {19, 19}, "T19", "sa"}, {{8, 0}, {19, 19}, "J1", "is"},
      {{2, 0}, {9, 13}, "C1", "cm"},    {{25, 0}, {52, 52}, "AA1", "zZ"},
      {{24, 51}, {52, 52}, "Z52", "ya"}, {{49, 3}, {52, 52}, "AZ4", "XW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gtp);
    Move m(c.coords, "W");
    EXPECT_EQ(m.gtp(), c.gtp);
    EXPECT_EQ(m.sgf(c.size), c.sgf);
    EXPECT_EQ(Move::from_gtp(c.gtp, "W"), m);
    EXPECT_EQ(Move::from_sgf(c.sgf, c.size, "W"), m);
  }
  // Wider columns act as bijective base 25: 50 = 2*25+0 gives BA, and 224 = 8*25+24 gives HZ.
  EXPECT_EQ(Move::gtp_column(50), "BA");
  EXPECT_EQ(Move::gtp_column(224), "HZ");
}

TEST(MoveCoordinates, EveryPointRoundTripsOnABoard) {
  // Rectangular sizes check that the SGF row flip uses the second dimension.
  for (BoardSize size : {BoardSize{19, 19}, BoardSize{9, 13}, BoardSize{25, 7}}) {
    for (int x = 0; x < size.first; ++x)
      for (int y = 0; y < size.second; ++y) {
        Move m(Coords{x, y});
        ASSERT_EQ(Move::from_sgf(m.sgf(size), size), m);
        ASSERT_EQ(Move::from_gtp(m.gtp()), m);
      }
  }
}

TEST(MoveCoordinates, PassesInBothNotations) {
  for (const char* t : {"pass", "PASS", "Pass"}) EXPECT_TRUE(Move::from_gtp(t).is_pass()) << t;
  EXPECT_TRUE(Move::from_sgf("", {19, 19}).is_pass());
  EXPECT_TRUE(Move::from_sgf("tt", {19, 19}).is_pass());
  EXPECT_TRUE(Move::from_sgf("tt", {13, 13}).is_pass());
  // Beyond 19 lines "tt" is an ordinary point.
  EXPECT_EQ(Move::from_sgf("tt", {21, 21}).coords, (Coords{19, 1}));
  // A pass has no coords and has an empty SGF form.
  Move pass(std::nullopt, "W");
  EXPECT_EQ(pass.gtp(), "pass");
  EXPECT_EQ(pass.sgf({19, 19}), "");
  EXPECT_EQ(pass.to_string(), "Move(Wpass)");
  EXPECT_EQ(Move(Coords{3, 3}, "B").to_string(), "Move(BD4)");
}

TEST(MoveCoordinates, GtpParsingRulesAndErrors) {
  EXPECT_EQ(Move::from_gtp("Q16").coords, (Coords{15, 15}));
  EXPECT_EQ(Move::from_gtp("D4xyz").coords, (Coords{3, 3}));  // trailing text ignored
  // Lowercase letters, I, a leading digit and a missing row number must all throw.
  for (const char* bad : {"", "4D", "d4", "I5", "D", "ZZ1"})
    EXPECT_THROW(Move::from_gtp(bad), MoveParseError) << bad;
  // A backtick sorts just below 'a', so it is out of range; a lone letter has no row.
  EXPECT_THROW(Move::from_sgf("f`", {19, 19}), MoveParseError);
  EXPECT_THROW(Move::from_sgf("a", {19, 19}), MoveParseError);
}

TEST(MoveIdentity, ColourAndPointBothCount) {
  Move b(Coords{3, 3}, "B"), w(Coords{3, 3}, "W");
  EXPECT_NE(b, w);
  EXPECT_EQ(Move(std::nullopt, "B"), Move(std::nullopt, "B"));
  // The third element equals b, so the set keeps only two.
  std::unordered_set<Move> set{b, w, Move(Coords{3, 3}, "B")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(b.opponent(), "W");
  EXPECT_EQ(Move::opponent_player("W"), "B");
  // An empty colour still gets B as its opponent.
  EXPECT_EQ(Move::opponent_player(""), "B");
}
