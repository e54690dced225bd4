// A scenario played live: each step applied once the panel's time reaches
// it, and a step that names no token stops the start with its file and line.
#include <gtest/gtest.h>

#include "host/session/live_source.h"

namespace qor::host {
namespace {

TEST(LiveScenario, AppliesEachStepWhenThePanelsTimeReachesIt)
{
    auto session = PanelSession::open_module(QOR_GAUGE_DIR "/qorasp.so", "", 0);
    LiveScenario scenario(
        parse_scenario("[at 0]\nairspeed = 50\n[at 2]\nairspeed = 80\nevent = gear_toggle\n", "s.ini"), "s.ini");
    scenario.apply_due(*session, 0);
    EXPECT_EQ(session->panel().tokens().user(TOKEN_AIRSPEED), 50);
    scenario.apply_due(*session, 1.99);
    EXPECT_EQ(session->panel().tokens().user(TOKEN_AIRSPEED), 50);
    EXPECT_EQ(scenario.status()["state"], "playing");
    scenario.apply_due(*session, 2);
    EXPECT_EQ(session->panel().tokens().user(TOKEN_AIRSPEED), 80);
    EXPECT_EQ(session->panel().tokens().user(TOKEN_GEAR_HANDLE), 0);
    EXPECT_EQ(scenario.status()["state"], "done");
}

TEST(LiveScenario, AStepWithAnUnknownTokenIsRefusedBeforeThePanelRuns)
{
    try {
        LiveScenario scenario(parse_scenario("[at 0]\nairspeed = 50\n\n[at 3]\nairsped = 80\n", "s.ini"), "s.ini");
        FAIL() << "accepted";
    } catch (const PanelFileError& error) {
        EXPECT_EQ(error.line(), 5);
    }
}

}  // namespace
}  // namespace qor::host
