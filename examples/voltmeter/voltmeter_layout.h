// Where the voltmeter's parts stand, shared by its records and its art: the
// bitmaps, their sizes, the needle's pivot and the marks of the scale.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

// [layout]
#include "frame/layout.h"

namespace qor::voltmeter_layout {

constexpr std::uint32_t kDialBitmap = 0x1000;
constexpr BitmapSize kDialSize = {160, 160};

constexpr std::uint32_t kNeedleBitmap = 0x2000;
constexpr BitmapSize kNeedleSize = {66, 9};
// The needle turns about this point of the dial ...
constexpr PIXPOINT kNeedlePivot = {80, 80};
// ... which is this pixel of the needle bitmap (the needle points right).
constexpr PIXPOINT kNeedlePivotInBitmap = {8, 4};

// The scale: volts and the bearing of their mark, degrees clockwise from
// straight up. The top of the scale is spread out, where a pilot reads it.
struct ScaleMark {
    int volts;
    double bearing;
};
constexpr ScaleMark kMarks[] = {
    { 0, 225}, {10, 270}, {20, 330}, {24, 375}, {28, 435}, {30, 480},
};

// The press-to-test button, at the lower right of the dial.
constexpr PIXPOINT kTestButtonCentre = {132, 132};
constexpr int kTestButtonRadius = 12;

}  // namespace qor::voltmeter_layout
// [layout]
