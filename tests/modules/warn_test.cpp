// The warning-light panel module as the host sees it: its exported tables,
// the chain of seven lamps over the panel, the calls its routines make, and
// the lamp rules of its six callbacks, with the stall rule's airspeed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The flags every lamp carries; the callbacks may flip IMAGE_HIDDEN in them, and no other bit may
// change.
constexpr FLAGS kLampFlags = 0x7;

// Drawing order: the panel, then the chain of lamps.
enum Lamp {
    // The enumerators index both kLampTable and lamp(), and lamp_count, 7, is the number of lamps.
    pitot_heating,
    generator_failure,
    chip_detector,
    gyrocomp_uncoupled,
    approach_stall,
    max_load_limit,
    stalling_speed,
    lamp_count
};

// One lamp's expected icon record: bitmap, position on the panel and the token it reads.
struct LampRow {
    const char* name;
    std::uint32_t bitmap;
    std::int32_t x, y;
    std::uint32_t token;
};

// Rows are in Lamp order. The two stall lamps share token 67, just as they share one callback.
constexpr std::array<LampRow, lamp_count> kLampTable = {{
    {"Pitot Heating", 0x5500, 433, 93, 13},
    {"Generator Failure", 0x5000, 433, 17, 279},
    {"Chip Detector", 0x4000, 295, 17, 148},
    {"Gyrocomp Uncoupled", 0x3500, 158, 93, 278},
    {"Approach Stall", 0x3000, 158, 17, 67},
    {"Max. Load Limit (G)", 0x2500, 21, 93, 351},
    {"Stalling Speed", 0x2000, 21, 17, 67},
}};

class WarnModule : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body runs, so no test ever works on a tree of
    // the wrong shape or on lamps that did not start lit.
    void SetUp() override
    {
        // order must be filled before lamp() is used, since lamp() indexes into it.
        order = elements_in_drawing_order(module.root());
        ASSERT_EQ(order.size(), 1u + lamp_count);
        for (int i = 0; i < lamp_count; ++i)
            ASSERT_EQ(lamp(i).header.image_flags, kLampFlags) << "a freshly loaded module starts with every lamp lit";
    }

    // bind points the import table at a RecordingHost that is a local of the test body and is gone
    // by now, so the pointer is cleared here.
    void TearDown() override { module.import_table().services = nullptr; }

    STATIC_IMAGE_ELEMENT& panel() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    ICON_ELEMENT& lamp(int which) { return reinterpret_cast<ICON_ELEMENT&>(*order[1 + which]); }
    // A lamp counts as lit when its IMAGE_HIDDEN bit is clear.
    bool is_lit(int which) { return !(lamp(which).header.image_flags & IMAGE_HIDDEN); }

    // Calls a lamp's callback the way the host does, with its own record.
    double run_callback(int which) { return lamp(which).source_callback(&lamp(which).source_var); }

    // Binds a recording host and returns the record passed to initialize_var.
    MODULE_VAR* bind(RecordingHost& host)
    {
        // The routines and callbacks now reach the recording host through the module's import
        // table.
        module.import_table().services = host.services();
        module.gauge().initialize_routine();
        // Initialization makes exactly two service calls, and the first call's first argument is
        // the startup record.
        EXPECT_EQ(host.calls.size(), 2u);
        // Returns null instead of indexing an empty call list; callers that need the record assert
        // it is not null.
        MODULE_VAR* startup = host.calls.empty() ? nullptr : reinterpret_cast<MODULE_VAR*>(host.calls[0].args[0]);
        // Cleared so that later checks see only the calls made by the callbacks.
        host.calls.clear();
        return startup;
    }

    LoadedModule module{"qorwarn"};
    GAUGEHDR& gauge = module.gauge();
    // The elements in drawing order, filled by SetUp: entry 0 is the panel and entries 1 to 7 are
    // the lamps.
    std::vector<ELEMENT_HEADER*> order;
};

// ---- records -----------------------------------------------------------------------

TEST_F(WarnModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    // Checks the exported tables under the module's name, with the count passed through as given.
    expect_module_tables(module, "qorwarn", 150);
}

TEST_F(WarnModule, PanelCarriesTheElectricalFailureAndTheFirstLamp)
{
    // Only the panel carries a failure list; each lamp record's failure list field is null.
    FAILURE_RECORD* failures = panel().header.failure_records;
    EXPECT_EQ(compare_record(&panel(), sizeof(STATIC_IMAGE_ELEMENT),
                             fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge,
                                                    panel().header.next_elements, failures, 0x1),
                                     static_image_fields()})),
              std::vector<std::string>{});
    ASSERT_NE(failures, nullptr);
    // Two records of three words each: one entry pairing 1 with 2, then an all-zero record that
    // ends the list.
    EXPECT_EQ(compare_record(failures, 2 * sizeof(FAILURE_RECORD),
                             fields({u32(1, "electrical"), u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});
}

// The tree is a chain: each lamp's next list holds exactly the lamp after it.
TEST_F(WarnModule, LampsFormAChainOfIconsMatchingTheirTable)
{
    // Starts at the panel, so the first check is that the panel's next list holds lamp 0.
    ELEMENT_HEADER* previous = &panel().header;
    for (int i = 0; i < lamp_count; ++i) {
        const LampRow& row = kLampTable[i];
        SCOPED_TRACE(row.name);
        ICON_ELEMENT& icon = lamp(i);
        ASSERT_NE(previous->next_elements, nullptr);
        EXPECT_EQ(previous->next_elements[0], &icon.header);
        EXPECT_EQ(previous->next_elements[1], nullptr) << "a chain, not a fan";
        EXPECT_NE(icon.source_callback, nullptr);
        // Every lamp but the last has its own next list, fed back in as read; the last has none.
        // Lamps carry no failure list, and all of them have kLampFlags.
        EXPECT_EQ(compare_record(&icon, sizeof(ICON_ELEMENT),
                                 fields({element_header(ELEMENT_ICON, row.bitmap, {row.x, row.y}, {0, 0}, gauge,
                                                        i + 1 < lamp_count ? icon.header.next_elements : nullptr,
                                                        nullptr, kLampFlags),
                                         icon_fields(row.token, icon.source_callback)})),
                  std::vector<std::string>{});
        previous = &icon.header;
    }
    // Both stall lamps share one callback, which sets their lamps in the same way as the steps
    // below show.
    EXPECT_EQ(lamp(approach_stall).source_callback, lamp(stalling_speed).source_callback)
        << "both stall lamps run the one stall rule";
}

TEST_F(WarnModule, RoutinesCallTheirServicesInOrderWithTheAirspeedRecordBoundFirst)
{
    // The size is 548 by 154. true, unlike the oil and vertical speed modules, reflects the
    // standalone startup record checked next.
    const RoutineCalls calls = expect_standard_routine_calls(module, {548, 154}, true);
    ASSERT_NE(calls.mouse_list, nullptr);
    // The startup record must be bound to TOKEN_AIRSPEED; the stall rule later reads the airspeed
    // through it.
    expect_standalone_startup_var(module, calls, TOKEN_AIRSPEED, "airspeed");

    // No help or click areas: the whole-gauge rectangle closed by END_PARENT, then EOL.
    EXPECT_EQ(compare_record(
                  calls.mouse_list, 3 * sizeof(MOUSERECT),
                  fields({whole_gauge_rect(0), mouse_rect_end(MOUSE_RECT_END_PARENT), mouse_rect_end(MOUSE_RECT_EOL)})),
              std::vector<std::string>{});
}

// ---- stall rule ----------------------------------------------------------------------

enum Lit : bool { dark = false, lit = true };

// One host update: the flag written into both stall lamps' records, the airspeed the host returns,
// and the state each lamp must show afterwards.
struct StallStep {
    double flag;
    double knots;
    Lit approach;
    Lit stalling;
};

// A named sequence of updates, run in order against one module, so the remembered entry speed
// carries from each step into the next.
struct StallSequence {
    const char* name;
    std::vector<StallStep> steps;  // from a freshly loaded module: entry speed 0
};

// Prints only the sequence name in gtest's parameter messages.
void PrintTo(const StallSequence& s, std::ostream* os)
{
    *os << s.name;
}

class StallRule : public WarnModule, public ::testing::WithParamInterface<StallSequence> {};

// Each step is one host update: both stall lamps' callbacks run on the same
// flag and airspeed, and each refreshes the airspeed record first.
TEST_P(StallRule, LampsFollowTheFlagAndTheRememberedAirspeed)
{
    RecordingHost host;
    MODULE_VAR* airspeed = bind(host);
    ASSERT_NE(airspeed, nullptr);
    // The record's address as the integer word the recording host logs as a call argument.
    const auto airspeed_word = reinterpret_cast<std::uintptr_t>(airspeed);
    int number = 0;
    for (const StallStep& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++number) + ": flag " + std::to_string(step.flag) + " at " +
                     std::to_string(step.knots) + " kt");
        // The airspeed the host returns when a callback looks up the airspeed record during this
        // step.
        host.lookup_value = step.knots;
        for (int which : {approach_stall, stalling_speed}) {
            // Both lamps get the same flag before either runs, as one host update would do.
            lamp(which).source_var.var_value.n = step.flag;
            // Compared as bits, so a -0.0 flag must come back as -0.0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(run_callback(which)), std::bit_cast<std::uint64_t>(step.flag))
                << "returns its own flag";
        }
        // Slot 40 is lookup_var: each of the two callbacks looks up the startup airspeed record
        // once per update, and nothing else is called.
        EXPECT_EQ(host.calls, (std::vector<ServiceCall>{{40, {airspeed_word}}, {40, {airspeed_word}}}));
        host.calls.clear();
        EXPECT_EQ(is_lit(approach_stall), step.approach) << "Approach Stall";
        EXPECT_EQ(is_lit(stalling_speed), step.stalling) << "Stalling Speed";
        // Lighting or darkening must touch only IMAGE_HIDDEN and keep the other bits of
        // kLampFlags.
        for (int which : {approach_stall, stalling_speed})
            EXPECT_EQ(lamp(which).header.image_flags & ~IMAGE_HIDDEN, kLampFlags) << "only IMAGE_HIDDEN changes";
        // The five other lamps stay lit throughout, because nothing here runs their callbacks.
        for (int other : {pitot_heating, generator_failure, chip_detector, gyrocomp_uncoupled, max_load_limit})
            EXPECT_TRUE(is_lit(other)) << kLampTable[other].name << " is not the stall rule's";
    }
}

// 2^32 - 3 whole knots: the entry speed plus 5 wraps round to 2.
constexpr double kWrapsToMinusThree = 4294967293.0;
// Far beyond 64 bits, yet an exact whole number: 2^70 + 2^20 * 62, which is 62 * 2^20 modulo 2^32.
const double kHugeAirspeed = std::ldexp(1.0, 70) + 62.0 * std::ldexp(1.0, 20);
// The whole knots that kHugeAirspeed leaves modulo 2^32; entry plus 5 and entry plus 6 sit on
// either side of the Stalling Speed limit.
const double kHugeAirspeedModulo = 62.0 * std::ldexp(1.0, 20);
// Just above 2^-12 knots, with 100 in the low bits of its significand: whole
// knots 0, however far the significand is shifted out.
const double kTinyAirspeed = std::ldexp(std::ldexp(1.0, 52) + 100.0, -64);

// A flag of exactly 1 lights Approach Stall. Stalling Speed stays lit while the airspeed in whole
// knots, truncated toward zero and taken modulo 2^32, is at most the entry speed plus 5, also
// taken modulo 2^32. A flag of 0 or -0.0 darkens both lamps and stores the current whole knots as
// the entry speed. Any other flag changes nothing. With entry 62 from 62.0, 67.9 truncates to 67
// and stays lit, while 68.0 goes dark. NaN and infinite airspeeds count as 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, StallRule,
    ::testing::Values(
        StallSequence{"flag_off_darkens_both", {{0.0, 100.0, dark, dark}}},
        StallSequence{"negative_zero_flag_counts_as_off", {{-0.0, 100.0, dark, dark}}},
        StallSequence{"warning_below_the_entry_speed_lights_both", {{0.0, 62.7, dark, dark}, {1.0, 60.2, lit, lit}}},
        StallSequence{"five_whole_knots_above_entry_stays_lit_six_goes_dark",
                      {{0.0, 62.0, dark, dark}, {1.0, 67.9, lit, lit}, {1.0, 68.0, lit, dark}, {1.0, 67.0, lit, lit}}},
        StallSequence{"entry_speed_follows_the_last_update_with_the_flag_off",
                      {{0.0, 30.0, dark, dark},
                       {0.0, 62.9, dark, dark},
                       {1.0, 67.9, lit, lit},
                       {0.0, 90.0, dark, dark},
                       {1.0, 95.5, lit, lit},
                       {1.0, 96.0, lit, dark}}},
        StallSequence{"other_flags_change_neither_lamp_nor_entry_speed",
                      {{0.0, 62.0, dark, dark},
                       {0.5, 10.0, dark, dark},
                       {2.0, 10.0, dark, dark},
                       {1.0, 67.9, lit, lit},
                       {2.0, 10.0, lit, lit},
                       {0.5, 500.0, lit, lit},
                       {-1.0, 10.0, lit, lit},
                       {kNaN, 10.0, lit, lit},
                       {1.0, 68.0, lit, dark},
                       {0.5, 0.0, lit, dark},
                       {std::nextafter(1.0, 2.0), 0.0, lit, dark},
                       {std::nextafter(1.0, 0.0), 0.0, lit, dark},
                       {1.0, 67.0, lit, lit}}},
        StallSequence{"warning_at_the_first_update_measures_from_zero",
                      {{1.0, 5.99, lit, lit}, {1.0, 6.0, lit, dark}, {1.0, 0.0, lit, lit}}},
        StallSequence{"minus_one_knot_wraps_to_a_huge_speed",
                      {{0.0, 62.0, dark, dark}, {1.0, -1.0, lit, dark}, {1.0, -0.99, lit, lit}}},
        StallSequence{"entry_plus_five_wraps_past_two_to_the_32",
                      {{0.0, kWrapsToMinusThree, dark, dark},
                       {1.0, 2.9, lit, lit},
                       {1.0, 3.0, lit, dark},
                       {0.0, -3.5, dark, dark},
                       {1.0, 2.0, lit, lit},
                       {1.0, -3.0, lit, dark}}},
        StallSequence{"airspeed_beyond_64_bits_is_taken_modulo_2_to_the_32",
                      {{0.0, kHugeAirspeed, dark, dark},
                       {1.0, kHugeAirspeedModulo + 5.0, lit, lit},
                       {1.0, kHugeAirspeedModulo + 6.0, lit, dark},
                       {1.0, -kHugeAirspeed, lit, dark}}},
        StallSequence{"tiny_airspeed_is_zero_whole_knots",
                      {{0.0, 0.0, dark, dark}, {1.0, kTinyAirspeed, lit, lit}, {1.0, -kTinyAirspeed, lit, lit}}},
        StallSequence{"nan_and_infinite_airspeeds_count_as_zero_knots",
                      {{0.0, kNaN, dark, dark},
                       {1.0, 5.5, lit, lit},
                       {1.0, 6.0, lit, dark},
                       {1.0, kNaN, lit, lit},
                       {0.0, 62.0, dark, dark},
                       {1.0, kInf, lit, lit},
                       {1.0, 68.0, lit, dark},
                       {1.0, -kInf, lit, lit}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the other five lamps ------------------------------------------------------------

enum class Input { own_float, own_integer, looked_up };
enum class Outcome { lights, darkens, unchanged };

// One lamp rule case: which lamp runs, where its input comes from, the input itself, the lamp
// state it must end in and the exact value it must return.
struct LampCase {
    const char* name;
    Lamp lamp;
    Input input;
    double value;          // the float input (own record or looked-up record)
    std::int32_t integer;  // the integer input of the on/off flags
    Outcome outcome;
    double returns;
};

// An own-record value that would decide the looked-up lamp the other way.
double opposite_verdict(const LampCase& c)
{
    // Chip Detector darkens at 30000 and lights at 0, while Max. Load Limit darkens at 0 and
    // lights at 6 * 624. A case that expects the lamp to light therefore gets a value that would
    // darken it, and the reverse.
    const bool lights = c.outcome == Outcome::lights;
    if (c.lamp == chip_detector) return lights ? 30000.0 : 0.0;
    return lights ? 0.0 : 6 * 624.0;
}

// Prints only the case name in gtest's parameter messages.
void PrintTo(const LampCase& c, std::ostream* os)
{
    *os << c.name;
}

class LampRule : public WarnModule, public ::testing::WithParamInterface<LampCase> {};

// Run from both a lit and a dark lamp, so that a rule that leaves the lamp
// alone shows up; the other lamps must not move.
TEST_P(LampRule, DecidesOnlyItsOwnLampAndReturnsItsInput)
{
    const LampCase& c = GetParam();
    RecordingHost host;
    bind(host);
    MODULE_VAR& own = lamp(c.lamp).source_var;
    // From a lit lamp, a rule that only darkens would show up; from a dark lamp, a rule that only
    // lights would.
    for (Lit start : {lit, dark}) {
        SCOPED_TRACE(start == lit ? "lamp lit before" : "lamp dark before");
        // The two starts differ only in IMAGE_HIDDEN.
        lamp(c.lamp).header.image_flags = start == lit ? kLampFlags : kLampFlags | IMAGE_HIDDEN;
        std::array<FLAGS, lamp_count> before{};
        // A snapshot of every lamp's flags, so any change to a lamp other than the one under test
        // is caught.
        for (int i = 0; i < lamp_count; ++i) before[i] = lamp(i).header.image_flags;

        switch (c.input) {
        case Input::own_float: own.var_value.n = c.value; break;
        case Input::own_integer:
            // The upper four bytes are not part of the flag.
            own.var_value.d = c.integer;
            std::memcpy(own.var_value.bytes + 4, "\xef\xbe\xad\xde", 4);
            break;
        case Input::looked_up:
            // The looked-up record gets the test value; the lamp's own record gets a decoy next.
            host.lookup_value = c.value;
            // The element's own record must not count: give it the opposite verdict.
            own.var_value.n = opposite_verdict(c);
            break;
        }
        const double returned = run_callback(c.lamp);
        // The returned value is compared as bits, and for flag cases it is the 32-bit flag
        // converted to double.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(returned), std::bit_cast<std::uint64_t>(c.returns)) << returned;

        // An unchanged outcome expects whichever state the lamp started in.
        const Lit expected = c.outcome == Outcome::lights ? lit : c.outcome == Outcome::darkens ? dark : start;
        EXPECT_EQ(is_lit(c.lamp), expected);
        EXPECT_EQ(lamp(c.lamp).header.image_flags & ~IMAGE_HIDDEN, kLampFlags) << "only IMAGE_HIDDEN changes";
        for (int i = 0; i < lamp_count; ++i)
            if (i != c.lamp) EXPECT_EQ(lamp(i).header.image_flags, before[i]) << kLampTable[i].name;

        if (c.input == Input::looked_up) {
            // A looked-up lamp asks the host exactly once per call, using slot 40, the same
            // lookup_var slot the stall rule uses.
            ASSERT_EQ(host.calls.size(), 1u) << "lookup_var on every call";
            EXPECT_EQ(host.calls[0].slot, 40);
            const auto* record = reinterpret_cast<const MODULE_VAR*>(host.calls[0].args.at(0));
            EXPECT_NE(record, &own) << "a standalone record, not the element's own";
            // The looked-up record holds the lamp's token from kLampTable, a null pointer, a zero
            // word, the value the host returned and a final zero double.
            EXPECT_EQ(compare_record(record, sizeof(MODULE_VAR),
                                     fields({u32(kLampTable[c.lamp].token, "token"), ptr(nullptr), u32(0),
                                             f64(c.value, "looked-up value"), f64(0.0)})),
                      std::vector<std::string>{});
        } else {
            EXPECT_EQ(host.calls, std::vector<ServiceCall>{}) << "reads its own record only";
        }
        // Cleared so that the second start is checked against its own calls only.
        host.calls.clear();
    }
}

// Float cases expect their input value to be returned unchanged.
LampCase float_case(const char* name, Lamp lamp, Input input, double value, Outcome outcome)
{
    return {name, lamp, input, value, 0, outcome, value};
}

// Flag cases take their input from the integer field and expect that integer back as a double.
LampCase flag_case(const char* name, Lamp lamp, std::int32_t flag, Outcome outcome)
{
    return {name, lamp, Input::own_integer, 0.0, flag, outcome, static_cast<double>(flag)};
}

// Short aliases that keep the case table below on one line per case.
constexpr auto lights = Outcome::lights;
constexpr auto darkens = Outcome::darkens;
constexpr auto unchanged = Outcome::unchanged;
constexpr auto looked_up = Input::looked_up;
constexpr auto own_float = Input::own_float;

// Max. Load Limit darkens only strictly between -4 * 624 and 6 * 624, so either mark or a NaN
// lights it. Chip Detector lights at 4000 or below, and for a NaN; it darkens above 4000.
// Generator Failure and Gyrocomp Uncoupled light on an integer of 1 and darken on 0, and any other
// integer leaves them as they were. Pitot Heating lights only on exactly 1.0; every other value,
// including a NaN and the doubles next to 1, darkens it.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, LampRule,
    ::testing::Values(
        float_case("load_exactly_6g_lights", max_load_limit, looked_up, 6 * 624.0, lights),
        float_case("load_one_unit_below_6g_darkens", max_load_limit, looked_up, 6 * 624.0 - 1, darkens),
        float_case("load_exactly_minus_4g_lights", max_load_limit, looked_up, -4 * 624.0, lights),
        float_case("load_one_unit_above_minus_4g_darkens", max_load_limit, looked_up, -4 * 624.0 + 1, darkens),
        float_case("load_zero_darkens", max_load_limit, looked_up, 0.0, darkens),
        float_case("load_far_beyond_6g_lights", max_load_limit, looked_up, 1e6, lights),
        float_case("load_far_beyond_minus_4g_lights", max_load_limit, looked_up, -1e6, lights),
        float_case("load_nan_is_outside_the_safe_band", max_load_limit, looked_up, kNaN, lights),
        float_case("oil_exactly_4000_lights_chip", chip_detector, looked_up, 4000.0, lights),
        float_case("oil_just_above_4000_darkens_chip", chip_detector, looked_up, std::nextafter(4000.0, 5000.0),
                   darkens),
        float_case("oil_high_darkens_chip", chip_detector, looked_up, 30000.0, darkens),
        float_case("oil_zero_engine_stopped_lights_chip", chip_detector, looked_up, 0.0, lights),
        float_case("oil_negative_lights_chip", chip_detector, looked_up, -1.0, lights),
        float_case("oil_nan_lights_chip", chip_detector, looked_up, kNaN, lights),
        flag_case("gyrocomp_one_lights", gyrocomp_uncoupled, 1, lights),
        flag_case("gyrocomp_zero_darkens", gyrocomp_uncoupled, 0, darkens),
        flag_case("gyrocomp_two_leaves_it", gyrocomp_uncoupled, 2, unchanged),
        flag_case("gyrocomp_minus_one_leaves_it", gyrocomp_uncoupled, -1, unchanged),
        flag_case("gyrocomp_int_min_leaves_it", gyrocomp_uncoupled, std::numeric_limits<std::int32_t>::min(),
                  unchanged),
        flag_case("generator_one_lights", generator_failure, 1, lights),
        flag_case("generator_zero_darkens", generator_failure, 0, darkens),
        flag_case("generator_two_leaves_it", generator_failure, 2, unchanged),
        flag_case("generator_minus_one_leaves_it", generator_failure, -1, unchanged),
        flag_case("generator_int_max_leaves_it", generator_failure, std::numeric_limits<std::int32_t>::max(),
                  unchanged),
        float_case("pitot_exactly_one_lights", pitot_heating, own_float, 1.0, lights),
        float_case("pitot_zero_darkens", pitot_heating, own_float, 0.0, darkens),
        float_case("pitot_half_darkens", pitot_heating, own_float, 0.5, darkens),
        float_case("pitot_two_darkens", pitot_heating, own_float, 2.0, darkens),
        float_case("pitot_just_above_one_darkens", pitot_heating, own_float, std::nextafter(1.0, 2.0), darkens),
        float_case("pitot_just_below_one_darkens", pitot_heating, own_float, std::nextafter(1.0, 0.0), darkens),
        float_case("pitot_minus_one_darkens", pitot_heating, own_float, -1.0, darkens),
        float_case("pitot_nan_darkens", pitot_heating, own_float, kNaN, darkens)),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
