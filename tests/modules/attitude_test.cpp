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

// A fresh fixture per test loads the module and reaches the dial, card and ball by following the
// first successor from the root, so the accessors assume the three-element chain the tree test
// checks. Record tests compare raw memory against expected fields, feeding live pointers back in
// so only their presence and place are pinned, and all three elements are expected to share one
// failure list. The routine test checks the start-up binding and mouse list through shared
// helpers. The parameterized suite then drives the one callback behind both card axes with raw bit
// patterns.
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
    expect_module_tables(module, "qorAttitude", 83);
}

TEST_F(AttitudeModule, ElementTreeRecordsMatchTheirTables)
{
    const std::vector<ELEMENT_HEADER*> order = elements_in_drawing_order(module.root());
    // Three elements; the ball comes last, and its record compare below expects no successor list
    // at all.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1], &card().header);
    EXPECT_EQ(order[2], &ball().header);
    EXPECT_EQ(dial().header.next_elements[1], nullptr) << "the card is the dial's only successor";
    EXPECT_EQ(card().header.next_elements[1], nullptr) << "the ball is the card's only successor";

    // Taken from the dial and passed to all three record compares, so dial, card and ball must all
    // hold this same pointer.
    FAILURE_RECORD* failures = dial().header.failure_records;
    EXPECT_EQ(compare_record(failures, 3 * sizeof(FAILURE_RECORD),
                             fields({u32(8, "attitude indicator"), u32(2, "zero"), u32(0), u32(4, "vacuum"),
                                     u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});

    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT),
                             fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge,
                                                    dial().header.next_elements, failures, 0x1),
                                     static_image_fields()})),
              std::vector<std::string>{});

    // The y axis callback is also used as the expected rotation callback, so the compare fails if
    // the card holds two different functions.
    const ValueCallback pass_through = card().y_callback;
    ASSERT_NE(pass_through, nullptr);
    // The x axis has no token or callback but scale 1.0; pitch is scaled by 2.0 and bank by -1.0
    // through the same callback.
    EXPECT_EQ(compare_record(&card(), sizeof(SPRITE_ELEMENT),
                             fields({element_header(ELEMENT_SPRITE, 0x2000, {101, 45}, {208, 145}, gauge,
                                                    card().header.next_elements, failures, 0x1),
                                     sprite_fields({0, nullptr, 1.0}, {TOKEN_PITCH, pass_through, 2.0},
                                                   {TOKEN_BANK, pass_through, -1.0}, 0.65f, 0.65f, {105, 146})})),
              std::vector<std::string>{});

    // Both slider axes read the slip-ball token with no callback; the next test pins the exact
    // bits of the two scales.
    EXPECT_EQ(compare_record(
                  &ball(), sizeof(SLIDER_ELEMENT),
                  fields({element_header(ELEMENT_SLIDER, 0x3000, {191, 273}, {0, 0}, gauge, nullptr, failures, 0x3),
                          slider_fields({TOKEN_SLIP_BALL, nullptr, 0.585938}, {TOKEN_SLIP_BALL, nullptr, 0.085938})})),
              std::vector<std::string>{});
}

// The six-decimal figures, not the binary fractions 0.5859375 and 0.0859375
// that a float literal or a rounding step would leave.
TEST_F(AttitudeModule, BallScalesAreTheSixDecimalFiguresBitForBit)
{
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ball().x_scale), 0x3FE2C0010C6F7A0Bull) << ball().x_scale;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ball().y_scale), 0x3FB60008637BD05Bull) << ball().y_scale;
}

TEST_F(AttitudeModule, RoutinesBindTheStartupRecordOnceBeforeTheElementList)
{
    // true asks the shared helper to expect the start-up record bound once before the element
    // list, unlike the altimeter and clock.
    const RoutineCalls calls = expect_standard_routine_calls(module, {412, 336}, true);
    ASSERT_NE(calls.mouse_list, nullptr);

    // The record stands outside every element and is untouched by the routines.
    expect_standalone_startup_var(module, calls, TOKEN_ATTITUDE_GYRO, "start-up");

    // Only the whole-gauge rectangle, closed by a parent end and the list end.
    EXPECT_EQ(compare_record(calls.mouse_list, 3 * sizeof(MOUSERECT),
                             fields({whole_gauge_rect(0xa505), mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     mouse_rect_end(MOUSE_RECT_EOL)})),
              std::vector<std::string>{});
}

struct PassThroughCase {
    const char* name;
    std::uint64_t bits;
    // A hidden friend so gtest names a failing case instead of printing its bytes.
    friend void PrintTo(const PassThroughCase& row, std::ostream* out) { *out << row.name; }
};

class AttitudePassThrough : public AttitudeModule, public ::testing::WithParamInterface<PassThroughCase> {};

// Both card axes name the same callback; it must hand back the bits it read,
// whatever the record holds. Signalling NaNs are left out: on 32-bit x86 a
// double comes back in st(0), which quietens them on the way.
TEST_P(AttitudePassThrough, ReturnsTheValueItReadBitForBit)
{
    // Both axes must name one function; the loop then calls it through y_callback for each record.
    ASSERT_EQ(card().y_callback, card().rotation_callback);
    for (MODULE_VAR* var : {&card().y_var, &card().rotation_var}) {
        SCOPED_TRACE(var == &card().y_var ? "pitch axis" : "bank axis");
        var->var_value.n = std::bit_cast<double>(GetParam().bits);
        const double value = card().y_callback(var);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value), GetParam().bits) << value;
        // The callback only reads its record, so the bits stay as written.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(var->var_value.n), GetParam().bits) << "the record is not written";
        // Zeroed before the next axis so each record ends the test as zero.
        var->var_value.n = 0.0;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AttitudePassThrough,
    ::testing::Values(PassThroughCase{"zero", 0x0}, PassThroughCase{"negative_zero_keeps_its_sign", 0x8000000000000000},
                      PassThroughCase{"level_bank_of_thirty", std::bit_cast<std::uint64_t>(30.0)},
                      PassThroughCase{"negative_pitch", std::bit_cast<std::uint64_t>(-12.5)},
                      PassThroughCase{"fraction_not_representable_exactly", std::bit_cast<std::uint64_t>(0.1)},
                      PassThroughCase{"last_bit_of_a_fraction",
                                      std::bit_cast<std::uint64_t>(std::nextafter(1.0 / 3.0, 1.0))},
                      PassThroughCase{"far_outside_any_attitude", std::bit_cast<std::uint64_t>(-1.0e300)},
                      PassThroughCase{"largest_double", 0x7FEFFFFFFFFFFFFF}, PassThroughCase{"smallest_subnormal", 0x1},
                      PassThroughCase{"infinity", 0x7FF0000000000000},
                      PassThroughCase{"minus_infinity", 0xFFF0000000000000},
                      PassThroughCase{"quiet_nan_with_payload", 0x7FF8000000000123},
                      PassThroughCase{"negative_quiet_nan_with_payload", 0xFFF80000DEADBEEF}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
