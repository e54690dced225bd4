// Still PNG files in memory, encoded by libspng: 8-bit RGBA pictures and
// 8-bit palettised bitmaps. Animated PNGs are written elsewhere
// (host/render/png_writer.h): libspng has no APNG chunks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "host/loader/bitmap.h"

namespace qor::host {

// Names what libspng refused.
class PngEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How hard the encoder works: a picture kept as a file (within a few percent
// of the smallest at a quarter of the work), or a quick one for pictures
// that live a fraction of a second (the live view).
enum class PngEffort { still, fastest };

// `rgba`: width x height pixels, 4 bytes each, rows top down.
std::vector<std::uint8_t> encode_rgba_png(int width, int height, std::span<const std::uint8_t> rgba, PngEffort effort);

// `indices`: width x height palette indices, rows top down. The palette is
// written as given, all its entries, in its order.
std::vector<std::uint8_t> encode_palette_png(int width, int height, std::span<const Rgb> palette,
                                             std::span<const std::uint8_t> indices);

}  // namespace qor::host
