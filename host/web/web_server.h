// HTTP/1.1 and WebSocket for the live view, on Boost.Beast over Asio: the
// library reads and writes every connection; this file adds what a panel
// server needs on top of it and nothing of HTTP's own:
//
//  - routes, one per method and path, each run on a worker so that a
//    handler that takes the panel's lock holds up no connection;
//  - the checks every request passes: a loopback server accepts only
//    loopback names in Host, and a POST or a WebSocket upgrade whose Origin
//    is another site is refused (403);
//  - limits: at most `max_connections` open (one more is answered 503 and
//    closed), a request must arrive whole within `timeout_seconds` of the
//    connection's last answer, a body must give its length (411) and stay
//    within `max_body_bytes` (413, said as soon as the header is there);
//  - streams: a handler that answers with a stream head makes the connection
//    a stream of pushed messages, WebSocket messages when the request asked
//    to upgrade, an endless chunked answer otherwise. Each stream has its
//    own bounded queue: one whose client leaves more than kMaxQueued
//    messages or kMaxQueuedBytes unread, or takes `timeout_seconds` over
//    one message, is closed; its client reconnects and catches up. A slow reader that keeps
//    reading is never closed.
//
// Threads: two I/O threads run every connection; `worker_threads` run the
// handlers. push() and the rest are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/panel/json_text.h"
#include "host/web/request_fields.h"

namespace qor::host::web {

struct ConnectionLimits {
    int worker_threads = 16;
    int max_connections = 512;
    int timeout_seconds = 5;
    std::size_t max_body_bytes = 16 * 1024;
    bool loopback = true;  // bound to loopback: only loopback names in Host
};

// A message pushed to the streams. `framed` is what a chunked stream sends
// (and a WebSocket sends as a binary message when `text` is empty); `text`,
// when given, goes to a WebSocket as a text message instead.
struct PushMessage {
    std::uint64_t serial = 0;  // > 0: numbered, rising; 0: to the streams open now only
    std::string framed;
    std::string text;
};
using PushedMessage = std::shared_ptr<const PushMessage>;

struct WebRequest {
    std::string method;    // "GET", "HEAD", "POST"
    std::string path;      // without the query
    RequestFields params;  // the query string, then a form body's fields
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool upgrade = false;  // asks for a WebSocket

    // The header's value; empty when it is missing.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct WebAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // Set by a handler of a GET: the answer becomes the head of a stream.
    // `head` is sent first, then every message pushed with a serial above
    // `after` (and every unnumbered one pushed from now on).
    struct Stream {
        std::uint64_t after = 0;
        std::vector<PushedMessage> head;
    };
    std::optional<Stream> stream;

    void set_json(const std::string& json, int status_code = 200);
    void set_header(std::string name, std::string value);
};

class WebServer {
public:
    using Handler = std::function<void(const WebRequest&, WebAnswer&)>;

    explicit WebServer(ConnectionLimits limits);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Before start(). A RequestError thrown by a handler becomes its 4xx,
    // anything else a 500. A path asked with a method it does not answer
    // gets 405 and Allow, another path 404.
    void route(std::string method, std::string path, Handler handler);

    // Binds and serves on threads of its own; the port bound (0: any free
    // one). Throws std::system_error when it cannot bind.
    int start(const std::string& address, int port);
    // Closes every connection and joins the threads. A handler still
    // running finishes first. Safe more than once.
    void stop();

    // What a client that sent `request` on a connection of its own would
    // read back (a stream's head alone, as an ordinary answer). Without a
    // socket; works whether or not the server was started.
    std::string answer(std::string_view request);

    // Any thread. See PushMessage; the last kKept numbered messages are
    // kept for streams whose head was made while they were pushed, and a
    // stream whose head is older than those ends after its head.
    void push(PushedMessage message);

    std::size_t streams() const;
    std::size_t refused_connections() const;

    static constexpr std::size_t kMaxQueued = 256;
    static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kKept = 64;

    struct Impl;  // the connections' side, in web_server.cpp

private:
    std::shared_ptr<Impl> impl_;
};

bool is_loopback_name(std::string host);

}  // namespace qor::host::web
