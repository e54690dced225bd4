// The altimeter module as the host sees it: its exported tables, every record
// of its element tree, its click areas, the calls its routines make, and its
// four callbacks.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

// Each test builds a fresh fixture that loads the module, binds its gauge header and lists its
// elements in drawing order. The accessors then walk the tree by first successors from the root,
// so they read the right records only while the chain checked by TreeIsAChainFromDialToLongNeedle
// holds. Record tests compare raw memory against expected field lists and feed live pointers
// (successor lists, callbacks, failure lists) back in from the records themselves, so those are
// pinned by presence and place, not by value. The parameterized suites call the needle callbacks
// and the card's rotation callback directly through their own variable records and compare the
// returned doubles bit for bit.
class AltimeterModule : public ::testing::Test {
protected:
    // Declared first because members are built in declaration order and gauge and order both read
    // from the module; moving it below them would read an unloaded module.
    LoadedModule module{"qoralti"};
    GAUGEHDR& gauge = module.gauge();
    std::vector<ELEMENT_HEADER*> order = elements_in_drawing_order(module.root());

    // The root is taken as the dial, and each accessor below follows the first successor of the
    // one before, so long_needle() walks four links on every call.
    auto& dial() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    auto& card() { return reinterpret_cast<SPRITE_ELEMENT&>(*dial().header.next_elements[0]); }
    auto& triangle() { return reinterpret_cast<NEEDLE_ELEMENT&>(*card().header.next_elements[0]); }
    auto& short_needle() { return reinterpret_cast<NEEDLE_ELEMENT&>(*triangle().header.next_elements[0]); }
    auto& long_needle() { return reinterpret_cast<NEEDLE_ELEMENT&>(*short_needle().header.next_elements[0]); }
};

TEST_F(AltimeterModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    expect_module_tables(module, "qorAlti", 83);
}

TEST_F(AltimeterModule, TreeIsAChainFromDialToLongNeedle)
{
    // Exactly five elements; the loop indexes kinds_and_bitmaps by the same position, so both
    // lists must change together.
    ASSERT_EQ(order.size(), 5u);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> kinds_and_bitmaps = {{ELEMENT_STATIC_IMAGE, 0x1000},
                                                                                    {ELEMENT_SPRITE, 0x1500},
                                                                                    {ELEMENT_NEEDLE, 0x5000},
                                                                                    {ELEMENT_NEEDLE, 0x4500},
                                                                                    {ELEMENT_NEEDLE, 0x4000}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i + 1));
        EXPECT_EQ(order[i]->element_type, kinds_and_bitmaps[i].first);
        EXPECT_EQ(order[i]->resource_id, kinds_and_bitmaps[i].second);
        // Every element but the last must point at the next one first and end its list there; a
        // second successor would be a branch the accessors never reach.
        if (i + 1 < order.size()) {
            ASSERT_NE(order[i]->next_elements, nullptr);
            EXPECT_EQ(order[i]->next_elements[0], order[i + 1]);
            EXPECT_EQ(order[i]->next_elements[1], nullptr) << "one successor only";
        } else {
            EXPECT_EQ(order[i]->next_elements, nullptr) << "the long needle is drawn last";
        }
    }
}

TEST_F(AltimeterModule, DialRecordMatchesItsTable)
{
    // The successor list is fed back from the record itself, so only kind, bitmap, positions,
    // gauge, the absent failure list and the flags are really pinned.
    EXPECT_EQ(compare_record(&dial(), sizeof(STATIC_IMAGE_ELEMENT),
                             fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge,
                                                    dial().header.next_elements, nullptr, 0x1),
                                     static_image_fields()})),
              std::vector<std::string>{});
}

TEST_F(AltimeterModule, PressureCardOnlyTurnsByTheBarometricSetting)
{
    // Checked on its own first so a null callback fails plainly rather than as one mismatched
    // field in the compare.
    ASSERT_NE(card().rotation_callback, nullptr);
    // The first two axis groups carry no token, callback or scale; only the third is bound, to the
    // barometric setting with scale 1.0.
    EXPECT_EQ(compare_record(
                  &card(), sizeof(SPRITE_ELEMENT),
                  fields({element_header(ELEMENT_SPRITE, 0x1500, {223, 127}, {149, 150}, gauge,
                                         card().header.next_elements, nullptr, 0x0),
                          sprite_fields({0, nullptr, 0.0}, {0, nullptr, 0.0},
                                        {TOKEN_BARO_SETTING, card().rotation_callback, 1.0}, 1.1f, 1.1f, {256, 126})})),
              std::vector<std::string>{});
}

// Holds a reference into the loaded module, so a row is usable only while the fixture that built
// it lives.
struct NeedleRow {
    const char* name;
    NEEDLE_ELEMENT& needle;
    std::uint32_t bitmap;
    PIXPOINT pivot_in_bitmap;
    PIXPOINT second_point;
};

TEST_F(AltimeterModule, NeedlesShareThePivotAndHaveNoCalibrationTable)
{
    // All three share the gauge position {154, 155}; they differ in bitmap, the bitmap point
    // placed there, and the second point.
    const NeedleRow rows[] = {
        {"triangle pointer", triangle(), 0x5000, {67, 60}, {186, 91}},
        {"short needle", short_needle(), 0x4500, {15, 12}, {103, 13}},
        {"long needle", long_needle(), 0x4000, {50, 7}, {172, 8}},
    };
    for (const NeedleRow& row : rows) {
        SCOPED_TRACE(row.name);
        NEEDLE_ELEMENT& needle = row.needle;
        // Only non-null is checked for these two pointers; their values go back into the expected
        // record, and the failure list's contents are checked by the next test.
        EXPECT_NE(needle.source_callback, nullptr);
        EXPECT_NE(needle.header.failure_records, nullptr);
        EXPECT_EQ(
            compare_record(&needle, sizeof(NEEDLE_ELEMENT),
                           fields({element_header(ELEMENT_NEEDLE, row.bitmap, {154, 155}, row.pivot_in_bitmap, gauge,
                                                  needle.header.next_elements, needle.header.failure_records, 0x3),
                                   needle_fields(TOKEN_ALTITUDE, needle.source_callback, row.second_point, {}, 0)})),
            std::vector<std::string>{});
    }
}

TEST_F(AltimeterModule, EachNeedleCarriesItsOwnCopyOfTheAltimeterList)
{
    FAILURE_RECORD* lists[] = {triangle().header.failure_records, short_needle().header.failure_records,
                               long_needle().header.failure_records};
    // Three pairwise checks show separate lists, even though the loop below finds the same words
    // in each.
    EXPECT_NE(lists[0], lists[1]);
    EXPECT_NE(lists[1], lists[2]);
    EXPECT_NE(lists[0], lists[2]);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("needle " + std::to_string(i + 1));
        ASSERT_NE(lists[i], nullptr);
        EXPECT_EQ(compare_record(lists[i], 3 * sizeof(FAILURE_RECORD),
                                 fields({u32(7, "altimeter"), u32(1, "freeze"), u32(0), u32(3, "pitot-static"),
                                         u32(1, "freeze"), u32(0), zero_words(3, "end of list")})),
                  std::vector<std::string>{});
    }
}

TEST_F(AltimeterModule, RoutinesCallTheirServicesInOrderWithoutAStartupVariable)
{
    // The third argument false, against true in the attitude test, tells the shared helper to
    // expect no start-up variable; it also hands back the mouse list.
    const RoutineCalls calls = expect_standard_routine_calls(module, {310, 351}, false);
    ASSERT_NE(calls.mouse_list, nullptr);
    // Seven rectangles: the whole gauge, the knob help area, two child halves written out word by
    // word, two parent ends and the list end. The halves are 32 wide at x 0 and x 32 and 64 high,
    // splitting a 64 by 64 area the size of the knob rectangle, and differ otherwise only in arrow
    // and event word.
    EXPECT_EQ(compare_record(calls.mouse_list, 7 * sizeof(MOUSERECT),
                             fields({whole_gauge_rect(0xa001),
                                     help_rect({126, 297, 64, 64}, 0xa034, "knob"),
                                     u32(MOUSE_RECT_CHILD, "left half"),
                                     i32(0),
                                     i32(0),
                                     i32(32),
                                     i32(64),
                                     i32(2, "down arrow"),
                                     u32(0, "help id"),
                                     u32(0x20200000, "flags"),
                                     u32(0x1015c, "setting down"),
                                     ptr(nullptr, "no mouse function"),
                                     u32(0),
                                     u32(MOUSE_RECT_CHILD, "right half"),
                                     i32(32),
                                     i32(0),
                                     i32(32),
                                     i32(64),
                                     i32(1, "up arrow"),
                                     u32(0, "help id"),
                                     u32(0x20200000, "flags"),
                                     u32(0x1015b, "setting up"),
                                     ptr(nullptr, "no mouse function"),
                                     u32(0),
                                     mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     mouse_rect_end(MOUSE_RECT_EOL)})),
              std::vector<std::string>{});
}

// ---- the needle callbacks: feet to angles, bit for bit ------------------------

struct AltitudeCase {
    const char* name;
    double feet;
    // Expected results as raw double bits, so signed zeros and last-bit rounding count.
    std::uint64_t long_needle_bits;
    std::uint64_t short_needle_bits;
    std::uint64_t triangle_bits;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const AltitudeCase& row, std::ostream* out)
{
    *out << row.name;
}

class AltimeterNeedleCallbacks : public AltimeterModule, public ::testing::WithParamInterface<AltitudeCase> {};

// Writes the feet into the needle's own variable record and calls its callback on that record. It
// then puts zero back so the test's value does not stay in the module's record.
double call(NEEDLE_ELEMENT& needle, double feet)
{
    needle.source_var.var_value.n = feet;
    const double degrees = needle.source_callback(&needle.source_var);
    needle.source_var.var_value.n = 0.0;
    return degrees;
}

TEST_P(AltimeterNeedleCallbacks, TurnFeetIntoAnglesBitForBit)
{
    const AltitudeCase& row = GetParam();
    const double long_degrees = call(long_needle(), row.feet);
    const double short_degrees = call(short_needle(), row.feet);
    const double triangle_degrees = call(triangle(), row.feet);
    // bit_cast compares the exact result; the streamed decimal is only there to read on failure.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(long_degrees), row.long_needle_bits) << "long needle " << long_degrees;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(short_degrees), row.short_needle_bits) << "short needle " << short_degrees;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(triangle_degrees), row.triangle_bits) << "triangle " << triangle_degrees;
}

constexpr std::uint64_t kStraightUp = 0xc056800000000000;     // -90.0
// At 1000 ft the long needle is about 109.726 degrees past straight up (19.726 + 90), about
// 0.10973 degrees per foot. 3280 ft then gives about 359.90 past up, which the row below records
// as 269.90.
constexpr std::uint64_t kLongAt1000Ft = 0x4033b9da78058e34;   // 19.725989819866484
// The short needle turns one tenth as fast. At 1000 ft it is about 10.97 degrees past -90, and at
// 10000 ft it reads what the long needle reads at 1000 ft.
constexpr std::uint64_t kShortAt1000Ft = 0xc053c1c0f0330fa5;  // -79.02740101801335
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The rows expect feet to become a whole 32-bit count first: truncated toward zero, clamped at
// both ends, NaN read as zero, and only then turned into degrees. The triangle turns one hundredth
// as fast as the long needle, as its 10000 ft value matching the short needle's 1000 ft value
// shows.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AltimeterNeedleCallbacks,
    ::testing::Values(
        AltitudeCase{"zero_feet_points_every_pointer_up", 0.0, kStraightUp, kStraightUp, kStraightUp},
        AltitudeCase{"negative_zero_is_zero", -0.0, kStraightUp, kStraightUp, kStraightUp},
        AltitudeCase{"fraction_below_one_foot_drops", 0.999, kStraightUp, kStraightUp, kStraightUp},
        AltitudeCase{"minus_half_foot_truncates_toward_zero", -0.5, kStraightUp, kStraightUp, kStraightUp},
        AltitudeCase{"minus_one_foot_turns_back", -1.0, 0xc0568705c028730b, 0xc05680b3c66a71e8, 0xc0568011fa3dd831},
        // -88.90274010180134 only when the ratios apply after the degrees per foot
        AltitudeCase{"thousand_feet", 1000.0, kLongAt1000Ft, kShortAt1000Ft, 0xc05639c67e6b8191},
        // truncated to 3280: 269.90, just short of a full turn
        AltitudeCase{"one_turn_less_a_fraction", 3280.9, 0x4070de6b81907fb7, 0xc04b01439859336d, 0xc05599a9c79e0f5f},
        // 1007.26, not reduced to one turn; the short needle reads what the long one read at 1000 ft
        AltitudeCase{"ten_thousand_feet_not_reduced", 10000.0, 0x408f7a144581bc70, kLongAt1000Ft, kShortAt1000Ft},
        // -225.40: anticlockwise from the 0
        AltitudeCase{"below_zero_turns_anticlockwise", -1234.9, 0xc06c2cdc217d45df, 0xc059e2926d190dfa,
                     0xc056d6a83e1c1aff},
        // the short needle's turn lands on 270.0 exactly; the triangle rounds one ulp past -54
        AltitudeCase{"short_needle_full_turn", 32809.0, 0x40ab6bffffffffff, 0x4070e00000000000, 0xc04b000000000001},
        AltitudeCase{"triangle_full_turn", 328090.0, 0x40e188c000000000, 0x40ab6c0000000000, 0x4070e00000000000},
        AltitudeCase{"beyond_32_bits_stops_at_the_largest_count", 1e300, 0x41ac16ffed93fe98, 0x417678c7ae0ffee0,
                     0x4141fa10d80ccbe7},
        // 2^31 is one past the largest count: a plain conversion would be undefined
        AltitudeCase{"exactly_two_to_the_31_stops_at_the_largest_count", 2147483648.0, 0x41ac16ffed93fe98,
                     0x417678c7ae0ffee0, 0x4141fa10d80ccbe7},
        AltitudeCase{"exactly_minus_two_to_the_31_is_the_smallest_count", -2147483648.0, 0xc1ac170155cc2c99,
                     0xc17678d2ee3cf07b, 0xc141fa6ad830c062},
        AltitudeCase{"infinity_stops_at_the_largest_count", kInfinity, 0x41ac16ffed93fe98, 0x417678c7ae0ffee0,
                     0x4141fa10d80ccbe7},
        AltitudeCase{"below_32_bits_stops_at_the_smallest_count", -1e300, 0xc1ac170155cc2c99, 0xc17678d2ee3cf07b,
                     0xc141fa6ad830c062},
        AltitudeCase{"nan_reads_as_zero_feet", kNaN, kStraightUp, kStraightUp, kStraightUp}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the pass-through callback -------------------------------------------------

struct SettingCase {
    const char* name;
    // Raw bits so NaN payloads, signs and subnormals can be fed in and checked unchanged.
    std::uint64_t bits;
};

void PrintTo(const SettingCase& row, std::ostream* out)
{
    *out << row.name;
}

class AltimeterPassThrough : public AltimeterModule, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(AltimeterPassThrough, ReturnsTheBarometricSettingUnchanged)
{
    // The card's own rotation record, which the callback is bound to; it is set to zero again
    // after the call.
    MODULE_VAR& var = card().rotation_var;
    var.var_value.n = std::bit_cast<double>(GetParam().bits);
    const double returned = card().rotation_callback(&var);
    var.var_value.n = 0.0;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(returned), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, AltimeterPassThrough,
                         ::testing::Values(SettingCase{"zero", 0x0}, SettingCase{"negative_zero", 0x8000000000000000},
                                           SettingCase{"standard_setting_29_92", 0x403deb851eb851ec},
                                           SettingCase{"negative", 0xc0a0000000000000},
                                           SettingCase{"smallest_subnormal", 0x1},
                                           SettingCase{"infinity", 0x7ff0000000000000},
                                           SettingCase{"nan_keeps_its_payload", 0x7ff8000000000123},
                                           SettingCase{"negative_nan_keeps_its_sign", 0xfff8000000000456}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
