// Where the warning panel's parts stand, shared by its records and its art:
// the panel bitmap and, for each of the eight windows, the lit plate's bitmap,
// where it lies on the panel (the lamp's position) and its size. The panel's
// dim plate is painted on exactly that rectangle, so a lit lamp covers it.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include "frame/layout.h"

namespace qor::warn_layout {

constexpr std::uint32_t kPanelBitmap = 0x1000;
constexpr BitmapSize kPanelSize = {548, 154};

struct Plate {
    std::uint32_t bitmap;
    PIXPOINT position;
    BitmapSize size;
};

// Top row, left to right.
constexpr Plate kStallingSpeed    = {.bitmap = 0x2000, .position = {21, 17},  .size = {96, 48}};
constexpr Plate kApproachStall    = {.bitmap = 0x3000, .position = {158, 17}, .size = {96, 49}};
constexpr Plate kChipDetector     = {.bitmap = 0x4000, .position = {295, 17}, .size = {96, 48}};
constexpr Plate kGeneratorFailure = {.bitmap = 0x5000, .position = {433, 17}, .size = {97, 48}};
// Bottom row, left to right. Stall Warn Heating has a lit plate but no lamp.
constexpr Plate kMaxLoadLimit      = {.bitmap = 0x2500, .position = {21, 93},  .size = {96, 48}};
constexpr Plate kGyrocompUncoupled = {.bitmap = 0x3500, .position = {158, 93}, .size = {96, 48}};
constexpr Plate kStallWarnHeating  = {.bitmap = 0x4500, .position = {295, 93}, .size = {96, 48}};
constexpr Plate kPitotHeating      = {.bitmap = 0x5500, .position = {433, 93}, .size = {96, 48}};

}  // namespace qor::warn_layout
