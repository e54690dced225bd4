// RGBA to 8-bit palettised: deterministic, entry 0 reserved for transparency.
//
// Pixels with alpha below one half become index 0. Visible pixels never come
// out pure black (they are nudged to kNearBlack) and never the window colour,
// unless the bitmap is a sprite window and the pixel is exactly that colour,
// which then sits at kWindowIndex. When the image has more colours than the
// palette holds, the named colours and the most frequent ones keep their own
// entries and only the rest is reduced (median cut), so flat areas keep the
// exact colours the art gives them.
#pragma once

#include <cstdint>
#include <vector>

#include "paint/indexed_bitmap.h"

namespace qor::paint {

struct QuantiseOptions {
    // Colours that must come out exactly wherever the image uses them.
    std::vector<Rgb> exact_colours;
    // Pixels of exactly kWindowColour form the opening of a sprite window.
    bool sprite_window = false;
    // How many of the most frequent other colours keep their own entry before
    // the rest is reduced.
    int frequent_exact = 96;
};

IndexedBitmap quantise(std::uint32_t id, const RgbaImage& image, const QuantiseOptions& options = {});

// Every visible colour gets its own entry; more than the palette holds (255
// visible colours, 254 with a window) is an error. For pixel-exact art such as
// needles described row by row.
IndexedBitmap index_exactly(std::uint32_t id, const RgbaImage& image, bool sprite_window = false);

}  // namespace qor::paint
