// Gauge binding checks against a small gauge built in test memory, which
// stands for the module image, and a table of damaged variants.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "host/loader/gauge_binding.h"
#include "tests/loader/loader_fixtures.h"

namespace qor::loader_test {
namespace {

using Code = std::optional<LoadErrorCode>;

// A dial with a needle over it and a sprite card, a failure list and a
// calibration table; a mouse list with one nested parent and child; a long
// calibration table and spare images to give the needle instead. The
// routines point at `code`, which is last so that records can be placed
// to run off the end of the image.
struct FakeRecords {
    // Every field sits inside the one struct, so the image is simply the bytes from here through
    // `code`.
    LINKAGE linkage;
    IMPORT_TABLE imports;
    GAUGEHDR gauge;
    char name[8];
    // The one cell that the gauge header's elements_list points at; the root element of the tree
    // is read from it.
    ELEMENT_HEADER* root_cell;
    STATIC_IMAGE_ELEMENT dial;
    // Two slots are filled and the third stays null because `records{}` zero-fills it, and that
    // null ends the dial's next list.
    ELEMENT_HEADER* dial_next[3];
    NEEDLE_ELEMENT needle;
    SPRITE_ELEMENT card;
    NONLINEARITY calibration[2];
    // One entry more than the cap, so give_the_needle_a_long_table can build a table one past the
    // cap without leaving the array.
    NONLINEARITY long_calibration[host::kMaxCalibrationEntries + 1];
    STATIC_IMAGE_ELEMENT spares[host::kMaxNextListLength];
    // Holds one slot more than `spares`, so a list of kMaxNextListLength children still has room
    // for its null terminator.
    ELEMENT_HEADER* long_next[host::kMaxNextListLength + 1];
    // The intact list holds one record, and the zeroed failures[1] after it ends the list; when
    // every key is made nonzero, the walk meets the cap before it leaves the array.
    FAILURE_RECORD failures[host::kMaxFailureRecords + 2];
    // Six records form the intact list; mouse[6] and mouse[7] are spare room near the end of the
    // image.
    MOUSERECT mouse[8];
    std::uint8_t code[16];
};

// Outside the fake image.
FAILURE_RECORD g_foreign_failures[1];
// Lives outside `records`, so its address, and any field inside it, fails the module's contains
// check.
NEEDLE_ELEMENT g_foreign_needle;
const char g_foreign_name[] = "fake";

// The module image is the `records` struct and nothing else, and its resources hold the four
// bitmap ids set up in the constructor.
class FakeModule final : public host::ModuleImage {
public:
    FakeModule()
    {
        path_ = "fake.so";
        // 0x1000 serves the dial and every spare image, 0x2000 the needle and 0x3000 the card;
        // 0x3003 must also be present for the card to bind, as sprite_window_bitmap_missing shows
        // by dropping it.
        for (std::uint32_t id : {0x1000u, 0x2000u, 0x3000u, 0x3003u}) resources_.bitmaps[id].id = id;
        FakeRecords& r = records;
        // Five bytes copy the terminator too, so the name ends inside the image.
        std::memcpy(r.name, "fake", 5);
        // Each routine and callback points at `code`, which keeps every routine address inside the
        // image.
        const auto routine = reinterpret_cast<PlainRoutine>(r.code);
        r.linkage = {.module_id = kModuleId,
                     .module_init = routine,
                     .module_deinit = routine,
                     .gauge_list = {&r.gauge, nullptr}};
        r.imports = {.import_id = kImportTableId};
        r.gauge = {
            .gauge_header_version = kGaugeHeaderVersion,
            .gauge_name = r.name,
            .elements_list = &r.root_cell,
            .query_routine = routine,
            .install_routine = reinterpret_cast<InstallRoutine>(r.code),
            .initialize_routine = routine,
            .update_routine = routine,
            .generate_routine = reinterpret_cast<GenerateRoutine>(r.code),
            .draw_routine = routine,
            .kill_routine = routine,
        };
        // The dial is the root; the card and the needle hang under it.
        r.root_cell = &r.dial.header;
        r.dial.header = {.element_type = ELEMENT_STATIC_IMAGE,
                         .resource_id = 0x1000,
                         .gauge_header = &r.gauge,
                         .next_elements = r.dial_next,
                         .failure_records = r.failures};
        // The card comes first and the needle second in the dial's list, which the
        // element_named_twice and next_list_entry_outside_the_image cases rely on when they
        // overwrite these slots.
        r.dial_next[0] = &r.card.header;
        r.dial_next[1] = &r.needle.header;
        // The needle starts with no next list; give_the_needle_children gives it one.
        r.needle.header = {.element_type = ELEMENT_NEEDLE,
                           .resource_id = 0x2000,
                           .gauge_header = &r.gauge,
                           .failure_records = r.failures};
        r.needle.source_callback = reinterpret_cast<ValueCallback>(r.code);
        r.needle.nonlinearity_table = r.calibration;
        // The count matches the two entries of `calibration`.
        r.needle.nonlinearity_count = 2;
        // The card has neither a failure list nor a next list.
        r.card.header = {.element_type = ELEMENT_SPRITE, .resource_id = 0x3000, .gauge_header = &r.gauge};
        // The list shares `failures` with the dial, and its single record is followed by the
        // zero-keyed record that ends it.
        r.failures[0] = {.failure_key = 6, .action = FAIL_ACTION_ZERO};
        // mouse[0] opens an outer parent with an empty box, mouse[1] a nested parent, and mouse[2]
        // is their only child; the two END_PARENT records close both parents and EOL ends the
        // list, so every parent is closed before the end.
        r.mouse[0] = {.rect_type = MOUSE_RECT_PARENT, .cursor = CURSOR_NONE};
        r.mouse[1] = {.rect_type = MOUSE_RECT_PARENT, .box = {10, 10, 20, 20}, .cursor = CURSOR_NONE};
        r.mouse[2] = {.rect_type = MOUSE_RECT_CHILD,
                      .box = {0, 0, 20, 20},
                      .cursor = CURSOR_HAND,
                      .mouse_flags = MOUSE_LEFTSINGLE,
                      .mouse_function = reinterpret_cast<MouseFunction>(r.code)};
        r.mouse[3] = {.rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE};
        r.mouse[4] = {.rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE};
        r.mouse[5] = {.rect_type = MOUSE_RECT_EOL, .cursor = CURSOR_NONE};
    }

    host::ModuleFormat format() const override { return host::ModuleFormat::elf_shared_object; }
    LINKAGE* linkage() const override { return &records.linkage; }
    IMPORT_TABLE* import_table() const override { return &records.imports; }
    bool contains(const void* address, std::size_t size) const override
    {
        const auto a = reinterpret_cast<std::uintptr_t>(address);
        // The image ends with the code bytes, whatever padding follows them.
        constexpr std::size_t image_size = offsetof(FakeRecords, code) + sizeof(FakeRecords::code);
        const auto begin = reinterpret_cast<std::uintptr_t>(&records);
        // Checking `size <= image_size` first keeps `image_size - size` from wrapping around. For
        // example, a 16-byte range at code[8] gives `a - begin` equal to the offset of `code` plus
        // 8, which is more than `image_size - 16`, so the check fails.
        return a >= begin && size <= image_size && a - begin <= image_size - size;
    }

    // Removes an id from the resources, so any element naming that bitmap fails with
    // bitmap_missing.
    void drop_bitmap(std::uint32_t id) { resources_.bitmaps.erase(id); }

    // A calibration table of `count` entries, all in the image, their values rising.
    void give_the_needle_a_long_table(std::uint32_t count)
    {
        for (std::uint32_t i = 0; i < count; ++i)
            records.long_calibration[i] = {{static_cast<std::int32_t>(i), 0}, double(i), 0};
        // `long_calibration` holds kMaxCalibrationEntries + 1 entries, so `count` may go one past
        // the cap.
        records.needle.nonlinearity_table = records.long_calibration;
        records.needle.nonlinearity_count = count;
    }

    // Hangs `count` plain images, each its own record, under the needle.
    void give_the_needle_children(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            records.spares[i].header = {
                .element_type = ELEMENT_STATIC_IMAGE, .resource_id = 0x1000, .gauge_header = &records.gauge};
            records.long_next[i] = &records.spares[i].header;
        }
        // Called with kMaxNextListLength, this null lands in the last slot of `long_next`.
        records.long_next[count] = nullptr;
        records.needle.header.next_elements = records.long_next;
    }

    // Mutable because the const overrides hand out non-const pointers into it;
    // value-initialization makes every pointer, count and key that the constructor leaves unset
    // zero.
    mutable FakeRecords records{};
};

// find_gauge, then validate_gauge, then validate_mouse_list: the first error
// and its text.
std::pair<Code, std::string> bind(FakeModule& module)
{
    // The three calls run in order and the first LoadError stops them, so a case that breaks the
    // gauge never reaches the mouse check.
    try {
        const host::ModuleAddress gauge = host::find_gauge(module, "fake");
        host::validate_gauge(module, gauge);
        // The mouse list is passed by its own address, since no record in the gauge reaches it.
        host::validate_mouse_list(module, host::address_of(module.records.mouse));
    } catch (const host::LoadError& error) {
        // The text is kept so the test can print it and look for `says` in it.
        return {error.code(), error.what()};
    }
    return {std::nullopt, {}};
}

// A row pairs a named change to an intact module with the error code that binding must then raise,
// where nullopt means it binds.
struct BindingCase {
    const char* name;
    void (*damage)(FakeModule&);
    Code code;
    const char* says = nullptr;  // in the error's text, where the field named matters
};

// Lets gtest print a row by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const BindingCase& row)
{
    return out << row.name;
}

// Each row damages one thing in a module that binds intact, so the expected code belongs to that
// fault alone; the cap rows come in pairs, one that fits and one that goes past.
const BindingCase kBindingCases[] = {
    {"intact", [](FakeModule&) {}, std::nullopt},

    // Linkage and the gauge header
    {"wrong_module_id", [](FakeModule& m) { m.records.linkage.module_id = 0x12; }, LoadErrorCode::wrong_identifier},
    {"wrong_import_table_id", [](FakeModule& m) { m.records.imports.import_id = 0; }, LoadErrorCode::wrong_identifier},
    {"gauge_header_runs_off_the_image",
     [](FakeModule& m) { m.records.linkage.gauge_list[0] = reinterpret_cast<GAUGEHDR*>(m.records.code); },
     LoadErrorCode::record_out_of_range},
    {"gauge_name_outside_the_image", [](FakeModule& m) { m.records.gauge.gauge_name = g_foreign_name; },
     LoadErrorCode::record_out_of_range},
    {"gauge_name_without_end_in_the_image",
     [](FakeModule& m) {
         // No zero byte is left anywhere from the start of `code` to the end of the image, so the
         // name never ends inside it.
         std::memset(m.records.code, 'x', sizeof m.records.code);
         m.records.gauge.gauge_name = reinterpret_cast<const char*>(m.records.code);
     },
     LoadErrorCode::record_out_of_range},
    {"gauge_header_version", [](FakeModule& m) { m.records.gauge.gauge_header_version = 600; },
     LoadErrorCode::malformed_header},
    {"routine_missing", [](FakeModule& m) { m.records.gauge.draw_routine = nullptr; }, LoadErrorCode::malformed_header},
    {"routine_outside_the_image",
     [](FakeModule& m) { m.records.gauge.update_routine = reinterpret_cast<PlainRoutine>(&g_foreign_needle); },
     LoadErrorCode::record_out_of_range},
    {"element_list_cell_empty", [](FakeModule& m) { m.records.root_cell = nullptr; }, LoadErrorCode::malformed_header},

    // The element tree
    {"next_list_loops_back_to_the_root", [](FakeModule& m) { m.records.dial_next[0] = &m.records.dial.header; },
     LoadErrorCode::list_too_long},
    {"element_named_twice", [](FakeModule& m) { m.records.dial_next[0] = &m.records.needle.header; },
     LoadErrorCode::list_too_long},
    {"next_list_ending_on_the_last_slot_within_the_cap",
     [](FakeModule& m) { m.give_the_needle_children(host::kMaxNextListLength - 1); }, std::nullopt},
    {"next_list_ending_one_slot_past_the_cap",
     [](FakeModule& m) { m.give_the_needle_children(host::kMaxNextListLength); }, LoadErrorCode::list_too_long},
    {"next_list_entry_outside_the_image", [](FakeModule& m) { m.records.dial_next[1] = &g_foreign_needle.header; },
     LoadErrorCode::record_out_of_range},
    {"unknown_element_kind", [](FakeModule& m) { m.records.needle.header.element_type = 2; },
     LoadErrorCode::malformed_header},
    {"sprite_record_runs_off_the_image",
     [](FakeModule& m) {
         // Near the end of the image a sprite header fits but its tail does not.
         m.records.dial_next[1] = reinterpret_cast<ELEMENT_HEADER*>(&m.records.mouse[6]);
         // The copy carries the card's type, resource and gauge, so only the size of the sprite
         // record can fail.
         std::memcpy(&m.records.mouse[6], &m.records.card.header, sizeof(ELEMENT_HEADER));
     },
     LoadErrorCode::record_out_of_range},
    {"element_of_another_gauge", [](FakeModule& m) { m.records.needle.header.gauge_header = nullptr; },
     LoadErrorCode::malformed_header},
    {"bitmap_not_in_the_module", [](FakeModule& m) { m.records.needle.header.resource_id = 0x4000; },
     LoadErrorCode::bitmap_missing},
    {"sprite_window_bitmap_missing", [](FakeModule& m) { m.drop_bitmap(0x3003); }, LoadErrorCode::bitmap_missing},
    {"failure_list_without_end",
     [](FakeModule& m) {
         // Every record, including the one that ended the list, now has a nonzero key, so the walk
         // finds no end and stops at the cap.
         for (auto& f : m.records.failures) f.failure_key = 1;
     },
     LoadErrorCode::list_too_long},
    {"failure_list_runs_off_the_image",
     [](FakeModule& m) {
         // Filling `code` with ones leaves no zero key in it.
         std::memset(m.records.code, 1, sizeof m.records.code);
         // A list starting halfway through `code` crosses the end of the image before any end
         // record.
         m.records.needle.header.failure_records = reinterpret_cast<FAILURE_RECORD*>(&m.records.code[8]);
     },
     LoadErrorCode::record_out_of_range},
    {"failure_list_outside_the_image",
     [](FakeModule& m) { m.records.needle.header.failure_records = g_foreign_failures; },
     LoadErrorCode::record_out_of_range},
    {"callback_outside_the_image",
     [](FakeModule& m) { m.records.needle.source_callback = reinterpret_cast<ValueCallback>(&g_foreign_needle); },
     LoadErrorCode::record_out_of_range},
    {"calibration_table_runs_off_the_image",
     [](FakeModule& m) { m.records.needle.nonlinearity_table = reinterpret_cast<NONLINEARITY*>(m.records.code); },
     LoadErrorCode::record_out_of_range},
    {"calibration_table_whose_last_entry_runs_off_the_image",
     [](FakeModule& m) {
         // The first entry ends exactly where the image does; the second lies beyond.
         auto* image_end = reinterpret_cast<std::uint8_t*>(m.records.code) + sizeof(m.records.code);
         // The count stays 2, so only the second entry lies past the image end, and the text must
         // name the calibration table.
         m.records.needle.nonlinearity_table = reinterpret_cast<NONLINEARITY*>(image_end - sizeof(NONLINEARITY));
     },
     LoadErrorCode::record_out_of_range, "calibration table"},
    {"calibration_table_with_count_zero", [](FakeModule& m) { m.records.needle.nonlinearity_count = 0; },
     LoadErrorCode::malformed_header},
    {"calibration_count_beyond_cap", [](FakeModule& m) { m.records.needle.nonlinearity_count = 1000000; },
     LoadErrorCode::list_too_long},
    {"calibration_table_as_long_as_the_cap",
     [](FakeModule& m) { m.give_the_needle_a_long_table(host::kMaxCalibrationEntries); }, std::nullopt},
    {"calibration_table_one_past_the_cap",
     [](FakeModule& m) { m.give_the_needle_a_long_table(host::kMaxCalibrationEntries + 1); },
     LoadErrorCode::list_too_long},
    {"calibration_count_without_table", [](FakeModule& m) { m.records.needle.nonlinearity_table = nullptr; },
     LoadErrorCode::malformed_header},

    // The mouse rectangle list
    {"mouse_list_without_end",
     [](FakeModule& m) {
         // With no END_PARENT or EOL left, the walk leaves the image after eight records, before
         // it reaches any cap, so the expected code is record_out_of_range and not list_too_long.
         for (std::size_t i = 1; i < std::size(m.records.mouse); ++i) m.records.mouse[i].rect_type = MOUSE_RECT_CHILD;
     },
     LoadErrorCode::record_out_of_range},
    {"mouse_end_of_parent_without_parent", [](FakeModule& m) { m.records.mouse[0].rect_type = MOUSE_RECT_END_PARENT; },
     LoadErrorCode::malformed_header},
    {"mouse_list_ends_inside_a_parent", [](FakeModule& m) { m.records.mouse[4].rect_type = MOUSE_RECT_EOL; },
     LoadErrorCode::malformed_header},
    {"mouse_rect_type_unknown", [](FakeModule& m) { m.records.mouse[2].rect_type = 9; },
     LoadErrorCode::malformed_header},
    {"mouse_function_outside_the_image",
     [](FakeModule& m) { m.records.mouse[2].mouse_function = reinterpret_cast<MouseFunction>(&g_foreign_needle); },
     LoadErrorCode::record_out_of_range},
};

class GaugeBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(GaugeBinding, FirstFaultGivesItsCode)
{
    // Each case damages its own freshly built module, so no change leaks into the next row.
    auto module = std::make_unique<FakeModule>();
    GetParam().damage(*module);
    const auto [code, text] = bind(*module);
    // On a mismatch, the error's text is printed with it.
    EXPECT_EQ(code, GetParam().code) << text;
    // Only rows that set `says` check the text.
    if (GetParam().says) EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
}

// Each case is named after its row, so a failure reads as e.g.
// FakeGauge/GaugeBinding.routine_missing.
INSTANTIATE_TEST_SUITE_P(FakeGauge, GaugeBinding, ::testing::ValuesIn(kBindingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The words the inspect report, the live view and the click report show for
// a failure action and a cursor; a value the panel does not define has none.
TEST(GaugeBindingNames, FailureActionsAndCursorsReadAsThePilotSeesThem)
{
    // FAIL_ACTION_NONE and an undefined value both give null, not an empty string.
    const std::pair<std::uint32_t, const char*> actions[] = {
        {FAIL_ACTION_FREEZE, "freeze"}, {FAIL_ACTION_ZERO, "zero"}, {FAIL_ACTION_NONE, nullptr}, {7, nullptr}};
    for (const auto& [action, name] : actions)
        EXPECT_STREQ(host::failure_action_name(action), name) << "action " << action;
    // A negative value, which is not a cursor, gives null.
    const std::pair<std::int32_t, const char*> cursors[] = {{CURSOR_NONE, "none"},
                                                            {CURSOR_UPARROW, "up arrow"},
                                                            {CURSOR_DOWNARROW, "down arrow"},
                                                            {CURSOR_HAND, "hand"},
                                                            {-5, nullptr}};
    for (const auto& [cursor, name] : cursors) EXPECT_STREQ(host::cursor_name(cursor), name) << "cursor " << cursor;
}

TEST(GaugeBindingLimits, MouseListLongerThanTheCapIsCut)
{
    // A list of children inside one parent, longer than any gauge has, all inside the image.
    auto records = std::make_unique<std::array<MOUSERECT, host::kMaxMouseRects + 8>>();
    class ArrayModule final : public host::ModuleImage {
    public:
        explicit ArrayModule(const void* begin, std::size_t size) : begin_(begin), size_(size) { path_ = "long.so"; }
        host::ModuleFormat format() const override { return host::ModuleFormat::elf_shared_object; }
        // Only validate_mouse_list runs against this module, so it has no linkage and no import
        // table.
        LINKAGE* linkage() const override { return nullptr; }
        IMPORT_TABLE* import_table() const override { return nullptr; }
        bool contains(const void* address, std::size_t size) const override
        {
            const auto a = reinterpret_cast<std::uintptr_t>(address), b = reinterpret_cast<std::uintptr_t>(begin_);
            // The same bounds rule as FakeModule::contains, with the image given by a start
            // address and size.
            return a >= b && size <= size_ && a - b <= size_ - size;
        }

    private:
        const void* begin_;
        std::size_t size_;
    } module(records.get(), sizeof *records);
    (*records)[0].rect_type = MOUSE_RECT_PARENT;
    for (std::size_t i = 1; i < records->size(); ++i) (*records)[i].rect_type = MOUSE_RECT_CHILD;
    EXPECT_EQ(error_of([&] { host::validate_mouse_list(module, host::address_of(records->data())); }),
              Code(LoadErrorCode::list_too_long));
}

TEST(GaugeBindingLookup, UnknownNameIsNotFound)
{
    FakeModule module;
    EXPECT_EQ(error_of([&] { host::find_gauge(module, "QorAirspeed"); }), Code(LoadErrorCode::gauge_not_found));
    // "fak" is a prefix of "fake" and still is not found, so a name must match in full.
    EXPECT_EQ(error_of([&] { host::find_gauge(module, "fak"); }), Code(LoadErrorCode::gauge_not_found));
}

}  // namespace
}  // namespace qor::loader_test
