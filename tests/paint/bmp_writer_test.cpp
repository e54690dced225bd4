// The BMP writer: what it refuses, and the exact bytes it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "paint/bmp_writer.h"
#include "paint/paint_error.h"
#include "paint/quantise.h"

namespace qor::paint {
namespace {

// 5 x 3: a width that needs 3 bytes of padding per row.
IndexedBitmap small_bitmap()
{
    // Pixel (x, y) holds index 10 y + x, so rows hold 0..4, 10..14 and 20..24, and each entry i
    // from 1 up is {i, 20, 30}; entry 0 stays as blank() leaves it and only pixel (0,0) uses it.
    IndexedBitmap bitmap = IndexedBitmap::blank(0x2000, 5, 3);
    for (int i = 1; i < 256; ++i) bitmap.palette[i] = {static_cast<std::uint8_t>(i), 20, 30};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) bitmap.at(x, y) = static_cast<std::uint8_t>(10 * y + x);  // (0,0) transparent
    }
    return bitmap;
}

// One way to spoil the valid small bitmap, with the error code the writer must throw for it.
struct RefusedCase {
    const char* name;
    std::function<void(IndexedBitmap&)> spoil;
    ErrorCode code;
};

const RefusedCase kRefused[] = {
    {"zero_width", [](IndexedBitmap& b) { b.width = 0; }, ErrorCode::BadSize},
    {"negative_height", [](IndexedBitmap& b) { b.height = -3; }, ErrorCode::BadSize},
    {"huge_width", [](IndexedBitmap& b) { b.width = kMaxBitmapSide + 1; }, ErrorCode::BadSize},
    {"huge_height", [](IndexedBitmap& b) { b.height = kMaxBitmapSide + 1; }, ErrorCode::BadSize},
    {"fewer_pixels_than_size", [](IndexedBitmap& b) { b.pixels.pop_back(); }, ErrorCode::PixelCountMismatch},
    {"entry_zero_not_black",
     [](IndexedBitmap& b) {
         // One step off black in blue, so the check on entry 0 is exact, not a tolerance.
         b.palette[0] = {0, 0, 1};
     },
     ErrorCode::PaletteEntryZeroNotBlack},
    {"visible_pixel_black", [](IndexedBitmap& b) { b.palette[b.at(4, 2)] = kTransparent; },
     ErrorCode::BlackVisiblePixel},
    {"window_colour_outside_window", [](IndexedBitmap& b) { b.palette[b.at(1, 0)] = kWindowColour; },
     ErrorCode::WindowColourOutsideWindow},
};

// Lets gtest print a failing case by its name rather than by its bytes.
void PrintTo(const RefusedCase& row, std::ostream* out)
{
    *out << row.name;
}

class RefusedBitmap : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedBitmap, WriterRefusesWithItsCode)
{
    IndexedBitmap bitmap = small_bitmap();
    // Spoil a fresh copy, so no case sees another case's change.
    GetParam().spoil(bitmap);
    try {
        encode_bmp(bitmap);
        // Reached only if encode_bmp returned; an exception of another type escapes the catch and
        // gtest fails the test for it.
        FAIL() << "written";
    } catch (const PaintError& error) {
        EXPECT_EQ(error.code(), GetParam().code);
    }
}

// Names each instance after its row, e.g.
// Writer/RefusedBitmap.WriterRefusesWithItsCode/zero_width.
INSTANTIATE_TEST_SUITE_P(Writer, RefusedBitmap, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(Writer, AcceptsWindowColourInSpriteWindowAndNearBlack)
{
    IndexedBitmap bitmap = small_bitmap();
    // Index 1 is visible at (1,0); with sprite_window set, the window colour is allowed there, and
    // near black stands in for visible black.
    bitmap.palette[bitmap.at(1, 0)] = kWindowColour;
    bitmap.palette[bitmap.at(2, 0)] = kNearBlack;
    bitmap.sprite_window = true;
    EXPECT_NO_THROW(encode_bmp(bitmap));
}

std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t value;
    // memcpy reads the field at odd offsets such as 2 or 22 without an aligned load.
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t u16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

TEST(Writer, BytesAreHeaderPaletteAndPaddedRowsBottomUp)
{
    const IndexedBitmap bitmap = small_bitmap();
    const std::vector<std::uint8_t> bytes = encode_bmp(bitmap);
    // Pixel data starts after the 14-byte file header, the 40-byte info header and 256 four-byte
    // palette entries, 1078 bytes in.
    constexpr std::size_t kPixels = 14 + 40 + 1024;
    // Five one-byte pixels rounded up to a multiple of 4 give 8 bytes per row.
    constexpr std::size_t kStride = 8;
    ASSERT_EQ(bytes.size(), kPixels + 3 * kStride);

    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(u32(bytes, 2), bytes.size());
    EXPECT_EQ(u32(bytes, 6), 0u);
    EXPECT_EQ(u32(bytes, 10), kPixels);
    EXPECT_EQ(u32(bytes, 14), 40u);
    EXPECT_EQ(u32(bytes, 18), 5u);
    EXPECT_EQ(u32(bytes, 22), 3u);  // positive: bottom-up
    EXPECT_EQ(u16(bytes, 26), 1u);
    EXPECT_EQ(u16(bytes, 28), 8u);
    EXPECT_EQ(u32(bytes, 30), 0u);  // BI_RGB
    EXPECT_EQ(u32(bytes, 34), 3 * kStride);
    EXPECT_EQ(u32(bytes, 46), 256u);

    // Palette entries are blue, green, red, 0.
    EXPECT_EQ(u32(bytes, 54), 0u);
    // Entry 7 is {7, 20, 30}, stored as bytes 30, 20, 7, 0, which read back as 0x0007141E.
    EXPECT_EQ(u32(bytes, 54 + 4 * 7), 0x0007141Eu);

    for (int stored = 0; stored < 3; ++stored) {
        // Bottom-up: stored row 0 is bitmap row 2, stored row 2 is row 0.
        const int y = 2 - stored;
        SCOPED_TRACE("stored row " + std::to_string(stored));
        for (int x = 0; x < 5; ++x) EXPECT_EQ(bytes[kPixels + stored * kStride + x], bitmap.at(x, y));
        for (int pad = 5; pad < 8; ++pad) EXPECT_EQ(bytes[kPixels + stored * kStride + pad], 0);
    }
}

// The attitude card's companion: a copy of part of the dial whose opening is
// turned to the window colour at entry 128.
TEST(Window, OpeningTakesEntry128AndDisplacedColourKeepsItsLook)
{
    IndexedBitmap dial = IndexedBitmap::blank(0x1000, 6, 4);
    dial.palette[128] = {200, 10, 10};
    dial.palette[5] = {40, 40, 40};
    for (int x = 0; x < 6; ++x) dial.at(x, 0) = 128;
    for (int y = 1; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) dial.at(x, y) = 5;
    }

    // Cuts columns 1 to 4 and rows 0 to 2, so window (x, y) is dial (x + 1, y), as the check below
    // assumes.
    IndexedBitmap window = crop(dial, 0x2003, 1, 0, 4, 3);
    open_window(window, [](int x, int y) { return y == 2 && x >= 1 && x <= 2; });

    EXPECT_TRUE(window.sprite_window);
    EXPECT_EQ(window.palette[kWindowIndex], kWindowColour);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const bool opening = y == 2 && (x == 1 || x == 2);
            EXPECT_EQ(window.at(x, y) == kWindowIndex, opening);
            // Row 0 used entry 128 in the dial; after the window colour takes that entry those
            // pixels must still show {200, 10, 10}.
            if (!opening) EXPECT_EQ(window.colour_at(x, y), dial.colour_at(x + 1, y));
        }
    }
    EXPECT_NO_THROW(encode_bmp(window));

    // Columns 3 to 6 run one past the dial's width of 6.
    EXPECT_THROW(crop(dial, 0x2003, 3, 0, 4, 3), PaintError);
}

TEST(IndexExactly, RefusesMoreColoursThanThePaletteHolds)
{
    RgbaImage image(300, 1);
    // 300 distinct colours, (x mod 256, x / 256, 9), which 256 entries cannot hold.
    for (int x = 0; x < 300; ++x)
        image.at(x, 0) = {static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(x / 256), 9, 255};
    try {
        index_exactly(0x1000, image);
        FAIL() << "indexed";
    } catch (const PaintError& error) {
        EXPECT_EQ(error.code(), ErrorCode::TooManyColours);
    }
}

}  // namespace
}  // namespace qor::paint
