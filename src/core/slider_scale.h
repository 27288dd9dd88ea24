#pragma once

#include <cstddef>
#include <span>

// The arithmetic of the selection slider of the settings dialogs: a row of entries spread
// evenly along a track that is inset by a padding at both ends. Positions are pixels along
// the slider's width; `x` is the slider's own left edge in the same coordinates.
namespace dovella {

// The index held to 0 .. count - 1 (0 when there are no entries).
std::size_t clamp_index(long long index, std::size_t count);

// Where an entry sits along the track, from 0 (first) to 1 (last); 0 for a single entry.
double normalized_position(std::size_t index, std::size_t count);

// The pixel of a normalised position: x + padding + normalized x (width - 2 padding).
double pixel_position(double x, double width, double padding, double normalized);

// The entry under a pointer: its fraction of the track times (count - 1), rounded to the
// nearest whole number (an exact half to the even one), then clamped. A track with no
// length gives the first entry.
std::size_t index_at(double pointer_x, double x, double width, double padding, std::size_t count);

// The index of the value nearest `value`; on equal distance the lower index. 0 when empty.
std::size_t nearest_index(std::span<const double> values, double value);

}  // namespace dovella
