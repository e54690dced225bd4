// Click areas: nested parents, children relative to their parent, the
// innermost child answering, and what a click sets off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/engine/panel.h"
#include "tests/engine/fixture_gauge.h"

namespace qor::host::testing {
namespace {

// These flags are never taken by any child in the list below, since every child answers only
// MOUSE_LEFTSINGLE.
constexpr FLAGS kRightClick = 0x10000000;

// knob_function fills these so the test can check the arguments the engine passed it.
std::uint32_t mouse_function_position;
std::uint32_t mouse_function_flags;

std::int32_t QOR_CALL knob_function(std::uint32_t position, std::uint32_t flags)
{
    mouse_function_position = position;
    mouse_function_flags = flags;
    // The test expects this return value back as mouse_function_result.
    return 7;
}

struct ClickCase {
    const char* name;
    int x, y;
    FLAGS flags;
    // This is the index of the answering record in the mouse list.
    int child_record;  // -1: no child answers
    std::uint32_t help_id;
    // This names the expected event, or 0 when no event is sent.
    std::uint32_t key_event;  // 0: none sent
    bool calls_function;
};

class ClickArea : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickArea, InnermostChildAnswers)
{
    const ClickCase& row = GetParam();
    FixtureGauge fixture;
    // Record 0 encloses parents 1 and 7, and parent 3 sits inside parent 1. Boxes are x, y, width,
    // height from the enclosing parent. So child 4 lands at (35,35)-(45,45), by way of (10,10) and
    // (20,20), and child 2 covers (10,10)-(60,60). The click at (36,44) reaches child 4. The click
    // at (31,31), inside parent 0x300 but beside its child, falls back to child 2 of the outer
    // parent.
    fixture.set_mouse_list({
        {.rect_type = MOUSE_RECT_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE, .help_id = 0x100},
        {.rect_type = MOUSE_RECT_PARENT, .box = {10, 10, 50, 50}, .cursor = CURSOR_NONE, .help_id = 0x200},
        {.rect_type = MOUSE_RECT_CHILD,
         .box = {0, 0, 50, 50},
         .cursor = CURSOR_HAND,
         .mouse_flags = MOUSE_LEFTSINGLE,
         .event_id = 0x10022},
        {.rect_type = MOUSE_RECT_PARENT, .box = {20, 20, 20, 20}, .cursor = CURSOR_NONE, .help_id = 0x300},
        {.rect_type = MOUSE_RECT_CHILD,
         .box = {5, 5, 10, 10},
         .cursor = CURSOR_UPARROW,
         .mouse_flags = MOUSE_LEFTSINGLE,
         .mouse_function = knob_function},
        {.rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE},
        {.rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE},
        {.rect_type = MOUSE_RECT_PARENT, .box = {0, 90, 30, 30}, .cursor = CURSOR_NONE, .help_id = 0x400},
        {.rect_type = MOUSE_RECT_CHILD,
         .box = {0, 0, 30, 30},
         .cursor = CURSOR_DOWNARROW,
         .mouse_flags = MOUSE_LEFTSINGLE | MOUSE_HOST_EXTRA,
         .event_id = 0x1015C},
        {.rect_type = MOUSE_RECT_CHILD,
         .box = {20, 20, 20, 20},
         .cursor = CURSOR_HAND,
         .mouse_flags = MOUSE_LEFTSINGLE,
         .event_id = KEY_GEAR_TOGGLE},
        {.rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE},
        {.rect_type = MOUSE_RECT_END_PARENT, .cursor = CURSOR_NONE},
        {.rect_type = MOUSE_RECT_EOL, .cursor = CURSOR_NONE},
    });
    Panel panel;
    GaugeInstance& gauge = panel.add_gauge(fixture.module(), "fixture");
    // These are cleared so values left by an earlier case cannot satisfy the argument checks.
    mouse_function_position = mouse_function_flags = 0;

    const ClickResult result = gauge.click(row.x, row.y, row.flags);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.hit.help_id, row.help_id);
    if (row.child_record < 0) {
        EXPECT_FALSE(result.hit.child.has_value());
    } else {
        ASSERT_TRUE(result.hit.child.has_value());
        EXPECT_EQ(result.hit.child->record_index, std::size_t(row.child_record));
        // The cursor must be the one set in the answering child's record.
        EXPECT_EQ(result.hit.cursor, fixture.mouse[row.child_record].cursor);
    }
    // An event is expected exactly when the row names one.
    EXPECT_EQ(result.event.has_value(), row.key_event != 0);
    if (result.event) {
        EXPECT_EQ(result.event->event, row.key_event);
        EXPECT_TRUE(result.event->known);
    }
    // The event's own system answers: the gear handle or the pressure setting.
    std::vector<std::uint32_t> changed;
    for (const TokenChange& change : result.token_changes) changed.push_back(change.token->number);
    // Only KEY_GEAR_TOGGLE and KEY_BARO_SETTING_DOWN are expected to change tokens, one each. Any
    // other event, or none, changes nothing.
    const std::vector<std::uint32_t> expected_changes =
        row.key_event == KEY_GEAR_TOGGLE         ? std::vector<std::uint32_t>{TOKEN_GEAR_HANDLE}
        : row.key_event == KEY_BARO_SETTING_DOWN ? std::vector<std::uint32_t>{TOKEN_BARO_SETTING}
                                                 : std::vector<std::uint32_t>{};
    EXPECT_EQ(changed, expected_changes);
    EXPECT_EQ(result.mouse_function_called, row.calls_function);
    if (row.calls_function) {
        EXPECT_EQ(result.mouse_function_result, 7);
        // The engine hands the function the click packed by pack_click_position, and the flags
        // unchanged.
        EXPECT_EQ(mouse_function_position, pack_click_position(row.x, row.y));
        EXPECT_EQ(mouse_function_flags, row.flags);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ClickArea,
    ::testing::Values(
        ClickCase{"ChildOfANestedParentSendsItsKeyEvent", 12, 12, MOUSE_LEFTSINGLE, 2, 0x200, 0x10022, false},
        ClickCase{"InnermostChildCallsItsMouseFunction", 36, 44, MOUSE_LEFTSINGLE, 4, 0x300, 0, true},
        ClickCase{"InnerParentBesideItsChildLeavesTheOuterChild", 31, 31, MOUSE_LEFTSINGLE, 2, 0x300, 0x10022, false},
        ClickCase{"OutsideEveryChildOnlyTheGaugeHelp", 80, 80, MOUSE_LEFTSINGLE, -1, 0x100, 0, false},
        ClickCase{"AreaBeyondTheBackgroundStillAnswers", 5, 110, MOUSE_LEFTSINGLE, 8, 0x400, 0x1015C, false},
        ClickCase{"FirstOfTwoOverlappingSiblingsAnswers", 25, 115, MOUSE_LEFTSINGLE, 8, 0x400, 0x1015C, false},
        ClickCase{"SecondSiblingAnswersBeyondTheFirst", 35, 125, MOUSE_LEFTSINGLE, 9, 0, KEY_GEAR_TOGGLE, false},
        ClickCase{"ChildIgnoresFlagsItDoesNotAnswer", 12, 12, kRightClick, -1, 0x200, 0, false}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host::testing
