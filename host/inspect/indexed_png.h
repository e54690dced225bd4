// A module bitmap as an 8-bit palettised PNG: the bitmap's own 256-entry
// palette and its pixel indices unchanged, so an extracted bitmap keeps
// exactly the colours (and the palette order) the module carries. The image
// data goes into stored deflate blocks: gauge bitmaps are small, and the
// writer needs no compression library in any build.
#pragma once

#include <cstdint>
#include <vector>

#include "host/loader/bitmap.h"

namespace qor::host {

// A complete PNG file in memory. The bitmap must hold width x height pixels.
std::vector<std::uint8_t> encode_indexed_png(const Bitmap& bitmap);

}  // namespace qor::host
