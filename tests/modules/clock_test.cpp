// The clock module as the host sees it: its exported tables, the dial and
// the five hands record by record with their full-turn tables, the calls its
// routines make, and the hour fold.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

// One hand as its records must read, in drawing order.
struct Hand {
    // kHands lists the five hands in drawing order with every value their records must hold. The
    // tree test walks it alongside the fixture's drawing-order list, where the dial sits at
    // position 0 and hand i at position i + 1. Record compares feed live pointers back in, so
    // successor lists and the hour callback are pinned by presence and place. Each hand's
    // three-point table is checked by value, including zero degrees in every entry. The hour-fold
    // suite calls the hour hand's callback directly and checks both its result and that the record
    // is left as stored.
    const char* name;
    std::uint32_t bitmap;
    PIXPOINT pivot;
    PIXPOINT offset;
    // TOKEN_NONE for the two sub-dial hands, whose records are expected to have no callback.
    std::uint32_t token;
    // Set only for the hour hand; it decides whether the expected record names the hand's callback
    // or null.
    bool folds_the_hour;
    PIXPOINT second_point;
    double full_turn;  // what the hand reads once round its dial
    // Three points going once round: 0 at the top, half of full_turn at the bottom, full_turn back
    // at the top, so the minute hand reads 0, 30 and 60.
    std::vector<Calibration> table;
};

// Order matters: entry i is compared with drawing position i + 1, and hour_hand() expects the hour
// hand at index 2.
const Hand kHands[] = {
    {"lower sub-dial",
     0x6000,
     {151, 216},
     {23, 5},
     TOKEN_NONE,
     false,
     {50, 6},
     60,
     {{{151, 162}, 0}, {{151, 269}, 30}, {{151, 162}, 60}}},
    {"upper sub-dial",
     0x5000,
     {151, 80},
     {23, 5},
     TOKEN_NONE,
     false,
     {50, 6},
     12,
     {{{151, 27}, 0}, {{151, 132}, 6}, {{151, 27}, 12}}},
    {"hour",
     0x4000,
     {151, 151},
     {12, 8},
     TOKEN_CLOCK_HOUR,
     true,
     {50, 9},
     12,
     {{{151, 23}, 0}, {{151, 273}, 6}, {{151, 23}, 12}}},
    {"minute",
     0x3000,
     {151, 151},
     {12, 8},
     TOKEN_CLOCK_MINUTE,
     false,
     {50, 9},
     60,
     {{{151, 23}, 0}, {{151, 273}, 30}, {{151, 23}, 60}}},
    {"seconds",
     0x2000,
     {151, 151},
     {12, 8},
     TOKEN_CLOCK_SECOND,
     false,
     {50, 9},
     60,
     {{{151, 23}, 0}, {{151, 273}, 30}, {{151, 23}, 60}}},
};

class ClockModule : public ::testing::Test {
protected:
    LoadedModule module{"qorclock"};
    GAUGEHDR& gauge = module.gauge();
    std::vector<ELEMENT_HEADER*> order = elements_in_drawing_order(module.root());
    auto& dial() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    // Skips the dial at position 0; at() throws rather than reading past the list if the tree is
    // shorter.
    NEEDLE_ELEMENT& hand(std::size_t i) { return reinterpret_cast<NEEDLE_ELEMENT&>(*order.at(i + 1)); }
    NEEDLE_ELEMENT& hour_hand() { return hand(2); }
};

TEST_F(ClockModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    expect_module_tables(module, "qorClock", 57);
}

// Each element's next list holds the next one alone, so the hands are drawn
// sub-dials first and the seconds hand on top; the dial has no failure list
// and every hand shares the one list that zeroes it on an electrical failure.
TEST_F(ClockModule, DialAndHandsReadAsTheirTables)
{
    // Six elements: the dial and the five hands of kHands.
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT),
                             fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge,
                                                    dial().header.next_elements, nullptr, 0x1),
                                     static_image_fields()})),
              std::vector<std::string>{});

    // Read from the first hand and passed into every hand's compare, so all five must hold this
    // one pointer, while the dial is expected to hold none.
    FAILURE_RECORD* failures = hand(0).header.failure_records;
    EXPECT_EQ(compare_record(failures, 2 * sizeof(FAILURE_RECORD),
                             fields({u32(1, "electrical"), u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});

    for (std::size_t i = 0; i < std::size(kHands); ++i) {
        const Hand& row = kHands[i];
        SCOPED_TRACE(std::string(row.name) + " hand");
        // order[i] is the element drawn just before hand i, the dial when i is 0.
        ELEMENT_HEADER** before = order[i]->next_elements;
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before[0], &hand(i).header) << "drawn right after the element before it";
        EXPECT_EQ(before[1], nullptr) << "and alone in its next list";

        NEEDLE_ELEMENT& needle = hand(i);
        // The seconds hand, last in kHands, must have no successor list.
        const bool last = i + 1 == std::size(kHands);
        EXPECT_EQ(compare_record(&needle, sizeof(NEEDLE_ELEMENT),
                                 fields({element_header(ELEMENT_NEEDLE, row.bitmap, row.pivot, row.offset, gauge,
                                                        last ? nullptr : needle.header.next_elements, failures, 0x3),
                                         needle_fields(row.token, row.folds_the_hour ? needle.source_callback : nullptr,
                                                       row.second_point, row.table, 0)})),
                  std::vector<std::string>{});
        // For the hour hand the callback was fed back into the compare, so non-null is checked
        // here; the other hands are already required to hold null.
        if (row.folds_the_hour) EXPECT_NE(needle.source_callback, nullptr);

        // The table goes once round: 0 at the top, half the dial at the
        // bottom, the whole dial back at the top; where those points stand on
        // the painted dial is the art test's (ClockArt.CalibrationPointsLieOnTheirMarks).
        const NONLINEARITY* table = needle.nonlinearity_table;
        EXPECT_EQ(table[0].value, 0.0);
        EXPECT_EQ(table[1].value, row.full_turn / 2);
        EXPECT_EQ(table[2].value, row.full_turn);
        EXPECT_TRUE(table[0].pt.x == table[2].pt.x && table[0].pt.y == table[2].pt.y) << "the turn ends where it began";
        // A bit check, so -0.0 in an entry would fail where == 0.0 would pass.
        for (int e = 0; e < 3; ++e) EXPECT_EQ(std::bit_cast<std::uint64_t>(table[e].degrees), 0u) << "entry " << e;
    }
}

TEST_F(ClockModule, RoutinesCallTheirServicesInOrder)
{
    // false tells the shared helper the clock binds no start-up record.
    const RoutineCalls calls = expect_standard_routine_calls(module, {302, 302}, false);
    ASSERT_NE(calls.mouse_list, nullptr);
    EXPECT_EQ(compare_record(calls.mouse_list, 3 * sizeof(MOUSERECT),
                             fields({whole_gauge_rect(0xa017), mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     mouse_rect_end(MOUSE_RECT_EOL)})),
              std::vector<std::string>{});
}

struct FoldCase {
    const char* name;
    double hour;
    std::uint64_t folded_bits;
};

class HourFold : public ClockModule, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(HourFold, FoldsBitForBit)
{
    MODULE_VAR& var = hour_hand().source_var;
    var.var_value.n = GetParam().hour;
    const double folded = hour_hand().source_callback(&var);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(folded), GetParam().folded_bits) << folded;
    // The callback must not write its folded value back into the record.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(var.var_value.n), std::bit_cast<std::uint64_t>(GetParam().hour))
        << "the record is left as the host stored it";
    var.var_value.n = 0.0;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// 12 lies in [8, 16), where doubles are 2^-49 apart, so this value minus 12 is exactly 0x1p-49,
// the result expected below.
constexpr double kSmallestAbove12 = 12.000000000000002;  // nextafter(12, 13)
constexpr double kLargestBelow12 = 11.999999999999998;   // nextafter(12, 0)

// 12 is subtracted once, and only from values above 12, so 12 stays, 24 gives 12 and 30.5 gives
// 18.5. Negatives, NaNs and infinities pass unchanged, NaN because its comparison with 12 is
// false. The 15.1 row expects whatever 15.1 - 12.0 rounds to, not the literal 3.1.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, HourFold,
    ::testing::Values(
        FoldCase{"midnight_stays_0", 0.0, std::bit_cast<std::uint64_t>(0.0)},
        FoldCase{"negative_zero_keeps_its_sign", -0.0, std::bit_cast<std::uint64_t>(-0.0)},
        FoldCase{"six_stays_6", 6.0, std::bit_cast<std::uint64_t>(6.0)},
        FoldCase{"half_past_eleven_stays", 11.5, std::bit_cast<std::uint64_t>(11.5)},
        FoldCase{"just_below_12_stays", kLargestBelow12, std::bit_cast<std::uint64_t>(kLargestBelow12)},
        FoldCase{"exactly_12_is_not_folded", 12.0, std::bit_cast<std::uint64_t>(12.0)},
        FoldCase{"just_above_12_folds_to_its_fraction", kSmallestAbove12, std::bit_cast<std::uint64_t>(0x1p-49)},
        FoldCase{"quarter_past_noon_gives_0_25", 12.25, std::bit_cast<std::uint64_t>(0.25)},
        FoldCase{"thirteen_gives_1", 13.0, std::bit_cast<std::uint64_t>(1.0)},
        FoldCase{"fraction_survives_the_fold", 15.1, std::bit_cast<std::uint64_t>(15.1 - 12.0)},
        FoldCase{"quarter_to_midnight_gives_11_75", 23.75, std::bit_cast<std::uint64_t>(11.75)},
        FoldCase{"exactly_24_gives_12", 24.0, std::bit_cast<std::uint64_t>(12.0)},
        FoldCase{"past_24_is_folded_once_only", 30.5, std::bit_cast<std::uint64_t>(18.5)},
        FoldCase{"negative_has_no_lower_limit", -1.0, std::bit_cast<std::uint64_t>(-1.0)},
        FoldCase{"infinity_stays_infinite", kInfinity, std::bit_cast<std::uint64_t>(kInfinity)},
        FoldCase{"minus_infinity_passes", -kInfinity, std::bit_cast<std::uint64_t>(-kInfinity)},
        FoldCase{"nan_fails_the_comparison_and_passes", std::bit_cast<double>(0x7ff8000000000123ull),
                 0x7ff8000000000123},
        FoldCase{"negative_nan_passes", std::bit_cast<double>(0xfff8000000000456ull), 0xfff8000000000456}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
