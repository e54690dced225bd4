// The panel run in real time: a clock thread runs one panel cycle every
// 1/kCycleRate s (first applying what the feeds and scenarios have due),
// unless paused. Everything else reaches the session through this class,
// under its one lock, and every change is announced to the watcher given
// (the live view's publisher), so that pictures are drawn only after one.
//
// Threads: the clock thread is this class's own; every other method is safe
// from any thread. The watcher is called under the lock: it must not take it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/session/live_source.h"
#include "host/session/panel_session.h"

namespace qor::host {

class LiveRunner {
public:
    LiveRunner(std::unique_ptr<PanelSession> session, bool paused);
    // Stops, then ends the gauges.
    ~LiveRunner();
    LiveRunner(const LiveRunner&) = delete;
    LiveRunner& operator=(const LiveRunner&) = delete;

    // Before start().
    void add_source(std::unique_ptr<LiveSource> source);
    void on_change(std::function<void()> changing);
    // Starts the sources (throws what they throw), then the clock.
    void start();
    // Stops the clock, then the sources; more than once is fine.
    void stop();

    // `work(session)` under the lock, for reading.
    template <typename Work>
    auto read(Work&& work)
    {
        std::lock_guard lock(mutex_);
        return work(*session_);
    }
    // `work(session)` under the lock, announced as a change first.
    template <typename Work>
    auto change(Work&& work)
    {
        std::lock_guard lock(mutex_);
        changing();
        return work(*session_);
    }
    ChangeOutcome apply(const PanelChange& change);
    // Runs `cycles` cycles now, each after the sources; the cycles run since
    // the start.
    std::uint64_t step(int cycles);
    void set_running(bool on);

    struct ClockStatus {
        bool running = true;
        std::string error;  // why the clock stopped, if a cycle failed
    };
    // Under the lock, from inside read() or change().
    ClockStatus clock_status() const { return {!paused_, clock_error_}; }
    Json source_statuses() const;

private:
    void run_clock();
    void apply_sources();
    void changing();

    std::unique_ptr<PanelSession> session_;
    std::vector<std::unique_ptr<LiveSource>> sources_;
    std::function<void()> changing_;
    mutable std::mutex mutex_;  // the session, the sources and the fields below
    std::condition_variable wake_;
    bool paused_;
    bool stopping_ = false;
    std::string clock_error_;
    std::thread clock_;
    bool started_ = false;
};

}  // namespace qor::host
