// A module bitmap as an 8-bit palettised PNG: the bitmap's own 256-entry
// palette and its pixel indices unchanged, so an extracted bitmap keeps
// exactly the colours (and the palette order) the module carries. Native
// build only (libspng); the i386 build inspects without extracting.
#pragma once

#include <cstdint>
#include <vector>

#include "host/loader/bitmap.h"

namespace qor::host {

// A complete PNG file in memory. The bitmap must hold width x height pixels.
std::vector<std::uint8_t> encode_indexed_png(const Bitmap& bitmap);

}  // namespace qor::host
