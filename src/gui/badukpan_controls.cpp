/*
 * Paints the strip under the board: a pass button that can carry a policy disc, and a custom-drawn
 * area with both players' capture counts, a ring on the player to move, and an engine light with a
 * pondering arc and the number of queries left. The setters store their state and call update().
 * paintEvent draws into an offscreen image through DrawKit, then copies it to the widget.
 */
#include "badukpan_controls.h"

#include <QPainter>

#include <algorithm>

#include "draw_kit.h"
#include "lang.h"
#include "sgf_parser/move.h"
#include "widget_kit.h"

namespace dovella {

void PassButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  if (!policy_colour_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(*policy_colour_);
  const double r = height() / 2.0;
  // A centred disc whose diameter equals the button's height.
  p.drawEllipse(QPointF(width() / 2.0, height() / 2.0), r, r);
}

BadukPanControls::BadukPanControls(QWidget* parent) : QWidget(parent), pass_btn(new PassButton(this)) {
  bind_language(pass_btn, [this] { pass_btn->setText(qs(_("menu:pass"))); });
  setMinimumHeight(static_cast<int>(Theme::CONTROLS_PANEL_MIN_HEIGHT / 2));
}

void BadukPanControls::set_engine_status(const Colour& colour, int pondering, int queries) {
  engine_status_col = colour;
  engine_status_pondering = pondering;
  queries_remaining = queries;
  update();
}

void BadukPanControls::set_players(const std::string& next_player, const std::map<std::string, int>& captures) {
  next_player_ = next_player;
  captures_ = captures;
  update();
}

void BadukPanControls::resizeEvent(QResizeEvent*) {
  // The button fills the height less small spacing above and below, and is twice as wide, at least
  // 40 px.
  const int h = height() - 2 * static_cast<int>(Theme::CP_SMALL_SPACING);
  pass_btn->setGeometry(static_cast<int>(Theme::CP_SPACING), static_cast<int>(Theme::CP_SMALL_SPACING),
                        std::max(h * 2, 40), h);
}

void BadukPanControls::paintEvent(QPaintEvent*) {
  QImage canvas(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(devicePixelRatioF());
  canvas.fill(Qt::transparent);
  {
    DrawKit kit(canvas, height());
    const double r = height() / 2.0 - Theme::CP_SMALL_SPACING;
    const double y = height() / 2.0;
    // The players, Black then White, in the middle; the one to move is ringed.
    double x = width() / 2.0 - 1.5 * r;
    for (const char* player : {"B", "W"}) {
      kit.circle({x, y}, r, Theme::STONE_COLORS[player]);
      if (next_player_ == player) kit.ring({x, y}, r + 1.5, 2, Theme::PLAY_ANALYZE_TAB_COLOR);
      // Each stone shows the count stored under its opponent's key, or 0 when that key is absent.
      auto it = captures_.find(Move::opponent_player(player));
      kit.text(std::to_string(it == captures_.end() ? 0 : it->second), {x, y}, r, Theme::CIRCLE_TEXT_COLORS[player],
               false);
      x += 3 * r;
    }
    // The engine light at the right end.
    const PixelPoint light{width() - Theme::CP_SPACING - r, y};
    kit.circle(light, r * 0.6, engine_status_col);
    // A negative value hides the arc; otherwise the value modulo 360 is the start angle of a
    // 90-degree arc.
    if (engine_status_pondering >= 0)
      kit.arc(light, r * 0.85, 2, engine_status_pondering % 360, 90, Theme::ENGINE_PONDERING_COLOR);
    // The query count is drawn only when positive.
    if (queries_remaining > 0)
      kit.text(std::to_string(queries_remaining), light, r * 0.6, Theme::TEXT_COLOR, false);
  }
  QPainter(this).drawImage(QPointF(0, 0), canvas);
}

}  // namespace dovella
