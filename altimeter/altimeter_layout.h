// Where the altimeter's parts stand, shared by its records and its art: the
// bitmaps and their sizes, the pointers' common pivot and the pivot inside
// each pointer bitmap, and the pressure window's corner on the dial.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include <vector>

#include "frame/layout.h"

namespace qor::altimeter_layout {

constexpr std::uint32_t kDialBitmap = 0x1000;
constexpr BitmapSize kDialSize = {310, 351};

// The barometric card turns behind its window; the window bitmap's top-left
// corner stands on the card's position.
constexpr std::uint32_t kPressureCardBitmap = 0x1500;
constexpr BitmapSize kPressureCardSize = {256, 256};
constexpr std::uint32_t kPressureWindowBitmap = kPressureCardBitmap + 3;
constexpr BitmapSize kPressureWindowSize = {37, 49};
constexpr PIXPOINT kPressureWindowCorner = {223, 127};

// The three pointers turn about the centre of the dial.
constexpr PIXPOINT kPivot = {154, 155};

constexpr std::uint32_t kLongNeedleBitmap = 0x4000;
constexpr BitmapSize kLongNeedleSize = {174, 17};
constexpr PIXPOINT kLongNeedlePivotInBitmap = {50, 7};

constexpr std::uint32_t kShortNeedleBitmap = 0x4500;
constexpr BitmapSize kShortNeedleSize = {104, 27};
constexpr PIXPOINT kShortNeedlePivotInBitmap = {15, 12};

constexpr std::uint32_t kTrianglePointerBitmap = 0x5000;
constexpr BitmapSize kTrianglePointerSize = {187, 128};
constexpr PIXPOINT kTrianglePointerPivotInBitmap = {67, 60};

// ---- the scale as painted -----------------------------------------------------------
// 100 marks about the pivot, one per 10 metres of the long needle (100 metres
// of the short one), every fifth long.
constexpr int kMarkCount = 100;
constexpr double kMarkOuter = 124;
constexpr double kLongMarkInner = 108;
constexpr double kShortMarkInner = 115;

// Figures in metres of the long needle.
inline std::vector<Graduation> graduations()
{
    std::vector<Graduation> marks;
    for (int mark = 0; mark < kMarkCount; ++mark)
        marks.push_back({10.0 * mark, kPivot.x + 0.5, kPivot.y + 0.5, mark * 360.0 / kMarkCount,
                         mark % 5 == 0 ? kLongMarkInner : kShortMarkInner, kMarkOuter});
    return marks;
}

}  // namespace qor::altimeter_layout
