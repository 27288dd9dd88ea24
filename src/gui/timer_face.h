#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

#include "game_clock.h"

// The face of the play-mode clock. Main time shows as m:ss alone; byo-yomi shows the
// period's seconds with the periods left beside them ("25" and "1 ×"). The digits are dimmed
// while the computer thinks, grey with a pause sign while the clock is paused, and take the
// time-out colour once every period is used. Seconds are rounded up, as a countdown reads:
// "1" until the second has fully gone.
namespace dovella {

class TimerFace : public QWidget {
  Q_OBJECT

 public:
  explicit TimerFace(QWidget* parent = nullptr);

  void set_state(const TimerState& state);
  void set_paused(bool paused);

  const TimerState& state() const { return state_; }
  bool paused() const { return paused_; }
  // What the face draws: the large number, and the period count (empty in main time).
  QString time_text() const;
  QString periods_text() const;
  QColor digit_colour() const;

  QSize sizeHint() const override { return {160, 64}; }

  // A left click on the face: the window pauses or starts the clock.
  std::function<void()> on_press;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TimerState state_;
  bool paused_ = false;
};

}  // namespace dovella
