// The airspeed module as the host sees it: its exported tables, every record
// of its element tree, the calls its routines make, and its callback.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

// Each test constructs its own LoadedModule for qorasp; the dial is the root element and the
// needle is its first successor.
class AirspeedModule : public ::testing::Test {
protected:
    LoadedModule module{"qorasp"};
    GAUGEHDR& gauge = module.gauge();
    auto& dial() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    auto& needle() { return reinterpret_cast<NEEDLE_ELEMENT&>(*dial().header.next_elements[0]); }
};

TEST_F(AirspeedModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    expect_module_tables(module, "QorAirspeed", 83);
}

TEST_F(AirspeedModule, ElementTreeRecordsMatchTheirTables)
{
    ASSERT_EQ(elements_in_drawing_order(module.root()).size(), 2u);
    // One failure list is shared: the dial's and the needle's headers are both expected to name
    // it.
    FAILURE_RECORD* failures = dial().header.failure_records;
    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT),
                             fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge,
                                                    dial().header.next_elements, failures, 0x1),
                                     static_image_fields()})),
              std::vector<std::string>{});
    EXPECT_EQ(dial().header.next_elements[1], nullptr) << "the needle is the dial's only successor";

    // Ten nonlinearity points run from 0 to 450 in steps of 50, matching the callback's upper
    // clamp.
    EXPECT_EQ(compare_record(
                  &needle(), sizeof(NEEDLE_ELEMENT),
                  fields({element_header(ELEMENT_NEEDLE, 0x2000, {152, 149}, {66, 8}, gauge, nullptr, failures, 0x3),
                          needle_fields(TOKEN_AIRSPEED, needle().source_callback, {161, 7},
                                        {{{153, 47}, 0},
                                         {{173, 49}, 50},
                                         {{232, 80}, 100},
                                         {{260, 157}, 150},
                                         {{228, 232}, 200},
                                         {{152, 261}, 250},
                                         {{77, 226}, 300},
                                         {{48, 150}, 350},
                                         {{70, 88}, 400},
                                         {{132, 49}, 450}},
                                        6)})),
              std::vector<std::string>{});
    EXPECT_NE(needle().source_callback, nullptr);

    // Two three-word records, for the electrical and airspeed indicator failures, then three zero
    // words ending the list.
    EXPECT_EQ(compare_record(failures, 3 * sizeof(FAILURE_RECORD),
                             fields({u32(1, "electrical"), u32(2, "zero"), u32(0), u32(6, "airspeed indicator"),
                                     u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});
}

TEST_F(AirspeedModule, RoutinesCallTheirServicesInOrder)
{
    const RoutineCalls calls = expect_standard_routine_calls(module, {311, 311}, false);
    ASSERT_NE(calls.mouse_list, nullptr);
    // Only the whole-gauge rect, so unlike the accelerometer there is no mouse function to
    // exercise.
    EXPECT_EQ(compare_record(calls.mouse_list, 3 * sizeof(MOUSERECT),
                             fields({whole_gauge_rect(0xa60b), mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     mouse_rect_end(MOUSE_RECT_EOL)})),
              std::vector<std::string>{});
}

struct CallbackCase {
    const char* name;
    double knots;
    std::uint64_t kmh_bits;
};

// Each case gives knots in and the exact bits of the km/h result.
class AirspeedCallback : public AirspeedModule, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(AirspeedCallback, ConvertsKnotsBitForBit)
{
    MODULE_VAR& var = needle().source_var;
    var.var_value.n = GetParam().knots;
    const double kmh = needle().source_callback(&var);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kmh), GetParam().kmh_bits) << kmh;
    // Puts the input back to 0 so that no case's value stays in the needle's variable.
    var.var_value.n = 0.0;
}

// Its product lands exactly on 450, so nextafter on either side probes both sides of the clamp.
const double kExactly450 = 242.98056155507558;  // its product is exactly 450.0

// Only an upper clamp: results above 450, such as 300 knots or infinity, return exactly 450.
// Negatives, minus infinity and NaN pass through unchanged, NaN because its comparison with 450 is
// false.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AirspeedCallback,
    ::testing::Values(
        CallbackCase{"zero_knots", 0.0, 0x0}, CallbackCase{"negative_zero_keeps_its_sign", -0.0, 0x8000000000000000},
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
