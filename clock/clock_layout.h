// What the clock's records and its art share: bitmap ids and sizes, and where
// each hand turns, on the dial and inside its own bitmap.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include <vector>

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

// ---- the minute track as painted ----------------------------------------------------
// A mark every 6 degrees about the centre arbor, long at the numbered hours.
// Where the sub-dial rings meet the track (at 12 and 6 and either side of
// them) the marks are dots: at 12 on the upper ring's top, at 6 just under the
// lower ring's bottom.
inline constexpr double kDashInner = 125;
inline constexpr double kLongDashInner = 119;
inline constexpr double kDashOuter = 131;
inline constexpr double kDotRadius = 1.7;
inline constexpr double kTwelveDotRadius = 128;
inline constexpr double kSixDotRadius = 123;
inline constexpr double kOffsetDotRadius = 129.5;

inline constexpr bool track_dot(int minute)
{
    return minute == 0 || minute == 30 || minute == 1 || minute == 59 || minute == 29 || minute == 31;
}

inline constexpr bool numbered_hour(int minute)
{
    return minute % 5 == 0 && !track_dot(minute);
}

// Figures in minutes.
inline std::vector<Graduation> minute_track()
{
    std::vector<Graduation> marks;
    const double cx = kCentrePivot.x + 0.5, cy = kCentrePivot.y + 0.5;
    for (int minute = 0; minute < 60; ++minute) {
        if (track_dot(minute)) {
            const double r = minute == 0 ? kTwelveDotRadius : minute == 30 ? kSixDotRadius : kOffsetDotRadius;
            marks.push_back({double(minute), cx, cy, minute * 6.0, r - kDotRadius, r + kDotRadius});
            continue;
        }
        marks.push_back({double(minute), cx, cy, minute * 6.0, numbered_hour(minute) ? kLongDashInner : kDashInner,
                         kDashOuter});
    }
    return marks;
}

}  // namespace qor::clock_layout
