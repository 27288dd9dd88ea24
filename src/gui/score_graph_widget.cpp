#include "score_graph_widget.h"

#include <QFont>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "draw_kit.h"
#include "widget_kit.h"

namespace dovella {

namespace {

constexpr int REDRAW_DELAY_MS = 100;
constexpr double LINE_WIDTH = 1.1;
constexpr double DOT_SIZE = 6;
constexpr double MARKER_FONT_FRACTION = 0.1;

const Colour CURSOR_COLOUR = colours::GREY;

// The advance of a label in the interface font DrawKit draws it with; the same few labels
// come back on every paint.
double text_width(const std::string& text, double pixel_size) {
  static std::map<std::pair<std::string, int>, double> cache;
  const int pixels = std::max(1, static_cast<int>(std::lround(pixel_size)));
  auto key = std::make_pair(text, pixels);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (cache.size() > 1000) cache.clear();  // resizes leave sizes nobody draws again
  QFont font;
  font.setPixelSize(pixels);
  const double advance = QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text));
  return cache.emplace(std::move(key), advance).first->second;
}

}  // namespace

ScoreGraph::ScoreGraph(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, true);  // the frame covers every pixel
  redraw_timer_.setSingleShot(true);
  redraw_timer_.setInterval(REDRAW_DELAY_MS);
  connect(&redraw_timer_, &QTimer::timeout, this, [this] { update_graph(); });
}

// ------------------------------------------------------------------ the line and redraws

void ScoreGraph::initialize_from_game(const GameNode* root) {
  line_.initialize_from_game(root);
  pull_redraw_trigger();
}

void ScoreGraph::update_value(const GameNode* node) {
  line_.update_value(node);
  pull_redraw_trigger();
}

// Every evaluation update pulls the trigger; the line is laid out once for a burst of them.
void ScoreGraph::pull_redraw_trigger() { pull_trigger(redraw_timer_, this); }

void ScoreGraph::show_graphs(const std::set<std::string>& keys) {
  series_ = {.score = keys.contains("score"),
             .winrate = keys.contains("winrate"),
             .pointloss = keys.contains("points")};
  relayout();
  update();
}

void ScoreGraph::update_graph() {
  redraw_timer_.stop();
  relayout();
  update();
}

void ScoreGraph::relayout() { layout_ = layout_graph(line_.snapshot(), width(), height(), series_); }

void ScoreGraph::resizeEvent(QResizeEvent*) {
  relayout();
  update();
}

// ------------------------------------------------------------------ drawing

QImage ScoreGraph::render() {
  QImage frame;
  draw(frame);
  return frame;
}

void ScoreGraph::paintEvent(QPaintEvent*) {
  draw(frame_);
  QPainter(this).drawImage(QPointF(0, 0), frame_);
}

void ScoreGraph::draw(QImage& frame) {
  const double dpr = devicePixelRatioF();
  const QSize size(std::max(1, static_cast<int>(std::ceil(width() * dpr))),
                   std::max(1, static_cast<int>(std::ceil(height() * dpr))));
  if (frame.size() != size || frame.devicePixelRatio() != dpr) {
    frame = QImage(size, QImage::Format_RGB32);
    frame.setDevicePixelRatio(dpr);
  }
  // A hidden widget gets its resize event only when shown.
  if (layout_.width != width() || layout_.height != height()) relayout();
  frame.fill(to_qcolor(Theme::BOX_BACKGROUND_COLOR));
  const double w = width(), h = height();
  DrawKit kit(frame, h);
  if (!texture_image(Theme::GRAPH_TEXTURE).isNull())
    kit.textured_rect(Theme::GRAPH_TEXTURE, 0, 0, w, h, Colour{1, 1, 1, 1});

  QPainter& p = kit.painter();
  auto flip = [h](GraphPoint point) { return QPointF(point.x, h - point.y); };
  const std::pair<const GraphCurve*, const Colour*> curves[] = {
      {&layout_.score, &Theme::SCORE_COLOR},
      {&layout_.winrate, &Theme::WINRATE_COLOR},
      {&layout_.pointloss, &Theme::POINTLOSS_COLOR}};
  QPolygonF polyline;
  for (const auto& [curve, colour] : curves) {
    if (!curve->shown) continue;
    QPen pen(to_qcolor(*colour));
    pen.setWidthF(LINE_WIDTH);
    p.setPen(pen);
    for (const auto& segment : curve->segments) {
      polyline.clear();
      for (GraphPoint point : segment) polyline << flip(point);
      p.drawPolyline(polyline);
    }
  }

  // The dots sit on the navigated move while the cursor is shown, else on the current one.
  const bool navigating = navigate_move_.node != nullptr;
  double dot_x = layout_.score.dot.x;
  double dot_ys[] = {layout_.score.dot.y, layout_.winrate.dot.y, layout_.pointloss.dot.y};
  if (navigating) {
    QPen pen(to_qcolor(CURSOR_COLOUR));
    pen.setWidthF(1);
    p.setPen(pen);
    p.drawLine(QPointF(navigate_move_.x, 0), QPointF(navigate_move_.x, h));
    dot_x = navigate_move_.x;
    dot_ys[0] = navigate_move_.score_y;
    dot_ys[1] = navigate_move_.winrate_y;
    dot_ys[2] = navigate_move_.pointloss_y;
  }
  if (!layout_.xs.empty())
    for (std::size_t i = 0; i < 3; ++i)
      if (curves[i].first->shown) kit.circle({dot_x, dot_ys[i]}, DOT_SIZE / 2, Theme::GRAPH_DOT_COLOR);

  draw_labels(kit);
}

// Re-read from the catalogue on every paint, so a language switch shows at once.
void ScoreGraph::draw_labels(DrawKit& kit) {
  const GraphLabels labels = graph_labels(layout_);
  const double w = width(), h = height();
  const double size = MARKER_FONT_FRACTION * h;
  const double pad = size / 4;
  const double top = h - pad - size / 2, bottom = pad + size / 2;
  if (series_.score) {
    auto at_right = [&](const std::string& text, double y) {
      kit.text(text, {w - pad - text_width(text, size) / 2, y}, size, Theme::SCORE_MARKER_COLOR, false);
    };
    at_right(labels.score_top, top);
    at_right(labels.score_middle, h / 2);
    at_right(labels.score_bottom, bottom);
  }
  // Win rate and points lost share the left edge: side by side when both are shown.
  double top_x = pad, bottom_x = pad;
  auto at_left = [&](const std::string& text, double& x, double y, const Colour& colour) {
    const double advance = text_width(text, size);
    kit.text(text, {x + advance / 2, y}, size, colour, false);
    x += advance + 2 * pad;
  };
  if (series_.winrate) {
    at_left(labels.winrate_top, top_x, top, Theme::WINRATE_MARKER_COLOR);
    at_left(labels.winrate_bottom, bottom_x, bottom, Theme::WINRATE_MARKER_COLOR);
  }
  if (series_.pointloss) {
    at_left(labels.pointloss_top, top_x, top, Theme::POINTLOSS_MARKER_COLOR);
    at_left(labels.pointloss_bottom, bottom_x, bottom, Theme::POINTLOSS_MARKER_COLOR);
  }
}

// ------------------------------------------------------------------ pointer input

bool ScoreGraph::inside(PixelPoint pos) const {
  return pos.x >= 0 && pos.y >= 0 && pos.x <= width() && pos.y <= height();
}

void ScoreGraph::on_touch_down(PixelPoint pos) {
  if (!inside(pos)) {
    navigate_move_ = {};
  } else if (auto cursor = layout_.navigate_at(pos.x, line_.snapshot().nodes)) {
    navigate_move_ = *cursor;
  }
  update();
}

void ScoreGraph::on_touch_up(PixelPoint pos) {
  const GameNode* node = std::exchange(navigate_move_, {}).node;
  update();
  if (node && inside(pos) && on_jump) on_jump(node);
}

void ScoreGraph::mousePressEvent(QMouseEvent* event) { on_touch_down(from_qt(event->position())); }

void ScoreGraph::mouseMoveEvent(QMouseEvent* event) {
  // Without mouse tracking moves arrive only while a button is held: each one is a drag.
  if (event->buttons() != Qt::NoButton) on_touch_down(from_qt(event->position()));
}

void ScoreGraph::mouseReleaseEvent(QMouseEvent* event) { on_touch_up(from_qt(event->position())); }

void ScoreGraph::wheelEvent(QWheelEvent* event) {
  navigate_move_ = {};
  update();
  event->ignore();  // the window may still use the wheel
}

}  // namespace dovella
