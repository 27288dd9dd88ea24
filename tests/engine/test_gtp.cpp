/*
 * Tests the GTP front end in two ways: in-process, through Gtp::run for whole scripts and
 * Gtp::handle_line for single commands, and as a child process fed over standard input. The
 * helpers split each framed answer into a success flag and its text, and replay lists of moves
 * that must all be accepted. Each test builds its own Gtp, so board size, komi and move history
 * never carry over from one test to the next. Two shared move lists set up a 5x5 ko and a 5x5
 * board split by walls, whose area counts give exact scores.
 */
#include "dovella_engine/gtp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dovella_engine/protocol.h"
#include "test_support.h"

namespace dovella::engine {
namespace {

// Feeds the whole text to the engine and returns everything it answered.
std::string talk(Gtp& gtp, const std::string& input) {
  // The whole input is read from a string stream, so run stops at its end and the output holds
  // every answer in order.
  std::istringstream in(input);
  std::ostringstream out;
  gtp.run(in, out);
  return out.str();
}

// The answer to a single command, without the "= " / "? " prefix kept apart.
struct Answer {
  bool ok;
  std::string text;
};

// ask is only given commands without an id, so every answer opens with a two-character prefix ("=
// " or "? ") and ends with a blank line; substr(2, size - 4) strips both, for example "= true\n\n"
// (8 characters) gives substr(2, 4) = "true".
Answer ask(Gtp& gtp, const std::string& command) {
  std::ostringstream out;
  gtp.handle_line(command, out);
  const std::string s = out.str();
  // The shortest framed answer, "= \n\n", is 4 characters, so this check also guards the substr
  // calls below.
  EXPECT_GE(s.size(), 4u) << command;
  EXPECT_EQ(s.substr(s.size() - 2), "\n\n") << command;
  return {s[0] == '=', s.substr(2, s.size() - 4)};
}

// A refused move fails the test and returns from this helper, so the remaining moves of that call
// are skipped.
void play_all(Gtp& gtp, const std::vector<std::string>& moves) {
  for (const auto& m : moves) {
    const Answer a = ask(gtp, "play " + m);
    ASSERT_TRUE(a.ok) << m << ": " << a.text;
  }
}

// Expected: an id is echoed straight after "=" or "?"; comment lines, empty lines and
// whitespace-only lines get no answer at all; a trailing comment and "\r" are dropped; quit is
// answered and ends reading, so the final "name" gets no answer.
TEST(Gtp, FramesAnswersWithIdsAndSkipsCommentsAndBlankLines) {
  Gtp gtp;
  const std::string out = talk(gtp,
                               "1 protocol_version\n"
                               "# a comment line\n"
                               "\n"
                               "   \t\n"
                               "\tname   # trailing comment\r\n"
                               "22 known_command genmove\n"
                               "known_command fly\n"
                               "5 fly\n"
                               "3 boardsize 1\n"
                               "7 quit\n"
                               "name\n");
  EXPECT_EQ(out,
            "=1 2\n\n"
            "= Dovella engine\n\n"
            "=22 true\n\n"
            "= false\n\n"
            "?5 unknown command\n\n"
            "?3 unacceptable size\n\n"
            "=7 \n\n");
}

// The line is MAX_LINE_BYTES characters longer than any legal move, so it is refused without an id
// and reading goes on with the next line, which keeps its id 7.
TEST(Gtp, AnswersAnOverlongLineWithAnErrorAndGoesOn) {
  Gtp gtp;
  EXPECT_EQ(talk(gtp, "play b " + std::string(MAX_LINE_BYTES, 'A') + "1\n7 name\n"),
            "? line too long\n\n=7 Dovella engine\n\n");
}

// Each listed name must be known, and sending it with stray words must reach its handler: any
// error may come back except "unknown command". The list must hold at least 14 names.
TEST(Gtp, ListsOnlyCommandsItKnows) {
  Gtp gtp;
  const Answer list = ask(gtp, "list_commands");
  ASSERT_TRUE(list.ok);
  std::istringstream names(list.text);
  int count = 0;
  for (std::string name; std::getline(names, name); ++count) {
    EXPECT_EQ(ask(gtp, "known_command " + name).text, "true") << name;
    EXPECT_NE(ask(gtp, name + " extra words that no command takes").text, "unknown command");
  }
  EXPECT_GE(count, 14);
  EXPECT_FALSE(ask(gtp, "version").text.empty());
}

// Each case gets a fresh 9x9 board. Sizes 1 and 26 fall outside the accepted range; I5 is refused
// because GTP columns skip I; K10 lies off a 9x9 board; D4 is already occupied, so neither colour
// may play it.
TEST(Gtp, RejectsBadArgumentsWithTheirErrors) {
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"boardsize 1", "unacceptable size"},
      {"boardsize 26", "unacceptable size"},
      {"boardsize nine", "syntax error"},
      {"boardsize 9.5", "syntax error"},
      {"boardsize", "syntax error"},
      {"komi much", "syntax error"},
      {"play b", "syntax error"},
      {"play purple D4", "syntax error"},
      {"play b I5", "syntax error"},
      {"play b K10", "syntax error"},
      {"play b AAAAAAAAAA1", "syntax error"},
      {"play b D4", "illegal move"},
      {"play w D4", "illegal move"},
      {"genmove", "syntax error"},
      {"genmove purple", "syntax error"},
      {"undo", "cannot undo"},
      {"known_command", "syntax error"},
  };
  for (const Case& c : cases) {
    Gtp gtp;
    ASSERT_TRUE(ask(gtp, "boardsize 9").ok);
    // Every case but the first undo finds D4 taken.
    if (std::string(c.command) != "undo") {
      ASSERT_TRUE(ask(gtp, "play b D4").ok);
    }
    // The board is snapshotted as text so that a refused command can be shown to change nothing.
    const std::string before = gtp.board().to_string();
    const Answer a = ask(gtp, c.command);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.text, c.error) << c.command;
    EXPECT_EQ(gtp.board().to_string(), before) << c.command << " changed the board";
  }
}

// On 5x5, White's B4 takes Black's C4, so Black may not take back at once.
const std::vector<std::string> KO_5X5 = {"b B5", "w C5", "b A4", "w D4", "b B3", "w C3", "b C4", "w B4"};

// The 5x5 ko: Black's immediate retake at C4 is refused. After one exchange elsewhere the retake
// is legal and removes White's stone at B4, so Black's captures become 1. White's A2 and B1 then
// leave A1 with no liberty, and a Black stone there would capture nothing.
TEST(Gtp, RefusesKoRecaptureAndSuicide) {
  Gtp gtp;
  ask(gtp, "boardsize 5");
  play_all(gtp, KO_5X5);
  EXPECT_EQ(ask(gtp, "play b C4").text, "illegal move");
  // Once a move has been played elsewhere the ko may be taken.
  play_all(gtp, {"b E1", "w E2", "b C4"});
  EXPECT_EQ(gtp.board().captures(BLACK), 1);
  play_all(gtp, {"w A2", "w B1"});
  EXPECT_EQ(ask(gtp, "play b A1").text, "illegal move") << "suicide of a single stone";
}

// Three seeds vary the search. The is_legal check shows that after the two passes the simple ko
// rule allows C4 (point(2, 1), column C, second row from the top of a 5x5 board), so only the
// position history can rule it out.
TEST(Gtp, GenmoveNeverRecreatesAnEarlierPosition) {
  // Two passes lift the ko ban, but taking back at C4 would bring back the
  // position before White's capture, and games must not cycle.
  for (std::uint64_t seed : {1, 2, 3}) {
    Gtp gtp(GtpOptions{100, seed, {}});
    ask(gtp, "boardsize 5");
    play_all(gtp, KO_5X5);
    play_all(gtp, {"b pass", "w pass"});
    EXPECT_TRUE(gtp.board().is_legal(gtp.board().point(2, 1), BLACK));
    EXPECT_NE(ask(gtp, "genmove b").text, "C4") << "seed " << seed;
  }
}

// positions[i] and white_captures[i] hold the board and White's captures after the first i moves,
// with index 0 being the empty board.
TEST(Gtp, UndoRestoresEachEarlierPositionAndKoBan) {
  Gtp gtp;
  ask(gtp, "boardsize 5");
  std::vector<std::string> moves = KO_5X5;
  moves.push_back("b E1");
  std::vector<std::string> positions{gtp.board().to_string()};
  std::vector<int> white_captures{0};
  for (const auto& m : moves) {
    play_all(gtp, {m});
    positions.push_back(gtp.board().to_string());
    white_captures.push_back(gtp.board().captures(WHITE));
  }
  // White's B4 in the ko sequence took one Black stone, at C4.
  ASSERT_EQ(white_captures.back(), 1);
  // Black's E1 lifted the ko; taking it back must bring the ban back too.
  ASSERT_TRUE(ask(gtp, "undo").ok);
  EXPECT_EQ(gtp.board().to_string(), positions[moves.size() - 1]);
  EXPECT_EQ(ask(gtp, "play b C4").text, "illegal move");
  // The first undo left the position after 8 moves; this loop counts i down from 7 to 0, so after
  // it all 9 moves are undone and one further undo must fail.
  for (std::size_t i = moves.size() - 1; i-- > 0;) {
    ASSERT_TRUE(ask(gtp, "undo").ok);
    EXPECT_EQ(gtp.board().to_string(), positions[i]) << "after undoing to move " << i;
    EXPECT_EQ(gtp.board().captures(WHITE), white_captures[i]);
  }
  EXPECT_EQ(ask(gtp, "undo").text, "cannot undo");
}

TEST(Gtp, GenmovePlaysALegalMoveForTheColourAsked) {
  // White is asked to move twice in a row, so genmove must use the colour given rather than
  // alternating; the board copy taken before each genmove is the one legality is judged on.
  Gtp gtp(GtpOptions{40, 3, {}});
  ask(gtp, "boardsize 9");
  play_all(gtp, {"b E5", "w C3", "b G7"});
  const std::string played = gtp.board().to_string();
  for (const char* colour : {"w", "w", "b"}) {
    const Board before = gtp.board();
    const Answer a = ask(gtp, std::string("genmove ") + colour);
    ASSERT_TRUE(a.ok) << a.text;
    const auto point = parse_location(before, a.text);
    ASSERT_TRUE(point.has_value()) << a.text;
    ASSERT_NE(*point, PASS);
    const Colour c = colour[0] == 'b' ? BLACK : WHITE;
    EXPECT_TRUE(before.is_legal(*point, c)) << a.text;
    EXPECT_EQ(gtp.board().at(*point), c) << a.text;
  }
  // Generated moves join the history like played ones.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ask(gtp, "undo").ok);
  EXPECT_EQ(gtp.board().to_string(), played);
}

// Black walls off columns A to C of a 5x5 board, White D and E: 15 points to 10.
const std::vector<std::string> SPLIT_5X5 = {"b C1", "w D1", "b C2", "w D2", "b C3",
                                            "w D3", "b C4", "w D4", "b C5", "w D5"};

// Black's area is 15 points and White's 10, a margin of 5: komi 0.5 gives B+4.5, komi 5 gives a
// tie written "0", komi 7.5 gives W+2.5 and komi -1 gives B+6. With nothing played, the default
// komi decides the score, W+7.5.
TEST(Gtp, FinalScoreCountsAreaWithKomi) {
  struct Case {
    const char* komi;
    const char* score;
  };
  for (const Case& c : {Case{"0.5", "B+4.5"}, Case{"5", "0"}, Case{"7.5", "W+2.5"}, Case{"-1", "B+6"}}) {
    Gtp gtp;
    ask(gtp, "boardsize 5");
    ask(gtp, std::string("komi ") + c.komi);
    play_all(gtp, SPLIT_5X5);
    EXPECT_EQ(ask(gtp, "final_score").text, c.score) << "komi " << c.komi;
  }
  Gtp empty;
  EXPECT_EQ(ask(empty, "final_score").text, "W+7.5");
  // clear_board keeps the komi and the size.
  ask(empty, "boardsize 5");
  ask(empty, "komi 0.5");
  play_all(empty, SPLIT_5X5);
  ask(empty, "clear_board");
  EXPECT_EQ(empty.board().width(), 5);
  // With an empty board and komi 0.5, White wins by exactly the komi.
  EXPECT_EQ(ask(empty, "final_score").text, "W+0.5");
}

TEST(Gtp, EndsAWonGameByPassingBack) {
  // With komi 0.5, Black leads this split board by 4.5 points.
  Gtp gtp(GtpOptions{300, 1, {}});
  ask(gtp, "boardsize 5");
  ask(gtp, "komi 0.5");
  play_all(gtp, SPLIT_5X5);
  play_all(gtp, {"b pass", "w pass"});
  // Whatever the search ranks first, two passes would end a game Black wins.
  EXPECT_EQ(ask(gtp, "genmove b").text, "pass");
}

// White has passed throughout while Black walled off all but one line.
std::vector<std::string> hopeless_for_white(int size) {
  // "ABCDEFGHJ"[size - 2] picks the wall column: index 3, D, for size 5 and index 7, H, for size
  // 9. Black fills every row of that column while White passes, then plays B2 and B4, so the game
  // is 2 * size + 4 moves long: 14 on 5x5 and 22 on 9x9.
  const std::string wall = std::string(1, "ABCDEFGHJ"[size - 2]);
  std::vector<std::string> moves;
  for (int row = 1; row <= size; ++row)
    moves.insert(moves.end(), {"b " + wall + std::to_string(row), "w pass"});
  moves.insert(moves.end(), {"b B2", "w pass", "b B4", "w pass"});
  return moves;
}

TEST(Gtp, ResignsOnlyAHopelessGameOfSomeLengthAfterEnoughVisits) {
  struct Case {
    int size;
    int visits;
    bool resigns;
  };
  // 5x5: 14 moves played, enough; 9x9: 22 moves, too early to judge.
  for (const Case& c : {Case{5, 400, true}, Case{5, 100, false}, Case{9, 400, false}}) {
    // The same position gets 400 or 100 visits, so both the visit count and the length of the game
    // decide whether resigning is allowed.
    Gtp gtp(GtpOptions{c.visits, 5, {}});
    ask(gtp, "boardsize " + std::to_string(c.size));
    ask(gtp, "komi 0.5");
    play_all(gtp, hopeless_for_white(c.size));
    const std::string before = gtp.board().to_string();
    const Answer a = ask(gtp, "genmove w");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text == "resign", c.resigns)
        << c.size << "x" << c.size << ", " << c.visits << " visits: " << a.text;
    if (c.resigns) {
      EXPECT_EQ(gtp.board().to_string(), before) << "resigning plays nothing";
    }
  }
}

// Expected layout: column letters above and below, row numbers on both sides counting down from
// the top, X for Black, O for White and '.' for an empty point.
TEST(Gtp, ShowsTheBoardWithCoordinates) {
  Gtp gtp;
  ask(gtp, "boardsize 3");
  play_all(gtp, {"b A1", "w C3"});
  const Answer a = ask(gtp, "showboard");
  ASSERT_TRUE(a.ok);
  EXPECT_NE(a.text.find("   A B C\n 3 . . O 3\n 2 . . . 2\n 1 X . . 1\n   A B C\n"), std::string::npos)
      << a.text;
  EXPECT_EQ(a.text.find("\n\n"), std::string::npos) << "a blank line would end the answer";
}

// The engine and the command file reach the shell as $0 and $1, so neither path needs quoting
// inside the script; exec replaces the shell, so the exit status is the engine's own.
TEST(GtpProcess, AnswersOverStandardInputAndRejectsBadOptions) {
  const std::string engine = (test::bin_dir() / "dovella-engine").string();
  test::TempDir dir;
  {
    std::ofstream in(dir / "commands");
    in << "1 boardsize 9\nclear_board\nplay b E5\n2 genmove w\nshowboard\nquit\n";
  }
  auto r =
      test::run_process({"sh", "-c", "exec \"$0\" gtp --visits 30 -model m.bin.gz -config x.cfg < \"$1\"",
                         engine, (dir / "commands").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> answers;
  // GTP ends every answer with a blank line, so splitting on "\n\n" gives one entry per command:
  // six commands, six answers.
  for (std::size_t at = 0, end; (end = r.out.find("\n\n", at)) != std::string::npos; at = end + 2)
    answers.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(answers.size(), 6u) << r.out;
  // boardsize carries id 1, so its empty answer is "=1 ".
  EXPECT_EQ(answers[0], "=1 ");
  EXPECT_EQ(answers[2], "= ");
  EXPECT_EQ(answers[5], "= ");
  ASSERT_EQ(answers[3].rfind("=2 ", 0), 0u) << answers[3];
  const std::string vertex = answers[3].substr(3);
  const Board nine(9, 9);
  const auto point = parse_location(nine, vertex);
  ASSERT_TRUE(point.has_value()) << vertex;
  ASSERT_NE(*point, PASS);
  // The board shown afterwards holds White's stone where genmove said.
  const int row = 9 - nine.y_of(*point);
  const auto line = answers[4].find("\n " + std::to_string(row) + " ");
  ASSERT_NE(line, std::string::npos) << answers[4];
  EXPECT_EQ(answers[4][line + 4 + 2 * static_cast<std::size_t>(nine.x_of(*point))], 'O')
      << vertex << answers[4];

  // A non-numeric visit count, a zero visit count and --colour are all rejected with exit status 2
  // and a message on standard error naming "dovella-engine gtp".
  for (const std::vector<std::string>& bad : {std::vector<std::string>{engine, "gtp", "--visits", "many"},
                                              std::vector<std::string>{engine, "gtp", "--visits", "0"},
                                              std::vector<std::string>{engine, "gtp", "--colour"}}) {
    r = test::run_process(bad);
    EXPECT_EQ(r.status, 2) << bad[2];
    EXPECT_NE(r.err.find("dovella-engine gtp"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace dovella::engine
