// What the accelerometer's records and its art share: the bitmaps, their
// sizes, and where the needle turns on the dial and in its own bitmap.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include <vector>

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

// ---- the scale as painted ---------------------------------------------------------
// Marks about the pivot every half g, all ending at kMarkOuter: the even
// whole g longest, the odd ones longer than the halves. No half mark at -5.5,
// where the red sector stands.

// The bearing of each whole g from -6 to +9, as engraved: the steps are not
// quite even, and the calibration table follows them.
constexpr int kLowestG = -6;
constexpr double kWholeGBearings[] = {
    226.9, 247.3, 270.6, 291.7, 315.4, 337.4, 358.4, 20.9,   // -6 to +1
    44.2,  67.0,  89.4,  112.5, 135.8, 158.5, 181.1, 204.1,  // +2 to +9
};
constexpr int kWholeGCount = sizeof(kWholeGBearings) / sizeof(kWholeGBearings[0]);

constexpr double kMarkOuter = 122.5;
constexpr double kEvenMarkInner = 96;
constexpr double kOddMarkInner = 100;
constexpr double kHalfMarkInner = 110;

constexpr double whole_g_bearing(int g)
{
    return kWholeGBearings[g - kLowestG];
}

// Halfway round, clockwise, from the bearing of g to that of g + 1.
constexpr double half_g_bearing(int g)
{
    const double from = whole_g_bearing(g);
    double step = whole_g_bearing(g + 1) - from;
    if (step < 0) step += 360;
    return from + step / 2;
}

inline std::vector<Graduation> graduations()
{
    std::vector<Graduation> marks;
    const double cx = kNeedlePivot.x + 0.5, cy = kNeedlePivot.y + 0.5;
    for (int g = kLowestG; g < kLowestG + kWholeGCount; ++g) {
        marks.push_back({double(g), cx, cy, whole_g_bearing(g), g % 2 == 0 ? kEvenMarkInner : kOddMarkInner, kMarkOuter});
        if (g == kLowestG + kWholeGCount - 1 || g == -6) continue;
        marks.push_back({g + 0.5, cx, cy, half_g_bearing(g), kHalfMarkInner, kMarkOuter});
    }
    return marks;
}

}  // namespace qor::accelerometer_layout
