// An 8-bit palettised bitmap as a gauge module carries it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qor::host {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kTransparentBlack{0, 0, 0};
inline constexpr Rgb kWindowColour{1, 1, 1};

struct Bitmap {
    std::uint32_t id = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::array<Rgb, 256> palette{};
    std::vector<std::uint8_t> pixels;  // width * height palette indices, top row first

    std::uint8_t index_at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    Rgb colour_at(int x, int y) const { return palette[index_at(x, y)]; }
};

}  // namespace qor::host
