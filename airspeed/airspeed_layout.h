// Where the airspeed indicator's parts stand, shared by its records and its
// art: the bitmaps, their sizes and the needle's pivot on the dial and in its
// own bitmap.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include "frame/layout.h"

namespace qor::airspeed_layout {

constexpr std::uint32_t kDialBitmap = 0x1000;
constexpr BitmapSize kDialSize = {311, 311};

constexpr std::uint32_t kNeedleBitmap = 0x2000;
constexpr BitmapSize kNeedleSize = {174, 17};
// The needle turns about this point of the dial, 3 pixels left of and 4 above
// the centre the dial is graduated about.
constexpr PIXPOINT kNeedlePivot = {152, 149};
// The pivot inside the needle bitmap: the first pointer pixel of its middle row.
constexpr PIXPOINT kNeedlePivotInBitmap = {66, 8};

}  // namespace qor::airspeed_layout
