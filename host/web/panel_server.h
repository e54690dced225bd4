// The live web view: one panel session run in real time and served over
// HTTP and WebSocket to a browser. The page (GET /) shows the panel picture
// as it runs, sends clicks, shows what the pointer hovers over, and edits
// tokens, failures, night lighting and key events through small JSON
// endpoints:
//
//   GET  /              the page (host/web/page/live.html), with
//   GET  /live.css      its style and
//   GET  /live.js       its script, and
//   GET  /favicon.svg   its icon; it loads nothing else
//   GET  /frame.png     the panel as it is now
//   GET  /regions?since=n  the pixels changed since picture n, as PNGs of
//                       boxes one after the other (listed in X-Qor-Regions)
//   GET  /stream?since=n&run=r  what /regions would answer, then each
//                       picture as it is drawn, the state when it changes
//                       and a beat when nothing else was sent for 2 s
//                       (messages: panel_json.h). Asked as a WebSocket
//                       upgrade, each is a message of its own: a picture
//                       binary, the state {"state": ETag, "value": /state}
//                       and a beat {} as text. Otherwise one chunked answer
//                       that stays open.
//   GET  /state         tokens, failures, night, gauges, cycles run, and the
//                       status of each feed or scenario driving the panel;
//                       named by an ETag, 304 to If-None-Match while unchanged
//   GET  /hover?x=&y=   the gauge, help id, cursor and area under a panel pixel
//   POST /click         x, y in panel pixels
//   POST /tokens        token=value pairs in the tokens' user units
//   POST /failures      key, active
//   POST /night         on
//   POST /event         event: gear_toggle, baro_up, baro_down or a number
//   POST /run           on: the real-time clock moves the panel or not
//   POST /step          cycles: run that many panel cycles now
//
// Fields come as a query string or a form body. Every answer but the page
// and the picture is JSON; a bad request gets a 4xx status and
// {"error", "code", "field"} naming the field at fault. A path above asked
// with another method gets 405 and an Allow header, any other path 404.
// Numbers in the JSON read back as the same double (an integral value may
// be written 1250.0); a value that is NaN or infinite is null. '<' in a
// string is written \u003c.
//
// The parts: a LiveRunner runs the panel's clock and holds the session's
// lock; a StatePublisher pushes pictures and state to the streams; a
// ModuleWatcher reloads rebuilt modules (--watch); the WebServer carries
// HTTP and WebSocket. This class holds the routes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/panel/error_family.h"
#include "host/session/live_source.h"
#include "host/session/panel_session.h"

namespace qor::host::web {

inline constexpr int kDefaultPort = 8098;

struct ServerOptions {
    // Loopback by default; any other address exposes the panel to the
    // network. Requests whose Host header names anything but a loopback
    // name are refused while bound to loopback.
    std::string bind_address = "127.0.0.1";
    int port = kDefaultPort;                 // 0: any free port (see PanelServer::port)
    bool paused = false;                     // start with the clock stopped; /run or /step move the panel
    std::string title;                       // shown on the page: the panel or module file
    std::size_t max_body_bytes = 16 * 1024;  // larger request bodies get 413
    // Reading a whole request, writing an answer or one pushed message, and
    // an idle keep-alive connection: each at most this long.
    int timeout_seconds = 5;
    int worker_threads = 16;
    // Connections open at once, streams included; one more is answered 503
    // at once and closed.
    int max_connections = 512;
    // Reload a gauge when its module file changes (a rebuild); see
    // PanelSession::reload. /state reports reloads and the last failure.
    bool watch = false;
    // Told one line for each reload (from the watcher's thread).
    std::function<void(const std::string&)> say;
};

#define QOR_SERVE_ERRORS(X)                                   \
    X(cannot_listen, "cannot listen on the address and port") \
    X(bad_option, "a server option is out of range")

QOR_ERROR_FAMILY(ServeErrorCode, QOR_SERVE_ERRORS)

class ServeError : public std::runtime_error {
public:
    ServeError(ServeErrorCode code, const std::string& detail);
    ServeErrorCode code() const { return code_; }

private:
    ServeErrorCode code_;
};

class PanelServer {
public:
    // Takes the session: from now on only the server's threads touch it.
    // Throws ServeError(bad_option).
    PanelServer(std::unique_ptr<PanelSession> session, ServerOptions options = {});
    // Stops answering and the clock, then ends the gauges.
    ~PanelServer();
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // Something else that drives the panel as it runs (a flight feed, a
    // scenario); before start(). Its status shows on the page (/state).
    void add_source(std::unique_ptr<LiveSource> source);

    // Starts the sources, binds, then answers requests and runs the clock on
    // threads of its own. Throws ServeError(cannot_listen) naming the
    // address and port, or what a source throws.
    void start();
    // Safe from any thread, and more than once.
    void stop();

    int port() const;         // the port bound; valid after start()
    std::string url() const;  // "http://127.0.0.1:8098/"

    // Answers one request given as the bytes a client would send, through
    // the same parsing, checks and routes, without a socket; returns the
    // bytes the client would read back. Works whether or not the server
    // was started. For tests and fuzzing.
    std::string answer_raw(std::string_view request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qor::host::web
