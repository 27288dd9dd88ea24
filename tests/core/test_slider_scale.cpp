// The selection slider's arithmetic: where an entry sits, which entry a pointer is over and
// which entry a typed value lands on.
#include <gtest/gtest.h>

#include <vector>

#include "slider_scale.h"

namespace dovella {
namespace {

TEST(SliderScale, IndexIsHeldToTheEntries) {
  struct Case {
    long long index;
    std::size_t count;
    std::size_t held;
  } cases[] = {{-3, 5, 0}, {0, 5, 0}, {4, 5, 4}, {5, 5, 4}, {1000, 5, 4}, {7, 1, 0}, {2, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(clamp_index(c.index, c.count), c.held) << c.index << " of " << c.count;
}

TEST(SliderScale, EntriesSpreadEvenlyAlongTheInsetTrack) {
  struct Case {
    std::size_t index, count;
    double normalized;
    double pixel;  // slider at x = 10, 232 wide, padding 16: the track runs from 26 to 226
  } cases[] = {
      {0, 5, 0, 26}, {1, 5, 0.25, 76}, {4, 5, 1, 226}, {9, 5, 1, 226}, {0, 1, 0, 26}, {3, 7, 0.5, 126},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(normalized_position(c.index, c.count), c.normalized) << c.index << " of " << c.count;
    EXPECT_DOUBLE_EQ(pixel_position(10, 232, 16, normalized_position(c.index, c.count)), c.pixel);
  }
}

TEST(SliderScale, PointerPicksTheNearestEntryWithHalvesToEven) {
  // Slider at x = 10, 232 wide, padding 16: the track runs from 26 to 226 (200 pixels).
  struct Case {
    double pointer;
    std::size_t count;
    std::size_t index;
  } cases[] = {
      {46, 51, 5},     // 10 % of the track over 51 values
      {26, 51, 0},     // the start of the track
      {226, 51, 50},   // its end
      {0, 51, 0},      // left of the track
      {500, 51, 50},   // right of it
      {76, 3, 0},      // a quarter of two steps is exactly half a step: to the even index 0
      {176, 3, 2},     // three quarters: 1.5 goes to 2
      {77, 3, 1},      // just past the half
      {126, 1, 0},     // a single entry
      {1e300, 4, 3},   // far outside, without overflow
      {-1e300, 4, 0},  // and on the other side
  };
  for (const Case& c : cases) EXPECT_EQ(index_at(c.pointer, 10, 232, 16, c.count), c.index) << c.pointer;
  // A slider too narrow for a track has only its first entry to offer.
  EXPECT_EQ(index_at(20, 10, 32, 16, 5), 0u);
  EXPECT_EQ(index_at(20, 10, 20, 16, 5), 0u);
}

TEST(SliderScale, TypedValueLandsOnTheNearestEntryTheLowerOnATie) {
  struct Case {
    std::vector<double> values;
    double value;
    std::size_t index;
  } cases[] = {
      {{0.25, 0.3, 0.35}, 0.33, 2},       // nearest above
      {{0, 0.5, 1}, 0.25, 0},             // equally near 0 and 0.5: the lower index
      {{0, 0.5, 1}, 0.75, 1},             // equally near 0.5 and 1
      {{0, 0.5, 1}, 0.5, 1},              // exactly an entry
      {{-30, -20, -10, 0, 10}, -100, 0},  // below every entry
      {{-30, -20, -10, 0, 10}, 99, 4},    // above every entry
      {{1, 5, 9}, 5.0001, 1},             // a hair off an entry
      {{}, 3, 0},                         // no entries
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_index(c.values, c.value), c.index) << c.value;
}

}  // namespace
}  // namespace dovella
