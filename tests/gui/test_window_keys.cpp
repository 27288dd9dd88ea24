// The keyboard and the wheel in the real window: keys act whichever widget has the focus,
// except while typing a note or inside a dialog; Tab alone switches the mode.
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "badukpan.h"
#include "controller.h"
#include "controls_panel.h"
#include "gui_support.h"
#include "main_window.h"
#include "widget_kit.h"

namespace dovella {
namespace {

using test::gui_app;
using test::process_until;

// Fixture for the keyboard and wheel tests: each test gets its own shown MainWindow, with user
// data in a fresh temporary folder, holding a four-move 9x9 game.
class WindowKeysTest : public ::testing::Test {
 protected:
  // The initial analysis is awaited here, so every test starts only after the game has been
  // analysed once.
  WindowKeysTest() : window(test::quiet_options(home.path())) {
    window.resize(1200, 850);
    window.show();
    window.gui().new_game(DovellaSGF().parse_sgf("(;GM[1]FF[4]SZ[9];B[ee];W[cc];B[gc];W[gg])"));
    window.gui().game()->wait_for_initial_analysis();
  }
  // Sends a press and then a release straight to `target`, whatever widget has the focus. Keys
  // that type must pass their character in `text`, as the letter tests pass "e".
  void key(QWidget* target, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, code, modifiers, text);
      QCoreApplication::sendEvent(target, &event);
    }
  }

  // Members are built in declaration order: the application exists before any widget, and `home`
  // exists before the window's constructor reads `home.path()`.
  QApplication& app = gui_app();
  test::TempDir home;
  MainWindow window;
};

TEST_F(WindowKeysTest, LettersPressTogglesWhereverTheFocusIsButTypeIntoTheNotes) {
  ControlsPanel& panel = *window.controls();
  window.board()->setFocus();
  const bool hints = window.board()->display().hints;
  // E on the board must flip hints from their starting value.
  key(window.board(), Qt::Key_E, Qt::NoModifier, "e");
  EXPECT_NE(window.board()->display().hints, hints);
  key(panel.info, Qt::Key_E, Qt::NoModifier, "e");  // the comment has no say over keys
  // Two presses of E toggle twice, so hints are back at their starting value.
  EXPECT_EQ(window.board()->display().hints, hints);

  panel.note->setFocus();
  // The focus change is only seen once events are processed, so the test waits up to 2 seconds
  // before typing into the note.
  ASSERT_TRUE(process_until([&] { return QApplication::focusWidget() == panel.note; }, 2));
  key(panel.note, Qt::Key_E, Qt::NoModifier, "e");
  key(panel.note, Qt::Key_Space, Qt::NoModifier, " ");
  EXPECT_EQ(window.board()->display().hints, hints) << "typing is not a shortcut";
  // Both characters reached the note, so the keys were typed rather than taken as shortcuts.
  EXPECT_EQ(panel.note->toPlainText(), "e ");
  EXPECT_FALSE(window.gui().pondering.load());
}

TEST_F(WindowKeysTest, FunctionKeysOpenAndCloseDialogsAndOtherKeysWaitMeanwhile) {
  window.board()->setFocus();
  key(window.board(), Qt::Key_F5);
  // F5 opens the popup through the event loop, so the test waits up to 5 seconds for it before
  // checking which popup it is.
  ASSERT_TRUE(process_until([&] { return window.gui().popup_open().has_value(); }, 5));
  EXPECT_EQ(window.gui().popup_open(), "timer_popup");
  const bool hints = window.board()->display().hints;
  // While the popup is open, keys go to the focused widget, or to the window when no widget has
  // the focus.
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
  key(focus, Qt::Key_E, Qt::NoModifier, "e");
  // E pressed inside the popup leaves hints unchanged.
  EXPECT_EQ(window.board()->display().hints, hints);
  key(focus, Qt::Key_F7);
  // F7 closes the popup, again through the event loop.
  EXPECT_TRUE(process_until([&] { return !window.gui().popup_open().has_value(); }, 5));
}

TEST_F(WindowKeysTest, TabAloneSwitchesTheModeAndTheZenKeyHidesThePanel) {
  window.board()->setFocus();
  process_until([] { return false; }, 0.3);  // longer ago than a window switch
  const std::string before = window.gui().play_analyze_mode();
  // A lone Tab press and release switches the mode, and the controls panel must then show the same
  // mode.
  key(window.board(), Qt::Key_Tab);
  EXPECT_TRUE(process_until([&] { return window.gui().play_analyze_mode() != before; }, 5));
  EXPECT_EQ(window.controls()->mode(), window.gui().play_analyze_mode());

  // Tab after another key is not alone.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(window.board(), &press);
  // K arrives while Tab is held, so the Tab release that follows must not switch the mode.
  key(window.board(), Qt::Key_K, Qt::NoModifier, "k");
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
  QCoreApplication::sendEvent(window.board(), &release);
  const std::string after = window.gui().play_analyze_mode();
  // Events run for 0.2 seconds, so a delayed switch would show up before the check.
  process_until([] { return false; }, 0.2);
  EXPECT_EQ(window.gui().play_analyze_mode(), after);

  key(window.board(), Qt::Key_QuoteLeft, Qt::NoModifier, "`");
  EXPECT_FALSE(window.controls()->isVisible());
  // After the press that hid the panel, two more presses are sent, and the test expects the panel
  // to be shown.
  key(window.board(), Qt::Key_QuoteLeft, Qt::NoModifier, "`");
  key(window.board(), Qt::Key_QuoteLeft, Qt::NoModifier, "`");
  EXPECT_TRUE(window.controls()->isVisible());
}

TEST_F(WindowKeysTest, ArrowsAndTheWheelStepThroughTheGame) {
  window.start();
  // Depth counts moves from the root: this game has four, so its last node is at depth 4.
  auto depth = [&] { return window.gui().game()->current_node()->depth(); };
  window.board()->setFocus();
  key(window.board(), Qt::Key_Home);
  ASSERT_TRUE(process_until([&] { return depth() == 0; }, 10));
  key(window.board(), Qt::Key_Right, Qt::ShiftModifier);
  // Starting from the root, the step stops at depth 4, the last move.
  ASSERT_TRUE(process_until([&] { return depth() == 4; }, 10)) << "ten forward, as far as the game goes";
  key(window.board(), Qt::Key_Left);
  ASSERT_TRUE(process_until([&] { return depth() == 3; }, 10));

  // The wheel steps too (what the board and the panel leave reaches the window): down goes
  // forward.
  const QPointF at(5, 5);
  // An angle delta of (0, -120) is one wheel notch downward. It is sent to the window itself and
  // must step forward from depth 3 to 4.
  QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&window, &wheel);
  EXPECT_TRUE(process_until([&] { return depth() == 4; }, 10));
}

}  // namespace
}  // namespace dovella
