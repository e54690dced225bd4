// What the records and the art of qorvsi, the vertical speed, turn and slip
// indicator, both rely on: bitmap ids and sizes, where the needles turn and
// where the ball rests.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include <array>
#include <vector>

#include "frame/layout.h"

namespace qor::vsi_layout {

inline constexpr std::uint32_t kDialBitmap = 0x1000;
inline constexpr std::uint32_t kVerticalSpeedNeedleBitmap = 0x2000;
inline constexpr std::uint32_t kTurnNeedleBitmap = 0x3000;
inline constexpr std::uint32_t kSlipBallBitmap = 0x4000;

inline constexpr BitmapSize kDialSize = {307, 341};
inline constexpr BitmapSize kVerticalSpeedNeedleSize = {139, 13};
inline constexpr BitmapSize kTurnNeedleSize = {160, 9};
inline constexpr BitmapSize kSlipBallSize = {19, 20};

// Both needles turn about one point of the dial.
inline constexpr PIXPOINT kNeedlePivot = {153, 151};
// The pivot inside each needle bitmap; both needles point to the right.
inline constexpr PIXPOINT kVerticalSpeedNeedlePivot = {47, 6};
inline constexpr PIXPOINT kTurnNeedlePivot = {90, 4};

// Top-left corner of the ball bitmap at zero slip.
inline constexpr PIXPOINT kSlipBallRest = {148, 207};
// Ball travel per unit of slip: sideways and downwards. Both axes follow the
// one slip value, so the ball runs on a straight line of this slope.
inline constexpr double kSlipBallScaleX = 0.585938;
inline constexpr double kSlipBallScaleY = 0.085938;

// ---- the scales as painted ---------------------------------------------------------
// Both scales are graduated about the needles' pivot.

// Vertical speed: long marks on the directions, seen from the pivot, of the
// points the needle's calibration aims at (bearings clockwise from straight
// up); both ends of the scale share one mark at 3 o'clock, wide enough to
// hold the descent end just below and the climb end just above it. Between
// neighbouring long marks four short marks, spaced evenly: one per unit up
// to 10, one per two units from 10 to 30.
inline constexpr double kScaleOuter = 115;
inline constexpr double kLongMarkInner = 99;
inline constexpr double kShortMarkInner = 104.5;

struct LongMark {
    double figure;
    double bearing;
};
inline constexpr LongMark kLongMarks[] = {
    {-30, 91.668}, {-20, 141.340}, {-10, 191.524}, {-5, 235.098}, {0, 269.465},
    {5, 303.996},  {10, 348.254},  {20, 399.012},  {30, 448.332},
};
inline constexpr int kShortMarksBetween = 4;
// The slip tube, in front of the face, covers the inner part of the descent
// 20 mark's usual place: that mark is a short one on the ring, its inner end
// under the tube's end.
inline constexpr double kDescent20Inner = 108;
inline constexpr double kDescent20Outer = kScaleOuter;

// The descent 10 figure, under the slip tube and inside its mark, mirrored to
// the climb 10. The turn needle's tail reaches 90 pixels and sweeps 50.4
// degrees either side of straight down, past the marks' inner ends, so no
// place by the mark is clear of it in every turn: here it stands clear at
// rest and in any left turn, and the tail passes over it in right turns.
struct PixelBox {
    int x_first, x_last, y_first, y_last;
};
inline constexpr PixelBox kDescentTenFigure = {127, 145, 229, 245};

// Turn: a yellow arc, either side of straight up, through the points the turn
// needle aims at for 300, 600 and 900 (at these bearings and distances from
// the pivot); ticks hang inward from it on the 300 and 600 directions and
// straight up, and at each 900 end it turns down into a leg.
struct ArcPoint {
    double bearing;
    double radius;
};
inline constexpr ArcPoint kTurnArcPoints[] = {{17.684, 72.422}, {35.538, 77.421}, {50.371, 83.096}};
inline constexpr double kTurnArcWidth = 3;
inline constexpr double kTurnLegLength = 15;
inline constexpr double kTurnTickLength = 10.5;
inline constexpr double kTurnCentreTickLength = 15;

// The arc's radius, an even curve in the bearing through the three points:
// r(b) = a + c2 b^2 + c4 b^4.
struct TurnArcCurve {
    double a, c2, c4;
    double radius(double bearing) const
    {
        const double b2 = bearing * bearing;
        return a + c2 * b2 + c4 * b2 * b2;
    }
};

inline TurnArcCurve turn_arc_curve()
{
    std::array<std::array<double, 4>, 3> m{};
    for (int i = 0; i < 3; ++i) {
        const double b2 = kTurnArcPoints[i].bearing * kTurnArcPoints[i].bearing;
        m[i] = {1, b2, b2 * b2, kTurnArcPoints[i].radius};
    }
    for (int col = 0; col < 3; ++col)
        for (int row = col + 1; row < 3; ++row) {
            const double f = m[row][col] / m[col][col];
            for (int k = col; k < 4; ++k) m[row][k] -= f * m[col][k];
        }
    double x[3];
    for (int row = 2; row >= 0; --row) {
        double sum = m[row][3];
        for (int k = row + 1; k < 3; ++k) sum -= m[row][k] * x[k];
        x[row] = sum / m[row][row];
    }
    return {x[0], x[1], x[2]};
}

// Figures in m/s, climb positive.
inline std::vector<Graduation> vertical_speed_graduations()
{
    const double cx = kNeedlePivot.x + 0.5, cy = kNeedlePivot.y + 0.5;
    std::vector<Graduation> marks;
    constexpr int kCount = sizeof kLongMarks / sizeof kLongMarks[0];
    for (int i = 0; i < kCount; ++i) {
        const bool under_tube = kLongMarks[i].figure == -20;
        marks.push_back({kLongMarks[i].figure, cx, cy, kLongMarks[i].bearing,
                         under_tube ? kDescent20Inner : kLongMarkInner, under_tube ? kDescent20Outer : kScaleOuter});
        if (i + 1 == kCount) break;
        const LongMark& from = kLongMarks[i];
        const LongMark& to = kLongMarks[i + 1];
        for (int k = 1; k <= kShortMarksBetween; ++k) {
            const double t = double(k) / (kShortMarksBetween + 1);
            marks.push_back({from.figure + t * (to.figure - from.figure), cx, cy,
                             from.bearing + t * (to.bearing - from.bearing), kShortMarkInner, kScaleOuter});
        }
    }
    return marks;
}

// Figures in degrees per second, right positive.
inline std::vector<Graduation> turn_graduations()
{
    const double cx = kNeedlePivot.x + 0.5, cy = kNeedlePivot.y + 0.5;
    const TurnArcCurve curve = turn_arc_curve();
    std::vector<Graduation> marks;
    const double end = kTurnArcPoints[2].bearing;
    for (double side : {-1.0, 1.0})
        marks.push_back({9 * side, cx, cy, side * end, curve.radius(end) - kTurnLegLength,
                         curve.radius(end) + kTurnArcWidth / 2});
    for (int i = 0; i < 2; ++i)
        for (double side : {-1.0, 1.0}) {
            const double bearing = kTurnArcPoints[i].bearing, radius = curve.radius(bearing);
            marks.push_back({3.0 * (i + 1) * side, cx, cy, side * bearing,
                             radius - kTurnArcWidth / 2 - kTurnTickLength, radius});
        }
    const double top = curve.radius(0);
    marks.push_back({0, cx, cy, 0, top - kTurnArcWidth / 2 - kTurnCentreTickLength, top});
    return marks;
}

}  // namespace qor::vsi_layout
