// What the panel beside the board decides without a display: which status message stays,
// whose move the comment and figures describe, and what a player's plate says.
#include <gtest/gtest.h>

#include "controls_state.h"
#include "game_analysis.h"
#include "lang.h"

namespace dovella {
namespace {

TEST(StatusLine, AMessageReplacesTheShownOneByLevelAndNode) {
  GameNode a, b;
  struct Step {
    std::string message;
    double level;
    const GameNode* node;
    bool check_level;
    std::string shown;  // afterwards
  };
  const Step steps[] = {
      {"take it back", STATUS_TEACHING, &a, true, "take it back"},
      {"analysing", STATUS_ANALYSIS, &a, true, "take it back"},     // lower level, same node: dropped
      {"engine note", STATUS_INFO, &a, true, "take it back"},       // information never beats teaching
      {"another move", STATUS_INFO, &b, true, "another move"},      // another node: taken
      {"analysing", STATUS_ANALYSIS, &b, true, "analysing"},        // 1.0 and 1.1 are one level
      {"engine note", STATUS_INFO, &b, true, "engine note"},
      {"broken", STATUS_ERROR, &b, true, "broken"},
      {"teaching", STATUS_TEACHING, &b, true, "broken"},            // an error stays
      {"forced", STATUS_INFO, &b, false, "forced"},                 // unless the level is not checked
      {"", STATUS_INFO, &b, true, ""},                               // an empty message always clears
  };
  StatusLine line;
  for (const Step& step : steps) {
    line.set(step.message, step.level, step.node, step.check_level);
    EXPECT_EQ(line.state().message, step.shown) << "after " << step.message;
  }
  EXPECT_FALSE(line.set("", STATUS_INFO, &b, true)) << "the same message again changes nothing";
}

TEST(StatusLine, TheRefreshClearsMessagesOfOtherNodesAndFinishedAnalysis) {
  GameNode current, other;
  struct Case {
    StatusState status;
    bool engine_idle;
    bool cleared;
  };
  const Case cases[] = {
      {{"info here", STATUS_INFO, &current}, true, false},
      {{"info elsewhere", STATUS_INFO, &other}, false, true},
      {{"progress", STATUS_ANALYSIS, &current}, false, false},
      {{"progress", STATUS_ANALYSIS, &current}, true, true},  // the engine went idle
      {{"global error", STATUS_ERROR, nullptr}, true, false},
      {{"error elsewhere", STATUS_ERROR, &other}, true, true},
  };
  for (const Case& c : cases) {
    StatusLine line;
    line.set(c.status.message, c.status.level, c.status.node, false);
    EXPECT_EQ(line.clear_stale(&current, c.engine_idle), c.cleared) << c.status.message;
    EXPECT_EQ(line.state().message.empty(), c.cleared) << c.status.message;
  }
}

class ActiveNodeTest : public ::testing::Test {
 protected:
  ActiveNodeTest() {
    human_move = static_cast<GameNode*>(root.play(Move(Coords{4, 4}, "B")));
    reply = static_cast<GameNode*>(human_move->play(Move(Coords{2, 2}, "W")));
  }
  GameNode root;
  GameNode* human_move;
  GameNode* reply;
  Player human{"B"}, computer{"W", PLAYER_AI, AI_DEFAULT};
};

TEST_F(ActiveNodeTest, AgainstTheComputerTheFiguresAreThoseOfTheHumansOwnMove) {
  // White (the computer) just answered: play mode shows Black's move, analysis mode the reply.
  EXPECT_EQ(active_comment_node(reply, computer, human, true), human_move);
  EXPECT_EQ(active_comment_node(reply, computer, human, false), reply);
  // The human's move itself, with the computer to answer, is shown as it is.
  EXPECT_EQ(active_comment_node(human_move, human, computer, true), human_move);
}

TEST_F(ActiveNodeTest, ATakenBackMoveOfATaughtPlayerStaysUnderDiscussion) {
  Player pupil{"B", PLAYER_HUMAN, PLAYING_TEACHING};
  auto* bad = static_cast<GameNode*>(reply->play(Move(Coords{0, 0}, "B")));
  bad->auto_undo = true;  // the teacher took it back: the reply is current again
  EXPECT_EQ(active_comment_node(reply, computer, pupil, true), bad);
  bad->auto_undo = false;
  EXPECT_EQ(active_comment_node(reply, computer, pupil, true), human_move);
  EXPECT_EQ(active_comment_node(reply, computer, human, true), human_move) << "only a taught player";
}

TEST_F(ActiveNodeTest, BetweenTwoComputersAnUnanalysedMoveShowsTheOneBefore) {
  Player black_ai{"B", PLAYER_AI, AI_DEFAULT};
  EXPECT_EQ(active_comment_node(reply, computer, black_ai, true), human_move);
  EXPECT_EQ(active_comment_node(&root, computer, black_ai, true), &root) << "the root has nothing before it";
}

TEST(PlayerPlate, NamesRanksAndTeachingFollowThePlateRule) {
  struct Case {
    std::string type, subtype, name, rank, label;
  };
  const std::string teach = _(PLAYING_TEACHING), normal = _(PLAYING_NORMAL), ai = _(AI_DEFAULT);
  const Case cases[] = {
      {std::string(PLAYER_HUMAN), std::string(PLAYING_NORMAL), "Ann", "3d", "Ann (3d)"},
      {std::string(PLAYER_HUMAN), std::string(PLAYING_TEACHING), "Ann", "3d", teach},
      {std::string(PLAYER_HUMAN), std::string(PLAYING_NORMAL), "", "3d", normal},
      {std::string(PLAYER_HUMAN), std::string(PLAYING_NORMAL), "Ann", "", "Ann"},
      {std::string(PLAYER_AI), std::string(AI_DEFAULT), "KataGo", "9d", ai + " (9d)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plate_label(c.type, c.subtype, c.name, c.rank), c.label) << c.name << " " << c.subtype;

  Player human{"B"};
  human.sgf_rank = "2k";
  human.calculated_rank = 5;
  EXPECT_EQ(plate_rank(human), "2k") << "a human's rank comes from the file";
  Player computer{"W", PLAYER_AI, AI_DEFAULT};
  computer.calculated_rank = -3;
  EXPECT_EQ(plate_rank(computer), rank_label(-3.0)) << "the computer's from its estimated strength";
}

}  // namespace
}  // namespace dovella
