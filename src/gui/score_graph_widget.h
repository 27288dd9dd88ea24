#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <set>
#include <string>

#include "badukpan_geometry.h"
#include "score_graph.h"

namespace dovella {

class DrawKit;

// The score, win-rate and points-lost curves along the current line of play, with a dot on
// the current move. Pressing or dragging shows a cursor on the nearest move; releasing inside
// the graph hands that move to on_jump. The graph never changes the game itself.
class ScoreGraph : public QWidget {
  Q_OBJECT

 public:
  explicit ScoreGraph(QWidget* parent = nullptr);

  GraphLine& line() { return line_; }
  // Both change the line and pull the redraw trigger. Callable from any thread.
  void initialize_from_game(const GameNode* root);
  void update_value(const GameNode* node);
  // The curves shown: "score", "winrate" and "points" (points lost). Redraws at once.
  void show_graphs(const std::set<std::string>& keys);
  const GraphSeries& shown() const { return series_; }

  // The node a release inside the graph picked; the owner makes it current through the
  // controller.
  std::function<void(const GameNode*)> on_jump;

  // Lays the curves out from the line as it is now and repaints; the trigger runs this
  // once, 0.1 s after it was first pulled.
  void update_graph();
  bool redraw_pending() const { return redraw_timer_.isActive(); }
  const GraphLayout& layout() const { return layout_; }
  // The cursor of a press or drag; the node is null while nothing is being navigated.
  const GraphCursor& navigate_move() const { return navigate_move_; }

  // The picture the widget shows, at its size and pixel ratio.
  QImage render();

  // Pointer input in widget pixels with y growing upwards. A drag is another touch-down.
  void on_touch_down(PixelPoint pos);
  void on_touch_up(PixelPoint pos);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void pull_redraw_trigger();
  void relayout();
  bool inside(PixelPoint pos) const;
  PixelPoint from_qt(QPointF pos) const { return {pos.x(), height() - pos.y()}; }
  // Draws everything into `frame`, which is reused while the widget's size holds.
  void draw(QImage& frame);
  void draw_labels(DrawKit& kit);

  GraphLine line_;
  GraphSeries series_;
  GraphLayout layout_;
  GraphCursor navigate_move_;
  QTimer redraw_timer_;
  QImage frame_;
};

}  // namespace dovella
