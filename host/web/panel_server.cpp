#include "host/web/panel_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "host/web/http_routes.h"
#include "host/web/http_server.h"
#include "host/web/panel_json.h"
#include "host/web/picture_history.h"
#include "host/web/request_fields.h"
#include "host/web/web_page.h"

namespace qor::host::web {
namespace {

// The clock never runs more than this much panel time in one go, so a panel
// held up (a long /step, a suspended machine) does not race to catch up.
constexpr double kMaxCatchUpSeconds = 0.5;
constexpr int kMaxStepCycles = 1800;  // 100 s of panel time per /step
// One /state answer serves every page that asks within this long of it
// (pages ask twice a second); a request that changes the panel, a reload and
// a stopped clock make the next answer anew at once.
constexpr auto kStateShared = std::chrono::milliseconds(250);
// The streams are sent the state at most this often, and a beat when nothing
// went to them for as long as kBeatAfter: a page that hears nothing for a
// few seconds takes the server for lost.
constexpr auto kStatePushed = std::chrono::milliseconds(500);
constexpr auto kBeatAfter = std::chrono::seconds(2);

// The page loads its own style and script and nothing else; no inline code.
const char* const kPageSecurityPolicy =
    "default-src 'none'; img-src 'self' blob:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

TokenAssignment parse_token_field(const std::string& name, const std::string& value)
{
    try {
        return parse_assignment(name + "=" + value);
    } catch (const TokenError& error) {
        switch (error.code()) {
        case TokenErrorCode::unknown_token: throw RequestError(WebErrorCode::unknown_token, name);
        case TokenErrorCode::bad_value: throw RequestError(WebErrorCode::bad_value, name, fmt::format("'{}'", value));
        default: throw RequestError(WebErrorCode::bad_request, name, error.what());
        }
    }
}

// A /state answer as sent, and the ETag that names it.
struct SharedState {
    std::string json;
    std::string etag;
};

// `run` names this run of the server: a page that reconnects to another
// run starts again from nothing.
std::string picture_message(const PictureStep& step, const std::string& run)
{
    return stream_message(Json{{"picture", step.serial},
                               {"run", run},
                               {"from", step.from},
                               {"size", {step.width, step.height}},
                               {"regions", step.answer->listed}},
                          step.answer->body);
}

std::string state_message(const SharedState& state)
{
    return stream_message(Json{{"state", state.etag}}, state.json);
}

}  // namespace

ServeError::ServeError(ServeErrorCode code, const std::string& detail)
    : std::runtime_error(fmt::format("{}: {}", describe(code), detail)), code_(code)
{
}

struct PanelServer::Impl {
    Impl(std::unique_ptr<PanelSession> session_, ServerOptions options_)
        : options(std::move(options_)),
          session(std::move(session_)),
          paused(options.paused),
          http(ConnectionLimits{.worker_threads = options.worker_threads,
                                .max_connections = options.max_connections,
                                .timeout_seconds = options.timeout_seconds})
    {
    }

    void install_routes();
    void run_clock();
    // Sends the streams each picture as it is drawn (at most one a panel
    // cycle), the state when it changed, and beats.
    void run_pusher();
    // Under the lock: every change to the session goes through here, so that
    // the pictures are drawn again only after one.
    ChangeOutcome apply(const PanelChange& change);
    // Under the lock, before the session changes (apply, the sources, a
    // reload): the pictures are drawn again, and the pusher sends them.
    void changing();
    // The /state answer as it is now, made once for every page asking
    // within kStateShared.
    std::shared_ptr<const SharedState> current_state();
    // Under the lock: what the feeds and scenarios have due now.
    void apply_sources();
    void watch_modules();

    // The routes' handlers. A RequestError thrown by one becomes its 4xx.
    void page_file(const httplib::Request& req, httplib::Response& res);
    void frame(const httplib::Request& req, httplib::Response& res);
    void regions(const httplib::Request& req, httplib::Response& res);
    void stream(const httplib::Request& req, httplib::Response& res);
    void state(const httplib::Request& req, httplib::Response& res);
    void hover(const httplib::Request& req, httplib::Response& res);
    void click(const httplib::Request& req, httplib::Response& res);
    void tokens(const httplib::Request& req, httplib::Response& res);
    void failures(const httplib::Request& req, httplib::Response& res);
    void night(const httplib::Request& req, httplib::Response& res);
    void event(const httplib::Request& req, httplib::Response& res);
    void run(const httplib::Request& req, httplib::Response& res);
    void step(const httplib::Request& req, httplib::Response& res);

    // What the server answers: one row per method and path (http_routes.h).
    struct RouteRow {
        const char* method;
        const char* path;
        void (Impl::*handler)(const httplib::Request&, httplib::Response&);
    };
    static const RouteRow kRoutes[16];

    ServerOptions options;
    std::unique_ptr<PanelSession> session;
    std::vector<std::unique_ptr<LiveSource>> sources;
    bool loopback = false;

    // Guards the session, the pictures and everything below.
    std::mutex mutex;
    PictureHistory pictures;
    bool paused;
    bool stopping = false;
    std::string clock_error;
    std::condition_variable clock_wake;
    // Something may have changed the pictures: the pusher looks.
    bool push_due = false;
    std::condition_variable push_wake;
    // The oldest picture a stream's head brought its page to since the
    // pusher last sent anything: where it starts again after no page watched.
    std::uint64_t stream_floor = UINT64_MAX;

    BoundedHttpServer http;
    int port = 0;
    std::thread listen_thread;
    std::atomic<bool> listen_returned = false;
    std::thread clock_thread;
    std::thread push_thread;
    std::thread watch_thread;
    std::uint64_t reloads = 0;
    std::string reload_error;
    std::mutex stop_mutex;
    bool started = false;
    bool stopped = false;
    // The last /state answer and when it was made (under `mutex`); its
    // version names it in the ETag, and changes only when the text does.
    std::shared_ptr<const SharedState> shared_state;
    std::chrono::steady_clock::time_point state_made;
    std::uint64_t state_version = 0;
    // The ETag and the stream's pictures name this run of the server too: a
    // page left open across a restart never takes the new server's answer
    // or pictures for its own.
    const std::uint64_t started_at = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const std::string run_name = fmt::format("{:x}", started_at);
};

void PanelServer::Impl::changing()
{
    pictures.session_changed();
    push_due = true;
    push_wake.notify_one();
}

ChangeOutcome PanelServer::Impl::apply(const PanelChange& change)
{
    changing();
    return session->apply(change);
}

void PanelServer::Impl::run_clock()
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / Panel::kCycleRate));
    std::unique_lock lock(mutex);
    auto last = Clock::now();
    while (!stopping) {
        if (paused) {
            clock_wake.wait(lock, [&] { return stopping || !paused; });
            last = Clock::now();
            continue;
        }
        if (clock_wake.wait_until(lock, last + period, [&] { return stopping || paused; })) continue;
        const auto now = Clock::now();
        const double elapsed = std::min(std::chrono::duration<double>(now - last).count(), kMaxCatchUpSeconds);
        last = now;
        try {
            apply_sources();
            apply(PanelChange{.run_seconds = elapsed});
        } catch (const std::exception& error) {
            clock_error = error.what();
            paused = true;
            shared_state.reset();
        }
    }
}

void PanelServer::Impl::run_pusher()
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / Panel::kCycleRate));
    std::uint64_t pushed_picture = 0;
    std::string pushed_state;
    bool idle = true;
    auto next_state = Clock::now();
    auto last_push = next_state;
    std::unique_lock lock(mutex);
    while (!stopping) {
        push_wake.wait_until(lock, next_state, [&] { return stopping || push_due; });
        if (stopping) break;
        const bool due = std::exchange(push_due, false);
        // With no page watching nothing is drawn; a page opening a stream
        // is brought up to date by its head, and the pictures after the
        // oldest head are what the streams lack.
        const bool watched = http.streams() > 0;
        if (watched) {
            if (idle && stream_floor != UINT64_MAX) pushed_picture = stream_floor;
            stream_floor = UINT64_MAX;
        }
        idle = !watched;
        lock.unlock();
        const auto woke = Clock::now();
        if (watched) {
            if (due)
                for (const PictureStep& step : pictures.steps_since(pushed_picture, mutex, *session)) {
                    http.push(step.serial, picture_message(step, run_name));
                    pushed_picture = step.serial;
                    last_push = woke;
                }
            if (woke >= next_state) {
                const std::shared_ptr<const SharedState> state = current_state();
                if (state->etag != pushed_state) {
                    http.push(0, state_message(*state));
                    pushed_state = state->etag;
                    last_push = woke;
                } else if (woke - last_push >= kBeatAfter) {
                    http.push(0, stream_message(Json::object(), {}));
                    last_push = woke;
                }
            }
        } else {
            pushed_state.clear();
        }
        if (woke >= next_state) next_state = woke + kStatePushed;
        std::this_thread::sleep_until(woke + period);
        lock.lock();
    }
}

namespace {

// What tells a rebuilt module file from the one loaded: a rebuild writes a
// new file (a new inode) or rewrites it (a new time or size).
struct FileStamp {
    std::uint64_t inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool exists = false;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const std::filesystem::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return {info.st_ino, static_cast<std::uint64_t>(info.st_size),
            std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec, true};
}

constexpr auto kWatchPeriod = std::chrono::milliseconds(250);

}  // namespace

void PanelServer::Impl::watch_modules()
{
    // Each version is loaded from a copy of its own: the dynamic loader would
    // hand back the library already loaded from the same path, and a build
    // may rewrite the file while it is read.
    char pattern[] = "/tmp/qorpanel-watch-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    const std::filesystem::path copies = pattern;
    std::unique_lock lock(mutex);
    std::vector<FileStamp> loaded, seen;
    for (const PlacedGauge& gauge : session->gauges()) loaded.push_back(stamp_of(gauge.module_file));
    seen = loaded;
    std::uint64_t version = 0;
    while (!clock_wake.wait_for(lock, kWatchPeriod, [&] { return stopping; })) {
        auto& gauges = session->gauges();
        for (std::size_t i = 0; i < gauges.size(); ++i) {
            const FileStamp now = stamp_of(gauges[i].module_file);
            // Changed, and the same as a moment ago: the build has finished writing it.
            const bool settled = now == seen[i];
            seen[i] = now;
            if (!now.exists || now == loaded[i] || !settled) continue;
            loaded[i] = now;
            const std::filesystem::path copy =
                copies / fmt::format("{}-{}{}", gauges[i].module_file.stem().string(), ++version,
                                     gauges[i].module_file.extension().string());
            try {
                std::filesystem::copy_file(gauges[i].module_file, copy);
                pictures.forget_bitmaps();
                changing();
                session->reload(gauges[i], copy);
                ++reloads;
                reload_error.clear();
            } catch (const std::exception& error) {
                reload_error = fmt::format("{}: kept the last good module: {}", gauges[i].reference, error.what());
            }
            shared_state.reset();
        }
    }
    lock.unlock();
    std::error_code ignored;
    std::filesystem::remove_all(copies, ignored);
}

void PanelServer::Impl::apply_sources()
{
    const double now = static_cast<double>(session->status(false).cycles) / Panel::kCycleRate;
    changing();
    for (const auto& source : sources) source->apply_due(*session, now);
}

const PanelServer::Impl::RouteRow PanelServer::Impl::kRoutes[16] = {
    {"GET", "/", &Impl::page_file},        {"GET", "/live.css", &Impl::page_file},
    {"GET", "/live.js", &Impl::page_file}, {"GET", "/favicon.svg", &Impl::page_file},
    {"GET", "/frame.png", &Impl::frame},   {"GET", "/regions", &Impl::regions},
    {"GET", "/stream", &Impl::stream},     {"GET", "/state", &Impl::state},
    {"GET", "/hover", &Impl::hover},       {"POST", "/click", &Impl::click},
    {"POST", "/tokens", &Impl::tokens},    {"POST", "/failures", &Impl::failures},
    {"POST", "/night", &Impl::night},      {"POST", "/event", &Impl::event},
    {"POST", "/run", &Impl::run},          {"POST", "/step", &Impl::step},
};

void PanelServer::Impl::page_file(const httplib::Request& req, httplib::Response& res)
{
    const PageFile* file = find_page_file(req.path);
    if (!file) throw RequestError(WebErrorCode::no_such_path, "path", fmt::format("'{}'", req.path));
    res.set_header("Content-Security-Policy", kPageSecurityPolicy);
    res.set_content(file->bytes.data(), file->bytes.size(), std::string(file->content_type));
}

void PanelServer::Impl::frame(const httplib::Request&, httplib::Response& res)
{
    const auto png = pictures.whole_png(mutex, *session);
    res.set_content(reinterpret_cast<const char*>(png->data()), png->size(), "image/png");
}

// What changed in the picture since the page's picture `since` (0: it has
// none): the boxes around the pixels changed since then, each as a PNG, one
// after the other in the body; X-Qor-Regions lists each box as
// "x,y,width,height,bytes,over" (";" between boxes; over 1: the PNG holds
// the changed pixels, the others transparent, to be drawn over the page's
// picture; 0: it replaces the box), X-Qor-Serial numbers the
// picture the page then shows, X-Qor-Size gives the panel's size. A page
// too far behind, or asking with 0, gets the whole picture as one box;
// one already up to date gets no box.
void PanelServer::Impl::regions(const httplib::Request& req, httplib::Response& res)
{
    const int since = req.params.count("since") ? integer_field(req.params, "since", 0, INT32_MAX) : 0;
    const RegionsReply reply = pictures.regions_since(static_cast<std::uint64_t>(since), mutex, *session);
    res.set_header("X-Qor-Serial", std::to_string(reply.serial));
    res.set_header("X-Qor-Size", fmt::format("{},{}", reply.width, reply.height));
    res.set_header("X-Qor-Regions", reply.answer->listed);
    res.set_header("Cache-Control", "no-store");
    res.set_content(reply.answer->body, "application/octet-stream");
}

// The page's stream: the steps from the page's picture `since` (of this
// run: `run`) to the picture now and the state, then whatever run_pusher
// sends.
void PanelServer::Impl::stream(const httplib::Request& req, httplib::Response& res)
{
    const int since = req.params.count("since") ? integer_field(req.params, "since", 0, INT32_MAX) : 0;
    const bool ours = req.params.count("run") && req.get_param_value("run") == run_name;
    std::uint64_t shown = ours ? static_cast<std::uint64_t>(since) : 0;
    std::string head;
    for (const PictureStep& step : pictures.steps_since(shown, mutex, *session)) {
        head += picture_message(step, run_name);
        shown = step.serial;
    }
    head += state_message(*current_state());
    res.set_content(head, "application/octet-stream");
    http.answer_as_stream(shown);
    std::lock_guard lock(mutex);
    stream_floor = std::min(stream_floor, shown);
}

std::shared_ptr<const SharedState> PanelServer::Impl::current_state()
{
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (shared_state && now - state_made < kStateShared) return shared_state;
    ViewStatus status{options.title, !paused, clock_error, reloads, reload_error};
    for (const auto& source : sources) status.sources.push_back(source->status());
    std::string text = json_text(state_json(session->status(), status));
    if (!shared_state || text != shared_state->json)
        shared_state = std::make_shared<const SharedState>(
            SharedState{std::move(text), fmt::format("\"{}-{}\"", run_name, ++state_version)});
    state_made = now;
    return shared_state;
}

// The same bytes for every page asking at about the same time; a page that
// names the answer it holds (If-None-Match) is told 304 when it is still so.
void PanelServer::Impl::state(const httplib::Request& req, httplib::Response& res)
{
    const std::shared_ptr<const SharedState> answer = current_state();
    res.set_header("ETag", answer->etag);
    if (req.get_header_value("If-None-Match") == answer->etag) {
        res.status = 304;
        return;
    }
    send_json_text(res, answer->json);
}

void PanelServer::Impl::hover(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard lock(mutex);
    const int x = integer_field(req.params, "x", 0, session->width() - 1);
    const int y = integer_field(req.params, "y", 0, session->height() - 1);
    send_json(res, hover_json(x, y, session->hover(x, y)));
}

void PanelServer::Impl::click(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard lock(mutex);
    const int x = integer_field(req.params, "x", 0, session->width() - 1);
    const int y = integer_field(req.params, "y", 0, session->height() - 1);
    ChangeOutcome outcome = apply(PanelChange{.source = "POST /click", .clicks = {{x, y}}});
    std::optional<PanelClick> landed;
    if (!outcome.clicks.empty()) landed = std::move(outcome.clicks.front());
    send_json(res, click_json(x, y, landed));
}

void PanelServer::Impl::tokens(const httplib::Request& req, httplib::Response& res)
{
    // Every assignment is checked before any is applied.
    std::vector<TokenAssignment> assignments;
    for (const auto& [name, value] : req.params) assignments.push_back(parse_token_field(name, value));
    if (assignments.empty()) throw RequestError(WebErrorCode::missing_field, "token", "give token=value pairs");
    std::lock_guard lock(mutex);
    const ChangeOutcome outcome = apply(PanelChange{.source = "POST /tokens", .tokens = std::move(assignments)});
    for (const std::string& note : outcome.notes) std::cerr << "note: " << note << "\n";
    send_json(res, Json{{"set", static_cast<std::uint64_t>(req.params.size())},
                        {"token_changes", token_changes_json(outcome.token_changes)},
                        {"notes", outcome.notes}});
}

void PanelServer::Impl::failures(const httplib::Request& req, httplib::Response& res)
{
    const std::string& key_text = single_field(req.params, "key");
    const auto key = parse_unsigned(key_text);
    if (!key) throw RequestError(WebErrorCode::not_a_number, "key", fmt::format("'{}'", key_text));
    if (!is_host_failure_key(*key)) throw RequestError(WebErrorCode::unknown_failure, "key", key_text);
    const bool active = switch_field(req.params, "active");
    std::lock_guard lock(mutex);
    apply(PanelChange{.source = "POST /failures", .failures = {{*key, active}}});
    std::vector<std::uint32_t> active_keys;
    for (const FailureReading& failure : session->status(false).failures)
        if (failure.active) active_keys.push_back(failure.key);
    std::sort(active_keys.begin(), active_keys.end());
    send_json(res, Json{{"key", *key}, {"active", active}, {"active_keys", active_keys}});
}

void PanelServer::Impl::night(const httplib::Request& req, httplib::Response& res)
{
    const bool on = switch_field(req.params, "on");
    std::lock_guard lock(mutex);
    apply(PanelChange{.source = "POST /night", .night = on});
    send_json(res, Json{{"night", on}});
}

void PanelServer::Impl::event(const httplib::Request& req, httplib::Response& res)
{
    const std::string& text = single_field(req.params, "event");
    const auto number = PanelSession::parse_key_event(text);
    if (!number)
        throw RequestError(WebErrorCode::unknown_event, "event",
                           fmt::format("'{}' (known: {})", text, key_event_names()));
    std::lock_guard lock(mutex);
    const ChangeOutcome outcome = apply(PanelChange{.source = "POST /event", .events = {*number}});
    send_json(res, event_json(*number, outcome.events.front(), outcome.token_changes));
}

void PanelServer::Impl::run(const httplib::Request& req, httplib::Response& res)
{
    const bool on = switch_field(req.params, "on");
    std::lock_guard lock(mutex);
    paused = !on;
    if (on) clock_error.clear();
    clock_wake.notify_all();
    send_json(res, Json{{"running", on}});
}

void PanelServer::Impl::step(const httplib::Request& req, httplib::Response& res)
{
    const int cycles = integer_field(req.params, "cycles", 1, kMaxStepCycles);
    std::lock_guard lock(mutex);
    for (int i = 0; i < cycles; ++i) {
        apply_sources();
        apply(PanelChange{.run_cycles = 1});
    }
    send_json(res, Json{{"ran", cycles}, {"cycles", session->status(false).cycles}});
}

void PanelServer::Impl::install_routes()
{
    std::vector<Route> routes;
    for (const RouteRow& row : kRoutes)
        routes.push_back({row.method, row.path,
                          [this, call = row.handler, changes = std::string_view(row.method) == "POST"](
                              const httplib::Request& req, httplib::Response& res) {
                              (this->*call)(req, res);
                              // What a page asks for after its own change shows that change.
                              if (changes) {
                                  std::lock_guard lock(mutex);
                                  shared_state.reset();
                              }
                          }});
    web::install_routes(http, std::move(routes), {.loopback = loopback, .max_body_bytes = options.max_body_bytes});
}

PanelServer::PanelServer(std::unique_ptr<PanelSession> session, ServerOptions options)
{
    if (!session) throw ServeError(ServeErrorCode::bad_option, "no panel to serve");
    if (options.port < 0 || options.port > 65535)
        throw ServeError(ServeErrorCode::bad_option, fmt::format("port {} is not within 0..65535", options.port));
    if (options.worker_threads < 1 || options.timeout_seconds < 1 || options.max_body_bytes < 1 ||
        options.max_connections < 1)
        throw ServeError(ServeErrorCode::bad_option,
                         "worker threads, connections, timeout and body limit must be positive");
    impl_ = std::make_unique<Impl>(std::move(session), std::move(options));
    impl_->loopback = is_loopback_name(impl_->options.bind_address);
    impl_->install_routes();

    configure(impl_->http,
              {.timeout_seconds = impl_->options.timeout_seconds, .max_body_bytes = impl_->options.max_body_bytes});
}

PanelServer::~PanelServer()
{
    stop();
    // The pictures hold surfaces made from the modules' bitmaps: they go
    // before the session unloads them.
    impl_->pictures.forget_bitmaps();
    impl_->session.reset();
}

void PanelServer::add_source(std::unique_ptr<LiveSource> source)
{
    std::lock_guard lock(impl_->mutex);
    impl_->sources.push_back(std::move(source));
}

void PanelServer::start()
{
    std::lock_guard stop_lock(impl_->stop_mutex);
    if (impl_->started) return;
    for (const auto& source : impl_->sources) source->start();
    const ServerOptions& options = impl_->options;
    const std::string where = fmt::format("{}:{}", options.bind_address, options.port);
    if (options.port == 0) {
        impl_->port = impl_->http.bind_to_any_port(options.bind_address);
        if (impl_->port < 0)
            throw ServeError(ServeErrorCode::cannot_listen, fmt::format("{}: no address of this machine", where));
    } else {
        if (!impl_->http.bind_to_port(options.bind_address, options.port))
            throw ServeError(ServeErrorCode::cannot_listen,
                             fmt::format("{}: the port is in use, or the address is not one of this machine's "
                                         "(--port 0 picks a free port)",
                                         where));
        impl_->port = options.port;
    }
    impl_->http.widen_listen_backlog();
    impl_->started = true;
    impl_->listen_thread = std::thread([this] {
        impl_->http.listen_after_bind();
        impl_->listen_returned = true;
    });
    // The socket already queues connections; this waits only so that a
    // stop() right after start() finds the accept loop to end.
    while (!impl_->http.is_running() && !impl_->listen_returned) std::this_thread::yield();
    impl_->clock_thread = std::thread([this] { impl_->run_clock(); });
    impl_->push_thread = std::thread([this] { impl_->run_pusher(); });
    if (options.watch) impl_->watch_thread = std::thread([this] { impl_->watch_modules(); });
}

void PanelServer::stop()
{
    std::lock_guard stop_lock(impl_->stop_mutex);
    if (!impl_->started || impl_->stopped) return;
    impl_->stopped = true;
    impl_->http.stop();
    if (impl_->listen_thread.joinable()) impl_->listen_thread.join();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->clock_wake.notify_all();
    impl_->push_wake.notify_all();
    if (impl_->clock_thread.joinable()) impl_->clock_thread.join();
    if (impl_->push_thread.joinable()) impl_->push_thread.join();
    for (const auto& source : impl_->sources) source->stop();
    if (impl_->watch_thread.joinable()) impl_->watch_thread.join();
}

int PanelServer::port() const
{
    return impl_->port;
}

std::string PanelServer::answer_raw(std::string_view request)
{
    return impl_->http.answer(request);
}

std::string PanelServer::url() const
{
    const std::string& address = impl_->options.bind_address;
    const bool ipv6 = address.find(':') != std::string::npos;
    return ipv6 ? fmt::format("http://[{}]:{}/", address, impl_->port)
                : fmt::format("http://{}:{}/", address, impl_->port);
}

}  // namespace qor::host::web
