// The host's end of a gauge's worker process.
#include "host/worker/worker_gauge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/loader/module_file.h"
#include "host/loader/pe_file.h"
#include "host/worker/worker_protocol.h"

// Handed to posix_spawn below, so the worker starts with this process's environment.
extern char** environ;

namespace qor::host {
namespace {

using Clock = std::chrono::steady_clock;
using namespace worker;

// One panel cycle at 18 cycles a second, about 55.6 ms. run_cycle ends a worker at once if a
// single cycle's CPU time goes over it, and its messages name it.
constexpr double kCycleMs = 1000.0 / 18.0;

std::string megabytes(std::uint64_t bytes)
{
    // Rounds to the nearest MiB by adding half of one (1 << 19) before shifting by 20. For
    // example, 1,572,864 bytes (1.5 MiB) plus 524,288 gives 2,097,152, which shifts to "2 MB".
    return std::to_string((bytes + (1u << 19)) >> 20) + " MB";
}

std::string milliseconds(double ms)
{
    // Rounds to the nearest whole millisecond, so kCycleMs prints as "56 ms".
    return std::to_string(static_cast<long>(std::lround(ms))) + " ms";
}

}  // namespace

// Finds the worker executable once per process, since the static local is initialized a single
// time. It looks beside this process's own executable, read through /proc/self/exe, then in the
// QOR_PART_DIR subfolder when that is defined. Failing both, and only when running from the build
// tree, it uses the build path. An empty path means none was found, which the constructor turns
// into module_unloadable.
std::filesystem::path worker_program()
{
    namespace fs = std::filesystem;
    static const fs::path found = [] {
        std::error_code ec;
        const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
        const fs::path places[] = {
            folder / "qorpanel-worker",
#ifdef QOR_PART_DIR
            folder / QOR_PART_DIR / "qorpanel-worker",
#endif
        };
        // A candidate counts only if it is a regular file this process may execute. The error_code
        // overload makes a failed check false instead of throwing.
        for (const fs::path& place : places)
            if (fs::is_regular_file(place, ec) && access(place.c_str(), X_OK) == 0) return place;
#if defined(QOR_WORKER_BUILD_PATH) && defined(QOR_BUILD_TREE)
        const std::string program = folder.string(), tree = QOR_BUILD_TREE;
        // This is a prefix test: the running program's path must begin with the build tree's path.
        // The build path is then returned without checking it.
        if (program.compare(0, tree.size(), tree) == 0) return fs::path(QOR_WORKER_BUILD_PATH);
#endif
        return fs::path();
    }();
    return found;
}

// Reads the module file for the bitmaps the worker names by id, finds the worker, opens a channel,
// spawns the worker, and sends the open request without waiting for its report; finish_start
// receives that. A failure before or at the spawn records the error through stop and returns with
// no worker running.
WorkerGauge::WorkerGauge(PanelView panel, std::filesystem::path module_file, std::string gauge_name,
                         const WorkerOptions& options, std::uint8_t choice)
    : panel_(panel), module_file_(std::move(module_file)), name_(std::move(gauge_name)), options_(options)
{
    picture_.gauge_name = name_;
    // The host's own reading of the file: the bitmaps the worker names by id.
    resources_ = PeFile::parse(read_module_file(module_file_), module_file_).resources;

    const std::filesystem::path program = worker_program();
    if (program.empty()) {
        stop(EngineErrorCode::module_unloadable, "qorpanel-worker, which runs .gau code, is not installed");
        return;
    }
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so each send is one request and each recv one whole
    // report. SOCK_CLOEXEC keeps both ends out of any other program this process starts.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        stop(EngineErrorCode::module_unloadable, std::string("no channel to a worker: ") + std::strerror(errno));
        return;
    }
    channel_ = pair[0];
    // Above 3, so that the dup2 onto 3 in the child clears close-on-exec.
    const int child_end = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    // From here the host keeps only pair[0]; the child's end lives on as child_end until the
    // spawn.
    close(pair[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_end, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The worker starts with no signal blocked and every signal at its default action, in a
    // process group of its own (pgroup 0 means its own pid). This way none of the host's signal
    // setup carries into it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // The worker's one argument is this process's pid. The path rewrite below reuses the same
    // string.
    const std::string host_pid = std::to_string(getpid());
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(host_pid.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The host drops its copy of the child's end, so once the worker ends, recv on channel_
    // returns 0 instead of waiting.
    close(child_end);
    // posix_spawn returns its error number rather than setting errno, hence strerror(spawned).
    if (spawned != 0) {
        pid_ = -1;
        stop(EngineErrorCode::module_unloadable, "cannot start " + program.string() + ": " + std::strerror(spawned));
        return;
    }

    WireWriter out;
    out.put(static_cast<std::uint8_t>(Request::open));
    // A file this process holds open (/proc/self/fd/N) is the worker's to
    // open through this process's entry.
    std::string path = std::filesystem::absolute(module_file_).string();
    // /proc/self in the worker would mean the worker itself, so the path is moved onto the host's
    // own entry. For example, "/proc/self/fd/7" becomes "/proc/" + "1234" + "/fd/7", since
    // substr(10) keeps everything after "/proc/self".
    if (path.rfind("/proc/self/", 0) == 0) path = "/proc/" + host_pid + path.substr(10);
    out.put_string(path);
    out.put_string(name_);
    out.put(choice);
    out.put(panel_.resource_handle);
    // The open request carries the same token snapshot and failures that cycle and click requests
    // carry.
    put_inputs(out, PanelInputs{panel_.tokens.snapshot(), panel_.failures});
    send(out.bytes());
}

// Asks a running worker to close, waits up to click_deadline for its channel to turn readable (a
// report or end of file), then kills and reaps it in any case. A pid_ of zero or below means there
// is no worker to end.
WorkerGauge::~WorkerGauge()
{
    if (pid_ <= 0) return;
    const std::uint8_t close_request = static_cast<std::uint8_t>(Request::close);
    const bool asked = ::send(channel_, &close_request, 1, MSG_NOSIGNAL) == 1;
    // The worker runs the gauge's kill and deinit routines, then ends; one
    // that does not end within the deadline is ended.
    if (asked) {
        pollfd wait{channel_, POLLIN, 0};
        // The extra millisecond keeps a sub-millisecond remainder from becoming a zero,
        // non-waiting poll. Any nonzero result, including an interrupted poll, ends the wait.
        for (auto until = Clock::now() + options_.click_deadline; Clock::now() < until;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (poll(&wait, 1, static_cast<int>(left.count()) + 1) != 0) break;
        }
    }
    end_worker(true);
}

// Completes the start the constructor began by waiting start_deadline for the open report. It
// returns false when the gauge is already stopped, the worker is late or dead, or the report says
// it did not start. In that last case the worker's own error is preferred over the generic one.
bool WorkerGauge::finish_start()
{
    if (state_ == GaugeState::stopped) return false;
    std::optional<WorkerReport> report =
        receive(options_.start_deadline,
                "took more than " + milliseconds(options_.start_deadline.count()) + " to start; its worker was ended");
    if (!report) return false;
    if (!report->started) {
        error_ = report->error ? *report->error
                               : EngineError(EngineErrorCode::module_unloadable, module_file_.string(), name_,
                                             "the worker could not start the gauge");
        state_ = GaugeState::stopped;
        end_worker(true);
        return false;
    }
    // A name reported by the worker replaces the one this gauge was given, in both name_ and the
    // picture.
    if (!report->gauge_name.empty()) name_ = picture_.gauge_name = report->gauge_name;
    take(*report);
    return true;
}

std::vector<std::uint8_t> WorkerGauge::inputs_message(std::uint8_t request) const
{
    WireWriter out;
    out.put(request);
    put_inputs(out, PanelInputs{panel_.tokens.snapshot(), panel_.failures});
    return out.bytes();
}

// Sends at most one cycle request before its report is read, so requests and reports stay paired
// one to one on the channel. Nothing is sent unless the gauge is initialized.
void WorkerGauge::begin_cycle()
{
    if (state_ != GaugeState::initialized || cycle_sent_) return;
    cycle_sent_ = send(inputs_message(static_cast<std::uint8_t>(Request::cycle)));
}

// A caller may call begin_cycle on several gauges first, so their workers compute at the same
// time, then run_cycle on each to collect. Called alone, run_cycle sends the request itself.
void WorkerGauge::run_cycle()
{
    begin_cycle();
    if (!cycle_sent_) return;
    cycle_sent_ = false;
    const auto sent = Clock::now();
    std::optional<WorkerReport> report =
        receive(options_.cycle_deadline, "took more than " + milliseconds(options_.cycle_deadline.count()) + " of a " +
                                             milliseconds(kCycleMs) + " panel cycle");
    if (!report) return;
    ++cycles_answered_;
    const double cpu_ms = static_cast<double>(report->cpu_ns) / 1e6;
    take(*report);
    if (stopped()) return;
    const double share_ms = static_cast<double>(options_.cycle_share.count()) / 1000.0;
    // Counts consecutive cycles over cycle_share; any cycle within the share resets the count to
    // zero. With a 10 ms share and strikes at 3, CPU times of 12, 11 and 13 ms stop the gauge,
    // while 12, 9 and 12 ms leave the count at 1.
    strikes_ = cpu_ms > share_ms ? strikes_ + 1 : 0;
    // One cycle over kCycleMs of CPU ends the worker at once. The message reports the larger of
    // CPU and wall time.
    if (cpu_ms > kCycleMs || strikes_ >= options_.strikes) {
        const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        end_worker(true);
        stop(EngineErrorCode::over_cycle,
             "took " + milliseconds(std::max(cpu_ms, wall_ms)) + " of a " + milliseconds(kCycleMs) +
                 " panel cycle (its share is " + milliseconds(share_ms) + ")" +
                 (strikes_ > 1 ? ", " + std::to_string(strikes_) + " cycles running" : ""));
    }
}

MouseHit WorkerGauge::hit_test(int x, int y, FLAGS mouse_flags) const
{
    // There is no hit until the worker has reported live areas.
    if (stopped() || !areas_live_) return {};
    return hit_test_areas(areas_, x, y, mouse_flags);
}

ClickResult WorkerGauge::click(int x, int y, FLAGS mouse_flags)
{
    ClickResult result;
    if (stopped()) {
        result.error = error_;
        return result;
    }
    result.hit = hit_test(x, y, mouse_flags);
    if (!result.hit.child) return result;
    // The snapshot is taken before both the key event and the mouse function, so token_changes
    // covers both.
    const TokenSnapshot before = panel_.tokens.snapshot();
    // The key event is handled by the host's systems directly, without a round trip to the worker.
    if (result.hit.child->key_event != 0) result.event = panel_.systems.handle_event(result.hit.child->key_event);
    if (result.hit.child->has_mouse_function) {
        WireWriter out;
        out.put(static_cast<std::uint8_t>(Request::click));
        out.put<std::int32_t>(x);
        out.put<std::int32_t>(y);
        out.put<std::uint32_t>(mouse_flags);
        // Tokens are snapshotted again here, so the worker sees what the key event changed.
        put_inputs(out, PanelInputs{panel_.tokens.snapshot(), panel_.failures});
        if (send(out.bytes())) {
            std::optional<WorkerReport> report =
                receive(options_.click_deadline,
                        "took more than " + milliseconds(options_.click_deadline.count()) + " to answer a click");
            if (report) {
                result.mouse_function_called = report->mouse_function_called;
                result.mouse_function_result = report->mouse_function_result;
                take(*report);
            }
        }
        if (stopped()) result.error = error_;
    }
    result.token_changes = panel_.tokens.changes_since(before);
    return result;
}

// Sends the whole message in one call. A short or failed send kills and reaps the worker, stops
// the gauge, and returns false.
bool WorkerGauge::send(const std::vector<std::uint8_t>& message)
{
    // A negative channel means no worker: it was never started or has already ended.
    if (channel_ < 0) return false;
    if (::send(channel_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()))
        return true;
    const int status = end_worker(true);
    stop(EngineErrorCode::worker_died, death_of(status));
    return false;
}

std::optional<WorkerReport> WorkerGauge::receive(std::chrono::milliseconds deadline, const std::string& late)
{
    if (channel_ < 0) return std::nullopt;
    const auto until = Clock::now() + deadline;
    pollfd wait{channel_, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // Clamping at 0 and adding 1 ms means a deadline already past still gets one brief poll.
        // If poll times out or fails with anything other than EINTR, the loop repeats until the
        // deadline is reached.
        const int ready = poll(&wait, 1, static_cast<int>(std::max<long>(0, left.count())) + 1);
        if (ready > 0) break;
        if (ready < 0 && errno == EINTR) continue;
        if (Clock::now() >= until) {
            end_worker(true);
            stop(EngineErrorCode::over_cycle, late);
            return std::nullopt;
        }
    }
    // One buffer a gauge, as large as any report may be: one recv a report.
    std::vector<std::uint8_t>& message = report_buffer_;
    // The buffer is grown once to kMaxMessage and then reused for every report from this gauge.
    if (message.size() < kMaxMessage) message.resize(kMaxMessage);
    // With MSG_TRUNC, recv returns the report's real length even when it is larger than the
    // buffer, so an oversize report is caught below instead of being silently cut. A result of 0
    // means the worker closed its end; it is reaped without a kill so that its own exit status is
    // described.
    const ssize_t got = recv(channel_, message.data(), message.size(), MSG_TRUNC);
    if (got <= 0) {
        const int status = end_worker(false);
        stop(EngineErrorCode::worker_died, death_of(status));
        return std::nullopt;
    }
    try {
        if (got > static_cast<ssize_t>(message.size())) throw WireError("the report is over the size limit");
        WorkerReport report = decode_report(message.data(), static_cast<std::size_t>(got));
        // The resident figure is recorded before the cap check, so it holds even the report that
        // goes over the cap.
        resident_bytes_ = report.resident_bytes;
        if (report.resident_bytes > options_.memory_cap_bytes) {
            end_worker(true);
            stop(EngineErrorCode::over_memory, "used more than " + megabytes(options_.memory_cap_bytes) + " (" +
                                                   megabytes(report.resident_bytes) + " resident)");
            return std::nullopt;
        }
        return report;
    } catch (const WireError& error) {
        end_worker(true);
        stop(EngineErrorCode::worker_died, std::string("its worker sent a malformed report: ") + error.what());
        return std::nullopt;
    }
}

// Rebuilds the picture from the report. Bitmap and window ids are mapped to the bitmaps this
// process parsed from the module file, and worker versions are translated into this process's
// drawing versions.
void WorkerGauge::take(WorkerReport& report)
{
    default_width_mm_ = report.default_width_mm;
    picture_.width = report.width;
    picture_.height = report.height;
    picture_.items.clear();
    for (WireDrawItem& wire : report.items) {
        DrawItem item = std::move(wire.item);
        auto bitmap_of = [&](std::uint32_t id) -> const Bitmap* {
            if (id == kNoBitmap) return nullptr;
            const auto found = resources_.bitmaps.find(id);
            return found == resources_.bitmaps.end() ? nullptr : &found->second;
        };
        item.bitmap = bitmap_of(wire.bitmap_id);
        item.window = bitmap_of(wire.window_id);
        // Each item must name a bitmap the file holds. A window is optional, but if one is named
        // it must exist.
        if (!item.bitmap || (wire.window_id != kNoBitmap && !item.window)) {
            end_worker(true);
            stop(EngineErrorCode::bitmap_missing,
                 "its worker drew bitmap " + std::to_string(wire.bitmap_id) + ", which the module file does not hold");
            return;
        }
        // Versions are the worker's own; the renderer needs this process's.
        if (item.element >= worker_versions_.size()) worker_versions_.resize(item.element + 1, 0);
        // The host issues a fresh version only when an element is first seen or its worker version
        // changes. For example, element 2 reported with worker version 5 twice gets one host
        // version, say 40, both times; version 6 then gets a new one.
        if (worker_versions_[item.element] != item.version || picture_versions_.size() <= item.element) {
            worker_versions_[item.element] = item.version;
            if (picture_versions_.size() <= item.element) picture_versions_.resize(item.element + 1, 0);
            picture_versions_[item.element] = next_drawing_version();
        }
        item.version = picture_versions_[item.element];
        picture_.items.push_back(std::move(item));
    }
    elements_ = std::move(report.elements);
    areas_ = std::move(report.areas);
    areas_live_ = report.areas_live;
    // The first error is kept; a later one from the worker does not replace it.
    if (report.error && !error_) error_ = report.error;
    state_ = report.state;
    // A worker that reports its gauge stopped is killed and reaped at once.
    if (state_ == GaugeState::stopped) end_worker(true);
}

// Records only the first error, so the original cause survives later failures.
void WorkerGauge::stop(EngineErrorCode code, const std::string& detail)
{
    if (!error_) error_ = EngineError(code, module_file_.string(), name_, detail);
    state_ = GaugeState::stopped;
}

// Kills the worker if asked, reaps it (retrying on EINTR), and closes the channel, returning the
// wait status. When there is no worker it does nothing and returns 0, so it can be called more
// than once.
int WorkerGauge::end_worker(bool kill_it)
{
    int status = 0;
    if (pid_ > 0) {
        if (kill_it) kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }
    if (channel_ >= 0) close(channel_);
    channel_ = -1;
    return status;
}

// Turns a wait status into a sentence. sigabbrev_np gives the name without "SIG" and null for an
// unknown signal, so an unknown signal is printed by its number.
std::string WorkerGauge::death_of(int status) const
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        std::string text = name ? std::string("SIG") + name : "signal " + std::to_string(signal);
        if (signal == SIGABRT) text += " in the emulator";
        if (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL) text += " in the emulator";
        if (signal == SIGSYS) text += ": a system call its worker may not make";
        if (signal == SIGXCPU) text += ": its worker's CPU time ran out";
        if (signal == SIGKILL) text += " from outside";
        return text;
    }
    // An exit with kExitOutOfMemory is read as running out of memory under the address-space
    // limit.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory)
        return "its worker ran out of memory (its address space is limited)";
    if (WIFEXITED(status)) return "its worker ended with status " + std::to_string(WEXITSTATUS(status));
    return "its worker ended";
}

}  // namespace qor::host
