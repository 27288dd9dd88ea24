#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "controls_state.h"
#include "view.h"

class QDialog;

namespace dovella {

class BadukPanWidget;
class BadukPanControls;
class DovellaGui;

// The window as the controller sees it, on Qt: scheduling on the interface thread, the board
// refresh, the status line, dialogs, sounds and the clipboard. The panels beside the board
// listen through `Panels`, so they can be replaced without touching this class.
class QtView : public QObject, public View {
  Q_OBJECT

 public:
  // What the panels beside the board want to hear about; unset ones are skipped.
  struct Panels {
    // After every refresh, with the node whose statistics should be shown.
    std::function<void(const GuiState& state)> refreshed;
    std::function<void(const StatusState& status)> status_changed;
    std::function<void()> players_changed;
    std::function<void(std::string_view mode)> mode_changed;
    std::function<void()> show_hints;
    // A new game: the graph starts from its root.
    std::function<void(const GameNode* root)> reset_graph;
    // A dialog was opened for a request (some pause the clock).
    std::function<void(const DialogRequest& request)> dialog_opened;
    // A tapped stone's comment, and the board's game-end disc pausing the clock.
    std::function<void(GameNode* node, const std::string& text)> show_info;
    std::function<void()> pause_timer;
    // The move tree: redraw, the insert-mode marker, a step to the row above or below.
    std::function<void()> redraw_move_tree;
    std::function<void(const GameNode* node)> set_insert_marker;
    std::function<void(int direction)> switch_branch;
    // A dialog for a request, or null when there is none yet for that name. The view opens
    // it and keeps its name as the dialog on top until it closes.
    std::function<QDialog*(const DialogRequest& request)> make_dialog;
  };

  QtView(BadukPanWidget* board, BadukPanControls* board_controls, QObject* parent = nullptr);
  ~QtView() override;

  // The controller exists only after its view: it is attached right after construction.
  void attach(DovellaGui* gui);
  void set_panels(Panels panels) { panels_ = std::move(panels); }

  // --- View ---
  void run_on_ui(std::function<void()> fn, double delay_seconds = 0.0) override;
  void run_every(std::function<void()> fn, double interval_seconds) override;
  void refresh(const GuiState& state) override;
  void update_players() override;
  void reset_graph(const GameNode* root) override;
  void mode_changed(std::string_view mode) override;
  void show_hints() override;
  void stop_animating_pv() override;
  void reset_rotation() override;
  void rotate_board() override;
  void start_region_selection() override;
  void switch_branch(int direction) override;
  void set_insert_marker(const GameNode* node) override;
  void redraw_move_tree() override;
  void open_dialog(const DialogRequest& request) override;
  std::optional<std::string> open_dialog_name() const override;
  void set_status(const std::string& message, double level, const GameNode* node, bool check_level) override;
  std::string status() const override;
  void play_sound(const std::string& file, double volume = 1.0) override;
  std::string clipboard_text() override;
  void set_clipboard_text(const std::string& text) override;

  StatusState status_state() const;
  // The animation tick shows the pondering light; the refresh keeps the rest of the strip.
  void show_engine_light();
  // Fills the board's display flags from the controller: who is human, the mode, settings.
  void update_board_display();

 private:
  void clear_status_unless_current(const GuiState& state);
  void status_changed();

  BadukPanWidget* board_;
  BadukPanControls* board_controls_;
  DovellaGui* gui_ = nullptr;
  Panels panels_;
  EngineStatus engine_status_ = EngineStatus::down;

  StatusLine status_;
  mutable std::mutex mutex_;  // dialog_name_
  std::optional<std::string> dialog_name_;
};

}  // namespace dovella
