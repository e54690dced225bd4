// The HTTP library's request parsing and routing behind a connection loop
// of our own, with the limits a live view needs when many clients, or many
// misbehaving ones, connect at once:
//
//  - one thread reads requests and writes answers for every connection
//    (epoll, sockets that never block); a worker runs only a request that
//    has arrived whole and hands back its answer as bytes. A client that
//    sends one byte at a time, stops half way, idles, or reads the answer
//    slowly holds no worker, so it delays the others by nothing, however
//    many there are up to the limit;
//  - at most `max_connections` connections open at a time; one more is
//    answered 503 at once and closed;
//  - a request must arrive whole within `timeout_seconds` of its first
//    byte, and its answer must be read within as long again; an idle
//    keep-alive connection is closed after `timeout_seconds`;
//  - a request with a body must say its length (Content-Length): one that
//    does not is answered 411 as soon as its header has arrived, one that
//    says more than the body limit 413, without waiting for the body;
//  - a stream (a handler's answer made the head of pushed messages, see
//    answer_as_stream) holds no worker either: the loop writes each message
//    pushed to every stream, the same bytes, and closes a stream whose
//    client falls behind.
//
// `answer` runs one request given as bytes through the same framing,
// parsing and routing, without a socket: for tests and fuzzing.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/web/request_fields.h"

namespace qor::host::web {

struct ConnectionLimits {
    int worker_threads = 16;
    int max_connections = 512;
    int timeout_seconds = 5;
};

// Where the first request in `bytes` ends, or why it is answered before
// its body: what the connection loop needs to know of HTTP.
struct RequestFrame {
    enum class State {
        incomplete,     // more bytes are needed
        whole,          // `length` bytes are the request
        header_only,    // its header is whole; the body is not awaited (413)
        length_needed,  // a body without a Content-Length: 411
        malformed,      // answered 400 and closed
        header_too_large,
    };
    State state = State::incomplete;
    std::size_t header_length = 0;  // up to and with the blank line
    std::size_t length = 0;         // header and body
    bool expects_continue = false;  // "Expect: 100-continue" and the body still to come
};
RequestFrame frame_request(std::string_view bytes, std::size_t max_body);

class BoundedHttpServer : public httplib::Server {
public:
    explicit BoundedHttpServer(ConnectionLimits limits);
    ~BoundedHttpServer() override;

    // What a client that sent `request` on a connection of its own would
    // read back before the server closed it.
    std::string answer(std::string_view request);

    // After bind_to_port or bind_to_any_port: lets the kernel queue as many
    // connections as it allows.
    void widen_listen_backlog();

    // Serves the bound socket until stop(); these hide the library's own.
    bool listen_after_bind();
    bool is_running() const { return running_; }
    // Safe from any thread; returns once the loop has closed its sockets.
    // A worker still inside a handler finishes it on its own.
    void stop();

    // Connections answered 503 since the server started.
    std::size_t refused_connections() const { return refused_; }

    // Pushed messages. Called from a route's handler, this makes its answer
    // (a GET answered 200) the head of a stream: one chunked answer that
    // stays open, its body the handler's, then every message pushed
    // afterwards as it comes. `after`: the last numbered message the head
    // already covers. answer() gives the head alone.
    void answer_as_stream(std::uint64_t after);
    // Any thread. A numbered message (serial > 0, rising) goes to every
    // stream whose head did not cover it; the last few are kept for streams
    // whose head was made while they were pushed. Serial 0: to the streams
    // open now only. A stream whose client leaves more than
    // kMaxQueuedMessages unread, or reads nothing for `timeout_seconds`
    // while some wait, is closed: its client reconnects and catches up.
    void push(std::uint64_t serial, std::string_view message);
    // Streams open now.
    std::size_t streams() const { return streams_; }
    static constexpr std::size_t kMaxQueuedMessages = 64;

private:
    struct Connection;
    struct Job {
        int id;
        std::string request;
        bool last;
    };
    struct Done {
        int id;
        std::string answer;
        bool close;
        std::optional<std::uint64_t> stream_after;  // the answer opens a stream
    };
    struct Pushed {
        std::uint64_t serial;
        std::shared_ptr<const std::string> chunk;  // framed as one chunk
    };

    std::string run_request(std::string_view request, bool last, bool& close,
                            std::optional<std::uint64_t>* stream_after = nullptr);
    static std::string error_answer(WebErrorCode code, const std::string& field, const std::string& detail);
    void work();
    void post_done(Done done);

    ConnectionLimits limits_;
    std::string busy_answer_;
    std::atomic<std::size_t> refused_ = 0;
    std::atomic<bool> running_ = false;
    std::atomic<bool> stopping_ = false;
    int wake_fd_ = -1;  // eventfd: a stop, or answers ready

    std::mutex jobs_mutex_;
    std::condition_variable jobs_wake_;
    std::deque<Job> jobs_;
    bool workers_stop_ = false;
    std::vector<std::thread> workers_;

    std::mutex done_mutex_;
    std::vector<Done> done_;
    std::vector<Pushed> pushed_;  // under done_mutex_ too: the loop takes both at once
    std::atomic<std::size_t> streams_ = 0;

    std::mutex stop_mutex_;
    std::condition_variable stopped_wake_;
};

}  // namespace qor::host::web
