// What the host costs, each figure against a reference measured in the same
// run:
// - the emulator: one panel cycle (update, generate, draw of every gauge) of
//   the twelve gauges with their .gau code run in the emulator, against the
//   same modules' native .so, and against real time (18 cycles a second);
// - the whole host path on the default panel flying the circuit scenario
//   (panels/circuit.ini), native modules: a cycle and the panel's picture
//   brought up to date, against a cycle with a full redraw and real time;
//   the same gauges on a 3840 x 2160 panel; 10-second animations written as
//   an animated PNG and as videos, against real time, with their sizes;
// - the first picture: the default panel opened from the .gau files, run
//   its 4 seconds and written as a PNG, as `qorpanel render` does: in this
//   process, and as the command itself (its start, dynamic linking and page
//   faults included), against the in-process work.
//
// Prints Google Benchmark's table, then each figure in microseconds with its
// ratio to the reference measured in this run, and the figure recorded
// earlier (docs/performance.md) beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/engine/panel.h"
#include "host/loader/module_emulator.h"
#include "host/render/panel_animation.h"
#include "host/render/png_writer.h"
#include "host/session/panel_session.h"
#include "host/session/scenario_clock.h"
#include "host/worker/worker_gauge.h"

namespace {

namespace fs = std::filesystem;
using qor::host::Panel;

struct Module {
    const char* file;
    const char* gauge;
};

// The gauges of the default panel.
const Module kModules[] = {
    {"qorwarn", "qorwarn"},        {"qorasp", "QorAirspeed"},
    {"qoratti", "qorAttitude"},    {"qoralti", "qorAlti"},
    {"qorclock", "qorClock"},      {"qorvsi", "qorvsi"},
    {"qoraccl", "qorAccelerator"}, {"qorgearlever", "qorgearlever"},
    {"qorgear_r", "qorgear_red"},  {"qorgear_g", "qorgear_green"},
    {"qoroil", "qoroil"},          {"qorfuel", "qorfuel"},
};
constexpr double kCyclesPerSecond = 18;

// Figures recorded by an earlier run (docs/performance.md, 2026-12-15, the
// fifth round's bench/run at load 2), printed beside today's; 0 where none
// was recorded.
struct Earlier {
    double native_cycle_us = 12.5;
    double emulated_cycle_us = 96.5;
    double circuit_cycle_us = 205.1;
    double full_redraw_us = 3656;
    double large_cycle_us = 193.6;
    double apng_10s_ms = 141;
    double first_picture_ms = 68;
    double first_picture_process_ms = 102;  // the median of seven runs
} constexpr kEarlier;

// " (earlier: 145 us)", or nothing.
std::string earlier(double figure, const char* unit)
{
    if (figure <= 0) return "";
    char text[64];
    std::snprintf(text, sizeof text, "  (earlier: %.0f %s)", figure, unit);
    return text;
}

// Tokens that move every cycle, so callbacks and needles do real work.
void move_tokens(Panel& panel, long cycle)
{
    using namespace qor;
    const double t = static_cast<double>(cycle % 1000);
    panel.tokens().set_user(TOKEN_AIRSPEED, 60 + t * 0.2);  // knots
    panel.tokens().set_user(TOKEN_ALTITUDE, 1000 + t * 3);  // feet
    panel.tokens().set_user(TOKEN_PITCH, -10 + t * 0.02);   // degrees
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
Measured native_cycle, emulated_cycle, worker_cycle;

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

// Every gauge of the panel from its .gau file, each in a worker process of
// its own, started side by side, as the session starts them.
std::vector<qor::host::WorkerGauge*> add_workers(Panel& panel)
{
    std::vector<std::unique_ptr<qor::host::WorkerGauge>> starting;
    for (const Module& module : kModules)
        starting.push_back(std::make_unique<qor::host::WorkerGauge>(
            panel.next_view(), fs::path(QOR_GAU_DIR) / (std::string(module.file) + ".gau"), module.gauge));
    std::vector<qor::host::WorkerGauge*> workers;
    for (auto& gauge : starting) {
        if (!gauge->finish_start()) std::fprintf(stderr, "worker: %s\n", gauge->error()->what());
        workers.push_back(gauge.get());
        panel.add_gauge(std::move(gauge));
    }
    return workers;
}

// The same cycle with each gauge in its worker: a round trip per worker.
void worker_gau_cycle(benchmark::State& state)
{
    Panel panel;
    add_workers(panel);
    run(state, panel, worker_cycle, static_cast<int>(panel.gauges().size()));
}

BENCHMARK(native_so_cycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(emulated_gau_cycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(worker_gau_cycle)->Unit(benchmark::kMicrosecond);

// One simulated hour of the emulated panel: the process's resident memory and
// the emulator's translated code after the first minute and after the hour.
struct HourRun {
    double first_minute_mb = 0, hour_mb = 0;
    std::uint64_t first_minute_code = 0, hour_code = 0;
    long cycles = 0;
} emulated_hour;

double resident_mb()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void emulated_gau_hour(benchmark::State& state)
{
    for (auto _ : state) {
        Panel panel;
        add_modules(panel, QOR_GAU_DIR, ".gau");
        const auto translated = [&] { return qor::host::emulator_code_bytes(); };
        const long minute = static_cast<long>(60 * kCyclesPerSecond), hour = 60 * minute;
        long cycle = 0;
        for (; cycle < minute; ++cycle) {
            move_tokens(panel, cycle);
            panel.run_cycle();
        }
        emulated_hour.first_minute_mb = resident_mb();
        emulated_hour.first_minute_code = translated();
        for (; cycle < hour; ++cycle) {
            move_tokens(panel, cycle);
            panel.run_cycle();
        }
        emulated_hour.hour_mb = resident_mb();
        emulated_hour.hour_code = translated();
        emulated_hour.cycles = cycle;
    }
}
BENCHMARK(emulated_gau_hour)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same hour with the gauges in workers: the host and its workers'
// resident memory together.
HourRun worker_hour;

double process_mb(pid_t pid)
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/" + std::to_string(pid) + "/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void worker_gau_hour(benchmark::State& state)
{
    for (auto _ : state) {
        Panel panel;
        const std::vector<qor::host::WorkerGauge*> workers = add_workers(panel);
        const auto total_mb = [&] {
            double mb = resident_mb();
            for (const auto* worker : workers) mb += process_mb(worker->worker_pid());
            return mb;
        };
        const long minute = static_cast<long>(60 * kCyclesPerSecond), hour = 60 * minute;
        long cycle = 0;
        for (; cycle < minute; ++cycle) {
            move_tokens(panel, cycle);
            panel.run_cycle();
        }
        worker_hour.first_minute_mb = total_mb();
        for (; cycle < hour; ++cycle) {
            move_tokens(panel, cycle);
            panel.run_cycle();
        }
        worker_hour.hour_mb = total_mb();
        worker_hour.cycles = cycle;
    }
}
BENCHMARK(worker_gau_hour)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- the whole host path --------------------------------------------------------

using qor::host::PanelRenderer;
using qor::host::PanelSession;
using qor::host::ScenarioClock;

// The circuit from its take-off roll on: a few needles and the attitude card
// move each cycle.
constexpr double kCircuitStart = 10;
constexpr int kCircuitCycles = 900;  // 50 s of the circuit
constexpr double kAnimationSeconds = 10;

double memcpy_seconds = 0;
double incremental_seconds = 0, full_seconds = 0, large_seconds = 0;
int panel_width = 0, panel_height = 0, large_width = 0, large_height = 0;

// The default panel, or the same gauges at the same places (its panel.cfg
// window's gauge lines) on a plain panel of another size.
std::unique_ptr<PanelSession> open_default_panel(int width = 0, int height = 0)
{
    qor::host::SessionOptions options;
    options.gauge_dir = QOR_GAUGE_DIR;
    options.prefer = qor::host::ModulePreference::so;
    const fs::path panels = fs::path(QOR_SOURCE_DIR) / "panels";
    if (width == 0) return PanelSession::open_panel(panels / "default.ini", options);
    std::ifstream in(panels / "panel.cfg");
    std::string text = "[panel]\nsize = " + std::to_string(width) + ", " + std::to_string(height) + "\n[gauges]\n";
    for (std::string line; std::getline(in, line);)
        if (line.rfind("gauge", 0) == 0) text += line + "\n";
    const fs::path file = fs::temp_directory_path() / ("qor_bench_panel_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(file) << text;
    auto session = PanelSession::open_panel(file, options);
    fs::remove(file);
    return session;
}

ScenarioClock circuit(PanelSession& session)
{
    ScenarioClock clock(session, qor::host::load_scenario(fs::path(QOR_SOURCE_DIR) / "panels" / "circuit.ini"));
    clock.run_to(kCircuitStart);
    return clock;
}

// A side figure only: it measures the machine's memory, not the program.
void memcpy_panel_frame(benchmark::State& state)
{
    auto session = open_default_panel();
    const std::size_t bytes = static_cast<std::size_t>(session->width()) * session->height() * 4;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 0);
    const auto start = std::chrono::steady_clock::now();
    long copies = 0;
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        ++copies;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    memcpy_seconds = elapsed.count() / static_cast<double>(copies);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * copies);
}

// Update and draw: one panel cycle of the circuit and the picture brought up
// to date, repainting what moved (or, `full`, everything).
double circuit_cycles(benchmark::State& state, PanelSession& session, bool full)
{
    ScenarioClock clock = circuit(session);
    PanelRenderer renderer(session.render_options());
    renderer.render(session.placements(), session.width(), session.height());
    long cycles = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        clock.run_to(kCircuitStart + static_cast<double>(++cycles) / qor::host::Panel::kCycleRate);
        if (full) renderer.redraw_all();
        benchmark::DoNotOptimize(renderer.render(session.placements(), session.width(), session.height()).rgba.data());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / static_cast<double>(cycles);
}

void circuit_cycle(benchmark::State& state)
{
    auto session = open_default_panel();
    panel_width = session->width();
    panel_height = session->height();
    incremental_seconds = circuit_cycles(state, *session, false);
}

void circuit_cycle_full_redraw(benchmark::State& state)
{
    auto session = open_default_panel();
    full_seconds = circuit_cycles(state, *session, true);
}

void circuit_cycle_3840x2160(benchmark::State& state)
{
    auto session = open_default_panel(3840, 2160);
    large_width = session->width();
    large_height = session->height();
    large_seconds = circuit_cycles(state, *session, false);
}

// Ten seconds of the circuit written to `name` (its extension picks the
// format), a frame a cycle.
struct AnimationFigure {
    double seconds = 0;
    std::uintmax_t bytes = 0;
};
AnimationFigure apng_figure, mp4_figure, webm_figure;

void circuit_animation(benchmark::State& state, const char* name, AnimationFigure& figure)
{
    const fs::path file = fs::temp_directory_path() / ("qor_bench_" + std::to_string(::getpid()) + "_" + name);
    double total = 0;
    long runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = open_default_panel();
        ScenarioClock clock = circuit(*session);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        qor::host::PanelAnimation animation;
        animation.panel_width = session->width();
        animation.panel_height = session->height();
        animation.frame_count = static_cast<int>(kAnimationSeconds * qor::host::Panel::kCycleRate);
        animation.timing.frame_delay_ms = static_cast<int>(std::lround(1000 / qor::host::Panel::kCycleRate));
        animation.options = session->render_options();
        const auto next_frame = [&](int frame) {
            clock.run_to(kCircuitStart + frame / qor::host::Panel::kCycleRate);
            return session->placements();
        };
        qor::host::write_panel_animation(file, animation, next_frame);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        total += elapsed.count();
        ++runs;
    }
    figure.seconds = total / static_cast<double>(runs);
    figure.bytes = fs::file_size(file);
    fs::remove(file);
}

void circuit_animation_10s(benchmark::State& state)
{
    circuit_animation(state, "circuit.png", apng_figure);
}
void circuit_video_10s_mp4(benchmark::State& state)
{
    circuit_animation(state, "circuit.mp4", mp4_figure);
}
void circuit_video_10s_webm(benchmark::State& state)
{
    circuit_animation(state, "circuit.webm", webm_figure);
}

// The first picture: what `qorpanel render panels/default.ini --gauge-dir
// <.gau files>` does, from opening the panel to the PNG file written.
// Where it goes: opening the panel (loading and starting the twelve
// modules), running it, the first full draw, the PNG, closing the panel.
struct FirstPicture {
    double open = 0, run = 0, draw = 0, png = 0, close = 0;
    double total() const { return open + run + draw + png + close; }
} first_picture;

void first_picture_from_gau(benchmark::State& state)
{
    const fs::path file = fs::temp_directory_path() / ("qor_bench_first_" + std::to_string(::getpid()) + ".png");
    FirstPicture sum;
    long runs = 0;
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point& mark) {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - mark).count();
        mark = now;
        return seconds;
    };
    for (auto _ : state) {
        auto mark = Clock::now();
        qor::host::SessionOptions options;
        options.gauge_dir = QOR_GAU_DIR;
        auto session = PanelSession::open_panel(fs::path(QOR_SOURCE_DIR) / "panels" / "default.ini", options);
        sum.open += since(mark);
        ScenarioClock clock(*session, {});
        clock.run_to(4);
        sum.run += since(mark);
        PanelRenderer renderer(session->render_options());
        const qor::host::RgbaFrame& picture =
            renderer.render(session->placements(), session->width(), session->height());
        sum.draw += since(mark);
        qor::host::write_png(picture, file);
        sum.png += since(mark);
        renderer.forget_bitmaps();
        session.reset();
        sum.close += since(mark);
        ++runs;
    }
    const double n = static_cast<double>(runs);
    first_picture = {sum.open / n, sum.run / n, sum.draw / n, sum.png / n, sum.close / n};
    fs::remove(file);
}

// The same as the command: `qorpanel render panels/default.ini --gauge-dir
// <.gau files> -o <file>` run as a process, from its start to its end.
struct ProcessRun {
    double wall = 0, cpu = 0;
    long page_faults = 0;
};
std::vector<ProcessRun> first_picture_processes;

void first_picture_process(benchmark::State& state)
{
    const std::string file =
        (fs::temp_directory_path() / ("qor_bench_cmd_" + std::to_string(::getpid()) + ".png")).string();
    const std::string panel = (fs::path(QOR_SOURCE_DIR) / "panels" / "default.ini").string();
    std::vector<std::string> words = {QOR_PROGRAM, "render", panel, "--gauge-dir", QOR_GAU_DIR, "-o", file};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    first_picture_processes.clear();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t child = 0;
        if (::posix_spawn(&child, QOR_PROGRAM, &quiet, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start qorpanel");
            break;
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("qorpanel render failed");
            break;
        }
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        first_picture_processes.push_back(
            {wall.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_minflt + usage.ru_majflt});
    }
    posix_spawn_file_actions_destroy(&quiet);
    fs::remove(file);
}

BENCHMARK(memcpy_panel_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(circuit_cycle)->Unit(benchmark::kMicrosecond)->Iterations(kCircuitCycles);
BENCHMARK(circuit_cycle_full_redraw)->Unit(benchmark::kMicrosecond)->Iterations(kCircuitCycles / 4);
BENCHMARK(circuit_cycle_3840x2160)->Unit(benchmark::kMicrosecond)->Iterations(kCircuitCycles);
BENCHMARK(circuit_animation_10s)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(circuit_video_10s_mp4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(circuit_video_10s_webm)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(first_picture_from_gau)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(first_picture_process)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The machine's load beside the figures: on a shared machine the wall
    // times grow with it, the ratios much less.
    const auto load = [] {
        double average[1] = {-1};
        return ::getloadavg(average, 1) == 1 ? average[0] : -1.0;
    };
    const double load_before = load();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nthe machine's load average (1 minute): %.1f before, %.1f after\n", load_before, load());

    if (native_cycle.gauges > 0 && emulated_cycle.gauges > 0)
        std::printf(
            "\nemulated .gau cycle / native .so cycle (%d gauges each): %.1f x  (%.1f us against %.1f us; "
            "target <= 10 x)%s%s; stores by the short path: %s\n",
            native_cycle.gauges, emulated_cycle.seconds_per_cycle / native_cycle.seconds_per_cycle,
            emulated_cycle.seconds_per_cycle * 1e6, native_cycle.seconds_per_cycle * 1e6,
            earlier(kEarlier.emulated_cycle_us, "us").c_str(), earlier(kEarlier.native_cycle_us, "us").c_str(),
            qor::host::emulator_store_path_shortened() ? "yes" : "no (the library's own)");
    if (emulated_cycle.gauges > 0) {
        const double real_time = (1.0 / kCyclesPerSecond) / emulated_cycle.seconds_per_cycle;
        std::printf(
            "%d-gauge emulated panel: %.1f us a cycle, %.0f x faster than real time (%g cycles a second); "
            "needed: 100 x\n",
            emulated_cycle.gauges, emulated_cycle.seconds_per_cycle * 1e6, real_time, kCyclesPerSecond);
    }
    if (native_cycle.gauges > 0 && worker_cycle.gauges > 0)
        std::printf(
            "emulated .gau cycle in worker processes / native .so cycle: %.1f x  (%.1f us against %.1f us, "
            "round trips included; target <= 10 x)\n",
            worker_cycle.seconds_per_cycle / native_cycle.seconds_per_cycle, worker_cycle.seconds_per_cycle * 1e6,
            native_cycle.seconds_per_cycle * 1e6);
    if (worker_hour.cycles > 0)
        std::printf(
            "one simulated hour of the panel in worker processes (%ld cycles): host and workers resident "
            "%.1f MB after the first minute, %.1f MB after the hour (%+.1f MB; target <= 150 MB, flat)\n",
            worker_hour.cycles, worker_hour.first_minute_mb, worker_hour.hour_mb,
            worker_hour.hour_mb - worker_hour.first_minute_mb);
    if (emulated_hour.cycles > 0)
        std::printf(
            "one simulated hour of the emulated panel (%ld cycles): resident %.1f MB after the first minute, "
            "%.1f MB after the hour (%+.1f MB; target within 10 MB); the emulator's code %llu -> %llu KiB\n",
            emulated_hour.cycles, emulated_hour.first_minute_mb, emulated_hour.hour_mb,
            emulated_hour.hour_mb - emulated_hour.first_minute_mb,
            static_cast<unsigned long long>(emulated_hour.first_minute_code / 1024),
            static_cast<unsigned long long>(emulated_hour.hour_code / 1024));
    if (full_seconds > 0 && incremental_seconds > 0) {
        const double real_time = 1.0 / kCyclesPerSecond;
        std::printf(
            "\nthe whole host path, default panel (%d x %d), circuit scenario, native .so;\n"
            "the reference: update + full redraw, a cycle = %.1f us%s\n",
            panel_width, panel_height, full_seconds * 1e6, earlier(kEarlier.full_redraw_us, "us").c_str());
        std::printf("  update + draw, a cycle:          %8.1f us = %6.3f x the full redraw (%.0f x faster)%s\n",
                    incremental_seconds * 1e6, incremental_seconds / full_seconds, full_seconds / incremental_seconds,
                    earlier(kEarlier.circuit_cycle_us, "us").c_str());
        std::printf("  real time (18 cycles a second):  %8.1f us = %6.0f x the cycle\n", real_time * 1e6,
                    real_time / incremental_seconds);
        if (large_seconds > 0)
            std::printf("  the same gauges on %d x %d:  %8.1f us = %6.2f x the %d x %d cycle  (target <= 1.3 x)%s\n",
                        large_width, large_height, large_seconds * 1e6, large_seconds / incremental_seconds,
                        panel_width, panel_height, earlier(kEarlier.large_cycle_us, "us").c_str());
    }
    const auto animation_line = [](const char* what, const AnimationFigure& figure, double earlier_ms) {
        if (figure.seconds <= 0) return;
        std::printf("  %-34s %8.0f ms = %5.1f x faster than real time, %6.2f MB%s\n", what, figure.seconds * 1e3,
                    kAnimationSeconds / figure.seconds, static_cast<double>(figure.bytes) / 1e6,
                    earlier(earlier_ms, "ms").c_str());
    };
    if (apng_figure.seconds > 0 || mp4_figure.seconds > 0 || webm_figure.seconds > 0) {
        std::printf("\na %g-second animation of the circuit written (%d frames):\n", kAnimationSeconds,
                    static_cast<int>(kAnimationSeconds * kCyclesPerSecond));
        animation_line("animated PNG:", apng_figure, kEarlier.apng_10s_ms);
        animation_line("H.264 video (.mp4):", mp4_figure, 0);
        animation_line("VP9 video (.webm):", webm_figure, 0);
    }
    if (first_picture.total() > 0)
        std::printf(
            "\nthe first picture (default panel from the .gau files, run 4 s, PNG written), in process: %.0f ms"
            "%s\n  open the panel and start its modules %.0f ms, run it %.0f ms, "
            "first full draw %.0f ms, PNG %.0f ms, close %.0f ms\n",
            first_picture.total() * 1e3, earlier(kEarlier.first_picture_ms, "ms").c_str(), first_picture.open * 1e3,
            first_picture.run * 1e3, first_picture.draw * 1e3, first_picture.png * 1e3, first_picture.close * 1e3);
    if (!first_picture_processes.empty()) {
        std::vector<ProcessRun> runs = first_picture_processes;
        std::sort(runs.begin(), runs.end(), [](const ProcessRun& a, const ProcessRun& b) { return a.wall < b.wall; });
        const ProcessRun& median = runs[runs.size() / 2];
        std::printf(
            "the first picture as a process (qorpanel render): %.0f ms wall, the median of %zu runs (%.0f to %.0f ms; "
            "target <= 300 ms, workers started included)%s\n  %.0f ms of CPU, %ld page faults",
            median.wall * 1e3, runs.size(), runs.front().wall * 1e3, runs.back().wall * 1e3,
            earlier(kEarlier.first_picture_process_ms, "ms").c_str(), median.cpu * 1e3, median.page_faults);
        if (first_picture.total() > 0)
            std::printf("; %.2f x the in-process work (%.0f ms)", median.wall / first_picture.total(),
                        first_picture.total() * 1e3);
        std::printf("\n");
    }
    if (memcpy_seconds > 0)
        std::printf("\nside figure, the machine's memory: one memcpy of the %d x %d frame = %.1f us\n", panel_width,
                    panel_height, memcpy_seconds * 1e6);
    return 0;
}
