// The shipped modules read without running them: the win32 build's .gau and
// this build's .so, in either build. A report must hold what the module's
// definitions hold, and the two files of one module must report the same
// records whatever their format and pointer width.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <map>
#include <sstream>

#include "host/inspect/inspect.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/byte_reader.h"

#if defined(QOR_TEST_PNG_DECODER)
#include <cairo.h>
#endif

namespace qor::inspect_test {
namespace {

namespace fs = std::filesystem;
using host::InspectReport;

// A label that becomes the test-name suffix, and the file's path.
struct ShippedFile {
    const char* name;
    fs::path path;
};

std::ostream& operator<<(std::ostream& out, const ShippedFile& file)
{
    return out << file.name;
}

class ShippedModule : public ::testing::TestWithParam<ShippedFile> {
protected:
    void SetUp() override
    {
        // A module not built in this configuration skips rather than fails. Otherwise the file is
        // inspected once per test with default options, and report_ serves every accessor.
        if (!fs::exists(GetParam().path)) GTEST_SKIP() << GetParam().path << " is not built";
        report_ = host::inspect_module(GetParam().path, {});
    }

    // at(0) throws if the report has no gauge. Tests that depend on the count assert it first.
    const host::GaugeEntry& gauge() const { return report_.gauges.at(0); }
    std::uint64_t linkage_field(const std::string& name) const
    {
        for (const auto& field : report_.linkage)
            if (field.name == name) return field.value;
        // A missing field is a non-fatal failure, and 0 is returned so the test can go on checking
        // other fields.
        ADD_FAILURE() << "no Linkage field " << name;
        return 0;
    }

    InspectReport report_;
};

// ---- airspeed --------------------------------------------------------------------------

using ShippedAirspeed = ShippedModule;

// The airspeed needle's table as this build's module defines it, read from
// the module loaded in this process.
std::vector<NONLINEARITY> defined_airspeed_calibration()
{
    // Unlike inspect_module, dlopen maps the module and runs its loading in this process.
    // RTLD_LOCAL keeps its symbols out of the global scope.
    void* handle = dlopen((std::string(QOR_GAUGE_DIR) + "/qorasp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(dlerror());
    const auto* linkage = static_cast<const LINKAGE*>(dlsym(handle, "Linkage"));
    if (!linkage) throw std::runtime_error("qorasp.so exports no Linkage");
    // Follows the module's own pointers: first gauge, its element list to the dial, and the dial's
    // first next element to the needle.
    const ELEMENT_HEADER* dial = *linkage->gauge_list[0]->elements_list;
    const auto* needle = reinterpret_cast<const NEEDLE_ELEMENT*>(dial->next_elements[0]);
    // The table is copied out before dlclose unmaps the memory it lies in.
    std::vector<NONLINEARITY> table(needle->nonlinearity_table,
                                    needle->nonlinearity_table + needle->nonlinearity_count);
    dlclose(handle);
    return table;
}

TEST_P(ShippedAirspeed, ExportedTablesAndGaugeHeader)
{
    EXPECT_TRUE(report_.imports.empty());
    EXPECT_EQ(linkage_field("module_id"), kModuleId);
    EXPECT_NE(linkage_field("module_init"), 0u);
    // Init and deinit are the same nonzero routine.
    EXPECT_EQ(linkage_field("module_init"), linkage_field("module_deinit"));
    // The OR is zero only when all three fields are zero.
    EXPECT_EQ(linkage_field("flags") | linkage_field("priority") | linkage_field("version"), 0u);
    ASSERT_EQ(report_.gauges.size(), 1u);
    EXPECT_EQ(linkage_field("gauge_list[0]"), gauge().address);
    EXPECT_EQ(linkage_field("gauge_list[1]"), 0u);
    ASSERT_EQ(report_.import_table.size(), 4u);
    EXPECT_EQ(report_.import_table[0].value, kImportTableId);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(report_.import_table[i].value, 0u) << report_.import_table[i].name;
    // Only the PE build has ordinal exports: ordinal 1 is the import table and ordinal 2 is
    // Linkage.
    if (report_.format == host::ModuleFormat::pe_dll) {
        ASSERT_EQ(report_.exports.size(), 2u);
        EXPECT_EQ(report_.exports[0].ordinal, 1u);
        EXPECT_EQ(report_.exports[0].address, report_.import_table_address);
        EXPECT_EQ(report_.exports[1].ordinal, 2u);
        EXPECT_EQ(report_.exports[1].address, report_.linkage_address);
    }

    EXPECT_EQ(gauge().name, "QorAirspeed");
    EXPECT_EQ(gauge().version, 610u);
    EXPECT_EQ(gauge().default_width_mm, 83u);
    for (std::size_t i = 0; i < host::kGaugeRoutineCount; ++i)
        EXPECT_NE(gauge().routines[i], 0u) << host::kGaugeRoutines[i].name;
}

TEST_P(ShippedAirspeed, NeedleAndItsCalibrationAsDefined)
{
    ASSERT_EQ(gauge().elements.size(), 2u);
    const host::ElementEntry& dial = gauge().elements[0];
    const host::ElementEntry& needle = gauge().elements[1];
    EXPECT_EQ(dial.kind, ELEMENT_STATIC_IMAGE);
    EXPECT_EQ(dial.image_flags, IMAGE_USE_TRANSPARENCY);
    EXPECT_EQ(needle.kind, ELEMENT_NEEDLE);
    EXPECT_EQ(needle.depth, 1u);
    EXPECT_EQ(needle.bitmap, 0x2000u);
    // bitmap_size is optional, so it is asserted before it is dereferenced.
    ASSERT_TRUE(needle.bitmap_size);
    EXPECT_EQ(needle.bitmap_size->width, 174);
    EXPECT_EQ(needle.position.x, 152);
    EXPECT_EQ(needle.position.y, 149);
    EXPECT_EQ(needle.offset.x, 66);
    EXPECT_EQ(needle.offset.y, 8);
    EXPECT_EQ(needle.image_flags, IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE);
    ASSERT_TRUE(needle.second_point);
    EXPECT_EQ(needle.second_point->x, 161);
    EXPECT_EQ(needle.max_rate, 6);
    ASSERT_EQ(needle.variables.size(), 1u);
    EXPECT_EQ(needle.variables[0].token, 61u);
    EXPECT_NE(needle.variables[0].callback, 0u);

    for (const host::ElementEntry* element : {&dial, &needle}) {
        SCOPED_TRACE(host::element_kind_name(element->kind));
        ASSERT_EQ(element->failures.size(), 2u);
        EXPECT_EQ(element->failures[0].key, 1u);  // electrical
        EXPECT_EQ(element->failures[0].action, FAIL_ACTION_ZERO);
        EXPECT_EQ(element->failures[1].key, 6u);  // airspeed indicator
        EXPECT_EQ(element->failures[1].action, FAIL_ACTION_ZERO);
        // gtest evaluates the streamed message only on failure, so front() is called only when
        // notes is not empty.
        EXPECT_TRUE(element->notes.empty()) << element->notes.front();
    }

    // The report holds the table the module defines, each entry with its
    // direction from the pivot, clockwise from +x.
    const std::vector<NONLINEARITY> defined = defined_airspeed_calibration();
    ASSERT_EQ(needle.calibration.size(), defined.size());
    for (std::size_t i = 0; i < needle.calibration.size(); ++i) {
        SCOPED_TRACE("calibration entry " + std::to_string(i));
        EXPECT_EQ(needle.calibration[i].point.x, defined[i].pt.x);
        EXPECT_EQ(needle.calibration[i].point.y, defined[i].pt.y);
        EXPECT_EQ(needle.calibration[i].value, defined[i].value);
        // The module stores zero angles; the reported angle is derived from the point.
        EXPECT_EQ(needle.calibration[i].stored_angle, 0.0);
        // With screen y growing downwards, atan2 of the offset from the pivot gives the angle
        // clockwise from +x. std::remainder folds a difference of a whole turn, such as −90°
        // against 270°, to zero.
        const double towards = std::atan2(defined[i].pt.y - needle.position.y, defined[i].pt.x - needle.position.x);
        EXPECT_NEAR(std::remainder(needle.calibration[i].angle - towards * 180 / std::numbers::pi, 360.0), 0, 1e-9);
    }
    EXPECT_DOUBLE_EQ(needle.calibration[5].angle, 90.0);     // 250 km/h straight below the pivot
    EXPECT_NEAR(needle.calibration[7].angle, 179.45, 0.01);  // 350 km/h just above the horizontal to the left
}

TEST_P(ShippedAirspeed, MouseListFoundByScan)
{
    ASSERT_EQ(report_.mouse_lists.size(), 1u);
    const auto& rects = report_.mouse_lists[0].rects;
    // Parent, end-parent and end-of-list: three rects, the terminator included.
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].type, MOUSE_RECT_PARENT);
    EXPECT_EQ(rects[0].help_id, 0xa60bu);
    EXPECT_EQ(rects[0].cursor, CURSOR_NONE);
    EXPECT_EQ(rects[1].type, MOUSE_RECT_END_PARENT);
    EXPECT_EQ(rects[2].type, MOUSE_RECT_EOL);
}

TEST_P(ShippedAirspeed, BitmapsAndVersionResource)
{
    ASSERT_EQ(report_.bitmaps.size(), 2u);
    EXPECT_EQ(report_.bitmaps[0].id, 0x1000u);
    EXPECT_EQ(report_.bitmaps[0].size.width, 311);
    for (const host::BitmapEntry& bitmap : report_.bitmaps) {
        SCOPED_TRACE(host::hex(bitmap.id));
        // Each bitmap is used by exactly one element, and none uses the window colour.
        EXPECT_TRUE(bitmap.palette_entry_0_black);
        EXPECT_FALSE(bitmap.window_colour_used);
        EXPECT_GT(bitmap.colours_used, 1u);
        EXPECT_EQ(bitmap.used_by.size(), 1u);
    }

    ASSERT_TRUE(report_.version);
    const host::VersionInfo& version = *report_.version;
    // File and product versions are both 1.0.0.0.
    const std::array<std::uint16_t, 4> one{1, 0, 0, 0};
    EXPECT_EQ(version.file_version, one);
    EXPECT_EQ(version.product_version, one);
    EXPECT_EQ(version.string_table, "040904B0");
    // Copying into a map allows lookup by key; for a repeated key, the first occurrence is kept.
    const std::map<std::string, std::string> strings(version.strings.begin(), version.strings.end());
    EXPECT_EQ(strings.at("FileDescription"), "Flight Simulator 98 Gauge");
    EXPECT_EQ(strings.at("FileVersion"), "1.0.0");
    EXPECT_EQ(strings.at("ProductVersion"), "1.0.0");
    ASSERT_EQ(version.translations.size(), 1u);
    // Language 0x409 and code page 0x4B0, the same pair the "040904B0" string table name spells.
    EXPECT_EQ(version.translations[0], std::make_pair(std::uint16_t(0x409), std::uint16_t(0x4B0)));
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedAirspeed,
                         ::testing::Values(ShippedFile{"gau", fs::path(QOR_GAU_DIR) / "qorasp.gau"},
                                           ShippedFile{"so", fs::path(QOR_GAUGE_DIR) / "qorasp.so"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- altimeter ---------------------------------------------------------------------------

using ShippedAltimeter = ShippedModule;

TEST_P(ShippedAltimeter, KnobHalvesSendTheSettingEvents)
{
    ASSERT_EQ(report_.mouse_lists.size(), 1u);
    const auto& rects = report_.mouse_lists[0].rects;
    // Seven rects. Index 1 is the knob's parent, and its two halves follow as children at indexes
    // 2 and 3.
    ASSERT_EQ(rects.size(), 7u);
    EXPECT_EQ(rects[1].type, MOUSE_RECT_PARENT);
    EXPECT_EQ(rects[1].help_id, 0xa034u);
    struct Half {
        std::uint32_t event;
        std::int32_t cursor;
    };
    // The first half sends 0x1015c with a down-arrow cursor; the second sends 0x1015b with an
    // up-arrow.
    const Half halves[] = {{0x1015c, CURSOR_DOWNARROW}, {0x1015b, CURSOR_UPARROW}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("knob half " + std::to_string(i));
        const host::MouseRectEntry& child = rects[2 + i];
        EXPECT_EQ(child.type, MOUSE_RECT_CHILD);
        EXPECT_EQ(child.depth, 2u);
        EXPECT_EQ(child.event, halves[i].event);
        EXPECT_EQ(child.cursor, halves[i].cursor);
        EXPECT_EQ(child.mouse_flags, MOUSE_LEFTSINGLE | MOUSE_HOST_EXTRA);
    }
}

TEST_P(ShippedAltimeter, PressureCardSeenThroughItsWindowBitmap)
{
    ASSERT_EQ(report_.gauges.size(), 1u);
    const auto& elements = gauge().elements;
    // The pressure card is the first sprite element found.
    const auto card =
        std::find_if(elements.begin(), elements.end(), [](const auto& e) { return e.kind == ELEMENT_SPRITE; });
    ASSERT_NE(card, elements.end());
    EXPECT_EQ(card->bitmap, 0x1500u);
    EXPECT_EQ(card->window_bitmap, std::optional<std::uint32_t>(0x1503));
    EXPECT_TRUE(card->window_bitmap_size);
    ASSERT_EQ(card->variables.size(), 3u);
    EXPECT_EQ(card->variables[2].token, 76u);
    ASSERT_TRUE(card->texture_scale);
    EXPECT_EQ((*card->texture_scale)[0], 1.1f);

    for (const host::BitmapEntry& bitmap : report_.bitmaps) {
        SCOPED_TRACE(host::hex(bitmap.id));
        // Among the bitmaps, only the card's window bitmap 0x1503 uses the window colour.
        EXPECT_EQ(bitmap.window_colour_used, bitmap.id == 0x1503);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedAltimeter,
                         ::testing::Values(ShippedFile{"gau", fs::path(QOR_GAU_DIR) / "qoralti.gau"},
                                           ShippedFile{"so", fs::path(QOR_GAUGE_DIR) / "qoralti.so"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- every module, both files ------------------------------------------------------------

// The report with everything that depends on format, width or placement taken
// out: addresses become "present", exports and the file description go. The
// bitmaps go too: the resources are compared byte for byte elsewhere.
std::string records_of(InspectReport report)
{
    // A present address becomes 1 and a null one stays 0, so only whether a pointer was set
    // survives the comparison.
    auto present = [](std::uint64_t& address) { address = address != 0; };
    report.file.clear();
    report.format_name.clear();
    report.machine.clear();
    report.pointer_size = 0;
    report.image_begin = report.image_end = report.linkage_address = report.import_table_address = 0;
    report.relocations_applied = 0;
    report.exports.clear();
    report.bitmaps.clear();
    for (auto& field : report.linkage)
        if (field.name != "module_id" && field.shown_in_hex) present(field.value);
    for (auto& gauge : report.gauges) {
        present(gauge.address);
        present(gauge.element_list_cell);
        for (auto& routine : gauge.routines) present(routine);
        for (auto& e : gauge.elements) {
            for (std::uint64_t* address : {&e.address, &e.failure_list, &e.next_list, &e.calibration_table})
                present(*address);
            // The comma operator applies present to both fields in one statement.
            for (auto& var : e.variables) present(var.address), present(var.callback);
        }
    }
    for (auto& list : report.mouse_lists) {
        present(list.address);
        for (auto& rect : list.rects) present(rect.function);
    }
    std::ostringstream json;
    // Printing the rest as JSON compares every remaining field in one string, and a mismatch shows
    // both reports.
    host::print_json(json, report);
    return json.str();
}

TEST(ShippedModules, GauAndSoReportTheSameRecords)
{
    const fs::path gau_dir = QOR_GAU_DIR;
    std::error_code missing;
    // The error_code overload reports a missing directory without throwing.
    if (!fs::is_directory(gau_dir, missing)) GTEST_SKIP() << gau_dir << " is not built";
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(gau_dir)) {
        if (entry.path().extension() != ".gau") continue;
        // Pairs each .gau with the .so of the same base name; a module built in only one form is
        // passed over.
        const fs::path so = fs::path(QOR_GAUGE_DIR) / entry.path().filename().replace_extension(".so");
        if (!fs::exists(so)) continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(records_of(host::inspect_module(entry.path(), {})), records_of(host::inspect_module(so, {})));
        ++compared;
    }
    // Skips rather than passing when no pair existed to compare.
    if (compared == 0) GTEST_SKIP() << "no module is built in both forms";
}

#if defined(QOR_TEST_PNG_DECODER)
// Read back with Cairo's PNG decoder: every pixel has its palette colour.
TEST(ExtractedBitmaps, DecodeToTheColoursOfTheModule)
{
    const fs::path module = fs::path(QOR_GAUGE_DIR) / "qorasp.so";
    const InspectReport report = host::inspect_module(module, {});
    // The process id keeps concurrent runs from sharing a directory.
    const fs::path directory = fs::path(::testing::TempDir()) / ("qor_inspect_" + std::to_string(::getpid()));
    const auto files = host::extract_bitmaps(report, directory);
    // One file per bitmap; the loop below walks files in the same order as the bitmap map.
    ASSERT_EQ(files.size(), report.resources.bitmaps.size());
    auto file = files.begin();
    for (const auto& [id, bitmap] : report.resources.bitmaps) {
        SCOPED_TRACE(file->string());
        cairo_surface_t* surface = cairo_image_surface_create_from_png(file->c_str());
        ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_image_surface_get_width(surface), bitmap.width);
        ASSERT_EQ(cairo_image_surface_get_height(surface), bitmap.height);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int wrong = 0;
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x) {
                std::uint32_t argb;
                // memcpy reads the pixel without assuming the row data is aligned. Cairo stores
                // each ARGB32 pixel as one native 32-bit word.
                std::memcpy(&argb, data + y * stride + 4 * x, 4);
                const host::Rgb c = bitmap.colour_at(x, y);
                // The expected pixel is fully opaque, with the palette colour packed as red, green
                // and blue bytes.
                wrong += argb != (0xFF000000u | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b);
            }
        EXPECT_EQ(wrong, 0);
        cairo_surface_destroy(surface);
        ++file;
    }
    // Removes the extracted PNG files with their directory.
    fs::remove_all(directory);
}
#endif

}  // namespace
}  // namespace qor::inspect_test
