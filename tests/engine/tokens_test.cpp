// Token assignments in user units, and the systems that answer key events.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "host/engine/panel.h"
#include "host/engine/systems.h"
#include "host/engine/tokens.h"

namespace qor::host {
namespace {

// token and raw are checked only when error is empty.
struct AssignmentCase {
    const char* name;
    const char* text;
    std::uint32_t token;  // when it parses
    double raw;
    std::optional<TokenErrorCode> error;
};

class TokenAssignmentText : public ::testing::TestWithParam<AssignmentCase> {};

TEST_P(TokenAssignmentText, ParsesOrNamesTheBadField)
{
    const AssignmentCase& row = GetParam();
    TokenStore store;
    // A row with an error must throw a TokenError with that code; its token and raw fields are not
    // checked.
    if (row.error) {
        try {
            store.assign(row.text);
            FAIL() << "accepted";
        } catch (const TokenError& error) {
            EXPECT_EQ(error.code(), *row.error) << error.what();
        }
        return;
    }
    // On success, both the token that was matched and its stored raw value are checked.
    const TokenAssignment assignment = store.assign(row.text);
    EXPECT_EQ(assignment.token->number, row.token);
    EXPECT_DOUBLE_EQ(store.raw(row.token), row.raw);
}

// Values are given in user units and stored raw; for example, "baro_setting=29.92" stores -182. A
// single leading plus is taken, but not one followed by a minus. Number 62 is unknown even though
// 61 is known. The integer token 279 rejects both a fraction and 3e9.
INSTANTIATE_TEST_SUITE_P(
    Engine, TokenAssignmentText,
    ::testing::Values(
        AssignmentCase{"ByName", "airspeed=120", 61, 120, {}},
        AssignmentCase{"ByNumberWithSpaces", " 61 = 120.5 ", 61, 120.5, {}},
        AssignmentCase{"InchesOfMercuryBecomeCardDegrees", "baro_setting=29.92", 76, -182, {}},
        AssignmentCase{"PitchNoseUpBecomesRawNoseDown", "pitch=13", 78, -17, {}},
        AssignmentCase{"LoadFactorInG", "load_factor=-2", 351, -1248, {}},
        AssignmentCase{"IntegerTokenTakesAWholeNumber", "279=1", 279, 1, {}},
        AssignmentCase{"ALeadingPlus", "airspeed=+5", 61, 5, {}},
        AssignmentCase{"APlusBeforeAMinus", "airspeed=+-5", 0, 0, TokenErrorCode::bad_value},
        AssignmentCase{"NoEqualsSign", "airspeed", 0, 0, TokenErrorCode::malformed_assignment},
        AssignmentCase{"EmptyTokenField", "=3", 0, 0, TokenErrorCode::malformed_assignment},
        AssignmentCase{"UnknownName", "airspd=3", 0, 0, TokenErrorCode::unknown_token},
        AssignmentCase{"UnknownNumber", "62=3", 0, 0, TokenErrorCode::unknown_token},
        AssignmentCase{"ValueNotANumber", "airspeed=fast", 0, 0, TokenErrorCode::bad_value},
        AssignmentCase{"ValueWithTrailingText", "airspeed=12kt", 0, 0, TokenErrorCode::bad_value},
        AssignmentCase{"FractionForAnIntegerToken", "generator_failure=0.5", 0, 0, TokenErrorCode::bad_value},
        AssignmentCase{"IntegerTokenOutOfRange", "generator_failure=3e9", 0, 0, TokenErrorCode::bad_value}),
    [](const ::testing::TestParamInfo<AssignmentCase>& info) { return std::string(info.param.name); });

TEST(TokenStore, IntegerTokenReachesTheRecordInItsFirstFourBytes)
{
    TokenStore store;
    // Set in user units; for token 278 the test expects the record to read back -3 through d.
    store.set_user(278, -3);
    const VAR_VALUE value = store.record_value(278);
    EXPECT_EQ(value.d, -3);
    // Bytes 4 to 7 of the record must be zero, so the integer fills the first four bytes only.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(value.bytes[i], 0);
    // For the airspeed token, the record's n field carries the same number as the store's raw
    // value.
    EXPECT_EQ(store.record_value(61).n, store.raw(61));
}

// A NaN set again is no change (NaN never equals itself, but the gauges get
// the same bits); a NaN that becomes a number, or the other way, is one.
TEST(TokenStore, ChangesAreTheTokensWhoseValueMovedNaNIncluded)
{
    // Each row runs in a fresh store: the before assignment, then a snapshot, then the after
    // assignment, and the change list is compared with the snapshot.
    const struct {
        const char* name;
        const char* before;
        const char* after;
        bool changed;
    } rows[] = {
        {"nan_set_again", "airspeed=nan", "airspeed=nan", false},
        {"infinity_set_again", "airspeed=-inf", "airspeed=-inf", false},
        {"nan_becomes_a_number", "airspeed=nan", "airspeed=100", true},
        {"a_number_becomes_nan", "airspeed=100", "airspeed=nan", true},
        {"the_same_number_again", "airspeed=100", "airspeed=100", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TokenStore store;
        store.assign(row.before);
        const TokenSnapshot before = store.snapshot();
        store.assign(row.after);
        const std::vector<TokenChange> changes = store.changes_since(before);
        if (!row.changed) {
            // The streamed message is built only when the check fails, which is when changes has a
            // first element.
            EXPECT_TRUE(changes.empty()) << changes.size() << " changes, the first token " << changes[0].token->name;
            continue;
        }
        // A moved value must give exactly one change, and it must name the airspeed token.
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].token->number, TOKEN_AIRSPEED);
    }
}

// ---- systems ------------------------------------------------------------------------

TEST(Systems, GearToggleRunsTheLegsThroughTheirTravelOneAfterAnother)
{
    Panel panel;
    // With the clock stopped, advance moves only the gear, so the leg tokens can be read on their
    // own.
    panel.systems().set_clock_running(false);
    TokenStore& tokens = panel.tokens();
    ASSERT_EQ(tokens.raw(331), 1) << "parked with the gear down";

    EXPECT_TRUE(panel.systems().handle_event(KEY_GEAR_TOGGLE).known);
    // Token 331 drops to 0 at once when the toggle is handled, while the legs take time to travel.
    EXPECT_EQ(tokens.raw(331), 0);
    panel.advance(2.0);
    const double left = tokens.raw(332), nose = tokens.raw(333), right = tokens.raw(334);
    EXPECT_GT(left, 0);
    EXPECT_LT(left, GEAR_LEG_EXTENDED);
    // Legs count down toward 0 while retracting, so after 2 seconds the nose has the smallest
    // value, then the left, then the right.
    EXPECT_LT(nose, left) << "the nose leg travels fastest";
    EXPECT_GT(right, left) << "the right leg travels slowest";

    // After 5 seconds in all, every leg reads 0 and the gear is no longer in transit.
    panel.advance(3.0);
    for (std::uint32_t leg : {332u, 333u, 334u}) EXPECT_EQ(tokens.raw(leg), 0) << "leg " << leg;
    EXPECT_FALSE(panel.systems().gear_in_transit());

    // A second toggle sends the legs back, and 5 seconds brings each one to GEAR_LEG_EXTENDED.
    panel.systems().handle_event(KEY_GEAR_TOGGLE);
    panel.advance(5.0);
    for (std::uint32_t leg : {332u, 333u, 334u}) EXPECT_EQ(tokens.raw(leg), GEAR_LEG_EXTENDED) << "leg " << leg;
}

TEST(Systems, BarometricKnobStepsOneHundredthAndStopsAtTheCardsEnds)
{
    Panel panel;
    TokenStore& tokens = panel.tokens();
    SystemsModel& systems = panel.systems();
    // The setting starts at 29.92, so one step up reads 29.93 and two steps down from there read
    // 29.91.
    systems.handle_event(KEY_BARO_SETTING_UP);
    EXPECT_NEAR(tokens.user(76), 29.93, 1e-9);
    systems.handle_event(KEY_BARO_SETTING_DOWN);
    systems.handle_event(KEY_BARO_SETTING_DOWN);
    EXPECT_NEAR(tokens.user(76), 29.91, 1e-9);

    // At 31.5 a step up, and at 28.1 a step down, leaves the value where it is.
    tokens.assign("baro_setting=31.5");
    systems.handle_event(KEY_BARO_SETTING_UP);
    EXPECT_NEAR(tokens.user(76), 31.5, 1e-9);
    tokens.assign("baro_setting=28.1");
    systems.handle_event(KEY_BARO_SETTING_DOWN);
    EXPECT_NEAR(tokens.user(76), 28.1, 1e-9);
}

TEST(Systems, UnknownEventIsReportedAndChangesNothing)
{
    Panel panel;
    const TokenSnapshot before = panel.tokens().snapshot();
    // The systems do not answer this event number, so it must come back as unknown and leave every
    // token unchanged.
    const EventOutcome outcome = panel.systems().handle_event(0x10001);
    EXPECT_FALSE(outcome.known);
    EXPECT_TRUE(panel.tokens().changes_since(before).empty());
}

// The live page's event buttons send names: each must be one the systems
// answer, or the button does nothing but an error.
TEST(Systems, EveryEventButtonOfTheLivePageNamesAnEventTheSystemsAnswer)
{
    std::ifstream page(QOR_SOURCE_DIR "/host/web/page/live.html");
    ASSERT_TRUE(page) << "cannot read host/web/page/live.html";
    const std::string html{std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>()};
    // Captures the value of every data-event attribute on the page.
    static const std::regex button(R"re(data-event="([^"]*)")re");
    int buttons = 0;
    for (auto match = std::sregex_iterator(html.begin(), html.end(), button); match != std::sregex_iterator();
         ++match, ++buttons) {
        const std::string name = (*match)[1];
        const auto event = find_key_event(name);
        ASSERT_TRUE(event) << "button event '" << name << "' is none of " << key_event_names();
        // A new panel for each button, so every event is handled from the starting state.
        Panel panel;
        EXPECT_TRUE(panel.systems().handle_event(*event).known) << name;
    }
    // Guards against a page with no buttons, which would let the loop pass without checking
    // anything.
    EXPECT_GT(buttons, 0) << "the page has no event button";
}

TEST(Systems, ClockRunsWithTheCyclesFromTheTimeSet)
{
    Panel panel;
    panel.tokens().assign("clock_hour=23");
    panel.tokens().assign("clock_minute=59");
    panel.tokens().assign("clock_second=59");
    // advance reports the cycles it ran, 18 for one second, and that second carries 23:59:59 over
    // to midnight.
    EXPECT_EQ(panel.advance(1.0), 18);
    EXPECT_NEAR(panel.tokens().raw(3), 0, 1e-9) << "midnight";
    EXPECT_EQ(panel.tokens().raw(5), 0);
}

}  // namespace
}  // namespace qor::host
