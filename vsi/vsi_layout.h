// What the records and the art of qorvsi, the vertical speed, turn and slip
// indicator, both rely on: bitmap ids and sizes, where the needles turn and
// where the ball rests.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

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

}  // namespace qor::vsi_layout
