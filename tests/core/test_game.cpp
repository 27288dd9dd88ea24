#include <gtest/gtest.h>

#include <algorithm>

#include "game.h"
#include "lang.h"
#include "rules.h"
#include "test_support.h"

using namespace dovella;

namespace {

// A node whose point loss a test can set, standing in for analysed nodes.
class ScoredNode : public GameNode {
 public:
  std::unique_ptr<SGFNode> make_node() const override { return std::make_unique<ScoredNode>(); }
  std::optional<double> points_lost() const override { return lost; }
  std::optional<double> lost;
};

class GameTest : public ::testing::Test {
 protected:
  GameTest() : base_(test::quiet_options(dir_.path())) {}

  std::unique_ptr<BaseGame> load(std::string_view sgf) {
    return std::make_unique<BaseGame>(base_, DovellaSGF().parse_sgf(sgf));
  }
  std::unique_ptr<BaseGame> load_scored(std::string_view sgf) {
    SGF reader([] { return std::make_unique<ScoredNode>(); });
    auto root = reader.parse_sgf(sgf);
    return std::make_unique<BaseGame>(base_, std::unique_ptr<GameNode>(static_cast<GameNode*>(root.release())));
  }
  static Move at(const char* sgf, const char* player, BoardSize size = {5, 5}) {
    return Move::from_sgf(sgf, size, player);
  }
  static std::string illegal(BaseGame& game, const Move& m) {
    try {
      game.play(m);
    } catch (const IllegalMoveException& e) {
      return e.what();
    }
    return "(legal)";
  }

  test::TempDir dir_;
  DovellaBase base_;
};

// The ko shape: Black to take at cb, White to retake at bb.
constexpr const char* KO = "(;SZ[5]AB[ba][ab][bc]AW[bb][ca][db][cc])";

}  // namespace

TEST_F(GameTest, KoForbidsTheImmediateRetakeOnly) {
  auto game = load(KO);
  game->play(at("cb", "B"));
  EXPECT_EQ(game->prisoner_count()["W"], 1);
  std::string before = game->to_string();
  EXPECT_EQ(illegal(*game, at("bb", "W")), "Ko");
  EXPECT_EQ(game->to_string(), before);  // the failed move left no trace
  EXPECT_EQ(game->current_node()->move(), at("cb", "B"));

  game->play(Move(std::nullopt, "W"));
  game->play(Move(std::nullopt, "B"));
  EXPECT_EQ(illegal(*game, at("bb", "W")), "(legal)");
  EXPECT_EQ(game->prisoner_count(), (std::map<std::string, int>{{"B", 1}, {"W", 1}}));
  // The ignore-ko flag lets the retake through too.
  auto forced = load(KO);
  forced->play(at("cb", "B"));
  EXPECT_NO_THROW(forced->play(at("bb", "W"), /*ignore_ko=*/true));
}

TEST_F(GameTest, SnapbackRetakeOfSeveralStonesIsLegal) {
  auto game = load("(;SZ[5]AB[ba][cb][db]AW[ca][ea][bb][cc][eb][dc])");
  game->play(at("da", "B"));  // takes the white stone at ca
  EXPECT_EQ(game->last_capture(), (std::vector<Move>{at("ca", "W")}));
  game->play(at("ca", "W"));  // and White takes three back on the same point
  EXPECT_EQ(game->prisoner_count()["B"], 3);
  EXPECT_EQ(game->to_string(),
            "-----\n"
            "-----\n"
            "--WW-\n"
            "-W--W\n"
            "-BW-W\n"
            "captures: B 3, W 1");
}

TEST_F(GameTest, SuicideByRuleset) {
  struct Case {
    const char* rules;
    const char* single;
    const char* multi;
  } cases[] = {
      {"japanese", "Single stone suicide", "Suicide"},  {"chinese", "Single stone suicide", "Suicide"},
      {"tromp-taylor", "Single stone suicide", "(legal)"}, {"tt", "Single stone suicide", "(legal)"},
      {"NZ", "Single stone suicide", "(legal)"},        {"new zealand", "Single stone suicide", "(legal)"},
      {"{\"suicide\":true,\"ko\":\"SIMPLE\"}", "Single stone suicide", "(legal)"},
      {"{\"suicide\":false}", "Single stone suicide", "Suicide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    std::string rules = std::string("RU[") + c.rules + "]";
    auto single = load("(;SZ[5]" + rules + "AW[ba][ab])");
    EXPECT_EQ(illegal(*single, at("aa", "B")), c.single);
    EXPECT_TRUE(single->stones().size() == 2);
    auto multi = load("(;SZ[5]" + rules + "AB[ba]AW[ca][bb][ab])");
    EXPECT_EQ(illegal(*multi, at("aa", "B")), c.multi);
    if (std::string(c.multi) == "(legal)") {
      EXPECT_EQ(multi->prisoner_count()["B"], 2);
      EXPECT_EQ(multi->stones().size(), 3u);
    } else {
      EXPECT_EQ(multi->stones().size(), 4u);
      EXPECT_TRUE(multi->current_node()->is_root());
    }
  }
}

TEST_F(GameTest, OccupiedAndOffBoardPoints) {
  auto game = load("(;SZ[5];B[cc])");
  game->set_current_node(game->root()->child(0));
  EXPECT_EQ(illegal(*game, at("cc", "W")), "Space occupied");
  EXPECT_EQ(illegal(*game, Move(Coords{5, 0}, "W")), "Move Move(WF1) outside of board coordinates");
  EXPECT_EQ(illegal(*game, Move(Coords{0, -1}, "W")), "Move Move(WA0) outside of board coordinates");
  EXPECT_EQ(game->stones(), (std::vector<Move>{at("cc", "B")}));
}

TEST_F(GameTest, HandicapStonesAddedOnlyWhenTheRecordStatesThemAlone) {
  struct Case {
    const char* sgf;
    std::size_t root_stones;
  } cases[] = {
      {"(;HA[3];B[pd];W[dd];B[pp])", 3},
      {"(;HA[3];B[pd];B[dd];B[pp];W[dp])", 0},  // the stones played one by one
      {"(;HA[3];AB[pd][dd][pp];W[dp])", 0},     // placed in the node after the root
      {"(;HA[2]AB[pd][dp];W[dd])", 2},          // already there
      {"(;HA[7.5];B[pd])", 0},                  // an unreadable handicap counts as none
  };
  for (const auto& c : cases) {
    auto game = load(c.sgf);
    EXPECT_EQ(game->root()->placements().size(), c.root_stones) << c.sgf;
  }
  auto game = load("(;HA[3];B[pd];W[dd];B[pp])");
  EXPECT_EQ(game->stones().size(), 3u);  // the position at the root shows them
}

TEST_F(GameTest, ClearedPointsRestartThePosition) {
  // Black takes a stone, then a node empties another point: captures are forgotten.
  auto game = load("(;SZ[5]AB[ba]AW[aa][cc];B[ab];AE[ab]C[cleared];W[dd])");
  GameNode* taken = game->root()->child(0);
  game->set_current_node(taken);
  EXPECT_EQ(game->prisoner_count()["W"], 1);
  GameNode* cleared = taken->child(0);
  game->set_current_node(cleared);
  EXPECT_EQ(game->prisoner_count(), (std::map<std::string, int>{{"B", 0}, {"W", 0}}));
  EXPECT_EQ(game->to_string(),
            "-----\n"
            "-----\n"
            "--W--\n"
            "-----\n"
            "-B---\n"
            "captures: B 0, W 0");
}

TEST_F(GameTest, IllegalStoredMovesFailNavigationAndKeepThePosition) {
  auto game = load("(;SZ[5];B[cc];W[cc])");
  GameNode* first = game->root()->child(0);
  game->set_current_node(first);
  try {
    game->set_current_node(first->child(0));
    FAIL() << "replay succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected illegal move (Space occupied)");
  }
  EXPECT_EQ(game->current_node(), first);
  EXPECT_EQ(game->stones().size(), 1u);
  auto broken = load("(;SZ[5];B[f`])");
  try {
    broken->set_current_node(broken->root()->child(0));
    FAIL() << "replay succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected illegal move (invalid SGF coordinate 'f`')");
  }
}

TEST_F(GameTest, UndoByStepsBranchAndMainBranch) {
  // Main line a-b-c-d; a variation leaves it after b and branches again inside.
  auto game = load("(;SZ[9];B[aa];W[bb](;B[cc];W[dd])(;B[ee];W[ff](;B[gg];W[hh])(;B[ii])))");
  GameNode* b = game->root()->child(0)->child(0);
  GameNode* ee = b->child(1);
  GameNode* ff = ee->child(0);
  GameNode* hh = ff->child(0)->child(0);
  game->set_current_node(hh);
  game->undo("branch");
  EXPECT_EQ(game->current_node(), ff);
  game->set_current_node(hh);
  game->undo("main-branch");
  EXPECT_EQ(game->current_node(), b);
  game->set_current_node(hh);
  game->undo(3);
  EXPECT_EQ(game->current_node(), ee);
  game->undo(100);
  EXPECT_TRUE(game->current_node()->is_root());
  // On the main line there is no branch to return to.
  game->set_current_node(b->child(0)->child(0));
  game->undo("main-branch");
  EXPECT_EQ(game->current_node(), b->child(0)->child(0));
}

TEST_F(GameTest, MistakeThresholdsStopUndoAndRedo) {
  auto game = load_scored("(;SZ[9];B[aa];W[bb];B[cc];W[dd];B[ee];W[ff])");
  std::vector<ScoredNode*> line;
  for (GameNode* n = game->root(); !n->children().empty();) {
    n = n->child(0);
    line.push_back(static_cast<ScoredNode*>(n));
  }
  line[1]->lost = 4.0;  // W bb
  line[3]->lost = 5.0;  // W dd
  line[4]->lost = 0.5;  // B ee: below the threshold

  // From the root the first mistake is reached on the second step: stop before it.
  game->redo(9999, 3.0);
  EXPECT_EQ(game->current_node(), line[0]);
  // From just before a mistake, that one is passed and the next one stops the walk.
  game->redo(9999, 3.0);
  EXPECT_EQ(game->current_node(), line[2]);
  game->set_current_node(line[4]);
  game->redo(9999, 3.0);  // no mistake ahead: no move at all
  EXPECT_EQ(game->current_node(), line[4]);

  game->set_current_node(line[5]);
  game->undo(9999, 3.0);
  EXPECT_EQ(game->current_node(), line[2]);
  // An AI player's mistakes do not stop the walk.
  base_.update_player("W", PLAYER_AI, AI_DEFAULT);
  game->set_current_node(line[5]);
  game->undo(9999, 3.0);
  EXPECT_TRUE(game->current_node()->is_root());
  base_.update_player("W");
  game->redo(1);
  EXPECT_EQ(game->current_node(), line[0]);
}

TEST_F(GameTest, ShortcutsFromTheRecordGuideNavigation) {
  auto game = load("(;SZ[9];B[aa]DVSID[7];W[bb];B[cc]DVSF[7];W[dd])");
  GameNode* source = game->root()->child(0);
  GameNode* target = source->child(0)->child(0);
  EXPECT_EQ(target->shortcut_from(), source);
  game->set_current_node(source);
  game->redo();
  EXPECT_EQ(game->current_node(), target);
  game->undo();
  EXPECT_EQ(game->current_node(), source);
}

TEST_F(GameTest, NewGameFromTheConfiguration) {
  base_.set_config("game/size", "9:13");
  base_.set_config("game/komi", 0.5);
  base_.set_config("game/rules", "chinese");
  base_.set_config("game/handicap", 2);
  BaseGame game(base_, nullptr, {{"PB", "Ann"}, {"KM", "7.5"}});
  EXPECT_EQ(game.board_size(), (BoardSize{9, 13}));
  EXPECT_EQ(game.komi(), 7.5);  // given properties win
  EXPECT_EQ(game.rules(), "chinese");
  EXPECT_EQ(game.root()->get_property("GM", ""), "1");
  EXPECT_EQ(game.root()->get_property("DT", ""), game.game_id);
  EXPECT_EQ(game.stones().size(), 2u);
  EXPECT_FALSE(game.root()->has_property("HA"));
  EXPECT_FALSE(game.external_game);

  BaseGame bare(base_, nullptr, {}, std::nullopt, /*bypass_config=*/true);
  EXPECT_EQ(bare.board_size(), (BoardSize{19, 19}));
  EXPECT_EQ(bare.root()->get_property("RU", ""), "chinese");  // a missing ruleset still comes from the settings
  EXPECT_TRUE(load("(;AP[Dovella:1.18.1]SZ[9])")->external_game == false);
  EXPECT_TRUE(load("(;AP[CGoban:3]SZ[9])")->external_game);
}

TEST_F(GameTest, RulesAndEndResult) {
  const std::pair<const char*, nlohmann::ordered_json> cases[] = {
      {"Japanese", "japanese"}, {"cn", "chinese"},       {"KO", "korean"},       {"aga", "aga"},
      {"tt", "tromp-taylor"},   {"nz", "new zealand"},   {"Old Chinese", "japanese"}, {"", "japanese"},
      {" {\"ko\": \"POSITIONAL\"}", {{"ko", "POSITIONAL"}}},  {"{broken", "japanese"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(get_rules(text), expected) << text;
  // What a record's RU stands for, as the new game dialog selects it; unknown texts select nothing.
  const std::pair<const char*, std::optional<std::string>> normalized[] = {
      {"Chinese ", "chinese"}, {" JP", "japanese"}, {"new zealand", "new zealand"}, {"Old Chinese", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : normalized) EXPECT_EQ(normalized_rules(text), expected) << text;

  auto game = load("(;SZ[9];B[ee];W[];B[])");
  GameNode* last = game->root()->child(0)->child(0)->child(0);
  game->set_current_node(last->parent());
  EXPECT_FALSE(game->end_result().has_value());
  game->set_current_node(last);
  EXPECT_EQ(game->end_result(), _("board-game-end"));
  last->end_state = "W+R";
  EXPECT_EQ(game->end_result(), "W+R");
}

TEST_F(GameTest, SyncBranchLeavesTheBoardAlone) {
  auto game = load("(;SZ[9];B[ee])");
  GameNode* node = game->sync_branch({at("ee", "B", {9, 9}), at("cc", "W", {9, 9})});
  EXPECT_EQ(node->parent(), game->root()->child(0));
  EXPECT_TRUE(game->current_node()->is_root());
  EXPECT_TRUE(game->stones().empty());
}

namespace {

// Captures, a ko and its retake after a pass, merging chains, placements, cleared points and
// branches: every kind of change a step makes to the position.
constexpr const char* TANGLE =
    "(;SZ[5]AB[ba][ab][bc]AW[bb][ca][db][cc]"
    ";B[cb];W[]"
    "(;B[dd];W[bb];B[ae];W[dc];B[ad];W[bd];B[ee])"
    "(;AE[bc]AB[ee];W[ed];B[de](;W[ce];B[be])(;W[bd])))";

}  // namespace

TEST_F(GameTest, SteppingAnywhereGivesThePositionOfAFreshReplay) {
  auto game = load(TANGLE);
  std::vector<SGFNode*> nodes = game->root()->nodes_in_tree();
  auto expect_same = [&](std::size_t i, const std::string& how) {
    SCOPED_TRACE(how + " to node " + std::to_string(i));
    auto replayed = load(TANGLE);
    replayed->set_current_node(static_cast<GameNode*>(replayed->root()->nodes_in_tree()[i]));
    EXPECT_EQ(game->to_string(), replayed->to_string());
    EXPECT_EQ(game->chains(), replayed->chains());
    EXPECT_EQ(game->prisoners(), replayed->prisoners());
    EXPECT_EQ(game->last_capture(), replayed->last_capture());
  };
  auto index_of = [&](GameNode* node) {
    return static_cast<std::size_t>(std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
  };
  // Jumps between branches, forwards and backwards, in a scrambled order.
  for (std::size_t k = 0; k < 3 * nodes.size(); ++k) {
    std::size_t i = (k * 7 + 3) % nodes.size();
    game->set_current_node(static_cast<GameNode*>(nodes[i]));
    expect_same(i, "jump");
  }
  // Single steps down the main line, back to the root, and along the branches.
  game->set_current_node(game->root());
  for (int i = 0; i < 12; ++i) {
    game->redo(1);
    expect_same(index_of(game->current_node()), "redo");
  }
  for (int i = 0; i < 12; ++i) {
    game->undo(1);
    expect_same(index_of(game->current_node()), "undo");
  }
  // Moves played on top of a stepped position, and a refused one that must leave no trace.
  game->set_current_node(static_cast<GameNode*>(nodes.back()));
  std::string before = game->to_string();
  EXPECT_EQ(illegal(*game, at("ee", "B")), "Space occupied");
  EXPECT_EQ(game->to_string(), before);
  game->play(at("aa", "W"));
  game->undo(1);
  expect_same(nodes.size() - 1, "undo after play");
}

TEST_F(GameTest, StepsReadOnlyTheNodesTheyCross) {
  auto game = load("(;SZ[5];B[aa];W[bb];B[cc];W[dd])");
  GameNode* third = game->root()->child(0)->child(0)->child(0);
  game->set_current_node(third->child(0));
  // An early move turned illegal: a step that replayed from the root would fail on it.
  game->root()->child(0)->child(0)->set_property("W", "aa");
  game->undo(1);
  EXPECT_EQ(game->current_node(), third);
  game->redo(1);
  EXPECT_EQ(game->current_node(), third->child(0));
  EXPECT_EQ(game->stones().size(), 4u);
}

TEST_F(GameTest, AHundredThousandPassesReplayAndStepBack) {
  std::string text = "(;SZ[9]AB[ee]";
  for (int i = 0; i < 50000; ++i) text += ";B[];W[]";
  text += ")";
  auto game = load(text);
  GameNode* last = game->root();
  while (!last->children().empty()) last = last->child(0);
  game->set_current_node(last);
  EXPECT_EQ(last->depth(), 100000);
  EXPECT_EQ(game->stones().size(), 1u);
  game->undo(50000);
  EXPECT_EQ(game->current_node()->depth(), 50000);
  game->redo(50000);
  EXPECT_EQ(game->current_node(), last);
}
