/*
 * Draws the board from three images (board, contents, hover) at device-pixel size and copies them
 * to the screen in paintEvent. Redraws go through single-shot timers, so a burst of requests
 * causes only one redraw. Qt pointer events are turned into pixels with y up and routed to touch
 * handlers, which place a ghost stone, drag a region box, tap a played stone to log its analysis
 * and show a variation, or write the shown variation into the tree. A shown variation advances
 * with time on the widget's own clock unless the wheel has fixed an index, and a 100 ms repeating
 * timer keeps the hover layer refreshing meanwhile. The rest of the program is reached only
 * through BoardHooks.
 */
#include "badukpan.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "game_clock.h"
#include "lang.h"
#include "utils.h"

namespace dovella {

namespace {

// Single-shot, so that start_once, which starts the timer only when it is idle, merges repeated
// requests.
void setup_trigger(QTimer& timer, int ms, QObject* owner, const std::function<void()>& target) {
  timer.setSingleShot(true);
  timer.setInterval(ms);
  QObject::connect(&timer, &QTimer::timeout, owner, target);
}

}  // namespace

BadukPanWidget::BadukPanWidget(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);                       // hovering hints animates their variations
  setAttribute(Qt::WA_OpaquePaintEvent, true);  // the layers cover every pixel
  setup_trigger(redraw_timer_, 50, this, [this] { redraw(); });
  setup_trigger(contents_timer_, 50, this, [this] { draw_board_contents(); });
  // The hover layer follows the pointer and the animation, so its delay is 10 ms against 50 ms for
  // the others.
  setup_trigger(hover_timer_, 10, this, [this] { draw_hover_contents(); });
  animate_timer_.setInterval(100);
  connect(&animate_timer_, &QTimer::timeout, this, [this] { animate_pv(); });
  // Runs for the widget's whole life; animate_pv does nothing while no variation is shown.
  animate_timer_.start();
}

BadukPanWidget::~BadukPanWidget() = default;

// The variation state holds GameNode pointers into the previous game's tree, so it is cleared with
// the game.
void BadukPanWidget::set_game(std::shared_ptr<Game> game) {
  game_ = std::move(game);
  ghost_stone.reset();
  animating_pv_.reset();
  animating_pv_index_.reset();
  active_pv_moves_.clear();
  redraw_trigger();
}

// Seconds since the widget was constructed, when clock_start_ was initialised.
double BadukPanWidget::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start_).count();
}

void BadukPanWidget::log(std::string_view message, double level) const {
  if (hooks_.log) hooks_.log(message, level);
}

// ------------------------------------------------------------------ geometry and rotation

void BadukPanWidget::rotate_gridpos() {
  // Cycles through 0, 90, 180 and 270 degrees.
  rotation_degree_ = (rotation_degree_ + 90) % 360;
  redraw_trigger();
}

void BadukPanWidget::reset_rotation() {
  if (rotation_degree_ == 0) return;
  rotation_degree_ = 0;
  redraw_trigger();
}

bool BadukPanWidget::toggle_coordinates() {
  draw_coords_enabled_ = !draw_coords_enabled_;
  redraw_trigger();
  return draw_coords_enabled_;
}

void BadukPanWidget::redraw() {
  draw_board();
  draw_board_contents();
}

void BadukPanWidget::resizeEvent(QResizeEvent*) { redraw_trigger(); }

// Device pixels rounded up, and never below 1×1: a width of 301 at ratio 1.25 gives ceil(376.25) =
// 377.
QSize BadukPanWidget::layer_size() const {
  const double dpr = devicePixelRatioF();
  return {std::max(1, static_cast<int>(std::ceil(width() * dpr))),
          std::max(1, static_cast<int>(std::ceil(height() * dpr)))};
}

// Layers are redrawn many times a second: their pixels are reused while the size holds, which
// spares the system a fresh mapping of a few megabytes each time. An opaque layer has no
// alpha channel, so that the paint event copies it as it is.
void BadukPanWidget::reset_layer(QImage& layer, const QImage* start, const QColor& fill) const {
  // A copy takes its source's format; an opaque fill gives RGB32, and any other fill premultiplied
  // ARGB.
  const QImage::Format format = start                 ? start->format()
                                : fill.alpha() == 255 ? QImage::Format_RGB32
                                                      : QImage::Format_ARGB32_Premultiplied;
  // Reallocates only when the size, format or pixel ratio changed.
  if (layer.size() != layer_size() || layer.format() != format ||
      layer.devicePixelRatio() != devicePixelRatioF()) {
    layer = QImage(layer_size(), format);
    layer.setDevicePixelRatio(devicePixelRatioF());
  }
  // The byte copy is valid because the layer now has start's format and the size is checked to
  // match.
  if (start && start->size() == layer.size())
    std::memcpy(layer.bits(), start->constBits(), static_cast<std::size_t>(layer.sizeInBytes()));
  else
    layer.fill(fill);
}

// The board layer is opaque (the window's colour around the wood) and the contents layer
// starts as a copy of it, so the picture is that layer with the hover layer on top.
void BadukPanWidget::paint_layers(QPainter& p) const {
  // Before the first contents draw, or after a resize not yet redrawn, the window colour shows
  // instead.
  if (contents_layer_.size() == layer_size())
    p.drawImage(QPointF(0, 0), contents_layer_);
  else
    p.fillRect(rect(), palette().color(QPalette::Window));
  if (hover_layer_.size() == layer_size()) p.drawImage(QPointF(0, 0), hover_layer_);
}

QImage BadukPanWidget::render_layers() const {
  QImage out(layer_size(), QImage::Format_ARGB32_Premultiplied);  // every pixel is painted
  out.setDevicePixelRatio(devicePixelRatioF());
  QPainter p(&out);
  paint_layers(p);
  return out;
}

void BadukPanWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_layers(p);
}

// ------------------------------------------------------------------ variations

void BadukPanWidget::set_animating_pv(std::optional<std::vector<std::string>> pv, GameNode* node) {
  // Any call drops a wheel-fixed index, so the display returns to time-based stepping.
  animating_pv_index_.reset();
  if (!pv) {
    animating_pv_.reset();
  } else if (node && (!animating_pv_ || animating_pv_->pv != *pv || animating_pv_->start != node)) {
    animating_pv_ = AnimatingPv{std::move(*pv), node, now(), last_mouse_pos_};
  }
  redraw_hover_contents_trigger();
}

double BadukPanWidget::get_animate_pv_index() const {
  if (animating_pv_index_) return *animating_pv_index_;
  if (!animating_pv_) return 0;
  // Each move takes at least 0.1 s. With anim_pv_time 0.5 and 1.2 s elapsed the index is 2.4,
  // capped at the variation's length.
  const double step = std::max(display_.anim_pv_time, 0.1);
  return std::min(static_cast<double>(animating_pv_->pv.size()), (now() - animating_pv_->start_time) / step);
}

void BadukPanWidget::adjust_animate_pv_index(int delta) {
  // Clamped at 0 here; nothing caps it above.
  animating_pv_index_ = std::max(0.0, get_animate_pv_index() + delta);
  redraw_hover_contents_trigger();
}

void BadukPanWidget::show_pv_from_comments(const std::string& text, GameNode* active_comment_node) {
  // The first character is dropped before splitting. "B D4 Q16" gives " D4 Q16", then D4 and Q16,
  // with empty pieces skipped.
  if (text.size() < 2 || !active_comment_node || !active_comment_node->parent()) return;
  std::vector<std::string> moves;
  std::istringstream words(text.substr(1));
  for (std::string move; std::getline(words, move, ' ');)
    if (!move.empty()) moves.push_back(move);
  set_animating_pv(std::move(moves), active_comment_node->parent());
}

void BadukPanWidget::animate_pv() {
  if (animating_pv_) redraw_hover_contents_trigger();
}

// ------------------------------------------------------------------ pointer input

void BadukPanWidget::check_next_move_ghost(PixelPoint pos) {
  std::optional<std::array<int, 2>> ghost;
  if (game_)
    if (auto point = hit_point(geometry_, pos.x, pos.y)) {
      ghost = point;
      // A ghost appears only on an empty point: any stone at the hit point cancels it.
      for (const Move& stone : game_->stones())
        if (stone.coords && stone.coords->first == (*point)[0] && stone.coords->second == (*point)[1])
          ghost.reset();
    }
  // Redraws only on change, since this runs on every drag event.
  if (ghost != ghost_stone) {
    ghost_stone = ghost;
    redraw_hover_contents_trigger();
  }
}

void BadukPanWidget::update_box_selection(PixelPoint pos, bool start) {
  const ClosestPoint c = find_closest(geometry_, pos.x, pos.y);
  // Starting, or having no box in progress, sets both corners to the point; later drags move only
  // x2 and y2.
  if (start || region_of_interest.size() != 4)
    region_of_interest = {c.x, c.x, c.y, c.y};
  else {
    region_of_interest[1] = c.x;
    region_of_interest[3] = c.y;
  }
  redraw_hover_contents_trigger();
}

void BadukPanWidget::on_touch_down(PixelPoint pos, Qt::MouseButton button) {
  const bool ready = geometry_.valid() && game_;
  if (ready && button == Qt::LeftButton) {
    if (selecting_region_of_interest)
      update_box_selection(pos, true);
    else
      check_next_move_ghost(pos);
  } else if (ready && button == Qt::MiddleButton && animating_pv_) {
    write_variation_into_tree();
  }
  // Every press except the middle button clears the variation; the middle button keeps it so it
  // can be written.
  if (button != Qt::MiddleButton) set_animating_pv(std::nullopt, nullptr);
}

void BadukPanWidget::write_variation_into_tree() {
  const std::vector<std::string>& pv = animating_pv_->pv;
  std::size_t count = pv.size();
  // After the wheel fixed index 2.4, floor(2.4)+1 = 3 moves are written. With time-based stepping,
  // or index 0, the whole variation is written.
  if (animating_pv_index_ && *animating_pv_index_ > 0)
    count = std::min(count, static_cast<std::size_t>(std::floor(*animating_pv_index_)) + 1);
  if (hooks_.add_variation)
    hooks_.add_variation(animating_pv_->start,
                         std::vector<std::string>(pv.begin(), pv.begin() + static_cast<std::ptrdiff_t>(count)));
}

void BadukPanWidget::on_touch_move(PixelPoint pos, Qt::MouseButton button) {
  if (button != Qt::LeftButton || !geometry_.valid() || !game_) return;
  if (selecting_region_of_interest)
    update_box_selection(pos, false);
  else
    check_next_move_ghost(pos);
}

bool BadukPanWidget::move_too_fast() const {
  TurnFlags turn;
  turn.computer_to_move = display_.next_player_ai;
  turn.play_mode = display_.play_mode;
  turn.paused = display_.timer_paused;
  return dovella::move_too_fast(TimerSettings::from_json(display_.timer), game_->current_node(),
                                game_->main_time_used, turn);
}

void BadukPanWidget::on_touch_up(PixelPoint pos, Qt::MouseButton button, bool double_tap) {
  if (button != Qt::LeftButton || !geometry_.valid() || !game_) return;
  if (selecting_region_of_interest) {
    // The box is sent and selection mode ends only when a box exists; otherwise selection mode
    // stays on.
    if (region_of_interest.size() == 4) {
      if (hooks_.set_region_of_interest)
        hooks_.set_region_of_interest(
            {region_of_interest[0], region_of_interest[1], region_of_interest[2], region_of_interest[3]});
      region_of_interest.clear();
      selecting_region_of_interest = false;
    }
  } else if (ghost_stone) {
    // A move made too soon shows a status with minimal_use seconds instead of being played.
    if (move_too_fast()) {
      if (hooks_.set_status)
        hooks_.set_status(tr_format("move too fast", {{"num", TimerSettings::from_json(display_.timer).minimal_use}}),
                          STATUS_TEACHING);
    } else if (hooks_.command) {
      hooks_.command("play", json::array({json::array({(*ghost_stone)[0], (*ghost_stone)[1]})}));
    }
  } else {
    tap_on_stone(pos, double_tap);
  }
  // The ghost is cleared whichever branch ran.
  ghost_stone.reset();
  redraw_hover_contents_trigger();
}

void BadukPanWidget::tap_on_stone(PixelPoint pos, bool double_tap) {
  const ClosestPoint c = find_closest(geometry_, pos.x, pos.y);
  // Taps half a grid or more from the nearest intersection are ignored.
  if (std::max(c.dx, c.dy) >= geometry_.grid_size / 2) return;
  GameNode* last = nullptr;
  // Walks from the root to the current node; the last match wins, so this is the latest stone
  // played on that point.
  for (SGFNode* n : game_->current_node()->nodes_from_root()) {
    auto move = n->move();
    if (move && move->coords && move->coords->first == c.x && move->coords->second == c.y)
      last = static_cast<GameNode*>(n);
  }
  if (!last) return;
  if (double_tap) {
    // A double tap jumps to the position before that move.
    if (last->parent() && hooks_.jump_to) hooks_.jump_to(last->parent());
    return;
  }
  auto dump = [](const GameNode* node) {
    const auto analysis = node->analysis();
    json out = json::object();
    out["root"] = analysis->root ? *analysis->root : json();
    out["moves"] = json::object();
    for (const auto& entry : analysis->moves) out["moves"][entry.move] = *entry.record;
    return out;
  };
  log("Analysis:", OUTPUT_EXTRA_DEBUG);
  log(json_truncate_arrays(dump(last), 5).dump(), OUTPUT_EXTRA_DEBUG);
  if (last->parent()) {
    log("Parent Analysis:", OUTPUT_EXTRA_DEBUG);
    log(json_truncate_arrays(dump(last->parent()), 5).dump(), OUTPUT_EXTRA_DEBUG);
  }
  // Root stats are logged at OUTPUT_DEBUG, the full dumps at OUTPUT_EXTRA_DEBUG.
  log("Root Stats:", OUTPUT_DEBUG);
  log(json_truncate_arrays(dump(last)["root"], 5).dump(), OUTPUT_DEBUG);
  if (hooks_.show_info) hooks_.show_info(last, last->comment(true));
  if (GameNode* parent = last->parent(); parent && parent->analysis_exists()) {
    const auto candidates = parent->candidate_moves();
    // Shows the parent's top candidate line, what the engine preferred at that position.
    if (!candidates.empty() && candidates.front().contains("pv"))
      set_animating_pv(candidates.front()["pv"].get<std::vector<std::string>>(), parent);
  }
}

void BadukPanWidget::on_mouse_pos(PixelPoint pos) {
  const bool inside = pos.x >= 0 && pos.y >= 0 && pos.x <= width() && pos.y <= height();
  // Checks the hint marks; the first within half a grid on both axes is taken.
  if (inside && !active_pv_moves_.empty() && !selecting_region_of_interest) {
    const PvMove* over = nullptr;
    for (const PvMove& m : active_pv_moves_) {
      const PixelPoint& p = geometry_.pos(m.point[0], m.point[1]);
      if (std::abs(p.x - pos.x) < geometry_.grid_size / 2 &&
          std::abs(p.y - pos.y) < geometry_.grid_size / 2) {
        over = &m;
        break;
      }
    }
    if (over) {
      last_mouse_pos_ = pos;  // the display starts where the pointer is now
      set_animating_pv(over->pv, over->start);
    } else if (animating_pv_) {
      set_animating_pv(std::nullopt, nullptr);
    }
  }
  if (inside && animating_pv_) {
    const double dx = pos.x - animating_pv_->mouse_pos.x, dy = pos.y - animating_pv_->mouse_pos.y;
    // Moving more than √2 stone sizes from where the variation started ends it; with stone_size 20
    // that is about 28.3 px.
    if (dx * dx + dy * dy > 2 * geometry_.stone_size * geometry_.stone_size)
      set_animating_pv(std::nullopt, nullptr);
  }
  last_mouse_pos_ = pos;
}

void BadukPanWidget::mousePressEvent(QMouseEvent* event) {
  on_touch_down(to_board(event->position()), event->button());
}

void BadukPanWidget::mouseMoveEvent(QMouseEvent* event) {
  const PixelPoint pos = to_board(event->position());
  // Only a left-button drag is forwarded as a touch move; hovering is handled in every case.
  if (event->buttons() & Qt::LeftButton) on_touch_move(pos, Qt::LeftButton);
  on_mouse_pos(pos);
}

void BadukPanWidget::mouseReleaseEvent(QMouseEvent* event) {
  // std::exchange consumes the flag, so only one release counts as a double tap.
  const bool double_tap = std::exchange(double_tap_pending_, false);
  on_touch_up(to_board(event->position()), event->button(), double_tap);
}

void BadukPanWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt reports the second press of a double click here; its release is the double tap.
  double_tap_pending_ = event->button() == Qt::LeftButton;
  on_touch_down(to_board(event->position()), event->button());
}

void BadukPanWidget::wheelEvent(QWheelEvent* event) {
  // Steps the variation on display; otherwise the window turns the wheel into undo/redo.
  if (!animating_pv_ || event->angleDelta().y() == 0) {
    event->ignore();
    return;
  }
  // Wheel down (negative delta) steps forward one move, wheel up steps back.
  adjust_animate_pv_index(event->angleDelta().y() < 0 ? 1 : -1);
  event->accept();
}

}  // namespace dovella
