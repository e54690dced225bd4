// The vertical speed, turn and slip indicator module as the host sees it: its
// exported tables, every record of its element tree, the two failure lists,
// the click areas of its two halves, and the two limit callbacks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

// Each test loads its own copy of the module; the accessors walk the chain dial, vertical speed
// needle, turn needle and then ball, each found in slot 0 of the previous element's next list.
class VsiModule : public ::testing::Test {
protected:
    LoadedModule module{"qorvsi"};
    // Declared after module so that the module is built before the reference is taken from it.
    GAUGEHDR& gauge = module.gauge();
    auto& dial() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    auto& vs_needle() { return reinterpret_cast<NEEDLE_ELEMENT&>(*dial().header.next_elements[0]); }
    auto& turn_needle() { return reinterpret_cast<NEEDLE_ELEMENT&>(*vs_needle().header.next_elements[0]); }
    // The ball is read as a slider record; it is the last link in the chain and has no next list
    // of its own.
    auto& ball() { return reinterpret_cast<SLIDER_ELEMENT&>(*turn_needle().header.next_elements[0]); }
};

TEST_F(VsiModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    // Checks the exported tables under the module's name, with the count passed through as given.
    expect_module_tables(module, "qorvsi", 57);
}

TEST_F(VsiModule, ElementTreeRecordsMatchTheirTables)
{
    // Four elements in drawing order, which here is simply the chain walked from the dial down.
    const std::vector<ELEMENT_HEADER*> order = elements_in_drawing_order(module.root());
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[1], &vs_needle().header);
    EXPECT_EQ(order[2], &turn_needle().header);
    EXPECT_EQ(order[3], &ball().header);
    // Slot 1 of each list is null: every list holds one element and its terminator, so the tree
    // has no branches.
    EXPECT_EQ(dial().header.next_elements[1], nullptr) << "each next list holds one element";
    EXPECT_EQ(vs_needle().header.next_elements[1], nullptr);
    EXPECT_EQ(turn_needle().header.next_elements[1], nullptr);

    // Two failure lists. The dial, the vertical speed needle and the ball point at the general
    // one, and only the turn needle points at its own.
    const FAILURE_RECORD* general = dial().header.failure_records;
    const FAILURE_RECORD* turn = turn_needle().header.failure_records;
    // Three records of three words each: two entries, then an all-zero record that ends the list.
    EXPECT_EQ(compare_record(general, 3 * sizeof(FAILURE_RECORD),
                             fields({u32(19, "electrical panels"), u32(1, "freeze"), u32(0), u32(3, "pitot-static"),
                                     u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});
    // The turn list differs from the general one in its first entry, which ties it to failure 18
    // instead of 19; it shares the pitot-static entry.
    EXPECT_EQ(compare_record(turn, 3 * sizeof(FAILURE_RECORD),
                             fields({u32(18, "vertical speed indicator"), u32(2, "zero"), u32(0),
                                     u32(3, "pitot-static"), u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});

    // The dial's own next list and failure list pointers are fed back in, so the compare checks
    // that the fields hold them and checks the rest of the record against fixed values.
    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT),
                             fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge,
                                                    dial().header.next_elements, general, 0x1),
                                     static_image_fields()})),
              std::vector<std::string>{});

    // The callbacks are taken from the records themselves and checked as non-null before they go
    // into the expected layouts below.
    const ValueCallback vs_limit = vs_needle().source_callback;
    const ValueCallback turn_limit = turn_needle().source_callback;
    ASSERT_NE(vs_limit, nullptr);
    ASSERT_NE(turn_limit, nullptr);
    EXPECT_NE(vs_limit, turn_limit) << "each needle has its own limit";

    // The vertical speed needle turns about the same pivot, 153 by 151, as the turn needle. Its
    // nine points run symmetrically from -4095 to 4095, and its limit callback stops values at the
    // same ends.
    EXPECT_EQ(compare_record(&vs_needle(), sizeof(NEEDLE_ELEMENT),
                             fields({element_header(ELEMENT_NEEDLE, 0x2000, {153, 151}, {47, 6}, gauge,
                                                    vs_needle().header.next_elements, general, 0x3),
                                     needle_fields(TOKEN_VERTICAL_SPEED, vs_limit, {137, 10},
                                                   {{{256, 154}, -4095},
                                                    {{217, 231}, -2730},
                                                    {{132, 254}, -1365},
                                                    {{67, 211}, -682},
                                                    {{46, 152}, 0},
                                                    {{67, 93}, 682},
                                                    {{132, 50}, 1365},
                                                    {{217, 72}, 2730},
                                                    {{256, 148}, 4095}},
                                                   6)})),
              std::vector<std::string>{});

    // Seven points from -900 to 900 in steps of 300, with 0 at x 153, which is the pivot's x; the
    // turn limit stops at the table's ends.
    EXPECT_EQ(compare_record(&turn_needle(), sizeof(NEEDLE_ELEMENT),
                             fields({element_header(ELEMENT_NEEDLE, 0x3000, {153, 151}, {90, 4}, gauge,
                                                    turn_needle().header.next_elements, turn, 0x3),
                                     needle_fields(TOKEN_TURN_RATE, turn_limit, {159, 7},
                                                   {{{89, 98}, -900},
                                                    {{108, 88}, -600},
                                                    {{131, 82}, -300},
                                                    {{153, 82}, 0},
                                                    {{175, 82}, 300},
                                                    {{198, 88}, 600},
                                                    {{217, 98}, 900}},
                                                   6)})),
              std::vector<std::string>{});

    // Both axes of the ball read TOKEN_SLIP_BALL with no callback; they differ only in their
    // scale. As the last element, the ball has no next list.
    EXPECT_EQ(compare_record(
                  &ball(), sizeof(SLIDER_ELEMENT),
                  fields({element_header(ELEMENT_SLIDER, 0x4000, {148, 207}, {0, 0}, gauge, nullptr, general, 0x3),
                          slider_fields({TOKEN_SLIP_BALL, nullptr, 0.585938}, {TOKEN_SLIP_BALL, nullptr, 0.085938})})),
              std::vector<std::string>{});
}

// The six-decimal figures, not the binary fractions 0.5859375 and 0.0859375.
TEST_F(VsiModule, BallScalesAreTheSixDecimalFiguresBitForBit)
{
    // Compared as bits because the six-decimal figure and the binary fraction next to it differ by
    // less than a default print shows.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ball().x_scale), 0x3FE2C0010C6F7A0Bull) << ball().x_scale;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ball().y_scale), 0x3FB60008637BD05Bull) << ball().y_scale;
    // Two separate records, even though both axes read the same token.
    EXPECT_NE(&ball().x_var, &ball().y_var) << "each axis has a record of its own";
}

TEST_F(VsiModule, RoutinesInstallTwoHelpHalvesAndNothingToClick)
{
    // Both help halves are 307 wide and 170 tall; the lower half, starting at y 170, is installed
    // before the upper one.
    const RoutineCalls calls = expect_standard_routine_calls(module, {307, 341}, false);
    ASSERT_NE(calls.mouse_list, nullptr);
    // Seven records: the whole-gauge rectangle, the two halves each closed by END_PARENT, the
    // END_PARENT closing the whole gauge, then EOL.
    EXPECT_EQ(
        compare_record(calls.mouse_list, 7 * sizeof(MOUSERECT),
                       fields({whole_gauge_rect(0), help_rect({0, 170, 307, 170}, 0xa614, "lower half"),
                               mouse_rect_end(MOUSE_RECT_END_PARENT), help_rect({0, 0, 307, 170}, 0xa615, "upper half"),
                               mouse_rect_end(MOUSE_RECT_END_PARENT), mouse_rect_end(MOUSE_RECT_END_PARENT),
                               mouse_rect_end(MOUSE_RECT_EOL)})),
        std::vector<std::string>{});
}

// ---- the limit callbacks ----------------------------------------------------------

struct LimitCase {
    const char* name;
    std::uint64_t value_bits;
    std::uint64_t expected_bits;
    // A friend defined in the class is found through argument-dependent lookup, so gtest prints
    // the case by its name.
    friend void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.name; }
};

// A constexpr bit_cast, usable inside the constant case tables below.
constexpr std::uint64_t bits(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}
constexpr double kInf = std::numeric_limits<double>::infinity();
// Quiet NaNs with a payload: both comparisons fail, so the value comes back
// as it was read. Signalling NaNs are left out: on 32-bit x86 a double comes
// back in st(0), which quietens them on the way.
constexpr std::uint64_t kNaN = 0x7FF8000000000123;
// Sign bit set as well as a payload, so both the sign and the payload must survive the callback.
constexpr std::uint64_t kNegativeNaN = 0xFFF80000DEADBEEF;

// The bool picks the needle: true runs the turn needle's callback and false the vertical speed
// needle's.
class VsiLimit : public VsiModule, public ::testing::WithParamInterface<std::tuple<bool, LimitCase>> {};

// The case is run through the callback of one needle, with the other needle's
// record holding a value far outside its own range: each callback reads its
// own record only, and writes nothing.
TEST_P(VsiLimit, HoldsTheValueToItsTableBitForBit)
{
    const auto& [turn, row] = GetParam();
    NEEDLE_ELEMENT& needle = turn ? turn_needle() : vs_needle();
    NEEDLE_ELEMENT& other = turn ? vs_needle() : turn_needle();
    needle.source_var.var_value.n = std::bit_cast<double>(row.value_bits);
    // 1e6 lies beyond both stops, 4095 and 900, so a callback that read the other needle's record
    // would return a stop value and fail the compare.
    other.source_var.var_value.n = 1e6;

    const double result = needle.source_callback(&needle.source_var);
    EXPECT_EQ(bits(result), row.expected_bits) << result;
    // The callback's own record must still hold the input bits, so the limit is applied to the
    // returned value only.
    EXPECT_EQ(bits(needle.source_var.var_value.n), row.value_bits) << "the record is not written";
    EXPECT_EQ(other.source_var.var_value.n, 1e6);

    // Both records are set back to zero once the checks are done.
    needle.source_var.var_value.n = 0.0;
    other.source_var.var_value.n = 0.0;
}

// Prefixes each name with its needle, so cases such as zero become turn_zero and
// vertical_speed_zero and stay distinct across the two suites.
std::string limit_case_name(const ::testing::TestParamInfo<std::tuple<bool, LimitCase>>& info)
{
    return std::string(std::get<0>(info.param) ? "turn_" : "vertical_speed_") + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    VerticalSpeed, VsiLimit,
    ::testing::Combine(::testing::Values(false),
                       ::testing::Values(LimitCase{"above_the_scale_stops_at_4095", bits(5000), bits(4095)},
                                         LimitCase{"exactly_4095_comes_back", bits(4095), bits(4095)},
                                         LimitCase{"a_fraction_above_4095_stops", bits(std::nextafter(4095.0, kInf)),
                                                   bits(4095)},
                                         LimitCase{"exactly_minus_4095_comes_back", bits(-4095), bits(-4095)},
                                         LimitCase{"a_fraction_below_minus_4095_stops",
                                                   bits(std::nextafter(-4095.0, -kInf)), bits(-4095)},
                                         LimitCase{"far_below_stops_at_minus_4095", bits(-1e300), bits(-4095)},
                                         LimitCase{"zero", bits(0.0), bits(0.0)},
                                         LimitCase{"negative_zero_keeps_its_sign", bits(-0.0), bits(-0.0)},
                                         LimitCase{"fraction_inside_kept", bits(12.75), bits(12.75)},
                                         LimitCase{"descent_5_mark", bits(-682), bits(-682)},
                                         LimitCase{"last_fraction_inside_kept", bits(std::nextafter(4095.0, 0.0)),
                                                   bits(std::nextafter(4095.0, 0.0))},
                                         LimitCase{"infinity_stops", bits(kInf), bits(4095)},
                                         LimitCase{"minus_infinity_stops", bits(-kInf), bits(-4095)},
                                         LimitCase{"nan_fails_both_comparisons_and_comes_back", kNaN, kNaN},
                                         LimitCase{"negative_nan_comes_back", kNegativeNaN, kNegativeNaN})),
    limit_case_name);

// The same rule with 900 as the limit; 4095, which the vertical speed limit passes, is stopped
// here, so each needle's limit is its own.
INSTANTIATE_TEST_SUITE_P(
    Turn, VsiLimit,
    ::testing::Combine(::testing::Values(true),
                       ::testing::Values(LimitCase{"901_stops_at_900", bits(901), bits(900)},
                                         LimitCase{"5000_stops_at_900", bits(5000), bits(900)},
                                         LimitCase{"exactly_900_comes_back", bits(900), bits(900)},
                                         LimitCase{"a_fraction_above_900_stops", bits(std::nextafter(900.0, kInf)),
                                                   bits(900)},
                                         LimitCase{"exactly_minus_900_comes_back", bits(-900), bits(-900)},
                                         LimitCase{"minus_900_01_stops", bits(-900.01), bits(-900)},
                                         LimitCase{"fraction_inside_kept", bits(450.5), bits(450.5)},
                                         LimitCase{"zero", bits(0.0), bits(0.0)},
                                         LimitCase{"negative_zero_keeps_its_sign", bits(-0.0), bits(-0.0)},
                                         LimitCase{"a_vertical_speed_that_the_turn_limit_stops", bits(4095), bits(900)},
                                         LimitCase{"infinity_stops", bits(kInf), bits(900)},
                                         LimitCase{"minus_infinity_stops", bits(-kInf), bits(-900)},
                                         LimitCase{"nan_fails_both_comparisons_and_comes_back", kNaN, kNaN})),
    limit_case_name);

}  // namespace
}  // namespace qor::test
