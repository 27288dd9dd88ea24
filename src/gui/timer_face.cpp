/*
 * Draws the play-mode clock face from a stored TimerState and paused flag, each set through a
 * setter that repaints only when the value changes. paintEvent fills the background, draws the
 * countdown text and, in byo-yomi, the period count in the right-hand part, then a pause sign when
 * paused. The text and its colour come from time_text, periods_text and digit_colour, which read
 * only the stored state. A left press calls on_press when one is set.
 */
#include "timer_face.h"

#include <QFont>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "draw_kit.h"
#include "lang.h"
#include "theme.h"

namespace dovella {

namespace {

// Whole seconds as a countdown shows them; the tolerance keeps 25.0000001 (left by adding up
// tick intervals) from reading as 26.
long countdown_seconds(double seconds) { return std::max(0L, std::lround(std::ceil(seconds - 1e-6))); }

// Blends two colours channel by channel, share_of_a of a and the rest of b, always opaque; a red
// channel of 1.0 mixed with 0.0 at share 0.4 gives 0.4.
Colour mix(const Colour& a, const Colour& b, double share_of_a) {
  const auto m = [&](double x, double y) { return x * share_of_a + y * (1 - share_of_a); };
  return {m(a.r(), b.r()), m(a.g(), b.g()), m(a.b(), b.b()), 1};
}

// The pixel size is at least 1, since a very short widget would otherwise ask for size 0.
QFont face_font(double pixel_size) {
  QFont font;
  font.setPixelSize(std::max(1, static_cast<int>(pixel_size)));
  font.setBold(true);
  return font;
}

}  // namespace

TimerFace::TimerFace(QWidget* parent) : QWidget(parent) {}

void TimerFace::set_state(const TimerState& state) {
  if (state == state_) return;
  state_ = state;
  update();
}

void TimerFace::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  update();
}

QString TimerFace::time_text() const {
  const long seconds = countdown_seconds(state_.seconds);
  // In byo-yomi only whole seconds show, so 25.0000001 reads "25"; main time is split into minutes
  // and two second digits, so 125 seconds reads "2:05".
  if (state_.periods) return QString::fromStdString(format_message("{s}", {{"s", seconds}}));
  const long s = seconds % 60;
  return QString::fromStdString(
      format_message("{m}:{tens}{ones}", {{"m", seconds / 60}, {"tens", s / 10}, {"ones", s % 10}}));
}

QString TimerFace::periods_text() const {
  if (!state_.periods) return {};
  return QString::fromStdString(format_message("{n} ×", {{"n", *state_.periods}}));
}

QColor TimerFace::digit_colour() const {
  // Order matters: time-out wins over paused, and paused wins over the computer's dimming.
  if (state_.timed_out()) return to_qcolor(Theme::TIMER_TEXT_TIMEOUT_COLOR);
  if (paused_) return to_qcolor(Theme::BUTTON_INACTIVE_COLOR);
  // Opaque rather than translucent, so the face looks the same on any parent.
  if (state_.computer) return to_qcolor(mix(Theme::TIMER_TEXT_COLOR, Theme::BOX_BACKGROUND_COLOR, 0.4));
  return to_qcolor(Theme::TIMER_TEXT_COLOR);
}

void TimerFace::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = rect();
  const double h = area.height();
  painter.fillRect(area, to_qcolor(Theme::BOX_BACKGROUND_COLOR));

  painter.setPen(digit_colour());
  if (state_.periods) {
    // The left 58% holds the period's seconds at 0.6 of the height; the rest holds the period
    // count at half that size.
    const double split = area.width() * 0.58;
    painter.setFont(face_font(h * 0.6));
    painter.drawText(QRectF(0, 0, split, h), Qt::AlignCenter, time_text());
    painter.setFont(face_font(h * 0.3));
    painter.drawText(QRectF(split, 0, area.width() - split, h), Qt::AlignCenter, periods_text());
  } else {
    painter.setFont(face_font(h * 0.6));
    painter.drawText(area, Qt::AlignCenter, time_text());
  }

  if (paused_) {
    // Two upright bars in the top right corner.
    const double bar = std::max(2.0, h * 0.06), tall = h * 0.22, margin = h * 0.1;
    const QColor colour = to_qcolor(Theme::PAUSE_ACTIVE_COLOR);
    painter.fillRect(QRectF(area.width() - margin - 3 * bar, margin, bar, tall), colour);
    painter.fillRect(QRectF(area.width() - margin - bar, margin, bar, tall), colour);
  }
}

void TimerFace::mousePressEvent(QMouseEvent* event) {
  // The base handler still runs after the callback, so the press is passed on as usual.
  if (event->button() == Qt::LeftButton && on_press) on_press();
  QWidget::mousePressEvent(event);
}

}  // namespace dovella
