// dovella-cli play: a scripted game through the controller and the built-in engine.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace {

using dovella::test::ProcessResult;

// Each test runs the real dovella-cli binary as a child process; the fixture's own home folder
// gives it a fresh user configuration, and the folder lasts as long as the test.
class CliPlay : public ::testing::Test {
 protected:
  // The user's configuration is made in a home folder of the test's own.
  ProcessResult play(std::vector<std::string> args) {
    // Puts the binary and the "play" subcommand in front, so callers pass only options: {"--size",
    // "9"} becomes {<bin>/dovella-cli, play, --size, 9}.
    args.insert(args.begin(), {(dovella::test::bin_dir() / "dovella-cli").string(), "play"});
    // HOME is the only variable given to the child, so the configuration is looked up under the
    // fixture's temporary folder.
    return dovella::test::run_process(args, {"HOME=" + home.path().string()});
  }
  dovella::test::TempDir home;
};

TEST_F(CliPlay, TheComputerAnswersEveryGivenMoveAndTheGameIsPrinted) {
  // Black is a human whose moves come from --moves, and White is the computer, limited to 10
  // visits.
  ProcessResult r = play({"--black", "human", "--white", "ai:default", "--size", "9", "--komi", "5.5",
                          "--moves", "E5 C3 pass", "--visits", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The board size and komi must appear next to each other in the root properties, size first.
  EXPECT_NE(r.out.find("SZ[9]KM[5.5]"), std::string::npos) << r.out;
  // Black's three moves in order, each followed by one of White's.
  std::regex line(R"(;B\[ee\];W\[[a-i]{2}\];B\[cg\];W\[[a-i]{2}\];B\[\];W\[[a-i]{0,2}\]\)\n$)");
  // E5 on 9x9 is ee in SGF, and C3 is cg because SGF rows count from the top (9 - 3 = 6, so g).
  // Black's pass is an empty B[]. White's last reply may be any point or a pass, hence {0,2}. The
  // record must end with ")" and a newline.
  EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
}

TEST_F(CliPlay, IllegalMovesAndBadOptionsFail) {
  // Each case holds the options, the expected exit status and the start of the expected error
  // text.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 1 is a failure during play and 2 is a bad option. In the first case, Black's E5 is move
  // 1, White's reply is move 2 and Black's second E5 is move 3. That point is already taken.
  for (const Case& c : std::vector<Case>{
           {{"--white", "ai:default", "--size", "9", "--moves", "E5 E5", "--visits", "5"},
            1,
            "dovella-cli play: move 3 (E5): Illegal Move: Space occupied\n"},
           {{"--black", "ai:nope"},
            2,
            "dovella-cli play: --black needs human or a strategy such as ai:default"},
           {{"--size", "30"}, 2, "dovella-cli play: --size needs a whole number from 1 to 25, not '30'\n"},
           {{"--moves", "D4 hello"}, 2, "dovella-cli play: 'hello' is not a move such as D4 or pass\n"},
           {{"--white", "ai:p:rank", "--white-option", "pick_n=3"},
            2,
            "dovella-cli play: --white-option: ai:p:rank has no setting 'pick_n' (it has kyu_rank)\n"},
           {{"--white", "ai:p:rank", "--white-option", "kyu_rank=40"},
            2,
            "dovella-cli play: --white-option: '40' is not a value for kyu_rank (from -2 to 15)\n"},
           {{"--black", "ai:handicap", "--black-option", "automatic"},
            2,
            "dovella-cli play: --black-option needs KEY=VALUE, not 'automatic'\n"},
           {{"--black-option", "kyu_rank=3"}, 2, "dovella-cli play: --black-option needs a computer player"},
           {{"--black", "ai:default", "--black-option", "strength=1"},
            2,
            "dovella-cli play: --black-option: ai:default has no setting 'strength' (it has none)\n"},
           {{"--black", "ai:p:rank", "--white", "ai:p:rank", "--white-option", "kyu_rank=3"},
            2,
            "dovella-cli play: both players use ai:p:rank"},
           {{"--seed", "-4"}, 2, "dovella-cli play: --seed needs a whole number of at least 0, not '-4'\n"},
       }) {
    ProcessResult r = play(c.args);
    // The last argument is printed so that a failing case can be told apart from the others.
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    // Only a prefix is compared, because some messages, such as those without a newline, may be
    // followed by more text.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    // No record is printed when the command fails.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliPlay, AnyTwoStrategiesPlayAWholeGame) {
  // Two computer players with a fixed seed: ai:p:rank at 12 kyu against ai:scoreloss.
  ProcessResult r = play({"--black", "ai:p:rank", "--black-option", "kyu_rank=12", "--white", "ai:scoreloss",
                          "--size", "9", "--visits", "8", "--seed", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The game ends with its result (counted, or a resignation: how far the strategies read
  // depends on the machine's load), and both players carry the computer's estimated rank.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(RE\[[BW]\+([0-9.]+|R)\])"))) << r.out;
  // Black's rank property follows the kyu_rank=12 option given above.
  EXPECT_NE(r.out.find("BR[12k]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WR[2k]"), std::string::npos) << r.out;
}

TEST_F(CliPlay, AStrategyThatCannotPlayStopsTheGameWithItsReason) {
  // ai:human needs a human-trained policy that the built-in engine's analysis lacks, so White
  // cannot play move 2 after Black's E5.
  ProcessResult r = play({"--white", "ai:human", "--size", "9", "--moves", "E5", "--visits", "5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("humanPolicy not found in analysis"), std::string::npos) << r.err;
  // The error output carries both the engine's reason and the command's own message, and the exit
  // status is 1.
  EXPECT_NE(r.err.find("dovella-cli play: the computer found no move 2"), std::string::npos) << r.err;
}

}  // namespace
