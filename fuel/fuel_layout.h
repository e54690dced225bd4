// What the fuel quantity indicator's records and its art share: the bitmap
// ids, the sizes of the face and of every quantity plate, and where each
// plate's lamp stands. The lit plate is painted to these sizes and the dim
// copy on the face at these positions, so a lamp always covers its plate.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include <array>

#include "frame/layout.h"

namespace qor::fuel_layout {

inline constexpr std::uint32_t kFaceBitmap = 0x1000;
inline constexpr BitmapSize kFaceSize = {250, 395};

inline constexpr int kPlatesPerColumn = 10;

// One quantity plate: its lit bitmap, where the lamp stands (the plate's
// top-left corner on the face) and the plate's size.
struct Plate {
    std::uint32_t bitmap;
    PIXPOINT position;
    BitmapSize size;
};

using Column = std::array<Plate, kPlatesPerColumn>;

// Top to bottom: 60, 50, 45, 40, 35, 30, 25, 20, 15 and the red 12. The
// plate ids run in steps of 0x100 and jump at the red plate.
inline constexpr Column kLeftColumn = {{
    {0x1100, {41, 23}, {66, 31}},
    {0x1200, {41, 60}, {66, 30}},
    {0x1300, {41, 95}, {66, 30}},
    {0x1400, {41, 131}, {66, 30}},
    {0x1500, {41, 168}, {66, 30}},
    {0x1600, {41, 204}, {66, 30}},
    {0x1700, {41, 239}, {66, 30}},
    {0x1800, {41, 276}, {66, 30}},
    {0x1900, {41, 311}, {66, 29}},
    {0x2000, {41, 348}, {67, 29}},
}};

inline constexpr Column kRightColumn = {{
    {0x2100, {142, 23}, {65, 31}},
    {0x2200, {142, 60}, {64, 30}},
    {0x2300, {142, 95}, {64, 30}},
    {0x2400, {142, 131}, {64, 30}},
    {0x2500, {142, 168}, {64, 30}},
    {0x2600, {142, 204}, {64, 30}},
    {0x2700, {142, 239}, {64, 30}},
    {0x2800, {142, 276}, {64, 30}},
    {0x2900, {142, 311}, {64, 29}},
    {0x3000, {142, 348}, {63, 29}},
}};

// The red plate at the foot of each column.
inline constexpr int kRedPlate = kPlatesPerColumn - 1;

}  // namespace qor::fuel_layout
