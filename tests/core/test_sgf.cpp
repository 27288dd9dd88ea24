/*
 * Checks the SGF reader and writer end to end. Text is parsed into a tree of SGFNode objects, and
 * sgf() writes a tree back out, so many cases parse, write and compare with the input. Other tests
 * read game information, moves, players and handicap stones from nodes, then change properties and
 * children and check that lookups, the moves cache and the written text follow. Parse failures
 * surface as ParseError, whose what() text is compared exactly. The SgfFile fixture writes raw
 * bytes to a temporary directory and reads them through parse_file, which is where character-set
 * handling is exercised.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "sgf_parser/encoding.h"
#include "sgf_parser/sgf.h"
#include "test_support.h"

using namespace dovella;

namespace {

// Each call builds a fresh SGF reader, so nothing carries over between parses; the returned root
// owns the whole tree.
std::unique_ptr<SGFNode> parse(std::string_view text) { return SGF().parse_sgf(text); }

// Returns the ParseError message, or the marker "(no error)" when parsing succeeds, so an expected
// failure that does not happen shows as a readable mismatch. Exceptions of any other type
// propagate and fail the test.
std::string parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const ParseError& e) {
    return e.what();
  }
  return "(no error)";
}

// Collecting into a set makes comparisons ignore order and merge duplicates, so a check of the set
// size also proves the points are distinct.
std::set<std::string> sgf_points(const std::vector<Move>& moves, BoardSize size) {
  std::set<std::string> out;
  for (const auto& m : moves) out.insert(m.sgf(size));
  return out;
}

}  // namespace

// Each text is already in the writer's own form, so parse followed by sgf() must give it back byte
// for byte: root properties, variations, escaped ']' and '\\' in values, and list values.
TEST(SgfRead, TextsThatWriteBackUnchanged) {
  for (const char* text : {"(;GM[1]FF[4]SZ[19];B[pd];W[dp])", "(;B[aa](;W[bb])(;W[cc]))",
                           "(;C[a \\] b \\\\ c])", "(;AB[aa][bb][cc])",
                           "(;SZ[9](;B[ee](;W[dd])(;W[cc];B[cd]))(;B[dd]))"}) {
    EXPECT_EQ(parse(text)->sgf(), text);
  }
}

TEST(SgfRead, TreeShape) {
  auto root = parse("(;GM[1]FF[4]SZ[19];B[pd];W[dp])");
  // GM, FF and SZ all sit on the root; the first ';B' starts its only child.
  EXPECT_EQ(root->properties().size(), 3u);
  ASSERT_EQ(root->children().size(), 1u);
  SGFNode* b = root->children()[0].get();
  EXPECT_EQ(b->get_property("B", ""), "pd");
  ASSERT_EQ(b->children().size(), 1u);
  // The SGF row letter counts from the top and the coordinate from the bottom, so on a 19 board
  // 'dp' is column 3 and row 18 - 15 = 3.
  EXPECT_EQ(b->children()[0]->move(), Move(Coords{3, 3}, "W"));
  EXPECT_EQ(b->children()[0]->depth(), 2);
  EXPECT_EQ(b->children()[0]->root(), root.get());

  // A variation at the root: B[aa] stays on the root itself, and each bracketed branch becomes one
  // child in written order.
  auto branched = parse("(;B[aa](;W[bb])(;W[cc]))");
  EXPECT_EQ(branched->get_property("B", ""), "aa");
  ASSERT_EQ(branched->children().size(), 2u);
  EXPECT_EQ(branched->children()[1]->get_property("W", ""), "cc");
}

TEST(SgfRead, ValuesEscapesAndWhiteSpace) {
  // Text before the first '(' and after the game tree is ignored; whitespace between AB's
  // bracketed values still joins them into one list.
  auto root = parse("junk (;C[a \\] b \\\\ c]PB[x\\:y\\\ny]AB[aa]\n  [bb]  [cc]) trailing");
  EXPECT_EQ(root->get_property("C", ""), "a ] b \\ c");
  // Other escapes are kept as written, soft line breaks included.
  EXPECT_EQ(root->get_property("PB", ""), "x\\:y\\\ny");
  EXPECT_EQ(root->get_list_property("AB"), (std::vector<std::string>{"aa", "bb", "cc"}));
  // The backslashes kept in PB are stored literally, so the writer escapes each one, turning every
  // single backslash into two.
  EXPECT_EQ(root->sgf(), "(;C[a \\] b \\\\ c]PB[x\\\\:y\\\\\ny]AB[aa][bb][cc])");
  // Written again, the value reads back the same.
  EXPECT_EQ(parse(root->sgf())->get_property("PB", ""), "x\\:y\\\ny");
}

TEST(SgfRead, OnlyTheFirstGameTreeAndLongIdentifiers) {
  // The second game tree, with GN[two], is dropped, so the root keeps only its one B child.
  auto root = parse("(;GN[one];B[aa])(;GN[two];B[bb])");
  EXPECT_EQ(root->get_property("GN", ""), "one");
  EXPECT_EQ(root->children().size(), 1u);
  // Old long-form identifiers keep their capitals only, merging with existing values.
  auto lf = parse("(;AB[aa]AddBlack[bb]CoPyright[x])");
  // The value from AddBlack lands after aa, in reading order.
  EXPECT_EQ(lf->get_list_property("AB"), (std::vector<std::string>{"aa", "bb"}));
  EXPECT_EQ(lf->get_property("CP", ""), "x");
}

TEST(SgfRead, EmptyNodesAndTheFinalSemicolon) {
  // The trailing ';' adds no child, because an empty last node is dropped.
  EXPECT_EQ(parse("(;B[aa];)")->children().size(), 0u);
  // Whitespace after the final ';' is tolerated, and the empty node still vanishes from the
  // output.
  EXPECT_EQ(parse("(;B[aa];  \n)")->sgf(), "(;B[aa])");
  // A run of semicolons fills one node: an empty node is reused rather than followed.
  EXPECT_EQ(parse("(;SZ[9];;B[aa])")->sgf(), "(;SZ[9];B[aa])");
  // "(" and ";" apart, as some writers put them.
  EXPECT_EQ(parse("(\n;\nSZ[9]\n;\nB[aa]\n)")->sgf(), "(;SZ[9];B[aa])");
}

TEST(SgfRead, FailureMessages) {
  EXPECT_EQ(parse_error("(;B[aa]"), "Parse Error: expected ')' at end of input.");
  EXPECT_EQ(parse_error("xyz"), "Parse error: Expected '(' at start, found xyz");
  // The text quoted after 'found' is cut to 50 characters: 60 x's in, 50 shown.
  EXPECT_EQ(parse_error(std::string(60, 'x')), "Parse error: Expected '(' at start, found " + std::string(50, 'x'));
  // The quote starts at the bad character and is cut to 25 characters; the shorter remainders
  // below are quoted whole.
  EXPECT_EQ(parse_error("(;B[aa]%W[bb];C[this text is long enough to cut])"),
            "Parse Error: unexpected character at %W[bb];C[this text is lon");
  // An identifier with no bracketed value is rejected at that identifier.
  EXPECT_EQ(parse_error("(;B[aa]C)"), "Parse Error: unexpected character at C)");
  // An unterminated value fails at its identifier too, not with the missing ')' message.
  EXPECT_EQ(parse_error("(;B[aa]C[never closed"), "Parse Error: unexpected character at C[never closed");
  // The message counts characters, not bytes.
  EXPECT_EQ(parse_error("(;B[aa]\xE7\x99\xBD\xE7\x99\xBD)"), "Parse Error: unexpected character at \xE7\x99\xBD\xE7\x99\xBD)");
}

// Each level opens a new variation holding one B node, so the reader and the writer must both
// handle 100,000 levels of nesting.
TEST(SgfRead, DeeplyNestedVariationsDoNotExhaustTheStack) {
  const int depth = 100000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += "(;B[aa]";
  std::string closed = text + std::string(depth, ')');
  auto root = parse(closed);
  int levels = 0;
  for (const SGFNode* n = root.get(); !n->children().empty(); n = n->children()[0].get()) ++levels;
  // The outermost B sits on the root, so 100,000 levels give 99,999 links below it.
  EXPECT_EQ(levels, depth - 1);
  // Each inner level is an only child, so the written text loses one '(' and one ')' per level: 2
  // × 99,999 characters.
  EXPECT_EQ(root->sgf().size(), closed.size() - 2 * (depth - 1));  // single children need no brackets
  // Without the closing run, the same depth must still end in the end-of-input message.
  EXPECT_EQ(parse_error(text), "Parse Error: expected ')' at end of input.");
}

// The expected KM depends on the root's AP, HA and RU values together, and it is already changed
// when get_property reads it after parsing. The same KM[0] gives different komi under different
// rules and handicaps, a second AP value is enough to trigger the change, and a root with another
// AP keeps its KM text as written.
TEST(SgfRead, FoxKomiCorrection) {
  struct Case {
    const char* props;
    const char* komi;
  } cases[] = {
      {"AP[foxwq]HA[2]KM[0]", "0.5"},         {"AP[foxwq]RU[Chinese]KM[375]", "7.5"},
      {"AP[foxwq]RU[cn]KM[0]", "7.5"},        {"AP[foxwq]RU[Japanese]KM[0]", "6.5"},
      {"AP[foxwq]KM[0]", "6.5"},              {"AP[GNU Go:3.8]AP[foxwq]KM[0]", "6.5"},
      {"AP[YuanYu]RU[Chinese]KM[750]", "750"},
  };
  for (const auto& c : cases) {
    auto root = parse(std::string("(;") + c.props + ")");
    // Streaming c.props names the failing case in the gtest output.
    EXPECT_EQ(root->get_property("KM", ""), c.komi) << c.props;
  }
}

TEST(SgfGameInfo, BoardSizeKomiHandicapRules) {
  // SZ takes either one size or 'columns:rows'; with no SZ the board is 19 by 19.
  EXPECT_EQ(parse("(;SZ[9:13])")->board_size(), (BoardSize{9, 13}));
  EXPECT_EQ(parse("(;SZ[13])")->board_size(), (BoardSize{13, 13}));
  EXPECT_EQ(parse("(;B[aa])")->board_size(), (BoardSize{19, 19}));
  // A non-numeric size, whole or in either half, ends in ParseError.
  EXPECT_THROW(parse("(;SZ[big])")->board_size(), ParseError);
  EXPECT_THROW(parse("(;SZ[9:x])")->board_size(), ParseError);
  // Game info is read from the root even when asked on a child. KM[6,5] uses a comma, HA[7.5]
  // gives handicap 0, and RU comes back as written.
  auto root = parse("(;KM[6,5]HA[7.5]RU[chinese];B[aa])");
  SGFNode* child = root->children()[0].get();
  EXPECT_EQ(child->komi(), 6.5);  // unreadable komi falls back to the default
  EXPECT_EQ(child->handicap(), 0);
  EXPECT_EQ(child->ruleset(), "chinese");
  EXPECT_EQ(parse("(;KM[0.5]HA[3])")->komi(), 0.5);
  EXPECT_EQ(parse("(;KM[0.5]HA[3])")->handicap(), 3);
  // With no RU the ruleset is 'japanese'.
  EXPECT_EQ(parse("(;)")->ruleset(), "japanese");
}

TEST(SgfMoves, MovesPlacementsAndDepth) {
  // AB[aa:cc] is a rectangle of 3 × 3 = 9 points; with AW[dd] that gives 10 placements. B[tt] on a
  // 19 board is a pass.
  auto root = parse("(;SZ[19]AB[aa:cc]AW[dd];B[tt];AE[aa]C[cleared];W[pd]B[dp])");
  EXPECT_EQ(sgf_points(root->placements(), {19, 19}).size(), 10u);
  EXPECT_EQ(sgf_points(root->placements(), {19, 19}),
            (std::set<std::string>{"aa", "ab", "ac", "ba", "bb", "bc", "ca", "cb", "cc", "dd"}));
  SGFNode* pass = root->children()[0].get();
  EXPECT_TRUE(pass->is_pass());
  EXPECT_EQ(pass->depth(), 1);
  SGFNode* ae = pass->children()[0].get();
  // A node holding only AE and C has no moves or placements; the points of AE come back from
  // clear_placements() with an empty player.
  EXPECT_TRUE(ae->moves()->empty());
  EXPECT_TRUE(ae->placements().empty());
  EXPECT_EQ(ae->clear_placements(), std::vector<Move>{Move(Coords{0, 18}, "")});
  // Depth counts moves from the root: the pass gives 1, and the AE node adds none.
  EXPECT_EQ(ae->depth(), pass->depth());
  // A node with both W and B holds two moves, so depth rises by 2, to 3, and move() has no single
  // value.
  SGFNode* two = ae->children()[0].get();
  ASSERT_EQ(two->moves()->size(), 2u);
  EXPECT_EQ(two->moves()->front().player, "B");  // black first whatever the writing order
  EXPECT_FALSE(two->move().has_value());
  EXPECT_EQ(two->depth(), 3);
  // Rectangles keep only points on the board; the moves cache follows property changes.
  auto small = parse("(;SZ[3]AB[ab:ez]B[aa])");
  EXPECT_EQ(small->placements().size(), 6u);
  // set_property must refresh the cached moves: 'bb' on a 3 board reads as Coords{1, 1}, and 6
  // placements plus this move make 7.
  small->set_property("B", std::string("bb"));
  EXPECT_EQ(small->move(), Move(Coords{1, 1}, "B"));
  EXPECT_EQ(small->move_with_placements().size(), 7u);
}

TEST(SgfPlayers, WhoMovesFirstAndNext) {
  struct Case {
    const char* text;
    const char* initial;
  } cases[] = {
      {"(;PL[ b ])", "B"},          {"(;PL[W];B[aa])", "W"},      {"(;AB[aa][bb]HA[2])", "W"},
      {"(;AB[aa]AW[bb])", "B"},     {"(;AB[aa]HA[2];B[bb])", "B"}, {"(;)", "B"},
      {"(;(;W[aa])(;B[bb]))", "W"},
  };
  // PL is trimmed and beats a following B move. Black stones with HA and no white stones give W,
  // and an AW stone gives B. A B move in the first child overrides the handicap case. A first
  // variation starting with W gives W, and with nothing to go on the result is B.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text)->initial_player(), c.initial) << c.text;

  // The comment-only node has no move, so next_player carries W past it from B[aa].
  auto root = parse("(;SZ[9];B[aa];C[comment only];W[bb]B[cc])");
  SGFNode* b = root->children()[0].get();
  SGFNode* comment = b->children()[0].get();
  EXPECT_EQ(root->next_player(), "B");
  EXPECT_EQ(root->player(), "W");
  EXPECT_EQ(b->next_player(), "W");
  EXPECT_EQ(comment->next_player(), "W");
  EXPECT_EQ(comment->children()[0]->next_player(), "W");  // B wins over W in a node
  // A root with only a black stone placed still reports player() as B.
  EXPECT_EQ(parse("(;AB[aa])")->player(), "B");
}

TEST(SgfTree, PlayReusesChildrenAndTraversals) {
  auto root = parse("(;SZ[9](;B[aa];W[bb])(;B[cc]))");
  SGFNode* existing = root->children()[1].get();
  // On a 9 board Coords{2, 6} is 'cc', so play() returns the second branch's existing child
  // instead of adding one.
  EXPECT_EQ(root->play(Move(Coords{2, 6}, "B")), existing);
  // The same point for W matches no child, so a third child is appended.
  SGFNode* fresh = root->play(Move(Coords{2, 6}, "W"));
  EXPECT_EQ(root->children().size(), 3u);
  EXPECT_EQ(fresh->get_property("W", ""), "cc");
  std::vector<std::string> order;
  // Records the first value of each node's first property, or an empty string for a node with
  // none.
  for (SGFNode* n : root->nodes_in_tree()) order.push_back(n->properties().empty() ? "" : n->properties()[0].values[0]);
  // The order 9, aa, cc, cc, bb is level by level: the root, then its three children, then the
  // grandchild bb.
  EXPECT_EQ(order, (std::vector<std::string>{"9", "aa", "cc", "cc", "bb"}));
  SGFNode* leaf = root->children()[0]->children()[0].get();
  // The path includes both ends: the root, B[aa] and the leaf W[bb].
  EXPECT_EQ(leaf->nodes_from_root().size(), 3u);
  EXPECT_EQ(leaf->nodes_from_root().front(), root.get());
  // remove_child hands back ownership of the removed subtree, whose root then has no parent.
  auto detached = root->remove_child(fresh);
  EXPECT_TRUE(detached && detached->is_root());
  EXPECT_EQ(root->children().size(), 2u);
}

// Values set from program types are formatted by the writer: 7.0 keeps its decimal, and ']' in a
// string is escaped.
TEST(SgfWrite, ProgramValuesAndEmptyLists) {
  SGFNode root;
  root.set_property("SZ", 19);
  root.set_property("KM", 7.0);
  root.set_property("HA", 2);
  // An empty list still counts as present but has no first value, and it writes nothing: XX is
  // absent from the expected text.
  root.set_property("XX", std::vector<std::string>{});
  root.set_property("C", std::string("a]b"));
  EXPECT_TRUE(root.has_property("XX"));
  EXPECT_FALSE(root.get_property("XX").has_value());
  // On the 19 board Coords{3, 15} is written 'dd', since the row letter is 18 - 15 = 3.
  root.new_child(Move(Coords{3, 15}, "B"));
  EXPECT_EQ(root.sgf(), "(;SZ[19]KM[7.0]HA[2]C[a\\]b];B[dd])");
  root.set_property("SZ", 13);  // an existing identifier keeps its place
  EXPECT_EQ(root.properties()[0].id, "SZ");
  // clear_property returns the removed values, and an empty optional when the identifier is
  // already gone.
  EXPECT_EQ(root.clear_property("C")->front(), "a]b");
  EXPECT_FALSE(root.clear_property("C").has_value());
}

// One expected layout: board size, stone count, the tygem flag, and the AB points as a set; with
// the flag, three stones take dd instead of pp.
struct HandicapCase {
  BoardSize size;
  int count;
  bool tygem;
  std::set<std::string> points;
};

// On 19×19 the corners sit on the fourth line (d, p), and from five stones up side points or the
// centre jj are added. 9×9 uses the third line (c, g), 13×13 uses d and j, 9×13 mixes them per
// axis, and 2×2 gets no stones.
TEST(SgfHandicap, StonePlacement) {
  const HandicapCase cases[] = {
      {{19, 19}, 2, false, {"pd", "dp"}},
      {{19, 19}, 3, false, {"pd", "dp", "pp"}},
      {{19, 19}, 3, true, {"pd", "dp", "dd"}},
      {{19, 19}, 4, false, {"pd", "dp", "pp", "dd"}},
      {{19, 19}, 5, false, {"pd", "dp", "pp", "dd", "jj"}},
      {{19, 19}, 6, false, {"pd", "dp", "pp", "dd", "dj", "pj"}},
      {{19, 19}, 7, false, {"pd", "dp", "pp", "dd", "jj", "dj", "pj"}},
      {{19, 19}, 8, false, {"pd", "dp", "pp", "dd", "dj", "pj", "jp", "jd"}},
      {{19, 19}, 9, false, {"pd", "dp", "pp", "dd", "jj", "dj", "pj", "jp", "jd"}},
      {{9, 9}, 4, false, {"gc", "cg", "gg", "cc"}},
      {{13, 13}, 2, false, {"jd", "dj"}},
      {{9, 13}, 2, false, {"gd", "cj"}},
      {{2, 2}, 4, false, {}},
  };
  for (const auto& c : cases) {
    SGFNode root;
    // SZ is set as 'columns:rows' text, so square and non-square boards share one loop.
    root.set_property("SZ", std::to_string(c.size.first) + ":" + std::to_string(c.size.second));
    root.place_handicap_stones(c.count, c.tygem);
    auto values = root.get_list_property("AB");
    EXPECT_EQ(std::set<std::string>(values.begin(), values.end()), c.points)
        << c.size.first << "x" << c.size.second << " " << c.count;
  }
}

TEST(SgfHandicap, MoreThanNineStonesAreDistinctAndRepeatable) {
  for (int count : {10, 13, 16, 25}) {
    // Two separate nodes must receive identical lists in the same order, so the layout does not
    // vary between calls.
    SGFNode a, b;
    a.place_handicap_stones(count);
    b.place_handicap_stones(count);
    auto stones = a.get_list_property("AB");
    EXPECT_EQ(std::set<std::string>(stones.begin(), stones.end()).size(), static_cast<std::size_t>(count));
    EXPECT_EQ(stones, b.get_list_property("AB"));
  }
  SGFNode root;
  root.place_handicap_stones(16);
  auto stones = root.get_list_property("AB");
  // The four corner star points come first: they lie farthest from the centre.
  EXPECT_EQ(std::set<std::string>(stones.begin(), stones.begin() + 4),
            (std::set<std::string>{"dd", "dp", "pd", "pp"}));
}

// Fixture that writes test bytes to a file in a temporary directory and reads them back with
// parse_file, optionally forcing an encoding.
class SgfFile : public ::testing::Test {
 protected:
  std::unique_ptr<SGFNode> read_bytes(const std::string& name, const std::string& bytes,
                                      std::optional<std::string> encoding = std::nullopt) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before parse_file opens it; binary mode keeps the bytes as given.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return SGF().parse_file(dir_ / name, encoding);
  }
  test::TempDir dir_;
};

// Bad bytes are dropped one at a time, and the valid text on either side survives unchanged.
TEST(SanitizeUtf8, KeepsValidSequencesAndDropsEveryOtherByte) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xE7\x99\xBD\xE6\xA3\x8B", "\xE7\x99\xBD\xE6\xA3\x8B"},      // 白棋 stays whole
      {"\xFF" "ab\xFE", "ab"},                                           // bad bytes at both ends
      {"a\xE7\x99" "b", "ab"},                                               // a cut-off sequence
      {"\xC0\xAF\xE0\x80\xAF\xED\xA0\x80x", "x"},                       // overlong and surrogate forms
      {"\xF0\x9F\x98\x80\xF4\x90\x80\x80", "\xF0\x9F\x98\x80"},      // beyond U+10FFFF dropped
      {"\xC3\xA9\x80\xC3\xA9", "\xC3\xA9\xC3\xA9"},                      // a stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
}

TEST_F(SgfFile, EncodingIsDeclaredDetectedOrGiven) {
  // GB2312 bytes for the name; with CA declared, and without (the detector's guess becomes GBK).
  const std::string gb_name = "\xB0\xD7\xC6\xE5";  // 白棋
  const std::string utf8_name = "\xE7\x99\xBD\xE6\xA3\x8B";
  // With CA declared, the bytes are converted to UTF-8 before values are stored.
  EXPECT_EQ(read_bytes("a.sgf", "(;CA[gb2312]PW[" + gb_name + "])")->get_property("PW", ""), utf8_name);
  // With no CA, the detector needs the long run of name bytes in C to settle on an encoding under
  // which PW decodes correctly.
  std::string long_comment = "(;GM[1]FF[4]SZ[19]PW[" + gb_name + gb_name + gb_name + "]C[";
  for (int i = 0; i < 20; ++i) long_comment += gb_name;
  EXPECT_EQ(read_bytes("b.sgf", long_comment + "])")->get_property("PW", ""), utf8_name + utf8_name + utf8_name);
  // Given encodings win; unknown names read as UTF-8 with undecodable bytes dropped.
  EXPECT_EQ(read_bytes("c.sgf", "(;PW[\xE9t\xE9])", "latin1")->get_property("PW", ""), "\xC3\xA9t\xC3\xA9");
  // Both the 0xFF byte and the cut-off sequence after it are dropped, leaving 'ok'.
  EXPECT_EQ(read_bytes("d.sgf", "(;CA[no-such-charset]PW[ok\xFF\xE7\x99])")->get_property("PW", ""), "ok");
  // Fox records are UTF-8 whatever they declare.
  EXPECT_EQ(read_bytes("e.sgf", "(;CA[gb2312]AP[foxwq]PW[" + utf8_name + "])")->get_property("PW", ""), utf8_name);
  // A missing file must throw an exception derived from std::runtime_error.
  EXPECT_THROW(SGF().parse_file(dir_ / "missing.sgf"), std::runtime_error);
}

TEST_F(SgfFile, KindComesFromTheFileName) {
  EXPECT_THROW(read_bytes("x.GIB", "(;B[aa])"), ParseError);  // read as GIB: no moves
  // A name ending in '.txt' is still read as SGF text.
  EXPECT_NO_THROW(read_bytes("x.sgf.txt", "(;B[aa])"));
}

TEST(SgfRead, ANodeWithManyIdentifiersReadsAndWritesBack) {
  // 200,000 distinct identifiers in one node: each lookup while reading must not scan the
  // ones before it.
  const int count = 200000;
  // Writes i in base 26 as four capitals after X, least significant digit first: 0 gives XAAAA,
  // and 26^4 = 456,976 keeps all 200,000 distinct.
  auto id = [](int i) {
    std::string s = "X";
    for (int k = 0; k < 4; ++k, i /= 26) s.push_back(static_cast<char>('A' + i % 26));
    return s;
  };
  std::string text = "(;";
  for (int i = 0; i < count; ++i) text += id(i) + "[" + std::to_string(i) + "]";
  text += ")";
  auto root = parse(text);
  ASSERT_EQ(root->properties().size(), static_cast<std::size_t>(count));
  EXPECT_EQ(root->get_property(id(count - 1)), std::to_string(count - 1));
  EXPECT_EQ(root->sgf(), text);

  // The lookup stays right while identifiers come and go and values are appended.
  for (int i : {0, 2, count / 2}) EXPECT_TRUE(root->clear_property(id(i)));
  EXPECT_FALSE(root->has_property(id(0)));
  EXPECT_EQ(root->get_property(id(1)), "1");
  EXPECT_EQ(root->get_property(id(count - 1)), std::to_string(count - 1));
  // A removed identifier that is set again goes to the end, as the last check confirms.
  root->set_property(id(0), "again");
  // add_list_property appends to the existing values of id(1) instead of replacing them.
  root->add_list_property(id(1), PropertyValues{"more"});
  EXPECT_EQ(root->get_property(id(0)), "again");
  EXPECT_EQ(root->get_list_property(id(1)), (std::vector<std::string>{"1", "more"}));
  EXPECT_EQ(root->properties().back().id, id(0));
}

TEST(SgfNode, LookupAcrossTheIndexThreshold) {
  // Nodes grow past the size where lookups use an index and shrink back below it.
  SGFNode node;
  std::vector<std::string> ids;
  // After each addition every earlier identifier is looked up again, so a stale index shows at the
  // exact size where it appears.
  for (int i = 0; i < 30; ++i) {
    ids.push_back("P" + std::to_string(i));
    node.set_property(ids.back(), i);
    for (int k = 0; k <= i; ++k) ASSERT_EQ(node.get_property(ids[k]), std::to_string(k)) << "after adding " << i;
  }
  // Odd identifiers are removed from the top down. After removing i, every id below i is present,
  // and those at or above i remain only if even.
  for (int i = 29; i >= 0; i -= 2) {
    node.clear_property(ids[i]);
    for (int k = 0; k < 30; ++k)
      ASSERT_EQ(node.has_property(ids[k]), k < i ? true : (k % 2 == 0)) << "after removing " << i;
  }
  // 15 odd identifiers removed, 15 even ones left.
  EXPECT_EQ(node.properties().size(), 15u);
}
