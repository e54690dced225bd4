/*
 * Pushes pictures and state to the open streams from a thread of its own. Callers report changes
 * through changing() and state_changed_now(). run() sleeps until one of those flags is set, the
 * next periodic state check comes, or a beat is due, and then calls publish(). publish() pushes
 * each new picture step, the state when its ETag has changed, and an empty beat after kBeatAfter
 * of silence. head() gives a new stream its catch-up messages and records the oldest picture it
 * brought a stream to.
 */
#include "host/web/state_publisher.h"

#include <algorithm>

#include <malloc.h>

#include <fmt/format.h>

namespace qor::host::web {

using Clock = std::chrono::steady_clock;

// run_name_ is the start time in microseconds, written in hex; head() trusts a page's serial only
// along with this name, and it begins every ETag.
StatePublisher::StatePublisher(LiveRunner& runner, PictureHistory& pictures, WebServer& server,
                               std::function<void(ViewStatus&)> describe)
    : runner_(runner),
      pictures_(pictures),
      server_(server),
      describe_(std::move(describe)),
      run_name_(fmt::format("{:x}", std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()))
{
}

StatePublisher::~StatePublisher()
{
    // Joins the thread before the members it uses are destroyed.
    stop();
}

void StatePublisher::start()
{
    thread_ = std::thread([this] { run(); });
}

void StatePublisher::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // After the first join, joinable() is false, so a later stop only sets the flag.
    if (thread_.joinable()) thread_.join();
}

void StatePublisher::changing()
{
    pictures_.session_changed();
    {
        std::lock_guard lock(mutex_);
        pictures_due_ = true;
    }
    wake_.notify_one();
}

void StatePublisher::state_changed_now()
{
    {
        std::lock_guard lock(mutex_);
        state_now_ = true;
    }
    wake_.notify_one();
}

// A new State, and with it a new ETag, is made only when the JSON text differs from the last one,
// so an unchanged state keeps its ETag. Example: "<run>-3" becomes "<run>-4" at the next change.
std::shared_ptr<const StatePublisher::State> StatePublisher::current()
{
    ViewStatus status;
    if (describe_) describe_(status);
    std::string text = runner_.read([&](PanelSession& session) {
        const LiveRunner::ClockStatus clock = runner_.clock_status();
        status.running = clock.running;
        status.clock_error = clock.error;
        status.sources = runner_.source_statuses();
        return json_text(state_json(session.status(), status));
    });
    std::lock_guard lock(mutex_);
    if (!state_ || text != state_->json)
        state_ = std::make_shared<const State>(
            State{std::move(text), fmt::format("\"{}-{}\"", run_name_, ++state_version_)});
    return state_;
}

PushedMessage StatePublisher::picture_message(const PictureStep& step) const
{
    return std::make_shared<const PushMessage>(
        PushMessage{.serial = step.serial,
                    .framed = stream_message(Json{{"picture", step.serial},
                                                  {"run", run_name_},
                                                  {"from", step.from},
                                                  {"size", {step.width, step.height}},
                                                  {"regions", step.answer->listed}},
                                             step.answer->body),
                    .text = {}});
}

PushedMessage StatePublisher::state_message(const State& state)
{
    return std::make_shared<const PushMessage>(
        PushMessage{.serial = 0,
                    .framed = stream_message(Json{{"state", state.etag}}, state.json),
                    .text = fmt::format("{{\"state\":{},\"value\":{}}}", json_text(Json(state.etag)), state.json)});
}

WebAnswer::Stream StatePublisher::head(std::uint64_t since, const std::string& run)
{
    WebAnswer::Stream head;
    // A serial from another run means nothing here, so that page is brought up from 0, the whole
    // picture.
    std::uint64_t shown = run == run_name_ ? since : 0;
    for (const PictureStep& step : pictures_.steps_since(shown)) {
        head.head.push_back(picture_message(step));
        shown = step.serial;
    }
    head.head.push_back(state_message(*current()));
    head.after = shown;
    std::lock_guard lock(mutex_);
    // run() resumes pushing from the lowest of these after an idle spell, so no stream misses the
    // pictures that came after its head.
    stream_floor_ = std::min(stream_floor_, shown);
    return head;
}

void StatePublisher::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Whichever comes sooner: the next periodic state check, or the moment a beat is due.
        const auto wake_at = std::min(next_state_, last_push_ + kBeatAfter);
        wake_.wait_until(lock, wake_at, [&] { return stopping_ || pictures_due_ || state_now_; });
        if (stopping_) break;
        const bool due = std::exchange(pictures_due_, false);
        const bool now = std::exchange(state_now_, false);
        // With no page watching nothing is drawn; a page opening a stream is
        // brought up to date by its head, and the pictures after the oldest
        // head are what the streams lack.
        const bool watched = server_.streams() > 0;
        // Coming back from idle, pushing continues after the oldest head's picture, not after the
        // serial pushed before the pages left.
        if (watched && idle_ && stream_floor_ != UINT64_MAX) pushed_picture_ = stream_floor_;
        if (watched) stream_floor_ = UINT64_MAX;
        // True only on the pass where the stream count first drops to zero, so release and
        // malloc_trim run once per idle spell.
        const bool left = !watched && !idle_;
        idle_ = !watched;
        // Released while drawing and pushing, so changing() and head() do not wait on them.
        lock.unlock();
        if (left) {
            // The last page has gone: what drawing for pages took goes back
            // to the system, not only to the allocator.
            runner_.read([&](PanelSession&) { pictures_.release(); });
            ::malloc_trim(0);
        }
        if (watched) {
            publish(due, now);
        } else {
            // Cleared so the state is pushed as soon as pages return, and the timers move on so no
            // beat is sent to nobody.
            pushed_state_.clear();
            last_push_ = Clock::now();
            next_state_ = last_push_ + kBeatAfter;
        }
        lock.lock();
    }
}

void StatePublisher::publish(bool pictures_due, bool state_now)
{
    const auto now = Clock::now();
    // Each step carries on from pushed_picture_, which advances with every push.
    if (pictures_due)
        for (const PictureStep& step : pictures_.steps_since(pushed_picture_)) {
            server_.push(picture_message(step));
            pushed_picture_ = step.serial;
            last_push_ = now;
        }
    if (state_now || now >= next_state_) {
        const std::shared_ptr<const State> state = current();
        if (state->etag != pushed_state_) {
            server_.push(state_message(*state));
            pushed_state_ = state->etag;
            last_push_ = now;
        }
        next_state_ = now + kStateEvery;
    }
    // An empty object, framed for chunked streams, and "{}" as the text of a WebSocket message.
    if (now - last_push_ >= kBeatAfter) {
        server_.push(std::make_shared<const PushMessage>(
            PushMessage{.serial = 0, .framed = stream_message(Json::object(), {}), .text = "{}"}));
        last_push_ = now;
    }
}

}  // namespace qor::host::web
