// What the oil gauge's records and its art share: bitmap ids and sizes, and
// where each needle turns, on the dial and inside its bitmap.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include "frame/layout.h"

namespace qor::oil_layout {

inline constexpr std::uint32_t kDialBitmap = 0x1000;
inline constexpr std::uint32_t kTemperatureNeedleBitmap = 0x2000;
inline constexpr std::uint32_t kLeftPressureNeedleBitmap = 0x3000;
inline constexpr std::uint32_t kRightPressureNeedleBitmap = 0x4000;

inline constexpr BitmapSize kDialSize = {302, 302};
inline constexpr BitmapSize kTemperatureNeedleSize = {100, 7};
inline constexpr BitmapSize kPressureNeedleSize = {72, 8};   // both pressure needles

// Needle pivots on the dial: each needle turns over the centre of its badge.
inline constexpr PIXPOINT kTemperaturePivot = {151, 122};
inline constexpr PIXPOINT kLeftPressurePivot = {76, 206};
inline constexpr PIXPOINT kRightPressurePivot = {227, 206};

// The pivot inside each needle bitmap: one pixel in from the left end, row 3.
inline constexpr PIXPOINT kNeedleBitmapPivot = {1, 3};

}  // namespace qor::oil_layout
