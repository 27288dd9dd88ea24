#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "badukpan_geometry.h"
#include "theme.h"

// Drawing primitives shared by the board, graph and move tree: textures from the package's
// img folder (cached by name, tint and size), filled and outlined shapes and centred text.
// Positions are in pixels with y growing upwards, as the board's geometry is.
namespace dovella {

QColor to_qcolor(const Colour& colour);

// The evaluation colours of a scheme (trainer/theme), worst class first; an unknown scheme
// falls back to the first one the theme has.
const std::vector<Colour>& eval_colours(std::string_view scheme);

// The image of a texture file of the package's img folder; a null image when it is missing.
// Cached for the whole run. Interface thread only.
const QImage& texture_image(const std::string& name);

class DrawKit {
 public:
  // Paints onto `target`, whose logical height is `height` (y is flipped against it).
  DrawKit(QImage& target, double height);

  // A texture stretched over a rectangle, multiplied by the tint (its alpha included).
  void textured_rect(const std::string& name, double left, double bottom, double width, double height,
                     const Colour& tint);
  // A texture over the square of half-side `half` centred on `centre`.
  void texture(const std::string& name, PixelPoint centre, double half, const Colour& tint);
  void image(const QImage& image, double left, double bottom, double width, double height, bool smooth);
  // One-pixel grid lines through every column and row position.
  void lines(const std::vector<double>& xs, const std::vector<double>& ys, const Colour& colour);
  void circle(PixelPoint centre, double radius, const Colour& colour);
  void ring(PixelPoint centre, double radius, double width, const Colour& colour);
  // `span` degrees of a circle from `start` degrees, clockwise from the top.
  void arc(PixelPoint centre, double radius, double width, double start, double span, const Colour& colour);
  void square(PixelPoint centre, double half, const Colour& fill,
              std::optional<Colour> outline = std::nullopt);
  void rect_outline(double left, double bottom, double width, double height, double line_width,
                    const Colour& colour);
  // Text centred on a point; `board_font` picks the board's font, otherwise the interface's.
  void text(const std::string& text, PixelPoint centre, double pixel_size, const Colour& colour,
            bool board_font = true);
  // Lines centred together on a point, each at its own size, spaced by `line_height` x size;
  // all are made smaller together when the widest would be wider than `max_width`.
  void text_lines(const std::vector<std::string>& lines, PixelPoint centre, std::vector<double> sizes,
                  double line_height, const Colour& colour, bool board_font = true,
                  std::optional<double> max_width = std::nullopt);
  // Limits the drawing that follows to a rectangle (undone by restoring the painter).
  void clip(double left, double bottom, double width, double height);

  QPainter& painter() { return painter_; }

 private:
  struct SpriteKey;
  static std::map<SpriteKey, QImage>& sprites();
  // Draws `draw` (logical units, origin on the anchor, inside `extent`) through the sprite cache.
  template <class Draw>
  void stamp(SpriteKey key, QPointF anchor, const QRectF& extent, Draw&& draw);
  QPointF at(double x, double y) const { return {x, height_ - y}; }
  // The device pixels a rectangle covers, its corner rounded to the nearest device pixel.
  QRect device_rect(double left, double bottom, double width, double height) const;
  void blit(const QImage& image, const QRect& device, double opacity);
  struct TextMetrics {
    double advance, ascent, descent;
  };
  static QFont font(int pixel_size, bool board_font);
  static const TextMetrics& text_metrics(const std::string& text, int pixel_size, bool board_font);

  QPainter painter_;
  double height_;
  double dpr_;
};

}  // namespace dovella
