// The painted result: an 8-bit palettised bitmap as a module carries it, and
// the RGBA image that art paints before it is indexed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor::paint {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend constexpr bool operator==(Rgb, Rgb) = default;
    // A total order, so colour tables sort the same way on every run.
    constexpr std::uint32_t key() const { return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b; }
};

// Colours with a fixed meaning in every bitmap.
inline constexpr Rgb kTransparent{0, 0, 0};   // palette entry 0, never drawn
inline constexpr Rgb kWindowColour{1, 1, 1};  // a sprite window's opening
inline constexpr Rgb kNearBlack{8, 8, 8};     // what visible black becomes
inline constexpr std::uint8_t kWindowIndex = 128;

// Largest width or height the writer accepts.
inline constexpr int kMaxBitmapSide = 4096;

struct IndexedBitmap {
    std::uint32_t id = 0;  // resource id, 0x1000 for the background
    int width = 0;
    int height = 0;
    std::array<Rgb, 256> palette{};    // entry 0 black: transparent
    std::vector<std::uint8_t> pixels;  // palette indices, top row first
    bool sprite_window = false;        // may use kWindowColour for its opening

    // A bitmap of the given size, every pixel transparent, palette all black.
    static IndexedBitmap blank(std::uint32_t id, int width, int height);

    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    Rgb colour_at(int x, int y) const { return palette[at(x, y)]; }
};

// "0x1000": how messages and the contact sheet name a bitmap.
std::string bitmap_label(std::uint32_t id);

// A pixel-for-pixel copy of a rectangle of another bitmap, with its palette,
// under a new id. The rectangle must lie inside the source.
IndexedBitmap crop(const IndexedBitmap& source, std::uint32_t id, int x, int y, int width, int height);

// Turns the pixels for which in_window(x, y) holds into the window colour at
// palette entry window_index and declares the bitmap a sprite window. Other
// pixels that used that entry move to a free entry with the same colour.
void open_window(IndexedBitmap& bitmap, const std::function<bool(int x, int y)>& in_window,
                 std::uint8_t window_index = kWindowIndex);

// Straight (not premultiplied) RGBA, top row first.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend constexpr bool operator==(Rgba, Rgba) = default;
    constexpr Rgb rgb() const { return {r, g, b}; }
    // Alpha below one half is transparent in an indexed bitmap.
    constexpr bool visible() const { return a >= 128; }
};

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;

    RgbaImage() = default;
    RgbaImage(int width, int height);
    Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Index 0 becomes fully transparent, every other index its opaque colour.
RgbaImage to_rgba(const IndexedBitmap& bitmap);

}  // namespace qor::paint
