// The accelerometer module as the host sees it: its exported tables, every
// record of its element tree and click areas, the calls its routines make,
// the g conversion and the corner area's mouse function.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

// Each test constructs its own LoadedModule for qoraccl; the dial is the root element and the
// needle is its first successor, reached by reinterpreting the element headers.
class AccelerometerModule : public ::testing::Test {
protected:
    LoadedModule module{"qoraccl"};
    // Bound once at construction, so it names the same header for the whole test.
    GAUGEHDR& gauge = module.gauge();
    auto& dial() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    // Valid only while the dial's first successor is a needle element, which
    // ElementTreeRecordsMatchTheirTables checks.
    auto& needle() { return reinterpret_cast<NEEDLE_ELEMENT&>(*dial().header.next_elements[0]); }
};

TEST_F(AccelerometerModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    expect_module_tables(module, "qorAccelerator", 57);
}

TEST_F(AccelerometerModule, ElementTreeRecordsMatchTheirTables)
{
    ASSERT_EQ(elements_in_drawing_order(module.root()).size(), 2u);
    // The expected successor list is read from the record itself, so only the fields around it are
    // pinned here.
    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT),
                             fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge,
                                                    dial().header.next_elements, nullptr, 0x1),
                                     static_image_fields()})),
              std::vector<std::string>{});
    EXPECT_EQ(dial().header.next_elements[1], nullptr) << "the needle is the dial's only successor";

    // Sixteen nonlinearity points give one screen point per g from -6 to 9; the callback field is
    // again taken from the record.
    EXPECT_EQ(compare_record(
                  &needle(), sizeof(NEEDLE_ELEMENT),
                  fields({element_header(ELEMENT_NEEDLE, 0x2000, {154, 153}, {11, 11}, gauge, nullptr, nullptr, 0x3),
                          needle_fields(TOKEN_LOAD_FACTOR, needle().source_callback, {154, 9},
                                        {{{77, 225}, -6},
                                         {{56, 194}, -5},
                                         {{49, 152}, -4},
                                         {{56, 114}, -3},
                                         {{79, 77}, -2},
                                         {{114, 57}, -1},
                                         {{151, 48}, 0},
                                         {{191, 56}, 1},
                                         {{226, 79}, 2},
                                         {{248, 113}, 3},
                                         {{255, 152}, 4},
                                         {{248, 192}, 5},
                                         {{226, 227}, 6},
                                         {{191, 247}, 7},
                                         {{152, 255}, 8},
                                         {{112, 247}, 9}},
                                        0)})),
              std::vector<std::string>{});
    // The callback was compared with itself above, so this line is what checks that it is set.
    EXPECT_NE(needle().source_callback, nullptr);
}

TEST_F(AccelerometerModule, RoutinesCallTheirServicesInOrder)
{
    const RoutineCalls calls = expect_standard_routine_calls(module, {307, 311}, false);
    ASSERT_NE(calls.mouse_list, nullptr);
    // Six records: the whole-gauge rect, the corner's help rect, the corner child with its click
    // handler, two parent ends and the list end.
    EXPECT_EQ(
        compare_record(calls.mouse_list, 6 * sizeof(MOUSERECT),
                       fields({whole_gauge_rect(0xa51c), help_rect({0, 250, 50, 60}, 0xa527, "corner"),
                               u32(MOUSE_RECT_CHILD, "corner click"), i32(0), i32(0), i32(50), i32(60), i32(5, "hand"),
                               u32(0, "help id"), u32(0x20000000, "left click"), u32(0, "no event"),
                               ptr(reinterpret_cast<void*>(calls.mouse_list[2].mouse_function), "mouse function"),
                               u32(0), mouse_rect_end(MOUSE_RECT_END_PARENT), mouse_rect_end(MOUSE_RECT_END_PARENT),
                               mouse_rect_end(MOUSE_RECT_EOL)})),
        std::vector<std::string>{});
    // The mouse function came from the record itself in the expected fields, so its presence is
    // checked separately.
    EXPECT_NE(calls.mouse_list[2].mouse_function, nullptr);
}

// Whatever the host passes, the corner's mouse function answers 0 and leaves
// every record of the gauge as it was.
TEST_F(AccelerometerModule, MouseFunctionAnswersZeroAndChangesNothing)
{
    const RoutineCalls calls = expect_standard_routine_calls(module, {307, 311}, false);
    ASSERT_NE(calls.mouse_list, nullptr);
    const MouseFunction mouse_function = calls.mouse_list[2].mouse_function;
    ASSERT_NE(mouse_function, nullptr);

    // The struct holds only byte arrays, so it has no padding and one memcmp compares every copied
    // byte.
    struct Snapshot {
        unsigned char dial[sizeof(STATIC_IMAGE_ELEMENT)], needle[sizeof(NEEDLE_ELEMENT)];
        unsigned char rects[6 * sizeof(MOUSERECT)], gauge[sizeof(GAUGEHDR)];
        unsigned char table[16 * sizeof(NONLINEARITY)];
    };
    const auto take = [&] {
        Snapshot s;
        std::memcpy(s.dial, &dial(), sizeof s.dial);
        std::memcpy(s.needle, &needle(), sizeof s.needle);
        std::memcpy(s.rects, calls.mouse_list, sizeof s.rects);
        std::memcpy(s.gauge, &gauge, sizeof s.gauge);
        std::memcpy(s.table, needle().nonlinearity_table, sizeof s.table);
        return s;
    };
    const Snapshot before = take();
    // Two left-click words with packed positions, plus all-zero and all-ones arguments.
    const std::uint32_t clicks[][2] = {
        {(280u << 16) | 25u, 0x20000000}, {0, 0}, {0xffffffff, 0xffffffff}, {(309u << 16) | 49u, 0x20000000}};
    for (const auto& [position, flags] : clicks) {
        SCOPED_TRACE(position);
        EXPECT_EQ(mouse_function(position, flags), 0);
    }
    const Snapshot after = take();
    // A write by the mouse function to the dial, needle, rects, gauge header or table shows up
    // here as a byte difference.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

struct ConversionCase {
    const char* name;
    double raw;
    std::uint64_t g_bits;
};

// Each case gives one raw input and the exact bits expected back.
class GConversion : public AccelerometerModule, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(GConversion, ConvertsRawLoadFactorBitForBit)
{
    MODULE_VAR& var = needle().source_var;
    var.var_value.n = GetParam().raw;
    const double g = needle().source_callback(&var);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(g), GetParam().g_bits) << g;
    // Puts the input back to 0 so that no case's raw value stays in the needle's variable.
    var.var_value.n = 0.0;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// 624 raw units make 1 g, per the one_g case; the bounds are 9 g and -6 g.
const double kNineG = 9 * 624.0;
const double kMinusSixG = -6 * 624.0;

// Inputs just inside either bound pass through; anything beyond, including both infinities and the
// largest double, returns the bound exactly. NaN of either sign returns -6. 1000 checks that the
// scaling multiplies by 1/624 rather than dividing.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, GConversion,
    ::testing::Values(
        ConversionCase{"zero", 0.0, 0x0}, ConversionCase{"negative_zero_keeps_its_sign", -0.0, 0x8000000000000000},
        ConversionCase{"one_g", 624.0, 0x3ff0000000000000}, ConversionCase{"five_g", 5 * 624.0, 0x4014000000000000},
        ConversionCase{"minus_one_g", -624.0, 0xbff0000000000000},
        ConversionCase{"half_g_between_entries", 312.0, 0x3fe0000000000000},
        ConversionCase{"product_by_the_reciprocal_not_the_quotient", 1000.0, 0x3ff9a41a41a41a41},
        ConversionCase{"exactly_nine_g", kNineG, 0x4022000000000000},
        ConversionCase{"just_below_nine_g_passes", std::nextafter(kNineG, 0.0), 0x4021ffffffffffff},
        ConversionCase{"just_above_nine_g_stops", std::nextafter(kNineG, kInf), 0x4022000000000000},
        ConversionCase{"largest_double_stops_at_nine", std::numeric_limits<double>::max(), 0x4022000000000000},
        ConversionCase{"infinity_stops_at_nine", kInf, 0x4022000000000000},
        ConversionCase{"exactly_minus_six_g", kMinusSixG, 0xc018000000000000},
        ConversionCase{"just_above_minus_six_g_passes", std::nextafter(kMinusSixG, 0.0), 0xc017ffffffffffff},
        ConversionCase{"just_below_minus_six_g_stops", std::nextafter(kMinusSixG, -kInf), 0xc018000000000000},
        ConversionCase{"minus_infinity_stops_at_minus_six", -kInf, 0xc018000000000000},
        ConversionCase{"nan_falls_to_minus_six", std::bit_cast<double>(0x7ff8000000000123ull), 0xc018000000000000},
        ConversionCase{"negative_nan_falls_to_minus_six", std::bit_cast<double>(0xfff8000000000000ull),
                       0xc018000000000000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
