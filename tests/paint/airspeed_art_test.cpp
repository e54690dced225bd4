// The airspeed art against the module it is painted for: every calibration
// point of the needle lies on the mark of its value, the needle's pivot and tip
// are where the needle record says, and painting is repeatable.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "frame/gauge_records.h"
#include "paint/art_registry.h"
#include "paint/bmp_writer.h"

namespace qor::paint {
namespace {

constexpr Rgb kMarkWhite{255, 255, 255};
constexpr Rgb kPointerWhite{252, 252, 252};
constexpr Rgb kBlue{0, 0, 194};
constexpr Rgb kRed{255, 0, 0};

class AirspeedArt : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bitmaps_ = new std::vector<IndexedBitmap>(paint_module("qorasp"));
        module_ = dlopen(QOR_GAUGE_DIR "/qorasp.so", RTLD_NOW | RTLD_LOCAL);
    }
    static void TearDownTestSuite()
    {
        delete bitmaps_;
        if (module_) dlclose(module_);
    }

    static const IndexedBitmap& dial() { return (*bitmaps_)[0]; }
    static const IndexedBitmap& needle() { return (*bitmaps_)[1]; }

    // The needle as the module defines it: the dial's one child.
    static const NEEDLE_ELEMENT* needle_record()
    {
        if (!module_) return nullptr;
        const auto* linkage = static_cast<const LINKAGE*>(dlsym(module_, "Linkage"));
        if (!linkage) return nullptr;
        const ELEMENT_HEADER* root = *linkage->gauge_list[0]->elements_list;
        return reinterpret_cast<const NEEDLE_ELEMENT*>(root->next_elements[0]);
    }

    static std::vector<IndexedBitmap>* bitmaps_;
    static void* module_;
};

std::vector<IndexedBitmap>* AirspeedArt::bitmaps_ = nullptr;
void* AirspeedArt::module_ = nullptr;

TEST_F(AirspeedArt, DialAndNeedleSizes)
{
    ASSERT_EQ(bitmaps_->size(), 2u);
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
    ASSERT_NE(record, nullptr) << dlerror();
    ASSERT_EQ(record->nonlinearity_count, 10u);
    for (std::uint32_t i = 0; i < record->nonlinearity_count; ++i) {
        const NONLINEARITY& entry = record->nonlinearity_table[i];
        if (entry.value == 0.0) continue;  // the unmarked gap at the top
        SCOPED_TRACE(std::to_string(static_cast<int>(entry.value)) + " km/h");
        const Rgb expected = entry.value == 200.0 ? kBlue : entry.value == 400.0 ? kRed : kMarkWhite;
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy) {
            for (int dx = -1; dx <= 1 && !found; ++dx) {
                found = dial().colour_at(entry.pt.x + dx, entry.pt.y + dy) == expected;
            }
        }
        EXPECT_TRUE(found) << "point (" << entry.pt.x << ", " << entry.pt.y << ")";
    }
}

TEST_F(AirspeedArt, PivotIsFirstWhitePixelOfMiddleRowAndTipIsLastColumn)
{
    const NEEDLE_ELEMENT* record = needle_record();
    ASSERT_NE(record, nullptr) << dlerror();
    const int pivot_x = record->header.offset.x, middle = record->header.offset.y;
    ASSERT_EQ(pivot_x, 66);
    ASSERT_EQ(middle, 8);
    for (int x = 0; x < pivot_x; ++x) EXPECT_NE(needle().colour_at(x, middle), kPointerWhite) << "x " << x;
    EXPECT_EQ(needle().colour_at(pivot_x, middle), kPointerWhite);
    EXPECT_EQ(needle().colour_at(173, middle), kPointerWhite);
    EXPECT_EQ(needle().colour_at(172, middle - 1), kNearBlack);  // the tip's dark edge
}

std::vector<char> read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(AirspeedArt, PaintingTwiceWritesTheSameBytes)
{
    const std::filesystem::path base = std::filesystem::temp_directory_path() / ("qor_paint_twice_" + std::to_string(getpid()));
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
