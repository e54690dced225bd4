// What the gear lever's records and art share: bitmap ids and sizes, where
// the gate and the two lever pictures stand, and the click area.
//
// The gate stands at (3, 51), its slot at x 18-32, y 52-161 on the gauge.
// The lever-up picture hangs from the top with its knob above the slot; the
// lever-down picture, its mirror image, stands 103 pixels lower with the knob
// below the slot. The gauge reaches from (0, 0) to the lever-down picture's
// foot: 50 x 213 pixels.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include "frame/layout.h"

namespace qor::gearlever_layout {

constexpr std::uint32_t kGateBitmap = 0x1000;
constexpr std::uint32_t kLeverUpBitmap = 0x2000;
constexpr std::uint32_t kLeverDownBitmap = 0x3000;

constexpr BitmapSize kGateSize = {32, 112};
constexpr BitmapSize kLeverSize = {50, 110};

constexpr PIXPOINT kGatePosition = {3, 51};
constexpr PIXPOINT kLeverUpPosition = {0, 0};
constexpr PIXPOINT kLeverDownPosition = {0, 103};

// The one click area, over both lever positions.
constexpr PIXBOX kLeverArea = {0, 0, 50, 220};

}  // namespace qor::gearlever_layout
