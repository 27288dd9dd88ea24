// The application window with the real controller: scheduling on the interface thread, the
// board redraws, the status line, closing, and where the window opens.
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "badukpan.h"
#include "badukpan_controls.h"
#include "controller.h"
#include "dovella_app.h"
#include "gui_support.h"
#include "main_window.h"
#include "settings_dialogs.h"
#include "qt_view.h"
#include "controls_panel.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;
using test::TempDir;

void process_for(double seconds) {
  process_until([] { return false; }, seconds);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  // Returns false so the paint still reaches the widget; the filter only counts and never swallows
  // an event.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

class MainWindowTest : public ::testing::Test {
 protected:
  // Points the program's home at the temporary folder, so config.json is written there and each
  // test starts from an empty configuration.
  DovellaBase::Options options() {
    return test::quiet_options(home.path());
  }
  // Reads config.json back from the temporary home; nlohmann's parse throws if the file is missing
  // or not valid JSON, which fails the test.
  nlohmann::ordered_json saved_config() const {
    std::ifstream in(home / "config.json");
    return nlohmann::ordered_json::parse(in);
  }

  // Declared before home, so the application object exists before any test builds a widget.
  QApplication& app = gui_app();
  TempDir home;
};

TEST_F(MainWindowTest, AClickOnTheBoardPlaysTheMoveThroughTheController) {
  MainWindow window(options());
  // Few visits and a 9x9 board keep the engine's work short enough for the waits below.
  window.gui().set_config("engine/max_visits", 4);
  window.gui().set_config("engine/fast_visits", 2);
  window.gui().set_config("game/size", 9);
  window.resize(900, 700);
  window.show();
  window.start();
  // start() sets the game up asynchronously, so the test pumps events until the board has one;
  // gridpos only fills once the board has been laid out.
  ASSERT_TRUE(process_until([&] { return window.board()->game() != nullptr; }, 20));
  ASSERT_TRUE(process_until([&] { return !window.board()->geometry().gridpos.empty(); }, 5));

  BadukPanWidget* board = window.board();
  const PixelPoint p = board->geometry().pos(2, 6);
  // Board geometry counts y from the bottom and Qt counts it from the top, so y is flipped: with a
  // height of 600 and p.y of 100, the click lands at y 500.
  const QPointF local(p.x, board->height() - p.y);
  // A press with the left button held, then a release with no buttons held, sent straight to the
  // board as one click.
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, local, local, Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(board, &event);
  }
  auto played = [&] {
    auto game = window.gui().game();
    const auto move = game->current_node()->move();
    // On an empty board Black moves first, so the node after the click must be Black at (2, 6).
    return move && move->coords == Coords{2, 6} && move->player == "B";
  };
  EXPECT_TRUE(process_until(played, 20));
  // The refresh reached the strip: White is to move now.
  EXPECT_TRUE(process_until([&] { return window.controls()->players.at("W")->active(); }, 5));
  EXPECT_FALSE(window.controls()->players.at("B")->active());
}

TEST_F(MainWindowTest, ABurstOfRefreshesPaintsTheBoardOnce) {
  MainWindow window(options());
  window.resize(800, 600);
  window.show();
  // A game without an engine or message loop: nothing but these refreshes asks for redraws.
  window.gui().new_game();
  // This first refresh hands the new game to the board, which the assertion checks, and the short
  // wait lets its own paint finish before counting starts.
  GuiState state;
  state.redraw_board = true;
  state.next_player = "B";
  window.view().refresh(state);
  ASSERT_EQ(window.board()->game(), window.gui().game());
  process_for(0.3);

  // Installed only after the settling wait, so paints from showing the window are not counted.
  PaintCounter counter(window.board());
  // All hundred refreshes run before any event is processed, so the repaint requests they make can
  // only be merged into the next pass of the loop.
  for (int i = 0; i < 100; ++i) window.view().refresh(state);
  EXPECT_EQ(counter.paints, 0) << "the redraw waits for its trigger";
  process_for(0.5);
  // One redraw of the board and contents, then the hover layer it schedules 10 ms later.
  EXPECT_GE(counter.paints, 1);
  EXPECT_LE(counter.paints, 2);
}

TEST_F(MainWindowTest, ClosingSavesTheWindowStateButEscapeNeverCloses) {
  {
    MainWindow window(options());
    window.show();
    window.gui().new_game();
    window.resize(1000, 640);
    process_for(0.2);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &escape);
    process_for(0.1);
    EXPECT_TRUE(window.isVisible());

    // Checking the action must reach the board's display settings at once, with no event
    // processing in between.
    window.controls()->action("ownership")->setChecked(true);
    EXPECT_TRUE(window.board()->display().ownership);
    window.close();
    EXPECT_FALSE(window.isVisible());
  }
  // Size, position and the analysis toggles are all written by closing.
  const auto ui_state = saved_config()["ui_state"];
  EXPECT_EQ(ui_state["size"], nlohmann::ordered_json({1000, 640}));
  EXPECT_TRUE(ui_state["left"].is_number() && ui_state["top"].is_number()) << ui_state.dump();
  EXPECT_EQ(ui_state["play"]["analysis_controls"]["ownership"], true) << ui_state.dump();

  // The next window opens at the saved size with the saved toggles.
  MainWindow again(options());
  // The size and toggles come from the saved file at start(), not from the constructor.
  again.start();
  EXPECT_EQ(again.size(), QSize(1000, 640));
  EXPECT_TRUE(again.controls()->action("ownership")->isChecked());
}

TEST_F(MainWindowTest, AFileDroppedOnTheWindowIsLoaded) {
  MainWindow window(options());
  window.show();
  window.gui().new_game();
  const auto file = home / "dropped.sgf";
  // A 13x13 game, so a successful load shows as a change of board size from the default.
  std::ofstream(file) << "(;SZ[13]PB[Ann];B[dd];W[jj])";
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  // The enter event must be accepted, or Qt would never deliver the drop.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drop);
  // The drop is checked straight away with no event processing, so loading happens inside the drop
  // handler.
  auto game = window.gui().game();
  // On failure, the status line usually says why the file was refused.
  ASSERT_TRUE(game->sgf_filename.has_value()) << window.view().status();
  EXPECT_EQ(*game->sgf_filename, file.string());
  EXPECT_EQ(game->board_size(), (BoardSize{13, 13}));
}

TEST_F(MainWindowTest, DialogsOpenByNameAndTheNewGameDialogSetsUpTheGame) {
  MainWindow window(options());
  window.show();
  window.gui().new_game();
  // Returns the first dialog child of the window, or null once none is left.
  auto top_dialog = [&] { return window.findChild<QDialog*>(); };

  // A dialog counts as open until it is closed, and is deleted then.
  window.gui().issue("contribute-popup");
  ASSERT_TRUE(process_until([&] { return top_dialog() != nullptr; }, 5));
  EXPECT_EQ(window.gui().popup_open(), "contribute_popup");
  ASSERT_TRUE(top_dialog()->findChild<ContributePopup*>());
  top_dialog()->reject();
  // The rejected dialog disappears only after later event processing, so the test waits for it.
  ASSERT_TRUE(process_until([&] { return top_dialog() == nullptr; }, 5));
  EXPECT_EQ(window.gui().popup_open(), std::nullopt);

  window.gui().issue("new-game-popup");
  ASSERT_TRUE(process_until([&] { return window.findChild<NewGamePopup*>() != nullptr; }, 5));
  auto* form = window.findChild<NewGamePopup*>();
  // Finds a form input by the setting it edits; null when no input edits that setting.
  auto field = [&](const std::string& setting) {
    for (auto* input : form->findChildren<LabelledIntInput*>())
      if (input->input_property == setting) return input;
    return static_cast<LabelledIntInput*>(nullptr);
  };
  field("game/size")->setText("13");
  field("game/handicap")->setText("2");
  form->player_setup["B"]->update_widget(std::string(PLAYER_AI), std::string(AI_RANK));
  form->player_setup["W"]->update_widget(std::string(PLAYER_HUMAN), std::string(PLAYING_TEACHING));
  form->player_name["W"]->setText("Wanda");
  // Confirming applies everything at once: the live config, the saved file, both players' types
  // and a new game of the chosen size.
  form->confirm();
  EXPECT_EQ(window.gui().config("game/size"), 13);
  EXPECT_EQ(saved_config()["game"]["handicap"], 2);
  EXPECT_TRUE(window.gui().player_info("B").ai());
  EXPECT_EQ(window.gui().player_info("B").player_subtype, AI_RANK);
  EXPECT_TRUE(window.gui().player_info("W").being_taught());
  EXPECT_EQ(window.gui().game()->board_size(), (BoardSize{13, 13}));
}

TEST_F(MainWindowTest, SchedulesOnTheInterfaceThreadFromAnyThread) {
  BadukPanWidget board;
  BadukPanControls controls;
  // A bare view with no main window is enough to test scheduling.
  QtView view(&board, &controls);
  std::atomic<int> ran_here{0}, ran_elsewhere{0}, repeats{0};
  const auto ui_thread = std::this_thread::get_id();
  auto note = [&] { (std::this_thread::get_id() == ui_thread ? ran_here : ran_elsewhere)++; };
  // A second thread posts one task right away and one after 50 ms; joining it before any event
  // processing means both are only queued.
  std::thread([&] {
    view.run_on_ui(note);
    view.run_on_ui(note, 0.05);
  }).join();
  // Repeats every 20 ms from the interface thread.
  view.run_every([&] { ++repeats; }, 0.02);
  EXPECT_EQ(ran_here, 0) << "never run re-entrantly";
  // Within 5 seconds both posted tasks must run and the repeat must fire at least three times.
  EXPECT_TRUE(process_until([&] { return ran_here == 2 && repeats >= 3; }, 5));
  EXPECT_EQ(ran_elsewhere, 0);
}

TEST_F(MainWindowTest, StatusLineKeepsHigherLevelsAtTheSameNode) {
  BadukPanWidget board;
  BadukPanControls controls;
  QtView view(&board, &controls);
  GameNode a, b;
  struct Case {
    const char* message;
    double level;
    const GameNode* node;
    bool check_level;
    const char* shown;
  };
  const Case cases[] = {
      {"info", STATUS_INFO, &a, true, "info"},
      {"teaching", STATUS_TEACHING, &a, true, "teaching"},
      {"info again", STATUS_INFO, &a, true, "teaching"},     // lower level at the same node: dropped
      {"analysis", STATUS_ANALYSIS, &a, false, "analysis"},  // no level check
      {"progress", STATUS_INFO, &a, true, "progress"},       // 1.0 and 1.1 count as one level
      {"error", STATUS_ERROR, &a, true, "error"},
      {"info at b", STATUS_INFO, &b, true, "info at b"},  // another node
      {"", STATUS_INFO, &b, true, ""},                    // clearing always works
  };
  // The cases run in order on one view, so each expected text depends on the messages before it.
  for (const Case& c : cases) {
    view.set_status(c.message, c.level, c.node, c.check_level);
    EXPECT_EQ(view.status(), c.shown) << "after " << c.message;
  }
}

TEST(FailureReports, NameTheExceptionItsMessageAndTheFrames) {
  // The text names the exception type, quotes its message, then lists the frames, each starting
  // with a tab and "File: ".
  const std::string text = describe_failure(std::invalid_argument("bad point"));
  EXPECT_TRUE(text.starts_with("Exception std::invalid_argument: 'bad point'\n\tFile: ")) << text;
  const std::string dump = stack_dump();
  EXPECT_TRUE(dump.starts_with("TRACEBACKS\n\n# ThreadID: ")) << dump;
  EXPECT_NE(dump.find("\tFile: "), std::string::npos) << dump;
}

TEST(FailureReports, AFailingEventHandlerIsReportedAndTheEventLoopGoesOn) {
  DovellaApplication& app = gui_app();
  std::vector<std::string> reports;
  // Collects reports instead of showing them, so the test can count them.
  app.report_failure = [&](const std::string& text) { reports.push_back(text); };
  QObject target;
  int handled = 0;
  // Two zero-delay timers on the same object; the first throws, and the second only runs if the
  // loop survived it.
  QTimer::singleShot(0, &target, [] { throw std::runtime_error("handler broke"); });
  QTimer::singleShot(0, &target, [&] { ++handled; });
  EXPECT_TRUE(process_until([&] { return handled == 1; }, 5));
  // Cleared before reports goes out of scope, since the hook holds a reference to it.
  app.report_failure = nullptr;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("Exception std::runtime_error: 'handler broke'")) << reports[0];
}

// --- where the window opens ---

TEST(WindowPlacement, PositionIsValidOnlyInsideOneMonitor) {
  // Side by side: the first monitor spans x 0 to 1919, the second x 1920 to 3199 and y 0 to 1023.
  // A window at x 1800 that is 400 wide ends at 2200 and so crosses the boundary. A window at
  // 100,100 sized 1274x980 ends exactly on the bottom edge at 1080, so it is valid; starting at y
  // 200, it ends at 1180 and is not.
  const Monitors two = std::vector<QRect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    int left, top, width, height;
    Monitors monitors;
    bool valid;
  } cases[] = {
      {100, 100, 1274, 980, two, true},
      {0, 0, 1920, 1080, two, true},      // exactly the monitor
      {1921, 10, 1000, 900, two, true},   // on the second monitor
      {1800, 100, 400, 400, two, false},  // across both
      {-5, 0, 800, 600, two, false},
      {100, 200, 1274, 980, two, false},  // bottom edge outside
      {3000, 100, 1274, 980, std::vector<QRect>{{0, 0, 1920, 1080}}, false},
      {3000, 100, 1274, 980, std::nullopt, true},  // monitors unknown
  };
  // The failure message names the rectangle that was checked.
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_window_position(c.left, c.top, c.width, c.height, c.monitors), c.valid)
        << c.left << "," << c.top << " " << c.width << "x" << c.height;
}

TEST(WindowPlacement, SizeIsRestoredOrComputedFromTheMonitors) {
  // Without saved values, the test expects 1274x980 on a 1920x1080 monitor. A second 1024x768
  // monitor shrinks it to 868x668, which fits the smaller screen. Unknown monitors give 1105x850.
  const Monitors hd = std::vector<QRect>{{0, 0, 1920, 1080}};
  using J = nlohmann::ordered_json;
  struct Case {
    const char* what;
    J ui_state;
    Monitors monitors;
    QSize size;
    std::optional<QPoint> position;
  } cases[] = {
      {"first start", J::object(), hd, {1274, 980}, std::nullopt},
      {"small and big monitors",
       J::object(),
       std::vector<QRect>{{0, 0, 1920, 1080}, {1920, 0, 1024, 768}},
       {868, 668},
       std::nullopt},
      {"monitors unknown", J::object(), std::nullopt, {1105, 850}, std::nullopt},
      {"saved", J{{"size", {1000, 700}}, {"left", 50}, {"top", 60}}, hd, {1000, 700}, QPoint(50, 60)},
      {"saved off screen",
       J{{"size", {1000, 700}}, {"left", 3000}, {"top", 60}},
       hd,
       {1000, 700},
       std::nullopt},
      {"not restored",
       J{{"restoresize", false}, {"size", {1000, 700}}, {"left", 50}, {"top", 60}},
       hd,
       {1274, 980},
       std::nullopt},
      {"position without size",
       J{{"size", J::array()}, {"left", 50}, {"top", 60}},
       hd,
       {1274, 980},
       QPoint(50, 60)},
  };
  for (const Case& c : cases) {
    // The saved position is dropped when it falls off screen, and ignored when restoresize is
    // false. An empty saved size falls back to the computed size but still keeps the saved
    // position.
    const WindowPlacement p = window_placement(c.ui_state, c.monitors);
    EXPECT_EQ(p.size, c.size) << c.what;
    EXPECT_EQ(p.position, c.position) << c.what;
  }
}

}  // namespace
}  // namespace dovella
