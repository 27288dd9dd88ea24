// The drawing primitives: shapes and texts kept as sprites land where they are asked to at
// any fraction of a pixel and pixel ratio, long labels shrink to fit, and stretched images
// blend between pixel centres.
#include <gtest/gtest.h>

#include <QImage>

#include "draw_kit.h"
#include "gui_support.h"

namespace dovella {
namespace {

QImage canvas(int width, int height, double dpr = 1) {
  QImage image(static_cast<int>(width * dpr), static_cast<int>(height * dpr),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  return image;
}

// Device columns (left, right) holding any visible pixel; (-1, -1) when none does.
std::pair<int, int> inked_columns(const QImage& image) {
  int left = -1, right = -1;
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (qAlpha(image.pixel(x, y)) > 40) {
        if (left < 0) left = x;
        right = x;
        break;
      }
  return {left, right};
}

TEST(DrawKit, DiscsAndRingsLandOnTheirCentreAtAnyFractionAndPixelRatio) {
  test::gui_app();
  struct Case {
    double dpr, x, y, radius;
  } cases[] = {{1, 20, 20, 6}, {1, 20.5, 20.25, 6}, {1, 33.75, 12.5, 3.5},
               {2, 20, 20, 6}, {2, 20.3, 19.6, 6},  {1.5, 25.5, 25.5, 8}};
  for (const Case& c : cases) {
    // Drawn twice so that the second comes from the sprite made by the first.
    for (int round = 0; round < 2; ++round) {
      QImage image = canvas(50, 40, c.dpr);
      {
        DrawKit kit(image, 40);
        kit.circle({c.x, c.y}, c.radius, Colour{1, 0, 0, 1});
        kit.ring({c.x, c.y}, c.radius + 4, 1.5, Colour{0, 0, 1, 1});
      }
      const std::string where = "dpr " + std::to_string(c.dpr) + " at " + std::to_string(c.x) + "," +
                                std::to_string(c.y) + " round " + std::to_string(round);
      auto at = [&](double dx, double dy) {  // y up, as the kit counts
        return image.pixelColor(static_cast<int>((c.x + dx) * c.dpr),
                                static_cast<int>((40 - c.y - dy) * c.dpr));
      };
      EXPECT_EQ(at(0, 0), QColor(255, 0, 0)) << where;
      EXPECT_EQ(at(c.radius - 2, 0), QColor(255, 0, 0)) << where;
      EXPECT_EQ(at(0, -(c.radius - 2)), QColor(255, 0, 0)) << where;
      EXPECT_EQ(at(c.radius + 1.5, 0).alpha(), 0) << where;
      EXPECT_GT(at(-(c.radius + 4), 0).blue(), 100) << where;
      EXPECT_GT(at(0, c.radius + 4).blue(), 100) << where;
      EXPECT_EQ(at(0, c.radius + 6.5).alpha(), 0) << where;
    }
  }
}

TEST(DrawKit, LabelsWiderThanAllowedShrinkToFitAroundTheirCentre) {
  test::gui_app();
  auto label_span = [](std::optional<double> max_width) {
    QImage image = canvas(200, 60);
    DrawKit kit(image, 60);
    kit.text_lines({"+888.8", "1.2k"}, {100, 30}, {24, 20}, 0.85, Colour{0, 0, 0, 1}, true, max_width);
    return inked_columns(image);
  };
  const auto [free_left, free_right] = label_span(std::nullopt);
  EXPECT_GT(free_right - free_left, 50);
  const auto [left, right] = label_span(30.0);
  EXPECT_GE(left, 100 - 16);
  EXPECT_LE(right, 100 + 16);
  EXPECT_GT(right - left, 20) << "shrunk, not dropped";
  // A label that fits keeps its size.
  EXPECT_EQ(label_span(500.0), label_span(std::nullopt));
}

TEST(DrawKit, StretchedImagesBlendBetweenPixelCentresOrKeepBlocks) {
  test::gui_app();
  QImage two(2, 1, QImage::Format_ARGB32);
  two.setPixel(0, 0, qRgba(255, 0, 0, 255));
  two.setPixel(1, 0, qRgba(0, 0, 255, 255));
  for (bool smooth : {true, false}) {
    QImage image = canvas(100, 10);
    {
      DrawKit kit(image, 10);
      kit.image(two, 0, 0, 100, 10, smooth);
    }
    // The outer quarters are the pixels' own colours (edges clamp), the middle a blend.
    EXPECT_EQ(image.pixelColor(2, 5), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(24, 5), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(76, 5), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(97, 5), QColor(0, 0, 255));
    const QColor middle = image.pixelColor(49, 5);
    if (smooth) {
      EXPECT_NEAR(middle.red(), 128, 6);
      EXPECT_NEAR(middle.blue(), 128, 6);
      EXPECT_GT(image.pixelColor(37, 5).red(), image.pixelColor(62, 5).red());
    } else {
      EXPECT_EQ(middle, QColor(255, 0, 0));
      EXPECT_EQ(image.pixelColor(50, 5), QColor(0, 0, 255));
    }
  }
}

}  // namespace
}  // namespace dovella
