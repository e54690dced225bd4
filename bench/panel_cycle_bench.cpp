// What the emulator costs: one panel cycle (update, generate, draw of every
// gauge) with the modules' .gau code run in the emulator, against the same
// modules' native .so in the same run, and a twelve-gauge emulated panel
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

// The modules built today, as on the default panel.
const Module kModules[] = {
    {"qorasp", "QorAirspeed"},
    {"qorwarn", "qorwarn"},
    {"qoratti", "qorAttitude"},
    {"qoralti", "qorAlti"},
};
constexpr int kPanelGauges = 12;
constexpr double kCyclesPerSecond = 18;

// Tokens that move every cycle, so callbacks and needles do real work.
void move_tokens(Panel& panel, long cycle)
{
    const double t = static_cast<double>(cycle % 1000);
    panel.tokens().set_user(61, 60 + t * 0.2);       // airspeed, knots
    panel.tokens().set_user(74, 1000 + t * 3);       // altitude, feet
    panel.tokens().set_user(78, -10 + t * 0.02);     // pitch
    panel.tokens().set_user(80, -30 + t * 0.06);     // bank
    panel.tokens().set_user(351, 1 + t * 0.003);     // load factor
}

struct Measured {
    double seconds_per_cycle = 0;
    int gauges = 0;
};
Measured native_cycle, emulated_cycle, twelve_cycle;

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

// The four modules once each, from `extension` files.
void add_modules(Panel& panel, const fs::path& dir, const char* extension, int copies)
{
    for (int copy = 0; copy < copies; ++copy)
        for (const Module& module : kModules) {
            if (static_cast<int>(panel.gauges().size()) == kPanelGauges) return;
            panel.add_gauge(dir / (std::string(module.file) + extension), module.gauge);
        }
}

void native_so_cycle(benchmark::State& state)
{
    Panel panel;
    add_modules(panel, QOR_GAUGE_DIR, ".so", 1);
    run(state, panel, native_cycle, static_cast<int>(panel.gauges().size()));
}

void emulated_gau_cycle(benchmark::State& state)
{
    Panel panel;
    add_modules(panel, QOR_GAU_DIR, ".gau", 1);
    run(state, panel, emulated_cycle, static_cast<int>(panel.gauges().size()));
}

// Twelve gauges: the built modules repeated; each .gau opened again is an
// emulator of its own.
void emulated_twelve_gauge_panel(benchmark::State& state)
{
    Panel panel;
    add_modules(panel, QOR_GAU_DIR, ".gau", kPanelGauges);
    run(state, panel, twelve_cycle, static_cast<int>(panel.gauges().size()));
}

BENCHMARK(native_so_cycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(emulated_gau_cycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(emulated_twelve_gauge_panel)->Unit(benchmark::kMicrosecond);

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
    if (twelve_cycle.gauges > 0) {
        const double real_time = (1.0 / kCyclesPerSecond) / twelve_cycle.seconds_per_cycle;
        std::printf("%d-gauge emulated panel: %.1f us a cycle, %.0f x faster than real time (%g cycles a second); "
                    "needed: 100 x\n",
                    twelve_cycle.gauges, twelve_cycle.seconds_per_cycle * 1e6, real_time, kCyclesPerSecond);
    }
    return 0;
}
