// The airspeed module as the host sees it: its exported tables, every record
// of its element tree, the calls its routines make, and its callback.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

constexpr std::uint32_t kTokenAirspeed = 61;

class AirspeedModule : public ::testing::Test {
protected:
    LoadedModule module{"qorasp"};
    GAUGEHDR& gauge = module.gauge();
    auto& dial() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    auto& needle() { return reinterpret_cast<NEEDLE_ELEMENT&>(*dial().header.next_elements[0]); }
};

TEST_F(AirspeedModule, ExportedTablesReadAsDefined)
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
}

TEST_F(AirspeedModule, GaugeHeaderHasTwentyTwoWordsWithTheWidthInTheTwelfth)
{
    EXPECT_STREQ(gauge.gauge_name, "QorAirspeed");
    ASSERT_NE(gauge.elements_list, nullptr);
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

TEST_F(AirspeedModule, ElementTreeRecordsMatchTheirTables)
{
    ASSERT_EQ(elements_in_drawing_order(module.root()).size(), 2u);
    FAILURE_RECORD* failures = dial().header.failure_records;
    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT), fields({
        u32(ELEMENT_STATIC_IMAGE, "kind"), u32(0x1000, "bitmap"), i32(0), i32(0), zero_words(2, "previous position"),
        i32(0), i32(0), ptr(&gauge, "gauge"), ptr(nullptr, "previous element"),
        ptr(dial().header.next_elements, "next list"), ptr(failures, "failures"), u32(0x1, "image flags"),
        u32(0, "flags word"), u32(0, "reserved"), ptr(nullptr, "image"), zero_words(4)})), std::vector<std::string>{});
    EXPECT_EQ(dial().header.next_elements[1], nullptr) << "the needle is the dial's only successor";

    EXPECT_EQ(compare_record(&needle(), sizeof(NEEDLE_ELEMENT), fields({
        u32(ELEMENT_NEEDLE, "kind"), u32(0x2000, "bitmap"), i32(152, "pivot x"), i32(149, "pivot y"),
        zero_words(2, "previous position"), i32(66, "offset x"), i32(8, "offset y"), ptr(&gauge, "gauge"),
        ptr(nullptr, "previous element"), ptr(nullptr, "next list"), ptr(failures, "shared failure list"),
        u32(0x3, "image flags"), u32(0, "flags word"), u32(0, "reserved"),
        u32(kTokenAirspeed, "token"), ptr(nullptr, "var pointer"), u32(0, "var type"), f64(0.0, "value"),
        f64(0.0, "previous value"), ptr(reinterpret_cast<void*>(needle().source_callback), "callback"),
        zero_words(3), i32(161, "second point x"), i32(7, "second point y"),
        ptr(needle().nonlinearity_table, "table"), u32(10, "entry count"), i32(6, "max rate"),
        zero_words(25, "host work area")})), std::vector<std::string>{});
    EXPECT_NE(needle().source_callback, nullptr);

    EXPECT_EQ(compare_record(failures, 3 * sizeof(FAILURE_RECORD), fields({
        u32(1, "electrical"), u32(2, "zero"), u32(0), u32(6, "airspeed indicator"), u32(2, "zero"), u32(0),
        zero_words(3, "end of list")})), std::vector<std::string>{});
}

TEST_F(AirspeedModule, CalibrationTableFollowsTheDial)
{
    struct Entry { int x, y; double kmh; };
    const Entry table[] = {{153, 47, 0},    {173, 49, 50},   {232, 80, 100}, {260, 157, 150}, {228, 232, 200},
                           {152, 261, 250}, {77, 226, 300},  {48, 150, 350}, {70, 88, 400},   {132, 49, 450}};
    std::vector<Field> expected;
    for (const Entry& e : table)
        for (const Field& f : fields({i32(e.x, "x"), i32(e.y, "y"), f64(e.kmh, "value"), f64(0.0, "angle")}))
            expected.push_back(f);
    EXPECT_EQ(compare_record(needle().nonlinearity_table, 10 * sizeof(NONLINEARITY), expected),
              std::vector<std::string>{});
}

TEST_F(AirspeedModule, RoutinesCallTheirServicesInOrder)
{
    RecordingHost host({311, 311});
    module.import_table().services = host.services();
    const auto root = reinterpret_cast<std::uintptr_t>(&module.root());
    const auto header = reinterpret_cast<std::uintptr_t>(&gauge);
    const auto size = reinterpret_cast<std::uintptr_t>(&host.background_image.dim);

    gauge.query_routine();
    gauge.install_routine(0x5150);
    gauge.initialize_routine();
    gauge.update_routine();
    gauge.generate_routine(7);
    gauge.draw_routine();
    gauge.kill_routine();

    ASSERT_EQ(host.calls.size(), 10u);
    const std::uintptr_t mouse_list = host.calls[2].args[0];
    const std::vector<ServiceCall> expected = {
        {24, {root}}, {25, {root, 0x5150}}, {32, {mouse_list, header, size}}, {33, {mouse_list, header}},
        {26, {root}}, {27, {root}},         {28, {root, 7}},                  {29, {root}},
        {34, {mouse_list, header}},         {31, {root}}};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(host.calls[i], expected[i]) << "call " << i << ": " << describe(host.calls[i]);

    const auto* rects = reinterpret_cast<const MOUSERECT*>(mouse_list);
    EXPECT_EQ(compare_record(rects, 3 * sizeof(MOUSERECT), fields({
        u32(MOUSE_RECT_PARENT), zero_words(4, "box"), i32(-1, "cursor"), u32(0xa60b, "help id"), u32(0), u32(0),
        ptr(nullptr), u32(0),
        u32(MOUSE_RECT_END_PARENT), zero_words(4), i32(-1, "cursor"), zero_words(3), ptr(nullptr), u32(0),
        u32(MOUSE_RECT_EOL), zero_words(4), i32(-1, "cursor"), zero_words(3), ptr(nullptr), u32(0)})),
        std::vector<std::string>{});

    module.import_table().services = nullptr;
    dial().image = nullptr;
}

struct CallbackCase {
    const char* name;
    double knots;
    std::uint64_t kmh_bits;
};

class AirspeedCallback : public AirspeedModule, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(AirspeedCallback, ConvertsKnotsBitForBit)
{
    MODULE_VAR& var = needle().source_var;
    var.var_value.n = GetParam().knots;
    const double kmh = needle().source_callback(&var);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kmh), GetParam().kmh_bits) << kmh;
    var.var_value.n = 0.0;
}

const double kExactly450 = 242.98056155507558;   // its product is exactly 450.0

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AirspeedCallback,
    ::testing::Values(
        CallbackCase{"zero_knots", 0.0, 0x0},
        CallbackCase{"negative_zero_keeps_its_sign", -0.0, 0x8000000000000000},
        CallbackCase{"hundred_knots_between_150_and_200", 100.0, 0x4067266666666667},
        CallbackCase{"product_exactly_450_returned_as_computed", kExactly450, 0x407c200000000000},
        CallbackCase{"just_below_450_passes", std::nextafter(kExactly450, 0.0), 0x407c1fffffffffff},
        CallbackCase{"just_above_450_stops", std::nextafter(kExactly450, 1e9), 0x407c200000000000},
        CallbackCase{"three_hundred_knots_stops_at_450", 300.0, 0x407c200000000000},
        CallbackCase{"negative_has_no_lower_limit", -10.0, 0xc032851eb851eb85},
        CallbackCase{"infinity_stops_at_450", std::numeric_limits<double>::infinity(), 0x407c200000000000},
        CallbackCase{"minus_infinity_passes", -std::numeric_limits<double>::infinity(), 0xfff0000000000000},
        CallbackCase{"nan_fails_the_comparison_and_passes", std::bit_cast<double>(0x7ff8000000000123ull),
                     0x7ff8000000000123}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
