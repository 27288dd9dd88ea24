// The controller driven headless: commands through the message loop against the built-in
// engine as a real child process, the state re-evaluation (computer's turn, teaching take-back,
// pondering), dialogs, game files, the clipboard and downloads from a local web server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "controller.h"
#include "engine/child_process.h"
#include "http_fetch.h"
#include "lang.h"
#include "logging_gui.h"
#include "move_tree_layout.h"
#include "test_support.h"
#include "theme.h"

using namespace dovella;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The controller, counting the move tree's redraws.
class TestGui : public test::LoggingGui {
 public:
  using test::LoggingGui::LoggingGui;
  // shutdown() runs here, in the derived destructor, so the controller is stopped while
  // tree_redraws and the redraw_move_tree override below still exist.
  ~TestGui() override { shutdown(); }

  // Counts each redraw and then calls the base version, so drawing still happens; the move tree
  // test only checks that the count rose above zero.
  void redraw_move_tree() override {
    ++tree_redraws;
    DovellaGui::redraw_move_tree();
  }
  // Atomic so the test thread can read the count while the controller changes it.
  std::atomic<int> tree_redraws{0};
};

// Dereferences the optional coordinates, so it is meant only for moves on the board; a pass has no
// coords to read.
Coords at(std::string_view gtp) { return *Move::from_gtp(gtp).coords; }
// Builds the argument list the "play" command takes in these tests: one coordinate pair inside an
// outer array, [[x, y]].
json point(std::string_view gtp) {
  auto [x, y] = at(gtp);
  return json::array({json::array({x, y})});
}

// A controller on a 9x9 board with the built-in engine at low visits, its configuration in a
// fresh data folder.
class ControllerTest : public ::testing::Test {
 protected:
  // Each test gets its own controller, data folder and engine process; TearDown destroys the
  // controller before dir removes the folder.
  void SetUp() override { gui = make_gui(); }
  void TearDown() override { gui.reset(); }

  // Extra args reach the controller as its command line, which the start-up test uses to pass game
  // files.
  std::unique_ptr<TestGui> make_gui(std::vector<std::string> args = {}) {
    auto g = std::make_unique<TestGui>(view, DovellaBase::Options{.force_package_config = false,
                                                                  .debug_level = OUTPUT_ERROR,
                                                                  .args = std::move(args),
                                                                  .data_folder = dir.path() / "data",
                                                                  .package_config_file = std::nullopt});
    // The built-in dovella-engine with 16 visits per ordinary query; the pondering test relies on
    // that limit when it expects more than 16 root visits.
    g->set_config("engine", json{{"backend", "local"},
                                 {"katago", (test::bin_dir() / "dovella-engine").string()},
                                 {"model", ""},
                                 {"config", ""},
                                 {"max_visits", 16},
                                 {"fast_visits", 8},
                                 {"max_time", 10.0},
                                 {"wide_root_noise", 0.0},
                                 {"_enable_ownership", true},
                                 {"allow_recovery", true}});
    g->set_config("game", json{{"size", 9}, {"komi", 6.5}, {"rules", "japanese"}, {"handicap", 0}});
    return g;
  }

  // Pumps the interface thread until the condition holds.
  template <class Pred>
  bool wait_until(Pred done, std::chrono::seconds limit = 120s) {
    // The interface thread is pumped while waiting, so callbacks queued by the controller run and
    // the condition can change.
    const bool held = test::wait_until(done, limit, [&] {
      view.pump();
      std::this_thread::sleep_for(2ms);
    });
    // One more pump after the wait, so callbacks queued by the last step are visible even when the
    // wait timed out.
    view.pump();
    return held;
  }
  // Lets every queued command run, then the interface callbacks they scheduled.
  void settle() {
    // All queued commands must finish within 60 s before the interface callbacks they scheduled
    // are pumped.
    ASSERT_TRUE(gui->wait_for_commands(60s));
    view.pump();
  }
  // The root is depth 0 and each move adds one, so depth 2 means a human move and the computer's
  // answer.
  int depth() { return gui->game()->current_node()->depth(); }
  // Starts the controller and gives the engine a while to announce itself, so that its
  // start-up lines do not land in the status line in the middle of a test.
  void start() {
    gui->start();
    // The result is ignored: an engine that never says "engine ready" only costs these 10 s, and
    // the test goes on.
    wait_until(
        [&] {
          for (const auto& s : view.status_log())
            if (s.message.find("engine ready") != std::string::npos) return true;
          return false;
        },
        10s);
  }
  // The human is always Black and the computer always White, so the human moves first.
  void play_against(std::string_view ai, std::string_view human = PLAYING_NORMAL) {
    gui->update_player("B", PLAYER_HUMAN, human);
    gui->update_player("W", PLAYER_AI, ai);
  }

  test::TempDir dir;
  HeadlessView view;
  std::unique_ptr<TestGui> gui;
};

// --- play against the computer ---

TEST_F(ControllerTest, HumanPlaysAShortGameAgainstTheDefaultAi) {
  // The default AI plays White against the human.
  play_against(AI_DEFAULT);
  start();
  ASSERT_TRUE(gui->game());
  EXPECT_EQ(gui->play_analyze_mode(), MODE_PLAY);
  EXPECT_EQ(gui->game()->board_size(), (BoardSize{9, 9}));

  // Each human move is answered, so depth grows by two: 2 after E5 and 8 after C7.
  int expected = 0;
  for (std::string_view move : {"E5", "C3", "G7", "C7"}) {
    gui->issue("play", point(move));
    expected += 2;
    ASSERT_TRUE(wait_until([&] { return depth() == expected; })) << "no answer to " << move;
  }
  // The depth already reached 8, but the last answer's thoughts may still be written; settle waits
  // for them.
  settle();  // the computer's last move is complete, thoughts included
  // Moves alternate, the computer's carry its thoughts and its stones sound.
  const GameNode* node = gui->game()->current_node();
  // Walks up from depth 8: odd depths are Black's human moves with no thoughts, and even depths
  // are White's computer moves with thoughts.
  for (int i = expected; i > 0; --i, node = node->parent()) {
    EXPECT_EQ(node->player(), i % 2 ? "B" : "W");
    EXPECT_EQ(node->ai_thoughts().empty(), i % 2 == 1) << "move " << i;
  }
  EXPECT_EQ(gui->game()->root()->child(0)->move()->gtp(), "E5");
  // Eight stones were placed, so at least eight sounds are expected, each from a "stone" file.
  ASSERT_TRUE(wait_until([&] { return view.sound_log().size() >= 8u; }, 10s));
  for (const auto& sound : view.sound_log()) EXPECT_TRUE(sound.file.starts_with("stone")) << sound.file;

  // Black resigns: White wins, and the refresh shows the position of the game.
  gui->issue("resign");
  settle();
  // A resignation by Black, who is to move, gives White the win as "W+R".
  EXPECT_EQ(gui->game()->end_result(), "W+R");
  ASSERT_TRUE(view.last_refresh);
  EXPECT_EQ(view.last_refresh->next_player, "B");
  EXPECT_NE(view.last_refresh->engine_status, EngineStatus::down);
  // The logged text shows that resign went through the message loop with an empty argument list.
  EXPECT_TRUE(gui->logged("Message Loop Received resign: [] for Game "));
}

// The human-style player needs a human policy the built-in engine lacks, so each attempt logs the
// reason and plays nothing.
TEST_F(ControllerTest, AComputerPlayerThatCannotMoveIsTriedOncePerPositionAndAgainOnRequest) {
  // The built-in engine has no human-trained policy, so the human-style player cannot move.
  play_against(AI_HUMAN);
  start();
  // After E5 it is White's turn, so the failing computer player is asked to move.
  gui->issue("play", point("E5"));
  const std::string reason = "humanPolicy not found in analysis";
  ASSERT_TRUE(wait_until([&] { return gui->logged(reason); }));
  // Later answers re-evaluate the state without asking the failing player again.
  gui->issue("analyze_extra", json::array({"extra"}));
  settle();
  ASSERT_TRUE(wait_until([&] { return gui->engine()->is_idle(); }));
  settle();
  // One failure for one position.
  EXPECT_EQ(gui->times_logged(reason), 1);
  EXPECT_EQ(depth(), 1);
  // An explicit ai_move request retries the same position, so the reason is logged a second time
  // and the depth stays 1.
  gui->issue("ai_move");
  ASSERT_TRUE(wait_until([&] { return gui->times_logged(reason) == 2; }));
  EXPECT_EQ(depth(), 1);
}

// In play mode a smart undo takes back the computer's answer and the human's move, so depth goes
// from 2 to 0.
TEST_F(ControllerTest, SmartUndoTakesBackTheHumansMoveInPlayModeOnlyOneMoveInAnalyseMode) {
  play_against(AI_DEFAULT);
  start();
  gui->issue("play", point("E5"));
  ASSERT_TRUE(wait_until([&] { return depth() == 2; }));
  gui->issue("undo", json::array({"smart"}));
  settle();
  EXPECT_EQ(depth(), 0);

  gui->set_play_analyze_mode(MODE_ANALYZE);
  // Redo 2 returns to depth 2; in analyse mode a smart undo takes back only one move, leaving
  // depth 1.
  gui->issue("redo", json::array({2}));
  gui->issue("undo", json::array({"smart"}));
  settle();
  EXPECT_EQ(depth(), 1);
  // Two quick undo presses both run, in order.
  gui->issue("redo");
  gui->issue("undo");
  gui->issue("undo");
  settle();
  EXPECT_EQ(depth(), 0);
}

// Only E5 is on the board, so each rejected move must leave depth 1 and a single stone.
TEST_F(ControllerTest, IllegalMovesSayWhyAndLeaveTheBoard) {
  start();
  gui->set_play_analyze_mode(MODE_ANALYZE);
  gui->issue("play", point("E5"));
  settle();
  struct Case {
    json point;
    std::string begins, ends;
  };
  for (const Case& c :
       {Case{point("E5"), "Illegal Move: Space occupied", ""},
        Case{json::array({json::array({9, 2})}), "Illegal Move: Move ", "outside of board coordinates"}}) {
    gui->issue("play", c.point);
    settle();
    auto status = view.status_log().back();
    // Both the message text and the error level show the refusal.
    EXPECT_TRUE(status.message.starts_with(c.begins) && status.message.ends_with(c.ends)) << status.message;
    EXPECT_EQ(status.level, STATUS_ERROR);
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(gui->game()->stones().size(), 1u);
  }
}

TEST_F(ControllerTest, CommandsIssuedForAReplacedGameAreDropped) {
  // Both commands are queued before the loop runs, so both carry the first game.
  gui->new_game();
  auto first = gui->game();
  // new-game runs first and replaces the game, so the queued play carries an outdated game id and
  // is skipped; no game gets E5.
  gui->issue("new-game");
  gui->issue("play", point("E5"));
  start();
  settle();
  EXPECT_NE(gui->game(), first);
  EXPECT_TRUE(gui->game()->root()->children().empty());
  EXPECT_TRUE(first->root()->children().empty());
  EXPECT_TRUE(
      gui->logged("Message skipped as it is outdated (current game is " + gui->game()->game_id + ")"));
}

TEST_F(ControllerTest, EditingTheGameSetsNamesAndAnalysesAgainOnlyForNewRulesOrKomi) {
  start();
  // The rules are written as "Chinese " with a capital letter and a trailing space.
  gui->new_game(DovellaSGF().parse_sgf("(;GM[1]FF[4]SZ[9]KM[6.5]RU[Chinese ]PW[Old];B[ee];W[cc])"));
  settle();
  GameNode* root = gui->game()->root();
  const char* reanalysis = "triggering re-analysis of entire game.";
  // An empty name removes PW; the rules and komi given match the file, so the test expects no
  // re-analysis even though the rules text is written differently.
  gui->issue("edit-game", json::array(), {{"names", {{"B", "Ann"}, {"W", ""}}}, {"rules", "chinese"}, {"komi", 6.5}});
  settle();
  EXPECT_EQ(root->get_property("PB"), "Ann");
  EXPECT_EQ(root->get_property("PW"), std::nullopt);
  EXPECT_FALSE(gui->logged(reanalysis)) << "the same rules and komi, only names";

  // Only the komi changes, from 6.5 to 7.5, so the log names KM and not RU.
  gui->issue("edit-game", json::array(), {{"rules", "chinese"}, {"komi", 7.5}});
  settle();
  EXPECT_EQ(root->komi(), 7.5);
  EXPECT_TRUE(gui->logged("Property KM changed from 6.5 to 7.5, triggering re-analysis of entire game."));
  EXPECT_FALSE(gui->logged("Property RU"));
}

TEST_F(ControllerTest, AFailingCommandIsLoggedAndTheLoopGoesOn) {
  start();
  gui->set_play_analyze_mode(MODE_ANALYZE);
  struct Case {
    std::string command;
    json args;
    std::string logged;
  };
  // The first case shows the command name turned into the handler name, with hyphens becoming
  // underscores.
  for (const Case& c :
       {Case{"no-such-command", json::array(),
             "Exception in processing message no-such-command []: No handler for command no_such_command"},
        Case{"analyze-extra", json::array({"bogus"}),
             "Exception in processing message analyze-extra [\"bogus\"]: Invalid analysis mode"}}) {
    gui->issue(c.command, c.args);
    // A play queued after the failing command must still run, which shows the loop did not stop.
    gui->issue("play", point("E5"));
    settle();
    EXPECT_TRUE(gui->logged(c.logged)) << c.command;
    EXPECT_TRUE(
        view.status_log().back().message.starts_with("ERROR: Exception in processing message " + c.command));
    EXPECT_EQ(depth(), 1) << "the loop stopped after " << c.command;
    // Takes back E5 so the next case starts again from depth 0.
    gui->issue("undo");
  }
}

TEST_F(ControllerTest, WindowActionsOnANodeChangeTheTreeThroughTheLoop) {
  start();
  gui->set_play_analyze_mode(MODE_ANALYZE);
  // Three moves are queued and settled at once, leaving the game at depth 3.
  for (const char* move : {"E5", "C3", "G7"}) gui->issue("play", point(move));
  settle();
  auto game = gui->game();
  GameNode* first = game->root()->child(0);

  // A jump back along the line, as a click on the graph or a double click on a stone asks.
  gui->jump_to_node(first);
  settle();
  EXPECT_EQ(game->current_node(), first);

  // A shown variation written into the tree from the position before its first move.
  gui->add_variation(first, {"D4", "F6"});
  settle();
  ASSERT_EQ(first->children().size(), 2u);
  GameNode* variation = first->child(1);
  EXPECT_EQ(variation->move()->gtp(), "D4");
  ASSERT_EQ(variation->children().size(), 1u);
  EXPECT_EQ(variation->child(0)->move()->gtp(), "F6");
  EXPECT_EQ(game->current_node(), first) << "writing a variation does not move";

  // The region of interest is stored as the given four numbers.
  gui->set_region_of_interest({2, 5, 1, 4});
  settle();
  EXPECT_EQ(game->region_of_interest(), (std::array<int, 4>{2, 5, 1, 4}));

  // A node of another game (one the window still showed, say) is refused, not followed.
  auto other = std::make_unique<GameNode>();
  gui->jump_to_node(other.get());
  settle();
  EXPECT_EQ(game->current_node(), first);
  EXPECT_TRUE(gui->logged("The move is no longer part of the game"));
}

TEST_F(ControllerTest, MoveTreeEditsChangeTheTreeThroughTheLoop) {
  start();
  gui->new_game(DovellaSGF().parse_sgf(
      "(;GM[1]FF[4]SZ[9](;B[ee];W[cc](;B[gg];W[gc];B[cg])(;B[dd];W[ff];B[fd])(;B[ed]))(;B[aa]))"));
  settle();
  auto game = gui->game();
  GameNode* root = game->root();
  GameNode* w2 = root->child(0)->child(0);
  GameNode* main3 = w2->child(0);
  GameNode* main5 = main3->child(0)->child(0);
  GameNode* var3 = w2->child(1);
  GameNode* var5 = var3->child(0)->child(0);
  GameNode* short3 = w2->child(2);
  // Recomputes the layout from the root each time, so the row reflects the tree after each edit.
  auto row = [&](const GameNode* n) { return move_tree_cells(root).at(n).row; };

  // Promoting a variation moves its whole line to the top row and makes its end current.
  gui->jump_to_node(main5);
  // The jump and the promotion run in order through the loop; the promoted line's end becomes
  // current, and var3 becomes w2's first child.
  gui->make_main_branch(var5);
  settle();
  EXPECT_EQ(game->current_node(), var5);
  EXPECT_EQ(w2->child(0), var3);
  EXPECT_EQ(row(var5), 0);
  // The former main line moves down to row 1.
  EXPECT_EQ(row(main5), 1) << "the former main line moves down";
  EXPECT_GT(gui->tree_redraws, 0);

  // Collapsing hides the single moves between the branching and the node; again shows them.
  gui->toggle_collapse(var5);
  settle();
  EXPECT_EQ(var5->shortcut_from(), w2);
  EXPECT_EQ(move_tree_cells(root).at(var5), (MoveTreeCell{3, 0}));
  gui->toggle_collapse(var5);
  settle();
  EXPECT_EQ(var5->shortcut_from(), nullptr);
  // short3's parent w2 is itself the branching, so there is nothing to hide and no shortcut is
  // made.
  gui->toggle_collapse(short3);  // its parent branches: nothing lies between
  settle();
  EXPECT_EQ(short3->shortcut_from(), nullptr);
  EXPECT_TRUE(w2->shortcuts_to().empty());

  // Deleting a collapsed node takes the whole stretch and moves to the shortcut's start.
  gui->toggle_collapse(var5);
  gui->delete_node(var5);
  settle();
  EXPECT_EQ(game->current_node(), w2);
  // w2 keeps main3, again at index 0, and short3.
  ASSERT_EQ(w2->children().size(), 2u);
  EXPECT_EQ(w2->child(0), main3);
  EXPECT_TRUE(w2->shortcuts_to().empty());

  // Deleting an ancestor of the current node leaves its parent current.
  gui->jump_to_node(main5);
  // main5 lies under main3, so deleting main3 moves the current node to main3's parent, w2.
  gui->delete_node(main3);
  settle();
  EXPECT_EQ(game->current_node(), w2);
  ASSERT_EQ(w2->children().size(), 1u);

  // Pruning keeps only the line to the node, the variation at move 1 included.
  gui->prune_branch(short3);
  settle();
  EXPECT_EQ(game->current_node(), short3);
  EXPECT_EQ(root->children().size(), 1u);
  EXPECT_EQ(w2->children().size(), 1u);

  // The root and nodes no longer in the tree change nothing.
  for (const GameNode* n : {static_cast<const GameNode*>(root), static_cast<const GameNode*>(main3)})
    for (auto edit : {&DovellaGui::delete_node, &DovellaGui::prune_branch, &DovellaGui::make_main_branch,
                      &DovellaGui::toggle_collapse})
      ((*gui).*edit)(n);
  settle();
  EXPECT_EQ(game->current_node(), short3);
  EXPECT_EQ(root->children().size(), 1u);
  // The four nodes left are root, ee, w2 and short3.
  EXPECT_EQ(game->root()->nodes_in_tree().size(), 4u);
  EXPECT_TRUE(gui->logged("The move is no longer part of the game"));

  // While moves are being inserted the line stays as it is.
  gui->jump_to_node(w2);
  // With insert mode on, the delete is refused and the tree keeps its four nodes.
  gui->issue("insert_mode", json::array({true}));
  gui->delete_node(short3);
  settle();
  ASSERT_TRUE(game->insert_mode);
  EXPECT_EQ(game->current_node(), w2);
  EXPECT_EQ(game->root()->nodes_in_tree().size(), 4u);
}

TEST_F(ControllerTest, TeachingTakesBackABadMoveAndTheComputerDoesNotAnswerIt) {
  // Every move that loses anything is a mistake worth one take-back.
  gui->set_config("trainer/eval_thresholds", json::array({12, 6, 3, 1.5, 0.5, -1000}));
  gui->set_config("trainer/num_undo_prompts", json::array({1, 1, 1, 1, 1, 1}));
  play_against(AI_DEFAULT, PLAYING_TEACHING);
  start();
  // Waits for the root's analysis, which the take-back needs to judge how much A1 loses.
  ASSERT_TRUE(wait_until([&] { return gui->game()->root()->analysis_complete(); }));
  gui->issue("play", point("A1"));
  auto teaching_said = [&] {
    for (const auto& s : view.status_log())
      if (s.level == STATUS_TEACHING) return true;
    return false;
  };
  ASSERT_TRUE(wait_until(teaching_said));
  settle();
  GameNode* root = gui->game()->root();
  // The bad move stays in the tree, marked auto_undo, but the board is back at the root.
  EXPECT_EQ(gui->game()->current_node(), root);
  ASSERT_EQ(root->children().size(), 1u);
  GameNode* taken_back = root->child(0);
  EXPECT_EQ(taken_back->auto_undo, true);
  EXPECT_TRUE(taken_back->children().empty()) << "the computer answered a move that was taken back";

  // The second try stays (one take-back allowed) and gets its answer.
  gui->issue("play", point("E5"));
  ASSERT_TRUE(wait_until([&] { return depth() == 2; }));
  settle();
  EXPECT_EQ(gui->game()->current_node()->parent()->auto_undo, false);
  // A1 still has no answer.
  EXPECT_TRUE(taken_back->children().empty());
}

TEST_F(ControllerTest, AHumanMistakePlaysAMistakeSoundOnceAndOnlyWhenTheThemeHasSome) {
  // Every move is a mistake; nobody is a computer, so nothing answers.
  gui->set_config("trainer/eval_thresholds", json::array({12, 6, -1000, -1001, -1002, -1003}));
  start();
  auto mistakes = [&] {
    int n = 0;
    for (const auto& s : view.sound_log()) n += s.file == "oops.wav";
    return n;
  };
  auto play_and_settle = [&](std::string_view move, int expected_depth) {
    gui->issue("play", point(move));
    ASSERT_TRUE(wait_until(
        [&] { return depth() == expected_depth && gui->game()->current_node()->analysis_complete(); }));
    settle();
  };
  play_and_settle("E5", 1);
  EXPECT_EQ(mistakes(), 0);  // the shipped theme has no mistake sounds

  // The theme's sound list is swapped for one file and restored at the end, because it is shared
  // by all tests.
  const auto shipped = Theme::MISTAKE_SOUNDS;
  Theme::MISTAKE_SOUNDS = {"oops.wav"};
  play_and_settle("C3", 2);
  // Two more state updates on the same node must not play the sound again: the node records it as
  // played.
  gui->update_state(false);
  gui->update_state(false);
  settle();
  EXPECT_EQ(mistakes(), 1);
  EXPECT_TRUE(gui->game()->current_node()->played_mistake_sound);
  Theme::MISTAKE_SOUNDS = shipped;
}

TEST_F(ControllerTest, RestartingTheEngineReplacesItAndAnalysesTheGameAgain) {
  start();
  // The cast keeps the test to the local KataGo-style engine, whose running() it checks.
  auto old = std::dynamic_pointer_cast<KataGoEngine>(gui->engine());
  ASSERT_TRUE(old && old->running());
  ASSERT_TRUE(wait_until([&] { return gui->game()->root()->analysis_complete(); }));
  // Restarting stops the old process and puts the new engine on both sides of the game.
  gui->restart_engine();
  EXPECT_TRUE(gui->logged("Restarting engine"));
  EXPECT_EQ(view.status_log().back().message, _("restarting engine"));
  auto fresh = gui->engine();
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(old->running());
  EXPECT_EQ(gui->game()->engine_for("B"), fresh);
  EXPECT_EQ(gui->game()->engine_for("W"), fresh);
  // The new engine analyses the game again from the root.
  EXPECT_TRUE(wait_until([&] { return gui->game()->root()->analysis_complete(); }));
}

TEST_F(ControllerTest, EngineMessagesAndErrorsReachTheStatusLine) {
  struct Case {
    std::string message;
    double level;
    // An empty status means the message must not add a status line.
    std::string status;  // empty: the status line is left as it was
  };
  for (const Case& c : std::vector<Case>{
           {"Dovella engine (KataGo analysis protocol), starting", OUTPUT_KATAGO_STDERR,
            "KataGo engine starting..."},
           {"Started, ready to begin handling requests", OUTPUT_KATAGO_STDERR,
            "Built-in engine ready. KataGo gives far stronger analysis: set its path in the engine settings."},
           {"Loading model and starting up", OUTPUT_KATAGO_STDERR, "KataGo engine starting..."},
           {"Tuning xyz", OUTPUT_KATAGO_STDERR,
            "KataGo is tuning settings for first startup, please wait.Tuning xyz"},
           {"Tuning: no error here", OUTPUT_KATAGO_STDERR,
            "KataGo is tuning settings for first startup, please wait.Tuning: no error here"},
           {"Analysis engine READY", OUTPUT_KATAGO_STDERR, "KataGo engine ready."},
           {"cuda error 7", OUTPUT_KATAGO_STDERR, "ERROR: cuda error 7"},
           {"now ready", OUTPUT_KATAGO_STDERR, ""},  // an error on show stays
           {"it broke", OUTPUT_ERROR, "ERROR: it broke"},
           {"just info", OUTPUT_INFO, ""},
       }) {
    // Only growth of the status log counts: one new line or none.
    const std::size_t before = view.status_log().size();
    gui->log(c.message, c.level);
    auto statuses = view.status_log();
    if (c.status.empty()) {
      EXPECT_EQ(statuses.size(), before) << c.message;
    } else {
      ASSERT_EQ(statuses.size(), before + 1) << c.message;
      EXPECT_EQ(statuses.back().message, c.status);
      // Messages shown with an "ERROR" prefix are at error level, and all others at info level.
      EXPECT_EQ(statuses.back().level, c.status.starts_with("ERROR") ? STATUS_ERROR : STATUS_INFO);
    }
  }
}

TEST_F(ControllerTest, PonderingStartsAndStopsTheEnginesContinuousQuery) {
  start();
  auto engine = std::dynamic_pointer_cast<KataGoEngine>(gui->engine());
  ASSERT_TRUE(engine);
  gui->set_play_analyze_mode(MODE_ANALYZE);
  // Pondering starts a continuous query on the engine and shows the hints once.
  gui->toggle_continuous_analysis();
  EXPECT_TRUE(gui->pondering);
  ASSERT_TRUE(wait_until([&] { return engine->ponder_query().has_value(); }, 30s));
  // The pondering status counter must reach 4.
  EXPECT_TRUE(wait_until([&] { return gui->engine_status_pondering >= 4; }, 10s));
  EXPECT_EQ(view.count(view.hints_shown), 1);
  // The pondering query goes past the visit limit of ordinary queries.
  EXPECT_TRUE(wait_until([&] { return gui->game()->root()->root_visits() > 16; }, 60s));

  gui->toggle_continuous_analysis();
  EXPECT_FALSE(gui->pondering);
  // Turning pondering off clears the query, sets the counter back to -1 and empties the status
  // line.
  EXPECT_TRUE(wait_until([&] { return !engine->ponder_query().has_value(); }, 30s));
  EXPECT_TRUE(wait_until([&] { return gui->engine_status_pondering == -1; }, 10s));
  EXPECT_EQ(view.status_log().back().message, "");

  // A new game ends pondering as well; quiet toggling leaves the hints alone.
  gui->toggle_continuous_analysis(/*quiet=*/true);
  EXPECT_EQ(view.count(view.hints_shown), 1);
  gui->issue("new-game");
  settle();
  EXPECT_FALSE(gui->pondering);
}

TEST_F(ControllerTest, DialogsOpenOnTheInterfaceThreadAndRecoveryOpensOnce) {
  start();
  gui->issue("engine_recovery_popup", json::array({"boom", "c", "local"}));
  // The second popup is refused while the first is open, so only the first is shown, with "boom"
  // and "local".
  gui->issue("engine_recovery_popup", json::array({"boom again", "c"}));
  wait_until(
      [&] { return gui->logged("Not opening engine recovery popup with boom again as one is already open"); },
      10s);
  auto dialogs = view.dialog_log();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].name, "engine_recovery_popup");
  EXPECT_EQ(dialogs[0].args["error_message"], "boom");
  EXPECT_EQ(dialogs[0].args["engine_type"], "local");
  EXPECT_EQ(gui->popup_open(), "engine_recovery_popup");
  // Closing the dialog clears the open popup before the config dialog is asked for.
  view.close_dialog();

  gui->issue("config-popup");
  view.pump();
  ASSERT_EQ(view.dialog_log().size(), 2u);
  // The config dialog names the config file in its title and pauses the timer.
  EXPECT_EQ(view.dialog_log()[1].title_suffix, ": " + gui->config_file.string());
  EXPECT_TRUE(view.dialog_log()[1].pause_timer);
}

TEST_F(ControllerTest, WhileContributingOnlyNavigationSavingAndContributionDialogsRun) {
  start();
  gui->set_play_analyze_mode(MODE_ANALYZE);
  gui->issue("play", point("E5"));
  settle();
  // The flag is set directly, without starting KataGo, to test only the lock.
  gui->contributing = true;
  const std::string locked = tr_format("gui-locked", {{"action", "play"}});
  gui->issue("play", point("C3"));
  settle();
  // A locked action only puts a gui-locked status naming the action; the board stays at depth 1.
  EXPECT_EQ(view.status_log().back().message, locked);
  EXPECT_EQ(depth(), 1);
  // Navigation still runs while contributing.
  gui->issue("undo");
  settle();
  EXPECT_EQ(depth(), 0);

  gui->issue("config-popup");
  view.pump();
  EXPECT_EQ(view.status_log().back().message, tr_format("gui-locked", {{"action", "config-popup"}}));
  // Saving and the contribution dialog are allowed, so both dialogs open, in order.
  gui->issue("save-game-as-popup");
  gui->issue("contribute-popup");
  view.pump();
  auto dialogs = view.dialog_log();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].name, "save_game_as_popup");
  EXPECT_EQ(dialogs[1].name, "contribute_popup");
  // Cleared again, so the controller's teardown does not treat it as contributing.
  gui->contributing = false;
}

// --- game files and clipboard ---

TEST_F(ControllerTest, LoadedGamesOpenInAnalyseModeAtTheStartOrTheEnd) {
  const fs::path fixture = test::test_data("controller/short_game.sgf");
  start();
  // With rewind false the game opens at its last position, depth 5, in analyse mode.
  ASSERT_TRUE(gui->load_sgf_file(fixture, true, /*rewind=*/false));
  EXPECT_EQ(depth(), 5);
  EXPECT_EQ(gui->play_analyze_mode(), MODE_ANALYZE);
  // The stored file name is the absolute, normalised path.
  EXPECT_EQ(gui->game()->sgf_filename, fs::absolute(fixture).lexically_normal().string());
  EXPECT_EQ(gui->player_info("B").name, "Anna");
  EXPECT_TRUE(gui->player_info("W").human());

  // Loading again with the default arguments rewinds to the root.
  ASSERT_TRUE(gui->load_sgf_file(fixture));
  EXPECT_EQ(depth(), 0);

  auto before = gui->game();
  // A missing file and one that fails to parse both leave the current game and show an error whose
  // text starts the same way.
  for (const fs::path& bad : {dir / "missing.sgf", test::test_data("broken.sgf")}) {
    EXPECT_FALSE(gui->load_sgf_file(bad));
    EXPECT_EQ(gui->game(), before);
    EXPECT_TRUE(view.status_log().back().message.starts_with(
        "ERROR: " + tr_format("Failed to load SGF", {{"error", ""}})))
        << view.status_log().back().message;
    EXPECT_EQ(view.status_log().back().level, STATUS_ERROR);
  }
}

TEST_F(ControllerTest, TheFirstGameFileOnTheCommandLineIsLoadedAtStart) {
  gui.reset();
  // The text file is passed over, and the first game file is loaded at its start.
  gui = make_gui({"notes.txt", test::test_data("controller/short_game.sgf").string()});
  start();
  EXPECT_EQ(gui->game()->root()->get_property("PB"), "Anna");
  EXPECT_EQ(depth(), 0);

  // A game file that does not read still leaves a game to play.
  gui.reset();
  // A command line whose only game file fails to parse still leaves an empty game.
  gui = make_gui({test::test_data("broken.sgf").string()});
  start();
  ASSERT_TRUE(gui->game());
  EXPECT_TRUE(gui->game()->root()->children().empty());
}

TEST_F(ControllerTest, SaveCopyAndPasteRoundTrip) {
  start();
  ASSERT_TRUE(gui->load_sgf_file(test::test_data("controller/short_game.sgf"), true, false));

  const fs::path saved = dir / "out" / "saved.sgf";
  // The save creates the missing "out" folder and makes the saved path the game's file name.
  gui->issue("save-game", json::array({saved.string()}));
  settle();
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(view.status_log().back().message, tr_format("sgf written", {{"file_name", saved.string()}}));
  EXPECT_EQ(gui->game()->sgf_filename, saved.string());

  // A failed save keeps the file name the game had.
  std::ofstream(dir / "plain_file") << "x";
  // The target's parent is a plain file, so the save fails, and the earlier file name is kept.
  gui->issue("save-game", json::array({(dir / "plain_file" / "x.sgf").string()}));
  settle();
  EXPECT_TRUE(gui->logged("Failed to save SGF to " + (dir / "plain_file" / "x.sgf").string() + ": "));
  EXPECT_EQ(gui->game()->sgf_filename, saved.string());

  gui->copy_sgf_to_clipboard();
  EXPECT_EQ(view.status_log().back().message, _("Copied SGF to clipboard."));
  const std::string copied = view.clipboard;
  EXPECT_TRUE(copied.starts_with("(;")) << copied;
  // The copied text holds both lines of the game's variation.
  EXPECT_NE(copied.find(";B[gc];W[gg];B[cg])(;B[cg])"), std::string::npos) << copied;

  // The pasted game shows its last position and, having no file, asks for a name to save.
  auto before = gui->game();
  // The game is replaced at once; settle lets the import finish at the last position, depth 5.
  gui->load_sgf_from_clipboard();
  EXPECT_NE(gui->game(), before);
  settle();
  EXPECT_EQ(depth(), 5);
  EXPECT_TRUE(gui->logged("Imported game from clipboard."));
  EXPECT_FALSE(gui->game()->sgf_filename);
  // The pasted game writes back exactly the text that was copied.
  EXPECT_EQ(gui->game()->root()->sgf(GameSgfOptions{}), copied);
  // With no file name, saving opens the save-as dialog with a suggested name ending in ".sgf".
  gui->issue("save-game");
  settle();
  view.pump();
  ASSERT_FALSE(view.dialog_log().empty());
  EXPECT_EQ(view.dialog_log().back().name, "save_game_as_popup");
  EXPECT_TRUE(view.dialog_log().back().args["filename"].get<std::string>().ends_with(".sgf"));

  // The save dialog's choice: ".sgf" added when missing, kept in any case, folder remembered.
  const fs::path folder = dir / "games";
  // A bare name gets ".sgf" and lands in the given folder, which is remembered as the save folder.
  EXPECT_EQ(gui->save_game_as("pasted", folder), folder / "pasted.sgf");
  EXPECT_TRUE(fs::exists(folder / "pasted.sgf"));
  EXPECT_EQ(gui->config("general/sgf_save"), folder.string());
  // A full path with an upper-case ".SGF" is kept as given, not joined to the folder.
  EXPECT_EQ(gui->save_game_as((dir / "Game.SGF").string(), folder), dir / "Game.SGF");
  EXPECT_TRUE(fs::exists(dir / "Game.SGF"));

  // The load dialog remembers its folder, in the file too.
  ASSERT_TRUE(gui->load_dialog_choice(folder / "pasted.sgf", true, true));
  EXPECT_EQ(gui->config("general/sgf_load"), folder.string());
  EXPECT_NE(test::read_file(gui->config_file).find(folder.string()), std::string::npos);
}

TEST_F(ControllerTest, ClipboardFailuresLeaveTheGameAndSayWhy) {
  start();
  auto before = gui->game();
  // An empty clipboard gets a message of its own and does not try to parse.
  view.clipboard = "";
  gui->load_sgf_from_clipboard();
  EXPECT_EQ(view.status_log().back().message, "Ctrl-V pressed but clipboard is empty.");

  // White space is not empty: it fails to parse, and the message quotes the start of the text.
  const std::string long_text = "   \n" + std::string(80, 'x');
  for (const std::string& text : {std::string("   \n"), long_text}) {
    view.clipboard = text;
    gui->load_sgf_from_clipboard();
    auto status = view.status_log().back();
    EXPECT_EQ(status.level, STATUS_INFO);
    // Both texts fail at info level, and the message quotes the first 50 characters.
    EXPECT_NE(status.message.find("The clipboard starts with: " + text.substr(0, 50)), std::string::npos)
        << status.message;
    if (text.size() > 50) {
      // Only the first 50 characters are quoted, so the 51-character prefix must not appear.
      EXPECT_EQ(status.message.find(text.substr(0, 51)), std::string::npos);
    }
  }
  EXPECT_EQ(gui->game(), before);
}

// --- downloads ---

int free_port() {
  // Binding with port zero, which sin_port still holds after zero-initialisation, lets the system
  // choose a free port on the loopback address.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads the chosen port back into address, and closing the socket frees it for the
  // server to bind.
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // Converted from network byte order to a plain number.
  return ntohs(address.sin_port);
}

// A connection succeeds only when something is listening on the port.
bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The result of connect decides the answer; the socket is closed either way.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Python's small web server serving one folder on a free local port.
class LocalWebServer {
 public:
  // The port is chosen before the server starts and is passed to it on its command line.
  explicit LocalWebServer(const fs::path& folder) : port_(free_port()) {
    try {
      process_ = ChildProcess::start({"python3", "-m", "http.server", std::to_string(port_), "--bind",
                                      "127.0.0.1", "--directory", folder.string()});
    } catch (const ProcessError&) {
      // When python3 cannot be started, process_ stays empty, up() returns false and the tests
      // skip.
      return;
    }
    // Waits until the server accepts connections or its process has ended, so a failed start does
    // not wait for the whole limit.
    test::wait_until([&] { return !process_->running() || accepts_connections(port_); });
  }
  ~LocalWebServer() {
    // The server is stopped when the test ends, with 500 passed to terminate.
    if (process_) process_->terminate(500);
  }
  // True only when the process was started and the port answers.
  bool up() const { return process_ && accepts_connections(port_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

 private:
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

TEST(HttpFetch, RecognisesOnlyTextThatBeginsWithAWebAddress) {
  struct Case {
    std::string text;
    std::optional<std::string> url;
  };
  for (const Case& c : std::vector<Case>{{"http://example.org/a.sgf", "http://example.org/a.sgf"},
                                         {"https://x.org/g?id=3 and more", "https://x.org/g?id=3"},
                                         {"HTTPS://X.ORG/g\n", "HTTPS://X.ORG/g"},
                                         {"http://", std::nullopt},
                                         {" http://example.org", std::nullopt},
                                         {"ftp://example.org/a.sgf", std::nullopt},
                                         {"file:///etc/passwd", std::nullopt},
                                         {"(;GM[1]C[http://example.org])", std::nullopt}})
    EXPECT_EQ(leading_url(c.text), c.url) << c.text;
}

TEST(HttpFetch, DownloadsFromALocalServerAndFailsCleanly) {
  test::TempDir dir;
  std::ofstream(dir / "game.sgf") << "(;SZ[9];B[ee])";
  // 5000 bytes, above the 1000-byte limit set below.
  std::ofstream(dir / "large.sgf") << std::string(5000, 'x');
  LocalWebServer server(dir.path());
  if (!server.up()) GTEST_SKIP() << "python3 -m http.server could not be started";

  EXPECT_EQ(http_get(server.url("game.sgf")), "(;SZ[9];B[ee])");
  // A missing file on the server is an error, not an empty download.
  EXPECT_THROW(http_get(server.url("missing.sgf")), HttpFetchError);
  try {
    http_get(server.url("large.sgf"), HttpFetchOptions{.max_bytes = 1000});
    ADD_FAILURE() << "a download over the limit was accepted";
  } catch (const HttpFetchError& e) {
    EXPECT_STREQ(e.what(), "The download is larger than 1000 bytes");
  }
  // A fresh free port has nothing listening, so the connection fails and the message names the
  // address.
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/x.sgf";
  try {
    http_get(closed);
    ADD_FAILURE() << "nothing listens there";
  } catch (const HttpFetchError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Could not download " + closed + ": ")) << e.what();
  }
}

TEST_F(ControllerTest, APastedWebAddressLoadsTheGameItLeadsTo) {
  std::ofstream(dir / "game.sgf") << "(;GM[1]FF[4]SZ[9]PB[Web];B[ee];W[cc])";
  LocalWebServer server(dir.path());
  if (!server.up()) GTEST_SKIP() << "python3 -m http.server could not be started";
  start();

  // The trailing line break is dropped, so the address alone is recognised and fetched.
  view.clipboard = server.url("game.sgf") + "\n";
  gui->load_sgf_from_clipboard();
  settle();
  EXPECT_TRUE(gui->logged("Recognized url: " + server.url("game.sgf")));
  EXPECT_EQ(gui->game()->root()->get_property("PB"), "Web");
  // The downloaded game, with two moves, opens at its last position.
  EXPECT_EQ(depth(), 2);

  // A failed download is a failed import: the game stays.
  auto before = gui->game();
  // The 404 download fails like a failed paste: the game stays, and the message quotes the
  // clipboard.
  view.clipboard = server.url("missing.sgf");
  gui->load_sgf_from_clipboard();
  EXPECT_EQ(gui->game(), before);
  EXPECT_NE(view.status_log().back().message.find("The clipboard starts with: " + server.url("missing.sgf")),
            std::string::npos)
      << view.status_log().back().message;
}

}  // namespace
