/*
 * An HTTP server built on Boost.Asio and Beast: each accepted connection gets its own strand, its
 * requests are read under size and time limits, and the matching route runs on a worker pool while
 * the answer is written back on the strand. An answer that carries a stream turns its connection
 * into a Stream, either chunked HTTP or a WebSocket, which gets the answer's head and then every
 * message handed to push(). Pushed messages that have a serial are also kept in a bounded deque,
 * so a stream whose head ends at an older serial can catch up on what was pushed in between.
 * stop() closes the acceptor, streams and connections, joins every thread and runs what is left on
 * the caller's thread; answer() runs the same checks and routes on raw bytes, without a socket.
 */
#include "host/web/web_server.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qor::host::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A header over this size fails with header_limit, which read_error() turns into header_too_large.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kTargetLimit = 8 * 1024;
// Serves as the io_context's concurrency hint and as the number of threads start() runs it on.
constexpr int kIoThreads = 2;
constexpr int kStreamSendBuffer = 256 * 1024;
// A WebSocket client sends nothing but control frames and, at most, short
// messages the live view does not use.
constexpr std::size_t kClientMessageLimit = 4 * 1024;
const char* const kJson = "application/json; charset=utf-8";

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values;
// only ASCII letters change.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The name in a Host header, without its port.
std::string host_name(const std::string& header)
{
    // A bracketed IPv6 literal keeps its brackets: "[::1]:8080" gives "[::1]", and a header
    // missing its ']' is returned whole.
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        return close == std::string::npos ? header : header.substr(0, close + 1);
    }
    // "localhost:8080" gives "localhost"; with no colon, npos makes substr return the whole
    // header.
    return header.substr(0, header.find(':'));
}

// encoding_opts{true} decodes '+' as a space, as form encoding does, so "a=x+y" gives a field a
// with the value "x y".
void add_fields(RequestFields& fields, boost::urls::url_view url)
{
    // An empty query ("/?") is one field without name or value: none.
    for (const auto& param : url.params(boost::urls::encoding_opts{true}))
        if (!param.key.empty() || param.has_value) fields.emplace(param.key, param.value);
}

// The request as the routes see it; throws RequestError for a target that
// is not a path with a query.
WebRequest to_request(const Request& message)
{
    WebRequest request;
    request.method = std::string(message.method_string());
    const std::string_view target = message.target();
    // Checked before parsing, so a target of any length past the limit costs no parse.
    if (target.size() > kTargetLimit) throw RequestError(WebErrorCode::uri_too_long, "path");
    // Origin form is a path with an optional query; an absolute URL or "*" as the target does not
    // parse and is refused.
    const auto url = boost::urls::parse_origin_form(target);
    if (!url) throw RequestError(WebErrorCode::bad_request, "path", "not a path with a query");
    request.path = url->path();
    add_fields(request.params, *url);
    // Headers are copied in their order and repeats are kept; header() then returns the first one.
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = message.body();
    request.upgrade = websocket::is_upgrade(message);
    // rfind at position 0 is a prefix test, so "Application/X-WWW-Form-Urlencoded; charset=utf-8"
    // matches too; the body's fields are added after those of the query.
    if (lower(request.header("Content-Type")).rfind("application/x-www-form-urlencoded", 0) == 0) {
        const std::string query = "/?" + request.body;  // the view below points into it
        const auto form = boost::urls::parse_origin_form(query);
        if (!form) throw RequestError(WebErrorCode::bad_request, "body", "not a form");
        add_fields(request.params, *form);
    }
    return request;
}

WebAnswer error_answer(const RequestError& error)
{
    WebAnswer answer;
    answer.set_json(error_json(error), error.status());
    return answer;
}

// The answer as sent: the headers every answer carries, its own, the
// length; a HEAD's without the body.
Response to_response(const WebAnswer& answer, bool head, bool keep_alive)
{
    // The 11 is HTTP/1.1, sent whatever version the request used.
    Response res{static_cast<http::status>(answer.status), 11};
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    // Beast's set() replaces a field already there, so a route can override the four headers
    // above, and of two set_header() calls with one name the later wins.
    for (const auto& [name, value] : answer.headers) res.set(name, value);
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    res.body() = answer.body;
    // When a stream's answer is sent whole (a HEAD, or through answer()), the framed bytes of its
    // head become the body.
    if (answer.stream)
        for (const PushedMessage& message : answer.stream->head) res.body() += message->framed;
    res.keep_alive(keep_alive);
    // Content-Length is computed before a HEAD's body is cleared, so a HEAD carries the length its
    // GET would have.
    res.prepare_payload();
    if (head) res.body().clear();
    return res;
}

// What the header alone says against the request: a body without a length
// (411) or longer than the limit (413).
std::optional<RequestError> check_framing(const http::request_parser<http::string_body>& parser, std::size_t max_body)
{
    const Request& req = parser.get();
    const bool takes_body = req.method() == http::verb::post || req.method() == http::verb::put;
    // Chunked bodies are refused for every method; POST and PUT also need a Content-Length, so
    // their body's size is known before any of it is read.
    if (parser.chunked() || (takes_body && !parser.content_length()))
        return RequestError(WebErrorCode::length_required, "Content-Length");
    // With a limit of 65536, a header announcing 70000 bytes is refused here, before the body is
    // read.
    if (parser.content_length() && *parser.content_length() > max_body)
        return RequestError(WebErrorCode::body_too_large, "body", fmt::format("more than {} bytes", max_body));
    return std::nullopt;
}

std::optional<RequestError> read_error(beast::error_code error, std::size_t max_body)
{
    // Limits become answers of their own; a timeout, or a client that left or sent only part of a
    // request, becomes nullopt, which closes without answering; any other parse error is
    // bad_request with the parser's message.
    if (error == http::error::header_limit) return RequestError(WebErrorCode::header_too_large, "header");
    if (error == http::error::body_limit)
        return RequestError(WebErrorCode::body_too_large, "body", fmt::format("more than {} bytes", max_body));
    if (error == beast::error::timeout || error == http::error::end_of_stream || error == asio::error::eof ||
        error == asio::error::connection_reset || error == asio::error::operation_aborted ||
        error == http::error::partial_message)
        return std::nullopt;  // nobody to answer
    return RequestError(WebErrorCode::bad_request, "request", error.message());
}

}  // namespace

// Matches names without regard to case and returns the first; a header that is absent and one that
// is empty both give "", which has_header() tells apart.
std::string WebRequest::header(std::string_view name) const
{
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (lower(key) == wanted) return value;
    return {};
}

bool WebRequest::has_header(std::string_view name) const
{
    const std::string wanted = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& field) { return lower(field.first) == wanted; });
}

void WebAnswer::set_json(const std::string& json, int status_code)
{
    status = status_code;
    content_type = kJson;
    body = json;
}

// Appends rather than replaces; to_response() applies them in order.
void WebAnswer::set_header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
}

bool is_loopback_name(std::string host)
{
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

// ---- streams ----------------------------------------------------------------

namespace {
class Connection;
}  // namespace

// A connection that has become a stream of pushed messages; runs on its
// connection's strand. Its queue is bounded, and so is the time one message
// may take to be written.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    // The watchdog runs on the stream's executor, as every other handler of the stream does.
    Stream(WebServer::Impl& server, asio::any_io_executor executor) : server_(server), watchdog_(executor) {}
    virtual ~Stream() = default;

    virtual asio::any_io_executor executor() = 0;
    // Any thread.
    void post(PushedMessage message, bool last = false)
    {
        asio::post(executor(),
                   [self = shared_from_this(), message = std::move(message), last] { self->enqueue(message, last); });
    }
    void post_shut()
    {
        asio::post(executor(), [self = shared_from_this()] { self->shut(); });
    }

    // Under the server's mutex.
    std::uint64_t last_serial = 0;

protected:
    // Writes the message at the front of the queue, then calls written().
    virtual void write(const PushMessage& message) = 0;
    virtual void close_socket() = 0;

    // Cancelling the watchdog makes its wait finish with operation_aborted, which does not shut;
    // after a shut the queue is already empty, so there is nothing to pop.
    void written(beast::error_code error)
    {
        watchdog_.cancel();
        if (error) return shut();
        if (!queue_.empty()) {
            // Bytes are counted as framed plus text, as enqueue() added them, so the total returns
            // to zero when the queue empties.
            queued_bytes_ -= queue_.front()->framed.size() + queue_.front()->text.size();
            queue_.pop_front();
        }
        write_next();
    }
    void shut();

    WebServer::Impl& server_;

private:
    void enqueue(const PushedMessage& message, bool last)
    {
        if (closed_) return;
        if (message) {
            const std::size_t size = message->framed.size() + message->text.size();
            // A reader that falls behind by kMaxQueued messages or kMaxQueuedBytes bytes loses its
            // stream rather than make the server hold more for it.
            if (queue_.size() >= WebServer::kMaxQueued || queued_bytes_ + size > WebServer::kMaxQueuedBytes)
                return shut();
            queue_.push_back(message);
            queued_bytes_ += size;
        }
        // Once set, ending stays set; the stream then closes when its queue has been written out,
        // not at once.
        ending_ = ending_ || last;
        if (!writing_) write_next();
    }
    void write_next()
    {
        if (closed_) return;
        if (queue_.empty()) {
            writing_ = false;
            // Here a stream marked last closes, after its final queued message has been written.
            if (ending_) shut();
            return;
        }
        writing_ = true;
        // Each write gets the full timeout_seconds; a write still pending when the timer fires
        // shuts the stream.
        watchdog_.expires_after(timeout());
        watchdog_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) self->shut();
        });
        write(*queue_.front());
    }
    std::chrono::seconds timeout() const;

    asio::steady_timer watchdog_;
    std::deque<PushedMessage> queue_;
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool ending_ = false;
    bool closed_ = false;
};

struct WebServer::Impl {
    struct Route {
        std::string method, path;
        Handler handler;
    };

    explicit Impl(ConnectionLimits limits_) : limits(limits_) {}

    WebAnswer run(const WebRequest& request) const;
    WebAnswer run_checked(const WebRequest& request) const;
    void accept();
    void subscribe(const std::shared_ptr<Stream>& stream, const WebAnswer::Stream& head);
    void unsubscribe(const Stream* stream);

    ConnectionLimits limits;
    std::vector<Route> routes;
    // The argument is the concurrency hint, matching the threads start() runs.
    asio::io_context io{kIoThreads};
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::thread_pool> workers;
    std::vector<std::thread> io_threads;
    std::atomic<std::size_t> connections = 0;
    // Counts connections turned away for being over max_connections.
    std::atomic<std::size_t> refused = 0;
    std::atomic<bool> started = false;
    std::atomic<bool> stopped = false;

    // Guards the streams and the kept messages; also every connection, for
    // closing them at stop().
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Stream>> streams;
    std::deque<PushedMessage> kept;
    // The highest serial push() has accepted; subscribe() compares a head's serial against it to
    // see whether anything was pushed since.
    std::uint64_t pushed_serial = 0;
    // Connections are held weakly, so this list never keeps one alive.
    std::vector<std::weak_ptr<Connection>> open;  // for stop(); pruned as connections come
};

std::chrono::seconds Stream::timeout() const
{
    return std::chrono::seconds(server_.limits.timeout_seconds);
}

// closed_ makes repeated calls harmless; the write and read handlers that finish after the socket
// closes find closed_ set and stop. unsubscribe() takes the server's mutex, so shut() runs on the
// strand and never under that mutex.
void Stream::shut()
{
    if (closed_) return;
    closed_ = true;
    watchdog_.cancel();
    queue_.clear();
    close_socket();
    server_.unsubscribe(this);
}

namespace {

// A stream as one chunked answer that never ends: each message a chunk.
class ChunkedStream final : public Stream {
public:
    // head_ is declared before serializer_, so it is constructed first and the serializer built
    // from it refers to a finished head.
    ChunkedStream(WebServer::Impl& server, beast::tcp_stream stream, http::response<http::empty_body> head)
        : Stream(server, stream.get_executor()), stream_(std::move(stream)), head_(std::move(head)), serializer_(head_)
    {
    }
    asio::any_io_executor executor() override { return stream_.get_executor(); }

    // Sends the answer's head, then the queue.
    void begin(std::function<void()> started)
    {
        // The connection's deadline would end an endless answer, so it is removed and each write
        // is timed by the watchdog instead.
        stream_.expires_never();
        http::async_write_header(stream_, serializer_,
                                 [self = std::static_pointer_cast<ChunkedStream>(shared_from_this()),
                                  started = std::move(started)](beast::error_code error, std::size_t) {
                                     if (error) return self->shut();
                                     // started() subscribes the stream, so nothing is queued
                                     // before the head has been written.
                                     started();
                                 });
    }

private:
    void write(const PushMessage& message) override
    {
        // Each message goes out as one chunk of its framed bytes; the text form is not used here.
        asio::async_write(stream_, http::make_chunk(asio::buffer(message.framed)),
                          [self = std::static_pointer_cast<ChunkedStream>(shared_from_this())](
                              beast::error_code error, std::size_t) { self->written(error); });
    }
    void close_socket() override
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    http::response<http::empty_body> head_;
    http::response_serializer<http::empty_body> serializer_;
};

// A stream as a WebSocket: a message each, text or binary.
class SocketStream final : public Stream {
public:
    SocketStream(WebServer::Impl& server, beast::tcp_stream stream)
        : Stream(server, stream.get_executor()), socket_(std::move(stream))
    {
    }
    asio::any_io_executor executor() override { return socket_.get_executor(); }

    void begin(Request request, std::chrono::seconds handshake, std::function<void()> started)
    {
        // The TCP deadline is replaced by the WebSocket's own timeout: the handshake gets the
        // given time, there is no idle limit, and no keep-alive pings are sent.
        beast::get_lowest_layer(socket_).expires_never();
        socket_.set_option(websocket::stream_base::timeout{handshake, websocket::stream_base::none(), false});
        socket_.read_message_max(kClientMessageLimit);
        request_ = std::move(request);
        socket_.async_accept(request_, [self = std::static_pointer_cast<SocketStream>(shared_from_this()),
                                        started = std::move(started)](beast::error_code error) {
            if (error) return self->shut();
            // Subscribing only after the handshake keeps the head and later pushes from being
            // queued before the handshake's answer.
            started();
            self->read();
        });
    }

private:
    // The client's frames: a close ends the stream; what else it sends is
    // not used.
    void read()
    {
        // Reading keeps going so the socket sees the client's control frames; a close or any error
        // ends the stream, and data is discarded.
        socket_.async_read(incoming_, [self = std::static_pointer_cast<SocketStream>(shared_from_this())](
                                          beast::error_code error, std::size_t) {
            if (error) return self->shut();
            self->incoming_.clear();
            self->read();
        });
    }
    void write(const PushMessage& message) override
    {
        // A message with text goes out as a text frame of that text, otherwise as a binary frame
        // of its framed bytes; the mode is set per message.
        const bool text = !message.text.empty();
        socket_.text(text);
        socket_.async_write(asio::buffer(text ? message.text : message.framed),
                            [self = std::static_pointer_cast<SocketStream>(shared_from_this())](
                                beast::error_code error, std::size_t) { self->written(error); });
    }
    void close_socket() override
    {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(socket_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    websocket::stream<beast::tcp_stream> socket_;
    Request request_;
    beast::flat_buffer incoming_;
};

// One HTTP connection: requests read and answered in turn, until it closes
// or becomes a stream.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(WebServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
    // counted_ ties this decrement to the increment accept() made, so only a started connection
    // gives its place back; once the connection becomes a stream and the last handler holding it
    // returns, it no longer counts toward max_connections.
    ~Connection()
    {
        if (counted_) --server_.connections;
    }

    void start()
    {
        counted_ = true;
        read_next();
    }

    void close()
    {
        // Posted so the socket is closed on its own strand, not from the stop() caller's thread.
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        });
    }

private:
    std::chrono::seconds timeout() const { return std::chrono::seconds(server_.limits.timeout_seconds); }

    void read_next()
    {
        // A Beast parser reads a single message, so each request gets a new one, with the limits
        // set again.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(server_.limits.max_body_bytes);
        // One deadline covers reading header and body together; read_body() does not reset it.
        stream_.expires_after(timeout());
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
    }

    void on_header(beast::error_code error)
    {
        if (error) return refuse(read_error(error, server_.limits.max_body_bytes));
        if (auto refused = check_framing(*parser_, server_.limits.max_body_bytes)) return refuse(refused);
        // The 100 Continue goes out only after check_framing() has passed, so a refused body is
        // never invited; go_on is captured to outlive the write.
        if (lower(parser_->get()[http::field::expect]) == "100-continue") {
            auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            return http::async_write(stream_, *go_on,
                                     [self = shared_from_this(), go_on](beast::error_code failed, std::size_t) {
                                         if (failed) return self->stream_.close();
                                         self->read_body();
                                     });
        }
        read_body();
    }

    void read_body()
    {
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return self->refuse(read_error(error, self->server_.limits.max_body_bytes));
            self->dispatch();
        });
    }

    // Answers a request that cannot be run and closes; or just closes.
    void refuse(const std::optional<RequestError>& error)
    {
        // Nobody to answer: the socket closes silently. An answer goes out with keep-alive off, so
        // the connection ends after it.
        if (!error) return stream_.close();
        send(error_answer(*error), false, false);
    }

    void dispatch()
    {
        // No read is pending while the handler runs, so the worker reads request_ alone.
        request_ = parser_->release();
        // The handler runs on a worker; its answer is sent from the strand.
        asio::post(*server_.workers, [self = shared_from_this()] {
            WebAnswer answer;
            try {
                // to_request() throws RequestError for a bad target or form; run() turns every
                // other exception into an answer.
                answer = self->server_.run(to_request(self->request_));
            } catch (const RequestError& error) {
                answer = error_answer(error);
            }
            asio::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
                const bool head = self->request_.method() == http::verb::head;
                // A HEAD whose route returns a stream gets an ordinary answer instead, with the
                // head's length.
                if (answer.stream && !head) return self->become_stream(std::move(answer));
                self->send(answer, head, self->request_.keep_alive());
            });
        });
    }

    void send(const WebAnswer& answer, bool head, bool keep_alive)
    {
        // The response lives in a shared pointer so it outlasts the asynchronous write.
        auto res = std::make_shared<Response>(to_response(answer, head, keep_alive));
        stream_.expires_after(timeout());
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code error, std::size_t) {
            if (error) return self->stream_.close();
            if (!res->keep_alive()) return self->finish();
            // buffer_ is kept across requests, so bytes of a pipelined next request already read
            // are parsed next.
            self->read_next();
        });
    }

    // After the last answer: the client's rest is read and dropped for a
    // moment, so that closing with it unread does not reset the connection
    // before the client has read the answer.
    void finish()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // The drain ends at the client's close or at this one-second deadline, both seen as an
        // error.
        stream_.expires_after(std::chrono::seconds(1));
        drain();
    }
    void drain()
    {
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error) return self->stream_.close();
                                    self->drain();
                                });
    }

    void become_stream(WebAnswer answer)
    {
        auto head = std::move(*answer.stream);
        // A small send buffer: the kernel then says the socket is writable
        // again after a little has drained, so a slow reader's writes keep
        // finishing within the timeout, and an unread stream holds little.
        beast::error_code ignored;
        stream_.socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
        // A WebSocket upgrade hands the original request to the handshake; any other request
        // becomes a chunked answer.
        if (websocket::is_upgrade(request_)) {
            auto socket = std::make_shared<SocketStream>(server_, std::move(stream_));
            socket->begin(std::move(request_), timeout(),
                          [&server = server_, socket, head = std::move(head)] { server.subscribe(socket, head); });
            return;
        }
        // The full answer is built only for its headers; its Content-Length measured the head, so
        // it is dropped and chunked framing is used, and the head itself goes out as the first
        // queued messages.
        Response res = to_response(answer, false, true);
        http::response<http::empty_body> start{res.result(), 11};
        for (const auto& field : res)
            if (field.name() != http::field::content_length) start.set(field.name_string(), field.value());
        start.chunked(true);
        auto chunked = std::make_shared<ChunkedStream>(server_, std::move(stream_), std::move(start));
        // subscribe() queues the head and catches up on what was pushed since it was made, once
        // the header has been written.
        chunked->begin([&server = server_, chunked, head = std::move(head)] { server.subscribe(chunked, head); });
    }

    WebServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{kHeaderLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    bool counted_ = false;
    std::array<char, 512> scratch_{};
};

// The connection one over the limit: answered 503 at once and closed.
void turn_away(tcp::socket socket, const std::string& answer)
{
    // The stream, the answer text and the scratch buffer are shared pointers held by the handlers,
    // so they live until the last read finishes; the one-second deadline covers writing and
    // draining together.
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto text = std::make_shared<std::string>(answer);
    auto scratch = std::make_shared<std::array<char, 512>>();
    stream->expires_after(std::chrono::seconds(1));
    asio::async_write(*stream, asio::buffer(*text), [stream, text, scratch](beast::error_code error, std::size_t) {
        if (error) return stream->close();
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Until the client closes or a second passes, as Connection::finish.
        auto drain = std::make_shared<std::function<void()>>();
        *drain = [stream, scratch, drain] {
            stream->async_read_some(asio::buffer(*scratch), [stream, drain](beast::error_code failed, std::size_t) {
                if (failed) {
                    stream->close();
                    *drain = nullptr;
                    return;
                }
                (*drain)();
            });
        };
        (*drain)();
    });
}

std::string answer_text(const Response& res)
{
    std::ostringstream text;
    // Beast writes the status line, the header and the body, so the text can be sent as it stands.
    text << res;
    return text.str();
}

}  // namespace

// ---- the server -------------------------------------------------------------

WebAnswer WebServer::Impl::run_checked(const WebRequest& request) const
{
    // A page of another site must not drive the panel through the browser
    // (a loopback server is reachable from any page the person has open),
    // nor reach it through a name that resolves here.
    const std::string host = request.header("Host");
    // Only checked when a Host header is present: "evil.example:8080" gives "evil.example", which
    // is refused, while "localhost:8080" passes.
    if (limits.loopback && !host.empty() && !is_loopback_name(host_name(host)))
        throw RequestError(WebErrorCode::foreign_host, "Host", fmt::format("'{}'", host));
    const bool reads_only = (request.method == "GET" || request.method == "HEAD") && !request.upgrade;
    if (!reads_only && request.has_header("Origin") && request.header("Origin") != "http://" + host)
        throw RequestError(WebErrorCode::foreign_origin, "Origin", fmt::format("'{}'", request.header("Origin")));
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST" && request.method != "PUT" &&
        request.method != "DELETE" && request.method != "OPTIONS" && request.method != "PATCH")
        throw RequestError(WebErrorCode::bad_request, "method", fmt::format("'{}'", request.method));

    // A HEAD runs its path's GET route; to_response() drops the body afterwards.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    std::vector<std::string_view> allowed;
    // The first route with this path and method runs; other methods on the same path are gathered
    // for the Allow header.
    for (const Route& route : routes) {
        if (route.path != request.path) continue;
        if (route.method == method) {
            WebAnswer answer;
            route.handler(request, answer);
            return answer;
        }
        allowed.push_back(route.method);
    }
    if (allowed.empty()) throw RequestError(WebErrorCode::no_such_path, "path", fmt::format("'{}'", request.path));
    const std::string methods = fmt::format("{}", fmt::join(allowed, ", "));
    // With routes GET /state and PUT /state, a DELETE /state is refused as method_not_allowed and
    // answered with "Allow: GET, PUT".
    WebAnswer answer =
        error_answer(RequestError(WebErrorCode::method_not_allowed, "method",
                                  fmt::format("{} {} (it answers {})", request.method, request.path, methods)));
    answer.set_header("Allow", methods);
    return answer;
}

WebAnswer WebServer::Impl::run(const WebRequest& request) const
{
    try {
        return run_checked(request);
    } catch (const RequestError& error) {
        return error_answer(error);
    } catch (const std::exception& error) {
        // Any other exception becomes internal_error, named by the request's path.
        return error_answer(RequestError(WebErrorCode::internal_error, request.path, error.what()));
    }
}

void WebServer::Impl::accept()
{
    // Each socket gets its own strand, so one connection's handlers never run at once on the two
    // io threads.
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        // An aborted accept or a closed acceptor means stop() has run, so the loop ends without
        // accepting again.
        if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (!error) {
            // Over the limit, the connection is answered server_busy and closed without its
            // request being read.
            if (connections >= static_cast<std::size_t>(limits.max_connections)) {
                ++refused;
                const RequestError busy(WebErrorCode::server_busy, "connection",
                                        fmt::format("{} open", limits.max_connections));
                turn_away(std::move(socket), answer_text(to_response(error_answer(busy), false, false)));
            } else {
                ++connections;
                auto connection = std::make_shared<Connection>(*this, std::move(socket));
                {
                    std::lock_guard lock(mutex);
                    // Dead entries are swept only when the list has grown past twice the live
                    // count plus 64: with 10 connections, at 84 entries.
                    if (open.size() >= 2 * connections + 64)
                        std::erase_if(open, [](const auto& c) { return c.expired(); });
                    open.push_back(connection);
                }
                connection->start();
            }
        }
        // Accepting again after each connection, and after an error, keeps the loop going.
        accept();
    });
}

void WebServer::Impl::subscribe(const std::shared_ptr<Stream>& stream, const WebAnswer::Stream& head)
{
    // Holding the mutex keeps push() out while the head, the check and the catching up are posted,
    // so their order on the stream is the order of their serials.
    std::lock_guard lock(mutex);
    for (const PushedMessage& message : head.head) stream->post(message);
    // Messages pushed while the head was made follow it; when one of them is
    // no longer kept, the stream ends after its head.
    const bool missed = pushed_serial > head.after && (kept.empty() || kept.front()->serial > head.after + 1);
    // A stream subscribed after stop() also gets its head, then ends.
    if (missed || stopped) return stream->post(nullptr, true);
    stream->last_serial = head.after;
    for (const PushedMessage& message : kept)
        if (message->serial > stream->last_serial) {
            stream->post(message);
            stream->last_serial = message->serial;
        }
    streams.push_back(stream);
}

void WebServer::Impl::unsubscribe(const Stream* stream)
{
    std::lock_guard lock(mutex);
    std::erase_if(streams, [&](const auto& held) { return held.get() == stream; });
}

WebServer::WebServer(ConnectionLimits limits) : impl_(std::make_shared<Impl>(limits))
{
    // The worker pool is made here, so handlers have a place to run even if start() is never
    // called.
    impl_->workers = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(limits.worker_threads));
}

WebServer::~WebServer()
{
    stop();
    // Joined here as well because stop() returns early when start() never ran.
    impl_->workers->join();
}

void WebServer::route(std::string method, std::string path, Handler handler)
{
    // routes is read by workers without the mutex, so every route must be added before start().
    impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

int WebServer::start(const std::string& address, int port)
{
    Impl& impl = *impl_;
    // make_address throws on a malformed address; with port 0 the system picks one, and the bound
    // port is what start() returns.
    const tcp::endpoint endpoint{asio::ip::make_address(address), static_cast<std::uint16_t>(port)};
    impl.acceptor.open(endpoint.protocol());
    // SO_REUSEADDR only: a second server must not share the port.
    impl.acceptor.set_option(asio::socket_base::reuse_address(true));
    impl.acceptor.bind(endpoint);
    impl.acceptor.listen(asio::socket_base::max_listen_connections);
    // The first accept is queued before the io threads begin, so they start with work to run.
    impl.accept();
    impl.started = true;
    for (int i = 0; i < kIoThreads; ++i) impl.io_threads.emplace_back([&impl] { impl.io.run(); });
    return impl.acceptor.local_endpoint().port();
}

void WebServer::stop()
{
    Impl& impl = *impl_;
    // exchange lets stop() run once; marking stopped even before start() makes later subscribes
    // end their streams.
    if (impl.stopped.exchange(true)) return;
    if (!impl.started) return;
    std::vector<std::shared_ptr<Stream>> streams;
    std::vector<std::shared_ptr<Connection>> connections;
    {
        // Streams and live connections are copied under the mutex, then closed outside it, because
        // shut() takes the same mutex.
        std::lock_guard lock(impl.mutex);
        streams = impl.streams;
        for (const auto& weak : impl.open)
            if (auto alive = weak.lock()) connections.push_back(std::move(alive));
        impl.open.clear();
    }
    // The acceptor is closed from an io thread, not from the stop() caller's thread.
    asio::post(impl.io, [&impl] {
        beast::error_code ignored;
        impl.acceptor.close(ignored);
    });
    for (const auto& stream : streams) stream->post_shut();
    for (const auto& connection : connections) connection->close();
    connections.clear();
    // The handlers still running finish; their answers find the sockets closed.
    impl.workers->join();
    impl.io.stop();
    for (std::thread& thread : impl.io_threads) thread.join();
    // The closes posted above, and what they end, run now on this thread.
    impl.io.restart();
    impl.io.poll();
    std::lock_guard lock(impl.mutex);
    impl.streams.clear();
}

std::string WebServer::answer(std::string_view bytes)
{
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(impl_->limits.max_body_bytes);
    // eager makes the parser take header and body in one put when all bytes are present; the loop
    // still feeds what is left until done or an error.
    parser.eager(true);
    beast::error_code error;
    std::size_t used = 0;
    while (used < bytes.size() && !parser.is_done() && !error)
        used += parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), error);
    const auto answered = [](const WebAnswer& answer, bool head) {
        return answer_text(to_response(answer, head, false));
    };
    // need_more only means the bytes ran out; that case is judged below, as an incomplete header
    // or a short body.
    if (error && error != http::error::need_more) {
        const auto refused = read_error(error, impl_->limits.max_body_bytes);
        // Where a socket would simply close, the answer is an empty string.
        return refused ? answered(error_answer(*refused), false) : std::string();
    }
    if (!parser.is_header_done())
        return answered(error_answer(RequestError(WebErrorCode::bad_request, "request", "the header is not complete")),
                        false);
    if (auto refused = check_framing(parser, impl_->limits.max_body_bytes))
        return answered(error_answer(*refused), false);
    if (!parser.is_done())
        return answered(error_answer(RequestError(WebErrorCode::bad_request, "body", "shorter than its length")),
                        false);
    try {
        const Request& request = parser.get();
        // Runs the route on the calling thread, without the worker pool, and never keeps alive or
        // becomes a stream: a stream's head is sent as the body.
        return answered(impl_->run(to_request(request)), request.method() == http::verb::head);
    } catch (const RequestError& refused) {
        return answered(error_answer(refused), false);
    }
}

void WebServer::push(PushedMessage message)
{
    Impl& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    // A message with serial 0 is neither kept nor checked for order; it goes to every stream as it
    // is.
    if (message->serial) {
        // A serial not newer than the last one accepted is dropped, so a repeated push reaches
        // nobody twice.
        if (message->serial <= impl.pushed_serial) return;
        impl.pushed_serial = message->serial;
        impl.kept.push_back(message);
        while (impl.kept.size() > kKept) impl.kept.pop_front();
    }
    for (const auto& stream : impl.streams) {
        if (message->serial) {
            // A stream that already got this serial during subscribe() is skipped.
            if (message->serial <= stream->last_serial) continue;
            stream->last_serial = message->serial;
        }
        stream->post(message);
    }
}

std::size_t WebServer::streams() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->streams.size();
}

std::size_t WebServer::refused_connections() const
{
    return impl_->refused;
}

}  // namespace qor::host::web
