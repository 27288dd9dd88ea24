/*
 * A horizontal slider that steps through a fixed list of (number, label) entries instead of a
 * continuous range, and a composite that pairs it with a text box. SelectionSlider keeps only an
 * index into values_; set_index fits it to the list and refreshes tooltip, hint card and painting,
 * while the pointer, wheel and key handlers turn their input into an index and report through
 * on_change, and through on_select on release. A HintCard lives in the top-level window while the
 * thumb is dragged and is deleted on release. SelectionSliderBox copies slider moves into its text
 * box and typed numbers back into the slider, and reading its value prefers the typed text.
 */
#include "selection_slider.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ai/ai.h"
#include "draw_kit.h"
#include "lang.h"
#include "slider_scale.h"
#include "text.h"
#include "widget_kit.h"

namespace dovella {

namespace {

// The track is fainter than the settings' usual 30 % white, so that the grey part up to the
// thumb stands out on the dark panels.
constexpr Colour TRACK_COLOR{1, 1, 1, 0.15};
constexpr Colour THUMB_COLOR{0.5, 0.5, 0.5, 1};
constexpr double TRACK_HEIGHT = 4;
constexpr double THUMB_SIZE = 16;
// Also sets how far above the thumb place_hint puts the card.
constexpr double ACTIVE_THUMB_SIZE = 24;
// The card widget is 4 pixels taller than this, leaving room for its shadow below the drawn card.
constexpr int HINT_HEIGHT = 28;
constexpr int HINT_FONT_SIZE = 12;

// Entry numbers in the text box and in labels of unlabelled entries both go through this
// formatter, so they agree.
QString number_text(double value) { return qs(format_message("{v}", {{"v", plain_number(value)}})); }

// A soft shadow under a round shape, `elevation` pixels deep.
void paint_shadow(QPainter& painter, const QRectF& shape, double radius, double elevation) {
  painter.setPen(Qt::NoPen);
  // Three translucent rounded rectangles, widest first, each shifted down by elevation/3 and grown
  // downward by its spread, so their alphas pile up near the shape. With elevation 4 the spreads
  // are 4, 2.67 and 1.33.
  for (int i = 3; i >= 1; --i) {
    const double spread = elevation * i / 3.0;
    painter.setBrush(QColor(0, 0, 0, 28));
    painter.drawRoundedRect(shape.adjusted(-spread / 2, 0, spread / 2, spread).translated(0, elevation / 3),
                            radius + spread / 2, radius + spread / 2);
  }
}

// The card above the thumb that names the entry while the thumb is dragged. It lives in the
// slider's window, so it may show above the slider's own rectangle.
class HintCard : public QWidget {
 public:
  explicit HintCard(QWidget* window) : QWidget(window) {
    // Clicks on the card reach whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = font();
    f.setPixelSize(HINT_FONT_SIZE);
    f.setBold(true);
    setFont(f);
  }
  void set_text(const QString& text) {
    text_ = text;
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bottom inset of 4 leaves room for the shadow.
    const QRectF card = QRectF(rect()).adjusted(2, 1, -2, -4);
    paint_shadow(painter, card, 6, 4);
    painter.setBrush(QColor(Qt::white));
    painter.drawRoundedRect(card, 6, 6);
    painter.setPen(to_qcolor(THUMB_COLOR));
    painter.drawText(card, Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

}  // namespace

SelectionSlider::SelectionSlider(QWidget* parent) : QWidget(parent) {
  // StrongFocus lets keyPressEvent receive keys after a click or Tab.
  setFocusPolicy(Qt::StrongFocus);
  // WA_Hover makes entering and leaving repaint, which the underMouse highlight in paintEvent
  // depends on.
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The card's parent is the window, not the slider, so the slider deletes it itself.
SelectionSlider::~SelectionSlider() { delete hint_card_; }

void SelectionSlider::set_values(std::vector<Entry> values) {
  // A single (0, no label) entry stands in for an empty list, so values_[index_] always exists.
  if (values.empty()) values.emplace_back(0.0, std::string());
  values_ = std::move(values);
  set_index(static_cast<long long>(index_));
}

void SelectionSlider::set_index(long long index) {
  // Tooltip and hint follow every index change, including programmatic ones.
  index_ = clamp_index(index, values_.size());
  setToolTip(label());
  place_hint();
  update();
}

QString SelectionSlider::label() const {
  const auto& [value, label] = values_[index_];
  // Unlabelled entries show their number.
  return label.empty() ? number_text(value) : qs(label);
}

void SelectionSlider::set_value(double value) {
  std::vector<double> numbers;
  for (const auto& entry : values_) numbers.push_back(entry.first);
  set_index(static_cast<long long>(nearest_index(numbers, value)));
}

void SelectionSlider::set_from_pos(double pointer_x) {
  // on_change fires after every pointer update, even when the index stayed the same, unlike step.
  set_index(static_cast<long long>(index_at(pointer_x, 0, width(), PADDING, values_.size())));
  if (on_change) on_change(value());
}

double SelectionSlider::normalized_pos() const { return normalized_position(index_, values_.size()); }

double SelectionSlider::px_pos() const { return pixel_position(0, width(), PADDING, normalized_pos()); }

const QWidget* SelectionSlider::hint_card() const { return hint_card_; }

void SelectionSlider::step(long long steps) {
  const std::size_t before = index_;
  set_index(static_cast<long long>(index_) + steps);
  // Only a real move is reported, so Right on the last entry is silent.
  if (index_ != before && on_change) on_change(value());
}

void SelectionSlider::set_active(bool active) {
  active_ = active;
  // A card is only made when the slider sits inside another window to host it.
  if (active && !hint_card_ && window() != this) {
    hint_card_ = new HintCard(window());
    // A child added to an already visible window starts hidden, so it must be shown.
    hint_card_->show();
  } else if (!active) {
    delete hint_card_;
  }
  place_hint();
  update();
}

void SelectionSlider::place_hint() {
  auto* card = static_cast<HintCard*>(hint_card_.data());
  // Without a card, i.e. when not dragging, there is nothing to place.
  if (!card) return;
  card->set_text(label());
  // Text plus 16 pixels, never narrower than HINT_HEIGHT.
  const int width = std::max(HINT_HEIGHT, QFontMetrics(card->font()).horizontalAdvance(label()) + 16);
  // Centred over the thumb, just clear of it, and kept inside the window.
  const QPoint thumb = mapTo(window(), QPoint(static_cast<int>(std::lround(px_pos())), height() / 2));
  const QWidget* room = window();
  // The max(0, ...) keeps std::clamp's bounds ordered when the window is narrower than the card. A
  // 60-pixel card over a thumb at x 290 in a 300-pixel window gets left 260, clamped to 240.
  const int left = std::clamp(thumb.x() - width / 2, 0, std::max(0, room->width() - width));
  // The card sits 2 pixels above the enlarged thumb's top edge, pinned at 0 near the window's top.
  const int top = std::max(0, thumb.y() - static_cast<int>(ACTIVE_THUMB_SIZE) / 2 - HINT_HEIGHT - 2);
  card->setGeometry(left, top, width, HINT_HEIGHT + 4);
  // Puts the card above sibling widgets in the window.
  card->raise();
}

void SelectionSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.4);
  const double centre = height() / 2.0;
  // The track spans the width minus the padding on both sides, and is empty when the widget is
  // narrower than 2 * PADDING.
  const double track = std::max(0.0, width() - 2 * PADDING);
  const double px = px_pos();
  painter.setPen(Qt::NoPen);
  painter.setBrush(to_qcolor(TRACK_COLOR));
  painter.drawRoundedRect(QRectF(PADDING, centre - TRACK_HEIGHT / 2, track, TRACK_HEIGHT), 2, 2);
  painter.setBrush(to_qcolor(THUMB_COLOR));
  // The grey filled part runs from the left padding to the thumb's centre.
  painter.drawRoundedRect(QRectF(PADDING, centre - TRACK_HEIGHT / 2, px - PADDING, TRACK_HEIGHT), 2, 2);

  const double size = active_ ? ACTIVE_THUMB_SIZE : THUMB_SIZE;
  const QRectF thumb(px - size / 2, centre - size / 2, size, size);
  paint_shadow(painter, thumb, size / 2, active_ ? 4 : 2);
  QColor fill = to_qcolor(THUMB_COLOR);
  // Hovering lightens the thumb only when it is not being dragged.
  if (underMouse() && !active_) fill = fill.lighter(125);
  painter.setBrush(fill);
  painter.drawEllipse(thumb);
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 110), 1.5));
    painter.drawEllipse(thumb.adjusted(-3, -3, 3, 3));
  }
}

void SelectionSlider::mousePressEvent(QMouseEvent* event) {
  // A press starts the drag and jumps straight to the entry under the pointer.
  set_active(true);
  set_from_pos(event->position().x());
  event->accept();
}

void SelectionSlider::mouseMoveEvent(QMouseEvent* event) {
  // Moves that did not start with a press here are ignored.
  if (active_) set_from_pos(event->position().x());
  event->accept();
}

void SelectionSlider::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!active_) return;
  set_from_pos(event->position().x());
  set_active(false);
  // on_select fires once, with the final entry, after the on_change calls of the drag.
  if (on_select) on_select(value());
}

void SelectionSlider::wheelEvent(QWheelEvent* event) {
  // Away from the user (or to the right) is up the list: one entry per notch of 15 degrees,
  // the fine steps of a touchpad adding up to one.
  const QPoint delta = event->angleDelta();
  // The axis with the larger movement decides; a horizontal delta is negated so that right counts
  // as up the list.
  int angle = std::abs(delta.y()) >= std::abs(delta.x()) ? delta.y() : -delta.x();
  // With natural scrolling the delta comes inverted, so it is flipped back.
  if (event->inverted()) angle = -angle;
  wheel_angle_ += angle;
  // 120 units are one notch. Division truncates toward zero, so the remainder is kept with its
  // sign: deltas 40, 40, 50 give 130, one step, 10 carried; -130 gives one step down, -10 carried.
  const int steps = wheel_angle_ / 120;
  wheel_angle_ -= steps * 120;
  if (steps != 0) step(steps);
  event->accept();
}

void SelectionSlider::keyPressEvent(QKeyEvent* event) {
  // A page is a tenth of the list, at least one: 25 entries page by 2. Home and End become steps
  // relative to the current entry, so they too go through step and report only a real move.
  const long long page = std::max<long long>(1, static_cast<long long>(values_.size()) / 10);
  const long long last = static_cast<long long>(values_.size()) - 1;
  const long long here = static_cast<long long>(index_);
  const std::pair<int, long long> moves[] = {
      {Qt::Key_Left, -1},        {Qt::Key_Down, -1},     {Qt::Key_Right, 1},    {Qt::Key_Up, 1},
      {Qt::Key_PageDown, -page}, {Qt::Key_PageUp, page}, {Qt::Key_Home, -here}, {Qt::Key_End, last - here}};
  for (const auto& [key, steps] : moves)
    if (event->key() == key) {
      step(steps);
      event->accept();
      return;
    }
  // Keys not handled here go to QWidget, which leaves them to the parent.
  QWidget::keyPressEvent(event);
}

// ------------------------------------------------------------------ with a text box

SelectionSliderBox::SelectionSliderBox(QWidget* parent)
    : QWidget(parent), slider(new SelectionSlider), text_box(new QLineEdit) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addWidget(slider, 1);
  row->addWidget(text_box);
  text_box->setFixedWidth(72);
  text_box->setAlignment(Qt::AlignCenter);
  // The [error="true"] rule only takes effect after the style is polished again, which is why 1037
  // and 1060 call polish after changing the property.
  setStyleSheet(
      QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 4px;"
                     " padding: 3px 4px; }"
                     "QLineEdit:focus { border: 1px solid %4; }"
                     "QLineEdit[error=\"true\"] { border: 1px solid %5; }")
          .arg(css(Theme::BOX_BACKGROUND_COLOR), css(Theme::INPUT_FONT_COLOR),
               css(Theme::LIGHTER_BACKGROUND_COLOR), css(colours::LIGHT_GREY),
               css(Theme::ERROR_BORDER_COLOR)));
  // A slider move replaces the typed text with the entry's number and clears the error look.
  slider->on_change = [this](double value) {
    show_text(number_text(value));
    if (on_change) on_change();
  };
  // textEdited fires only for user typing, not for show_text's setText, so the two directions do
  // not feed each other.
  connect(text_box, &QLineEdit::textEdited, this, [this](const QString& typed) {
    const auto number = input_value();
    // Empty text leaves the slider where it is.
    if (number && !typed.trimmed().isEmpty()) slider->set_value(*number);
    // Unparsable or non-finite text is marked as an error; on_change still fires.
    text_box->setProperty("error", !number);
    text_box->style()->polish(text_box);
    if (on_change) on_change();
  });
}

// The box shows the requested number itself, not the entry the slider moved to: with entries 1, 2
// and 4, a value of 3.6 moves the slider to 4 while the box reads 3.6.
void SelectionSliderBox::set_value(double value) {
  slider->set_value(value);
  show_text(number_text(value));
}

std::optional<double> SelectionSliderBox::input_value() const {
  const std::string typed = text_box->text().toStdString();
  // An empty box means the slider's entry.
  if (text::trim(typed).empty()) return slider->value();
  auto number = text::parse_double(typed);
  // Infinity and NaN are refused like unparsable text.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

QString SelectionSliderBox::raw_input_value() const { return text_box->text(); }

void SelectionSliderBox::show_text(const QString& text) {
  // setText does not emit textEdited, so the slider is not moved again here.
  text_box->setText(text);
  text_box->setProperty("error", false);
  text_box->style()->polish(text_box);
}

}  // namespace dovella
