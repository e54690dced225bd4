// What the live view's streams are sent: each picture as it is drawn (the
// boxes it changed, against the picture before), the panel's state when it
// changed, and a beat when nothing else went out for kBeatAfter, so that a
// page hearing nothing for a few seconds knows the server is lost. It also
// makes a new stream's head and the /state answer, both from the session
// as it is now.
//
// Threads: one of its own, woken by every change the runner announces;
// head() and current() run on the web server's workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/session/live_runner.h"
#include "host/web/panel_json.h"
#include "host/web/picture_history.h"
#include "host/web/web_server.h"

namespace qor::host::web {

class StatePublisher {
public:
    // A page that hears nothing for three times this long takes the server
    // for lost.
    static constexpr auto kBeatAfter = std::chrono::seconds(2);
    // The state goes out at most this often while it changes by itself (a
    // running clock, a feed); a change a page made goes out at once.
    static constexpr auto kStateEvery = std::chrono::milliseconds(250);

    // `describe` adds what the view knows besides the session (title,
    // reloads); called without the runner's lock.
    StatePublisher(LiveRunner& runner, PictureHistory& pictures, WebServer& server,
                   std::function<void(ViewStatus&)> describe);
    ~StatePublisher();

    void start();
    void stop();

    // Under the runner's lock, before the session changes.
    void changing();
    // A page changed the panel: its state goes out now.
    void state_changed_now();

    // The /state answer as it is now, named by an ETag that changes only
    // when its text does.
    struct State {
        std::string json;
        std::string etag;
    };
    std::shared_ptr<const State> current();

    // A new stream's head: the steps from the page's picture `since`
    // (counted in the server's run `run`) to the picture now, then the state.
    WebAnswer::Stream head(std::uint64_t since, const std::string& run);

    // Names this run of the server: a page left open across a restart never
    // takes the new server's pictures or state for its own.
    const std::string& run_name() const { return run_name_; }

private:
    void run();
    void publish(bool pictures_due, bool state_now);
    PushedMessage picture_message(const PictureStep& step) const;
    static PushedMessage state_message(const State& state);

    LiveRunner& runner_;
    PictureHistory& pictures_;
    WebServer& server_;
    std::function<void(ViewStatus&)> describe_;
    const std::string run_name_;

    std::mutex mutex_;  // the fields below
    std::condition_variable wake_;
    bool stopping_ = false;
    bool pictures_due_ = false;
    bool state_now_ = false;
    // The oldest picture a stream's head brought its page to while nothing
    // was pushed: where the pushing starts again after no page watched.
    std::uint64_t stream_floor_ = UINT64_MAX;
    std::shared_ptr<const State> state_;
    std::uint64_t state_version_ = 0;
    std::thread thread_;

    // The publisher thread's own.
    std::uint64_t pushed_picture_ = 0;
    std::string pushed_state_;
    bool idle_ = true;
    std::chrono::steady_clock::time_point last_push_{}, next_state_{};
};

}  // namespace qor::host::web
