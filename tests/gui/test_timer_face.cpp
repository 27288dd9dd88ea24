// The clock's face: the texts it shows for main time, byo-yomi and a time-out, and the colour
// its digits are drawn in for each state.
#include <gtest/gtest.h>

#include <QImage>

#include "draw_kit.h"
#include "gui_support.h"
#include "theme.h"
#include "timer_face.h"

namespace dovella {
namespace {

TEST(TimerFace, ShowsMainTimeAsMinutesAndByoYomiAsSecondsWithPeriods) {
  test::gui_app();
  struct Case {
    TimerState state;
    const char* time;
    const char* periods;
  } cases[] = {
      {{60, std::nullopt, false}, "1:00", ""},
      {{59.95, std::nullopt, false}, "1:00", ""},
      {{59.0, std::nullopt, false}, "0:59", ""},
      {{605.5, std::nullopt, false}, "10:06", ""},
      {{0.01, std::nullopt, false}, "0:01", ""},
      {{25.0000001, 1, false}, "25", "1 ×"},
      {{24.97, 3, true}, "25", "3 ×"},
      {{0.3, 2, false}, "1", "2 ×"},
      {{0, 0, false}, "0", "0 ×"},
  };
  TimerFace face;
  for (const Case& c : cases) {
    face.set_state(c.state);
    EXPECT_EQ(face.time_text().toStdString(), c.time) << c.state.seconds;
    EXPECT_EQ(face.periods_text().toStdString(), c.periods) << c.state.seconds;
  }
}

// Pixels of the image within a small distance of the colour.
int pixels_of(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
              std::abs(p.blue() - colour.blue()) <=
          6)
        ++count;
    }
  return count;
}

TEST(TimerFace, DigitsTakeTheColourOfTheStateAndAPauseShowsItsSign) {
  test::gui_app();
  const QColor normal = to_qcolor(Theme::TIMER_TEXT_COLOR);
  const QColor timeout = to_qcolor(Theme::TIMER_TEXT_TIMEOUT_COLOR);
  const QColor pause_sign = to_qcolor(Theme::PAUSE_ACTIVE_COLOR);
  struct Case {
    const char* name;
    TimerState state;
    bool paused;
  } cases[] = {
      {"main time", {45, std::nullopt, false}, false},
      {"byo-yomi", {25, 1, false}, false},
      {"computer to move", {25, 1, true}, false},
      {"paused", {25, 1, false}, true},
      {"time-out", {0, 0, false}, false},
  };
  for (const Case& c : cases) {
    TimerFace face;
    face.resize(200, 80);
    face.set_state(c.state);
    face.set_paused(c.paused);
    const QImage image = face.grab().toImage();
    const QColor digits = face.digit_colour();
    EXPECT_GT(pixels_of(image, digits), 100) << c.name;
    // Each look is its own: only the plain human clock uses the full timer colour, and only a
    // time-out the time-out colour.
    const bool plain = !c.state.computer && !c.paused && !c.state.timed_out();
    EXPECT_EQ(digits == normal, plain) << c.name;
    EXPECT_EQ(pixels_of(image, normal) > 0, plain) << c.name;
    EXPECT_EQ(digits == timeout, c.state.timed_out()) << c.name;
    // The pause sign sits in the top right corner, clear of the digits.
    EXPECT_EQ(image.pixelColor(190, 16) == pause_sign, c.paused) << c.name;
  }
}

}  // namespace
}  // namespace dovella
