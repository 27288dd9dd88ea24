// Contribution mode driven through the controller against dovella-scripted-contribute, a
// stand-in for KataGo's contribute mode that plays games from a script. The display's clock is
// the test's own, so the pace of the shown games (a move every few seconds, 5 s on a finished
// game, 120 s before a stuck one is left) is checked without waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "controller.h"
#include "lang.h"
#include "logging_gui.h"
#include "test_support.h"

using namespace dovella;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The controller with the test's clock.
class ContributeGui : public test::LoggingGui {
 public:
  using test::LoggingGui::LoggingGui;
  ~ContributeGui() override { shutdown(); }

  std::atomic<double> now{1000.0};

 protected:
  double contribution_time() const override { return now; }
};

constexpr const char* PASSWORD = "s3cret-pass";

// Two 9x9 games: the first is passed out after two moves, the second has three stones. One
// game is uploaded and a broken line is skipped.
constexpr const char* TWO_GAMES = R"(
game g1 size=9x9 komi=6.5 black=kata1-b18c384nbt-s100-d200 white=kata1-b18c384nbt-s100-d200
game g2 size=9x9 komi=7 stones=B:C3/W:G7
move g1 B E5
move g2 B D4
move g1 W C3
out {broken
move g2 W F6
move g1 B pass
move g2 B C7
move g1 W pass
out Finished game g1, uploaded sgf to the server
)";

// One move and an upload; after a pause and a resume the server fails.
constexpr const char* SERVER_FAILS = R"(
move g1 B E5
out Finished game g1, uploaded sgf to the server
wait-for pause
wait-for resume
err Server returned error 500: Internal Server Error
)";

class ContributeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // KataGo's folder gets the certificates copied in: a folder of the test's own.
    fs::create_directories(dir / "katago");
    fs::copy_file(test::bin_dir() / "dovella-scripted-contribute", katago());
    gui = std::make_unique<ContributeGui>(view, DovellaBase::Options{.force_package_config = false,
                                                                     .debug_level = OUTPUT_ERROR,
                                                                     .args = std::vector<std::string>{},
                                                                     .data_folder = dir.path() / "data",
                                                                     .package_config_file = std::nullopt});
    gui->set_config("engine", test::builtin_engine_settings(4, 1.0));
    gui->set_config("game", json{{"size", 9}, {"komi", 6.5}, {"rules", "japanese"}, {"handicap", 0}});
    gui->set_config("contribute", json{{"username", "tester"},
                                       {"password", PASSWORD},
                                       {"maxgames", 2},
                                       {"ownership", false},
                                       {"savesgf", true},
                                       {"savepath", (dir / "sgf").string()},
                                       {"movespeed", 2.0},
                                       {"katago", katago().string()},
                                       {"config", (dir / "contribute.cfg").string()}});
  }
  void TearDown() override { gui.reset(); }

  fs::path katago() { return dir / "katago" / "katago"; }
  void write_script(const std::string& script) {
    std::ofstream(dir / "contribute.cfg") << "# the scripted contribution\nscript = games.script\n";
    std::ofstream(dir / "games.script") << script;
  }
  // Starts contributing with the animation off: the test steps the display itself.
  void start_contributing(const std::string& script) {
    write_script(script);
    gui->start();
    gui->issue("katago-contribute");
    ASSERT_TRUE(gui->wait_for_commands(60s));
    ASSERT_TRUE(gui->animate_contributing);
    gui->toggle_continuous_analysis();
    settle();
  }
  void settle() {
    ASSERT_TRUE(gui->wait_for_commands(60s));
    view.pump();
  }
  // One step of the display, at the test's time, as the animation tick queues it.
  void tick() {
    gui->issue("advance_showing_game");
    settle();
  }
  void later(double seconds) { gui->now = gui->now + seconds; }
  std::shared_ptr<KataGoContributeEngine> engine() { return gui->contribution(); }
  std::optional<std::string> shown() { return engine()->showing_game(); }
  std::string current_move() {
    const GameNode* node = gui->game()->current_node();
    return node->move() ? node->move()->gtp() : "root";
  }
  bool wait_until(const std::function<bool()>& done) {
    return test::wait_until(done, 20s, [&] {
      view.pump();
      std::this_thread::sleep_for(2ms);
    });
  }
  bool status_shows(std::string_view fragment) {
    for (const auto& s : view.status_log())
      if (s.message.find(fragment) != std::string::npos) return true;
    return false;
  }

  test::TempDir dir;
  HeadlessView view;
  std::unique_ptr<ContributeGui> gui;
};

TEST_F(ContributeTest, ReportedGamesAreBuiltShownInTurnAtTheirPaceAndSavedWhenFinished) {
  start_contributing(TWO_GAMES);
  ASSERT_TRUE(gui->contributing);
  ASSERT_TRUE(engine());
  ASSERT_TRUE(
      wait_until([&] { return engine()->move_count() == 7 && engine()->uploaded_games_count() == 1; }));
  EXPECT_TRUE(gui->logged("in parsing or processing JSON: {broken"));
  EXPECT_EQ(gui->play_analyze_mode(), MODE_ANALYZE);
  EXPECT_TRUE(gui->player_info("B").ai() && gui->player_info("W").ai());

  // With the animation on, the game with the most moves still to show comes first: g1 has
  // three, g2 two. No time passes, so it stays at its first position.
  gui->toggle_continuous_analysis();
  ASSERT_TRUE(wait_until([&] { return shown() == "g1"; }));
  gui->toggle_continuous_analysis();
  settle();
  EXPECT_EQ(engine()->active_game_ids(), (std::vector<std::string>{"g1", "g2"}));
  // The clock stood still while the reports came in: one second since the first move.
  EXPECT_EQ(engine()->status(),
            "Contributing to distributed training\n"
            "Games: 1 uploaded, 2 in buffer, 0 shown\n"
            "7 moves played (420.0/min, 700.0 visits/s)\n");
  EXPECT_TRUE(gui->logged("Showing game g1, 3 moves left to show."));
  auto g1 = gui->game();
  EXPECT_EQ(g1->root()->get_property("SZ"), "9:9");
  EXPECT_EQ(g1->root()->get_property("PB"), "kata1-b18c384nbt-s100-d200");
  EXPECT_EQ(g1->komi(), 6.5);
  EXPECT_EQ(json::parse(g1->root()->get_property("RU", "")).value("scoring", ""), "AREA");
  EXPECT_EQ(current_move(), "root");
  // Each reported position carries KataGo's analysis of it.
  EXPECT_EQ(g1->root()->candidate_moves().front().value("move", ""), "E5");
  EXPECT_EQ(g1->root()->root_visits(), 100);

  // Every 2 s (movespeed) one move; time standing still moves nothing.
  later(1.5);
  tick();
  EXPECT_EQ(current_move(), "root");
  for (std::string_view expected : {"E5", "C3", "pass"}) {
    later(2.5);
    tick();
    EXPECT_EQ(current_move(), expected);
    tick();
    EXPECT_EQ(current_move(), expected);
  }
  // KataGo's answer to the pass is a pass: the game ends and stays on the board for 5 s.
  ASSERT_TRUE(g1->end_result());
  EXPECT_EQ(g1->current_node()->depth(), 4);
  EXPECT_EQ(engine()->finished_games_count(), 1u);
  later(4.0);
  tick();
  EXPECT_EQ(gui->game(), g1);
  later(2.0);
  tick();
  EXPECT_TRUE(gui->logged("Game g1 finished, finding a new one"));
  const std::string saved = test::read_file(dir / "sgf" / "g1.sgf");
  for (std::string_view part : {"SZ[9:9]", ";B[ee]", ";W[cg]", ";B[]", ";W[]"})
    EXPECT_NE(saved.find(part), std::string::npos) << part;

  // Then the other game, with its placed stones.
  tick();
  ASSERT_EQ(shown(), "g2");
  EXPECT_NE(gui->game(), g1);
  EXPECT_EQ(gui->game()->root()->get_property("AB"), "cg");
  EXPECT_EQ(engine()->active_game_ids(), (std::vector<std::string>{"g2"}));
  EXPECT_NE(engine()->status().find("Games: 1 uploaded, 1 in buffer, 1 shown\n"), std::string::npos);
}

TEST_F(ContributeTest, TheDisplayHurriesWhenGamesPileUpAndLeavesAStuckGame) {
  // One game at a time: more than two buffered games make every tick a step.
  gui->set_config("contribute/maxgames", 1);
  std::string script;
  for (const char* game : {"g1", "g2", "g3"})
    script += std::string("move ") + game + " B E5\nmove " + game + " W C3\nmove " + game + " B D4\n";
  start_contributing(script);
  ASSERT_TRUE(wait_until([&] { return engine()->move_count() == 9; }));
  tick();
  ASSERT_EQ(shown(), "g1");  // two moves left in each: the earliest game wins
  tick();
  EXPECT_EQ(current_move(), "E5");
  tick();
  EXPECT_EQ(current_move(), "C3");
  tick();
  EXPECT_EQ(shown(), "g1");
  // Nothing new for two minutes: the stuck game is left for one with moves to show.
  later(119.0);
  tick();
  EXPECT_EQ(shown(), "g1");
  later(2.0);
  tick();
  EXPECT_TRUE(gui->logged("Giving up on game g1 which appears stuck, finding a new one"));
  tick();
  EXPECT_EQ(shown(), "g2");
}

TEST_F(ContributeTest, PauseResumeAndQuitReachKataGoAndAServerFailureAllowsANewStart) {
  start_contributing(SERVER_FAILS);
  auto first = engine();
  ASSERT_TRUE(wait_until([&] { return first->uploaded_games_count() == 1; }));
  gui->pause_contributing();
  EXPECT_TRUE(first->paused());
  EXPECT_TRUE(status_shows("Pausing contribution"));
  ASSERT_TRUE(wait_until([&] { return gui->logged("Contribution paused"); }));
  gui->pause_contributing();
  EXPECT_FALSE(first->paused());
  ASSERT_TRUE(wait_until([&] { return gui->logged("Contribution resumed"); }));

  // The server fails: the error is shown, and contributing may start again.
  ASSERT_TRUE(wait_until([&] { return first->server_error().has_value(); }));
  EXPECT_EQ(*first->server_error(), "Server returned error 500: Internal Server Error");
  EXPECT_TRUE(
      wait_until([&] { return status_shows("ERROR: Server returned error 500: Internal Server Error"); }));
  write_script("move g9 B E5\nmove g9 W C3\n");
  gui->issue("katago-contribute");
  settle();
  auto second = engine();
  ASSERT_NE(second, first);
  EXPECT_FALSE(first->check_alive());
  ASSERT_TRUE(wait_until([&] { return second->move_count() == 2; }));
  // While it runs, asking again changes nothing.
  gui->issue("katago-contribute");
  settle();
  EXPECT_EQ(engine(), second);

  // Stopping lets KataGo finish and end; that is no failure.
  gui->stop_contributing();
  EXPECT_TRUE(status_shows("Finishing games in progress and stopping contribution"));
  ASSERT_TRUE(wait_until([&] { return !second->check_alive(); }));
  EXPECT_TRUE(gui->logged("All games finished, exiting"));
  EXPECT_FALSE(gui->logged("Engine died unexpectedly"));
  EXPECT_TRUE(gui->contributing);
}

TEST_F(ContributeTest, KataGoGetsTheAccountOnItsCommandLineAndNoLogShowsThePassword) {
  gui->set_config("contribute/maxgames", 0);
  gui->set_config("contribute/ownership", true);
  start_contributing("");
  const fs::path base = dir / "data" / "katago_contribute";
  ASSERT_TRUE(wait_until([&] { return fs::exists(base / "scripted_settings.json"); }));
  ASSERT_TRUE(wait_until([&] { return gui->logged("Contribute: playing"); }));
  const json received = json::parse(test::read_file(base / "scripted_settings.json"));
  EXPECT_EQ(received.value("username", ""), "tester");
  EXPECT_EQ(received.value("password", ""), PASSWORD);
  EXPECT_EQ(received.value("maxSimultaneousGames", ""), "8");
  EXPECT_EQ(received.value("includeOwnership", ""), "True");
  EXPECT_EQ(received.value("logGamesAsJson", ""), "True");
  EXPECT_EQ(received.value("homeDataDir", ""), (dir / "data").string());
  EXPECT_TRUE(fs::exists(dir / "katago" / "cacert.pem"));

  const auto& command = engine()->command();
  ASSERT_EQ(command.size(), 8u);
  EXPECT_EQ(command[1], "contribute");
  EXPECT_EQ(command[3], (dir / "contribute.cfg").string());
  EXPECT_EQ(command[5], base.string());
  EXPECT_TRUE(gui->logged("Starting Distributed KataGo with "));
  EXPECT_TRUE(gui->logged("password=***,"));
  for (const std::string& line : gui->lines()) EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
}

TEST_F(ContributeTest, AKataGoThatCannotStartIsReportedAndContributingMayStartAgain) {
  gui->set_config("contribute/katago", (dir / "no-such-katago").string());
  start_contributing("");
  EXPECT_TRUE(status_shows("ERROR: " +
                           tr_format("Kata exe not found", {{"exe", (dir / "no-such-katago").string()}})));
  EXPECT_FALSE(engine()->check_alive());
  // KataGo refuses an account without a password, as a failure of the server.
  gui->set_config("contribute/katago", katago().string());
  gui->set_config("contribute/password", "");
  gui->issue("katago-contribute");
  settle();
  ASSERT_TRUE(wait_until([&] { return engine()->server_error().has_value(); }));
  EXPECT_EQ(*engine()->server_error(), "Config is missing password");
}

TEST(ContributionPlayers, KataGoNetworkNamesShowTheirSizeAndSteps) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"kata1-b18c384nbt-s9996604416-d4316597426", "b18c384nbt", "s9996604416"},
      {"ai:default", std::string(PLAYER_AI), "ai:default"},
      {"kata1-b40c256-s100", std::string(PLAYER_AI), "kata1-b40c256-s100"},
  };
  for (const auto& [name, type, subtype] : cases)
    EXPECT_EQ(contribution_player(name), std::pair(type, subtype)) << name;
}

}  // namespace
