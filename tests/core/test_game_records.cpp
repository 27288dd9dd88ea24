/*
 * Tests how BaseGame scores a finished game, names its file and root properties, and writes, reads
 * back or refuses to write SGF records. Scoring either rounds the engine's score lead or, under
 * Japanese rules, counts ownership from the last two positions. The helpers build engine answers
 * as JSON and attach them with set_analysis. The fixture parses records against one copy of the
 * shipped defaults, and the tests change only that copy's player records. own() clears
 * external_game, which lets the players' names be written; loaded records keep whatever
 * external_game the parser set.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game.h"
#include "lang.h"
#include "test_support.h"

using namespace dovella;

namespace {

// A minimal engine answer with a root score lead, fixed winrate and visits, and an optional
// candidate list. The scoring tests use only its scoreLead.
json answer(double score, json moves = json::array()) {
  return {{"rootInfo", {{"scoreLead", score}, {"winrate", 0.5}, {"visits", 100}}}, {"moveInfos", moves}};
}

// One candidate entry whose principal variation is the move alone, so the mark and comment code
// has a complete moveInfos item to read.
json info(const std::string& move, int order, double score) {
  return {{"move", move},   {"order", order}, {"scoreLead", score},
          {"winrate", 0.5}, {"visits", 10},   {"pv", json::array({move})}};
}

// An engine list (top row first) from a function of the point.
json flat(BoardSize size, const std::function<double(int x, int y)>& value) {
  // Rows are emitted top row first, so (x, y) lands at index (h - 1 - y) * w + x. On 5x5 the first
  // five values are y = 4, x = 0..4.
  auto [w, h] = size;
  json out = json::array();
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) out.push_back(value(x, h - 1 - row));
  return out;
}

// Six loss thresholds from largest to smallest, each paired with a save_feedback flag in the same
// position. Marks are on and analysis is off; tests copy this and change single keys.
const json TRAINER = {{"eval_thresholds", {12, 6, 3, 1.5, 0.5, 0}},
                      {"save_feedback", {true, true, true, true, false, false}},
                      {"save_marks", true},
                      {"save_analysis", false}};

// The shipped configuration, untouched: the tests change only the player records in memory.
class GameRecordTest : public ::testing::Test {
 protected:
  // Builds the game against the fixture's base_, so player changes made in a test are seen by the
  // game's naming and root-property code.
  std::unique_ptr<BaseGame> load(std::string_view sgf) {
    return std::make_unique<BaseGame>(base_, DovellaSGF().parse_sgf(sgf));
  }
  // A game of ours (written by this program), so that the players' names are written.
  std::unique_ptr<BaseGame> own(std::string_view sgf) {
    // Clearing external_game makes the game count as written by this program, which is what lets
    // generate_filename and the root properties use player names.
    auto game = load(sgf);
    game->external_game = false;
    return game;
  }
  // Follows child(0) from the root, so it returns the end of the main line and ignores variations.
  static GameNode* last(BaseGame& game) {
    GameNode* n = game.root();
    while (!n->children().empty()) n = n->child(0);
    return n;
  }

  // Scratch folder that the saving tests write into and list at the end.
  test::TempDir dir_;
  // A mutable copy of the shipped defaults; tests change players_info and player types here, not
  // on disk.
  DovellaBase base_{DovellaBase::shipped_defaults()};
};

}  // namespace

// --- scoring ---

TEST_F(GameRecordTest, ScoreAfterTwoPassesIsRoundedToHalfPoints) {
  // One score lead and the expected result. nullopt means manual_score declines to score.
  struct Case {
    double lead;
    std::optional<std::string> result;
  } cases[] = {{-3.26, "W+3.5?"}, {-3.24, "W+3.0?"}, {0.26, "B+0.5?"}, {0.25, "B+0.2?"}, {0.0, std::nullopt}};
  for (const auto& c : cases) {
    // The record ends with two passes (W[] then B[]), which is the end-of-game state that
    // manual_score expects.
    auto game = load("(;SZ[19]RU[chinese];B[pd];W[];B[])");
    game->set_current_node(last(*game));
    game->current_node()->set_analysis(answer(c.lead));
    EXPECT_EQ(game->manual_score(), c.result) << c.lead;
    // With no score, end_result falls back to the translated "board-game-end" text instead of a
    // result string.
    EXPECT_EQ(game->end_result(), c.result ? *c.result : _("board-game-end"));
  }
  // The same finished position with no set_analysis call shows that the score lead is required.
  auto game = load("(;SZ[19]RU[chinese];B[pd];W[];B[])");
  game->set_current_node(last(*game));
  EXPECT_EQ(game->manual_score(), std::nullopt) << "without analysis";
}

namespace {

// 5x5, Japanese rules, komi 0.5: black lives on column C, white on column D, a dead white
// stone sits in black's area on A3, column E is white's.
constexpr const char* JAPANESE =
    "(;SZ[5]RU[japanese]KM[0.5]AB[ca][cb][cc][cd][ce]AW[da][db][dc][dd][de][ac];B[];W[])";

// Ownership per point, positive for Black. parent picks the value for the position before the last
// move. Only black's empty area differs: 1.0 and 0.75 average to 0.875, which reaches 0.85, while
// neither 0.75 nor a shared 0.5 would settle it alone.
double settled(int x, int y, bool parent) {
  if (x == 0 && y == 2) return 0.95;       // the dead white stone
  if (x <= 1) return parent ? 1.0 : 0.75;  // black's area: only the mean of the two reaches 0.85
  if (x == 2) return 0.9;                  // living black stones
  return -0.95;                            // white's stones and area
}

}  // namespace

// Columns A and B hold 10 points, one of them the dead white stone on A3, which leaves 9 empty
// points. Adding 2 for the dead stone and subtracting 5 for column E gives 6; after komi 0.5 that
// is B+5.5. Both nodes' score leads are 99, which shows the lead is not used.
TEST_F(GameRecordTest, JapaneseCountOfTerritoryAndDeadStones) {
  auto game = load(JAPANESE);
  game->set_current_node(last(*game));
  GameNode* node = game->current_node();
  // The score lead of 99 is far from the count, so a wrong result would show at once which path
  // was taken.
  json parent_result = answer(99), own_result = answer(99);
  parent_result["ownership"] = flat({5, 5}, [](int x, int y) { return settled(x, y, true); });
  own_result["ownership"] = flat({5, 5}, [](int x, int y) { return settled(x, y, false); });
  // Both the position and its parent need ownership; the parent's values are averaged with the
  // node's own.
  node->parent()->set_analysis(parent_result);
  node->set_analysis(own_result);
  // 9 empty points of black's area, +2 for the dead stone, -5 for column E, 0 for living stones.
  EXPECT_EQ(game->manual_score(), "B+5.5");
  EXPECT_EQ(game->end_result(), "B+5.5");

  // Unsettled: black's side at 0.5 leaves 9 empty points and 6 stones undecided.
  own_result["ownership"] = flat({5, 5}, [](int x, int y) { return x <= 2 ? 0.5 : settled(x, y, false); });
  // The parent gets the same values so their mean also stays at 0.5.
  parent_result["ownership"] = own_result["ownership"];
  node->parent()->set_analysis(parent_result);
  node->set_analysis(own_result);
  EXPECT_EQ(game->manual_score(), std::nullopt);
  // An undecided count also leaves end_result at the generic end-of-game text.
  EXPECT_EQ(game->end_result(), _("board-game-end"));
}

// Without the parent's ownership the count falls back to the score lead. -2.2 rounds to the half
// point W+2.0, marked uncertain.
TEST_F(GameRecordTest, JapaneseCountNeedsBothOwnershipsAndJapaneseRules) {
  auto game = load(JAPANESE);
  game->set_current_node(last(*game));
  GameNode* node = game->current_node();
  json own_result = answer(-2.2);
  own_result["ownership"] = flat({5, 5}, [](int x, int y) { return settled(x, y, false); });
  node->set_analysis(own_result);
  EXPECT_EQ(game->manual_score(), "W+2.0?") << "the parent has no ownership: the score lead is used";

  // Replaces the 8 characters of "japanese" with "chinese", keeping the same board and moves.
  auto chinese = load(std::string(JAPANESE).replace(std::string(JAPANESE).find("japanese"), 8, "chinese"));
  chinese->set_current_node(last(*chinese));
  // Both ownerships are present here, so the fallback to the lead comes from the ruleset alone.
  chinese->current_node()->parent()->set_analysis(own_result);
  chinese->current_node()->set_analysis(own_result);
  EXPECT_EQ(chinese->manual_score(), "W+2.0?");
}

// --- names ---

TEST_F(GameRecordTest, FileNameIsCleanedOfCharactersFileSystemsRefuse) {
  auto game = own("(;SZ[19])");
  // "/" and "?" are dropped from the file name, but the root's PB still holds the unaltered name.
  base_.players_info.at("B").name = "a/b";
  base_.players_info.at("W").name = "c?d";
  EXPECT_EQ(game->generate_filename(), "Dovella_ab vs cd " + game->game_id + ".sgf");
  EXPECT_EQ(game->root()->get_property("PB"), "a/b");

  base_.players_info.at("B").name = "<x:y|z*\"'\\>";
  // An AI player is named by its translated player type and strategy instead of a personal name.
  base_.update_player("W", PLAYER_AI, AI_DEFAULT);
  EXPECT_EQ(game->generate_filename(),
            "Dovella_xyz vs " + _("player:ai") + " (" + _("ai:default") + ") " + game->game_id + ".sgf");

  // A record from elsewhere gets the plain colour letters B and W in its file name.
  auto external = load("(;SZ[19])");
  EXPECT_EQ(external->generate_filename(), "Dovella_B vs W " + external->game_id + ".sgf")
      << "names of a loaded record from elsewhere are left alone";
}

TEST_F(GameRecordTest, RootPropertiesNameThePlayersAndTheResult) {
  auto game = own("(;SZ[19]PB[old]KM[6.5];B[pd])");
  base_.update_player("W", PLAYER_AI, AI_DEFAULT);
  // The name set for an AI player is ignored; PW is built from the strategy instead.
  base_.players_info.at("W").name = "ignored for an AI";
  game->set_current_node(last(*game));
  // The end_state of the current node is what update_root_properties writes as RE.
  game->current_node()->end_state = "B+R";
  game->update_root_properties();
  // Generated player names end with this marker, so they can be told apart from names typed by a
  // user.
  const std::string marker(SGF_INTERNAL_COMMENTS_MARKER);
  EXPECT_EQ(game->root()->get_property("PB"), _("player:human") + " (" + _("game:normal") + ")" + marker);
  EXPECT_EQ(game->root()->get_property("PW"), _("player:ai") + " (" + _("ai:default") + ")" + marker);
  // Only the computer gets a rank property; the human side gets no BR.
  EXPECT_EQ(game->root()->get_property("WR"), "9d");  // the computer's estimated rank
  EXPECT_FALSE(game->root()->get_property("BR"));
  EXPECT_EQ(game->root()->get_property("RE"), "B+R");
  // Index 0 is SZ, so PB staying at index 1 means it was replaced where it stood, not appended.
  EXPECT_EQ(game->root()->properties()[1].id, "PB") << "present properties keep their place";
}

// --- saving ---

TEST_F(GameRecordTest, SavingWritesMarksCommentsAndGeneratedNames) {
  // Black plays Q16 (pd) and White plays D16 (dd). Every node gets an analysis, so each move's
  // loss is known.
  auto game = own("(;SZ[19];B[pd];W[dd])");
  base_.update_player("W", PLAYER_AI, AI_DEFAULT);
  GameNode* black = game->root()->child(0);
  GameNode* white = black->child(0);
  // At the root D4 is best with a lead of 3.5; Q16 loses 1.5 and C3 loses 0.3.
  game->root()->set_analysis(answer(3.5, {info("D4", 0, 3.5), info("Q16", 1, 2.0), info("C3", 2, 3.2)}));
  black->set_analysis(answer(2.0, {info("Q4", 0, 2.0)}));
  // Black's lead rises from 2.0 to 9.0 after White's move, which is White's 7-point loss.
  white->set_analysis(answer(9.0));  // White lost 7 points
  // Two folder levels that do not exist yet; write_sgf has to create them.
  auto file = dir_ / "deeper/folder/game.sgf";
  // write_sgf returns the translated confirmation and records the path in sgf_filename.
  std::string confirmation = game->write_sgf(file, TRAINER);
  EXPECT_EQ(confirmation, tr_format("sgf written", {{"file_name", file.string()}}));
  EXPECT_EQ(game->sgf_filename, file.string());

  auto saved = DovellaSGF().parse_file(file);
  GameNode* b = saved->child(0);
  // D4 on 19x19 is "dp" in SGF coordinates: column d, and row 4 counted from the bottom is the
  // 16th letter, p.
  EXPECT_EQ(b->get_property("MA"), "dp") << "the engine's top move";
  // C3, 0.3 worse than the top move, is squared. Q16, the move played, loses 1.5 and is not.
  EXPECT_EQ(b->get_list_property("SQ"), (std::vector<std::string>{"cq"})) << "other moves losing at most 0.5";
  EXPECT_EQ(b->note, "") << "generated comments never come back as notes";
  EXPECT_NE(test::read_file(file).find("Estimated point loss: 1.5"), std::string::npos);
  // Q4, Black's best reply at the node before White's move, is marked at White's move.
  EXPECT_EQ(b->child(0)->get_property("MA"), "pp")
      << "the AI's move is commented too (eval_show_ai defaults to on)";
  EXPECT_EQ(saved->get_property("PW"),
            _("player:ai") + " (" + _("ai:default") + ")" + std::string(SGF_INTERNAL_COMMENTS_MARKER));
  EXPECT_FALSE(saved->has_property("DV")) << "save_analysis is off";

  // With eval_show_ai off, only the human's move keeps its evaluation comment.
  json quiet = TRAINER;
  quiet["eval_show_ai"] = false;
  game->write_sgf(file, quiet);
  std::string text = test::read_file(file);
  EXPECT_NE(text.find("Estimated point loss: 1.5"), std::string::npos)
      << "the human's move keeps its comment";
  EXPECT_EQ(text.find("Estimated point loss: 7.0"), std::string::npos) << "the AI's move gets none";
}

// Each node's analysis has a score lead of 0 for the root, 0.5 and 1.0 below it, 81 ownership
// values and 82 policy values (81 points plus one more entry).
TEST_F(GameRecordTest, SavedAnalysisReloadsWithoutTheEngine) {
  auto game = own("(;SZ[9];B[ee];W[cc])");
  std::vector<GameNode*> nodes{game->root(), game->root()->child(0), game->root()->child(0)->child(0)};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    json result = answer(0.5 * static_cast<double>(i), {info("D4", 0, 1.0)});
    result["ownership"] = flat({9, 9}, [&](int x, int y) { return (x - y) / 10.0; });
    result["policy"] = flat({9, 9}, [](int x, int y) { return (x + 9 * y) / 100.0; });
    result["policy"].push_back(0.001);
    nodes[i]->set_analysis(result);
  }
  json trainer = TRAINER;
  // save_analysis is on, so the analysis is stored in the record and can be reloaded without
  // running the engine.
  trainer["save_analysis"] = true;
  auto file = dir_ / "analysed.sgf";
  game->write_sgf(file, trainer);

  auto loaded = std::make_unique<BaseGame>(base_, DovellaSGF().parse_file(file));
  std::vector<GameNode*> again{loaded->root(), loaded->root()->child(0), loaded->root()->child(0)->child(0)};
  for (std::size_t i = 0; i < again.size(); ++i) {
    // load_analysis returns true only when the node actually held saved analysis.
    ASSERT_TRUE(again[i]->load_analysis()) << i;
    EXPECT_EQ(again[i]->score(), nodes[i]->score());
    EXPECT_EQ(again[i]->policy()->size(), 82u);
    // Ownership is compared within 1e-3 rather than exactly. Index 10 on 9x9 is x = 1, y = 7 by
    // the flat layout.
    EXPECT_NEAR(again[i]->ownership()->at(10), nodes[i]->ownership()->at(10), 1e-3);
    EXPECT_EQ(again[i]->candidate_moves().size(), nodes[i]->candidate_moves().size());
  }
  EXPECT_FALSE(loaded->external_game) << "our own record";
}

TEST_F(GameRecordTest, SavingFailuresNameTheFile) {
  auto game = own("(;SZ[19];B[pd])");
  { std::ofstream(dir_ / "plain-file") << "x"; }
  auto under_a_file = dir_ / "plain-file/game.sgf";
  try {
    game->write_sgf(under_a_file, TRAINER);
    FAIL() << "saved under a file";
  } catch (const std::runtime_error& e) {
    // The thrown message has to contain the full path that could not be written.
    EXPECT_NE(std::string(e.what()).find(under_a_file.string()), std::string::npos) << e.what();
  }
  std::filesystem::create_directory(dir_ / "a-folder");
  EXPECT_THROW(game->write_sgf(dir_ / "a-folder", TRAINER), std::runtime_error) << "the target is a folder";

  // Removing eval_thresholds makes write_sgf throw before it leaves any file.
  json without_thresholds = TRAINER;
  without_thresholds.erase("eval_thresholds");
  EXPECT_THROW(game->write_sgf(dir_ / "x.sgf", without_thresholds), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.sgf"));
  // Any file in the folder whose name starts with a dot counts as a leftover temporary file.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file was left: " << e.path();
}

TEST_F(GameRecordTest, SavingWithTheConfiguredTrainerSettings) {
  auto game = own("(;SZ[19];B[pd])");
  auto file = dir_ / "configured.sgf";
  // Called without trainer settings, write_sgf uses the configured ones.
  game->write_sgf(file);
  auto saved = DovellaSGF().parse_file(file);
  // CA and DVV are written to the root on every save, shown here with a single-move record.
  EXPECT_EQ(saved->get_property("CA"), "UTF-8");
  EXPECT_EQ(saved->get_property("DVV"), "1.0");
  EXPECT_EQ(saved->child(0)->get_property("B"), "pd");
}
