/*
 * Runs a panel session on wall-clock time from its own clock thread, while other threads apply
 * changes, step cycles or pause it, all under one mutex. start() starts the sources and then the
 * thread; stop() joins the thread before it stops the sources. Each clock tick and each stepped
 * cycle first lets every source apply what is due at the panel's own time, then runs the panel. A
 * tick that throws pauses the clock and keeps the error until set_running(true).
 */
#include "host/session/live_runner.h"

#include <algorithm>
#include <chrono>

namespace qor::host {
namespace {

// The clock never runs more than this much panel time in one go, so a panel
// held up (a long step, a suspended machine) does not race to catch up.
constexpr double kMaxCatchUpSeconds = 0.5;

}  // namespace

LiveRunner::LiveRunner(std::unique_ptr<PanelSession> session, bool paused)
    : session_(std::move(session)), paused_(paused)
{
}

LiveRunner::~LiveRunner()
{
    // The thread is joined before the session is released, so no tick can touch it. Resetting here
    // also ends the session before the sources, which go later as members.
    stop();
    session_.reset();
}

void LiveRunner::add_source(std::unique_ptr<LiveSource> source)
{
    std::lock_guard lock(mutex_);
    sources_.push_back(std::move(source));
}

void LiveRunner::on_change(std::function<void()> changing)
{
    std::lock_guard lock(mutex_);
    changing_ = std::move(changing);
}

void LiveRunner::start()
{
    if (started_) return;
    for (const auto& source : sources_) source->start();
    started_ = true;
    clock_ = std::thread([this] { run_clock(); });
}

void LiveRunner::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (clock_.joinable()) clock_.join();
    for (const auto& source : sources_) source->stop();
}

void LiveRunner::changing()
{
    if (changing_) changing_();
}

ChangeOutcome LiveRunner::apply(const PanelChange& change)
{
    std::lock_guard lock(mutex_);
    changing();
    return session_->apply(change);
}

void LiveRunner::apply_sources()
{
    // Panel time is the session's cycle count divided by the cycle rate, so a count of twice the
    // rate reads as 2 s. Sources are asked with this time, not wall time.
    const double now = static_cast<double>(session_->status(false).cycles) / Panel::kCycleRate;
    changing();
    for (const auto& source : sources_) source->apply_due(*session_, now);
}

std::uint64_t LiveRunner::step(int cycles)
{
    std::lock_guard lock(mutex_);
    for (int i = 0; i < cycles; ++i) {
        apply_sources();
        session_->apply(PanelChange{.run_cycles = 1});
    }
    return session_->status(false).cycles;
}

void LiveRunner::set_running(bool on)
{
    {
        std::lock_guard lock(mutex_);
        paused_ = !on;
        if (on) clock_error_.clear();
    }
    wake_.notify_all();
}

Json LiveRunner::source_statuses() const
{
    Json statuses = Json::array();
    for (const auto& source : sources_) statuses.push_back(source->status());
    return statuses;
}

void LiveRunner::run_clock()
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / Panel::kCycleRate));
    std::unique_lock lock(mutex_);
    auto last = Clock::now();
    while (!stopping_) {
        if (paused_) {
            wake_.wait(lock, [&] { return stopping_ || !paused_; });
            // Restarting from now keeps the paused stretch out of the next tick's elapsed time.
            last = Clock::now();
            continue;
        }
        if (wake_.wait_until(lock, last + period, [&] { return stopping_ || paused_; })) continue;
        const auto now = Clock::now();
        // A stall of 10 s runs only 0.5 s of panel time.
        const double elapsed = std::min(std::chrono::duration<double>(now - last).count(), kMaxCatchUpSeconds);
        last = now;
        try {
            apply_sources();
            session_->apply(PanelChange{.run_seconds = elapsed});
        } catch (const std::exception& error) {
            // The message stays until set_running(true) clears it, and the watcher hears of the
            // pause.
            clock_error_ = error.what();
            paused_ = true;
            changing();
        }
    }
}

}  // namespace qor::host
