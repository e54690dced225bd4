// The gear position lights, both editions, as the host sees them: exported
// tables, the strip and its three lamps, the start-up gear handle record, the
// tooltip area, and the two lamp rules on the edges of a leg's travel.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

// Checks the two gear-light editions, each loaded from its own module file, whose root static
// image (the strip) hangs three icon lamps, one per leg extension token. GearLightsModule runs
// once per Edition and compares the loaded records and the routines' service calls field by field
// against the layouts written here. GearLampRule runs every edition against every leg case,
// loading a fresh module per case, and drives each lamp's callback directly with the value stored
// in that lamp's own record, as the host does. Per kLegCases, red lights only strictly between
// zero and kFull, green only at exactly kFull.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The extension at which kLegCases counts a leg as down and locked: green lights only at exactly
// this value, red only strictly between zero and it.
constexpr double kFull = 16383.0;
// The bits every lamp carries besides IMAGE_HIDDEN; the rule test checks that no callback ever
// changes them.
constexpr FLAGS kLampFlags = 0x3;
constexpr int kLampCount = 3;

// module_file is what LoadedModule opens, gauge_name what the exported tables must name, and red
// picks which column of kLegCases the edition's lamps follow; PrintTo prints the file name so a
// failing parameter reads legibly.
struct Edition {
    const char* module_file;
    const char* gauge_name;
    bool red;
    friend void PrintTo(const Edition& e, std::ostream* out) { *out << e.module_file; }
};

const Edition kRed{"qorgear_r", "qorgear_red", true};
const Edition kGreen{"qorgear_g", "qorgear_green", false};

// Left to right: bitmap, position, the leg's extension token.
struct LampRow {
    const char* name;
    std::uint32_t bitmap;
    std::int32_t x;
    std::uint32_t token;
};

// Index i here matches order[1 + i], so the table must stay in the module's drawing order; x steps
// by 42 across the strip.
constexpr std::array<LampRow, kLampCount> kLamps = {{
    {"left", 0x2000, 0, 332},
    {"middle", 0x3000, 42, 333},
    {"right", 0x4000, 84, 334},
}};

class GearLightsModule : public ::testing::TestWithParam<Edition> {
protected:
    void SetUp() override
    {
        // order[0] is the strip itself, so the lamps start at index 1; the size check guards the
        // unchecked casts in lamp() against a module with a different element count.
        order = elements_in_drawing_order(module.root());
        ASSERT_EQ(order.size(), 1u + kLampCount);
    }

    STATIC_IMAGE_ELEMENT& strip() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    // Casts without checking the element type; the records test confirms each of the three is an
    // ELEMENT_ICON.
    ICON_ELEMENT& lamp(int which) { return reinterpret_cast<ICON_ELEMENT&>(*order[1 + which]); }
    bool is_lit(int which) { return !(lamp(which).header.image_flags & IMAGE_HIDDEN); }

    // Calls a lamp's callback the way the host does: with the lamp's own record.
    double run_callback(int which, double extension)
    {
        lamp(which).source_var.var_value.n = extension;
        return lamp(which).source_callback(&lamp(which).source_var);
    }

    // Built from GetParam() in the member initializer, so each test instance loads its own edition
    // before SetUp; gauge binds to this module's header and so must be declared after it.
    LoadedModule module{GetParam().module_file};
    GAUGEHDR& gauge = module.gauge();
    std::vector<ELEMENT_HEADER*> order;
};

// Names the instances "red" and "green" instead of by index.
std::string edition_name(const ::testing::TestParamInfo<Edition>& info)
{
    return info.param.red ? "red" : "green";
}

// ---- records -----------------------------------------------------------------------

TEST_P(GearLightsModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    expect_module_tables(module, GetParam().gauge_name, 150);
}

TEST_P(GearLightsModule, StripCarriesTheElectricalFailureAndThreeLampsLeftToRight)
{
    FAILURE_RECORD* failures = strip().header.failure_records;
    ELEMENT_HEADER** next = strip().header.next_elements;
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(
        compare_record(&strip(), sizeof(STATIC_IMAGE_ELEMENT),
                       fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge, next, failures, 0x1),
                               static_image_fields()})),
        std::vector<std::string>{});
    // Two records: the electrical failure, then an all-zero entry that ends the list.
    EXPECT_EQ(compare_record(failures, 2 * sizeof(FAILURE_RECORD),
                             fields({u32(1, "electrical"), u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});
    // Exactly four pointers: the lamps in drawing order, then the null that ends the list, so no
    // lamp has children of its own.
    EXPECT_EQ(compare_record(next, 4 * sizeof(void*),
                             fields({ptr(&lamp(0).header, "left"), ptr(&lamp(1).header, "middle"),
                                     ptr(&lamp(2).header, "right"), ptr(nullptr, "end")})),
              std::vector<std::string>{})
        << "the three lamps hang directly off the strip";

    for (int i = 0; i < kLampCount; ++i) {
        const LampRow& row = kLamps[i];
        SCOPED_TRACE(row.name);
        ICON_ELEMENT& icon = lamp(i);
        ASSERT_NE(icon.source_callback, nullptr);
        EXPECT_EQ(compare_record(&icon, sizeof(ICON_ELEMENT),
                                 fields({element_header(ELEMENT_ICON, row.bitmap, {row.x, 0}, {0, 0}, gauge, nullptr,
                                                        nullptr, kLampFlags),
                                         icon_fields(row.token, icon.source_callback)})),
                  std::vector<std::string>{});
    }
    // Three pairwise checks prove three distinct callbacks, one per leg token.
    EXPECT_NE(lamp(0).source_callback, lamp(1).source_callback) << "each lamp has a callback of its own";
    EXPECT_NE(lamp(1).source_callback, lamp(2).source_callback);
    EXPECT_NE(lamp(0).source_callback, lamp(2).source_callback);
}

TEST_P(GearLightsModule, RoutinesBindTheGearHandleOnceBeforeTheElementList)
{
    const RoutineCalls calls = expect_standard_routine_calls(module, {126, 41}, true);
    ASSERT_NE(calls.mouse_list, nullptr);
    // The gear handle record is bound at start-up alongside the standard calls checked just above.
    expect_standalone_startup_var(module, calls, TOKEN_GEAR_HANDLE, "gear handle");

    // A tooltip over the whole strip, and nothing to click.
    EXPECT_EQ(compare_record(calls.mouse_list, 5 * sizeof(MOUSERECT),
                             fields({whole_gauge_rect(0), help_rect({0, 0, 126, 41}, 0xa014, "strip"),
                                     mouse_rect_end(MOUSE_RECT_END_PARENT), mouse_rect_end(MOUSE_RECT_END_PARENT),
                                     mouse_rect_end(MOUSE_RECT_EOL)})),
              std::vector<std::string>{});
}

// Both editions run every records test.
INSTANTIATE_TEST_SUITE_P(Editions, GearLightsModule, ::testing::Values(kRed, kGreen), edition_name);

// ---- lamp rules --------------------------------------------------------------------

// One leg's extension, and which strip lights for it: the table is the
// description of both rules at once, so no row lights both.
struct LegCase {
    const char* name;
    double extension;
    // What each edition's lamp must show for this extension; the red edition reads red_lit, the
    // green edition green_lit.
    bool red_lit;
    bool green_lit;
};

// The rows walk the edges: both zeros light neither, anything strictly between 0 and kFull lights
// red, exactly kFull lights green, and anything past either end, NaN and both infinities light
// neither.
const LegCase kLegCases[] = {
    {"fully_up_zero", 0.0, false, false},
    {"negative_zero", -0.0, false, false},
    {"smallest_positive_travels", std::numeric_limits<double>::denorm_min(), true, false},
    {"half_a_unit_travels", 0.5, true, false},
    {"halfway_travels", 8191.5, true, false},
    {"a_fraction_below_full_travels", std::nextafter(kFull, 0.0), true, false},
    {"exactly_full_is_down_and_locked", kFull, false, true},
    {"a_fraction_above_full_is_neither", std::nextafter(kFull, kInf), false, false},
    {"16384_is_neither", 16384.0, false, false},
    {"minus_one_is_neither", -1.0, false, false},
    {"minus_full_is_neither", -kFull, false, false},
    {"nan_is_neither", kNaN, false, false},
    {"plus_infinity_is_neither", kInf, false, false},
    {"minus_infinity_is_neither", -kInf, false, false},
};

struct RuleCase {
    Edition edition;
    LegCase leg;
};

// The full cross product: 2 editions by 14 leg cases gives 28 instances.
std::vector<RuleCase> rule_cases()
{
    std::vector<RuleCase> cases;
    for (const Edition& edition : {kRed, kGreen})
        for (const LegCase& leg : kLegCases) cases.push_back({edition, leg});
    return cases;
}

// No SetUp: order is filled in its initializer after module, by declaration order, and lamp() uses
// at() so a short element list throws instead of reading past the end.
class GearLampRule : public ::testing::TestWithParam<RuleCase> {
protected:
    LoadedModule module{GetParam().edition.module_file};
    std::vector<ELEMENT_HEADER*> order = elements_in_drawing_order(module.root());
    ICON_ELEMENT& lamp(int which) { return reinterpret_cast<ICON_ELEMENT&>(*order.at(1 + which)); }
};

// Every lamp, from lit and from dark, twice in a row: the lamp ends as the
// rule says whatever it was, the other two lamps and the other flag bits do
// not move, and the value comes back bit for bit.
TEST_P(GearLampRule, DecidesItsOwnLampAloneAndReturnsTheExtension)
{
    const RuleCase& c = GetParam();
    const bool lit = c.edition.red ? c.leg.red_lit : c.leg.green_lit;
    // Compared as bits, so -0.0 must come back as -0.0 and NaN can match at all; a double
    // comparison would accept 0.0 for -0.0 and fail every NaN.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(c.leg.extension);
    for (int which = 0; which < kLampCount; ++which)
        for (bool start_lit : {true, false}) {
            SCOPED_TRACE(std::string(kLamps[which].name) + (start_lit ? " lamp lit before" : " lamp dark before"));
            // Snapshot of each lamp's flags before the calls, to prove the callback touches only
            // its own lamp.
            std::array<FLAGS, kLampCount> before{};
            for (int i = 0; i < kLampCount; ++i) {
                // The others alternate, so a stray write in either direction shows.
                lamp(i).header.image_flags = kLampFlags | (((i == which ? !start_lit : i % 2 == 0)) ? IMAGE_HIDDEN : 0);
                before[i] = lamp(i).header.image_flags;
            }
            // The second call starts from the state the first left, so a rule that toggled instead
            // of setting would fail here.
            for (int call = 0; call < 2; ++call) {
                MODULE_VAR& record = lamp(which).source_var;
                // Rewritten before each call, as the host stores the token's value before every
                // callback.
                record.var_value.n = c.leg.extension;
                const double returned = lamp(which).source_callback(&record);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(returned), bits) << returned;
                EXPECT_EQ(!(lamp(which).header.image_flags & IMAGE_HIDDEN), lit) << "call " << call;
                EXPECT_EQ(lamp(which).header.image_flags & ~IMAGE_HIDDEN, kLampFlags) << "only IMAGE_HIDDEN changes";
                for (int other = 0; other < kLampCount; ++other)
                    if (other != which) EXPECT_EQ(lamp(other).header.image_flags, before[other]) << kLamps[other].name;
            }
        }
}

// Names such as "red_halfway_travels" or "green_nan_is_neither".
INSTANTIATE_TEST_SUITE_P(LegTravel, GearLampRule, ::testing::ValuesIn(rule_cases()), [](const auto& info) {
    return std::string(info.param.edition.red ? "red_" : "green_") + info.param.leg.name;
});

}  // namespace
}  // namespace qor::test
