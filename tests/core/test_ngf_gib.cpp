/*
 * Tests for reading NGF and GIB game records into SGF trees through `parse_ngf`, `parse_gib` and
 * `parse_file`. Helper functions assemble synthetic records from editable header fields and move
 * lines. The tests check the resulting root properties (size, komi, date, players, ranks, result,
 * handicap stones), the main line of moves and the exact `ParseError` messages. A node subclass
 * checks that both readers create nodes through the reader's factory, and corpus tests compare
 * real records in a shared directory with SGF conversions of the same games.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "sgf_parser/sgf.h"
#include "test_support.h"

namespace dovella {
namespace {

namespace fs = std::filesystem;

using Points = std::set<std::string>;

// The AB values are returned as a set, so the comparison ignores order and duplicates.
Points handicap_stones(const SGFNode& root) {
  auto stones = root.get_list_property("AB");
  return {stones.begin(), stones.end()};
}

// The moves along the first child of every node, below the root.
std::vector<Move> main_line(const SGFNode& root) {
  // Walks first children starting below the root and collects each node's moves, so the root's own
  // moves never appear.
  std::vector<Move> moves;
  for (const SGFNode* node = &root; !node->children().empty();) {
    node = node->children().front().get();
    for (const Move& m : *node->moves()) moves.push_back(m);
  }
  return moves;
}

std::string property(const SGFNode& node, std::string_view id) {
  return node.get_property(id, "<none>");
}

// ---------------------------------------------------------------------------------------------
// NGF

struct NgfHeader {
  // The defaults form a readable header. Each test overrides one or two fields with designated
  // initializers.
  std::string size = "19";
  std::string white = "Kimchi 3D*";
  std::string black = "Haeundae 2D*";
  std::string handicap = "0";
  std::string komi = "6.5";
  std::string date = "20050212 [12:34]";
  std::string result = "White wins by resign!";
};

// The lines, in order: a title, size, white, black, a site line, handicap, a "0" line, komi, date,
// a "5" line, result, a "2" line, then the move lines. By default there are two moves, one black
// and one white.
std::string ngf_text(const NgfHeader& h, std::string_view moves = "PMAABEQEQ\nPMABWQQQQ\n") {
  return "WBaduk game record\n" + h.size + "\n" + h.white + "\n" + h.black +
         "\nwww.example.invalid\n" + h.handicap + "\n0\n" + h.komi + "\n" + h.date + "\n5\n" +
         h.result + "\n2\n" + std::string(moves);
}

std::unique_ptr<SGFNode> read_ngf(const NgfHeader& h,
                                  std::string_view moves = "PMAABEQEQ\nPMABWQQQQ\n") {
  return SGF().parse_ngf(ngf_text(h, moves));
}

// Every header value is read from the default header. The names lose everything from the first
// blank, the date keeps only its day, and a resignation result becomes "W+" without a margin.
TEST(NgfReader, ReadsHeaderAndMoves) {
  auto root = read_ngf({});
  EXPECT_EQ(property(*root, "SZ"), "19");
  EXPECT_EQ(property(*root, "KM"), "6.5");
  EXPECT_EQ(property(*root, "DT"), "2005-02-12");
  EXPECT_EQ(property(*root, "PW"), "Kimchi");
  EXPECT_EQ(property(*root, "PB"), "Haeundae");
  EXPECT_EQ(property(*root, "RE"), "W+");
  EXPECT_FALSE(root->has_property("HA"));
  EXPECT_FALSE(root->has_property("AB"));
  // The root's properties come in a fixed order, which is the order they are written in.
  std::vector<std::string> ids;
  for (const Property& p : root->properties()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"SZ", "KM", "DT", "PW", "PB", "RE"}));
  // Each coordinate letter is one past its SGF letter, so "EQ" gives "dp". On 19x19 that is
  // Coords{3,3}, because row p is 15 from the top and so 3 from the bottom.
  EXPECT_EQ(main_line(*root),
            (std::vector<Move>{Move(Coords{3, 3}, "B"), Move(Coords{15, 3}, "W")}));
}

// An empty `km` means the root must have no KM property at all.
struct HandicapKomiCase {
  std::string handicap;
  std::string komi;
  std::optional<std::string> km;
  Points stones;
};

TEST(NgfReader, HandicapAndKomi) {
  // In even games a whole komi gains half a point (6 gives 6.5, 0 gives 0.5, -3 gives -2.5).
  // Handicap 1 places no stones. With handicap 2 or more, komi 0 leaves no KM and komi 5 is
  // written "5.0" with no half point added.
  const HandicapKomiCase cases[] = {
      // A whole komi in an even game gets the half point that avoids jigo.
      {"0", "6", "6.5", {}},
      {"0", "0", "0.5", {}},
      {"0", "6.5", "6.5", {}},
      {"0", "-3", "-2.5", {}},
      {"1", "0", std::nullopt, {}},
      {"1", "0.5", "0.5", {}},
      {"2", "0", std::nullopt, {"pd", "dp"}},
      {"2", "5", "5.0", {"pd", "dp"}},
      // Three stones take the upper-left corner, not the lower-right.
      {"3", "0", std::nullopt, {"pd", "dp", "dd"}},
      {"9", "0", std::nullopt, {"dd", "jd", "pd", "dj", "jj", "pj", "dp", "jp", "pp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("handicap " + c.handicap + ", komi " + c.komi);
    NgfHeader h;
    h.handicap = c.handicap;
    h.komi = c.komi;
    auto root = read_ngf(h);
    EXPECT_EQ(root->get_property("KM"), c.km);
    EXPECT_EQ(handicap_stones(*root), c.stones);
    // HA is checked against the stone count only when stones are placed; with no stones it must be
    // absent.
    if (c.stones.empty())
      EXPECT_FALSE(root->has_property("HA"));
    else
      EXPECT_EQ(root->handicap(), static_cast<int>(c.stones.size()));
  }
}

// Each case spoils one header line. Every other line is valid, and size 13 with handicap 2 are set
// on top, so any value kept from the header would show up in SZ, HA or AB.
TEST(NgfReader, UnreadableHeaderFallsBackAsAWhole) {
  // One bad line discards every header value, even those that did read.
  const std::pair<std::string, NgfHeader> cases[] = {
      {"size", {.size = "nineteen"}}, {"white", {.white = ""}},
      {"black", {.black = "   "}},    {"handicap", {.handicap = "2 stones"}},
      {"komi", {.komi = "six"}},
  };
  for (auto [name, h] : cases) {
    SCOPED_TRACE(name);
    if (name != "size") h.size = "13";
    // The handicap case keeps its unreadable value; every other case gets a readable handicap of
    // 2.
    h.handicap = name == "handicap" ? h.handicap : "2";
    auto root = read_ngf(h);
    EXPECT_EQ(property(*root, "SZ"), "19");
    EXPECT_FALSE(root->has_property("HA"));
    EXPECT_FALSE(root->has_property("AB"));
    EXPECT_EQ(property(*root, "KM"), "0.5");  // default komi 0 of an even game
    EXPECT_FALSE(root->has_property("DT"));
    EXPECT_FALSE(root->has_property("PW"));
    EXPECT_FALSE(root->has_property("PB"));
    // The result is still "W+" after the fallback, because the default result line is read in
    // every case.
    EXPECT_EQ(property(*root, "RE"), "W+");
    EXPECT_EQ(main_line(*root).size(), 2u);
  }

  // A file too short to hold a header still gives its moves.
  auto root = SGF().parse_ngf("PMAABEQEQ\nPMABWQQQQ");
  EXPECT_EQ(property(*root, "SZ"), "19");
  EXPECT_EQ(property(*root, "KM"), "0.5");
  EXPECT_EQ(main_line(*root).size(), 2u);
}

// Only an eight-digit date at the start of the line is read, with or without a time after it. A
// result is taken only from text that starts with a player's colour, in any case, and it never
// carries a margin.
TEST(NgfReader, DateAndResult) {
  const std::pair<std::string, std::optional<std::string>> dates[] = {
      {"20050212 [12:34]", "2005-02-12"},
      {"20050212", "2005-02-12"},
      {"2011", std::nullopt},
      {"2005-02-12", std::nullopt},
      {"2005021x [12:34]", std::nullopt},
  };
  for (const auto& [date, expected] : dates) {
    SCOPED_TRACE(date);
    auto root = read_ngf({.date = date});
    EXPECT_EQ(root->get_property("DT"), expected);
  }

  const std::pair<std::string, std::optional<std::string>> results[] = {
      {"White wins by resign!", "W+"},
      {"Black wins by 12.5 points!", "B+"},
      {"white wins on time", "W+"},
      {"Game stopped", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : results) {
    SCOPED_TRACE(text);
    auto root = read_ngf({.result = text});
    EXPECT_EQ(root->get_property("RE"), expected);
  }
}

// Each kept move line becomes a node with exactly one property, B or W with one value. Lines with
// no PM, no B/W colour or too few letters are dropped.
TEST(NgfReader, MoveLines) {
  const std::string moves =
      "PMAABCDCD\n"      // letters shift down by one: C D -> b c
      "PMABWAAAA\n"      // A A is a pass
      "  pmacbtttt  \n"  // case and surrounding blanks do not matter
      "PMADXCDCD\n"      // neither colour: not a move
      "PMAEB\n"          // too short
      "XXAFBCDCD\n"      // no PM
      "PMAGWTBTB\n";
  auto root = read_ngf({}, moves);
  std::vector<std::string> texts;
  for (const SGFNode* node = root.get(); !node->children().empty();) {
    node = node->children().front().get();
    ASSERT_EQ(node->properties().size(), 1u);
    const Property& p = node->properties().front();
    ASSERT_EQ(p.values.size(), 1u);
    texts.push_back(p.id + "[" + p.values.front() + "]");
  }
  // The four kept lines are the first, second, third and last. In "tttt", t gives s, and in
  // "TBTB", T and B give s and a.
  EXPECT_EQ(texts, (std::vector<std::string>{"B[bc]", "W[]", "B[ss]", "W[sa]"}));
  // An empty move value is the pass written by "AA".
  EXPECT_TRUE(main_line(*root)[1].is_pass());
}

// Line endings are rewritten as CRLF. A 9x9 board with whole komi 7 gives 7.5, and "EEEE" gives
// "dd", which is Coords{3,5} because row d is 3 from the top of 9 rows.
TEST(NgfReader, SmallBoardAndCrlf) {
  std::string text = ngf_text({.size = "9", .komi = "7", .date = "20200101"}, "PMAABEEEE\n");
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto root = SGF().parse_ngf(crlf);
  EXPECT_EQ(root->board_size(), (BoardSize{9, 9}));
  EXPECT_EQ(property(*root, "KM"), "7.5");
  EXPECT_EQ(property(*root, "DT"), "2020-01-01");
  EXPECT_EQ(property(*root, "PW"), "Kimchi");
  EXPECT_EQ(property(*root, "RE"), "W+");
  EXPECT_EQ(main_line(*root), (std::vector<Move>{Move(Coords{3, 5}, "B")}));
}

// Each case must throw ParseError with exactly this message. Handicaps 10, -1 and 12 are rejected,
// as are sizes 0, 53 and 91, and so is a record where no line makes a valid move.
TEST(NgfReader, Failures) {
  const std::pair<std::string, std::string> cases[] = {
      {ngf_text({.handicap = "10"}), "Handicap 10 out of range"},
      {ngf_text({.handicap = "-1"}), "Handicap -1 out of range"},
      // The handicap is checked before the moves are looked for.
      {ngf_text({.handicap = "12"}, ""), "Handicap 12 out of range"},
      // Handicap stones of a board wider than SGF's 52 letters have no name to be written as.
      {ngf_text({.size = "91", .handicap = "4"}), "Board size 91 out of range"},
      {ngf_text({.size = "53"}), "Board size 53 out of range"},
      {ngf_text({.size = "0"}), "Board size 0 out of range"},
      {ngf_text({}, ""), "Found no moves"},
      {ngf_text({}, "PMAAXCDCD\nPM\n"), "Found no moves"},
      {"", "Found no moves"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    try {
      SGF().parse_ngf(text);
      // This is reached only when the parse did not throw.
      ADD_FAILURE() << "no error";
    } catch (const ParseError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// GIB

constexpr std::string_view GIB_BODY = "INI 0 1 0 &4 \nSTO 0 2 1 3 15 \nSTO 0 3 2 15 3 \n";

// A GIB record with the given header lines (each ending in a line feed) and game body.
std::string gib_text(std::string_view header, std::string_view body = GIB_BODY) {
  // The header lines go between \HS and \HE after a fixed kind line. The body goes between \GS and
  // \GE after two fixed game lines.
  return "\\HS\n\\[GIBOKIND=Global\\]\n" + std::string(header) + "\\HE\n\\GS\n2 1 0\n263 0 &4\n" +
         std::string(body) + "\\GE\n";
}

std::unique_ptr<SGFNode> read_gib(std::string_view header, std::string_view body = GIB_BODY) {
  return SGF().parse_gib(gib_text(header, body));
}

// Fixed main-info fields surround the given ones, and each given field must end with a comma.
std::string info_main(std::string_view fields) {
  return "\\[GAMEINFOMAIN=GBKIND:3,GTYPE:0,GCDT:0,GTIME:600-30-3," + std::string(fields) +
         "TCNT:260,AUSZ:0\\]\n";
}

// The C field carries the date 2020:06:29, which the tests expect as "2020-06-29".
std::string game_tag(std::string_view fields) {
  return "\\[GAMETAG=S0,R0,D0," + std::string(fields) +
         "T30-3-600,\t\tC2020:06:29:16:02,\t\tI:abc,L:18,M:def,N:18,J:3,K:0\\]\n";
}

// A trailing "(1D)" becomes the rank. GRLT 1 with ZIPSU 245 gives "W+24.5", and GONGJE 65 gives
// komi 6.5; both fields are read in tenths. The second STO, at x 15 and y 3 from the top, is
// Coords{15,15}.
TEST(GibReader, ReadsRealisticRecord) {
  auto root = read_gib(
      "\\[GAMERESULT=white 24.5 win\\]\n"
      "\\[GAMEWHITENAME=Menskit (1D)\\]\n"
      "\\[GAMEBLACKNAME=zxcv2358 (1D)\\]\n" +
      info_main("GRLT:1,ZIPSU:245,DUM:0,GONGJE:65,") + game_tag("G65,W1,Z245,"));
  EXPECT_EQ(property(*root, "PW"), "Menskit");
  EXPECT_EQ(property(*root, "WR"), "1D");
  EXPECT_EQ(property(*root, "PB"), "zxcv2358");
  EXPECT_EQ(property(*root, "BR"), "1D");
  EXPECT_EQ(property(*root, "RE"), "W+24.5");
  EXPECT_EQ(property(*root, "KM"), "6.5");
  EXPECT_EQ(property(*root, "DT"), "2020-06-29");
  EXPECT_FALSE(root->has_property("HA"));
  EXPECT_EQ(root->board_size(), (BoardSize{19, 19}));
  // The sixth field counts rows from the top.
  EXPECT_EQ(main_line(*root),
            (std::vector<Move>{Move(Coords{3, 3}, "B"), Move(Coords{15, 15}, "W")}));
  EXPECT_EQ(property(*root->children().front(), "B"), "dp");
}

// The same field feeds both players. Only one closing parenthesised group at the end becomes the
// rank; any other shape keeps the whole text as the name. Empty parentheses are dropped, and an
// empty name or empty rank leaves its property out. Blanks around a header line are tolerated.
TEST(GibReader, PlayerNameAndRank) {
  struct Case {
    std::string field;
    std::optional<std::string> name;
    std::optional<std::string> rank;
  };
  const Case cases[] = {
      {"Menskit (4D)", "Menskit", "4D"},
      {"Menskit(4D)", "Menskit", "4D"},
      {"Lee Sedol (9P)", "Lee Sedol", "9P"},
      {"Menskit", "Menskit", std::nullopt},
      {"Menskit (4D", "Menskit (4D", std::nullopt},
      {"Kim (3D)(4D)", "Kim (3D)(4D)", std::nullopt},
      {"(18K)", std::nullopt, "18K"},
      {"Menskit ()", "Menskit", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto root =
        read_gib("\\[GAMEBLACKNAME=" + c.field + "\\]\n  \\[GAMEWHITENAME=" + c.field + "\\]  \n");
    EXPECT_EQ(root->get_property("PB"), c.name);
    EXPECT_EQ(root->get_property("BR"), c.rank);
    EXPECT_EQ(root->get_property("PW"), c.name);
    EXPECT_EQ(root->get_property("WR"), c.rank);
  }
  // Without the closing "\]" the line is not a name field.
  auto root = read_gib("\\[GAMEBLACKNAME=Menskit (4D)\n");
  EXPECT_FALSE(root->has_property("PB"));
}

// GRLT 0 and 1 are wins by ZIPSU tenths for Black and White, 3 and 4 are resignations, and 7 and 8
// are wins on time. Codes 2 and 6, and a code with no ZIPSU, give no result.
TEST(GibReader, ResultCodes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"GRLT:0,ZIPSU:35,", "B+3.5"},     {"GRLT:0,ZIPSU:30,", "B+3.0"},
      {"GRLT:1,ZIPSU:245,", "W+24.5"},   {"GRLT:1,ZIPSU:5,", "W+0.5"},
      {"GRLT:3,ZIPSU:0,", "B+R"},        {"GRLT:4,ZIPSU:0,", "W+R"},
      {"GRLT:7,ZIPSU:0,", "B+T"},        {"GRLT:8,ZIPSU:0,", "W+T"},
      {"GRLT:2,ZIPSU:0,", std::nullopt}, {"GRLT:6,ZIPSU:0,", std::nullopt},
      {"GRLT:0,", std::nullopt},  // a result without its margin is not used
  };
  for (const auto& [fields, expected] : cases) {
    SCOPED_TRACE(fields);
    auto root = read_gib(info_main(fields + "GONGJE:65,"));
    EXPECT_EQ(root->get_property("RE"), expected);
    // The komi of the main info is only taken together with a result.
    EXPECT_EQ(root->get_property("KM"),
              expected ? std::optional<std::string>("6.5") : std::nullopt);
  }
}

// GONGJE is komi in tenths, so 5 gives "0.5" and 70 gives "7.0". Zero or a missing GONGJE gives no
// KM. Resignation code 3 is used so that the komi is taken at all.
TEST(GibReader, KomiValues) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"GONGJE:65,", "6.5"},       {"GONGJE:70,", "7.0"},    {"GONGJE:5,", "0.5"},
      {"GONGJE:0,", std::nullopt}, {"DUM:0,", std::nullopt},
  };
  for (const auto& [fields, expected] : cases) {
    SCOPED_TRACE(fields);
    auto root = read_gib(info_main("GRLT:3,ZIPSU:0," + fields));
    EXPECT_EQ(root->get_property("KM"), expected);
    EXPECT_EQ(property(*root, "RE"), "B+R");
  }
}

// In the tag, G is komi in tenths, W is the result code and Z is the margin in tenths, so
// "G65,W0,Z35" gives B+3.5 with komi 6.5.
TEST(GibReader, GameTagFillsWhatTheMainInfoLacks) {
  // No result in the main info: result, komi and date all come from the tag.
  auto root = read_gib(info_main("GRLT:9,ZIPSU:0,GONGJE:75,") + game_tag("G65,W0,Z35,"));
  EXPECT_EQ(property(*root, "RE"), "B+3.5");
  EXPECT_EQ(property(*root, "KM"), "6.5");
  EXPECT_EQ(property(*root, "DT"), "2020-06-29");

  // A result in the main info wins over the tag, and so does its komi.
  root = read_gib(info_main("GRLT:4,ZIPSU:0,GONGJE:75,") + game_tag("G65,W0,Z35,"));
  EXPECT_EQ(property(*root, "RE"), "W+R");
  EXPECT_EQ(property(*root, "KM"), "7.5");

  // The tag alone, without a main info line.
  root = read_gib(game_tag("G70,W8,Z0,"));
  EXPECT_EQ(property(*root, "RE"), "W+T");
  EXPECT_EQ(property(*root, "KM"), "7.0");

  // Pieces missing from the tag are skipped; the rest is still taken.
  root = read_gib("\\[GAMETAG=S0,W1,G65,Z,C2020:6:29\\]\n");
  EXPECT_FALSE(root->has_property("RE"));
  EXPECT_FALSE(root->has_property("DT"));
  EXPECT_EQ(property(*root, "KM"), "6.5");
  EXPECT_EQ(main_line(*root).size(), 2u);
}

// The third number after INI is the handicap. 0 and 1 place no stones, 2 to 4 add the corners
// shown, and a missing or non-numeric field is ignored.
TEST(GibReader, HandicapFromIni) {
  const std::pair<std::string, Points> cases[] = {
      {"INI 0 1 2 &4", {"pd", "dp"}},
      {"INI 0 1 3 &4", {"pd", "dp", "dd"}},
      {"INI 0 1 4 &4", {"pd", "dp", "dd", "pp"}},
      {"INI 0 1 1 &4", {}},
      {"INI 0 1 0 &4", {}},
      {"INI 0 1", {}},       // no handicap field: skipped
      {"INI 0 1 x &4", {}},  // not a number: skipped
  };
  for (const auto& [ini, stones] : cases) {
    SCOPED_TRACE(ini);
    // One move follows the INI line so that the record has a node besides the root.
    auto root = read_gib("", ini + "\nSTO 0 2 2 15 3\n");
    EXPECT_EQ(handicap_stones(*root), stones);
    EXPECT_EQ(root->handicap(), stones.empty() ? 0 : static_cast<int>(stones.size()));
    EXPECT_EQ(root->has_property("HA"), !stones.empty());
  }
}

// STO fields are colour (1 is Black), then x, then y counted from the top. So "0 0" is
// Coords{0,18} and "18 18" is Coords{18,0}. Blanks and a trailing CR around a line are ignored.
TEST(GibReader, MoveLines) {
  auto root = read_gib("",
                       "INI 0 1 0 &4\n"
                       "STO 0 2 1 0 0\n"    // top-left corner
                       "STO 0 3 2 18 18\n"  // bottom-right corner
                       "STO 0 4 7 3 3\n"    // any colour but 1 is white
                       "STO 0 5 1 3\n"      // too few fields: skipped
                       "SKI 0 6\n"          // passes are not kept
                       "\t STO 0 7 1 9 9 \r\n");
  EXPECT_EQ(main_line(*root),
            (std::vector<Move>{Move(Coords{0, 18}, "B"), Move(Coords{18, 0}, "W"),
                               Move(Coords{3, 15}, "W"), Move(Coords{9, 9}, "B")}));
}

// An INI line after a move is rejected. Coordinates are reported as x and 18 minus y: y 19 gives
// -1, and y -2147483648 gives 2147483666. A record whose only lines are passes has no valid nodes.
TEST(GibReader, Failures) {
  const std::pair<std::string, std::string> cases[] = {
      {gib_text("", "STO 0 2 1 3 15\nINI 0 1 0 &4\n"), "Node is not root"},
      {gib_text("", "STO 0 2 1 3 15\nINI 0 1\n"), "Node is not root"},
      {gib_text("", "INI 0 1 10 &4\nSTO 0 2 1 3 15\n"), "Handicap 10 out of range"},
      {gib_text("", "INI 0 1 -2 &4\nSTO 0 2 1 3 15\n"), "Handicap -2 out of range"},
      {gib_text("", "  STO 0 2 1 3 19  \n"),
       "Coordinates for move (3,-1) out of range on line STO 0 2 1 3 19"},
      {gib_text("", "STO 0 2 1 19 3\n"),
       "Coordinates for move (19,15) out of range on line STO 0 2 1 19 3"},
      {gib_text("", "STO 0 2 1 -1 3\n"),
       "Coordinates for move (-1,15) out of range on line STO 0 2 1 -1 3"},
      {gib_text("", "STO 0 2 1 3 -2147483648\n"),
       "Coordinates for move (3,2147483666) out of range on line STO 0 2 1 3 -2147483648"},
      {gib_text("", "INI 0 1 0 &4\nSKI 0 2\n"), "No valid nodes found"},
      {"", "No valid nodes found"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    try {
      SGF().parse_gib(text);
      ADD_FAILURE() << "no error";
    } catch (const ParseError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // A move field that is no number fails the read rather than placing a wrong stone.
  EXPECT_THROW(SGF().parse_gib(gib_text("", "STO 0 2 1 three 15\n")), ParseError);
  EXPECT_THROW(SGF().parse_gib(gib_text("", "STO 0 2 1 3 1.5\n")), ParseError);
}

// ---------------------------------------------------------------------------------------------
// Both readers

class TaggedNode : public SGFNode {
 public:
  // Children made through this override are TaggedNodes as well.
  std::unique_ptr<SGFNode> make_node() const override { return std::make_unique<TaggedNode>(); }
};

// The reader's factory builds TaggedNodes. Both records hold a root and two moves, so exactly
// three nodes are visited, and every one of them, the root included, must be a TaggedNode.
TEST(NgfGibReaders, BuildTheReadersNodeKind) {
  SGF reader([] { return std::make_unique<TaggedNode>(); });
  std::vector<std::unique_ptr<SGFNode>> roots;
  roots.push_back(reader.parse_ngf(ngf_text({.handicap = "2"})));
  roots.push_back(reader.parse_gib(gib_text("")));
  for (const auto& root : roots) {
    int count = 0;
    for (SGFNode* node : root->nodes_in_tree()) {
      EXPECT_NE(dynamic_cast<TaggedNode*>(node), nullptr);
      ++count;
    }
    EXPECT_EQ(count, 3);
  }
}

// ---------------------------------------------------------------------------------------------
// Real records, compared with SGF conversions of the same games

std::vector<fs::path> records(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == extension) out.push_back(entry.path());
  // Sorting makes the order of files, and of failure traces, the same on every run.
  std::sort(out.begin(), out.end());
  return out;
}

struct CorpusGame {
  fs::path file;
  std::unique_ptr<SGFNode> ours;
  std::unique_ptr<SGFNode> expected;
};

// Each record read through the file entry point, with the conversion beside it.
std::vector<CorpusGame> corpus_games(const fs::path& dir, const std::string& extension) {
  std::vector<CorpusGame> games;
  for (const fs::path& file : records(dir, extension)) {
    // The conversion sits next to each record, named after its stem with ".expected.sgf" added.
    const fs::path expected = file.parent_path() / (file.stem().string() + ".expected.sgf");
    games.push_back({file, SGF().parse_file(file), SGF().parse_sgf(test::read_file(expected))});
  }
  return games;
}

// Everything but the result, which the conversions do not always give.
void expect_same_game(const CorpusGame& game) {
  const SGFNode& ours = *game.ours;
  const SGFNode& expected = *game.expected;
  for (const char* id : {"PB", "PW", "BR", "WR", "DT"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ours.get_property(id), expected.get_property(id));
  }
  EXPECT_EQ(ours.board_size(), expected.board_size());
  EXPECT_EQ(ours.handicap(), expected.handicap());
  EXPECT_EQ(handicap_stones(ours), handicap_stones(expected));
  EXPECT_EQ(ours.has_property("KM"), expected.has_property("KM"));
  // Komi is compared as a number, so differently written komi strings still match.
  EXPECT_DOUBLE_EQ(ours.komi(), expected.komi());
  EXPECT_EQ(main_line(ours), main_line(expected));
}

TEST(NgfGibCorpus, NgfFilesMatchTheirConversions) {
  DOVELLA_REQUIRE_SHARED(shared);
  auto games = corpus_games(shared / "corpus" / "ngf", ".ngf");
  // An empty corpus directory fails here instead of passing with nothing checked.
  ASSERT_FALSE(games.empty());
  for (const CorpusGame& game : games) {
    SCOPED_TRACE(game.file.filename().string());
    expect_same_game(game);
    EXPECT_EQ(game.ours->get_property("RE"), game.expected->get_property("RE"));
  }
}

TEST(NgfGibCorpus, GibFilesMatchTheirConversions) {
  DOVELLA_REQUIRE_SHARED(shared);
  auto games = corpus_games(shared / "corpus" / "gib", ".gib");
  ASSERT_FALSE(games.empty());
  for (const CorpusGame& game : games) {
    SCOPED_TRACE(game.file.filename().string());
    expect_same_game(game);
    // Records are recognised by a raw search of the file text for result code 6.
    if (test::read_file(game.file).find("GRLT:6,") != std::string::npos) {
      // A loss by disconnection has no result code we can name; the conversion has none either.
      EXPECT_FALSE(game.ours->has_property("RE"));
      EXPECT_FALSE(game.expected->has_property("RE"));
    } else {
      EXPECT_TRUE(game.ours->has_property("RE"));
      EXPECT_EQ(game.ours->get_property("RE"), game.expected->get_property("RE"));
    }
  }
}

TEST(NgfGibCorpus, GibPassesAreNotMoves) {
  // The converted SGF drops the two closing passes (SKI lines); our reader does too, so the
  // game ends on its last stone.
  DOVELLA_REQUIRE_SHARED(shared);
  const fs::path file = shared / "corpus" / "gib" / "Menskit(1D)_zxcv2358(1D)_202006291602.gib";
  // The test is skipped, not failed, when this one record is absent.
  if (!fs::exists(file)) GTEST_SKIP() << file << " not found";
  auto moves = main_line(*SGF().parse_file(file));
  // Only STO lines count, so the two SKI passes do not add to the 260 moves.
  ASSERT_EQ(moves.size(), 260u);
  EXPECT_EQ(moves.back(), Move(Coords{15, 18}, "W"));
}

}  // namespace
}  // namespace dovella
