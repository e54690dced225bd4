// The service table's traps and the errors that keep a gauge off the panel,
// with the rest of the panel running on.
#include <gtest/gtest.h>

#include <vector>

#include <thread>

#include <atomic>

#include <algorithm>
#include <memory>
#include <string>

#include "host/engine/panel.h"
#include "host/engine/services.h"
#include "tests/engine/fixture_gauge.h"

namespace qor::host::testing {
namespace {

// ---- a gauge calling a slot the host does not offer -----------------------------

FixtureGauge* trapping_fixture;
// Slot number that call_trap_slot calls; each test sets it before add_gauge, because the trap can
// be reached while the gauge is being added.
unsigned trap_slot;
// Reset by each test so it can tell whether a stopped gauge's callback is ever entered again.
int trapping_callback_calls;

// As a module would: through its import table, with arguments the trap
// cannot know about.
void call_trap_slot()
{
    using TwoWords = void(QOR_CALL*)(std::uint32_t, std::uint32_t);
    // The services table is read as a flat array of two-argument function pointers, so any slot
    // number, offered or not, can be called by its index.
    auto* slots = reinterpret_cast<TwoWords*>(trapping_fixture->imports.services);
    // The two words are arbitrary; a trap must report its slot without relying on what it is
    // passed.
    slots[trap_slot](0x1234, 0x5678);
}

double QOR_CALL trapping_callback(MODULE_VAR*)
{
    // Counted before the trap is reached, so a later unchanged count shows the callback was not
    // entered again.
    ++trapping_callback_calls;
    call_trap_slot();
    return 0;
}

void QOR_CALL trapping_draw()
{
    call_trap_slot();
}

void QOR_CALL trapping_install(std::uint32_t)
{
    call_trap_slot();
}

// Where the trap is reached. In the install case add_gauge throws, while in the other two it
// returns a gauge that is already stopped.
enum class TrapPlace { value_callback, draw_routine, install_routine };

struct TrapCase {
    const char* name;
    TrapPlace place;
    unsigned slot;
};

// Each TrapCase row runs once, named by its name field.
class UnofferedSlot : public ::testing::TestWithParam<TrapCase> {};

TEST_P(UnofferedSlot, StopsTheGaugeNamingTheSlotAndThePanelRunsOn)
{
    // Each run builds a healthy gauge first and then the trapping one, so a healthy needle that
    // still moves shows the failure stayed inside one gauge.
    const TrapCase& row = GetParam();
    FixtureGauge healthy(1, "healthy");
    NEEDLE_ELEMENT healthy_needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED);
    healthy.add(healthy_needle.header);
    healthy.bitmaps[0x2000] = solid_bitmap(10, 1);

    FixtureGauge trapping(0, "trapping");
    NEEDLE_ELEMENT needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED,
                                        row.place == TrapPlace::value_callback ? trapping_callback : nullptr);
    trapping.add(needle.header);
    trapping.bitmaps[0x2000] = solid_bitmap(10, 1);
    if (row.place == TrapPlace::draw_routine) trapping.header.draw_routine = trapping_draw;
    if (row.place == TrapPlace::install_routine) trapping.header.install_routine = trapping_install;
    // These globals must be set before add_gauge, since the trap can be reached during it.
    trapping_fixture = &trapping;
    trap_slot = row.slot;
    trapping_callback_calls = 0;

    Panel panel;
    GaugeInstance& other = panel.add_gauge(healthy.module(), "healthy");
    // An install routine that traps makes add_gauge throw, and the refused gauge is not kept on
    // the panel.
    if (row.place == TrapPlace::install_routine) {
        try {
            panel.add_gauge(trapping.module(), "trapping");
            // Reached only if add_gauge returned normally.
            FAIL() << "the gauge started";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), EngineErrorCode::service_not_offered);
            EXPECT_EQ(error.slot(), row.slot);
        }
        EXPECT_EQ(panel.gauges().size(), 1u);
    } else {
        // Here add_gauge returns normally, yet the trap has already been hit while adding, so the
        // gauge comes back already stopped.
        GaugeInstance& gauge = panel.add_gauge(trapping.module(), "trapping");
        ASSERT_TRUE(gauge.stopped());
        EXPECT_EQ(gauge.error()->code(), EngineErrorCode::service_not_offered);
        EXPECT_EQ(gauge.error()->slot(), row.slot);
        EXPECT_EQ(gauge.error()->gauge(), "trapping");
        // The count is taken after the stop so that one more cycle must leave it unchanged.
        const int calls = trapping_callback_calls;
        panel.run_cycle();
        EXPECT_EQ(trapping_callback_calls, calls) << "a stopped gauge's code runs no more";
    }

    // A raw airspeed of 33 must show up as 33 degrees on the healthy gauge's needle, proving its
    // cycle still ran.
    panel.tokens().set_raw(TOKEN_AIRSPEED, 33);
    panel.run_cycle();
    EXPECT_FALSE(other.stopped());
    EXPECT_EQ(other.element_status().at(1).needle_degrees, 33);
}

// The rows cover the first slot, slot 39 and slot 30 from the callback and draw sites, and slot 63
// from install.
INSTANTIATE_TEST_SUITE_P(Engine, UnofferedSlot,
                         ::testing::Values(TrapCase{"Slot0FromAValueCallback", TrapPlace::value_callback, 0},
                                           TrapCase{"Slot39FromAValueCallback", TrapPlace::value_callback, 39},
                                           TrapCase{"Slot30FromTheDrawRoutine", TrapPlace::draw_routine, 30},
                                           TrapCase{"Slot63FromTheInstallRoutine", TrapPlace::install_routine, 63}),
                         [](const ::testing::TestParamInfo<TrapCase>& info) { return std::string(info.param.name); });

// The table is built from the service list alone: each slot the list leaves
// out holds a trap that names that slot, wherever it stands among the
// offered ones.
TEST(ServiceTable, EverySlotTheServiceListLeavesOutTrapsNamingItself)
{
    // Each slot below kServiceSlotCount that is not on the offered list is tried in its own fresh
    // panel.
    for (unsigned slot = 0; slot < kServiceSlotCount; ++slot) {
        // Offered slots are real services; calling them with the trap's made-up arguments proves
        // nothing about traps.
        if (std::ranges::find(kOfferedServiceSlots, slot) != std::end(kOfferedServiceSlots)) continue;
        SCOPED_TRACE("slot " + std::to_string(slot));
        FixtureGauge trapping(0, "trapping");
        // The trap is reached from the draw routine, so this gauge needs no elements of its own.
        trapping.header.draw_routine = trapping_draw;
        trapping_fixture = &trapping;
        trap_slot = slot;
        Panel panel;
        GaugeInstance& gauge = panel.add_gauge(trapping.module(), "trapping");
        ASSERT_TRUE(gauge.stopped());
        EXPECT_EQ(gauge.error()->code(), EngineErrorCode::service_not_offered);
        EXPECT_EQ(gauge.error()->slot(), slot);
    }
}

// ---- a gauge whose own code faults ---------------------------------------------------

volatile int* volatile nowhere = nullptr;
// Being volatile, the zero is read at run time, so the division is really performed and not folded
// away.
volatile int divisor = 0;

double QOR_CALL writing_through_null(MODULE_VAR*)
{
    *nowhere = 1;
    return 0;
}

double QOR_CALL dividing_by_zero(MODULE_VAR* var)
{
    // Adding var_value.n makes the result depend on the variable record as well as on the faulting
    // division.
    return 1000 / divisor + var->var_value.n;
}

void QOR_CALL faulting_draw()
{
    *nowhere = 2;
}

// Endless recursion runs into the stack's guard page, in the module's own
// frames or in a service it calls on the way down.
double QOR_CALL recursing(MODULE_VAR* var)
{
    // A volatile 256-byte frame at every level keeps each call's stack use real, so the recursion
    // reaches the guard page.
    volatile char frame[256] = {1};
    // The addition after the call keeps the recursion from becoming a tail call that reuses one
    // frame.
    return recursing(var) + frame[0];
}

// Lets recursing_through_lookup_var reach the services table of the gauge under test; it is set
// before add_gauge.
FixtureGauge* recursing_fixture;

double QOR_CALL recursing_through_lookup_var(MODULE_VAR* var)
{
    volatile char frame[64] = {1};
    // A service call at every level means the stack can run out inside host code as well as in the
    // module's own frames.
    recursing_fixture->imports.services->lookup_var(var);
    return recursing_through_lookup_var(var) + frame[0];
}

// Either callback or draw may be null; a null draw leaves the fixture's draw routine untouched.
struct FaultCase {
    const char* name;
    ValueCallback callback;
    PlainRoutine draw;
};

class ModuleFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ModuleFault, StopsTheGaugeAndThePanelRunsOn)
{
    FixtureGauge healthy(1, "healthy");
    NEEDLE_ELEMENT healthy_needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED);
    healthy.add(healthy_needle.header);
    healthy.bitmaps[0x2000] = solid_bitmap(10, 1);

    FixtureGauge faulty(0, "faulty");
    recursing_fixture = &faulty;
    NEEDLE_ELEMENT needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED, GetParam().callback);
    faulty.add(needle.header);
    faulty.bitmaps[0x2000] = solid_bitmap(10, 1);
    // The draw routine is replaced only when the row supplies one.
    if (GetParam().draw) faulty.header.draw_routine = GetParam().draw;

    Panel panel;
    GaugeInstance& other = panel.add_gauge(healthy.module(), "healthy");
    GaugeInstance& gauge = panel.add_gauge(faulty.module(), "faulty");
    ASSERT_TRUE(gauge.stopped());
    // what() is streamed so that a wrong code also shows the error's text.
    EXPECT_EQ(gauge.error()->code(), EngineErrorCode::gauge_crashed) << gauge.error()->what();
    EXPECT_EQ(gauge.error()->gauge(), "faulty");

    // As in the trap tests, the healthy needle must follow the raw airspeed, here 21, after the
    // faulty gauge is stopped.
    panel.tokens().set_raw(TOKEN_AIRSPEED, 21);
    panel.run_cycle();
    EXPECT_FALSE(other.stopped());
    EXPECT_EQ(other.element_status().at(1).needle_degrees, 21);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ModuleFault,
    ::testing::Values(FaultCase{"NullWriteInAValueCallback", writing_through_null, nullptr},
                      FaultCase{"IntegerDivisionByZeroInAValueCallback", dividing_by_zero, nullptr},
                      FaultCase{"NullWriteInTheDrawRoutine", nullptr, faulting_draw},
                      FaultCase{"EndlessRecursionInAValueCallback", recursing, nullptr},
                      FaultCase{"EndlessRecursionThroughAService", recursing_through_lookup_var, nullptr}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// ---- a gauge whose own code never returns ----------------------------------------------

volatile unsigned spins = 0;

double QOR_CALL spinning_forever(MODULE_VAR*)
{
    // The write to a volatile variable is an observable side effect, so the compiler must keep
    // this endless loop.
    for (;;) spins = spins + 1;
}

FixtureGauge* stuck_fixture;

// Spends most of its time in the host's code: the watchdog's moment comes
// while the thread is in a service, where it must not be stopped.
double QOR_CALL spinning_through_a_service(MODULE_VAR* var)
{
    // Almost every instruction of this loop runs inside lookup_var, so the watchdog's limit
    // expires while the thread is in host code.
    for (;;) stuck_fixture->imports.services->lookup_var(var);
}

// A gauge whose needle callback never returns, beside a healthy one.
struct StuckBesideHealthy {
    // stuck_fixture is pointed at this object's own stuck member, so the object must outlive every
    // call the spin callback makes.
    explicit StuckBesideHealthy(ValueCallback spin)
    {
        stuck_fixture = &stuck;
        healthy.add(healthy_needle.header);
        healthy.bitmaps[0x2000] = solid_bitmap(10, 1);
        // The needle is built in the body because it needs the spin callback passed to the
        // constructor; healthy_needle is complete before the body runs.
        needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED, spin);
        stuck.add(needle.header);
        stuck.bitmaps[0x2000] = solid_bitmap(10, 1);
    }

    FixtureGauge healthy{1, "healthy"};
    NEEDLE_ELEMENT healthy_needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED);
    FixtureGauge stuck{0, "stuck"};
    NEEDLE_ELEMENT needle{};
};

struct HangCase {
    const char* name;
    ValueCallback spin;
};

class ModuleHang : public ::testing::TestWithParam<HangCase> {};

TEST_P(ModuleHang, TheWatchdogStopsTheGaugeAndThePanelRunsOn)
{
    StuckBesideHealthy gauges(GetParam().spin);
    Panel panel;
    GaugeInstance& other = panel.add_gauge(gauges.healthy.module(), "healthy");
    // The short limit is in force only while the stuck gauge is added, because its callback is
    // first reached during add_gauge. The limit is then set to 5.0 for the tests that follow.
    set_module_call_limit(0.2);
    GaugeInstance& gauge = panel.add_gauge(gauges.stuck.module(), "stuck");
    set_module_call_limit(5.0);
    ASSERT_TRUE(gauge.stopped());
    EXPECT_EQ(gauge.error()->code(), EngineErrorCode::gauge_hung) << gauge.error()->what();

    panel.tokens().set_raw(TOKEN_AIRSPEED, 12);
    panel.run_cycle();
    EXPECT_FALSE(other.stopped());
    EXPECT_EQ(other.element_status().at(1).needle_degrees, 12);
}

// The same on a machine kept busy on every core, round after round, the
// short limit holding through the healthy gauge's next cycles too: the
// stuck call is slow to reach its way out and the watchdog looks again
// meanwhile. Only the stuck gauge is stopped, and the process runs on.
TEST_P(ModuleHang, TheWatchdogStopsOnlyTheStuckGaugeOnABusyMachine)
{
    std::atomic<bool> busy = true;
    std::vector<std::thread> burners;
    // With max(1, ...), a hardware_concurrency of 0 still starts two burners; on 8 reported cores
    // it starts 16.
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
        burners.emplace_back([&] {
            volatile unsigned long work = 0;
            while (busy.load(std::memory_order_relaxed)) work = work + 1;
        });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        StuckBesideHealthy gauges(GetParam().spin);
        Panel panel;
        GaugeInstance& other = panel.add_gauge(gauges.healthy.module(), "healthy");
        // The 0.3 limit stays set through all five cycles, so each healthy call is timed against
        // it too, and only the stuck one may be stopped.
        set_module_call_limit(0.3);
        GaugeInstance& gauge = panel.add_gauge(gauges.stuck.module(), "stuck");
        for (int cycle = 0; cycle < 5; ++cycle) {
            // Over the five cycles the airspeed goes from 10 up to 14, so the needle must finally
            // read 14.
            panel.tokens().set_raw(TOKEN_AIRSPEED, 10 + cycle);
            panel.run_cycle();
        }
        set_module_call_limit(5.0);
        ASSERT_TRUE(gauge.stopped());
        EXPECT_EQ(gauge.error()->code(), EngineErrorCode::gauge_hung) << gauge.error()->what();
        EXPECT_FALSE(other.stopped()) << other.error()->what();
        EXPECT_EQ(other.element_status().at(1).needle_degrees, 14);
    }
    // Stopping and joining the burners lets the busy threads end before the test returns.
    busy = false;
    for (std::thread& burner : burners) burner.join();
}

INSTANTIATE_TEST_SUITE_P(Engine, ModuleHang,
                         ::testing::Values(HangCase{"InItsOwnCode", spinning_forever},
                                           HangCase{"ThroughAService", spinning_through_a_service}),
                         [](const ::testing::TestParamInfo<HangCase>& info) { return std::string(info.param.name); });

// ---- gauges that cannot start ---------------------------------------------------------

struct BrokenGauge {
    // Starts out as a gauge that adds cleanly; each StartCase breakage then changes exactly one
    // thing.
    BrokenGauge()
    {
        fixture.add(needle.header);
        fixture.bitmaps[0x2000] = solid_bitmap(10, 1);
    }

    FixtureGauge fixture;
    NEEDLE_ELEMENT needle = make_needle(0x2000, {50, 50}, {0, 0}, TOKEN_AIRSPEED);
    // The first point's pt equals the {50, 50} passed to make_needle, which the
    // CalibrationPointOnThePivot row relies on. The table is attached only by the rows that need
    // it.
    NONLINEARITY table[2] = {{{50, 50}, 0, 0}, {{90, 50}, 10, 0}};
    // Bitmap 0x4000 is attached only by the sprite row, which supplies that one bitmap and expects
    // bitmap_missing.
    SPRITE_ELEMENT sprite{
        .header = {.element_type = ELEMENT_SPRITE, .resource_id = 0x4000}, .texture_scale_x = 1, .texture_scale_y = 1};
    // Both entries start null; a row fills the first one to make a next list that leads back to
    // the background.
    ELEMENT_HEADER* loop[2] = {};
};

struct StartCase {
    const char* name;
    void (*breakage)(BrokenGauge&);
    const char* gauge_name;
    EngineErrorCode code;
};

class GaugeStart : public ::testing::TestWithParam<StartCase> {};

// Each refusal must raise the row's error code and leave the panel with no gauges at all.
TEST_P(GaugeStart, RefusesTheGaugeAndLeavesThePanelAsItWas)
{
    const StartCase& row = GetParam();
    BrokenGauge broken;
    row.breakage(broken);
    Panel panel;
    try {
        panel.add_gauge(broken.fixture.module(), row.gauge_name);
        FAIL() << "the gauge started";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), row.code) << error.what();
    }
    EXPECT_TRUE(panel.gauges().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Engine, GaugeStart,
    ::testing::Values(StartCase{"NoGaugeOfThatName", [](BrokenGauge&) {}, "missing", EngineErrorCode::gauge_not_found},
                      StartCase{"MissingBitmap", [](BrokenGauge& g) { g.fixture.bitmaps.erase(0x2000); }, "fixture",
                                EngineErrorCode::bitmap_missing},
                      StartCase{"SpriteWithoutWindowBitmap",
                                [](BrokenGauge& g) {
                                    g.fixture.add(g.sprite.header);
                                    g.fixture.bitmaps[0x4000] = solid_bitmap(4, 4);
                                },
                                "fixture", EngineErrorCode::bitmap_missing},
                      StartCase{"TokenTheHostDoesNotProvide", [](BrokenGauge& g) { g.needle.source_var.id = 9999; },
                                "fixture", EngineErrorCode::unknown_token},
                      StartCase{"RootIsNotAStaticImage", [](BrokenGauge& g) { g.fixture.root_cell = &g.needle.header; },
                                "fixture", EngineErrorCode::records_malformed},
                      StartCase{"NextListLoopsBackToTheRoot",
                                [](BrokenGauge& g) {
                                    g.loop[0] = &g.fixture.background.header;
                                    g.needle.header.next_elements = g.loop;
                                },
                                "fixture", EngineErrorCode::records_malformed},
                      StartCase{"CalibrationPointOnThePivot",
                                [](BrokenGauge& g) {
                                    g.needle.nonlinearity_table = g.table;
                                    g.needle.nonlinearity_count = 2;
                                },
                                "fixture", EngineErrorCode::records_malformed},
                      StartCase{"WrongModuleIdentifier", [](BrokenGauge& g) { g.fixture.linkage.module_id = 0x14; },
                                "fixture", EngineErrorCode::records_malformed},
                      StartCase{"MouseParentNeverClosed",
                                [](BrokenGauge& g) {
                                    // A parent rectangle followed directly by the end-of-list
                                    // entry, with nothing that closes the parent.
                                    g.fixture.set_mouse_list({{.rect_type = MOUSE_RECT_PARENT, .cursor = CURSOR_NONE},
                                                              {.rect_type = MOUSE_RECT_EOL, .cursor = CURSOR_NONE}});
                                },
                                "fixture", EngineErrorCode::records_malformed}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A missing file is reported as module_unloadable, and the loader's own file_unreadable code stays
// readable through load_code.
TEST(GaugeStart, MissingModuleFileKeepsTheLoadersCode)
{
    Panel panel;
    try {
        panel.add_gauge(std::filesystem::path(QOR_SOURCE_DIR) / "no-such-module.so", "QorAirspeed");
        FAIL() << "the gauge started";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), EngineErrorCode::module_unloadable);
        EXPECT_EQ(error.load_code(), LoadErrorCode::file_unreadable);
    }
}

// Also across panels: a .so opened twice in one process is the same library.
TEST(GaugeStart, OneSetOfRecordsDrivesOneGaugeOnly)
{
    // The records are those of one FixtureGauge, so a second bind is refused whether it is on the
    // panel that holds them or on another panel.
    FixtureGauge fixture;
    auto first = std::make_unique<Panel>();
    first->add_gauge(fixture.module(), "fixture");
    Panel second;
    for (Panel* panel : {first.get(), &second}) {
        try {
            panel->add_gauge(fixture.module(), "fixture");
            // ADD_FAILURE instead of FAIL, so that the loop still goes on to try the second panel.
            ADD_FAILURE() << "the records were bound twice";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), EngineErrorCode::module_in_use);
        }
    }
    EXPECT_EQ(first->gauges().size(), 1u);
    EXPECT_EQ(second.gauges().size(), 0u);

    // Destroying the first panel releases the records, after which the second panel can bind them.
    first.reset();
    second.add_gauge(fixture.module(), "fixture");
    EXPECT_EQ(second.gauges().size(), 1u);
}

// ---- records the module's own code changes after they were checked ---------------------

// Module init, query and install run module code between the check at bind
// and the host's walk of the tree at install; the walk checks again.
BrokenGauge* changing_gauge;

void QOR_CALL init_loops_the_next_list()
{
    changing_gauge->loop[0] = &changing_gauge->fixture.background.header;
    changing_gauge->needle.header.next_elements = changing_gauge->loop;
}

void QOR_CALL init_inflates_the_table_count()
{
    // This count is far beyond the two entries the table actually has; the install walk must
    // reject it and not read past the table.
    changing_gauge->needle.nonlinearity_count = 0x10000000;
}

struct ChangeCase {
    const char* name;
    PlainRoutine module_init;
    EngineErrorCode code;
};

class RecordsChangedBeforeInstall : public ::testing::TestWithParam<ChangeCase> {};

// Each row leaves records that pass the bind check, then a module_init routine breaks them before
// install.
TEST_P(RecordsChangedBeforeInstall, RefuseTheGaugeInsteadOfBeingFollowed)
{
    BrokenGauge broken;
    changing_gauge = &broken;
    // Moving the first point off the {50, 50} pivot makes the table valid, so the only fault is
    // the one module_init adds later.
    broken.table[0].pt = {50, 10};
    broken.needle.nonlinearity_table = broken.table;
    broken.needle.nonlinearity_count = 2;
    // module_init runs module code after the bind check, which is where the change is made.
    broken.fixture.linkage.module_init = GetParam().module_init;
    Panel panel;
    try {
        panel.add_gauge(broken.fixture.module(), "fixture");
        FAIL() << "the gauge started";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), GetParam().code) << error.what();
    }
    EXPECT_TRUE(panel.gauges().empty());
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordsChangedBeforeInstall,
                         ::testing::Values(ChangeCase{"NextListLoopsBackToTheRoot", init_loops_the_next_list,
                                                      EngineErrorCode::records_malformed},
                                           ChangeCase{"CalibrationCountBeyondTheCap", init_inflates_the_table_count,
                                                      EngineErrorCode::records_malformed}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host::testing
