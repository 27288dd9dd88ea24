/*
 * Builds the body of the file dialogs from three cooperating widgets: a tree of places, a
 * clickable path bar and a list of the current folder with a name field and a select button.
 * Control converges on FileBrowser::set_folder. The tree's on_place and the path bar's on_folder
 * both call it, and so do list activation and the select button. It resolves the path, lists it
 * through list_folder, refills the list, then updates the path bar and the tree's mark. The name
 * field and the list follow each other: choosing an entry writes its path into the field, and
 * typing selects the matching entry, with following_name_ keeping the two from overwriting each
 * other. What the select button does is decided by select_outcome.
 */
#include "file_browser.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "draw_kit.h"
#include "lang.h"
#include "widget_kit.h"

namespace dovella {

namespace fs = std::filesystem;

namespace {

// Paths travel through std::string, which QString reads as UTF-8, and path_from reverses it;
// item_for compares entries by these strings, so every stored path must go through qpath.
QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }
fs::path path_from(const QString& text) { return fs::path(text.toStdString()); }

using enum FileBrowser::Role;
using enum FileBrowser::Kind;
using Kind = FileBrowser::Kind;
// Placed after the last FileBrowser role so it cannot collide with PATH_ROLE, KIND_ROLE or
// SIZE_ROLE. It holds the untranslated label, from which retranslate rebuilds the shown text.
constexpr int LABEL_KEY_ROLE = SIZE_ROLE + 1;  // the places' catalogue keys

// The list's fixed row height, used by EntryDelegate::sizeHint; the style sheet gives tree items
// the same 24px.
constexpr int ENTRY_HEIGHT = 24;
constexpr int PATH_BAR_HEIGHT = 22;
// Space kept free at both ends of the path bar; crumbs are laid out and clipped within it.
constexpr double PATH_BAR_INSET = 10;
// Added on each side of a crumb's text, so a crumb is its text width plus 10.
constexpr double CRUMB_PADDING = 5;
const QString CRUMB_SEPARATOR = QStringLiteral("›");
const QString ELLIPSIS = QStringLiteral("…");

QColor dim_text() { return to_qcolor(colours::LIGHT_GREY); }

// substr(1) drops the leading character of each pattern, so a pattern of the form "*.sgf" becomes
// the suffix ".sgf". It then matches "Game.SGF" as well, since the comparison ignores case.
bool is_game_record(const QString& name) {
  for (const std::string& pattern : GAME_RECORD_FILTERS)
    if (name.endsWith(qs(pattern.substr(1)), Qt::CaseInsensitive)) return true;
  return false;
}

// The clock's minimum stands for an unknown time and yields no text. Otherwise the file clock is
// converted to the system clock, then to milliseconds since the epoch, and shown in local time.
QString modified_text(fs::file_time_type modified) {
  if (modified == fs::file_time_type::min()) return {};
  const auto system = fs::file_time_type::clock::to_sys(modified);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// --- the small pictures in front of each entry, drawn so that they take the theme's colours

void paint_folder(QPainter& painter, const QRectF& box, bool open_up) {
  // The body takes the board colour, and the tab is the same colour darkened. The tab is drawn
  // first and sits 2px higher, so only its top shows above the body.
  const QColor body = to_qcolor(Theme::BOARD_COLOR);
  QPainterPath tab;
  tab.addRoundedRect(QRectF(box.left(), box.top() + 2, box.width() * 0.45, 4), 1.5, 1.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(body.darker(130));
  painter.drawPath(tab);
  painter.setBrush(body);
  painter.drawRoundedRect(QRectF(box.left(), box.top() + 4, box.width(), box.height() - 6), 2, 2);
  // The arrow is drawn in the background colour so it reads as a cut-out in the folder.
  if (open_up) {  // the entry that leads to the folder above
    painter.setPen(QPen(to_qcolor(Theme::BACKGROUND_COLOR), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center() + QPointF(0, 1.5);
    painter.drawLine(c + QPointF(0, 3.5), c + QPointF(0, -3));
    painter.drawPolyline(QPolygonF({c + QPointF(-3, 0), c + QPointF(0, -3), c + QPointF(3, 0)}));
  }
}

void paint_game_record(QPainter& painter, const QRectF& box) {
  // In a 16px box the radius is 4.8, and the two stones overlap diagonally. White is drawn first
  // so that black lies on top of it.
  const double r = box.width() * 0.3;
  const QPointF black = box.center() + QPointF(-r * 0.55, -r * 0.35);
  const QPointF white = box.center() + QPointF(r * 0.55, r * 0.45);
  painter.setPen(QPen(QColor(0, 0, 0, 120), 0.8));
  painter.setBrush(to_qcolor(Theme::STONE_COLORS.W));
  painter.drawEllipse(white, r, r);
  painter.setPen(QPen(QColor(255, 255, 255, 90), 0.8));
  painter.setBrush(to_qcolor(Theme::STONE_COLORS.B));
  painter.drawEllipse(black, r, r);
}

void paint_page(QPainter& painter, const QRectF& box) {
  // The page is inset by 18% of the width on each side. Its top-right corner is cut by a fold of
  // 35% of the page width, and the polyline draws the crease of that fold.
  const QRectF page = box.adjusted(box.width() * 0.18, 1, -box.width() * 0.18, -1);
  const double fold = page.width() * 0.35;
  QPolygonF outline({page.topLeft(), page.topRight() - QPointF(fold, 0), page.topRight() + QPointF(0, fold),
                     page.bottomRight(), page.bottomLeft()});
  painter.setPen(QPen(dim_text(), 1.1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPolygon(outline);
  painter.drawPolyline(QPolygonF({page.topRight() - QPointF(fold, 0), page.topRight() + QPointF(-fold, fold),
                                  page.topRight() + QPointF(0, fold)}));
}

// The look of a chosen or hovered row of the list and the places: a rounded wash behind it.
// Returns whether the row is chosen.
bool paint_row_state(QPainter& painter, const QStyleOptionViewItem& option, const QRectF& row) {
  // Selection takes priority over hover, so a chosen row shows only the stronger wash.
  const bool selected = option.state & QStyle::State_Selected;
  painter.setPen(Qt::NoPen);
  if (selected) {
    painter.setBrush(to_qcolor(Theme::LIGHTER_BACKGROUND_COLOR));
    painter.drawRoundedRect(row, 4, 4);
  } else if (option.state & QStyle::State_MouseOver) {
    painter.setBrush(QColor(255, 255, 255, 14));
    painter.drawRoundedRect(row, 4, 4);
  }
  return selected;
}

// A place: its text over the row's wash. The style's own selection would also paint the
// indentation beside the row.
class PlaceDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The wash is painted inside save/restore so the antialiasing hint does not reach the base
  // paint. The selection, hover and focus bits are then cleared so the base class draws only the
  // text.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paint_row_state(*painter, option, QRectF(option.rect).adjusted(0, 1, -2, -1));
    painter->restore();
    QStyleOptionViewItem plain = option;
    plain.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    QStyledItemDelegate::paint(painter, plain, index);
  }
};

// One entry of the file list: picture, name (shortened when too long) and, on the right,
// the file's size.
class EntryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Keeps the base width but forces every row to ENTRY_HEIGHT, which suits setUniformItemSizes on
  // the list.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), ENTRY_HEIGHT};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(2, 1, -2, -1);
    const bool selected = paint_row_state(*painter, option, row);
    // A focus ring is drawn only on an unselected row. The half-pixel inset keeps the 1px line on
    // whole pixels.
    if ((option.state & QStyle::State_HasFocus) && !selected) {
      painter->setPen(QPen(QColor(255, 255, 255, 70), 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

    // Files get a stone or a page picture by their suffix. Folders and the "../" entry get the
    // folder picture, the latter with the arrow.
    const int kind = index.data(KIND_ROLE).toInt();
    const QString name = index.data(Qt::DisplayRole).toString();
    const QRectF picture(row.left() + 6, row.center().y() - 8, 16, 16);
    if (kind == FILE_ENTRY)
      is_game_record(name) ? paint_game_record(*painter, picture) : paint_page(*painter, picture);
    else
      paint_folder(*painter, picture, kind == PARENT_ENTRY);

    // Folders carry no SIZE_ROLE, so their size box has zero width and the name takes the row.
    // With a 40px size text, the box is 52px wide and ends 6px before the row's right edge. The
    // name box starts 8px after the picture and stops 4px before the size box.
    const QString size = index.data(SIZE_ROLE).toString();
    const QFontMetrics metrics(option.font);
    const double size_width = size.isEmpty() ? 0 : metrics.horizontalAdvance(size) + 12;
    const QRectF size_box(row.right() - size_width - 6, row.top(), size_width, row.height());
    const QRectF name_box(picture.right() + 8, row.top(), size_box.left() - picture.right() - 12,
                          row.height());
    painter->setFont(option.font);
    painter->setPen(to_qcolor(Theme::TEXT_COLOR));
    // Eliding in the middle keeps both the start of the name and its suffix visible.
    painter->drawText(name_box, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(name, Qt::ElideMiddle, static_cast<int>(name_box.width())));
    painter->setPen(dim_text());
    painter->drawText(size_box, Qt::AlignRight | Qt::AlignVCenter, size);
    painter->restore();
  }
};

// Flags of the root and the headings: they open and close but are never chosen.
constexpr Qt::ItemFlags HEADING_FLAGS = Qt::ItemIsEnabled;

}  // namespace

// ------------------------------------------------------------------ places

LinkTree::LinkTree(QWidget* parent) : QTreeWidget(parent), home_(home_directory()) {
  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(14);
  setUniformRowHeights(true);
  setTextElideMode(Qt::ElideRight);
  header()->setStretchLastSection(true);
  setItemDelegate(new PlaceDelegate(this));
  // Needed so the delegate receives State_MouseOver while the pointer moves without a button
  // pressed.
  setMouseTracking(true);
  // Sub-folders are listed only when an item is first expanded.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { populate(item); });
  // Choosing the computer heading refreshes the drive list instead of navigating. Other headings
  // and the root have empty paths and are ignored.
  auto choose = [this](QTreeWidgetItem* item) {
    if (item == computer_) {
      reload_drives();
      return;
    }
    const fs::path path = path_of(item);
    if (!path.empty() && on_place) on_place(path);
  };
  connect(this, &QTreeWidget::itemClicked, this, choose);
  // Activation covers the keyboard as well as clicks, so both go through the same choice.
  connect(this, &QTreeWidget::itemActivated, this, choose);
  fill_tree();
  bind_language(this, [this] { retranslate(); });
}

// clear() deletes every item, including loaded sub-folders and the old heading pointers. The root
// and headings store only keys; their text comes from the retranslate at the end.
void LinkTree::fill_tree() {
  clear();
  root_ = new QTreeWidgetItem(this);
  root_->setData(0, LABEL_KEY_ROLE, QStringLiteral("Locations"));
  root_->setFlags(HEADING_FLAGS);
  auto heading = [this](const char* key) {
    auto* item = new QTreeWidgetItem(root_);
    item->setData(0, LABEL_KEY_ROLE, QString::fromLatin1(key));
    item->setFlags(HEADING_FLAGS);
    QFont bold = font();
    bold.setBold(true);
    item->setFont(0, bold);
    item->setForeground(0, dim_text());
    return item;
  };
  favorites_ = heading("Favorites");
  libraries_ = heading("Libraries");
  computer_ = heading("Computer");
  // Fills the favourites with no extra places; FileBrowser::set_favorites adds the caller's later.
  reload_favs({});
  for (const Place& place : library_places(home_)) add_place(libraries_, place);
  reload_drives();
  expandItem(root_);
  for (QTreeWidgetItem* item : {favorites_, libraries_, computer_}) expandItem(item);
  retranslate();
}

void LinkTree::reload_favs(const std::vector<Place>& favourites) {
  // takeChildren detaches the items and qDeleteAll frees them, since detached items have no owner
  // left.
  qDeleteAll(favorites_->takeChildren());
  for (const Place& place : favourite_places(home_, favourites)) add_place(favorites_, place);
}

void LinkTree::reload_drives() {
  const std::vector<Place> fresh = drive_places(home_);
  std::vector<Place> kept;
  // Walks backwards so deleting a child does not shift the children still to be visited. An entry
  // that still matches a fresh Place keeps its item, with its expanded state and loaded
  // sub-folders. Only new places are appended, after the kept ones.
  for (int i = computer_->childCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = computer_->child(i);
    const Place place{path_of(item), item->data(0, LABEL_KEY_ROLE).toString().toStdString()};
    if (std::find(fresh.begin(), fresh.end(), place) == fresh.end())
      delete item;
    else
      kept.push_back(place);
  }
  for (const Place& place : fresh)
    if (std::find(kept.begin(), kept.end(), place) == kept.end()) add_place(computer_, place);
}

// Only the direct children of the headings are compared, not sub-folders opened beneath them. The
// first match wins, and with no match the selection simply stays cleared.
void LinkTree::mark(const fs::path& folder) {
  clearSelection();
  for (QTreeWidgetItem* heading : {favorites_, libraries_, computer_})
    for (int i = 0; i < heading->childCount(); ++i)
      if (path_of(heading->child(i)) == folder) {
        heading->child(i)->setSelected(true);
        return;
      }
}

fs::path LinkTree::path_of(const QTreeWidgetItem* item) {
  // The root and the headings carry no PATH_ROLE, so their data reads as an empty string and
  // becomes an empty path.
  return item ? path_from(item->data(0, PATH_ROLE).toString()) : fs::path();
}

QTreeWidgetItem* LinkTree::add_place(QTreeWidgetItem* heading, const Place& place) {
  auto* item = new QTreeWidgetItem(heading);
  item->setData(0, PATH_ROLE, qpath(place.path));
  item->setData(0, LABEL_KEY_ROLE, qs(place.label));
  // The label may be a catalogue key; the raw label is kept in LABEL_KEY_ROLE so retranslate can
  // translate it again.
  item->setText(0, qs(_(place.label)));
  item->setToolTip(0, qpath(place.path));
  // Places are few, so whether each can open is known at once; deeper folders find out
  // when they are opened.
  item->setChildIndicatorPolicy(has_subfolders(place.path) ? QTreeWidgetItem::ShowIndicator
                                                           : QTreeWidgetItem::DontShowIndicator);
  return item;
}

void LinkTree::populate(QTreeWidgetItem* item) {
  const fs::path path = path_of(item);
  // An empty path means a heading or the root. Existing children mean the item was already filled,
  // so expanding it again does not list it twice.
  if (path.empty() || item->childCount() > 0) return;
  for (const fs::path& sub : subfolders(path)) {
    auto* child = new QTreeWidgetItem(item);
    child->setData(0, PATH_ROLE, qpath(sub));
    child->setText(0, qpath(sub.filename()));
    child->setToolTip(0, qpath(sub));
    // Sub-folders are assumed to open further; the indicator is withdrawn once expanding one finds
    // nothing.
    child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  if (item->childCount() == 0) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// Only the root, the headings and their direct children carry keys. Sub-folders keep their file
// names untranslated.
void LinkTree::retranslate() {
  for (QTreeWidgetItem* item : {root_, favorites_, libraries_, computer_})
    item->setText(0, qs(_(item->data(0, LABEL_KEY_ROLE).toString().toStdString())));
  for (QTreeWidgetItem* heading : {favorites_, libraries_, computer_})
    for (int i = 0; i < heading->childCount(); ++i) {
      QTreeWidgetItem* place = heading->child(i);
      place->setText(0, qs(_(place->data(0, LABEL_KEY_ROLE).toString().toStdString())));
    }
}

// ------------------------------------------------------------------ path bar

PathBar::PathBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(PATH_BAR_HEIGHT);
  setMouseTracking(true);
  // An ignored horizontal policy lets the layout squeeze the bar below its hint; crumbs() copes
  // with any width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PathBar::set_folder(const fs::path& folder) {
  // Clearing the error returns the bar to showing crumbs. The hover index is reset because the
  // crumbs behind it have changed.
  segments_ = path_segments(folder);
  error_.clear();
  hovered_ = -1;
  setToolTip(qpath(folder));
  update();
}

void PathBar::show_error(const QString& message) {
  error_ = message;
  setToolTip(message);
  update();
}

QSize PathBar::sizeHint() const { return {300, PATH_BAR_HEIGHT}; }
QSize PathBar::minimumSizeHint() const { return {60, PATH_BAR_HEIGHT}; }

// Every piece is measured, the last one in bold. Leading pieces are then dropped until the rest,
// plus "…", fit the room. With a room of 200, a gap of 12, an ellipsis crumb of 20 and pieces of
// 60, 70 and 80, needed(0) is 234, which is too wide, and needed(1) is 194. So "…" leads to the
// first piece's folder and the other two follow it.
std::vector<PathBar::Crumb> PathBar::crumbs() const {
  const QFontMetricsF metrics(font());
  const QFontMetricsF bold_metrics(current_font());
  const double gap = metrics.horizontalAdvance(CRUMB_SEPARATOR) + 4;
  auto crumb_width = [&](const QString& text, bool current = false) {
    return (current ? bold_metrics : metrics).horizontalAdvance(text) + 2 * CRUMB_PADDING;
  };
  std::vector<double> widths;
  for (std::size_t i = 0; i < segments_.size(); ++i)
    widths.push_back(crumb_width(qs(segments_[i].label), i + 1 == segments_.size()));
  // Leading pieces give way to "…", which leads to the folder above the first one shown.
  const double room = width() - 2 * PATH_BAR_INSET;
  std::size_t first = 0;
  auto needed = [&](std::size_t from) {
    double total = from > 0 ? crumb_width(ELLIPSIS) + gap : 0;
    for (std::size_t i = from; i < widths.size(); ++i) total += widths[i] + (i > from ? gap : 0);
    return total;
  };
  while (first + 1 < widths.size() && needed(first) > room) ++first;

  std::vector<Crumb> out;
  double x = PATH_BAR_INSET;
  auto place = [&](const QString& text, double w, const fs::path& path) {
    // A crumb is cut off where the bar's inset begins and never gets a negative width; paintEvent
    // then elides its text to fit.
    w = std::min(w, width() - PATH_BAR_INSET - x);
    out.push_back({QRectF(x, 1, std::max(0.0, w), height() - 2), text, path});
    x += w + gap;
  };
  if (first > 0) place(ELLIPSIS, crumb_width(ELLIPSIS), segments_[first - 1].path);
  for (std::size_t i = first; i < segments_.size(); ++i)
    place(qs(segments_[i].label), widths[i], segments_[i].path);
  return out;
}

QFont PathBar::current_font() const {
  QFont bold = font();
  bold.setBold(true);
  return bold;
}

// Recomputes the crumbs, which are laid out the same way paintEvent draws them, so the index
// matches what is on screen.
int PathBar::crumb_at(QPointF point) const {
  const auto all = crumbs();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].rect.contains(point)) return static_cast<int>(i);
  return -1;
}

void PathBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF line = QRectF(rect()).adjusted(PATH_BAR_INSET, 0, -PATH_BAR_INSET, 0);
  // An error message replaces the crumbs entirely until set_folder clears it.
  if (!error_.isEmpty()) {
    painter.setPen(to_qcolor(Theme::ERROR_BORDER_COLOR).lighter(140));
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(error_, Qt::ElideMiddle, static_cast<int>(line.width())));
    return;
  }
  const auto all = crumbs();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Crumb& crumb = all[i];
    const bool last = i + 1 == all.size();
    // The current folder gets no hover wash, although clicking it still reports its path. In
    // FileBrowser that path is the current folder, so set_folder just reloads.
    if (static_cast<int>(i) == hovered_ && !last) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(255, 255, 255, 22));
      painter.drawRoundedRect(crumb.rect, 4, 4);
    }
    const QFont f = last ? current_font() : font();
    painter.setFont(f);
    painter.setPen(last ? to_qcolor(Theme::TEXT_COLOR) : dim_text());
    painter.drawText(crumb.rect, Qt::AlignCenter,
                     QFontMetrics(f).elidedText(crumb.text, Qt::ElideMiddle,
                                                static_cast<int>(crumb.rect.width() - CRUMB_PADDING)));
    if (!last) {
      painter.setFont(font());
      painter.setPen(QColor(255, 255, 255, 90));
      // The separator is centred in the gap between this crumb's right edge and the next one's
      // left edge.
      painter.drawText(QRectF(crumb.rect.right(), 0, all[i + 1].rect.left() - crumb.rect.right(), height()),
                       Qt::AlignCenter, CRUMB_SEPARATOR);
    }
  }
}

void PathBar::mouseMoveEvent(QMouseEvent* event) {
  const int hovered = crumb_at(event->position());
  // A repaint happens only when the crumb under the pointer changes.
  if (hovered != hovered_) {
    hovered_ = hovered;
    setCursor(hovered >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
}

void PathBar::mousePressEvent(QMouseEvent* event) {
  const int index = crumb_at(event->position());
  if (index < 0 || !on_folder) return;
  on_folder(crumbs()[static_cast<std::size_t>(index)].path);
}

void PathBar::leaveEvent(QEvent*) {
  // Leaving the bar drops the hover wash, since no move event follows.
  hovered_ = -1;
  update();
}

// ------------------------------------------------------------------ browser

FileBrowser::FileBrowser(QWidget* parent)
    : QWidget(parent),
      link_tree(new LinkTree),
      path_bar(new PathBar),
      list_view(new QListWidget),
      file_text(new QLineEdit),
      select_button(new QPushButton),
      splitter_(new QSplitter(Qt::Horizontal)) {
  // The object name feeds the #file_browser selector. A plain QWidget paints its style-sheet
  // background only with WA_StyledBackground set.
  setObjectName(QStringLiteral("file_browser"));
  setAttribute(Qt::WA_StyledBackground);
  // %1 to %8 are, in order: background, box background, text, lighter background, input text,
  // grey, error border and a 45% translucent scrollbar colour. The QLineEdit[error="true"] rule is
  // switched on by set_name_error.
  setStyleSheet(
      QStringLiteral(
          "#file_browser { background: %1; }"
          "QTreeWidget, QListWidget { background: %2; color: %3; border: none; border-radius: 6px;"
          " padding: 4px; outline: 0; }"
          "QTreeWidget::item { height: 24px; padding-left: 2px; }"
          "QLineEdit { background: %2; color: %5; border: 1px solid %4; border-radius: 6px; padding: 0 10px;"
          " selection-background-color: %4; }"
          "QLineEdit:focus { border: 1px solid %6; }"
          "QLineEdit[error=\"true\"] { border: 1px solid %7; }"
          "#select_button { color: %3; background: %4; border: 1px solid transparent; border-radius: 10px;"
          " padding: 0 15px; font-weight: bold; }"
          "#select_button:hover { border: 1px solid %6; }"
          "#select_button:pressed { background: %2; }"
          "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
          "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
          "QScrollBar::handle { background: %8; border-radius: 2px; min-height: 24px; min-width: 24px; }"
          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
          "QSplitter::handle { background: transparent; }")
          .arg(css(Theme::BACKGROUND_COLOR), css(Theme::BOX_BACKGROUND_COLOR), css(Theme::TEXT_COLOR),
               css(Theme::LIGHTER_BACKGROUND_COLOR), css(Theme::INPUT_FONT_COLOR), css(colours::LIGHT_GREY),
               css(Theme::ERROR_BORDER_COLOR),
               css(Colour(Theme::SCROLLBAR_COLOR.r(), Theme::SCROLLBAR_COLOR.g(), Theme::SCROLLBAR_COLOR.b(),
                          0.45))));
  // The tree's branch arrows are drawn by the style in the palette's colours; its rows' wash
  // is the delegate's.
  QPalette light = link_tree->palette();
  // A transparent highlight keeps the style from drawing its own selection, so only
  // PlaceDelegate's wash shows.
  light.setColor(QPalette::Highlight, Qt::transparent);
  light.setColor(QPalette::Text, to_qcolor(Theme::TEXT_COLOR));
  light.setColor(QPalette::WindowText, dim_text());
  light.setColor(QPalette::ButtonText, dim_text());
  link_tree->setPalette(light);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(5);

  auto* right = new QWidget;
  auto* right_column = new QVBoxLayout(right);
  right_column->setContentsMargins(0, 0, 0, 0);
  right_column->setSpacing(4);
  right_column->addWidget(path_bar);
  right_column->addWidget(list_view, 1);
  // The same 153px is the lower bound when showEvent first divides the splitter.
  link_tree->setMinimumWidth(153);
  splitter_->addWidget(link_tree);
  splitter_->addWidget(right);
  splitter_->setHandleWidth(5);
  // Neither side can be dragged shut. Later resizes share width 1:4 between places and list.
  splitter_->setChildrenCollapsible(false);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 4);
  column->addWidget(splitter_, 1);

  auto* bottom = new QGridLayout;
  bottom->setSpacing(5);
  file_text->setFixedHeight(40);
  file_text->setClearButtonEnabled(true);
  select_button->setObjectName(QStringLiteral("select_button"));
  select_button->setFixedHeight(40);
  select_button->setAutoDefault(false);  // Enter belongs to the list and the name field
  bottom->addWidget(file_text, 0, 0);
  bottom->addWidget(select_button, 0, 1);
  column->addLayout(bottom);

  list_view->setItemDelegate(new EntryDelegate(list_view));
  list_view->setUniformItemSizes(true);
  list_view->setSelectionMode(QAbstractItemView::SingleSelection);
  list_view->setMouseTracking(true);
  list_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Both filters route key presses through eventFilter before the widgets themselves see them.
  list_view->installEventFilter(this);
  setFocusProxy(list_view);  // a dialog that focuses the browser lands in the list
  file_text->installEventFilter(this);

  // Every change of the list's selection writes into the name field, which is why fill_list,
  // reload and name_edited silence or guard it.
  connect(list_view, &QListWidget::itemSelectionChanged, this, [this] { selection_changed(); });
  connect(list_view, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { open_item(item); });
  connect(file_text, &QLineEdit::textEdited, this, [this](const QString& text) { name_edited(text); });
  connect(select_button, &QPushButton::clicked, this, [this] { button_clicked(); });
  link_tree->on_place = [this](const fs::path& path) { set_folder(path); };
  path_bar->on_folder = [this](const fs::path& path) { set_folder(path); };
  bind_language(this, [this] {
    select_button->setText(qs(_(select_key_)));
    file_text->setPlaceholderText(qs(_("Filename")));
  });
  // folder_ is still empty here, so set_folder resolves against the process's current directory.
  set_folder(home_directory());
}

bool FileBrowser::set_folder(const fs::path& folder) {
  // A relative name is resolved against the listed folder, or the current directory before the
  // first listing.
  const fs::path path = resolve_name(folder_.empty() ? fs::current_path() : folder_, folder.string());
  // Asking for the listed folder refreshes it in place, keeping its selection, and reports true.
  if (path == folder_) {
    reload();
    return true;
  }
  std::vector<FileEntry> entries;
  try {
    entries = list_folder(path, options_);
  } catch (const FolderError& e) {
    path_bar->show_error(qs(e.what()));
    return false;
  }
  // folder_ is set before fill_list, which uses it to decide on and aim the "../" entry.
  folder_ = path;
  fill_list(entries);
  path_bar->set_folder(folder_);
  link_tree->mark(folder_);
  // Nothing is selected in the new folder, so the name field is empty.
  file_text->clear();
  set_name_error(false);
  if (on_folder_changed) on_folder_changed(folder_);
  return true;
}

// The selected and current entries are remembered by path before the refill and found again
// afterwards. An entry that vanished is simply not restored.
void FileBrowser::reload() {
  std::vector<FileEntry> entries;
  try {
    entries = list_folder(folder_, options_);
  } catch (const FolderError& e) {
    path_bar->show_error(qs(e.what()));
    return;
  }
  const QListWidgetItem* selected =
      list_view->selectedItems().isEmpty() ? nullptr : list_view->selectedItems().front();
  const fs::path keep = selected ? path_from(selected->data(PATH_ROLE).toString()) : fs::path();
  const QListWidgetItem* current = list_view->currentItem();
  const fs::path keep_current = current ? path_from(current->data(PATH_ROLE).toString()) : fs::path();
  fill_list(entries);
  path_bar->set_folder(folder_);
  // The name field keeps what it shows, even when the file it names is gone.
  const QSignalBlocker quiet(list_view);
  if (QListWidgetItem* item = item_for(keep_current))
    list_view->setCurrentItem(item, QItemSelectionModel::NoUpdate);
  if (QListWidgetItem* item = item_for(keep)) item->setSelected(true);
}

void FileBrowser::set_filters(std::vector<std::string> filters) {
  options_.filters = std::move(filters);
  reload();
}

void FileBrowser::set_select_key(std::string key) {
  select_key_ = std::move(key);
  select_button->setText(qs(_(select_key_)));
}

void FileBrowser::set_favorites(const std::vector<Place>& favourites) {
  link_tree->reload_favs(favourites);
  link_tree->mark(folder_);
}

void FileBrowser::set_filename(const QString& name) {
  file_text->setText(name);
  set_name_error(false);
}

QString FileBrowser::filename() const { return file_text->text(); }

fs::path FileBrowser::selected_path() const {
  const std::string name = filename().toStdString();
  // must_exist is false here, so any name resolves to a path whether or not it exists; only the
  // select button enforces existence.
  return select_outcome(folder_, name, false).path;
}

void FileBrowser::button_clicked() {
  const SelectOutcome outcome = select_outcome(folder_, filename().toStdString(), must_exist_);
  // ENTER_FOLDER navigates and ACCEPT hands the path to on_submit. REFUSE only marks the name
  // field red.
  switch (outcome.kind) {
    case SelectOutcome::ENTER_FOLDER:
      set_folder(outcome.path);
      break;
    case SelectOutcome::ACCEPT:
      if (on_submit) on_submit(outcome.path);
      break;
    case SelectOutcome::REFUSE:
      set_name_error(true);
      break;
  }
}

void FileBrowser::fill_list(const std::vector<FileEntry>& entries) {
  // Blocked so that clearing the list does not empty the name field through selection_changed.
  const QSignalBlocker quiet(list_view);
  list_view->clear();
  auto add = [this](const QString& name, const fs::path& path, Kind kind) {
    auto* item = new QListWidgetItem(name, list_view);
    item->setData(PATH_ROLE, qpath(path));
    item->setData(KIND_ROLE, kind);
    return item;
  };
  // A root has no relative path and gets no "../" entry: "/home/a" gets one leading to "/home",
  // but "/" gets none.
  if (folder_.has_relative_path()) add(QStringLiteral("../"), folder_.parent_path(), PARENT_ENTRY);
  for (const FileEntry& entry : entries) {
    QListWidgetItem* item =
        add(QString::fromStdString(entry.name), entry.path, entry.is_folder ? FOLDER_ENTRY : FILE_ENTRY);
    if (!entry.is_folder) {
      item->setData(SIZE_ROLE, qs(readable_size(entry.size)));
      // Only files get a size and a tooltip with their modification time; an unknown time leaves
      // just the name.
      item->setToolTip(qs(entry.name) + QLatin1Char('\n') + modified_text(entry.modified));
    }
  }
  list_view->scrollToTop();
}

void FileBrowser::open_item(QListWidgetItem* item) {
  if (!item) return;
  const fs::path path = path_from(item->data(PATH_ROLE).toString());
  // Anything that is neither the parent entry nor a folder is treated as a file and submitted.
  switch (item->data(KIND_ROLE).toInt()) {
    case PARENT_ENTRY:
      go_up();
      break;
    case FOLDER_ENTRY:
      set_folder(path);
      break;
    default:
      if (on_submit) on_submit(path);
  }
}

void FileBrowser::go_up() {
  // At a root there is nowhere to go. If the parent cannot be listed, the current folder stays and
  // nothing is marked.
  if (!folder_.has_relative_path()) return;
  const fs::path came_from = folder_;
  if (!set_folder(folder_.parent_path())) return;
  // The folder just left is where the keyboard carries on, as in any file manager.
  if (QListWidgetItem* item = item_for(came_from)) {
    list_view->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    list_view->scrollToItem(item);
  }
}

void FileBrowser::selection_changed() {
  // Set while name_edited moves the selection itself, so the typed text is not replaced.
  if (following_name_) return;
  const auto selected = list_view->selectedItems();
  // The field receives the entry's full path, not only its name; resolve_name later accepts
  // either.
  file_text->setText(selected.isEmpty() ? QString() : selected.front()->data(PATH_ROLE).toString());
  set_name_error(false);
}

void FileBrowser::name_edited(const QString& text) {
  set_name_error(false);
  // The list marks the entry the typed name is, without writing over what is typed.
  following_name_ = true;
  // The typed text is resolved against the current folder and matched by exact path string. Blank
  // text matches nothing.
  QListWidgetItem* item =
      text.trimmed().isEmpty() ? nullptr : item_for(resolve_name(folder_, text.toStdString()));
  // The "../" entry is never selected from typing, so ".." in the field does not pick it.
  if (item && item->data(KIND_ROLE).toInt() != PARENT_ENTRY) {
    list_view->setCurrentItem(item);
    list_view->scrollToItem(item);
  } else {
    list_view->clearSelection();
  }
  following_name_ = false;
}

void FileBrowser::set_name_error(bool error) {
  // Setting an unchanged value is skipped. After a change, polish re-applies the style sheet so
  // the [error="true"] rule takes effect.
  if (file_text->property("error").toBool() == error) return;
  file_text->setProperty("error", error);
  file_text->style()->polish(file_text);
}

QListWidgetItem* FileBrowser::item_for(const fs::path& path) const {
  // A linear scan by path string, so paths spelled differently, such as with a trailing separator,
  // do not match.
  if (path.empty()) return nullptr;
  const QString wanted = qpath(path);
  for (int i = 0; i < list_view->count(); ++i)
    if (list_view->item(i)->data(PATH_ROLE).toString() == wanted) return list_view->item(i);
  return nullptr;
}

bool FileBrowser::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the list and the name field are handled; everything else goes to the base
  // class.
  if (event->type() != QEvent::KeyPress || (watched != list_view && watched != file_text))
    return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  // With no on_cancel, Escape falls through and is left to the widgets and the dialog.
  if (key->key() == Qt::Key_Escape && on_cancel) {
    on_cancel();
    return true;
  }
  // The name field takes only Enter, which acts as the select button, and Down. Every other key,
  // Backspace included, is returned to the field for normal editing.
  if (watched == file_text) {
    if (enter) {
      button_clicked();
      return true;
    }
    if (key->key() == Qt::Key_Down) {
      list_view->setFocus();
      // Moving down into a list with no current row starts at its first entry.
      if (!list_view->currentItem() && list_view->count() > 0) list_view->setCurrentRow(0);
      return true;
    }
    return false;
  }
  if (enter) {
    open_item(list_view->currentItem());
    return true;
  }
  // Backspace and Alt+Up go up a folder only while the list has focus.
  if (key->key() == Qt::Key_Backspace || (key->key() == Qt::Key_Up && (key->modifiers() & Qt::AltModifier))) {
    go_up();
    return true;
  }
  if (key->key() == Qt::Key_H && (key->modifiers() & Qt::ControlModifier)) {
    // Toggling hidden entries relists the folder in place, keeping the selection.
    options_.show_hidden = !options_.show_hidden;
    reload();
    return true;
  }
  return false;
}

void FileBrowser::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first showing divides the splitter: 1000px gives 200 and 800, while 600px gives 153 and
  // 447 because of the minimum.
  if (!sized_) {
    // The places take a fifth of the width at first; the user widens them from their edge.
    sized_ = true;
    const int total = splitter_->width();
    splitter_->setSizes({std::max(153, total / 5), total - std::max(153, total / 5)});
  } else {
    reload();  // a dialog kept between openings shows what changed meanwhile
  }
}

}  // namespace dovella
