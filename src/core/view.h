#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "game_node.h"

// The window as the controller sees it. The controller reaches the interface only through this
// seam, so everything it decides can run without a display: the Qt window implements it, tests
// and scripting implement it headless.
namespace dovella {

// A dialog the controller asks the window to open.
struct DialogRequest {
  std::string name;          // the command that opened it, with hyphens ("new-game-popup")
  std::string title_key;     // catalogue key, translated when shown
  std::string title_suffix;  // shown after the translated title as it is (a file path)
  int width = 0;             // density-independent pixels
  int height = 0;
  bool pause_timer = false;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
};

// Engine state light of the board controls.
enum class EngineStatus { down, ready, busy };

// What a window refresh shows, computed by the controller.
struct GuiState {
  const GameNode* node = nullptr;  // the node the refresh was asked for
  bool redraw_board = false;
  std::string next_player;              // "B" or "W": marked active
  std::map<std::string, int> captures;  // prisoners per colour: "B" counts black stones taken
  EngineStatus engine_status = EngineStatus::down;
  int queries_remaining = 0;
};

class View {
 public:
  virtual ~View() = default;

  // --- the interface thread ---
  // Runs `fn` on the interface thread before the next frame, or after `delay_seconds`.
  // Callable from any thread.
  virtual void run_on_ui(std::function<void()> fn, double delay_seconds = 0.0) = 0;
  // Runs `fn` on the interface thread every `interval_seconds` from now on.
  virtual void run_every(std::function<void()> fn, double interval_seconds) = 0;

  // --- refresh (interface thread) ---
  virtual void refresh(const GuiState& state) = 0;
  // The player records changed: player panels and set-up blocks show them anew.
  virtual void update_players() {}
  // A new game: the graph starts from its root.
  virtual void reset_graph(const GameNode* /*root*/) {}
  // The play/analyse switch follows the controller's mode.
  virtual void mode_changed(std::string_view /*mode*/) {}
  // Turns the hints toggle on (pondering was switched on).
  virtual void show_hints() {}

  // --- board view (interface thread) ---
  virtual void stop_animating_pv() {}
  virtual void reset_rotation() {}
  virtual void rotate_board() {}
  // The board waits for the user to drag a region of interest.
  virtual void start_region_selection() {}
  // Moves to the node drawn one row below (+1) or above (-1) in the move tree.
  virtual void switch_branch(int /*direction*/) {}

  // --- dialogs (interface thread) ---
  virtual void open_dialog(const DialogRequest& request) = 0;
  // The name of the dialog on top of the window, or absent. Callable from any thread.
  virtual std::optional<std::string> open_dialog_name() const = 0;
  // The side menu is open. Callable from any thread.
  virtual bool side_menu_open() const { return false; }

  // --- status line (any thread) ---
  // With check_level, a message only replaces one of a lower (whole) level at the same node.
  virtual void set_status(const std::string& message, double level, const GameNode* node,
                          bool check_level) = 0;
  virtual std::string status() const = 0;

  // --- move tree (any thread; the window redraws on its own thread) ---
  virtual void set_insert_marker(const GameNode* /*node*/) {}
  virtual void redraw_move_tree() {}

  // --- sounds and clipboard ---
  // A sound file of the package's sounds folder. Callable from any thread.
  virtual void play_sound(const std::string& file, double volume = 1.0) = 0;
  // Interface thread.
  virtual std::string clipboard_text() = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
};

// A window without a display: it records what the controller shows and runs the functions
// scheduled for the interface thread when the owner pumps them (on the thread that pumps,
// which then plays the interface thread). Used by tests and scripting.
class HeadlessView : public View {
 public:
  using Clock = std::chrono::steady_clock;

  struct Status {
    std::string message;
    double level;
    const GameNode* node;
  };
  struct Sound {
    std::string file;
    double volume;
  };

  void run_on_ui(std::function<void()> fn, double delay_seconds = 0.0) override {
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(fn), Clock::now() + to_duration(delay_seconds), 0.0});
  }
  void run_every(std::function<void()> fn, double interval_seconds) override {
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(fn), Clock::now() + to_duration(interval_seconds), interval_seconds});
  }

  // Runs every scheduled function that is due; repeating ones are scheduled again.
  // Returns how many ran.
  int pump() {
    std::vector<Task> due;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      auto keep = std::stable_partition(pending_.begin(), pending_.end(),
                                        [&](const Task& t) { return t.when > now; });
      due.assign(std::make_move_iterator(keep), std::make_move_iterator(pending_.end()));
      pending_.erase(keep, pending_.end());
    }
    for (Task& task : due) {
      task.fn();
      if (task.interval > 0) {
        std::lock_guard lock(mutex_);
        task.when = Clock::now() + to_duration(task.interval);
        pending_.push_back(std::move(task));
      }
    }
    return static_cast<int>(due.size());
  }

  void refresh(const GuiState& state) override {
    std::lock_guard lock(mutex_);
    last_refresh = state;
    ++refreshes;
  }
  void update_players() override { bump(players_updates); }
  void mode_changed(std::string_view mode) override {
    std::lock_guard lock(mutex_);
    modes.emplace_back(mode);
  }
  void show_hints() override { bump(hints_shown); }
  void stop_animating_pv() override { bump(pv_stops); }
  void rotate_board() override { bump(rotations); }
  void start_region_selection() override { bump(region_selections); }

  void open_dialog(const DialogRequest& request) override {
    std::lock_guard lock(mutex_);
    dialogs.push_back(request);
    top_dialog_ = request.name;
  }
  std::optional<std::string> open_dialog_name() const override {
    std::lock_guard lock(mutex_);
    return top_dialog_;
  }
  void close_dialog() {
    std::lock_guard lock(mutex_);
    top_dialog_.reset();
  }

  void set_status(const std::string& message, double level, const GameNode* node, bool) override {
    std::lock_guard lock(mutex_);
    statuses.push_back({message, level, node});
  }
  std::string status() const override {
    std::lock_guard lock(mutex_);
    return statuses.empty() ? std::string() : statuses.back().message;
  }

  void play_sound(const std::string& file, double volume) override {
    std::lock_guard lock(mutex_);
    sounds.push_back({file, volume});
  }
  std::string clipboard_text() override {
    std::lock_guard lock(mutex_);
    return clipboard;
  }
  void set_clipboard_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    clipboard = text;
  }

  // Copies of what was recorded, taken under the lock.
  std::vector<Status> status_log() const {
    std::lock_guard lock(mutex_);
    return statuses;
  }
  std::vector<Sound> sound_log() const {
    std::lock_guard lock(mutex_);
    return sounds;
  }
  std::vector<DialogRequest> dialog_log() const {
    std::lock_guard lock(mutex_);
    return dialogs;
  }
  std::vector<std::string> mode_log() const {
    std::lock_guard lock(mutex_);
    return modes;
  }
  int count(const int& counter) const {
    std::lock_guard lock(mutex_);
    return counter;
  }

  // Recorded state; read it through the copies above while the controller runs.
  std::vector<Status> statuses;
  std::vector<Sound> sounds;
  std::vector<DialogRequest> dialogs;
  std::vector<std::string> modes;
  std::string clipboard;
  std::optional<GuiState> last_refresh;
  int refreshes = 0, players_updates = 0, hints_shown = 0, pv_stops = 0, rotations = 0, region_selections = 0;

 private:
  struct Task {
    std::function<void()> fn;
    Clock::time_point when;
    double interval;  // 0: once
  };
  static Clock::duration to_duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  void bump(int& counter) {
    std::lock_guard lock(mutex_);
    ++counter;
  }

  mutable std::mutex mutex_;
  std::vector<Task> pending_;
  std::optional<std::string> top_dialog_;
};

}  // namespace dovella
