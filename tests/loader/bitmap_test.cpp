// DIB rows come out top row first, padding dropped, palette as RGB.
#include <gtest/gtest.h>

#include "host/loader/resources.h"
#include "tests/loader/loader_fixtures.h"

namespace qor::loader_test {
namespace {

TEST(BitmapResource, BottomUpPaddedRowsComeOutTopFirst)
{
    // Width 3 pads each stored row to 4; image row y holds index y + 1.
    const host::Bitmap bitmap = host::parse_bitmap(make_dib(3, 2), 0x1100, "dib.gau");
    EXPECT_EQ(bitmap.id, 0x1100u);
    ASSERT_EQ(bitmap.pixels.size(), 6u);
    EXPECT_EQ(bitmap.pixels, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(bitmap.index_at(2, 1), 2);
    EXPECT_EQ(bitmap.colour_at(0, 0), (host::Rgb{1, 254, 0}));
    EXPECT_EQ(bitmap.palette[0], host::kTransparentBlack);
}

TEST(BitmapResource, ShortPaletteLeavesTheRestBlack)
{
    Bytes dib = make_dib(2, 1);
    put32(dib, 32, 4);  // biClrUsed: four colours, the rows follow them directly
    dib.erase(dib.begin() + 40 + 4 * 4, dib.begin() + 40 + 256 * 4);
    const host::Bitmap bitmap = host::parse_bitmap(dib, 0x2000, "dib.gau");
    EXPECT_EQ(bitmap.pixels, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(bitmap.palette[3], (host::Rgb{3, 252, 1}));
    EXPECT_EQ(bitmap.palette[4], host::kTransparentBlack);
}

}  // namespace
}  // namespace qor::loader_test
