#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base_dovella.h"
#include "shortcuts.h"

namespace dovella {

class BadukPanWidget;
class GameNode;
class BadukPanControls;
class DovellaGui;
class QtView;
class ControlsPanel;

inline constexpr std::string_view VERSION = DOVELLA_VERSION;

// --- window size and position ---

// The monitors' rectangles; absent when they cannot be listed.
using Monitors = std::optional<std::vector<QRect>>;
Monitors list_monitors();

// True when one monitor holds the whole rectangle, or when the monitors are unknown.
bool is_valid_window_position(int left, int top, int width, int height, const Monitors& monitors);

struct WindowPlacement {
  QSize size;
  std::optional<QPoint> position;  // absent: where the system puts it
};
// The saved size and position of `ui_state` when restoring is on; otherwise (or without a
// saved size) 1300 by 1000 scaled to fit every monitor. A saved position lying partly off
// every monitor is dropped; the size still applies.
WindowPlacement window_placement(const nlohmann::ordered_json& ui_state, const Monitors& monitors);

// --- help and browser links ---

inline constexpr std::string_view TRAINING_SERVER = "https://katagotraining.org";

// The heading of the manual that a help key opens: "homepage" its start (empty),
// "engine:help" the section on connecting KataGo, "support" troubleshooting; absent for
// any other key.
std::optional<std::string> manual_section(std::string_view key);

// The web page of a site key that has one ("contribute:signup"); absent for any other key.
std::optional<std::string> site_address(std::string_view key);

// The main window: the board with its control strip and the panels beside it. It owns the
// controller and its Qt view; the controller is created with the configuration here and
// started by start().
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Throws ConfigLoadError when the configuration cannot be opened.
  explicit MainWindow(DovellaBase::Options options, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The language of the configuration, then the controller's start (engine, first game).
  void start();
  // Switches the catalogue, re-translates the window in the language's font and stores the
  // language in the configuration.
  void set_language(const std::string& language);
  // Opens the manual at the section of a help key, or the page of a site key in the system's
  // web browser; other keys do nothing.
  void webbrowser(std::string_view key);
  // The normal close path of the toolkit, as for the window's close button.
  void request_close() { close(); }

  DovellaGui& gui() { return *gui_; }
  QtView& view() { return *view_; }
  BadukPanWidget* board() const { return board_; }
  ControlsPanel* controls() const { return controls_; }

  // Called once, when the board is painted for the first time.
  std::function<void()> on_first_paint;

  // The keyboard, whichever widget of the window has the focus: true when the key was used.
  bool handle_key_press(QKeyEvent* event);
  void handle_key_release(QKeyEvent* event);
  // Does what a key means (the menus' window-level entries come here too): true when it acted.
  bool perform(const KeyAction& action);
  // Hides more of the interface at each level: 0 everything shown, 1 without the panel
  // beside the board, 2 without the menus and the strip under the board too.
  void apply_zen();
  // Nodes the move-tree keys act on: the one selected in the move tree, else the current one.
  std::function<const GameNode*()> selected_node;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place_window();
  // The interface font of the current language for every widget.
  void apply_language_font();
  void save_ui_state();

  BadukPanWidget* board_;
  BadukPanControls* board_controls_;
  ControlsPanel* controls_ = nullptr;
  std::unique_ptr<QtView> view_;
  std::unique_ptr<DovellaGui> gui_;
  std::string language_;  // empty until the first switch
  bool painted_ = false;
  bool closed_ = false;
  std::string last_key_down_;
  double focus_changed_at_ = 0;  // seconds on the steady clock
};

}  // namespace dovella
