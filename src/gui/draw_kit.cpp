#include "draw_kit.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// x * a + y * b for the four channels of two premultiplied pixels, with a + b = 256.
inline QRgb mix_256(QRgb x, unsigned a, QRgb y, unsigned b) {
  QRgb low = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
  low = (low >> 8) & 0xff00ff;
  QRgb high = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
  return (high & 0xff00ff00) | low;
}

// A small image stretched to width x height: bilinear with pixel centres on pixel centres and
// clamped edges, or nearest. Qt's own filtered stretch spreads each paint over a thread pool,
// which costs more than this one pass on the calling thread.
// The result lives until the next call (interface thread only): its pixels are reused.
const QImage& stretched(const QImage& source, int width, int height, bool smooth) {
  static QImage out;
  const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (out.size() != QSize(width, height)) out = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  if (src.isNull() || out.isNull()) return out;
  struct Tap {
    int first, second;
    unsigned weight;  // of the second, in 256ths
  };
  auto taps = [smooth](int count, int source_count) {
    std::vector<Tap> result(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const double at = (i + 0.5) * source_count / count;
      if (!smooth) {
        const int k = std::clamp(static_cast<int>(at), 0, source_count - 1);
        result[static_cast<std::size_t>(i)] = {k, k, 0};
        continue;
      }
      const double base = std::floor(at - 0.5);
      result[static_cast<std::size_t>(i)] = {std::clamp(static_cast<int>(base), 0, source_count - 1),
                                             std::clamp(static_cast<int>(base) + 1, 0, source_count - 1),
                                             static_cast<unsigned>(std::lround((at - 0.5 - base) * 256))};
    }
    return result;
  };
  const std::vector<Tap> columns = taps(width, src.width()), rows = taps(height, src.height());
  // Runs of output columns between the same two source columns: within one the two colours
  // are fixed and only the weight moves, a loop the compiler turns into vector code.
  struct Run {
    int begin, end, first, second;
  };
  std::vector<Run> runs;
  std::vector<std::uint16_t> weights(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    const Tap& c = columns[static_cast<std::size_t>(x)];
    weights[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(c.weight);
    if (runs.empty() || runs.back().first != c.first || runs.back().second != c.second)
      runs.push_back({x, x, c.first, c.second});
    runs.back().end = x + 1;
  }
  std::vector<QRgb> row(static_cast<std::size_t>(src.width()));
  for (int y = 0; y < height; ++y) {
    const Tap& r = rows[static_cast<std::size_t>(y)];
    const auto* upper = reinterpret_cast<const QRgb*>(src.constScanLine(r.first));
    const auto* lower = reinterpret_cast<const QRgb*>(src.constScanLine(r.second));
    for (std::size_t k = 0; k < row.size(); ++k)
      row[k] = mix_256(upper[k], 256 - r.weight, lower[k], r.weight);
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (const Run& run : runs) {
      const QRgb a = row[static_cast<std::size_t>(run.first)], b = row[static_cast<std::size_t>(run.second)];
      const std::uint16_t* w = weights.data();
      const int begin = run.begin, end = run.end;
      for (int x = begin; x < end; ++x) line[x] = mix_256(a, 256u - w[x], b, w[x]);
    }
  }
  return out;
}

}  // namespace

// Small antialiased shapes and texts go through Qt's general span fillers, which hand every
// shape of a few dozen rows to a thread pool: hundreds of circles a redraw cost far more in
// waking threads than in drawing. Each distinct shape is drawn once into a sprite, kept with
// its position's fraction of a device pixel (in quarters), and copied 1:1 from then on.
struct DrawKit::SpriteKey {
  int kind = 0;
  QRgb colour = 0, outline = 0;
  int radius = 0, width = 0;  // eighths of a device pixel
  int start = 0, span = 0;    // sixteenths of a degree
  std::string text{};
  int font_size = 0;
  bool board_font = false;
  int scale = 0;       // the device pixel ratio in eighths; set by stamp()
  int fx = 0, fy = 0;  // set by stamp()
  auto operator<=>(const SpriteKey&) const = default;
};

namespace {

enum SpriteKind { SPRITE_DISC, SPRITE_RING, SPRITE_ARC, SPRITE_TEXT, SPRITE_SQUARE };

// The pen width and pixel size of shapes are stored in eighths of a device pixel.
int eighths(double v) { return static_cast<int>(std::lround(v * 8)); }

}  // namespace

QColor to_qcolor(const Colour& c) {
  auto f = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
  return QColor::fromRgbF(f(c.r()), f(c.g()), f(c.b()), f(c.a()));
}

const std::vector<Colour>& eval_colours(std::string_view scheme) {
  static const std::vector<Colour> none;
  if (Theme::EVAL_COLORS.contains(scheme)) return Theme::EVAL_COLORS.at(scheme);
  return Theme::EVAL_COLORS.schemes().empty() ? none : Theme::EVAL_COLORS.schemes().front().second;
}

const QImage& texture_image(const std::string& name) {
  static std::map<std::string, QImage> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  QImage image(QString::fromStdString(find_package_resource("dovella/img/" + name)));
  return cache.emplace(name, std::move(image)).first->second;
}

DrawKit::DrawKit(QImage& target, double height)
    : painter_(&target), height_(height), dpr_(target.devicePixelRatio()) {
  // Images are made at their device size and copied 1:1, so no smooth pixmap transform.
  painter_.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
}

QRect DrawKit::device_rect(double left, double bottom, double width, double height) const {
  const QPointF top_left = at(left, bottom + height);
  return {static_cast<int>(std::lround(top_left.x() * dpr_)),
          static_cast<int>(std::lround(top_left.y() * dpr_)),
          std::max(1, static_cast<int>(std::lround(width * dpr_))),
          std::max(1, static_cast<int>(std::lround(height * dpr_)))};
}

// Images made at their exact device size and placed on whole device pixels are copied 1:1:
// no per-paint filtering, and edges stay sharp.
void DrawKit::blit(const QImage& image, const QRect& device, double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity < 1) painter_.setOpacity(opacity);
  if (dpr_ == 1)
    painter_.drawImage(device.topLeft(), image);
  else
    painter_.drawImage(
        QRectF(device.x() / dpr_, device.y() / dpr_, device.width() / dpr_, device.height() / dpr_), image);
  if (opacity < 1) painter_.setOpacity(1);
}

void DrawKit::textured_rect(const std::string& name, double left, double bottom, double width, double height,
                            const Colour& tint) {
  const QRect device = device_rect(left, bottom, width, height);
  const QImage& image = scaled_texture(name, tint, device.width(), device.height());
  if (image.isNull()) {
    painter_.fillRect(QRectF(at(left, bottom + height), QSizeF(width, height)),
                      to_qcolor(name == Theme::BOARD_TEXTURE ? Theme::BOARD_COLOR : tint));
    return;
  }
  blit(image, device, tint.a());
}

void DrawKit::texture(const std::string& name, PixelPoint centre, double half, const Colour& tint) {
  if (half <= 0) return;
  if (texture_image(name).isNull()) {  // a missing file still shows where the mark is
    circle(centre, half, tint);
    return;
  }
  textured_rect(name, centre.x - half, centre.y - half, 2 * half, 2 * half, tint);
}

void DrawKit::image(const QImage& image, double left, double bottom, double width, double height,
                    bool smooth) {
  const QRect device = device_rect(left, bottom, width, height);
  blit(stretched(image, device.width(), device.height(), smooth), device, 1);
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
  const QColor c = to_qcolor(colour);
  stamp(SpriteKey{.kind = SPRITE_DISC, .colour = c.rgba(), .radius = eighths(radius * dpr_)},
        at(centre.x, centre.y), QRectF(-radius, -radius, 2 * radius, 2 * radius), [&](QPainter& p) {
          p.setPen(Qt::NoPen);
          p.setBrush(c);
          p.drawEllipse(QPointF(0, 0), radius, radius);
        });
}

void DrawKit::ring(PixelPoint centre, double radius, double width, const Colour& colour) {
  arc(centre, radius, width, 0, 360, colour);
}

void DrawKit::arc(PixelPoint centre, double radius, double width, double start, double span,
                  const Colour& colour) {
  if (radius <= 0) return;
  const QColor c = to_qcolor(colour);
  // Qt counts counter-clockwise from three o'clock in sixteenths of a degree.
  const int qt_start = static_cast<int>(std::lround((90 - start) * 16));
  const int qt_span = -static_cast<int>(std::lround(span * 16));
  const bool full = std::abs(qt_span) >= 360 * 16;
  const double outer = radius + width / 2 + 1;
  stamp(SpriteKey{.kind = full ? SPRITE_RING : SPRITE_ARC,
                  .colour = c.rgba(),
                  .radius = eighths(radius * dpr_),
                  .width = eighths(width * dpr_),
                  .start = full ? 0 : qt_start,
                  .span = full ? 0 : qt_span},
        at(centre.x, centre.y), QRectF(-outer, -outer, 2 * outer, 2 * outer), [&](QPainter& p) {
          QPen pen(c);
          pen.setWidthF(width);
          if (!full) pen.setCapStyle(Qt::FlatCap);
          p.setPen(pen);
          p.setBrush(Qt::NoBrush);
          if (full)
            p.drawEllipse(QPointF(0, 0), radius, radius);
          else
            p.drawArc(QRectF(-radius, -radius, 2 * radius, 2 * radius), qt_start, qt_span);
        });
}

// One cache for every kind of sprite (each call site instantiates stamp() anew). Interface
// thread only.
std::map<DrawKit::SpriteKey, QImage>& DrawKit::sprites() {
  static std::map<SpriteKey, QImage> cache;
  return cache;
}

template <class Draw>
void DrawKit::stamp(SpriteKey key, QPointF anchor, const QRectF& extent, Draw&& draw) {
  auto& cache = sprites();
  // The anchor's device pixel and its fraction of one, to a quarter of a pixel.
  const double ax = anchor.x() * dpr_, ay = anchor.y() * dpr_;
  const double ix = std::floor(ax), iy = std::floor(ay);
  key.scale = eighths(dpr_);
  key.fx = static_cast<int>(std::lround((ax - ix) * 4));
  key.fy = static_cast<int>(std::lround((ay - iy) * 4));
  // Whole device pixels from the sprite's corner to the anchor's pixel.
  const int left = static_cast<int>(std::ceil(-extent.left() * dpr_)) + 1;
  const int top = static_cast<int>(std::ceil(-extent.top() * dpr_)) + 1;
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (cache.size() > 5000) cache.clear();  // window resizes leave sizes nobody draws again
    const int w = left + static_cast<int>(std::ceil(extent.right() * dpr_)) + 2;
    const int h = top + static_cast<int>(std::ceil(extent.bottom() * dpr_)) + 2;
    QImage image(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
      p.translate(left + key.fx / 4.0, top + key.fy / 4.0);
      p.scale(dpr_, dpr_);
      draw(p);
    }
    it = cache.emplace(std::move(key), std::move(image)).first;
  }
  const QImage& image = it->second;
  blit(image, QRect(static_cast<int>(ix) - left, static_cast<int>(iy) - top, image.width(), image.height()),
       1);
}

void DrawKit::square(PixelPoint centre, double half, const Colour& fill, std::optional<Colour> outline) {
  // Whole and half device pixels: crisper edges, and the few sizes that remain are all reused.
  half = std::round(half * dpr_ * 2) / (dpr_ * 2);
  if (half <= 0) return;
  const QColor inside = to_qcolor(fill), edge = outline ? to_qcolor(*outline) : QColor(Qt::transparent);
  const double extent = half + 1;
  stamp(SpriteKey{.kind = SPRITE_SQUARE,
                  .colour = inside.rgba(),
                  .outline = edge.rgba(),
                  .radius = eighths(half * dpr_)},
        at(centre.x, centre.y), QRectF(-extent, -extent, 2 * extent, 2 * extent), [&](QPainter& p) {
          const QRectF r(-half, -half, 2 * half, 2 * half);
          p.fillRect(r, inside);
          if (outline) {
            QPen pen(edge);
            pen.setWidthF(1.0);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawRect(r);
          }
        });
}

void DrawKit::rect_outline(double left, double bottom, double width, double height, double line_width,
                           const Colour& colour) {
  QPen pen(to_qcolor(colour));
  pen.setWidthF(line_width);
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
  painter_.drawRect(QRectF(at(left, bottom + height), QSizeF(width, height)));
}

QFont DrawKit::font(int pixel_size, bool board_font) {
  QFont f = board_font ? QFont(QStringLiteral("Roboto")) : QFont();
  f.setPixelSize(std::max(1, pixel_size));
  return f;
}

// Measuring text shapes it; the board shows the same few hundred labels again and again.
const DrawKit::TextMetrics& DrawKit::text_metrics(const std::string& text, int pixel_size, bool board_font) {
  static std::map<std::tuple<std::string, int, bool>, TextMetrics> cache;
  auto key = std::make_tuple(text, pixel_size, board_font);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (cache.size() > 5000) cache.clear();
  const QFontMetricsF metrics(font(pixel_size, board_font));
  const TextMetrics m{metrics.horizontalAdvance(QString::fromStdString(text)), metrics.ascent(),
                      metrics.descent()};
  return cache.emplace(std::move(key), m).first->second;
}

void DrawKit::text(const std::string& text, PixelPoint centre, double pixel_size, const Colour& colour,
                   bool board_font) {
  text_lines({text}, centre, {pixel_size}, 1.0, colour, board_font);
}

void DrawKit::clip(double left, double bottom, double width, double height) {
  painter_.setClipRect(QRectF(at(left, bottom + height), QSizeF(width, height)), Qt::IntersectClip);
}

void DrawKit::text_lines(const std::vector<std::string>& lines, PixelPoint centre, std::vector<double> sizes,
                         double line_height, const Colour& colour, bool board_font,
                         std::optional<double> max_width) {
  if (lines.empty() || sizes.empty()) return;
  sizes.resize(lines.size(), sizes.back());
  if (max_width && *max_width > 0) {
    double widest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
      widest = std::max(
          widest,
          text_metrics(lines[i], std::max(1, static_cast<int>(std::lround(sizes[i]))), board_font).advance);
    if (widest > *max_width)
      for (double& size : sizes) size = std::floor(size * *max_width / widest);
  }
  double total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) total += line_height * sizes[i];
  const QPointF c = at(centre.x, centre.y);
  double top = c.y() - total / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double size = sizes[i];
    const int pixels = std::max(1, static_cast<int>(std::lround(size)));
    const TextMetrics& m = text_metrics(lines[i], pixels, board_font);
    const double row = line_height * size;
    // Centre the glyphs' cap height on the line's middle.
    const double baseline = top + row / 2 + (m.ascent - m.descent) / 2;
    const QColor ink = to_qcolor(colour);
    stamp(SpriteKey{.kind = SPRITE_TEXT,
                    .colour = ink.rgba(),
                    .text = lines[i],
                    .font_size = pixels,
                    .board_font = board_font},
          QPointF(c.x() - m.advance / 2, baseline),
          QRectF(-1, -m.ascent - 1, m.advance + 2, m.ascent + m.descent + 2), [&](QPainter& p) {
            p.setFont(font(pixels, board_font));
            p.setPen(ink);
            p.drawText(QPointF(0, 0), QString::fromStdString(lines[i]));
          });
    top += row;
  }
}

}  // namespace dovella
