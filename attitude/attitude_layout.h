// Where the attitude indicator's parts stand, shared by its records and its
// art: the bitmaps and their sizes, and the corner where the card's window
// bitmap covers the dial.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include "frame/layout.h"

namespace qor::attitude_layout {

constexpr std::uint32_t kDialBitmap = 0x1000;
constexpr BitmapSize kDialSize = {412, 336};

// The card shows through its window bitmap, which covers this square of the
// dial from the card's position.
constexpr std::uint32_t kHorizonCardBitmap = 0x2000;
constexpr BitmapSize kHorizonCardSize = {256, 256};
constexpr std::uint32_t kCardWindowBitmap = kHorizonCardBitmap + 3;
constexpr BitmapSize kCardWindowSize = {199, 199};
constexpr PIXPOINT kCardWindowCorner = {101, 45};

constexpr std::uint32_t kSlipBallBitmap = 0x3000;
constexpr BitmapSize kSlipBallSize = {24, 26};

}  // namespace qor::attitude_layout
