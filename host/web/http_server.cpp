/*
 * Serves HTTP on one epoll thread that reads requests, writes answers and streams, with a pool of
 * workers running the library's request processing on bytes already in memory. frame_request
 * decides from the raw bytes where a request ends or why it is answered early; take_request queues
 * that many bytes as a Job, a worker passes them through run_request and a MemoryStream to
 * process_request, and post_done returns the answer as a Done. Done answers and pushed messages
 * share done_mutex_, and each is followed by an eventfd write that wakes the loop. Every
 * connection has a deadline that the loop sweeps. stop sets stopping_ and waits until the loop has
 * joined the workers and cleared running_.
 */
#include "host/web/http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "host/web/request_fields.h"

namespace qor::host::web {
namespace {

using Clock = std::chrono::steady_clock;

// A request's header, request line included.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Bodies are never held larger than this, whatever the server's limit says.
constexpr std::size_t kMaxHeldBody = 64 * 1024 * 1024;
// Refused connections are given this long to read their 503 before they are closed.
constexpr auto kLingerTime = std::chrono::seconds(2);
// Once more than this many connections are lingering, linger closes the new one at once rather
// than keeping it.
constexpr std::size_t kMaxLingering = 1024;
// How often the loop looks for connections past their time.
constexpr int kSweepMilliseconds = 50;
// Each readiness event reads at most this much; epoll is level-triggered here (no EPOLLET), so
// bytes left over are reported again on the next wait.
constexpr std::size_t kReadChunk = 16 * 1024;
// Numbered pushed messages kept for streams whose head was being made.
constexpr std::size_t kRetainedMessages = 32;

// The loop sends this itself for "Expect: 100-continue", and run_request strips the library's copy
// from the front of an answer.
const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// ASCII case-insensitive comparison; sizes must match first, so "Content-Lengths" is not
// "Content-Length".
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A trailing CR is stripped as well, so a value taken from an LF-split CRLF line carries no '\r';
// a leading CR is kept.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A whole request held in memory, and the answer the library writes back.
class MemoryStream final : public httplib::Stream {
public:
    // Holds only a view, so the request bytes must outlive the stream; run_request's caller owns
    // them for the whole call.
    explicit MemoryStream(std::string_view request) : request_(request) {}

    bool is_readable() const override { return position_ < request_.size(); }
    bool is_writable() const override { return true; }

    // Returns 0 once every byte has been handed out, which is how the library sees the end of the
    // request.
    ssize_t read(char* ptr, size_t size) override
    {
        const std::size_t n = std::min(size, request_.size() - position_);
        std::copy_n(request_.data() + position_, n, ptr);
        position_ += n;
        return static_cast<ssize_t>(n);
    }

    // Never writes short: everything the library writes is appended to answer_.
    ssize_t write(const char* ptr, size_t size) override
    {
        answer_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    // With no socket behind the stream, these fixed addresses are what the library and handlers
    // read as the peer and local addresses.
    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 40000; }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 8098; }
    socket_t socket() const override { return INVALID_SOCKET; }

    // A reference, so run_request can cut the 100 Continue out in place and move the string out.
    std::string& answer() { return answer_; }

private:
    std::string_view request_;
    std::size_t position_ = 0;
    std::string answer_;
};

// What a handler on this thread asked of its answer (answer_as_stream).
struct StreamMark {
    bool asked = false;
    std::uint64_t after = 0;
};
// run_request points this at a StreamMark of its own around process_request, so answer_as_stream
// called from a handler on the same thread reaches that request's mark; outside a request it is
// null and the call does nothing.
thread_local StreamMark* t_stream_mark = nullptr;

std::string chunk_of(std::string_view bytes)
{
    // One HTTP chunk: hex size, CRLF, the bytes, CRLF; "hello" becomes "5\r\nhello\r\n". Empty
    // bytes give "0\r\n\r\n", the chunk that ends a chunked body.
    return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
}

// An answer the library wrote whole (Content-Length), as the head of a
// stream: chunked, its body the first chunk, the connection ending with it.
std::string as_stream_head(const std::string& answer)
{
    // With no blank line the answer is not rewritten at all.
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    std::string head;
    // The status line and every header line with its CRLF, but not the blank line.
    std::string_view lines(answer.data(), end + 2);
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t eol = lines.find("\r\n", at);
        const std::string_view line = lines.substr(at, eol + 2 - at);
        at = eol + 2;
        // The status line has no colon, so its name is the whole line, matches none of the four,
        // and is kept.
        const std::string_view name = line.substr(0, line.find(':'));
        if (same_name(name, "Content-Length") || same_name(name, "Connection") || same_name(name, "Keep-Alive") ||
            same_name(name, "Transfer-Encoding"))
            continue;
        head += line;
    }
    head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const std::string_view body = std::string_view(answer).substr(end + 4);
    if (!body.empty()) head += chunk_of(body);  // an empty chunk would end the answer
    return head;
}

}  // namespace

// Finds the header's end within the first kMaxHeaderBytes, reads Content-Length, Transfer-Encoding
// and Expect, and picks a state. E.g. "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab": end is 39
// and length 44, and with only 41 bytes held the frame is incomplete.
RequestFrame frame_request(std::string_view bytes, std::size_t max_body)
{
    RequestFrame frame;
    // The header ends at the first empty line; the library takes bare LF too.
    std::size_t end = std::string_view::npos, blank = 0;
    // A header whose end lies beyond kMaxHeaderBytes is treated as not found.
    for (std::size_t i = 0; i < bytes.size() && i < kMaxHeaderBytes; ++i) {
        if (bytes[i] != '\n') continue;
        // A bare "\n\n" ends the header; for "\r\n\r\n" the byte before the last LF is CR, so only
        // the second test matches.
        if (i >= 1 && bytes[i - 1] == '\n') end = i + 1, blank = 1;
        if (i >= 3 && bytes.substr(i - 3, 4) == "\r\n\r\n") end = i + 1, blank = 2;
        if (end != std::string_view::npos) break;
    }
    (void)blank;
    if (end == std::string_view::npos) {
        // With fewer bytes than the limit and no end yet, the default incomplete state stands.
        if (bytes.size() >= kMaxHeaderBytes) frame.state = RequestFrame::State::header_too_large;
        return frame;
    }
    frame.header_length = end;
    const std::string_view header = bytes.substr(0, end);
    const std::size_t first_line = header.find('\n');
    // The method is whatever comes before the first space of the request line; header lines are
    // read from the line after it.
    const std::string_view method = header.substr(0, header.find(' '));

    std::optional<std::uint64_t> length;
    bool chunked = false, expect_continue = false;
    for (std::size_t at = first_line + 1; at < header.size();) {
        std::size_t eol = header.find('\n', at);
        if (eol == std::string_view::npos) eol = header.size();
        const std::string_view line = header.substr(at, eol - at);
        at = eol + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (same_name(name, "Content-Length")) {
            std::uint64_t n = 0;
            // The unsigned from_chars takes no sign, so "-1" or "+5" fail, as do trailing text and
            // values past 64 bits. A repeated Content-Length is accepted only when it gives the
            // same number.
            const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || error != std::errc() || stop != value.data() + value.size() ||
                (length && *length != n)) {
                frame.state = RequestFrame::State::malformed;
                return frame;
            }
            length = n;
        } else if (same_name(name, "Transfer-Encoding")) {
            // Any Transfer-Encoding value counts, and leads to 411.
            chunked = true;
        } else if (same_name(name, "Expect")) {
            // When Expect is repeated, the last one decides.
            expect_continue = same_name(value, "100-continue");
        }
    }
    // Only these methods must state a length; any other method's Content-Length is still honoured,
    // and without one its body is taken as zero.
    const bool has_body = method == "POST" || method == "PUT" || method == "PATCH";
    if (chunked || (has_body && !length)) {
        frame.state = RequestFrame::State::length_needed;
        return frame;
    }
    const std::uint64_t body = length.value_or(0);
    // The limit is the smaller of max_body and kMaxHeldBody; with max_body zero, any positive
    // length is header_only, so the body is never awaited.
    if (body > std::min(max_body, kMaxHeldBody)) {
        frame.state = RequestFrame::State::header_only;
        frame.length = end;
        return frame;
    }
    frame.length = end + body;
    // Bytes past frame.length stay for the next, pipelined request; expects_continue is set only
    // while the body is still short.
    if (bytes.size() < frame.length) {
        frame.expects_continue = expect_continue;
        return frame;
    }
    frame.state = RequestFrame::State::whole;
    return frame;
}

// One client's connection, as the loop sees it.
struct BoundedHttpServer::Connection {
    // streaming: its head written or being written, then pushed messages.
    enum class Phase { reading, running, writing, streaming, lingering };
    int fd = -1;
    Phase phase = Phase::reading;
    // Bytes read and not yet taken; after a pipelined request it may already hold the start of the
    // next one.
    std::string in;
    // What is to be sent, in order: an answer, or a stream's head and
    // messages (shared by every stream).
    std::deque<std::shared_ptr<const std::string>> out;
    std::size_t written = 0;  // of out.front()
    bool close_after_write = false;
    // At most one 100 Continue per request; take_request clears it when the request is handed on.
    bool continue_sent = false;
    // Zero means the fd is not in the epoll set, which is how watch chooses between ADD, MOD and
    // DEL.
    std::uint32_t events = 0;  // what the loop's epoll watches for it
    // Answers given so far, compared with keep_alive_max_count_ to mark a request as the
    // connection's last.
    std::size_t served = 0;
    std::uint64_t after = 0;  // streaming: the last numbered message it was given
    // Checked by the sweep in every phase but running; a stream waiting on nothing gets
    // time_point::max().
    Clock::time_point deadline;
};

BoundedHttpServer::BoundedHttpServer(ConnectionLimits limits) : limits_(limits)
{
    // Built once and sent as is to every refused connection; Retry-After goes in right after the
    // status line's CRLF.
    busy_answer_ = error_answer(WebErrorCode::server_busy, "connection",
                                fmt::format("more than {} connections", limits_.max_connections));
    busy_answer_.insert(busy_answer_.find("\r\n") + 2, "Retry-After: 1\r\n");
    // Non-blocking, so the loop's drain read never stalls; if it fails, wake_fd_ stays -1 and
    // listen_after_bind returns false.
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

BoundedHttpServer::~BoundedHttpServer()
{
    // stop returns at once when the loop is not running.
    stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::string BoundedHttpServer::error_answer(WebErrorCode code, const std::string& field, const std::string& detail)
{
    const int status = http_status(code);
    // Only 411, 431 and 503 get their own reason phrase; every other status is written as "Bad
    // Request".
    const char* reason = status == 411   ? "Length Required"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 503 ? "Service Unavailable"
                                         : "Bad Request";
    const std::string body = error_json(RequestError(code, field, detail));
    return fmt::format(
        "HTTP/1.1 {} {}\r\n"
        "Content-Type: application/json; charset=utf-8\r\n"
        "Content-Length: {}\r\n"
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n\r\n{}",
        status, reason, body.size(), body);
}

// Frames the bytes again against payload_max_length_. close starts true, and only a whole request
// lets the connection go on (close = last). The 411, 431 and 400 from framing are written here
// without the library.
std::string BoundedHttpServer::run_request(std::string_view request, bool last, bool& close,
                                           std::optional<std::uint64_t>* stream_after)
{
    const RequestFrame frame = frame_request(request, payload_max_length_);
    close = true;
    switch (frame.state) {
    case RequestFrame::State::length_needed:
        return error_answer(WebErrorCode::length_required, "Content-Length",
                            "a request with a body must give its length in bytes");
    case RequestFrame::State::header_too_large:
        return error_answer(WebErrorCode::header_too_large, "header",
                            fmt::format("more than {} bytes", kMaxHeaderBytes));
    case RequestFrame::State::malformed:
        return error_answer(WebErrorCode::bad_request, "Content-Length", "not one whole number of bytes");
    case RequestFrame::State::header_only:
    case RequestFrame::State::incomplete: break;  // the library answers what is there (413, 400)
    case RequestFrame::State::whole: close = last; break;
    }
    // For header_only only the header reaches the library, whose own length check then answers;
    // for incomplete it gets what there is.
    const std::string_view handed = frame.state == RequestFrame::State::whole ? request.substr(0, frame.length)
                                    : frame.state == RequestFrame::State::header_only
                                        ? request.substr(0, frame.header_length)
                                        : request;
    MemoryStream stream(handed);
    bool closed = false;
    // Thread-local and set per call, so workers running handlers at the same time each see only
    // their own request's mark.
    StreamMark mark;
    t_stream_mark = &mark;
    process_request(stream, close, closed, nullptr);
    t_stream_mark = nullptr;
    if (closed) close = true;
    std::string& answer = stream.answer();
    // The loop sent its own 100 Continue when the body was awaited.
    if (answer.rfind(kContinue, 0) == 0) answer.erase(0, kContinue.size());
    // A handler's request for a stream counts only for a whole GET answered 200; otherwise the
    // mark is ignored and the answer goes out as written.
    if (mark.asked && frame.state == RequestFrame::State::whole && handed.rfind("GET ", 0) == 0 &&
        answer.rfind("HTTP/1.1 200 ", 0) == 0) {
        if (stream_after) *stream_after = mark.after;
        close = false;
        return as_stream_head(answer);
    }
    return std::move(answer);
}

// A later call in the same handler overrides an earlier one.
void BoundedHttpServer::answer_as_stream(std::uint64_t after)
{
    if (t_stream_mark) *t_stream_mark = {true, after};
}

void BoundedHttpServer::push(std::uint64_t serial, std::string_view message)
{
    // An unnumbered message is never retained, so with no stream open it would reach nobody;
    // numbered ones are always queued so that heads being made can catch up.
    if (serial == 0 && streams_ == 0) return;
    // Framed once and shared by every stream's queue.
    auto chunk = std::make_shared<const std::string>(chunk_of(message));
    {
        std::lock_guard lock(done_mutex_);
        pushed_.push_back({serial, std::move(chunk)});
    }
    const std::uint64_t one = 1;
    // Adds to the eventfd counter so that epoll_wait returns; the loop drains the counter and
    // takes the messages under done_mutex_.
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

// Runs on the caller's thread with no stream_after, so a stream answer comes back as its head
// alone.
std::string BoundedHttpServer::answer(std::string_view request)
{
    bool close = false;
    return run_request(request, true, close);
}

void BoundedHttpServer::widen_listen_backlog()
{
    const socket_t sock = svr_sock_;
    // Calling listen again on a socket already listening only changes its backlog.
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

// Each worker takes jobs in order and runs them outside the lock. workers_stop_ is checked first,
// so jobs still queued at a stop are never run.
void BoundedHttpServer::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(jobs_mutex_);
            jobs_wake_.wait(lock, [&] { return workers_stop_ || !jobs_.empty(); });
            if (workers_stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        bool close = false;
        std::optional<std::uint64_t> stream_after;
        std::string answer = run_request(job.request, job.last, close, &stream_after);
        post_done({job.id, std::move(answer), close, stream_after});
    }
}

void BoundedHttpServer::post_done(Done done)
{
    {
        std::lock_guard lock(done_mutex_);
        done_.push_back(std::move(done));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

void BoundedHttpServer::stop()
{
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    std::unique_lock lock(stop_mutex_);
    stopped_wake_.wait(lock, [&] { return !running_; });
}

// Takes the socket out of svr_sock_, leaving INVALID_SOCKET, so a second call returns false.
bool BoundedHttpServer::listen_after_bind()
{
    const int listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener == INVALID_SOCKET || wake_fd_ < 0) return false;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        ::close(listener);
        return false;
    }
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    running_ = true;
    {
        std::lock_guard lock(jobs_mutex_);
        workers_stop_ = false;
    }
    for (int i = 0; i < limits_.worker_threads; ++i) workers_.emplace_back([this] { work(); });

    const auto budget = std::chrono::seconds(limits_.timeout_seconds);
    const auto idle = std::chrono::seconds(keep_alive_timeout_sec_);
    // Keyed by ids that are never reused, so a Done for a dropped connection cannot reach a newer
    // one that got the same fd number.
    std::map<int, Connection> connections;  // by id
    std::set<int> streaming;                // ids of the streams
    // Numbered messages pushed lately, and the last serial no longer kept.
    std::deque<Pushed> retained;
    // A head made with `after` below this missed a message that is no longer retained.
    std::uint64_t forgotten = 0;
    int next_id = 0;
    std::size_t open = 0, lingering = 0;
    // Connection ids are non-negative ints, so these two tags never clash with one.
    constexpr std::uint64_t kListener = ~0ull, kWake = ~1ull;
    // EPOLLRDHUP reports a client's half-close even while nothing else is readable.
    constexpr std::uint32_t kReadable = EPOLLIN | EPOLLRDHUP;

    // What the loop waits for on a connection: nothing while its request
    // runs (a client that closes then is seen when the answer is written).
    auto watch = [&](int id, Connection& c, std::uint32_t events) {
        if (events == c.events) return;
        epoll_event e{};
        e.events = events;
        e.data.u64 = static_cast<std::uint64_t>(id);
        // Unwatching during running keeps the level-triggered loop from waking over and over on a
        // client's unread bytes.
        if (events == 0)
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        else
            ::epoll_ctl(epoll, c.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &e);
        c.events = events;
    };
    auto drop = [&](std::map<int, Connection>::iterator it) {
        watch(it->first, it->second, 0);
        ::close(it->second.fd);
        (it->second.phase == Connection::Phase::lingering ? lingering : open) -= 1;
        if (it->second.phase == Connection::Phase::streaming) {
            streaming.erase(it->first);
            streams_ = streaming.size();
        }
        connections.erase(it);
    };
    // After its last answer, or at once when refused: the connection's bytes
    // are read and dropped for a while, so that its client reads the answer
    // rather than a reset. No longer counted as open.
    auto linger = [&](std::map<int, Connection>::iterator it, Clock::time_point now) {
        Connection& c = it->second;
        ::shutdown(c.fd, SHUT_WR);
        // A refused connection arrives already lingering and counted, so neither count changes
        // twice.
        if (c.phase != Connection::Phase::lingering) --open, ++lingering;
        c.phase = Connection::Phase::lingering;
        c.deadline = now + kLingerTime;
        if (lingering > kMaxLingering) return drop(it);
        watch(it->first, c, kReadable);
    };
    // Sends what it can of what is queued; false when the connection is
    // gone. A stream is given the answer's time again for each bit taken.
    auto flush = [&](int id, Connection& c, Clock::time_point now) {
        // Partial sends move `written` forward; a send returning 0 or failing other than with
        // EINTR or EAGAIN reports the connection gone.
        const bool stream = c.phase == Connection::Phase::streaming;
        while (!c.out.empty()) {
            const std::string& bytes = *c.out.front();
            const ssize_t n =
                ::send(c.fd, bytes.data() + c.written, bytes.size() - c.written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.written += static_cast<std::size_t>(n);
                if (stream) c.deadline = now + budget;
                if (c.written == bytes.size()) c.out.pop_front(), c.written = 0;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A stream also stays readable, so a client that leaves is seen while its queue is
                // blocked.
                watch(id, c, stream ? kReadable | EPOLLOUT : EPOLLOUT);
                return true;
            }
            return false;
        }
        // A stream waits for messages, not for its client.
        if (stream) {
            c.deadline = Clock::time_point::max();
            watch(id, c, kReadable);
        }
        return true;
    };
    // Looks whether the bytes held make a request, and hands it to a worker
    // when they do (or when they never will: the worker answers 4xx).
    auto take_request = [&](int id, Connection& c) {
        // The library answers header_only, length_needed, malformed and oversized headers, so
        // those go to a worker with every byte held; a whole request takes only frame.length.
        if (c.in.empty()) return;
        const RequestFrame frame = frame_request(c.in, payload_max_length_);
        if (frame.state == RequestFrame::State::incomplete) {
            if (frame.expects_continue && !c.continue_sent) {
                c.continue_sent = true;
                ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            return;
        }
        const bool whole = frame.state == RequestFrame::State::whole;
        const std::size_t used = whole ? frame.length : c.in.size();
        // The request is marked last once keep_alive_max_count_ answers would be reached, or when
        // the server is stopping.
        Job job{id, c.in.substr(0, used), c.served + 1 >= keep_alive_max_count_ || stopping_};
        c.in.erase(0, used);
        c.phase = Connection::Phase::running;
        c.continue_sent = false;
        watch(id, c, 0);
        {
            std::lock_guard lock(jobs_mutex_);
            jobs_.push_back(std::move(job));
        }
        jobs_wake_.notify_one();
    };

    // An answer written whole: the next request, or the end.
    auto after_answer = [&](std::map<int, Connection>::iterator it, Clock::time_point now) {
        Connection& c = it->second;
        if (c.close_after_write) return linger(it, now);
        c.phase = Connection::Phase::reading;
        // Bytes already held mean a pipelined request has begun, so it gets the request budget and
        // not the idle time.
        c.deadline = now + (c.in.empty() ? idle : budget);
        watch(it->first, c, kReadable);
        take_request(it->first, c);
    };
    // A message for a stream; false when its client is too far behind.
    auto queue = [&](Connection& c, const Pushed& message, Clock::time_point now) {
        if (message.serial != 0) c.after = message.serial;
        // The deadline restarts only when the queue was empty, so a stalled client's time keeps
        // running while messages pile up.
        if (c.out.empty()) c.deadline = now + budget;
        c.out.push_back(message.chunk);
        return c.out.size() <= kMaxQueuedMessages;
    };
    // A head answered as a stream: it and the messages pushed since it was
    // made. One that missed a message no longer kept ends with its head:
    // its client asks again.
    auto start_stream = [&](int id, Connection& c, std::uint64_t after, Clock::time_point now) {
        // E.g. after 64 numbered pushes, retained holds 33..64 and forgotten is 32: a head with
        // after 31 is sent as a plain answer and closed, while one with after 32 gets 33..64
        // queued after it.
        c.after = after;
        if (forgotten > after || stopping_) {
            c.phase = Connection::Phase::writing;
            c.close_after_write = true;
            return;
        }
        c.phase = Connection::Phase::streaming;
        streaming.insert(id);
        streams_ = streaming.size();
        for (const Pushed& message : retained)
            if (message.serial > after) queue(c, message, now);
    };

    epoll_event listen_event{};
    listen_event.events = EPOLLIN;
    listen_event.data.u64 = kListener;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listen_event);
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.u64 = kWake;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake_fd_, &wake_event);

    auto last_sweep = Clock::now();
    // At most 256 events per wait; the rest are reported on the next one.
    std::vector<epoll_event> events(256);
    while (!stopping_) {
        // Times out after kSweepMilliseconds, so deadlines are swept even when nothing happens.
        const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), kSweepMilliseconds);
        const auto now = Clock::now();
        for (int i = 0; i < std::max(ready, 0); ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kWake) {
                std::uint64_t count = 0;
                // Only resets the counter: Done answers and pushed messages are taken after this
                // batch of events whatever woke the loop.
                [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
                continue;
            }
            if (tag == kListener) {
                for (;;) {
                    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) break;
                    const int id = next_id++;
                    Connection& c = connections[id];
                    c.fd = fd;
                    // Only open connections count against max_connections; lingering ones do not.
                    if (open >= static_cast<std::size_t>(limits_.max_connections)) {
                        // Refused at once: the 503, then the client's bytes read
                        // and dropped for a while, so that it reads the answer
                        // rather than a reset.
                        ++refused_;
                        ::send(fd, busy_answer_.data(), busy_answer_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                        c.phase = Connection::Phase::lingering;
                        ++lingering;
                        linger(connections.find(id), now);
                        continue;
                    }
                    ++open;
                    c.deadline = now + idle;
                    watch(id, c, kReadable);
                }
                continue;
            }
            const int id = static_cast<int>(tag);
            const auto it = connections.find(id);
            // The connection may have been dropped earlier in this batch.
            if (it == connections.end()) continue;
            Connection& c = it->second;
            const std::uint32_t what = events[i].events;
            bool keep = true;
            const bool stream = c.phase == Connection::Phase::streaming;
            if (c.phase == Connection::Phase::lingering ||
                (stream && (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))) {
                // A stream's client has nothing more to say: its bytes are dropped.
                char scratch[4096];
                // For a stream, 0 from recv means its client has closed, and the stream is
                // dropped.
                const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
                keep = !(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR));
            } else if (c.phase == Connection::Phase::reading && (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
                char buffer[kReadChunk];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    // The request's time runs from its first byte.
                    if (c.in.empty()) c.deadline = now + budget;
                    c.in.append(buffer, static_cast<std::size_t>(n));
                    take_request(id, c);
                } else {
                    // 0 means the client closed; any error other than EAGAIN or EINTR drops the
                    // connection too.
                    keep = n < 0 && (errno == EAGAIN || errno == EINTR);
                }
            } else if (c.phase == Connection::Phase::writing && (what & EPOLLOUT)) {
                keep = flush(id, c, now);
                if (keep && c.out.empty()) {
                    // after_answer may linger or drop the connection, so `it` is not used again.
                    after_answer(it, now);
                    continue;
                }
            } else if (what & (EPOLLHUP | EPOLLERR)) {
                // Reached, for instance, by a writing connection that gets HUP or ERR without
                // EPOLLOUT.
                keep = false;
            }
            if (keep && stream && (what & EPOLLOUT)) keep = flush(id, c, now);
            if (!keep) drop(it);
        }

        // Answers from the workers, and messages pushed for the streams.
        std::vector<Done> done;
        std::vector<Pushed> pushed;
        {
            std::lock_guard lock(done_mutex_);
            // Swapped out under the lock, so workers and push never wait while the loop writes.
            done.swap(done_);
            pushed.swap(pushed_);
        }
        for (Done& answer : done) {
            const auto it = connections.find(answer.id);
            if (it == connections.end()) continue;
            Connection& c = it->second;
            c.phase = Connection::Phase::writing;
            // The answer replaces whatever was queued; start_stream then appends the retained
            // messages behind it.
            c.out.assign(1, std::make_shared<const std::string>(std::move(answer.answer)));
            c.written = 0;
            c.close_after_write = answer.close;
            c.deadline = now + budget;
            ++c.served;
            // Tried at once, since most answers go out in one send without waiting for EPOLLOUT.
            if (answer.stream_after) start_stream(answer.id, c, *answer.stream_after, now);
            const bool keep = flush(answer.id, c, now);
            if (!keep)
                drop(it);
            else if (c.phase == Connection::Phase::writing && c.out.empty())
                after_answer(it, now);
        }
        for (const Pushed& message : pushed) {
            if (message.serial != 0) {
                retained.push_back(message);
                // At most kRetainedMessages are kept; evicting the oldest raises `forgotten` to
                // its serial.
                if (retained.size() > kRetainedMessages) {
                    forgotten = std::max(forgotten, retained.front().serial);
                    retained.pop_front();
                }
            }
            for (auto id = streaming.begin(); id != streaming.end();) {
                // The set iterator moves on before drop can erase this id from `streaming`.
                const auto it = connections.find(*id++);
                Connection& c = it->second;
                if (message.serial != 0 && message.serial <= c.after) continue;
                const bool was_idle = c.out.empty();
                // A queue that already held data is left to EPOLLOUT; an empty one is flushed now,
                // since no write is pending.
                if (!queue(c, message, now) || (was_idle && !flush(it->first, c, now))) drop(it);
            }
        }

        // Connections past their time: an idle one, a request not whole in
        // time, an answer or a stream's message not read in time, a refused
        // one done lingering.
        if (now - last_sweep >= std::chrono::milliseconds(kSweepMilliseconds)) {
            last_sweep = now;
            for (auto it = connections.begin(); it != connections.end();) {
                const auto next = std::next(it);
                // A running connection is skipped because its worker will still post a Done;
                // `next` is taken before drop erases `it`.
                if (it->second.phase != Connection::Phase::running && it->second.deadline <= now) drop(it);
                it = next;
            }
        }
    }

    {
        std::lock_guard lock(jobs_mutex_);
        workers_stop_ = true;
        // Jobs still queued are discarded; join waits for any request a worker is running.
        jobs_.clear();
    }
    jobs_wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    // Connections still open are closed without an answer.
    for (auto& [id, c] : connections) ::close(c.fd);
    streams_ = 0;
    ::close(listener);
    ::close(epoll);
    {
        std::lock_guard lock(done_mutex_);
        // Answers and messages posted by the last workers before their join are discarded.
        done_.clear();
        pushed_.clear();
    }
    {
        std::lock_guard lock(stop_mutex_);
        // Set under stop_mutex_ so that stop, waiting on stopped_wake_, cannot miss the change.
        running_ = false;
    }
    stopped_wake_.notify_all();
    return true;
}

}  // namespace qor::host::web
