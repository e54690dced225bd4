// A PNG showing all bitmaps of a module for a person to look at: each one
// enlarged by a whole factor (more for small bitmaps) over a checkerboard that
// shows its transparent pixels, labelled with its id and size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "paint/indexed_bitmap.h"

namespace qor::paint {

// The enlargement used for a bitmap of this size.
int contact_scale(int width, int height);

std::vector<std::uint8_t> contact_sheet_png(std::string_view module, const std::vector<IndexedBitmap>& bitmaps);

}  // namespace qor::paint
