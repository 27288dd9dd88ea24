/*
 * Holds the main window: the board with its controls underneath, the controls panel beside them,
 * the menus and the Help menu. The constructor wires the QtView and the DovellaGui controller to
 * each other and places the window from the saved ui_state. Keys are caught by an application-wide
 * event filter that maps each press to a KeyAction through key_action and runs it in perform; Alt
 * and Tab act only on release, when pressed alone. Closing saves the window size, position and
 * panel state once, and destruction shuts the controller down. The same filter records focus
 * changes, which the Alt/Tab release check uses, and reports the board's first paint.
 */
#include "main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWheelEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "badukpan.h"
#include "badukpan_controls.h"
#include "controller.h"
#include "controls_panel.h"
#include "dialogs.h"
#include "move_tree.h"
#include "lang.h"
#include "manual_window.h"
#include "qt_view.h"
#include "shortcuts.h"
#include "theme.h"
#include "utils.h"
#include "widget_kit.h"

namespace dovella {

namespace {

// The default window size, scaled down to fit the smallest monitor when no usable saved size
// exists.
constexpr int BASE_WIDTH = 1300, BASE_HEIGHT = 1000;
// The scale used when the screen list is empty, so no monitor size is known.
constexpr double UNKNOWN_MONITORS_FACTOR = 0.85;

std::string json_list(const std::vector<nlohmann::ordered_json>& values) {
  return nlohmann::ordered_json(values).dump();
}

}  // namespace

// --- window size and position ---

Monitors list_monitors() {
  const auto screens = QGuiApplication::screens();
  // An empty screen list gives no monitor list at all, which later checks treat as "anything
  // fits".
  if (screens.isEmpty()) return std::nullopt;
  std::vector<QRect> rects;
  for (const QScreen* screen : screens) rects.push_back(screen->geometry());
  return rects;
}

bool is_valid_window_position(int left, int top, int width, int height, const Monitors& monitors) {
  if (!monitors) return true;
  // A position is valid only if the whole window fits inside a single monitor; straddling two
  // monitors fails.
  return std::any_of(monitors->begin(), monitors->end(), [&](const QRect& m) {
    return left >= m.x() && left + width <= m.x() + m.width() && top >= m.y() &&
           top + height <= m.y() + m.height();
  });
}

WindowPlacement window_placement(const nlohmann::ordered_json& saved, const Monitors& monitors) {
  // Anything but an object is treated as empty, so a missing or damaged ui_state gives the default
  // size and no position.
  const auto ui_state = saved.is_object() ? saved : nlohmann::ordered_json::object();
  const bool restore = ui_state.value("restoresize", true);
  WindowPlacement placement;
  std::optional<int> left, top;
  if (restore) {
    const auto size = ui_state.value("size", nlohmann::ordered_json::array());
    // The saved size is used only when both entries are numbers; otherwise the size stays invalid
    // and the default is computed below.
    if (size.is_array() && size.size() == 2 && size[0].is_number() && size[1].is_number())
      placement.size = QSize(size[0].get<int>(), size[1].get<int>());
    if (ui_state.contains("left") && ui_state["left"].is_number()) left = ui_state["left"].get<int>();
    if (ui_state.contains("top") && ui_state["top"].is_number()) top = ui_state["top"].get<int>();
  }
  if (!placement.size.isValid() || placement.size.isEmpty()) {
    double factor = 1.0;
    if (!monitors) {
      factor = UNKNOWN_MONITORS_FACTOR;
    } else {
      for (const QRect& m : *monitors)
        factor = std::min({factor, (m.height() - 100) / 1000.0, (m.width() - 100) / 1300.0});
    }
    placement.size = QSize(static_cast<int>(std::lround(BASE_WIDTH * factor)),
                           static_cast<int>(std::lround(BASE_HEIGHT * factor)));
  }
  // A position is kept only when both coordinates were saved and the window at its final size fits
  // on a monitor; otherwise placement.position stays empty and the window system places it.
  if (left && top &&
      is_valid_window_position(*left, *top, placement.size.width(), placement.size.height(), monitors))
    placement.position = QPoint(*left, *top);
  return placement;
}

// --- the window ---

MainWindow::MainWindow(DovellaBase::Options options, QWidget* parent)
    : QMainWindow(parent), board_(new BadukPanWidget), board_controls_(new BadukPanControls) {
  setWindowTitle(QString::fromStdString("Dovella v" + std::string(VERSION)));
  setWindowIcon(QIcon(QString::fromStdString(find_package_resource("dovella/img/icon.svg"))));
  setAcceptDrops(true);

  // View and controller refer to each other: the view exists first, the controller takes it by
  // reference, and attach then gives the view the controller.
  view_ = std::make_unique<QtView>(board_, board_controls_);
  gui_ = std::make_unique<DovellaGui>(*view_, std::move(options));
  view_->attach(gui_.get());

  auto* central = new QWidget;
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* board_column = new QVBoxLayout;
  board_column->setContentsMargins(0, 0, 0, 0);
  board_column->setSpacing(0);
  board_column->addWidget(board_, 1);
  // The board controls are fixed at 70% of the panel's maximum height.
  board_controls_->setFixedHeight(static_cast<int>(Theme::CONTROLS_PANEL_MAX_HEIGHT * 0.7));
  board_column->addWidget(board_controls_);
  row->addLayout(board_column, 1);
  controls_ = new ControlsPanel(*gui_, board_);
  row->addWidget(controls_);
  setCentralWidget(central);
  controls_->perform = [this](const KeyAction& action) { perform(action); };
  controls_->add_menus(menuBar());
  controls_->on_language = [this](const std::string& language) { set_language(language); };
  // Help opens the manual that ships with the program, at the section asked for.
  QMenu* help = menuBar()->addMenu(QString());
  QAction* manual = help->addAction(QString(), this, [this] { webbrowser("homepage"); });
  QAction* engine_help = help->addAction(QString(), this, [this] { webbrowser("engine:help"); });
  QAction* support = help->addAction(QString(), this, [this] { webbrowser("support"); });
  // The Help titles are set by the language binding, so they follow each language switch.
  bind_language(help, [=] {
    help->setTitle(qs(_("menubar:help")));
    manual->setText(qs(_("menu:manual")));
    engine_help->setText(qs(_("menu:enginehelp")));
    support->setText(qs(_("menu:support")));
  });
  QtView::Panels panels = controls_->panels();
  // Dialogs the view asks for are built with this window as parent, which the key filter relies on
  // to treat them as its own.
  panels.make_dialog = [this](const DialogRequest& request) { return make_dialog(*gui_, this, request); };
  view_->set_panels(std::move(panels));
  selected_node = [this] { return controls_->tree_edit_node(); };

  connect(board_controls_->pass_btn, &QPushButton::clicked, this, [this] { gui_->issue("play"); });
  board_->installEventFilter(this);
  // The filter also goes on the application, so key presses in any widget of this window or its
  // dialogs reach it.
  qApp->installEventFilter(this);
  place_window();
}

MainWindow::~MainWindow() {
  // Engine and loop threads call back into the controller and the view until it stops.
  gui_->shutdown();
}

void MainWindow::place_window() {
  const auto ui_state = gui_->config("ui_state", nlohmann::ordered_json::object());
  const auto placement = window_placement(ui_state, list_monitors());
  // Missing coordinates are logged as null.
  std::vector<nlohmann::ordered_json> position{nullptr, nullptr};
  if (ui_state.is_object())
    position = {ui_state.value("left", nlohmann::ordered_json()),
                ui_state.value("top", nlohmann::ordered_json())};
  gui_->log("Setting window size to " + json_list({placement.size.width(), placement.size.height()}) +
                " and position to " + json_list(position),
            OUTPUT_DEBUG);
  resize(placement.size);
  if (placement.position) move(*placement.position);
}

void MainWindow::start() {
  set_language(gui_->config_value<std::string>("general/lang", std::string(DEFAULT_LANGUAGE)));
  gui_->start();
  controls_->load_ui_state();
}

void MainWindow::set_language(const std::string& language) {
  // Setting the same language again does nothing: no log, no font change and no config write.
  if (language == language_) return;
  language_ = language;
  gui_->log("Switching language to " + language, OUTPUT_INFO);
  try {
    // A failed switch is logged, and the steps after it still run, so the configuration records
    // the requested language.
    i18n().switch_lang(language);
  } catch (const std::exception& e) {
    gui_->log("Could not switch to language " + language + ": " + e.what(), OUTPUT_ERROR);
  }
  apply_language_font();
  gui_->set_config("general/lang", language);
  gui_->save_config();
  if (gui_->game()) {
    gui_->update_state(true);  // the board draws translated texts too (the pass circle)
    view_->set_status("", STATUS_INFO, nullptr, false);
  }
}

void MainWindow::apply_language_font() {
  const QString family = font_family(i18n().font_name());
  QFont font = QApplication::font();
  // The font is changed only when the language names a family that differs from the current one.
  if (!family.isEmpty() && font.family() != family) {
    font.setFamily(family);
    QApplication::setFont(font);
    // A widget styled by a style sheet keeps the font it was polished with until it is
    // polished again, and would draw the new language through the old font's fallbacks.
    for (QWidget* widget : QApplication::allWidgets())
      if (widget->style()->inherits("QStyleSheetStyle")) widget->style()->polish(widget);
  }
}

void MainWindow::save_ui_state() {
  controls_->save_ui_state();
  // These keys are the ones window_placement reads back on the next start.
  gui_->set_config("ui_state/size", {width(), height()});
  gui_->set_config("ui_state/top", y());
  gui_->set_config("ui_state/left", x());
  gui_->save_config("ui_state");
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The state is saved and the engine stopped only on the first close event; later ones are just
  // accepted.
  if (!closed_) {
    closed_ = true;
    save_ui_state();
    // Pending queries are abandoned: the process ends with the window.
    if (auto engine = gui_->engine()) engine->shutdown(false);
  }
  event->accept();
}

std::optional<std::string> manual_section(std::string_view key) {
  // "homepage" opens the manual at its start, as an empty section.
  if (key == "homepage") return std::string();
  if (key == "engine:help") return std::string(MANUAL_ENGINE_SECTION);
  if (key == "support") return std::string(MANUAL_TROUBLESHOOTING_SECTION);
  return std::nullopt;
}

std::optional<std::string> site_address(std::string_view key) {
  if (key == "contribute:signup") return std::string(TRAINING_SERVER) + "/accounts/signup/";
  return std::nullopt;
}

void MainWindow::webbrowser(std::string_view key) {
  // Manual sections are tried first, then web addresses; a key known to neither does nothing.
  if (auto section = manual_section(key))
    show_manual(this, *section);
  else if (auto address = site_address(key))
    QDesktopServices::openUrl(QUrl(QString::fromStdString(*address)));
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Escape belongs to the board and dialogs; it never closes the window. (Keys that act were
  // taken by the event filter before they got here.)
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

namespace {

// The toolkit-neutral name of a key: lower-case letters and digits, "spacebar", "enter",
// "left", "f5", "`" and so on; empty for keys without a binding name.
std::string key_name(const QKeyEvent* event) {
  const int key = event->key();
  // Letters and digits rely on Qt's key codes running in order, so Key_C gives "c" and Key_7 gives
  // "7"; F1 to F15 likewise give "f1" to "f15".
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F15) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  switch (key) {
    case Qt::Key_Space: return "spacebar";
    case Qt::Key_Escape: return "escape";
    case Qt::Key_Return: return "enter";
    case Qt::Key_Enter: return "numpadenter";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    case Qt::Key_Delete: return "delete";
    case Qt::Key_Pause: return "pause";
    case Qt::Key_QuoteLeft: return "`";
    case Qt::Key_AsciiTilde: return "~";
    case Qt::Key_Alt: return "alt";
    case Qt::Key_Tab: return "tab";
    default: return {};
  }
}

}  // namespace

bool MainWindow::handle_key_press(QKeyEvent* event) {
  const std::string name = key_name(event);
  // Recorded even when empty, so a press of an unnamed key such as Shift between Alt down and up
  // stops the Alt release from acting.
  last_key_down_ = name;
  if (name.empty()) return false;
  // Only Ctrl and Shift take part in matching; other modifiers are ignored.
  KeyPress press{name, event->modifiers().testFlag(Qt::ControlModifier), event->modifiers().testFlag(Qt::ShiftModifier)};
  KeyContext context;
  context.notes_focused = QApplication::focusWidget() == controls_->note;
  context.dialog_open = gui_->popup_open().has_value();
  context.contributing = gui_->contributing;
  context.debug_level = gui_->debug_level();
  // Tab acts when released alone; pressed, it must not walk the focus through the panel.
  if (name == "tab") return !context.notes_focused && !context.dialog_open;
  return perform(key_action(press, context));
}

bool MainWindow::perform(const KeyAction& action) {
  QDialog* dialog = nullptr;
  // The dialog acted on is the last visible child findChildren returns.
  for (QDialog* d : findChildren<QDialog*>())
    if (d->isVisible()) dialog = d;
  switch (action.kind) {
    case KeyActionKind::none:
      return false;
    case KeyActionKind::close_dialog:
      // The key counts as handled even when no dialog is open.
      if (dialog) dialog->reject();
      return true;
    case KeyActionKind::submit_dialog:
      // A file dialog confirms its own choice; the others are confirmed here.
      if (!dialog || qobject_cast<QFileDialog*>(dialog)) return false;
      // Enter presses the confirm button, which may refuse what the form holds.
      if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) {
          ok->click();
          return true;
        }
      // Without an OK button the dialog is accepted directly.
      dialog->accept();
      return true;
    case KeyActionKind::stop_contributing:
      gui_->stop_contributing();
      return true;
    case KeyActionKind::pause_contributing:
      gui_->pause_contributing();
      return true;
    case KeyActionKind::toggle_pondering:
      gui_->toggle_continuous_analysis(action.quiet);
      return true;
    case KeyActionKind::toggle_move_numbers:
      gui_->toggle_move_num();
      return true;
    case KeyActionKind::toggle_coordinates:
      board_->toggle_coordinates();
      return true;
    case KeyActionKind::pause_timer:
      controls_->set_timer_paused(!controls_->timer_paused());
      return true;
    case KeyActionKind::next_zen:
      // Zen cycles 0, 1, 2 and back to 0.
      gui_->zen = (gui_->zen + 1) % 3;
      apply_zen();
      return true;
    case KeyActionKind::command:
      gui_->issue(action.name, action.args);
      return true;
    case KeyActionKind::analysis_toggle:
      controls_->action(action.name)->trigger();
      return true;
    case KeyActionKind::make_main_branch:
    case KeyActionKind::delete_node:
    case KeyActionKind::toggle_collapse: {
      const GameNode* node = selected_node ? selected_node() : nullptr;
      // With no node selected the key is still consumed, but nothing happens.
      if (!node) return true;
      if (action.kind == KeyActionKind::make_main_branch) gui_->make_main_branch(node);
      if (action.kind == KeyActionKind::delete_node) gui_->delete_node(node);
      if (action.kind == KeyActionKind::toggle_collapse) gui_->toggle_collapse(node);
      return true;
    }
    case KeyActionKind::copy_game:
      gui_->copy_sgf_to_clipboard();
      return true;
    case KeyActionKind::paste_game:
      gui_->load_sgf_from_clipboard();
      return true;
  }
  return false;
}

void MainWindow::handle_key_release(QKeyEvent* event) {
  // Auto-repeated releases are ignored, so holding Tab switches once.
  if (event->isAutoRepeat()) return;
  const std::string name = key_name(event);
  if (name != "alt" && name != "tab") return;
  // Alone only: not after another key (Alt plus a letter), not while typing or in a dialog,
  // and not right after the focus moved (Alt-Tab to another window).
  if (name != last_key_down_ || QApplication::focusWidget() == controls_->note || gui_->popup_open() ||
      steady_seconds() - focus_changed_at_ < 0.2)
    return;
  // Clearing the record keeps the same release, seen again at each parent by the filter, from
  // acting twice.
  last_key_down_.clear();  // acted on once, as the release travels on to the parents
  // The action runs 50 ms later, from the event loop, not while the release is still being
  // delivered.
  QTimer::singleShot(50, this, [this, name] {
    if (name == "tab") {
      gui_->switch_ui_mode();
    } else if (QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      open->close();
    } else if (!menuBar()->actions().isEmpty()) {
      menuBar()->setActiveAction(menuBar()->actions().front());
    }
  });
}

void MainWindow::apply_zen() {
  const int level = gui_->zen;
  // Level 0 shows everything, level 1 hides the controls panel, level 2 also hides the menu bar
  // and board controls.
  controls_->setVisible(level == 0);
  menuBar()->setVisible(level < 2);
  board_controls_->setVisible(level < 2);
}

void MainWindow::wheelEvent(QWheelEvent* event) {
  // What reaches the window was left by the board (no variation shown) and the panel; the
  // comment and notes scroll by themselves.
  const int delta = event->angleDelta().y();
  // Scrolling down (negative delta) steps forward with redo, scrolling up steps back with undo;
  // horizontal-only scrolling does nothing but is still accepted.
  if (delta != 0) gui_->issue(delta < 0 ? "redo" : "undo");
  event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted; whether they are local files is checked on drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  // Only the first local file in the drop is loaded; if there is none, the drop is not accepted.
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    gui_->load_sgf_file(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    return;
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Keys reach the window's handler whichever of its widgets has the focus; each press is
  // seen once, at the widget it was sent to first.
  // A key that did nothing travels on to the parents, where handling it again does nothing
  // again; a key that acted stops here.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only widgets in this window or in a top-level window parented to it count, so keys typed in
    // other windows pass untouched.
    if (widget && (widget->window() == this || widget->window()->parentWidget() == this)) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (event->type() == QEvent::KeyRelease) {
        handle_key_release(key);
        // Releases never stop the event, so other widgets still receive them.
        return false;
      }
      if (handle_key_press(key)) {
        event->accept();
        return true;
      }
    }
  }
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::WindowActivate ||
      event->type() == QEvent::WindowDeactivate)
    focus_changed_at_ = steady_seconds();
  // painted_ makes on_first_paint run at most once, on the board's first paint.
  if (watched == board_ && event->type() == QEvent::Paint && !painted_) {
    painted_ = true;
    if (on_first_paint) on_first_paint();
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace dovella
