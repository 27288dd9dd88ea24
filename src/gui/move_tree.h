#pragma once

#include <QImage>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>

#include <functional>
#include <mutex>

#include "move_tree_layout.h"

namespace dovella {

// The whole game tree as small stones joined by elbow lines, one column per move depth and
// one row per variation, the main line on top. It highlights the current node (and the
// insertion path in insert mode) and keeps it in view. A left click hands the node under the
// pointer to on_jump; a right click opens a menu whose items hand their node to the editing
// callbacks. The view never changes the tree: its owner routes every callback to the
// controller, whose message loop makes the change and then asks for a redraw.
class MoveTree : public QScrollArea {
  Q_OBJECT

 public:
  explicit MoveTree(QWidget* parent = nullptr);

  // The node to highlight and scroll to; pulls the redraw trigger. Interface thread.
  void set_current_node(const GameNode* node);
  // The node after which moves are being inserted, or null outside insert mode.
  void set_insert_node(const GameNode* node);
  // Taken while the tree is laid out, so that the message loop cannot change it meanwhile
  // (the game's lock_tree). Without one the tree is read as it is.
  void set_tree_lock(std::function<std::unique_lock<std::mutex>()> lock) { tree_lock_ = std::move(lock); }
  // The height three rows of stones must fit into; sets the stone size.
  void set_min_height(double min_height);

  // Pulls the redraw trigger: the tree is laid out and drawn once, 0.1 s after the first
  // pull. Callable from any thread.
  void redraw();
  bool redraw_pending() const { return redraw_timer_.isActive(); }
  // Lays the tree out now, resizes the canvas, repaints and scrolls to the current node.
  void draw_move_tree();

  // The node `direction` rows down (+1) or up (-1) in the current node's column, handed to
  // on_jump too; null (and nothing called) when there is none.
  const GameNode* switch_branch(int direction);
  // What the keyboard's editing keys act on: the menu's node while it is open, else the
  // current node.
  const GameNode* selected_or_current() const { return selected_ ? selected_ : current_; }
  const GameNode* selected_node() const { return selected_; }
  bool menu_open() const { return menu_->isVisible(); }
  QMenu* menu() const { return menu_; }

  const MoveTreeLayout& layout() const { return layout_; }
  QWidget* canvas() const { return widget(); }
  // The canvas' picture as it is drawn, of the whole canvas or of `area` (canvas pixels).
  QImage render(QRect area = {}) const;
  // A pointer release on the canvas at canvas pixels (y down).
  void on_release(QPointF pos, Qt::MouseButton button);

  std::function<void(const GameNode*)> on_jump;
  std::function<void(const GameNode*)> on_delete;
  std::function<void(const GameNode*)> on_make_main;
  std::function<void(const GameNode*)> on_toggle_collapse;
  std::function<void(const GameNode*)> on_prune;

 protected:
  // The wheel belongs to the window (undo and redo), not to scrolling.
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Canvas;
  friend class Canvas;

  void paint(QPainter& painter, const QRect& area) const;
  void open_menu(const GameNode* node, QPoint global_pos);
  void select(const GameNode* node);
  void scroll_to_pixel(double x, double y);
  // The menu's item for a callback: called with the node the menu was opened on.
  void add_menu_item(const char* key, const char* shortcut, std::function<void(const GameNode*)> MoveTree::*callback,
                     bool keep_open = false);

  const GameNode* current_ = nullptr;
  const GameNode* insert_ = nullptr;
  const GameNode* selected_ = nullptr;  // drawn as selected while the menu is open
  const GameNode* menu_node_ = nullptr;  // what the menu's items act on
  QPoint menu_pos_;
  double move_size_;
  std::function<std::unique_lock<std::mutex>()> tree_lock_;
  MoveTreeLayout layout_;
  QTimer redraw_timer_;
  QMenu* menu_;
};

}  // namespace dovella
