// dovella-cli play: a scripted game through the controller and the built-in engine.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace {

using dovella::test::ProcessResult;

class CliPlay : public ::testing::Test {
 protected:
  // The user's configuration is made in a home folder of the test's own.
  ProcessResult play(std::vector<std::string> args) {
    args.insert(args.begin(), {(dovella::test::bin_dir() / "dovella-cli").string(), "play"});
    return dovella::test::run_process(args, {"HOME=" + home.path().string()});
  }
  dovella::test::TempDir home;
};

TEST_F(CliPlay, TheComputerAnswersEveryGivenMoveAndTheGameIsPrinted) {
  ProcessResult r = play({"--black", "human", "--white", "ai:default", "--size", "9", "--komi", "5.5",
                          "--moves", "E5 C3 pass", "--visits", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("SZ[9]KM[5.5]"), std::string::npos) << r.out;
  // Black's three moves in order, each followed by one of White's.
  std::regex line(R"(;B\[ee\];W\[[a-i]{2}\];B\[cg\];W\[[a-i]{2}\];B\[\];W\[[a-i]{0,2}\]\)\n$)");
  EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
}

TEST_F(CliPlay, IllegalMovesAndBadOptionsFail) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"--white", "ai:default", "--size", "9", "--moves", "E5 E5", "--visits", "5"},
            1,
            "dovella-cli play: move 3 (E5): Illegal Move: Space occupied\n"},
           {{"--black", "ai:nope"},
            2,
            "dovella-cli play: --black needs human or a strategy such as ai:default"},
           {{"--size", "30"}, 2, "dovella-cli play: --size needs a whole number from 1 to 25, not '30'\n"},
           {{"--moves", "D4 hello"}, 2, "dovella-cli play: 'hello' is not a move such as D4 or pass\n"},
       }) {
    ProcessResult r = play(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
