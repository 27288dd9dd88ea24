/*
 * Maps between slider entry indexes and pixel positions along a track inset by `padding` at each
 * end. index_at is the inverse of pixel_position over normalized_position, with rounding and
 * clamping so that any pointer position gives a valid index.
 */
#include "slider_scale.h"

#include <algorithm>
#include <cmath>

namespace dovella {

// A negative index or an empty list gives 0. Above the range the index is held to the last entry,
// so index 7 with count 5 gives 4.
std::size_t clamp_index(long long index, std::size_t count) {
  if (count == 0 || index < 0) return 0;
  return std::min(static_cast<std::size_t>(index), count - 1);
}

double normalized_position(std::size_t index, std::size_t count) {
  if (count <= 1) return 0;
  return static_cast<double>(clamp_index(static_cast<long long>(index), count)) /
         static_cast<double>(count - 1);
}

double pixel_position(double x, double width, double padding, double normalized) {
  return x + padding + normalized * (width - 2 * padding);
}

std::size_t index_at(double pointer_x, double x, double width, double padding, std::size_t count) {
  const double track = width - 2 * padding;
  // The negated test also rejects a NaN width or padding.
  if (count <= 1 || !(track > 0)) return 0;
  // For example x 0, width 120, padding 10 and count 6 give a track of 100. A pointer at 55 gives
  // 45 / 100 x 5 = 2.25, which becomes index 2.
  const double steps = (pointer_x - x - padding) / track * static_cast<double>(count - 1);
  if (!std::isfinite(steps)) return 0;
  // Held inside the range before the conversion, so a pointer far outside cannot overflow.
  const double held = std::clamp(steps, -1.0, static_cast<double>(count));
  return clamp_index(static_cast<long long>(std::nearbyint(held)), count);  // halves to even
}

std::size_t nearest_index(std::span<const double> values, double value) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (std::abs(values[i] - value) < std::abs(values[best] - value)) best = i;
  return best;
}

}  // namespace dovella
