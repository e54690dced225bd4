// What the accelerometer's records and its art share: the bitmaps, their
// sizes, and where the needle turns on the dial and in its own bitmap.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include "frame/layout.h"

namespace qor::accelerometer_layout {

constexpr std::uint32_t kDialBitmap = 0x1000;
constexpr std::uint32_t kNeedleBitmap = 0x2000;

constexpr BitmapSize kDialSize{307, 311};
constexpr BitmapSize kNeedleSize{116, 23};

// The needle's pivot on the dial, the centre of the scale.
constexpr PIXPOINT kNeedlePivot{154, 153};
// The same point in the needle bitmap: the centre of the hub.
constexpr PIXPOINT kNeedleHub{11, 11};

}  // namespace qor::accelerometer_layout
