// The oil gauge module as the host sees it: its exported tables, the dial and
// its three needles with their calibration tables and shared failure list,
// the tooltip areas, the calls its routines make, and its three callbacks.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

// gtest builds a new fixture for every test, so each test gets its own LoadedModule; the accessors
// below read that module's records in place.
class OilModule : public ::testing::Test {
protected:
    LoadedModule module{"qoroil"};
    // Declared after module so that module is constructed before this reference is taken from it;
    // swapping the two members would bind the reference to an object not yet built.
    GAUGEHDR& gauge = module.gauge();

    // The root header is read as the dial's static image record; the compares below lay that
    // record out with the element header first.
    auto& dial() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    // Index i runs from 0 to 2 over the dial's next list; slot 3 holds the null that ends the
    // list.
    auto& needle(int i) { return reinterpret_cast<NEEDLE_ELEMENT&>(*dial().header.next_elements[i]); }
    auto& temperature_needle() { return needle(0); }
    auto& left_pressure_needle() { return needle(1); }
    auto& right_pressure_needle() { return needle(2); }
};

TEST_F(OilModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    // Checks the exported tables under the module's name, with the count passed through as given.
    expect_module_tables(module, "qoroil", 83);
}

TEST_F(OilModule, DialCarriesTheThreeNeedlesAndTheFailureListTheyShare)
{
    // Four elements in drawing order: the dial first, then its three needles.
    const std::vector<ELEMENT_HEADER*> order = elements_in_drawing_order(module.root());
    ASSERT_EQ(order.size(), 4u);
    ASSERT_NE(dial().header.next_elements, nullptr);
    EXPECT_EQ(dial().header.next_elements[3], nullptr) << "three needles, then the end of the list";

    // The failure list pointer is taken from the dial itself, so the dial compare below checks
    // only that the field holds it; the list's contents are checked separately.
    FAILURE_RECORD* failures = dial().header.failure_records;
    // The dial's own next list and failure list pointers are fed back in, so only the bitmap,
    // positions, flags and gauge link are really checked against fixed values. An empty mismatch
    // list means every field agreed.
    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT),
                             fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge,
                                                    dial().header.next_elements, failures, 0x1),
                                     static_image_fields()})),
              std::vector<std::string>{});

    // Two records of three words each: one entry pairing 1 with 2, then an all-zero record that
    // ends the list.
    EXPECT_EQ(compare_record(failures, 2 * sizeof(FAILURE_RECORD),
                             fields({u32(1, "electrical"), u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});
}

struct NeedleRow {
    const char* name;
    int index;  // in the dial's next list
    std::uint32_t bitmap;
    PIXPOINT pivot;
    std::uint32_t token;
    PIXPOINT second_point;
    // Calibration points in stored order, each pairing a pixel position with the value the needle
    // shows there.
    std::vector<Calibration> table;
};

TEST_F(OilModule, NeedleRecordsMatchTheirTables)
{
    // Row order matches the needle indices 0, 1 and 2 in the dial's next list; the tokens and
    // tables differ per needle, while the flags, failure list and last needle field are common to
    // all three.
    const NeedleRow rows[] = {
        {"temperature",
         0,
         0x2000,
         {151, 122},
         TOKEN_OIL_TEMPERATURE,
         {98, 4},
         {{{86, 78}, 0}, {{122, 48}, 50}, {{181, 48}, 100}, {{219, 78}, 150}}},
        {"left pressure",
         1,
         0x3000,
         {76, 206},
         TOKEN_PRESSURE_KGCM2,
         {73, 4},
         {{{109, 264}, 0}, {{145, 202}, 0.5}, {{109, 141}, 1}}},
        {"right pressure",
         2,
         0x4000,
         {227, 206},
         TOKEN_OIL_PRESSURE,
         {73, 4},
         {{{193, 141}, 100},
          {{179, 149}, 80},
          {{167, 163}, 70},
          {{159, 180}, 60},
          {{157, 202}, 50},
          {{159, 222}, 40},
          {{167, 242}, 30},
          {{179, 255}, 20},
          {{194, 266}, 0}}},
    };
    for (const NeedleRow& row : rows) {
        SCOPED_TRACE(row.name);
        NEEDLE_ELEMENT& n = needle(row.index);
        // The callback is read from the record and then handed to needle_fields, so this check is
        // what stops a null callback from passing the compare.
        EXPECT_NE(n.source_callback, nullptr);
        // Needles have no next list of their own and all point at the dial's failure list; their
        // flags are 0x3 where the dial's are 0x1.
        EXPECT_EQ(compare_record(&n, sizeof(NEEDLE_ELEMENT),
                                 fields({element_header(ELEMENT_NEEDLE, row.bitmap, row.pivot, {1, 3}, gauge, nullptr,
                                                        dial().header.failure_records, 0x3),
                                         needle_fields(row.token, n.source_callback, row.second_point, row.table, 6)})),
                  std::vector<std::string>{});
    }
    // The two pressure needles have separate callbacks; the cases below show the left one returns
    // its input unchanged while the right one rescales it.
    EXPECT_NE(left_pressure_needle().source_callback, right_pressure_needle().source_callback);
}

// Three tooltip areas over the scales, nothing to click.
TEST_F(OilModule, RoutinesCallTheirServicesInOrderAndInstallTheScaleTooltips)
{
    // The three help rectangles tile exactly 302 by 302: the temperature strip is 302 wide and 131
    // tall, and the two pressure halves are each 151 wide and 171 tall, with 151 + 151 = 302 and
    // 131 + 171 = 302. The false flag stands where the warning panel passes true and then checks
    // its bound startup record.
    const RoutineCalls calls = expect_standard_routine_calls(module, {302, 302}, false);
    ASSERT_NE(calls.mouse_list, nullptr);
    // Nine records: the whole-gauge rectangle, three help rectangles each closed by END_PARENT,
    // one more END_PARENT closing the whole-gauge rectangle, then EOL.
    EXPECT_EQ(compare_record(calls.mouse_list, 9 * sizeof(MOUSERECT),
                             fields({whole_gauge_rect(0), help_rect({0, 0, 302, 131}, 0xa10c, "temperature scale"),
                                     mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     help_rect({0, 131, 151, 171}, 0xa606, "left pressure scale"),
                                     mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     help_rect({151, 131, 151, 171}, 0xa10d, "right pressure scale"),
                                     mouse_rect_end(MOUSE_RECT_END_PARENT), mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     mouse_rect_end(MOUSE_RECT_EOL)})),
              std::vector<std::string>{});
}

// ---- callbacks, bit for bit ---------------------------------------------------------

enum Needle { temperature, left_pressure, right_pressure };

// Inputs and results are held as raw bit patterns so that the sign of zero and the payload of a
// NaN take part in the comparison.
struct CallbackCase {
    const char* name;
    Needle needle;
    std::uint64_t raw_bits;
    std::uint64_t returned_bits;
};

// Prints only the case name, so a failing parameter is reported by name rather than as a byte
// dump.
void PrintTo(const CallbackCase& row, std::ostream* out)
{
    *out << row.name;
}

class OilCallbacks : public OilModule, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(OilCallbacks, ReturnDialUnitsBitForBit)
{
    // The Needle enumerators 0, 1 and 2 double as indices into the dial's next list.
    NEEDLE_ELEMENT& n = needle(GetParam().needle);
    n.source_var.var_value.n = std::bit_cast<double>(GetParam().raw_bits);
    // The callback gets the needle's own record, just as the host passes it.
    const double returned = n.source_callback(&n.source_var);
    n.source_var.var_value.n = 0.0;
    // The result is compared as bits, so 0.0 against -0.0 and one NaN against another count as
    // different; the streamed value only makes a failure readable.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(returned), GetParam().returned_bits) << returned;
}

constexpr std::uint64_t kZero = 0x0;
constexpr std::uint64_t kNegativeZero = 0x8000000000000000;
constexpr std::uint64_t k150 = 0x4062c00000000000;
constexpr std::uint64_t kInfinity = 0x7ff0000000000000;
constexpr std::uint64_t kMinusInfinity = 0xfff0000000000000;
// A NaN with payload bits set, so a callback that produced a fresh NaN instead of passing this one
// through would fail the bit compare.
constexpr std::uint64_t kNaN = 0x7ff8000000000123;
constexpr std::uint64_t kNegativeNaN = 0xfff8000000000456;
constexpr std::uint64_t kLargest = 0x7fefffffffffffff;
constexpr std::uint64_t kSmallestSubnormal = 0x1;
// 17554.2 is 150 times 117.028 rounded to a double; scaled back, it lands one unit in the last
// place below 150, so it is not stopped, while the very next double up lands above 150 and is
// stopped at exactly 150.
constexpr std::uint64_t k150Raw = 0x40d1248ccccccccd;  // 17554.2 = 150 x 117.028

// Temperature divides by 117.028, stops only above 150 (a NaN fails that test and passes through)
// and has no lower stop, so the smallest subnormal underflows to zero. The left pressure comes
// back bit for bit. The right pressure divides by 297.028, so 2970.28 raw gives 10, and even the
// largest double stays finite. Each test is named after its case name, so those names must be
// unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, OilCallbacks,
    ::testing::Values(
        // oil temperature, 117.028 raw per degree Celsius, stopped at 150
        CallbackCase{"temperature_zero", temperature, kZero, kZero},
        CallbackCase{"temperature_negative_zero_keeps_its_sign", temperature, kNegativeZero, kNegativeZero},
        CallbackCase{"temperature_50_degrees_exactly", temperature, 0x40b6db6666666667, 0x4049000000000000},
        CallbackCase{"temperature_100_degrees_exactly", temperature, 0x40c6db6666666667, 0x4059000000000000},
        CallbackCase{"temperature_150_raw_falls_one_ulp_short_and_passes", temperature, k150Raw, 0x4062bfffffffffff},
        CallbackCase{"temperature_next_raw_up_is_above_150_and_stops", temperature, k150Raw + 1, k150},
        CallbackCase{"temperature_200_degrees_stops_at_150", temperature, 0x40d6db6666666667, k150},
        CallbackCase{"temperature_largest_double_stops_at_150", temperature, kLargest, k150},
        CallbackCase{"temperature_infinity_stops_at_150", temperature, kInfinity, k150},
        CallbackCase{"temperature_negative_has_no_lower_stop", temperature, 0xc0b2491eb851eb85, 0xc043ffffffffffff},
        CallbackCase{"temperature_minus_infinity_passes", temperature, kMinusInfinity, kMinusInfinity},
        CallbackCase{"temperature_smallest_subnormal_rounds_to_zero", temperature, kSmallestSubnormal, kZero},
        CallbackCase{"temperature_nan_fails_the_stop_and_passes", temperature, kNaN, kNaN},
        // the small scale's pressure, kg/cm2 as delivered
        CallbackCase{"left_pressure_zero", left_pressure, kZero, kZero},
        CallbackCase{"left_pressure_negative_zero", left_pressure, kNegativeZero, kNegativeZero},
        CallbackCase{"left_pressure_half", left_pressure, 0x3fe0000000000000, 0x3fe0000000000000},
        CallbackCase{"left_pressure_above_the_scale_unchanged", left_pressure, 0x4014000000000000, 0x4014000000000000},
        CallbackCase{"left_pressure_negative_unchanged", left_pressure, 0xbfb999999999999a, 0xbfb999999999999a},
        CallbackCase{"left_pressure_smallest_subnormal", left_pressure, kSmallestSubnormal, kSmallestSubnormal},
        CallbackCase{"left_pressure_infinity", left_pressure, kInfinity, kInfinity},
        CallbackCase{"left_pressure_nan_keeps_its_payload", left_pressure, kNaN, kNaN},
        CallbackCase{"left_pressure_negative_nan_keeps_its_sign", left_pressure, kNegativeNaN, kNegativeNaN},
        // oil pressure, 297.028 raw per tenth of a kg/cm2, no stop either way
        CallbackCase{"oil_pressure_zero", right_pressure, kZero, kZero},
        CallbackCase{"oil_pressure_negative_zero", right_pressure, kNegativeZero, kNegativeZero},
        CallbackCase{"oil_pressure_1_kg_is_10_tenths", right_pressure, 0x40a7348f5c28f5c3, 0x4024000000000000},
        CallbackCase{"oil_pressure_4_kg_is_40_tenths", right_pressure, 0x40c7348f5c28f5c3, 0x4044000000000000},
        CallbackCase{"oil_pressure_10_kg_top_of_scale", right_pressure, 0x40dd01b333333334, 0x4059000000000000},
        CallbackCase{"oil_pressure_above_the_scale_not_stopped", right_pressure, 0x40e3880000000000,
                     0x4060d55ba887c69b},
        CallbackCase{"oil_pressure_negative_not_stopped", right_pressure, 0xc0a7348f5c28f5c3, 0xc024000000000000},
        CallbackCase{"oil_pressure_largest_double_stays_finite", right_pressure, kLargest, 0x7f6b9473c43f87bf},
        CallbackCase{"oil_pressure_infinity", right_pressure, kInfinity, kInfinity},
        CallbackCase{"oil_pressure_minus_infinity", right_pressure, kMinusInfinity, kMinusInfinity},
        CallbackCase{"oil_pressure_nan_passes", right_pressure, kNaN, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
