/*
 * Implements the controller's View on Qt. It gives the board hooks that forward to the controller,
 * schedules work on the interface thread, and passes refreshes, status changes, dialogs and
 * move-tree requests to the board, its controls and the optional panel callbacks. attach must come
 * first: the display refresh and the other controller-dependent methods return early while there
 * is no controller. Calls from other threads reach the widgets through queued invocations on this
 * object. The open dialog's name is read and written under mutex_, and status_ holds the status
 * line's state.
 */
#include "qt_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "badukpan.h"
#include "badukpan_controls.h"
#include "controller.h"
#include "dialogs.h"
#include "lang.h"
#include "sound.h"

namespace dovella {

namespace {

// Rounded to whole milliseconds and never negative: 0.25 gives 250, 0.0004 gives 0 and -1 gives 0.
int to_ms(double seconds) { return std::max(0, static_cast<int>(std::lround(seconds * 1000))); }

}  // namespace

QtView::QtView(BadukPanWidget* board, BadukPanControls* board_controls, QObject* parent)
    : QObject(parent), board_(board), board_controls_(board_controls) {}

QtView::~QtView() = default;

void QtView::attach(DovellaGui* gui) {
  gui_ = gui;
  BoardHooks hooks;
  // These hooks capture the controller pointer itself; the board calls into it for as long as it
  // keeps the hooks.
  hooks.command = [gui](std::string_view command, json args) { gui->issue(command, std::move(args)); };
  hooks.set_status = [gui](const std::string& message, double level) { gui->set_status(message, level); };
  hooks.update_state = [gui] { gui->update_state(false); };
  hooks.log = [gui](std::string_view message, double level) { gui->log(message, level); };
  // This captures the view, not the panel function, so panels set after attach still receive the
  // call.
  hooks.show_info = [this](GameNode* node, const std::string& text) {
    if (panels_.show_info) panels_.show_info(node, text);
  };
  hooks.pause_timer = [this] {
    if (panels_.pause_timer) panels_.pause_timer();
  };
  hooks.jump_to = [gui](const GameNode* node) { gui->jump_to_node(node); };
  hooks.add_variation = [gui](const GameNode* start, std::vector<std::string> moves) {
    gui->add_variation(start, std::move(moves));
  };
  hooks.set_region_of_interest = [gui](const std::array<int, 4>& corners) { gui->set_region_of_interest(corners); };
  board_->set_hooks(std::move(hooks));
  update_board_display();
}

// --- the interface thread ---

void QtView::run_on_ui(std::function<void()> fn, double delay_seconds) {
  // Queued even on the interface thread: "before the next frame", never re-entrantly.
  const int ms = to_ms(delay_seconds);
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn), ms]() mutable {
        // A zero delay runs inside the queued call. Otherwise the timer starts from the interface
        // thread, with the view as context so it is dropped if the view goes.
        if (ms == 0)
          fn();
        else
          QTimer::singleShot(ms, this, std::move(fn));
      },
      Qt::QueuedConnection);
}

void QtView::run_every(std::function<void()> fn, double interval_seconds) {
  // Held at 1 ms or more, because a 0 interval would fire on every pass of the event loop: 0.0004
  // s becomes 1 ms.
  const int ms = std::max(1, to_ms(interval_seconds));
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn), ms] {
        // Created inside the queued call, so the timer lives on the view's thread. Nothing here
        // stops it before the view is destroyed.
        auto* timer = new QTimer(this);  // owned by the view: stops with it
        timer->setInterval(ms);
        connect(timer, &QTimer::timeout, this, fn);
        timer->start();
      },
      Qt::QueuedConnection);
}

// --- refresh ---

void QtView::update_board_display() {
  if (!gui_) return;
  BoardDisplay& d = board_->display();
  d.show_move_num = gui_->show_move_num;
  d.debug_level = gui_->debug_level();
  d.status_level = status_state().level;
  // Set for both colours.
  for (const char* bw : {"B", "W"}) d.human[bw] = gui_->player_info(bw).human();
  d.play_mode = gui_->play_analyze_mode() == MODE_PLAY;
  d.trainer = gui_->config("trainer", json::object());
  d.timer = gui_->config("timer", json::object());
  d.anim_pv_time = gui_->config_value<double>("general/anim_pv_time", 0.5);
  // Without a game the AI flags keep their earlier values.
  if (auto game = gui_->game()) {
    const GameNode* node = game->current_node();
    d.last_player_ai = gui_->player_info(node->player()).ai();
    d.next_player_ai = gui_->player_info(node->next_player()).ai();
  }
}

void QtView::refresh(const GuiState& state) {
  if (!gui_) return;
  auto game = gui_->game();
  if (!game) return;
  // A different game object rebinds the board and asks for a full redraw.
  if (board_->game() != game) {
    board_->set_game(game);
    board_->redraw_trigger();
  }
  update_board_display();
  board_controls_->set_players(state.next_player, state.captures);
  // Stored so that show_engine_light, also called from the animation tick, shows the last status.
  engine_status_ = state.engine_status;
  board_controls_->queries_remaining = state.queries_remaining;
  show_engine_light();
  // The triggers coalesce: a burst of engine answers redraws the board once per interval. A
  // full redraw includes the stones and hints, so one trigger is enough.
  if (state.redraw_board)
    board_->redraw_trigger();
  else
    board_->redraw_board_contents_trigger();
  // The status is checked only after the board is updated; panels hear last.
  clear_status_unless_current(state);
  if (panels_.refreshed) panels_.refreshed(state);
}

void QtView::show_engine_light() {
  if (!gui_) return;
  // Any status other than down or ready shows the busy colour.
  const Colour& colour = engine_status_ == EngineStatus::down    ? Theme::ENGINE_DOWN_COLOR
                         : engine_status_ == EngineStatus::ready ? Theme::ENGINE_READY_COLOR
                                                                 : Theme::ENGINE_BUSY_COLOR;
  board_controls_->set_engine_status(colour, gui_->engine_status_pondering,
                                     board_controls_->queries_remaining);
}

void QtView::clear_status_unless_current(const GuiState& state) {
  auto game = gui_->game();
  // Panels hear of it only when clear_stale reports that it changed the line.
  if (status_.clear_stale(game ? game->current_node() : nullptr, state.engine_status == EngineStatus::ready))
    status_changed();
}

void QtView::update_players() {
  update_board_display();
  if (panels_.players_changed) panels_.players_changed();
}

void QtView::reset_graph(const GameNode* root) {
  if (panels_.reset_graph) panels_.reset_graph(root);
}

void QtView::mode_changed(std::string_view mode) {
  update_board_display();
  board_->redraw_board_contents_trigger();
  if (panels_.mode_changed) panels_.mode_changed(mode);
}

void QtView::show_hints() {
  // The flag is only ever set here, never cleared.
  board_->display().hints = true;
  board_->redraw_board_contents_trigger();
  if (panels_.show_hints) panels_.show_hints();
}

// --- board view ---

void QtView::stop_animating_pv() { board_->set_animating_pv(std::nullopt, nullptr); }
void QtView::reset_rotation() { board_->reset_rotation(); }
void QtView::rotate_board() { board_->rotate_gridpos(); }
void QtView::start_region_selection() { board_->start_region_selection(); }
void QtView::switch_branch(int direction) {
  if (panels_.switch_branch) panels_.switch_branch(direction);
}

// --- move tree (any thread) ---

void QtView::set_insert_marker(const GameNode* node) {
  // Queued because this may be called from any thread; panels_ is then read on the interface
  // thread.
  run_on_ui([this, node] {
    if (panels_.set_insert_marker) panels_.set_insert_marker(node);
  });
}

void QtView::redraw_move_tree() {
  run_on_ui([this] {
    if (panels_.redraw_move_tree) panels_.redraw_move_tree();
  });
}

// --- dialogs ---

void QtView::open_dialog(const DialogRequest& request) {
  // With no factory, or a null result, a message box says the feature is not available.
  QDialog* dialog = panels_.make_dialog ? panels_.make_dialog(request) : nullptr;
  if (!dialog) {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(_(request.title_key)),
                                QString::fromStdString(tr_format("feature not available",
                                                                 {{"feature", _(request.title_key) + request.title_suffix}})),
                                QMessageBox::Ok, board_->window());
    dialog = box;
  }
  // A dialog kept between openings is only hidden when it closes.
  if (!dialog->property(KEPT_DIALOG).toBool()) dialog->setAttribute(Qt::WA_DeleteOnClose);
  {
    // Written under the lock because open_dialog_name may be read from another thread.
    std::lock_guard lock(mutex_);
    dialog_name_ = request.name;
  }
  if (panels_.dialog_opened) panels_.dialog_opened(request);
  connect(
      dialog, &QDialog::finished, this,
      [this, name = request.name] {
        std::lock_guard lock(mutex_);
        if (dialog_name_ == name) dialog_name_.reset();
      },
      Qt::SingleShotConnection);
  // open() shows the dialog window-modal and returns at once.
  dialog->open();
}

std::optional<std::string> QtView::open_dialog_name() const {
  std::lock_guard lock(mutex_);
  return dialog_name_;
}

// --- status line ---

void QtView::set_status(const std::string& message, double level, const GameNode* node, bool check_level) {
  // Without a node given, the message is tied to the current node.
  if (!node && gui_)
    if (auto game = gui_->game()) node = game->current_node();
  // When status_.set returns false nothing is queued and no listener hears of it.
  if (!status_.set(message, level, node, check_level)) return;
  // Called from the loop and the engines' threads too: the label changes on the interface thread.
  QPointer<QtView> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->status_changed();
      },
      Qt::QueuedConnection);
}

void QtView::status_changed() {
  // The board's level is updated before the panels hear, so both show the same state.
  board_->display().status_level = status_state().level;
  if (panels_.status_changed) panels_.status_changed(status_state());
}

std::string QtView::status() const { return status_.state().message; }

StatusState QtView::status_state() const { return status_.state(); }

// --- sounds and clipboard ---

void QtView::play_sound(const std::string& file, double volume) { dovella::play_sound(file, volume); }

std::string QtView::clipboard_text() { return QGuiApplication::clipboard()->text().toStdString(); }

void QtView::set_clipboard_text(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace dovella
