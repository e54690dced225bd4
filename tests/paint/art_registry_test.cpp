// The registry qorpaint paints modules from: what it refuses, and the
// resource script the module build compiles.
#include <gtest/gtest.h>

#include "paint/art_registry.h"
#include "paint/paint_error.h"

namespace qor::paint {
namespace {

IndexedBitmap lamp(std::uint32_t id)
{
    IndexedBitmap bitmap = IndexedBitmap::blank(id, 2, 2);
    bitmap.palette[1] = {250, 40, 40};
    bitmap.at(1, 1) = 1;
    return bitmap;
}

// Both bitmaps carry id 0x2000, so painting this module is expected to fail with
// DuplicateBitmapId.
const ArtRegistrar repeated_id{"test_repeated_id", [] { return std::vector{lamp(0x2000), lamp(0x2000)}; }};
// An id of 0x10000 and an id of 0 (below) are both expected to be refused as BadBitmapId.
const ArtRegistrar id_too_large{"test_id_too_large", [] { return std::vector{lamp(0x10000)}; }};
const ArtRegistrar id_zero{"test_id_zero", [] { return std::vector{lamp(0)}; }};
// This name is registered twice, here and on the next line, which paint_module is expected to
// refuse as DuplicateModule.
const ArtRegistrar registered_twice_a{"test_registered_twice", [] { return std::vector{lamp(0x1000)}; }};
const ArtRegistrar registered_twice_b{"test_registered_twice", [] { return std::vector{lamp(0x1000)}; }};
const ArtRegistrar unwritable{"test_unwritable", [] {
                                  IndexedBitmap bitmap = lamp(0x1000);
                                  // Pixel (1, 1) still uses palette index 1, so a visible pixel
                                  // now has the colour kTransparent, which the table below expects
                                  // to be refused as BlackVisiblePixel.
                                  bitmap.palette[1] = kTransparent;
                                  return std::vector{bitmap};
                              }};
// The ids are registered out of order so that the resource-script test shows them sorted.
const ArtRegistrar lamps{"test_lamps", [] { return std::vector{lamp(0x2500), lamp(0x1000), lamp(0x2000)}; }};

struct RefusedModule {
    const char* module;
    ErrorCode code;
};

// GoogleTest prints a failing parameter with this, showing only the module name.
void PrintTo(const RefusedModule& row, std::ostream* out)
{
    *out << row.module;
}

class RefusedArt : public testing::TestWithParam<RefusedModule> {};

TEST_P(RefusedArt, PaintingRefusesWithItsCode)
{
    // Any PaintError must carry the row's code. Reaching FAIL means paint_module returned without
    // refusing.
    try {
        paint_module(GetParam().module);
        FAIL() << "painted";
    } catch (const PaintError& error) {
        EXPECT_EQ(error.code(), GetParam().code);
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, RefusedArt,
                         testing::Values(RefusedModule{"test_not_registered", ErrorCode::UnknownModule},
                                         RefusedModule{"test_registered_twice", ErrorCode::DuplicateModule},
                                         RefusedModule{"test_repeated_id", ErrorCode::DuplicateBitmapId},
                                         RefusedModule{"test_id_too_large", ErrorCode::BadBitmapId},
                                         RefusedModule{"test_id_zero", ErrorCode::BadBitmapId},
                                         RefusedModule{"test_unwritable", ErrorCode::BlackVisiblePixel}),
                         [](const testing::TestParamInfo<RefusedModule>& info) {
                             // Dropping the five-character "test_" prefix names each case after
                             // its module, e.g. "test_id_zero" becomes "id_zero".
                             return std::string(info.param.module).substr(5);
                         });

TEST(Registry, ResourceScriptListsBitmapsByAscendingId)
{
    // The script lists 0x1000, 0x2000, 0x2500 in that order, although they were registered as
    // 0x2500, 0x1000, 0x2000.
    const std::vector<IndexedBitmap> bitmaps = paint_module("test_lamps");
    EXPECT_EQ(resource_script("test_lamps", bitmaps),
              "LANGUAGE 0x09, 0x01\n"
              "#include \"version.rc\"\n"
              "0x1000 BITMAP \"test_lamps_1000.bmp\"\n"
              "0x2000 BITMAP \"test_lamps_2000.bmp\"\n"
              "0x2500 BITMAP \"test_lamps_2500.bmp\"\n");
}

}  // namespace
}  // namespace qor::paint
