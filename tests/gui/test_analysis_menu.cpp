// The analysis menu and its dialogs in the real window: every entry names its key and reaches
// the controller, and the re-analysis dialog sends what its fields say.
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include "badukpan.h"
#include "controller.h"
#include "controls_panel.h"
#include "game_report_view.h"
#include "gui_support.h"
#include "main_window.h"
#include "theme.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;

class AnalysisMenuTest : public ::testing::Test {
 protected:
  // A fixed size gives every test the same layout, and with it the same board geometry and pixel
  // positions.
  AnalysisMenuTest() : window(test::quiet_options(home.path())) {
    window.resize(1200, 850);
    window.show();
    window.start();  // the engine first, so that the game analyses with it
    window.gui().new_game(
        DovellaSGF().parse_sgf("(;GM[1]FF[4]SZ[9];B[ee];W[cc];B[gc];W[gg];B[cf];W[dg];B[fg];W[fh])"));
    window.gui().game()->wait_for_initial_analysis();
    // The redo is queued to the controller and stops at the last of the eight moves, so the wait
    // below looks for depth 8.
    window.gui().issue("redo", {9999});
    EXPECT_TRUE(process_until([&] { return window.gui().game()->current_node()->depth() == 8; }, 10));
  }
  void key(QWidget* target, int code) {
    // Sends a press and then a release, as a real keystroke does, so a handler that acts on either
    // one sees it.
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, code, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &event);
    }
  }
  QDialog* open_dialog() {
    // The first visible dialog among the window's children, or null while none is open.
    for (QDialog* d : window.findChildren<QDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }
  QAction* entry(const QString& text_start) {
    // Menu texts end with a tab and the key name, so an entry is found by how its text starts.
    for (QAction* a : window.controls()->analysis_menu->actions())
      if (a->text().startsWith(text_start)) return a;
    return nullptr;
  }

  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(AnalysisMenuTest, EveryEntryNamesItsKeyAndARebindingShowsAtOnce) {
  ControlsPanel& panel = *window.controls();
  ASSERT_EQ(panel.analysis_button->menu(), panel.analysis_menu);
  const std::pair<const char*, const char*> entries[] = {
      {"Deeper analysis", "A"},          {"Equalise visits of candidates", "S"},
      {"Analyse every point", "D"},      {"Find alternative moves", "F"},
      {"Select region of interest", "G"}, {"Redo analysis of this position", "H"},
      {"Insert moves", "I"},             {"Play out to the end", "L"},
      {"Continuous analysis", "Space"},  {"Stop analysis", "Esc"},
      {"Re-analyse Game", "F2"},         {"Game Report", "F3"},
      {"Tsumego Frame", "F10"}};
  for (const auto& [text, key] : entries) {
    QAction* a = entry(QString::fromUtf8(text));
    ASSERT_TRUE(a) << text;
    // Each entry reads its text, a tab, then the key as displayed.
    EXPECT_EQ(a->text(), QString::fromUtf8(text) + "\t" + key);
  }
  // The toggle buttons beside the board show the plain text.
  EXPECT_EQ(panel.action("hints")->iconText(), "Top moves");

  // The binding is static and shared, so it is saved here and restored at the end. EXPECT, unlike
  // ASSERT, does not return, so the restore always runs.
  const KeyBinding saved = Theme::KEY_ANALYZE_EXTRA_EXTRA;
  Theme::KEY_ANALYZE_EXTRA_EXTRA = KeyBinding{"y"};
  // Emitting aboutToShow by hand refreshes the texts without opening the menu; the lower-case y
  // binding is displayed as Y.
  emit panel.analysis_menu->aboutToShow();
  EXPECT_EQ(entry("Deeper analysis")->text(), "Deeper analysis\tY");
  Theme::KEY_ANALYZE_EXTRA_EXTRA = saved;
}

TEST_F(AnalysisMenuTest, EntriesReachTheController) {
  auto game = window.gui().game();
  // Going back two moves leaves moves after the current one, which Insert moves needs.
  window.gui().issue("undo", {2});
  ASSERT_TRUE(process_until([&] { return game->current_node()->depth() == 6; }, 10));
  GameNode* current = game->current_node();
  const int visits = current->analysis_visits_requested;
  entry("Deeper analysis")->trigger();
  EXPECT_TRUE(process_until([&] { return current->analysis_visits_requested > visits; }, 10));

  // Insert moves toggles. The first trigger sets the insert point to the current move's first game
  // child, and the second clears it.
  entry("Insert moves")->trigger();
  EXPECT_TRUE(process_until([&] { return game->insert_after() == current->ordered_game_children().front(); }, 10));
  entry("Insert moves")->trigger();
  EXPECT_TRUE(process_until([&] { return game->insert_after() == nullptr; }, 10));

  entry("Game Report")->trigger();
  EXPECT_TRUE(process_until([&] { return window.gui().popup_open() == "report_popup"; }, 10));
  QDialog* report = open_dialog();
  ASSERT_TRUE(report);
  EXPECT_NE(report->findChild<GameReportPopup*>(), nullptr);
  EXPECT_EQ(report->windowTitle(), "Game Report");
}

// The wood fades while moves are inserted. The board keeps repainting on the window's thread
// while the controller's thread switches the mode, as it does under a user's key presses.
TEST_F(AnalysisMenuTest, TheBoardFadesWhileMovesAreInserted) {
  auto game = window.gui().game();
  BadukPanWidget& board = *window.board();
  window.gui().issue("undo", {2});
  ASSERT_TRUE(process_until([&] { return game->current_node()->depth() == 6; }, 10));
  // The middle of the empty square between A1 and B2, wherever the layout puts the board.
  const auto square = [&] {
    board.draw_board();
    // Half a grid step from A1 along both axes lands inside the first square, away from lines and
    // stones.
    const double half = board.geometry().grid_size / 2;
    return test::board_pixel(board, board.render_layers(), 0, 0, half, half);
  };
  // Wood is bright red above green above blue; faded is darker red, still redder than blue.
  const auto wood = [](const QColor& c) { return c.red() > 190 && c.red() > c.green() && c.green() > c.blue() + 20; };
  const auto faded = [](const QColor& c) { return c.red() < 175 && c.red() > c.blue(); };
  // board_pixel gives an invalid colour before layout, which fails `wood`, so this wait also waits
  // for the board to be laid out.
  ASSERT_TRUE(process_until([&] { return wood(square()); }, 10)) << square().name().toStdString();  // laid out

  // Several rounds give the repaints more than one chance to race the mode switch.
  for (int round = 0; round < 3; ++round) {
    entry("Insert moves")->trigger();
    EXPECT_TRUE(process_until([&] { return faded(square()); }, 10)) << "round " << round;
    EXPECT_NE(game->insert_after(), nullptr);
    entry("Insert moves")->trigger();
    EXPECT_TRUE(process_until([&] { return wood(square()); }, 10)) << "round " << round;
    EXPECT_EQ(game->insert_after(), nullptr);
  }
}

TEST_F(AnalysisMenuTest, TheOtherMenusDoWhatTheirKeysDo) {
  ControlsPanel& panel = *window.controls();
  auto depth = [&] { return window.gui().game()->current_node()->depth(); };
  EXPECT_EQ(panel.action("go_to_start")->text(), "Go to start\tHome");
  EXPECT_EQ(panel.action("main_line")->text(), "Back to the main line\tShift+B");
  EXPECT_EQ(panel.action("delete_node")->text(), "Delete move\tCtrl+Del");

  panel.action("go_to_start")->trigger();
  EXPECT_TRUE(process_until([&] { return depth() == 0; }, 10));
  // Going to the end restores depth 8, the last of the eight moves.
  panel.action("go_to_end")->trigger();
  EXPECT_TRUE(process_until([&] { return depth() == 8; }, 10));

  const bool coordinates = window.board()->get_enable_coordinates();
  panel.action("coordinates")->trigger();
  EXPECT_NE(window.board()->get_enable_coordinates(), coordinates);
  const bool numbers = window.gui().show_move_num;
  panel.action("move_numbers")->trigger();
  EXPECT_NE(window.gui().show_move_num.load(), numbers);
  panel.action("zen")->trigger();
  EXPECT_FALSE(panel.isVisible());
  // Three triggers in all bring the panel back into view; the state after the second trigger is
  // not checked.
  panel.action("zen")->trigger();
  panel.action("zen")->trigger();
  EXPECT_TRUE(panel.isVisible());

  // The move tree's entries act on the current move when nothing is selected there.
  panel.action("delete_node")->trigger();
  EXPECT_TRUE(process_until([&] { return depth() == 7 && window.gui().game()->current_node()->children().empty(); }, 10));
}

TEST_F(AnalysisMenuTest, TheReanalysisDialogAnalysesTheChosenRangeAtTheChosenVisits) {
  auto game = window.gui().game();
  window.gui().issue("undo", {3});
  ASSERT_TRUE(process_until([&] { return game->current_node()->depth() == 5; }, 10));
  // The board needs focus, or F2 does not reach its key handling.
  window.board()->setFocus();
  key(window.board(), Qt::Key_F2);
  ASSERT_TRUE(process_until([&] { return open_dialog() != nullptr; }, 10));
  QDialog* dialog = open_dialog();
  EXPECT_EQ(window.gui().popup_open(), "game_analysis_popup");
  auto* from = dialog->findChild<QSpinBox*>("start_move");
  auto* to = dialog->findChild<QSpinBox*>("end_move");
  ASSERT_TRUE(from && to);
  EXPECT_EQ(from->value(), 5) << "starts at the current move";
  EXPECT_EQ(to->value(), 8) << "ends at the end of the game";
  // The range fields stay disabled until move_range is checked.
  EXPECT_FALSE(from->isEnabled());
  dialog->findChild<QCheckBox*>("move_range")->setChecked(true);
  EXPECT_TRUE(from->isEnabled() && to->isEnabled());
  from->setValue(6);
  to->setValue(7);
  dialog->findChild<QSpinBox*>("visits")->setValue(777);

  // Return goes to the focused widget, or to the dialog when nothing has focus, so the dialog's
  // default button confirms.
  key(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Return);  // Enter confirms
  ASSERT_TRUE(process_until([&] { return !window.gui().popup_open().has_value(); }, 10));
  std::vector<const GameNode*> line;
  {
    // The controller's thread can change the tree, so the walk holds the tree lock; the block
    // releases it before the polling below.
    auto lock = game->lock_tree();
    // Follows the first game child from the root, so the root plus eight moves make nine nodes.
    for (const GameNode* n = game->root(); n; n = n->children().empty() ? nullptr : n->ordered_game_children().front())
      line.push_back(n);
  }
  ASSERT_EQ(line.size(), 9u);
  // Move numbers count from 0 for the first move, so moves 6 and 7 are the positions after
  // the seventh and eighth moves.
  EXPECT_TRUE(process_until(
      [&] { return line[7]->analysis_visits_requested == 777 && line[8]->analysis_visits_requested == 777; }, 10));
  // Positions before the chosen range keep fewer visits than 777.
  EXPECT_LT(line[6]->analysis_visits_requested, 777);
  EXPECT_LT(line[5]->analysis_visits_requested, 777);
}

}  // namespace
}  // namespace dovella
