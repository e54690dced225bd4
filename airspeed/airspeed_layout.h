// Where the airspeed indicator's parts stand, shared by its records and its
// art: the bitmaps, their sizes and the needle's pivot on the dial and in its
// own bitmap.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include <vector>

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

// ---- the scale as painted ---------------------------------------------------------
// The dial is graduated about a centre 3 pixels right of and 4 below the
// needle's pivot. Its marks: long at the figures of the calibration table,
// coloured bars at 200 (blue) and 400 (red), and short marks every 10 km/h
// between them (every 12.5 in the three shorter sectors). Each stands, seen
// from the dial's centre 113 pixels out, where the needle crosses for its
// figure, the needle turning linearly between the table's entries: so the
// short marks are not quite evenly spaced about the dial's centre.
constexpr PIXPOINT kScaleCentre = {kNeedlePivot.x + 3, kNeedlePivot.y + 4};

struct Mark {
    double kmh;
    double bearing;
};
constexpr Mark kMarks[] = {
    {50, 10.0},
    {62.5, 19.0},
    {75, 28.2},
    {87.5, 37.4},
    {100, 46.7},
    {110, 55.7},
    {120, 64.8},
    {130, 73.9},
    {140, 83.1},
    {150, 92.3},
    {160, 101.3},
    {170, 110.2},
    {180, 119.2},
    {190, 128.2},
    {200, 137.3},
    {210, 146.1},
    {220, 155.0},
    {230, 163.9},
    {240, 172.7},
    {250, 181.5},
    {260, 190.7},
    {270, 199.8},
    {280, 208.8},
    {290, 217.8},
    {300, 226.8},
    {310, 235.8},
    {320, 244.8},
    {330, 253.8},
    {340, 262.7},
    {350, 271.5},
    {362.5, 280.5},
    {375, 289.5},
    {387.5, 298.4},
    {400, 307.4},
    {412.5, 317.4},
    {425, 327.5},
    {437.5, 337.5},
    {450, 347.6}
};

constexpr double kLongMarkInner = 105;
constexpr double kLongMarkOuter = 122;
constexpr double kShortMarkInner = 110;
constexpr double kShortMarkOuter = 123;

// The bars are wedges 4 degrees wide about their marks' bearings.
constexpr double kBlueBarInner = 104;
constexpr double kBlueBarOuter = 132;
constexpr double kRedBarInner = 103;
constexpr double kRedBarOuter = 127;
constexpr double kBarHalfWidth = 2;   // degrees

constexpr bool long_mark(double kmh)
{
    return kmh == 50 || kmh == 100 || kmh == 150 || kmh == 250 || kmh == 300 || kmh == 350 || kmh == 450;
}

inline std::vector<Graduation> graduations()
{
    const double cx = kScaleCentre.x + 0.5, cy = kScaleCentre.y + 0.5;
    std::vector<Graduation> marks;
    for (const Mark& mark : kMarks) {
        const double inner = mark.kmh == 200 ? kBlueBarInner : mark.kmh == 400 ? kRedBarInner
                           : long_mark(mark.kmh) ? kLongMarkInner : kShortMarkInner;
        const double outer = mark.kmh == 200 ? kBlueBarOuter : mark.kmh == 400 ? kRedBarOuter
                           : long_mark(mark.kmh) ? kLongMarkOuter : kShortMarkOuter;
        marks.push_back({mark.kmh, cx, cy, mark.bearing, inner, outer});
    }
    return marks;
}

}  // namespace qor::airspeed_layout
