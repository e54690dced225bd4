// DIB rows come out top row first, padding dropped, palette as RGB.
#include <gtest/gtest.h>

#include "host/loader/resources.h"
#include "tests/loader/loader_fixtures.h"

namespace qor::loader_test {
namespace {

using Code = std::optional<LoadErrorCode>;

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

// A side may be up to 8192 pixels, whichever side it is; every row of each
// bitmap here is present, so only the side can refuse it.
TEST(BitmapResource, EachSideIsCappedOnItsOwn)
{
    const struct {
        std::int32_t width, height;
        bool accepted;
    } rows[] = {{8192, 1, true}, {1, 8192, true}, {8193, 1, false}, {1, 8193, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        const Code code = error_of([&] { host::parse_bitmap(make_dib(row.width, row.height), 0x1000, "dib.gau"); });
        EXPECT_EQ(code, row.accepted ? std::nullopt : Code(LoadErrorCode::bitmap_malformed));
    }
}

}  // namespace
}  // namespace qor::loader_test
