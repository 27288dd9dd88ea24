#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "badukpan_geometry.h"
#include "game_analysis.h"
#include "theme.h"

namespace dovella {

// What the board shows besides the game itself: the analysis toggles and the pieces of the
// controller's state the drawing reads. The controller owns one and copies it into the
// widget after each state update; tests fill it directly.
struct BoardDisplay {
  // The analysis toggles.
  bool show_children = true;
  bool eval = true;
  bool hints = true;
  bool policy = false;
  bool ownership = false;

  bool show_move_num = false;
  double debug_level = 0;
  double status_level = 0;  // level of the message in the status line
  ByPlayer<bool> human{.B = true, .W = true};
  bool last_player_ai = false;
  bool next_player_ai = false;
  bool play_mode = false;  // the interface is in play mode (not analysis)
  bool timer_paused = true;
  // The trainer section of the configuration (eval_thresholds, show_dots, low_visits, ...).
  json trainer = json::object();
  // The timer section (main_time in minutes, minimal_use in seconds).
  json timer = json::object();
  double anim_pv_time = 0.5;  // general/anim_pv_time
};

// What the board asks of the rest of the program. Unset hooks do nothing.
struct BoardHooks {
  // A controller command with its arguments, e.g. ("play", [[x, y]]).
  std::function<void(std::string_view command, json args)> command;
  std::function<void(const std::string& message, double level)> set_status;
  std::function<void()> update_state;
  // A tapped stone's comment for the notes panel; the node becomes its active comment node.
  std::function<void(GameNode* node, const std::string& text)> show_info;
  std::function<void()> pause_timer;
  // Changes of the tree the board asks for; the controller queues them like every command.
  std::function<void(const GameNode* node)> jump_to;
  std::function<void(const GameNode* start, std::vector<std::string> moves)> add_variation;
  std::function<void(const std::array<int, 4>& corners)> set_region_of_interest;
  std::function<void(std::string_view message, double level)> log;
};

// A hint or child mark the pointer can hover: its point and the variation it shows.
struct PvMove {
  std::array<int, 2> point;
  std::vector<std::string> pv;  // GTP moves
  GameNode* start;
};

// The variation on display and when it started.
struct AnimatingPv {
  std::vector<std::string> pv;
  GameNode* start;
  double start_time;     // seconds on the widget's clock
  PixelPoint mouse_pos;  // pointer position when it started
};

class BoardPainter;

// The board: geometry, pointer input and the three drawing layers (board, contents, hover).
// Positions in its interface are in widget pixels with y growing upwards.
class BadukPanWidget : public QWidget {
  Q_OBJECT

 public:
  explicit BadukPanWidget(QWidget* parent = nullptr);
  ~BadukPanWidget() override;

  void set_game(std::shared_ptr<Game> game);
  const std::shared_ptr<Game>& game() const { return game_; }
  // Changes take effect at the next redraw of a layer.
  BoardDisplay& display() { return display_; }
  void set_hooks(BoardHooks hooks) { hooks_ = std::move(hooks); }
  // Where the pass button lies, in this widget's pixels (y down): passes of a variation are
  // drawn beside it.
  void set_pass_button_rect(std::optional<QRectF> rect) { pass_button_rect_ = rect; }
  // The policy disc the pass button shows, absent when none.
  std::optional<QColor> pass_policy_colour() const { return pass_policy_colour_; }

  // --- layers ---
  void draw_board();
  void draw_board_contents();
  void draw_hover_contents();
  void redraw();
  // Deferred redraws: calling one several times before it fires redraws once.
  void redraw_trigger() { start_once(redraw_timer_); }
  void redraw_board_contents_trigger() { start_once(contents_timer_); }
  void redraw_hover_contents_trigger() { start_once(hover_timer_); }
  // The picture the widget shows, at its size and pixel ratio.
  QImage render_layers() const;

  // --- geometry and view state ---
  const BoardGeometry& geometry() const { return geometry_; }
  int rotation_degree() const { return rotation_degree_; }
  void rotate_gridpos();
  void reset_rotation();
  bool toggle_coordinates();
  bool get_enable_coordinates() const { return draw_coords_enabled_; }

  // --- variations ---
  void set_animating_pv(std::optional<std::vector<std::string>> pv, GameNode* node);
  void adjust_animate_pv_index(int delta = 1);
  double get_animate_pv_index() const;
  // A variation link of a comment ("B" then "D4 Q16 ..."), shown from the parent of the
  // node whose comment holds it.
  void show_pv_from_comments(const std::string& text, GameNode* active_comment_node);
  const std::optional<AnimatingPv>& animating_pv() const { return animating_pv_; }
  const std::vector<PvMove>& active_pv_moves() const { return active_pv_moves_; }

  // The next press starts a region-of-interest box.
  void start_region_selection() { selecting_region_of_interest = true; }

  // --- pointer input (widget pixels, y up) ---
  void on_touch_down(PixelPoint pos, Qt::MouseButton button);
  void on_touch_move(PixelPoint pos, Qt::MouseButton button);
  void on_touch_up(PixelPoint pos, Qt::MouseButton button, bool double_tap = false);
  void on_mouse_pos(PixelPoint pos);

  std::optional<std::array<int, 2>> ghost_stone;
  bool selecting_region_of_interest = false;
  std::vector<int> region_of_interest;  // the box being dragged: x1, x2, y1, y2

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  friend class BoardPainter;

  static void start_once(QTimer& timer) {
    if (!timer.isActive()) timer.start();
  }
  QSize layer_size() const;
  // Makes `layer` a layer of the widget's size filled with `fill`, or a copy of `start` when given.
  void reset_layer(QImage& layer, const QImage* start = nullptr, const QColor& fill = Qt::transparent) const;
  void paint_layers(QPainter& painter) const;
  PixelPoint to_board(QPointF qt_pos) const { return {qt_pos.x(), height() - qt_pos.y()}; }
  double now() const;
  void animate_pv();
  void check_next_move_ghost(PixelPoint pos);
  void update_box_selection(PixelPoint pos, bool start);
  bool move_too_fast() const;
  void write_variation_into_tree();
  void tap_on_stone(PixelPoint pos, bool double_tap);
  void log(std::string_view message, double level) const;

  std::shared_ptr<Game> game_;
  BoardDisplay display_;
  BoardHooks hooks_;
  std::optional<QRectF> pass_button_rect_;
  std::optional<QColor> pass_policy_colour_;

  BoardGeometry geometry_;
  int rotation_degree_ = 0;
  bool draw_coords_enabled_ = true;

  std::vector<PvMove> active_pv_moves_;
  std::optional<AnimatingPv> animating_pv_;
  std::optional<double> animating_pv_index_;
  PixelPoint last_mouse_pos_;
  bool double_tap_pending_ = false;
  std::chrono::steady_clock::time_point clock_start_ = std::chrono::steady_clock::now();

  // The contents layer starts as a copy of the board layer; the hover layer is drawn over it.
  QImage board_layer_, contents_layer_, hover_layer_;
  QTimer redraw_timer_, contents_timer_, hover_timer_, animate_timer_;
};

}  // namespace dovella
