// What the gear position lights' records and art share: the two editions,
// bitmap ids and sizes, and where the three lamps stand on the strip.
#pragma once

// A table of numbers, aligned by hand.
// clang-format off

#include "frame/layout.h"

namespace qor::gear_lights_layout {

// Which strip a module is: red while a leg travels, green while it is down.
enum class Edition { red, green };

struct EditionNames {
    const char* module_file;
    const char* gauge_name;
};

constexpr EditionNames names(Edition edition)
{
    return edition == Edition::red ? EditionNames{"qorgear_r", "qorgear_red"}
                                   : EditionNames{"qorgear_g", "qorgear_green"};
}

constexpr std::uint32_t kStripBitmap = 0x1000;
constexpr std::uint32_t kLampBitmaps[3] = {0x2000, 0x3000, 0x4000};   // left, middle, right

constexpr BitmapSize kStripSize = {126, 41};
constexpr BitmapSize kLampSize = {42, 41};

// One housing per 42-pixel column; each lamp icon lies on its own column.
constexpr int kColumnWidth = 42;
constexpr PIXPOINT kLampPositions[3] = {{0, 0}, {kColumnWidth, 0}, {2 * kColumnWidth, 0}};

}  // namespace qor::gear_lights_layout
