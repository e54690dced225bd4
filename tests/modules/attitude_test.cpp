// The attitude indicator module as the host sees it: its exported tables,
// every record of its element tree, the start-up variable bound before the
// element list, the click areas, and the pass-through callback.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

constexpr std::uint32_t kTokenSlipBall = 69;
constexpr std::uint32_t kTokenPitch = 78;
constexpr std::uint32_t kTokenBank = 80;
constexpr std::uint32_t kTokenStartup = 280;

// An unbound variable record as the definition carries it.
std::vector<Field> variable(std::uint32_t token, const std::string& name)
{
    return fields({u32(token, name + " token"), ptr(nullptr, name + " pointer"), u32(0, name + " type"),
                   f64(0.0, name + " value"), f64(0.0, name + " previous value")});
}

// Element header fields up to the failure list, which every element shares.
std::vector<Field> header(std::uint32_t kind, std::uint32_t bitmap, PIXPOINT position, PIXPOINT offset,
                          const GAUGEHDR& gauge, const void* next, const void* failures, std::uint32_t flags)
{
    return fields({u32(kind, "kind"), u32(bitmap, "bitmap"), i32(position.x, "x"), i32(position.y, "y"),
                   zero_words(2, "previous position"), i32(offset.x, "offset x"), i32(offset.y, "offset y"),
                   ptr(&gauge, "gauge"), ptr(nullptr, "previous element"), ptr(next, "next list"),
                   ptr(failures, "failure list"), u32(flags, "image flags"), u32(0, "flags word"),
                   u32(0, "reserved")});
}

class AttitudeModule : public ::testing::Test {
protected:
    LoadedModule module{"qoratti"};
    GAUGEHDR& gauge = module.gauge();
    auto& dial() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    auto& card() { return reinterpret_cast<SPRITE_ELEMENT&>(*dial().header.next_elements[0]); }
    auto& ball() { return reinterpret_cast<SLIDER_ELEMENT&>(*card().header.next_elements[0]); }
};

TEST_F(AttitudeModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    LINKAGE& linkage = module.linkage();
    ASSERT_NE(linkage.module_init, nullptr);
    EXPECT_EQ(linkage.module_init, linkage.module_deinit) << "one empty routine, named twice";
    EXPECT_EQ(compare_record(&linkage, sizeof linkage, fields({
        u32(0x13, "module id"), ptr(reinterpret_cast<void*>(linkage.module_init), "init"),
        ptr(reinterpret_cast<void*>(linkage.module_deinit), "deinit"), u32(0, "flags"), u32(0, "priority"),
        u32(0, "version"), ptr(&gauge, "gauge"), ptr(nullptr, "end of gauge list")})), std::vector<std::string>{});
    EXPECT_EQ(compare_record(&module.import_table(), sizeof(IMPORT_TABLE), fields({
        u32(0x0F, "id"), ptr(nullptr, "service table"), u32(0), u32(0)})), std::vector<std::string>{});

    EXPECT_STREQ(gauge.gauge_name, "qorAttitude");
    EXPECT_EQ(compare_record(&gauge, sizeof gauge, fields({
        u32(610, "version"), ptr(gauge.gauge_name, "name"), ptr(gauge.elements_list, "element list"),
        ptr(reinterpret_cast<void*>(gauge.query_routine)), ptr(reinterpret_cast<void*>(gauge.install_routine)),
        ptr(reinterpret_cast<void*>(gauge.initialize_routine)), ptr(reinterpret_cast<void*>(gauge.update_routine)),
        ptr(reinterpret_cast<void*>(gauge.generate_routine)), ptr(reinterpret_cast<void*>(gauge.draw_routine)),
        ptr(reinterpret_cast<void*>(gauge.kill_routine)), u32(0, "reserved"), u32(83, "default width"),
        zero_words(10, "trailing")})), std::vector<std::string>{});
    for (auto routine : {reinterpret_cast<void*>(gauge.query_routine), reinterpret_cast<void*>(gauge.install_routine),
                         reinterpret_cast<void*>(gauge.initialize_routine), reinterpret_cast<void*>(gauge.update_routine),
                         reinterpret_cast<void*>(gauge.generate_routine), reinterpret_cast<void*>(gauge.draw_routine),
                         reinterpret_cast<void*>(gauge.kill_routine)})
        EXPECT_NE(routine, nullptr);
}

TEST_F(AttitudeModule, ElementTreeRecordsMatchTheirTables)
{
    const std::vector<ELEMENT_HEADER*> order = elements_in_drawing_order(module.root());
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1], &card().header);
    EXPECT_EQ(order[2], &ball().header);
    EXPECT_EQ(dial().header.next_elements[1], nullptr) << "the card is the dial's only successor";
    EXPECT_EQ(card().header.next_elements[1], nullptr) << "the ball is the card's only successor";

    FAILURE_RECORD* failures = dial().header.failure_records;
    EXPECT_EQ(compare_record(failures, 3 * sizeof(FAILURE_RECORD), fields({
        u32(8, "attitude indicator"), u32(2, "zero"), u32(0), u32(4, "vacuum"), u32(2, "zero"), u32(0),
        zero_words(3, "end of list")})), std::vector<std::string>{});

    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT), fields({
        header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge, dial().header.next_elements, failures, 0x1),
        ptr(nullptr, "image"), zero_words(4)})), std::vector<std::string>{});

    const ValueCallback pass_through = card().y_callback;
    ASSERT_NE(pass_through, nullptr);
    EXPECT_EQ(compare_record(&card(), sizeof(SPRITE_ELEMENT), fields({
        header(ELEMENT_SPRITE, 0x2000, {101, 45}, {208, 145}, gauge, card().header.next_elements, failures, 0x1),
        variable(0, "x"), ptr(nullptr, "x callback"), f64(1.0, "x scale"),
        variable(kTokenPitch, "y"), ptr(reinterpret_cast<void*>(pass_through), "y callback"), f64(2.0, "y scale"),
        variable(kTokenBank, "rotation"), ptr(reinterpret_cast<void*>(pass_through), "rotation callback"),
        f64(-1.0, "rotation scale"), f32(0.65f, "texture scale x"), f32(0.65f, "texture scale y"),
        i32(105, "second point x"), i32(146, "second point y"), zero_words(31, "host work area")})),
        std::vector<std::string>{});

    EXPECT_EQ(compare_record(&ball(), sizeof(SLIDER_ELEMENT), fields({
        header(ELEMENT_SLIDER, 0x3000, {191, 273}, {0, 0}, gauge, nullptr, failures, 0x3),
        variable(kTokenSlipBall, "x"), ptr(nullptr, "x callback"), f64(0.585938, "x scale"), u32(0, "between axes"),
        variable(kTokenSlipBall, "y"), ptr(nullptr, "y callback"), f64(0.085938, "y scale"),
        zero_words(6, "host work area")})), std::vector<std::string>{});
}

// The six-decimal figures, not the binary fractions 0.5859375 and 0.0859375
// that a float literal or a rounding step would leave.
TEST_F(AttitudeModule, BallScalesAreTheSixDecimalFiguresBitForBit)
{
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ball().x_scale), 0x3FE2C0010C6F7A0Bull) << ball().x_scale;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ball().y_scale), 0x3FB60008637BD05Bull) << ball().y_scale;
    EXPECT_NE(&ball().x_var, &ball().y_var);
}

TEST_F(AttitudeModule, RoutinesBindTheStartupRecordOnceBeforeTheElementList)
{
    RecordingHost host({412, 336});
    module.import_table().services = host.services();
    const auto root = reinterpret_cast<std::uintptr_t>(&module.root());
    const auto header_address = reinterpret_cast<std::uintptr_t>(&gauge);
    const auto size = reinterpret_cast<std::uintptr_t>(&host.background_image.dim);

    gauge.query_routine();
    gauge.install_routine(0x5150);
    gauge.initialize_routine();
    gauge.update_routine();
    gauge.generate_routine(7);
    gauge.draw_routine();
    gauge.kill_routine();

    ASSERT_EQ(host.calls.size(), 11u);
    const std::uintptr_t mouse_list = host.calls[2].args[0];
    const std::uintptr_t startup = host.calls[4].args.at(0);
    const std::vector<ServiceCall> expected = {
        {24, {root}},    {25, {root, 0x5150}}, {32, {mouse_list, header_address, size}},
        {33, {mouse_list, header_address}},    {38, {startup}}, {26, {root}}, {27, {root}}, {28, {root, 7}},
        {29, {root}},    {34, {mouse_list, header_address}}, {31, {root}}};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(host.calls[i], expected[i]) << "call " << i << ": " << describe(host.calls[i]);

    // The record stands outside every element and is untouched by the routines.
    const auto* startup_var = reinterpret_cast<const MODULE_VAR*>(startup);
    EXPECT_EQ(compare_record(startup_var, sizeof(MODULE_VAR), variable(kTokenStartup, "start-up")),
              std::vector<std::string>{});
    const std::pair<const void*, std::size_t> elements[] = {
        {&dial(), sizeof(STATIC_IMAGE_ELEMENT)}, {&card(), sizeof(SPRITE_ELEMENT)}, {&ball(), sizeof(SLIDER_ELEMENT)}};
    for (const auto& [start, length] : elements) {
        const auto begin = reinterpret_cast<std::uintptr_t>(start);
        EXPECT_FALSE(startup >= begin && startup < begin + length) << "start-up record embedded in an element";
    }

    const auto* rects = reinterpret_cast<const MOUSERECT*>(mouse_list);
    EXPECT_EQ(compare_record(rects, 3 * sizeof(MOUSERECT), fields({
        u32(MOUSE_RECT_PARENT), zero_words(4, "box"), i32(-1, "cursor"), u32(0xa505, "help id"), u32(0, "flags"),
        u32(0, "key event"), ptr(nullptr, "mouse function"), u32(0, "api data"),
        u32(MOUSE_RECT_END_PARENT), zero_words(4), i32(-1, "cursor"), zero_words(3), ptr(nullptr), u32(0),
        u32(MOUSE_RECT_EOL), zero_words(4), i32(-1, "cursor"), zero_words(3), ptr(nullptr), u32(0)})),
        std::vector<std::string>{});

    module.import_table().services = nullptr;
    dial().image = nullptr;
}

struct PassThroughCase {
    const char* name;
    std::uint64_t bits;
    friend void PrintTo(const PassThroughCase& row, std::ostream* out) { *out << row.name; }
};

class AttitudePassThrough : public AttitudeModule, public ::testing::WithParamInterface<PassThroughCase> {};

// Both card axes name the same callback; it must hand back the bits it read,
// whatever the record holds. Signalling NaNs are left out: on 32-bit x86 a
// double comes back in st(0), which quietens them on the way.
TEST_P(AttitudePassThrough, ReturnsTheValueItReadBitForBit)
{
    ASSERT_EQ(card().y_callback, card().rotation_callback);
    for (MODULE_VAR* var : {&card().y_var, &card().rotation_var}) {
        SCOPED_TRACE(var == &card().y_var ? "pitch axis" : "bank axis");
        var->var_value.n = std::bit_cast<double>(GetParam().bits);
        const double value = card().y_callback(var);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value), GetParam().bits) << value;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(var->var_value.n), GetParam().bits) << "the record is not written";
        var->var_value.n = 0.0;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AttitudePassThrough,
    ::testing::Values(
        PassThroughCase{"zero", 0x0},
        PassThroughCase{"negative_zero_keeps_its_sign", 0x8000000000000000},
        PassThroughCase{"level_bank_of_thirty", std::bit_cast<std::uint64_t>(30.0)},
        PassThroughCase{"negative_pitch", std::bit_cast<std::uint64_t>(-12.5)},
        PassThroughCase{"fraction_not_representable_exactly", std::bit_cast<std::uint64_t>(0.1)},
        PassThroughCase{"last_bit_of_a_fraction", std::bit_cast<std::uint64_t>(std::nextafter(1.0 / 3.0, 1.0))},
        PassThroughCase{"far_outside_any_attitude", std::bit_cast<std::uint64_t>(-1.0e300)},
        PassThroughCase{"largest_double", 0x7FEFFFFFFFFFFFFF},
        PassThroughCase{"smallest_subnormal", 0x1},
        PassThroughCase{"infinity", 0x7FF0000000000000},
        PassThroughCase{"minus_infinity", 0xFFF0000000000000},
        PassThroughCase{"quiet_nan_with_payload", 0x7FF8000000000123},
        PassThroughCase{"negative_quiet_nan_with_payload", 0xFFF80000DEADBEEF}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
