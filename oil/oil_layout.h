// What the oil gauge's records and its art share: bitmap ids and sizes, and
// where each needle turns, on the dial and inside its bitmap.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include <cmath>
#include <vector>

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

// ---- the scales as painted ---------------------------------------------------------
// Every mark stands where the needle's calibration table puts its figure,
// linear between the table's entries as the host turns the needle; so the
// marks are even within each stretch of the table, not where a printed dial
// of this kind would bunch them.

// Temperature: ticks every 10 degrees Celsius hanging inward from an arc about
// the needle's pivot; bearings clockwise from straight up.
inline constexpr double kTemperatureTickBearings[] = {
    -55.9, -49.0, -42.1, -35.2, -28.3, -21.4, -12.7, -4.0, 4.7, 13.4, 22.1, 29.1, 36.1, 43.1, 50.1, 57.1};
inline constexpr double kTemperatureArcRadius = 97.5;
inline constexpr double kScaleLineWidth = 2.2;   // arcs and ticks
inline constexpr double kTemperatureShortTick = 9;
inline constexpr double kTemperatureLongTick = 25;   // 50 and 100
inline constexpr double kTemperatureEndTick = 29;    // 0 and 150

// A pressure scale: an arc a little off its pivot (so that it runs through
// the calibrated points), closed at both ends, and 11 ticks pointing at the
// pivot, by their angle above the horizontal through it; the middle tick long.
struct PressureScale {
    PIXPOINT pivot;
    double arc_centre_x, arc_centre_y, arc_radius;
    bool faces_right;           // the needle points to the right of its pivot
    double arc_from, arc_to;    // angles above the horizontal at the arc's ends
    double ticks[11];           // 0 to 1 (left) or 0 to 10 (right)
    double figure_step;
};

inline constexpr PressureScale kLeftScale = {
    .pivot = kLeftPressurePivot,
    .arc_centre_x = 75.0, .arc_centre_y = 203.0, .arc_radius = 70.5,
    .faces_right = true,
    .arc_from = -61, .arc_to = 63.5,
    .ticks = {-60.4, -47.6, -34.9, -22.2, -9.4, 3.3, 15.3, 27.2, 39.2, 51.1, 63.1},
    .figure_step = 0.1,
};

inline constexpr PressureScale kRightScale = {
    .pivot = kRightPressurePivot,
    .arc_centre_x = 228.7, .arc_centre_y = 203.4, .arc_radius = 72.1,
    .faces_right = false,
    .arc_from = -61.7, .arc_to = 63,
    .ticks = {-61.2, -53.4, -45.6, -31.0, -13.2, 3.3, 20.9, 35.6, 49.9, 56.1, 62.4},
    .figure_step = 1,
};

inline constexpr double kPressureShortTick = 6.5;
inline constexpr double kPressureLongTick = 12;

// Clockwise from straight up, seen from the pivot.
inline double pressure_bearing(const PressureScale& scale, double angle_above_horizontal)
{
    return scale.faces_right ? 90 - angle_above_horizontal : 270 + angle_above_horizontal;
}

// How far from the pivot the scale's arc (its middle line) lies at `bearing`.
inline double pressure_arc_distance(const PressureScale& scale, double bearing)
{
    const double b = bearing * 3.14159265358979323846 / 180;
    const double dx = std::sin(b), dy = -std::cos(b);
    const double px = scale.pivot.x + 0.5 - scale.arc_centre_x, py = scale.pivot.y + 0.5 - scale.arc_centre_y;
    const double along = dx * px + dy * py;
    return -along + std::sqrt(along * along - (px * px + py * py - scale.arc_radius * scale.arc_radius));
}

inline std::vector<Graduation> temperature_graduations()
{
    std::vector<Graduation> marks;
    const double outer = kTemperatureArcRadius + kScaleLineWidth / 2;
    constexpr int kCount = sizeof kTemperatureTickBearings / sizeof kTemperatureTickBearings[0];
    for (int i = 0; i < kCount; ++i) {
        const bool end = i == 0 || i == kCount - 1, labelled = i == 5 || i == 10;
        const double length = end ? kTemperatureEndTick : labelled ? kTemperatureLongTick : kTemperatureShortTick;
        marks.push_back({10.0 * i, kTemperaturePivot.x + 0.5, kTemperaturePivot.y + 0.5, kTemperatureTickBearings[i],
                         outer - length, outer});
    }
    return marks;
}

inline std::vector<Graduation> pressure_graduations(const PressureScale& scale)
{
    std::vector<Graduation> marks;
    for (int i = 0; i < 11; ++i) {
        const double bearing = pressure_bearing(scale, scale.ticks[i]);
        const double outer = pressure_arc_distance(scale, bearing) + kScaleLineWidth / 2;
        const double length = i == 5 ? kPressureLongTick : kPressureShortTick;
        marks.push_back({scale.figure_step * i, scale.pivot.x + 0.5, scale.pivot.y + 0.5, bearing, outer - length, outer});
    }
    return marks;
}

}  // namespace qor::oil_layout
