// What the clock's records and its art share: bitmap ids and sizes, and where
// each hand turns, on the dial and inside its own bitmap.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include "frame/layout.h"

namespace qor::clock_layout {

inline constexpr std::uint32_t kDialBitmap = 0x1000;
inline constexpr std::uint32_t kSecondsHandBitmap = 0x2000;
inline constexpr std::uint32_t kMinuteHandBitmap = 0x3000;
inline constexpr std::uint32_t kHourHandBitmap = 0x4000;
inline constexpr std::uint32_t kUpperSubDialHandBitmap = 0x5000;
inline constexpr std::uint32_t kLowerSubDialHandBitmap = 0x6000;

inline constexpr BitmapSize kDialSize = {302, 302};
// Hour, minute and seconds hands.
inline constexpr BitmapSize kHandSize = {125, 15};
// Both sub-dial hands: one picture.
inline constexpr BitmapSize kSubDialHandSize = {60, 11};

// Pivots on the dial: the main hands share the centre arbor; each sub-dial
// hand turns at its sub-dial's centre.
inline constexpr PIXPOINT kCentrePivot = {151, 151};
inline constexpr PIXPOINT kUpperSubDialPivot = {151, 80};
inline constexpr PIXPOINT kLowerSubDialPivot = {151, 216};

// Pivots inside the hand bitmaps, which point to the right.
inline constexpr PIXPOINT kHandPivot = {12, 8};
inline constexpr PIXPOINT kSubDialHandPivot = {23, 5};

}  // namespace qor::clock_layout
