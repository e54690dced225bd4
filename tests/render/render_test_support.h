// Small bitmaps drawn as text pictures, for the renderer tests.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/draw_list.h"
#include "host/render/render_types.h"

namespace qor::host::testing {

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kNearBlack{8, 8, 8};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kRed{220, 20, 20};
inline constexpr Rgb kGreen{20, 200, 40};
inline constexpr Rgb kBlue{30, 40, 210};
inline constexpr Rgb kGrey{128, 128, 128};

// One character per pixel; '.' is pure black (palette entry 0), every other
// character is looked up in the legend.
inline Bitmap picture(std::vector<std::string> rows, const std::map<char, Rgb>& legend, std::uint32_t id = 0x2000)
{
    Bitmap bitmap;
    bitmap.id = id;
    bitmap.height = static_cast<int>(rows.size());
    bitmap.width = static_cast<int>(rows.at(0).size());
    std::map<char, std::uint8_t> index{{'.', 0}};
    for (const auto& [ch, colour] : legend) {
        const auto next = static_cast<std::uint8_t>(index.size());
        index[ch] = next;
        bitmap.palette[next] = colour;
    }
    for (const std::string& row : rows) {
        if (static_cast<int>(row.size()) != bitmap.width) throw std::invalid_argument("ragged picture");
        for (char ch : row) bitmap.pixels.push_back(index.at(ch));
    }
    return bitmap;
}

inline Bitmap filled(int width, int height, Rgb colour, std::uint32_t id = 0x1000)
{
    return picture(std::vector<std::string>(height, std::string(width, 'c')), {{'c', colour}}, id);
}

inline Rgba8 opaque(Rgb c)
{
    return {c.r, c.g, c.b, 255};
}

}  // namespace qor::host::testing
