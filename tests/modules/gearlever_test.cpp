// The gear lever module as the host sees it: exported tables, the gate and
// its two lever pictures, the start-up gear handle record, the click area
// that sends the gear toggle, and the lever rule on the edges of the handle.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

// Checks the gear lever module, whose root static image (the gate) hangs two icon pictures, lever
// up then lever down. Both read TOKEN_GEAR_HANDLE through one shared callback, but each through
// its own source record. GearLeverModule loads the module for each test. The records tests compare
// the loaded structures and the routine calls against expected layouts: the start-up handle
// binding, and the click area that sends the toggle. LeverRule drives the callback through either
// picture's record and expects down for any handle above zero, and up for zero, negatives and NaN,
// with the other picture always hidden.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The bits both pictures carry besides IMAGE_HIDDEN, checked unchanged after every callback.
constexpr FLAGS kLeverFlags = 0x3;

// The values double as offsets: order[1 + up] is the lever-up icon and order[1 + down] the
// lever-down one, in drawing order.
enum Picture { up, down };

class GearLeverModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        order = elements_in_drawing_order(module.root());
        // The gate plus its two pictures; the size check guards the unchecked casts in picture().
        ASSERT_EQ(order.size(), 3u);
    }

    STATIC_IMAGE_ELEMENT& gate() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    ICON_ELEMENT& picture(Picture which) { return reinterpret_cast<ICON_ELEMENT&>(*order[1 + which]); }
    bool shown(Picture which) { return !(picture(which).header.image_flags & IMAGE_HIDDEN); }

    // The host's call for one icon: the handle in that icon's own record.
    double run_callback(Picture which, double handle)
    {
        // Writes only this icon's record; the other keeps its old value, which
        // LaterCallDecidesWhenTheRecordsDisagree relies on.
        picture(which).source_var.var_value.n = handle;
        return picture(which).source_callback(&picture(which).source_var);
    }

    LoadedModule module{"qorgearlever"};
    GAUGEHDR& gauge = module.gauge();
    std::vector<ELEMENT_HEADER*> order;
};

// ---- records -----------------------------------------------------------------------

TEST_F(GearLeverModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    expect_module_tables(module, "qorgearlever", 150);
}

TEST_F(GearLeverModule, GateStandsOffsetWithTwoLeverPicturesOnTheHandle)
{
    FAILURE_RECORD* failures = gate().header.failure_records;
    ELEMENT_HEADER** next = gate().header.next_elements;
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(compare_record(
                  &gate(), sizeof(STATIC_IMAGE_ELEMENT),
                  fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {3, 51}, {0, 0}, gauge, next, failures, 0x1),
                          static_image_fields()})),
              std::vector<std::string>{});
    EXPECT_EQ(compare_record(failures, 2 * sizeof(FAILURE_RECORD),
                             fields({u32(1, "electrical"), u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});
    EXPECT_EQ(compare_record(next, 3 * sizeof(void*),
                             fields({ptr(&picture(up).header, "lever up"), ptr(&picture(down).header, "lever down"),
                                     ptr(nullptr, "end")})),
              std::vector<std::string>{});

    // The up picture's callback stands as the expected one for both rows, so matching the down row
    // also proves the two icons share it.
    const ValueCallback lever_rule = picture(up).source_callback;
    ASSERT_NE(lever_rule, nullptr);
    const struct {
        Picture which;
        std::uint32_t bitmap;
        std::int32_t y;
    } rows[] = {{up, 0x2000, 0}, {down, 0x3000, 103}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.which == up ? "lever up" : "lever down");
        EXPECT_EQ(compare_record(&picture(row.which), sizeof(ICON_ELEMENT),
                                 fields({element_header(ELEMENT_ICON, row.bitmap, {0, row.y}, {0, 0}, gauge, nullptr,
                                                        nullptr, kLeverFlags),
                                         icon_fields(TOKEN_GEAR_HANDLE, lever_rule)})),
                  std::vector<std::string>{});
    }
    // Separate records mean the shared callback must decide from whichever record it is handed.
    EXPECT_NE(&picture(up).source_var, &picture(down).source_var)
        << "each icon reads the handle through its own record";
}

TEST_F(GearLeverModule, RoutinesBindTheGearHandleAndRegisterTheToggleArea)
{
    const RoutineCalls calls = expect_standard_routine_calls(module, {32, 112}, true);
    ASSERT_NE(calls.mouse_list, nullptr);
    // The handle record is bound at start-up alongside the standard calls checked above.
    expect_standalone_startup_var(module, calls, TOKEN_GEAR_HANDLE, "gear handle");

    // One 50 x 220 area over both lever positions: the hand, a left click, the
    // gear toggle, no mouse function.
    EXPECT_EQ(
        compare_record(calls.mouse_list, 6 * sizeof(MOUSERECT),
                       fields({whole_gauge_rect(0), help_rect({0, 0, 50, 220}, 0xa014, "lever"),
                               u32(MOUSE_RECT_CHILD, "click area"), i32(0), i32(0), i32(50), i32(220), i32(5, "hand"),
                               u32(0, "help id"), u32(0x20000000, "left click"), u32(0x10022, "gear toggle"),
                               ptr(nullptr, "no mouse function"), u32(0), mouse_rect_end(MOUSE_RECT_END_PARENT),
                               mouse_rect_end(MOUSE_RECT_END_PARENT), mouse_rect_end(MOUSE_RECT_EOL)})),
        std::vector<std::string>{});
}

// ---- lever rule --------------------------------------------------------------------

struct HandleCase {
    const char* name;
    double handle;
    Picture shows;
};

// Prints the case name so failing parameters read legibly.
void PrintTo(const HandleCase& c, std::ostream* out)
{
    *out << c.name;
}

class LeverRule : public GearLeverModule, public ::testing::WithParamInterface<HandleCase> {};

// Through either icon's record, from either picture shown, twice in a row:
// exactly the rule's picture is shown, only IMAGE_HIDDEN moves, and the
// handle comes back bit for bit.
TEST_P(LeverRule, ShowsExactlyOnePictureWhicheverIconCalls)
{
    const HandleCase& c = GetParam();
    // All four pairs of calling icon and picture shown before, so the result cannot depend on
    // which icon calls or on prior state.
    for (Picture caller : {up, down})
        for (Picture before : {up, down}) {
            SCOPED_TRACE(std::string("called for the lever-") + (caller == up ? "up" : "down") + " icon, " +
                         (before == up ? "up" : "down") + " shown before");
            // Exactly one picture starts shown: the one named by before.
            picture(up).header.image_flags = kLeverFlags | (before == up ? 0 : IMAGE_HIDDEN);
            picture(down).header.image_flags = kLeverFlags | (before == down ? 0 : IMAGE_HIDDEN);
            for (int call = 0; call < 2; ++call) {
                const double returned = run_callback(caller, c.handle);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(returned), std::bit_cast<std::uint64_t>(c.handle)) << returned;
                EXPECT_EQ(shown(up), c.shows == up);
                EXPECT_EQ(shown(down), c.shows == down);
                for (Picture which : {up, down})
                    EXPECT_EQ(picture(which).header.image_flags & ~IMAGE_HIDDEN, kLeverFlags)
                        << "only IMAGE_HIDDEN changes";
            }
        }
}

// Down only for handles strictly above zero, +infinity and the smallest positive included; zero,
// -0.0, every negative and NaN show up.
INSTANTIATE_TEST_SUITE_P(
    HandleValues, LeverRule,
    ::testing::Values(HandleCase{"zero_is_up", 0.0, up}, HandleCase{"negative_zero_is_up", -0.0, up},
                      HandleCase{"one_is_down", 1.0, down}, HandleCase{"half_is_down", 0.5, down},
                      HandleCase{"smallest_positive_is_down", std::numeric_limits<double>::denorm_min(), down},
                      HandleCase{"smallest_negative_is_up", -std::numeric_limits<double>::denorm_min(), up},
                      HandleCase{"minus_one_is_up", -1.0, up}, HandleCase{"nan_is_up", kNaN, up},
                      HandleCase{"plus_infinity_is_down", kInf, down}, HandleCase{"minus_infinity_is_up", -kInf, up}),
    [](const auto& info) { return std::string(info.param.name); });

// Should the two records ever disagree, the later call decides, for both pictures.
TEST_F(GearLeverModule, LaterCallDecidesWhenTheRecordsDisagree)
{
    // Up's record says 1 and down's 0; down's call comes last, so up is shown. Then the order
    // reverses, up's call with 1 comes last, and down is shown.
    run_callback(up, 1.0);
    run_callback(down, 0.0);
    EXPECT_TRUE(shown(up));
    EXPECT_FALSE(shown(down));
    run_callback(down, 0.0);
    run_callback(up, 1.0);
    EXPECT_FALSE(shown(up));
    EXPECT_TRUE(shown(down));
}

}  // namespace
}  // namespace qor::test
