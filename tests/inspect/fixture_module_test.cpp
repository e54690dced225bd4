// Small gauge modules built here as ELF files of both classes, read in
// either build: a well-made one through every kind of relocation the reader
// applies, and a table of damaged ones, each with the error it must give.
#include <gtest/gtest.h>

#include <elf.h>

#include <functional>

#include "host/inspect/inspect.h"
#include "host/loader/gauge_binding.h"
#include "tests/inspect/so_fixture.h"

namespace qor::inspect_test {
namespace {

using host::LoadErrorCode;
using loader_test::error_of;
using Code = std::optional<LoadErrorCode>;

// Every test below runs once per ELF class, so each record is laid out with the 4-byte or 8-byte
// pointers that SoFixture's pointer_size gives for that class.
constexpr int kElfClasses[] = {32, 64};

// Where the records of the small gauge lie.
constexpr std::uint64_t kImportTable = 0x1000;
constexpr std::uint64_t kLinkage = 0x1040;
constexpr std::uint64_t kGauge = 0x1100;
constexpr std::uint64_t kName = 0x1200;
constexpr std::uint64_t kCell = 0x1220;
constexpr std::uint64_t kRoot = 0x1300;
constexpr std::uint64_t kRootNext = 0x1400;
constexpr std::uint64_t kNeedle = 0x1500;
constexpr std::uint64_t kCalibration = 0x1700;
constexpr std::uint64_t kFailures = 0x1780;
constexpr std::uint64_t kMouseRects = 0x1800;
constexpr std::uint64_t kRoutine = 0x1F00;  // inside the image is all a static reader can check

// SmallGauge lays out one gauge: a static image root whose next list holds one needle, plus a
// six-entry mouse list. No record written here points at kMouseRects, yet the tests expect the
// list to be reported at that address.
struct SmallGauge {
    SoFixture so;

    explicit SmallGauge(int elf_class) : so(elf_class)
    {
        // Import table: the id word, a null pointer, then two zero words.
        RecordWriter(so, kImportTable).word(kImportTableId).pointer(0).zeros(2);
        // Linkage: module id, init and deinit both at kRoutine, three zero words, then a gauge
        // list holding kGauge and a null terminator.
        RecordWriter(so, kLinkage)
            .word(kModuleId)
            .pointer(kRoutine)
            .pointer(kRoutine)
            .zeros(3)
            .pointer(kGauge)
            .pointer(0);
        // Four words and four pointers make the symbol size: 32 bytes for ELFCLASS32 and 48 for
        // ELFCLASS64.
        so.symbols[0] = {"Linkage", kLinkage, 4 * 4u + 4 * so.pointer_size};
        so.symbols[1] = {"ImportTable", kImportTable, 16};

        RecordWriter gauge(so, kGauge);
        // Gauge header: version word, name and cell pointers, seven routine pointers, a zero word
        // and 57 (the test reads it back as default_width_mm), then ten zero words.
        gauge.word(kGaugeHeaderVersion).pointer(kName).pointer(kCell);
        for (int i = 0; i < 7; ++i) gauge.pointer(kRoutine);
        gauge.word(0).word(57).zeros(10);
        so.text(kName, "small");
        // The cell holds one pointer, the root element, from which the reader reaches every
        // element.
        RecordWriter(so, kCell).pointer(kRoot);

        // Root static image with bitmap 0x1000, its next list at kRootNext and the shared failure
        // list. The trailing null pointer and zero words complete the record after the common
        // header.
        header(RecordWriter(so, kRoot), ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, kRootNext, kFailures,
               IMAGE_USE_TRANSPARENCY)
            .pointer(0)
            .zeros(4);
        // Next list: the needle, then a null terminator. Because the needle is reached through
        // this list, the test expects it at depth 1.
        RecordWriter(so, kRootNext).pointer(kNeedle).pointer(0);
        // Position (100, 100) is the needle's pivot, and the calibration angles are measured from
        // it.
        RecordWriter needle = header(RecordWriter(so, kNeedle), ELEMENT_NEEDLE, 0x2000, {100, 100}, {10, 4}, 0,
                                     kFailures, IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE);
        needle.word(61).pointer(0).word(0).f64(0).f64(0);        // variable record
        needle.pointer(kRoutine).zeros(3).point({100, 50});      // callback, reserved, second point
        needle.pointer(kCalibration).word(2).word(6).zeros(25);  // table, count, max rate, work area
        // Two calibration entries, each a point then two doubles: value and stored angle. (100, 0)
        // lies straight above the pivot (100, 100), giving 270°. (200, 100) lies straight to its
        // right, giving 0°. The second entry's value is 120.
        RecordWriter(so, kCalibration).point({100, 0}).f64(0.0).f64(0.0).point({200, 100}).f64(120.0).f64(0.0);
        // Failure key 6 with FAIL_ACTION_ZERO, then a zero key. The test expects exactly one
        // failure, so the reader stops at the zero.
        RecordWriter(so, kFailures).word(6).word(FAIL_ACTION_ZERO).word(0).zeros(3);

        // Parent, parent, child, end-parent, end-parent, end-of-list. The child sits inside two
        // open parents, which is why the test expects depth 2 for rects[2].
        mouse_rect(RecordWriter(so, kMouseRects), MOUSE_RECT_PARENT, {0, 0, 0, 0}, CURSOR_NONE, 0xa60b, 0, 0);
        mouse_rect(RecordWriter(so, kMouseRects + rect_size()), MOUSE_RECT_PARENT, {10, 20, 30, 40}, CURSOR_NONE,
                   0xa034, 0, 0);
        mouse_rect(RecordWriter(so, kMouseRects + 2 * rect_size()), MOUSE_RECT_CHILD, {0, 0, 30, 40}, CURSOR_HAND, 0,
                   MOUSE_LEFTSINGLE, 0x10022);
        mouse_rect(RecordWriter(so, kMouseRects + 3 * rect_size()), MOUSE_RECT_END_PARENT, {}, CURSOR_NONE, 0, 0, 0);
        mouse_rect(RecordWriter(so, kMouseRects + 4 * rect_size()), MOUSE_RECT_END_PARENT, {}, CURSOR_NONE, 0, 0, 0);
        mouse_rect(RecordWriter(so, kMouseRects + 5 * rect_size()), MOUSE_RECT_EOL, {}, CURSOR_NONE, 0, 0, 0);
        // Puts a word at kRoutine, the one address every routine and callback pointer names.
        so.word(kRoutine, 0xC3);
    }

    // Ten words and one pointer per rect: 44 bytes for ELFCLASS32 and 48 for ELFCLASS64.
    std::uint64_t rect_size() const { return 10 * 4 + so.pointer_size; }
    // Skips the module id, init, deinit and three zero words (four words, two pointers): 0x1058
    // for ELFCLASS32 and 0x1060 for ELFCLASS64.
    std::uint64_t gauge_list_slot() const { return kLinkage + 4 * 4 + 2 * so.pointer_size; }
    // Skips the eight header words, the gauge pointer and the null pointer to reach the next-list
    // pointer, e.g. 0x1500 + 32 + 16 = 0x1530 for ELFCLASS64.
    std::uint64_t needle_next_list() const { return kNeedle + 8 * 4 + 2 * so.pointer_size; }

    // Writes the header that the root and the needle share. The writer it returns stands just
    // after the flags and two zero words, so callers can append each kind's own fields.
    RecordWriter header(RecordWriter w, std::uint32_t kind, std::uint32_t bitmap, PIXPOINT position, PIXPOINT offset,
                        std::uint64_t next, std::uint64_t failures, std::uint32_t flags)
    {
        w.word(kind).word(bitmap).point(position).zeros(2).point(offset);
        w.pointer(kGauge).pointer(0).pointer(next).pointer(failures);
        return w.word(flags).zeros(2);
    }

    // Static, since no gauge state is needed. The damage table calls it directly to overwrite
    // rects.
    static void mouse_rect(RecordWriter w, std::uint32_t type, PIXBOX box, std::int32_t cursor, std::uint32_t help,
                           std::uint32_t flags, std::uint32_t event)
    {
        // The cursor is signed but is stored as one unsigned word.
        w.word(type).point({box.x, box.y}).point({box.width, box.height}).word(static_cast<std::uint32_t>(cursor));
        w.word(help).word(flags).word(event).pointer(0).word(0);
    }

    std::filesystem::path write(const std::string& name) const
    {
        // The class is put in the file name so that the 32-bit and 64-bit files of one case never
        // overwrite each other.
        return loader_test::write_file(name + "_" + std::to_string(so.elf_class) + ".so", so.build());
    }
};

TEST(SmallGaugeModule, ReadsTheSameInEitherClass)
{
    for (int elf_class : kElfClasses) {
        SCOPED_TRACE("ELFCLASS" + std::to_string(elf_class));
        const SmallGauge small(elf_class);
        host::InspectOptions options;
        // Only token 61 gets a name; every other token maps to an empty string.
        options.token_name = [](std::uint32_t token) { return token == 61 ? std::string("airspeed") : std::string(); };
        const host::InspectReport report = host::inspect_module(small.write("as_built"), options);

        EXPECT_EQ(report.pointer_size, small.so.pointer_size);
        EXPECT_TRUE(report.imports.empty());
        ASSERT_EQ(report.gauges.size(), 1u);
        const host::GaugeEntry& gauge = report.gauges[0];
        EXPECT_EQ(gauge.name, "small");
        EXPECT_EQ(gauge.default_width_mm, 57u);
        // Each of the seven routine pointers was written as kRoutine.
        for (std::uint64_t routine : gauge.routines) EXPECT_EQ(routine, kRoutine);

        ASSERT_EQ(gauge.elements.size(), 2u);
        // Elements come root first, then what its next list reaches, so index 1 is the needle.
        const host::ElementEntry& needle = gauge.elements[1];
        EXPECT_EQ(needle.address, kNeedle);
        EXPECT_EQ(needle.depth, 1u);
        EXPECT_EQ(needle.offset.x, 10);
        EXPECT_EQ(needle.image_flags, IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE);
        ASSERT_EQ(needle.variables.size(), 1u);
        EXPECT_EQ(needle.variables[0].token, 61u);
        EXPECT_EQ(needle.variables[0].token_name, "airspeed");
        EXPECT_EQ(needle.variables[0].callback, kRoutine);
        ASSERT_EQ(needle.calibration.size(), 2u);
        EXPECT_EQ(needle.calibration[1].value, 120.0);
        EXPECT_DOUBLE_EQ(needle.calibration[0].angle, 270.0);  // straight up from the pivot
        EXPECT_DOUBLE_EQ(needle.calibration[1].angle, 0.0);    // straight right
        EXPECT_EQ(needle.max_rate, 6);
        ASSERT_EQ(needle.failures.size(), 1u);
        EXPECT_EQ(needle.failures[0].key, 6u);

        ASSERT_EQ(report.mouse_lists.size(), 1u);
        EXPECT_EQ(report.mouse_lists[0].address, kMouseRects);
        ASSERT_EQ(report.mouse_lists[0].rects.size(), 6u);
        // The child rect carries its event and depth 2 from the two parents opened before it.
        EXPECT_EQ(report.mouse_lists[0].rects[2].event, 0x10022u);
        EXPECT_EQ(report.mouse_lists[0].rects[2].depth, 2u);

        // Asking for a gauge named "other" in a module whose only gauge is "small" must fail with
        // gauge_not_found.
        EXPECT_EQ(error_of([&] { host::inspect_module(small.write("as_built"), {.gauge = "other"}); }),
                  Code(LoadErrorCode::gauge_not_found));
    }
}

// ld binds a pointer to an exported table by an absolute relocation against
// its symbol where the table is preemptible; the reader resolves it to the
// module's own definition.
TEST(SmallGaugeModule, GaugeListBoundThroughTheLinkageSymbol)
{
    for (int elf_class : kElfClasses) {
        SCOPED_TRACE("ELFCLASS" + std::to_string(elf_class));
        SmallGauge small(elf_class);
        // Replaces the plain pointer with an absolute relocation against Linkage with addend
        // kGauge − kLinkage = 0xC0. Resolving it as 0x1040 + 0xC0 must give kGauge, 0x1100.
        small.so.pointer_to_symbol(small.gauge_list_slot(), SoFixture::kLinkageSymbol,
                                   static_cast<std::int64_t>(kGauge - kLinkage));
        const host::InspectReport report = host::inspect_module(small.write("by_symbol"), {});
        ASSERT_EQ(report.gauges.size(), 1u);
        EXPECT_EQ(report.gauges[0].address, kGauge);
        EXPECT_EQ(report.gauges[0].name, "small");
    }
}

// A PC-relative relocation patches code in place: a position-independent
// gauge module never carries one, and the reader refuses it as the dynamic
// loader's check does (both apply host/loader/elf_class.h's table).
TEST(SmallGaugeModule, ThePcRelativeRelocationIsRefused)
{
    for (int elf_class : kElfClasses) {
        SCOPED_TRACE("ELFCLASS" + std::to_string(elf_class));
        SmallGauge small(elf_class);
        // The unchanged module reads without error first, so the refusal below can only come from
        // the added relocation.
        EXPECT_EQ(error_of([&] { host::inspect_module(small.write("pc_well_made"), {}); }), Code());
        small.so.relocations.push_back(
            {.offset = kName,
             .type = elf_class == 64 ? std::uint32_t(R_X86_64_PC32) : std::uint32_t(R_386_PC32),
             .symbol = SoFixture::kLinkageSymbol});
        EXPECT_EQ(error_of([&] { host::inspect_module(small.write("pc_relative"), {}); }),
                  Code(LoadErrorCode::unknown_relocation));
    }
}

// One damage case: its name also names the test and the written file, and apply changes a freshly
// built gauge in place.
struct Damage {
    const char* name;
    std::function<void(SmallGauge&)> apply;
    LoadErrorCode code;
};

// Lets gtest print a row by its name rather than its bytes.
std::ostream& operator<<(std::ostream& out, const Damage& row)
{
    return out << row.name;
}

const Damage kDamages[] = {
    {"relocation_outside_the_image",
     [](SmallGauge& g) { g.so.relocations.push_back({.offset = 0x7fff0000, .type = g.so.relative_type()}); },
     LoadErrorCode::relocation_out_of_range},
    {"relocation_of_an_unknown_type",
     [](SmallGauge& g) {
         // A thread-local relocation type, which the reader does not apply.
         g.so.relocations.push_back(
             {.offset = kRoutine,
              .type = g.so.elf_class == 64 ? std::uint32_t(R_X86_64_TPOFF64) : std::uint32_t(R_386_TLS_TPOFF)});
     },
     LoadErrorCode::unknown_relocation},
    {"linkage_symbol_missing", [](SmallGauge& g) { g.so.symbols[0].name = "Linkage2"; }, LoadErrorCode::export_missing},
    {"linkage_gauge_pointer_outside_the_image", [](SmallGauge& g) { g.so.pointer(g.gauge_list_slot(), 0x7fff0000); },
     LoadErrorCode::record_out_of_range},
    {"cyclic_next_list", [](SmallGauge& g) { g.so.pointer(g.needle_next_list(), kRootNext); },
     LoadErrorCode::list_too_long},
    {"endless_mouse_list",
     [](SmallGauge& g) {
         // Writes children at indexes 1 through kMaxMouseRects, overwriting the end-parents and
         // the end-of-list at index 5. The list then runs past the limit with no terminator.
         for (std::size_t i = 1; i <= host::kMaxMouseRects; ++i)
             SmallGauge::mouse_rect(RecordWriter(g.so, kMouseRects + i * g.rect_size()), MOUSE_RECT_CHILD, {0, 0, 8, 8},
                                    CURSOR_HAND, 0, MOUSE_LEFTSINGLE, 0x10022);
     },
     LoadErrorCode::list_too_long},
    {"mouse_list_child_outside_any_parent",
     [](SmallGauge& g) { g.so.word(kMouseRects + 5 * g.rect_size(), MOUSE_RECT_CHILD); },
     LoadErrorCode::malformed_header},
};

class DamagedGauge : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedGauge, RefusedWithItsCode)
{
    for (int elf_class : kElfClasses) {
        SCOPED_TRACE("ELFCLASS" + std::to_string(elf_class));
        // A fresh gauge per class, so damage from one class never carries over to the next.
        SmallGauge small(elf_class);
        GetParam().apply(small);
        const auto file = small.write(GetParam().name);
        EXPECT_EQ(error_of([&] { host::inspect_module(file, {}); }), Code(GetParam().code));
    }
}

INSTANTIATE_TEST_SUITE_P(SmallGaugeModule, DamagedGauge, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::inspect_test
