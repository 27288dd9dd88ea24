/*
 * Draws the game tree from a MoveTreeLayout onto a fixed-size canvas inside a scroll area. Pointer
 * releases on the canvas become jumps or a context menu. Every change of the current, insert or
 * selected node, the stone size or the widget size only pulls a single-shot timer. When the timer
 * fires, draw_move_tree lays the tree out under the optional tree lock, sizes the canvas to the
 * layout and centres the current node. The canvas forwards painting and releases back to its
 * owner, and paint draws only what reaches into the area asked for.
 */
#include "move_tree.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

#include "draw_kit.h"
#include "lang.h"
#include "widget_kit.h"

namespace dovella {

using namespace Theme;

namespace {

constexpr int REDRAW_DELAY_MS = 100;
// The stone size used until set_min_height is called.
constexpr double DEFAULT_MIN_HEIGHT = 50;

}  // namespace

// The drawing surface: exactly as large as the layout, painted by its MoveTree.
class MoveTree::Canvas : public QWidget {
 public:
  // The reference stays valid because setWidget makes the scroll area own the canvas, so the
  // canvas is destroyed with its MoveTree.
  explicit Canvas(MoveTree& owner) : owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    // event->rect() is only the damaged part, so paint can skip everything outside it.
    owner_.paint(painter, event->rect());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    owner_.on_release(event->position(), event->button());
    event->accept();
  }

 private:
  MoveTree& owner_;
};

MoveTree::MoveTree(QWidget* parent)
    : QScrollArea(parent), move_size_(move_tree_move_size(DEFAULT_MIN_HEIGHT)), menu_(new QMenu(this)) {
  setWidget(new Canvas(*this));
  // Not resizable: the canvas keeps the layout's size and the bars scroll over it. Otherwise the
  // scroll area would squeeze the canvas to the viewport.
  setWidgetResizable(false);
  setFrameShape(QFrame::NoFrame);
  // The same background goes on the area and on its viewport, so the space around a canvas smaller
  // than the view matches the stones' box.
  QPalette background = palette();
  background.setColor(QPalette::Window, to_qcolor(BOX_BACKGROUND_COLOR));
  setPalette(background);
  setAutoFillBackground(true);
  viewport()->setAutoFillBackground(true);
  viewport()->setPalette(background);

  // Single-shot, so a burst of pulls ends in one layout rather than one per pull.
  redraw_timer_.setSingleShot(true);
  redraw_timer_.setInterval(REDRAW_DELAY_MS);
  connect(&redraw_timer_, &QTimer::timeout, this, [this] { draw_move_tree(); });

  QPalette menu_palette = menu_->palette();
  menu_palette.setColor(QPalette::Window, to_qcolor(LIGHTER_BACKGROUND_COLOR));
  menu_palette.setColor(QPalette::WindowText, Qt::white);
  menu_->setPalette(menu_palette);
  add_menu_item("Delete Node", "Ctrl+Del", &MoveTree::on_delete);
  add_menu_item("Make Main Branch", "PgUp", &MoveTree::on_make_main);
  add_menu_item("Toggle Collapse Branch", "c", &MoveTree::on_toggle_collapse, true);
  add_menu_item("Prune Branch", nullptr, &MoveTree::on_prune);
  // Hiding the menu, by an item or by clicking away, drops the selection highlight.
  connect(menu_, &QMenu::aboutToHide, this, [this] { select(nullptr); });
}

void MoveTree::add_menu_item(const char* key, const char* shortcut,
                             std::function<void(const GameNode*)> MoveTree::*callback, bool keep_open) {
  // Left empty here; the lambda given to bind_language builds the text from the translated key.
  QAction* action = menu_->addAction(QString());
  // The label only: the keys themselves are bound by the window.
  bind_language(action, [action, key, shortcut] {
    QString text = QString::fromStdString(_(key));
    // QMenu shows what follows a tab right-aligned as the shortcut column, e.g. "Delete
    // Node\tCtrl+Del".
    if (shortcut) text += QStringLiteral("\t") + QString::fromLatin1(shortcut);
    action->setText(text);
  });
  connect(action, &QAction::triggered, this, [this, callback, keep_open] {
    // Read once, so the callback and the reopening use the same node.
    const GameNode* node = menu_node_;
    // An unset callback leaves the item doing nothing beyond closing the menu.
    if (node && this->*callback) (this->*callback)(node);
    // Collapsing is often tried back and forth: the menu comes back on the same node.
    if (keep_open && node) open_menu(node, menu_pos_);
  });
}

void MoveTree::set_current_node(const GameNode* node) {
  current_ = node;
  redraw();
}

void MoveTree::set_insert_node(const GameNode* node) {
  insert_ = node;
  redraw();
}

void MoveTree::set_min_height(double min_height) {
  move_size_ = move_tree_move_size(min_height);
  redraw();
}

void MoveTree::redraw() { pull_trigger(redraw_timer_, this); }

void MoveTree::draw_move_tree() {
  // A direct call also drops a pending pull, so the tree is not laid out twice.
  redraw_timer_.stop();
  {
    // Default-constructed, it owns nothing; the inner scope releases any lock before the canvas is
    // resized and repainted.
    std::unique_lock<std::mutex> lock;
    if (tree_lock_) lock = tree_lock_();
    // Without a current node the root is null and the layout comes out empty.
    const GameNode* root = current_ ? static_cast<const GameNode*>(current_->root()) : nullptr;
    layout_ = layout_move_tree(root, {current_, selected_, insert_}, move_size_);
  }
  // Rounded up so a fractional edge is not cut off: a width of 301.2 gives 302.
  canvas()->setFixedSize(static_cast<int>(std::ceil(layout_.width)), static_cast<int>(std::ceil(layout_.height)));
  canvas()->update();
  // find returns null when the current node is not in the layout, and then nothing scrolls.
  if (const auto* look = layout_.find(current_)) scroll_to_pixel(look->x, look->y);
}

void MoveTree::scroll_to_pixel(double x, double y) {
  // The bars' ranges already hold content size minus view size, and clamp the values.
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(x - viewport()->width() / 2.0)));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(y - viewport()->height() / 2.0)));
}

QImage MoveTree::render(QRect area) const {
  // An empty area means the whole canvas.
  if (area.isEmpty()) area = QRect(QPoint(0, 0), canvas()->size());
  QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  // Shifted so that the canvas point area.topLeft() lands on the image's origin.
  painter.translate(-area.topLeft());
  paint(painter, area);
  return image;
}

void MoveTree::paint(QPainter& painter, const QRect& area) const {
  painter.fillRect(area, to_qcolor(BOX_BACKGROUND_COLOR));
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double size = layout_.move_size;
  // A big tree is mostly outside the view: only what reaches into the area is drawn.
  const QRectF shown = QRectF(area).adjusted(-size, -size, size, size);

  QPen line(to_qcolor(MOVE_TREE_LINE), 1);
  painter.setPen(line);
  painter.setBrush(Qt::NoBrush);
  for (const auto& l : layout_.lines) {
    // The one-pixel padding matters: a purely horizontal or vertical line has a zero-width box,
    // which is empty and would never intersect.
    if (!shown.intersects(QRectF(QPointF(std::min(l.x1, l.x2), std::min(l.y1, l.y2)),
                                 QPointF(std::max(l.x1, l.x2), std::max(l.y1, l.y2)))
                              .adjusted(-1, -1, 1, 1)))
      continue;
    // Down from the parent's x to the child's row, then across to the child.
    const QPointF elbow[] = {{l.x1, l.y1}, {l.x1, l.y2}, {l.x2, l.y2}};
    painter.drawPolyline(elbow, 3);
  }

  QFont font(QStringLiteral("Roboto"));
  for (const auto& look : layout_.nodes) {
    const QPointF centre(look.x, look.y);
    // Culling by centre is enough because the area was widened by a whole stone size, more than
    // the stone's radius.
    if (!shown.contains(centre)) continue;
    if (look.highlight) {
      // Stone plus spacing, so the highlights of neighbouring nodes meet.
      const double half = (size + MOVE_TREE_SPACING) / 2;
      painter.fillRect(QRectF(look.x - half, look.y - half, 2 * half, 2 * half), to_qcolor(*look.highlight));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(to_qcolor(look.stone));
    // The fill is half a pixel smaller than the outline, so it does not bleed past the one-pixel
    // ring drawn next.
    painter.drawEllipse(centre, size / 2 - 0.5, size / 2 - 0.5);
    painter.setPen(QPen(to_qcolor(look.outline), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, size / 2, size / 2);

    // Longer labels get smaller text. With size 20, "12" gives 20 × 1.75 / 3 ≈ 11.7, so 12 px,
    // while an empty label gives 35.
    const double text_size = size * 1.75 / (1 + static_cast<double>(look.label.size()));
    // Kept at 1 or more, because QFont does not accept a pixel size below 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(text_size))));
    painter.setFont(font);
    painter.setPen(to_qcolor(look.label_colour));
    // The text box is twice the stone's size, so a label may spill past the stone's edge.
    painter.drawText(QRectF(look.x - size, look.y - size, 2 * size, 2 * size), Qt::AlignCenter,
                     QString::fromStdString(look.label));
  }
}

void MoveTree::on_release(QPointF pos, Qt::MouseButton button) {
  const GameNode* node = move_tree_node_at(layout_, pos.x(), pos.y());
  // A release with no button reported counts as a left click. With on_jump unset, the click does
  // nothing and the menu is left alone.
  if (node && (button == Qt::LeftButton || button == Qt::NoButton)) {
    if (on_jump) on_jump(node);
    return;
  }
  // The root gets no menu; a right click on it falls through to closing the menu.
  if (node && button == Qt::RightButton && !node->is_root()) {
    // popup wants screen coordinates, not canvas pixels.
    open_menu(node, canvas()->mapToGlobal(pos.toPoint()));
    return;
  }
  menu_->hide();
  select(nullptr);
}

void MoveTree::open_menu(const GameNode* node, QPoint global_pos) {
  menu_node_ = node;
  // Kept so that an item with keep_open can reopen the menu at the same place.
  menu_pos_ = global_pos;
  menu_->popup(global_pos);
  select(node);
}

void MoveTree::select(const GameNode* node) {
  // An unchanged selection costs no redraw.
  if (selected_ == node) return;
  selected_ = node;
  redraw();
}

const GameNode* MoveTree::switch_branch(int direction) {
  // No target (no row in that direction) calls nothing.
  const GameNode* target = move_tree_branch_target(layout_, current_, direction);
  if (target && on_jump) on_jump(target);
  return target;
}

// Ignored, so the event travels on to the parent widgets instead of scrolling the area.
void MoveTree::wheelEvent(QWheelEvent* event) { event->ignore(); }

void MoveTree::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // Redrawn after a resize so the current node is centred in the new viewport size.
  redraw();
}

}  // namespace dovella
