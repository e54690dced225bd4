// The quantiser: named colours come out exact, visible pixels never black or
// the window colour, transparency by alpha, the same bytes every time.
#include <gtest/gtest.h>

#include <string>

#include "paint/bmp_writer.h"
#include "paint/quantise.h"

namespace qor::paint {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlue{0, 0, 194};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kFace{32, 32, 32};

// 64 x 64: four flat quarters in named colours cut by a band of thousands of
// other colours, a few pixels of black and of the window colour, and a
// transparent edge of falling alpha.
RgbaImage busy_image()
{
    RgbaImage image(64, 64);
    const Rgb quarters[] = {kWhite, kBlue, kRed, kFace};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Rgb flat = quarters[(y / 32) * 2 + x / 32];
            image.at(x, y) = {flat.r, flat.g, flat.b, 255};
            if (x >= 24 && x < 40) {
                image.at(x, y) = {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 4),
                                  static_cast<std::uint8_t>(x * y), 255};
            }
        }
    }
    image.at(2, 2) = {0, 0, 0, 255};
    image.at(3, 2) = {1, 1, 1, 255};
    image.at(4, 2) = {1, 1, 1, 255};
    image.at(0, 63) = {200, 200, 200, 127};  // just under half: transparent
    image.at(1, 63) = {200, 200, 200, 128};  // half: visible
    return image;
}

struct QuantiseCase {
    const char* name;
    bool sprite_window;
};

void PrintTo(const QuantiseCase& row, std::ostream* out)
{
    *out << row.name;
}

class Quantise : public testing::TestWithParam<QuantiseCase> {};

TEST_P(Quantise, NamedColoursExactAndNoVisibleBlackOrStrayWindow)
{
    const bool window = GetParam().sprite_window;
    const RgbaImage image = busy_image();
    const IndexedBitmap bitmap =
        quantise(0x1000, image, {.exact_colours = {kWhite, kBlue, kRed, kFace}, .sprite_window = window});

    EXPECT_EQ(bitmap.palette[0], kTransparent);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const Rgba source = image.at(x, y);
            const Rgb out = bitmap.colour_at(x, y);
            if (!source.visible()) {
                EXPECT_EQ(bitmap.at(x, y), 0);
                continue;
            }
            EXPECT_NE(bitmap.at(x, y), 0);
            EXPECT_NE(out, kTransparent);
            if (source.rgb() == kWindowColour && window) {
                EXPECT_EQ(bitmap.at(x, y), kWindowIndex);
            } else {
                EXPECT_NE(out, kWindowColour);
            }
            for (Rgb named : {kWhite, kBlue, kRed, kFace}) {
                if (source.rgb() == named) EXPECT_EQ(out, named);
            }
        }
    }
    EXPECT_EQ(bitmap.colour_at(2, 2), kNearBlack);
    EXPECT_NO_THROW(encode_bmp(bitmap));
}

TEST_P(Quantise, SameImageSameBytes)
{
    const QuantiseOptions options{.exact_colours = {kFace}, .sprite_window = GetParam().sprite_window};
    EXPECT_EQ(encode_bmp(quantise(0x1000, busy_image(), options)), encode_bmp(quantise(0x1000, busy_image(), options)));
}

INSTANTIATE_TEST_SUITE_P(Paint, Quantise,
                         testing::Values(QuantiseCase{"plain", false}, QuantiseCase{"sprite_window", true}),
                         [](const testing::TestParamInfo<QuantiseCase>& info) { return info.param.name; });

// With few colours nothing is reduced: every colour keeps its exact value.
TEST(Quantise, FewColoursAllExact)
{
    RgbaImage image(15, 17);  // 255 colours: exactly what the palette holds
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 15; ++x)
            image.at(x, y) = {static_cast<std::uint8_t>(x * 16 + 3), static_cast<std::uint8_t>(y * 15 + 5), 77, 255};
    }
    const IndexedBitmap bitmap = quantise(0x2000, image);
    for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 15; ++x) EXPECT_EQ(bitmap.colour_at(x, y), image.at(x, y).rgb());
    }
}

}  // namespace
}  // namespace qor::paint
