// What the emulator costs: one panel cycle (update, generate, draw of every
// gauge) of the twelve gauges of the panel with their .gau code run in the
// emulator, against the same modules' native .so in the same run, and
// against real time (the host's 18 cycles a second).
//
// Prints Google Benchmark's table, then the ratio and the real-time factor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/engine/panel.h"

namespace {

namespace fs = std::filesystem;
using qor::host::Panel;

struct Module {
    const char* file;
    const char* gauge;
};

// The gauges of the default panel.
const Module kModules[] = {
    {"qorwarn", "qorwarn"},          {"qorasp", "QorAirspeed"},      {"qoratti", "qorAttitude"},
    {"qoralti", "qorAlti"},          {"qorclock", "qorClock"},       {"qorvsi", "qorvsi"},
    {"qoraccl", "qorAccelerator"},   {"qorgearlever", "qorgearlever"}, {"qorgear_r", "qorgear_red"},
    {"qorgear_g", "qorgear_green"},  {"qoroil", "qoroil"},           {"qorfuel", "qorfuel"},
};
constexpr double kCyclesPerSecond = 18;

// Tokens that move every cycle, so callbacks and needles do real work.
void move_tokens(Panel& panel, long cycle)
{
    using namespace qor;
    const double t = static_cast<double>(cycle % 1000);
    panel.tokens().set_user(TOKEN_AIRSPEED, 60 + t * 0.2);          // knots
    panel.tokens().set_user(TOKEN_ALTITUDE, 1000 + t * 3);          // feet
    panel.tokens().set_user(TOKEN_PITCH, -10 + t * 0.02);           // degrees
    panel.tokens().set_user(TOKEN_BANK, -30 + t * 0.06);
    panel.tokens().set_user(TOKEN_LOAD_FACTOR, 1 + t * 0.003);      // g
    panel.tokens().set_user(TOKEN_VERTICAL_SPEED, -5 + t * 0.01);   // m/s
    panel.tokens().set_user(TOKEN_TURN_RATE, -3 + t * 0.006);       // degrees a second
    panel.tokens().set_user(TOKEN_OIL_TEMPERATURE, 40 + t * 0.05);  // degrees Celsius
    panel.tokens().set_user(TOKEN_LEFT_TANK, 100 - t * 0.1);        // percent
}

struct Measured {
    double seconds_per_cycle = 0;
    int gauges = 0;
};
Measured native_cycle, emulated_cycle;

void run(benchmark::State& state, Panel& panel, Measured& measured, int gauges)
{
    long cycle = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        move_tokens(panel, cycle++);
        panel.run_cycle();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    measured.seconds_per_cycle = elapsed.count() / static_cast<double>(cycle);
    measured.gauges = gauges;
    state.counters["gauges"] = gauges;
}

// Every gauge of the panel from its `extension` file.
void add_modules(Panel& panel, const fs::path& dir, const char* extension)
{
    for (const Module& module : kModules) panel.add_gauge(dir / (std::string(module.file) + extension), module.gauge);
}

void native_so_cycle(benchmark::State& state)
{
    Panel panel;
    add_modules(panel, QOR_GAUGE_DIR, ".so");
    run(state, panel, native_cycle, static_cast<int>(panel.gauges().size()));
}

void emulated_gau_cycle(benchmark::State& state)
{
    Panel panel;
    add_modules(panel, QOR_GAU_DIR, ".gau");
    run(state, panel, emulated_cycle, static_cast<int>(panel.gauges().size()));
}

BENCHMARK(native_so_cycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(emulated_gau_cycle)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (native_cycle.gauges > 0 && emulated_cycle.gauges > 0)
        std::printf("\nemulated .gau cycle / native .so cycle (%d gauges each): %.1f x  (%.1f us against %.1f us)\n",
                    native_cycle.gauges, emulated_cycle.seconds_per_cycle / native_cycle.seconds_per_cycle,
                    emulated_cycle.seconds_per_cycle * 1e6, native_cycle.seconds_per_cycle * 1e6);
    if (emulated_cycle.gauges > 0) {
        const double real_time = (1.0 / kCyclesPerSecond) / emulated_cycle.seconds_per_cycle;
        std::printf("%d-gauge emulated panel: %.1f us a cycle, %.0f x faster than real time (%g cycles a second); "
                    "needed: 100 x\n",
                    emulated_cycle.gauges, emulated_cycle.seconds_per_cycle * 1e6, real_time, kCyclesPerSecond);
    }
    return 0;
}
