/*
 * Serves one panel session over HTTP. Impl owns the live runner, the picture history, the web
 * server, the state publisher and, with watch, a module watcher, and it binds each row of kRoutes
 * to one handler. GET handlers only read the session. Each POST handler changes the session
 * through the runner, after which the route tells the publisher, so the next state shows the
 * change. PanelServer checks the options, builds Impl and installs the routes. start brings up the
 * runner, the listener, the publisher and the watcher in that order, and stop, which runs at most
 * once, halts the web server first.
 */
#include "host/web/panel_server.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "host/web/module_watcher.h"
#include "host/web/panel_json.h"
#include "host/web/picture_history.h"
#include "host/web/request_fields.h"
#include "host/web/state_publisher.h"
#include "host/web/web_page.h"
#include "host/web/web_server.h"

namespace qor::host::web {
namespace {

// This is the highest count step accepts. At 1800 cycles per 100 s, the panel runs 18 cycles per
// second of panel time.
constexpr int kMaxStepCycles = 1800;  // 100 s of panel time per /step

// The page loads its own style and script and nothing else; no inline code.
const char* const kPageSecurityPolicy =
    "default-src 'none'; img-src 'self' blob:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The field is rejoined as "name=value" for parse_assignment. Its error codes become web errors
// that name the field: an unknown token, a bad value (quoted), or else a bad request carrying the
// parser's message.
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

void send_json(WebAnswer& answer, const Json& json)
{
    answer.set_json(json_text(json));
}

// An absent field gives 0, and a present one must lie within 0..INT32_MAX.
int optional_integer(const RequestFields& fields, const std::string& name)
{
    return fields.count(name) ? integer_field(fields, name, 0, INT32_MAX) : 0;
}

}  // namespace

ServeError::ServeError(ServeErrorCode code, const std::string& detail)
    : std::runtime_error(fmt::format("{}: {}", describe(code), detail)), code_(code)
{
}

struct PanelServer::Impl {
    // Members are built in declaration order, so options is filled before runner, http and the
    // others read it.
    Impl(std::unique_ptr<PanelSession> session, ServerOptions options_)
        : options(std::move(options_)),
          runner(std::move(session), options.paused),
          pictures(runner),
          http({.worker_threads = options.worker_threads,
                .max_connections = options.max_connections,
                .timeout_seconds = options.timeout_seconds,
                .max_body_bytes = options.max_body_bytes,
                .loopback = is_loopback_name(options.bind_address)}),
          publisher(runner, pictures, http, [this](ViewStatus& status) {
              // This callback runs whenever the publisher builds a status. It checks watcher
              // because watcher is emplaced only in the body, and only when options.watch is set.
              status.title = options.title;
              if (watcher) {
                  status.reloads = watcher->reloads();
                  status.reload_error = watcher->reload_error();
              }
          })
    {
        // Every change made through the runner notifies the publisher.
        runner.on_change([this] { publisher.changing(); });
        if (options.watch) watcher.emplace(runner, pictures, options.say);
    }

    void install_routes();

    // The routes' handlers. A RequestError thrown by one becomes its 4xx.
    void page_file(const WebRequest& req, WebAnswer& res);
    void frame(const WebRequest& req, WebAnswer& res);
    void regions(const WebRequest& req, WebAnswer& res);
    void stream(const WebRequest& req, WebAnswer& res);
    void state(const WebRequest& req, WebAnswer& res);
    void hover(const WebRequest& req, WebAnswer& res);
    void click(const WebRequest& req, WebAnswer& res);
    void tokens(const WebRequest& req, WebAnswer& res);
    void failures(const WebRequest& req, WebAnswer& res);
    void night(const WebRequest& req, WebAnswer& res);
    void event(const WebRequest& req, WebAnswer& res);
    void run(const WebRequest& req, WebAnswer& res);
    void step(const WebRequest& req, WebAnswer& res);

    // What the server answers: one row per method and path.
    struct RouteRow {
        const char* method;
        const char* path;
        void (Impl::*handler)(const WebRequest&, WebAnswer&);
    };
    // The 16 must match the number of rows in the table below.
    static const RouteRow kRoutes[16];

    ServerOptions options;
    // Declared in the order they are made; they go in reverse, the web
    // server (and its handlers) before the parts they call.
    LiveRunner runner;
    PictureHistory pictures;
    WebServer http;
    StatePublisher publisher;
    std::optional<ModuleWatcher> watcher;

    // Stays 0 until start stores the port the web server actually bound; with port 0 requested,
    // that is the port it picked.
    int port = 0;
    // Guards started and stopped, so start and stop never overlap.
    std::mutex stop_mutex;
    bool started = false;
    bool stopped = false;
};

// The four page files share page_file, which picks the file by req.path.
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

void PanelServer::Impl::page_file(const WebRequest& req, WebAnswer& res)
{
    const PageFile* file = find_page_file(req.path);
    // The error quotes the requested path.
    if (!file) throw RequestError(WebErrorCode::no_such_path, "path", fmt::format("'{}'", req.path));
    // Only page files carry this policy header.
    res.set_header("Content-Security-Policy", kPageSecurityPolicy);
    res.content_type = file->content_type;
    res.body = file->bytes;
}

void PanelServer::Impl::frame(const WebRequest&, WebAnswer& res)
{
    const auto png = pictures.whole_png();
    res.content_type = "image/png";
    // The PNG bytes are copied into the body.
    res.body.assign(reinterpret_cast<const char*>(png->data()), png->size());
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
void PanelServer::Impl::regions(const WebRequest& req, WebAnswer& res)
{
    // Without a since field the value is 0, which asks for the whole picture.
    const RegionsReply reply =
        pictures.regions_since(static_cast<std::uint64_t>(optional_integer(req.params, "since")));
    res.set_header("X-Qor-Serial", std::to_string(reply.serial));
    res.set_header("X-Qor-Size", fmt::format("{},{}", reply.width, reply.height));
    res.set_header("X-Qor-Regions", reply.answer->listed);
    res.content_type = "application/octet-stream";
    res.body = reply.answer->body;
}

// The page's stream: the steps from the page's picture `since` (of this
// run: `run`) to the picture now and the state, then whatever the
// publisher pushes.
void PanelServer::Impl::stream(const WebRequest& req, WebAnswer& res)
{
    const int since = optional_integer(req.params, "since");
    // A missing run becomes the empty string.
    const std::string run = req.params.count("run") ? req.params.find("run")->second : std::string();
    res.content_type = "application/octet-stream";
    // The answer is a stream made by the publisher rather than a fixed body.
    res.stream = publisher.head(static_cast<std::uint64_t>(since), run);
}

// A page that names the answer it holds (If-None-Match) is told 304 when it
// is still so.
void PanelServer::Impl::state(const WebRequest& req, WebAnswer& res)
{
    // The answer is taken once, so the ETag and the JSON sent come from the same state.
    const auto answer = publisher.current();
    res.set_header("ETag", answer->etag);
    // On a match the reply is a 304 with the ETag and no body.
    if (req.header("If-None-Match") == answer->etag) {
        res.status = 304;
        return;
    }
    res.set_json(answer->json);
}

void PanelServer::Impl::hover(const WebRequest& req, WebAnswer& res)
{
    // The bounds depend on the panel's size, so the fields are checked inside the read, against
    // the current session.
    send_json(res, runner.read([&](PanelSession& session) {
        const int x = integer_field(req.params, "x", 0, session.width() - 1);
        const int y = integer_field(req.params, "y", 0, session.height() - 1);
        return hover_json(x, y, session.hover(x, y));
    }));
}

void PanelServer::Impl::click(const WebRequest& req, WebAnswer& res)
{
    // The size is read separately, so a bad x or y is refused before any change is queued.
    const auto [width, height] = runner.read([](PanelSession& session) {
        return std::pair{session.width(), session.height()};
    });
    const int x = integer_field(req.params, "x", 0, width - 1);
    const int y = integer_field(req.params, "y", 0, height - 1);
    ChangeOutcome outcome = runner.apply(PanelChange{.source = "POST /click", .clicks = {{x, y}}});
    std::optional<PanelClick> landed;
    // The change holds one click, so only its first outcome is used; with none, click_json writes
    // the miss answer.
    if (!outcome.clicks.empty()) landed = std::move(outcome.clicks.front());
    send_json(res, click_json(x, y, landed));
}

void PanelServer::Impl::tokens(const WebRequest& req, WebAnswer& res)
{
    // Every assignment is checked before any is applied.
    std::vector<TokenAssignment> assignments;
    // Every request parameter is taken as a token assignment, so any field that is not a token
    // name rejects the whole request.
    for (const auto& [name, value] : req.params) assignments.push_back(parse_token_field(name, value));
    if (assignments.empty()) throw RequestError(WebErrorCode::missing_field, "token", "give token=value pairs");
    const ChangeOutcome outcome = runner.apply(PanelChange{.source = "POST /tokens", .tokens = std::move(assignments)});
    // Notes go both to standard error and into the answer.
    for (const std::string& note : outcome.notes) std::cerr << "note: " << note << "\n";
    // "set" counts the request's parameters, not the changes that resulted.
    send_json(res, Json{{"set", static_cast<std::uint64_t>(req.params.size())},
                        {"token_changes", token_changes_json(outcome.token_changes)},
                        {"notes", outcome.notes}});
}

void PanelServer::Impl::failures(const WebRequest& req, WebAnswer& res)
{
    const std::string& key_text = single_field(req.params, "key");
    const auto key = parse_unsigned(key_text);
    // A key that is not a number and a number that is not a host failure key get different errors.
    if (!key) throw RequestError(WebErrorCode::not_a_number, "key", fmt::format("'{}'", key_text));
    if (!is_host_failure_key(*key)) throw RequestError(WebErrorCode::unknown_failure, "key", key_text);
    const bool active = switch_field(req.params, "active");
    // Applying the change and reading the active keys happen in the same change call, so the list
    // includes this switch.
    std::vector<std::uint32_t> active_keys = runner.change([&](PanelSession& session) {
        session.apply(PanelChange{.source = "POST /failures", .failures = {{*key, active}}});
        std::vector<std::uint32_t> keys;
        for (const FailureReading& failure : session.status(false).failures)
            if (failure.active) keys.push_back(failure.key);
        return keys;
    });
    // Sorting makes the list's order independent of how the session lists its failures.
    std::sort(active_keys.begin(), active_keys.end());
    send_json(res, Json{{"key", *key}, {"active", active}, {"active_keys", active_keys}});
}

void PanelServer::Impl::night(const WebRequest& req, WebAnswer& res)
{
    const bool on = switch_field(req.params, "on");
    runner.apply(PanelChange{.source = "POST /night", .night = on});
    send_json(res, Json{{"night", on}});
}

void PanelServer::Impl::event(const WebRequest& req, WebAnswer& res)
{
    const std::string& text = single_field(req.params, "event");
    const auto number = PanelSession::parse_key_event(text);
    // The error lists the known event names.
    if (!number)
        throw RequestError(WebErrorCode::unknown_event, "event",
                           fmt::format("'{}' (known: {})", text, key_event_names()));
    const ChangeOutcome outcome = runner.apply(PanelChange{.source = "POST /event", .events = {*number}});
    // Exactly one event is queued, so its outcome is the first one.
    send_json(res, event_json(*number, outcome.events.front(), outcome.token_changes));
}

void PanelServer::Impl::run(const WebRequest& req, WebAnswer& res)
{
    const bool on = switch_field(req.params, "on");
    runner.set_running(on);
    send_json(res, Json{{"running", on}});
}

void PanelServer::Impl::step(const WebRequest& req, WebAnswer& res)
{
    const int cycles = integer_field(req.params, "cycles", 1, kMaxStepCycles);
    // "ran" is the count asked for, and "cycles" is what runner.step returns.
    send_json(res, Json{{"ran", cycles}, {"cycles", runner.step(cycles)}});
}

void PanelServer::Impl::install_routes()
{
    // Each row's handler is captured as a member pointer, and whether the row is a POST is worked
    // out once, when routes are installed.
    for (const RouteRow& row : kRoutes)
        http.route(row.method, row.path,
                   [this, call = row.handler, changes = std::string_view(row.method) == "POST"](const WebRequest& req,
                                                                                                WebAnswer& res) {
                       (this->*call)(req, res);
                       // What a page sees after its own change shows that change.
                       if (changes) publisher.state_changed_now();
                   });
}

PanelServer::PanelServer(std::unique_ptr<PanelSession> session, ServerOptions options)
{
    // Port 0 passes this check and asks for a free port when listening.
    if (!session) throw ServeError(ServeErrorCode::bad_option, "no panel to serve");
    if (options.port < 0 || options.port > 65535)
        throw ServeError(ServeErrorCode::bad_option, fmt::format("port {} is not within 0..65535", options.port));
    if (options.worker_threads < 1 || options.timeout_seconds < 1 || options.max_body_bytes < 1 ||
        options.max_connections < 1)
        throw ServeError(ServeErrorCode::bad_option,
                         "worker threads, connections, timeout and body limit must be positive");
    impl_ = std::make_unique<Impl>(std::move(session), std::move(options));
    // Routes are installed once Impl exists, because the handlers capture Impl's this.
    impl_->install_routes();
}

PanelServer::~PanelServer()
{
    // Stopping first means no handler or watcher is still running while the bitmaps are dropped
    // below.
    stop();
    // The pictures hold surfaces made from the modules' bitmaps: they go
    // before the session unloads them.
    impl_->runner.read([&](PanelSession&) { impl_->pictures.forget_bitmaps(); });
}

void PanelServer::add_source(std::unique_ptr<LiveSource> source)
{
    impl_->runner.add_source(std::move(source));
}

void PanelServer::start()
{
    std::lock_guard stop_lock(impl_->stop_mutex);
    // A second start does nothing, and so does a start after stop, since started stays true.
    if (impl_->started) return;
    const ServerOptions& options = impl_->options;
    // The runner runs before listening begins. If listening fails, the runner is stopped again and
    // the error suggests --port 0 whenever a fixed port was asked for.
    impl_->runner.start();
    try {
        impl_->port = impl_->http.start(options.bind_address, options.port);
    } catch (const std::exception& error) {
        impl_->runner.stop();
        throw ServeError(ServeErrorCode::cannot_listen,
                         fmt::format("{}:{}: {}{}", options.bind_address, options.port, error.what(),
                                     options.port != 0 ? " (--port 0 picks a free port)" : ""));
    }
    // started is set only after listening succeeds, so stop after a failed start does nothing.
    impl_->started = true;
    impl_->publisher.start();
    if (impl_->watcher) impl_->watcher->start();
}

void PanelServer::stop()
{
    std::lock_guard stop_lock(impl_->stop_mutex);
    // stop before start, or a second stop, returns at once.
    if (!impl_->started || impl_->stopped) return;
    impl_->stopped = true;
    // The web server stops first, so no request reaches the publisher or runner while they shut
    // down.
    impl_->http.stop();
    impl_->publisher.stop();
    if (impl_->watcher) impl_->watcher->stop();
    impl_->runner.stop();
}

int PanelServer::port() const
{
    return impl_->port;
}

std::string PanelServer::answer_raw(std::string_view request)
{
    // Passes one whole request text to the web server's answer and returns its reply text.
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
