// The airspeed art against the module it is painted for: every calibration
// point of the needle lies on the mark of its value, the needle's pivot and tip
// are where the needle record says, and painting is repeatable.
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "paint/bmp_writer.h"
#include "tests/paint/art_test_support.h"

namespace qor::paint {
namespace {

constexpr Rgb kMarkWhite{255, 255, 255};
constexpr Rgb kPointerWhite{252, 252, 252};
constexpr Rgb kBlue{48, 112, 255};
constexpr Rgb kRed{255, 0, 0};

class AirspeedArt : public ArtTest<AirspeedArt> {
public:
    static constexpr const char* kModule = "qorasp";

protected:
    static const IndexedBitmap& dial() { return art_->bitmaps()[0]; }
    static const IndexedBitmap& needle() { return art_->bitmaps()[1]; }

    // The needle as the module defines it: the dial's one child.
    static const NEEDLE_ELEMENT* needle_record()
    {
        const ELEMENT_HEADER* root = art_->root();
        return root ? reinterpret_cast<const NEEDLE_ELEMENT*>(root->next_elements[0]) : nullptr;
    }
};

TEST_F(AirspeedArt, DialAndNeedleSizes)
{
    ASSERT_EQ(art_->bitmaps().size(), 2u);
    EXPECT_EQ(dial().id, 0x1000u);
    EXPECT_EQ(dial().width, 311);
    EXPECT_EQ(dial().height, 311);
    EXPECT_EQ(needle().id, 0x2000u);
    EXPECT_EQ(needle().width, 174);
    EXPECT_EQ(needle().height, 17);
}

// Within one pixel of each calibration point there is a pixel of the mark's
// own colour: white, the blue bar at 200, the red bar at 400.
TEST_F(AirspeedArt, CalibrationPointsLieOnTheirMarks)
{
    const NEEDLE_ELEMENT* record = needle_record();
    ASSERT_NE(record, nullptr) << art_->load_error();
    ASSERT_EQ(record->nonlinearity_count, 10u);
    for (std::uint32_t i = 0; i < record->nonlinearity_count; ++i) {
        const NONLINEARITY& entry = record->nonlinearity_table[i];
        if (entry.value == 0.0) continue;  // the unmarked gap at the top
        SCOPED_TRACE(std::to_string(static_cast<int>(entry.value)) + " km/h");
        const Rgb expected = entry.value == 200.0 ? kBlue : entry.value == 400.0 ? kRed : kMarkWhite;
        EXPECT_TRUE(colour_near(dial(), entry.pt.x, entry.pt.y, expected))
            << "point (" << entry.pt.x << ", " << entry.pt.y << ")";
    }
}

TEST_F(AirspeedArt, PivotIsFirstWhitePixelOfMiddleRowAndTipIsLastColumn)
{
    const NEEDLE_ELEMENT* record = needle_record();
    ASSERT_NE(record, nullptr) << art_->load_error();
    const int pivot_x = record->header.offset.x, middle = record->header.offset.y;
    ASSERT_EQ(pivot_x, 66);
    ASSERT_EQ(middle, 8);
    for (int x = 0; x < pivot_x; ++x) EXPECT_NE(needle().colour_at(x, middle), kPointerWhite) << "x " << x;
    EXPECT_EQ(needle().colour_at(pivot_x, middle), kPointerWhite);
    EXPECT_EQ(needle().colour_at(173, middle), kPointerWhite);
    EXPECT_EQ(needle().colour_at(172, middle - 1), kNearBlack);  // the tip's dark edge
}

// Each numeral's ink fills its box and stays in it: the bright part of the
// figures reaches within a pixel of every side of the box, and no bright pixel
// stands just outside the box but where the marks run. The coloured bars keep
// two pixels clear of every figure, so none reads as part of a numeral.
TEST_F(AirspeedArt, NumeralsFillTheirBoxes)
{
    struct NumeralBox {
        const char* text;
        int x_first, x_last, y_first, y_last;
    };
    constexpr NumeralBox kNumerals[] = {
        {"5", 164, 179, 53, 75},    {"10", 197, 231, 81, 103},  {"15", 222, 256, 145, 167},
        {"20", 191, 225, 204, 226}, {"25", 135, 169, 234, 256}, {"30", 80, 114, 207, 229},
        {"35", 52, 86, 143, 165},   {"40", 79, 113, 80, 102},   {"45", 110, 144, 53, 75},
    };
    const auto bright = [](Rgb c) { return std::min({c.r, c.g, c.b}) >= 160; };
    const auto among_marks = [](int x, int y) { return std::hypot(x + 0.5 - 155.5, y + 0.5 - 153.5) >= 103; };
    for (const NumeralBox& numeral : kNumerals) {
        SCOPED_TRACE(numeral.text);
        int left = 1000, right = -1, top = 1000, bottom = -1, strays = 0;
        for (int y = numeral.y_first - 1; y <= numeral.y_last + 1; ++y) {
            for (int x = numeral.x_first - 1; x <= numeral.x_last + 1; ++x) {
                if (!bright(dial().colour_at(x, y))) continue;
                const bool inside =
                    x >= numeral.x_first && x <= numeral.x_last && y >= numeral.y_first && y <= numeral.y_last;
                if (!inside) {
                    strays += !among_marks(x, y);
                    continue;
                }
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        EXPECT_LE(left, numeral.x_first + 1);
        EXPECT_GE(right, numeral.x_last - 1);
        EXPECT_LE(top, numeral.y_first + 1);
        EXPECT_GE(bottom, numeral.y_last - 1);
        EXPECT_EQ(strays, 0) << "bright pixels just outside the box";
        for (int y = numeral.y_first - 2; y <= numeral.y_last + 2; ++y)
            for (int x = numeral.x_first - 2; x <= numeral.x_last + 2; ++x)
                EXPECT_TRUE(dial().colour_at(x, y) != kBlue && dial().colour_at(x, y) != kRed)
                    << "a bar touches the figure at (" << x << ", " << y << ")";
    }
}

// The 1 of "10" and "15" is whole: a figure of its own at least a third as
// wide as the numeral (a bare stem squeezed beside the other figure is not),
// with a flag that reaches at least two pixels further left in the upper rows
// than its stem does halfway down, so it does not read as an l.
TEST_F(AirspeedArt, TheOneOfTenAndFifteenIsWhole)
{
    struct NumeralBox {
        const char* text;
        int x_first, x_last, y_first, y_last;
    };
    constexpr NumeralBox kNumeralsWithOne[] = {{"10", 197, 231, 81, 103}, {"15", 222, 256, 145, 167}};
    const auto bright = [](Rgb c) { return std::min({c.r, c.g, c.b}) >= 160; };
    for (const NumeralBox& numeral : kNumeralsWithOne) {
        SCOPED_TRACE(numeral.text);
        // The first figure ends at the first column without bright ink.
        int figure_end = numeral.x_first;
        const auto column_has_ink = [&](int x) {
            for (int y = numeral.y_first; y <= numeral.y_last; ++y)
                if (bright(dial().colour_at(x, y))) return true;
            return false;
        };
        while (figure_end <= numeral.x_last && column_has_ink(figure_end)) ++figure_end;
        ASSERT_LT(figure_end, numeral.x_last) << "no gap between the figures";
        const auto leftmost_ink = [&](int y) {
            for (int x = numeral.x_first; x < figure_end; ++x)
                if (bright(dial().colour_at(x, y))) return x;
            return figure_end;
        };
        const int stem_left = leftmost_ink((numeral.y_first + numeral.y_last) / 2);
        int flag_left = figure_end;
        const int flag_rows = (numeral.y_last - numeral.y_first + 1) / 3;
        for (int y = numeral.y_first; y < numeral.y_first + flag_rows; ++y)
            flag_left = std::min(flag_left, leftmost_ink(y));
        EXPECT_LE(flag_left, stem_left - 2) << "stem from x " << stem_left << ", flag from x " << flag_left;
        EXPECT_GE(3 * (figure_end - numeral.x_first), numeral.x_last - numeral.x_first + 1)
            << "the 1 spans x " << numeral.x_first << " to " << figure_end - 1;
    }
}

std::vector<char> read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(AirspeedArt, PaintingTwiceWritesTheSameBytes)
{
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("qor_paint_twice_" + std::to_string(getpid()));
    std::filesystem::remove_all(base);
    write_module("qorasp", base / "first");
    write_module("qorasp", base / "second");
    for (const char* name : {"qorasp_1000.bmp", "qorasp_2000.bmp", "bitmaps.rc", "qorasp_contact.png"}) {
        SCOPED_TRACE(name);
        const std::vector<char> first = read_file(base / "first" / name);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, read_file(base / "second" / name));
    }
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace qor::paint
