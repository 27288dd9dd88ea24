#include "draw_kit.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "utils.h"

namespace dovella {

namespace {

// A texture tinted and resampled to the exact device pixels it covers: downscaling a large
// texture once with area sampling keeps stones crisp and spares a resample per paint.
struct ScaledKey {
  std::string name;
  QRgb tint;
  int width, height;
  auto operator<=>(const ScaledKey&) const = default;
};

const QImage& scaled_texture(const std::string& name, const Colour& tint, int width, int height) {
  static std::map<ScaledKey, QImage> cache;
  const QColor q = to_qcolor(Colour{tint.r(), tint.g(), tint.b(), 1});
  ScaledKey key{name, q.rgb(), width, height};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (cache.size() > 2000) cache.clear();  // window resizes leave sizes nobody draws again
  QImage image = texture_image(name);
  if (!image.isNull()) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (q.rgb() != qRgb(255, 255, 255)) {
      const double r = tint.r(), g = tint.g(), b = tint.b();
      for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          const QRgb p = line[x];
          line[x] = qRgba(static_cast<int>(qRed(p) * r), static_cast<int>(qGreen(p) * g),
                          static_cast<int>(qBlue(p) * b), qAlpha(p));
        }
      }
    }
  }
  return cache.emplace(std::move(key), std::move(image)).first->second;
}

}  // namespace

QColor to_qcolor(const Colour& c) {
  auto f = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
  return QColor::fromRgbF(f(c.r()), f(c.g()), f(c.b()), f(c.a()));
}

const QImage& texture_image(const std::string& name) {
  static std::map<std::string, QImage> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  QImage image(QString::fromStdString(find_package_resource("dovella/img/" + name)));
  return cache.emplace(name, std::move(image)).first->second;
}

DrawKit::DrawKit(QImage& target, double height) : painter_(&target), height_(height), dpr_(target.devicePixelRatio()) {
  painter_.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
}

void DrawKit::textured_rect(const std::string& name, double left, double bottom, double width, double height,
                            const Colour& tint) {
  const QRectF target(at(left, bottom + height), QSizeF(width, height));
  const int dw = std::max(1, static_cast<int>(std::lround(width * dpr_)));
  const int dh = std::max(1, static_cast<int>(std::lround(height * dpr_)));
  const QImage& image = scaled_texture(name, tint, dw, dh);
  if (image.isNull()) {
    painter_.fillRect(target, to_qcolor(name == Theme::BOARD_TEXTURE ? Theme::BOARD_COLOR : tint));
    return;
  }
  painter_.save();
  painter_.setOpacity(std::clamp(tint.a(), 0.0, 1.0));
  painter_.drawImage(target, image);
  painter_.restore();
}

void DrawKit::texture(const std::string& name, PixelPoint centre, double half, const Colour& tint) {
  if (half <= 0) return;
  if (texture_image(name).isNull()) {  // a missing file still shows where the mark is
    circle(centre, half, tint);
    return;
  }
  textured_rect(name, centre.x - half, centre.y - half, 2 * half, 2 * half, tint);
}

void DrawKit::image(const QImage& image, double left, double bottom, double width, double height, bool smooth) {
  painter_.save();
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  painter_.drawImage(QRectF(at(left, bottom + height), QSizeF(width, height)), image);
  painter_.restore();
}

void DrawKit::lines(const std::vector<double>& xs, const std::vector<double>& ys, const Colour& colour) {
  if (xs.empty() || ys.empty()) return;
  painter_.save();
  // Unsmoothed so that a one-pixel line on whole pixels covers exactly one row of pixels.
  painter_.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(to_qcolor(colour));
  pen.setWidthF(1.0);
  pen.setCapStyle(Qt::SquareCap);
  painter_.setPen(pen);
  for (double x : xs) painter_.drawLine(at(x, ys.front()), at(x, ys.back()));
  for (double y : ys) painter_.drawLine(at(xs.front(), y), at(xs.back(), y));
  painter_.restore();
}

void DrawKit::circle(PixelPoint centre, double radius, const Colour& colour) {
  if (radius <= 0) return;
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(to_qcolor(colour));
  painter_.drawEllipse(at(centre.x, centre.y), radius, radius);
}

void DrawKit::ring(PixelPoint centre, double radius, double width, const Colour& colour) {
  if (radius <= 0) return;
  QPen pen(to_qcolor(colour));
  pen.setWidthF(width);
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
  painter_.drawEllipse(at(centre.x, centre.y), radius, radius);
}

void DrawKit::arc(PixelPoint centre, double radius, double width, double start, double span, const Colour& colour) {
  if (radius <= 0) return;
  QPen pen(to_qcolor(colour));
  pen.setWidthF(width);
  pen.setCapStyle(Qt::FlatCap);
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
  const QPointF c = at(centre.x, centre.y);
  // Qt counts counter-clockwise from three o'clock in sixteenths of a degree.
  const int qt_start = static_cast<int>(std::lround((90 - start) * 16));
  painter_.drawArc(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), qt_start,
                   -static_cast<int>(std::lround(span * 16)));
}

void DrawKit::square(PixelPoint centre, double half, const Colour& fill, std::optional<Colour> outline) {
  const QRectF r(at(centre.x - half, centre.y + half), QSizeF(2 * half, 2 * half));
  painter_.fillRect(r, to_qcolor(fill));
  if (outline) {
    QPen pen(to_qcolor(*outline));
    pen.setWidthF(1.0);
    painter_.setPen(pen);
    painter_.setBrush(Qt::NoBrush);
    painter_.drawRect(r);
  }
}

void DrawKit::rect_outline(double left, double bottom, double width, double height, double line_width,
                           const Colour& colour) {
  QPen pen(to_qcolor(colour));
  pen.setWidthF(line_width);
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
  painter_.drawRect(QRectF(at(left, bottom + height), QSizeF(width, height)));
}

QFont DrawKit::font(double pixel_size, bool board_font) const {
  QFont f = board_font ? QFont(QStringLiteral("Roboto")) : QFont();
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
  return f;
}

void DrawKit::text(const std::string& text, PixelPoint centre, double pixel_size, const Colour& colour,
                   bool board_font) {
  text_lines({text}, centre, {pixel_size}, 1.0, colour, board_font);
}

void DrawKit::text_lines(const std::vector<std::string>& lines, PixelPoint centre, const std::vector<double>& sizes,
                         double line_height, const Colour& colour, bool board_font) {
  if (lines.empty() || sizes.empty()) return;
  double total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) total += line_height * sizes[std::min(i, sizes.size() - 1)];
  painter_.setPen(to_qcolor(colour));
  const QPointF c = at(centre.x, centre.y);
  double top = c.y() - total / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double size = sizes[std::min(i, sizes.size() - 1)];
    const QFont f = font(size, board_font);
    painter_.setFont(f);
    const QFontMetricsF metrics(f);
    const QString s = QString::fromStdString(lines[i]);
    const double row = line_height * size;
    // Centre the glyphs' cap height on the line's middle.
    const double baseline = top + row / 2 + (metrics.ascent() - metrics.descent()) / 2;
    painter_.drawText(QPointF(c.x() - metrics.horizontalAdvance(s) / 2, baseline), s);
    top += row;
  }
}

}  // namespace dovella
