// The HTTP library's server with the limits a live view needs when many
// clients, or a few misbehaving ones, connect at once:
//
//  - at most `max_connections` connections open at a time, served or waiting
//    for a worker; one more is answered 503 at once, by the accepting
//    thread, and closed, instead of joining a queue without end;
//  - a request must arrive whole within `timeout_seconds` of its first byte,
//    and its answer must be written within as long again: a client that
//    sends one byte at a time, or stops half way, or reads the answer one
//    byte at a time, holds a worker for that long at most;
//  - an idle keep-alive connection is closed after `timeout_seconds`, and
//    at once after its answer while other connections wait for a worker.
//
// `answer` runs one request given as bytes through the same parsing and
// routing, without a socket: for tests and fuzzing.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qor::host::web {

struct ConnectionLimits {
    int worker_threads = 16;
    int max_connections = 512;
    int timeout_seconds = 5;
};

class BoundedHttpServer : public httplib::Server {
public:
    explicit BoundedHttpServer(ConnectionLimits limits);
    ~BoundedHttpServer() override;

    // What a client that sent `request` on a connection of its own would
    // read back before the server closed it.
    std::string answer(std::string_view request);

    // After bind_to_port or bind_to_any_port: lets the kernel queue as many
    // connections as it allows (the library asks for 5, and a burst of
    // reconnecting clients then loses its SYNs and waits seconds to retry).
    void widen_listen_backlog();

    // Connections answered 503 since the server started.
    std::size_t refused_connections() const { return refused_; }

private:
    class WorkerQueue;
    friend class WorkerQueue;

    bool process_and_close_socket(socket_t sock) override;
    void serve(socket_t sock);
    void refuse(socket_t sock);
    void linger_refused();
    bool others_waiting();

    ConnectionLimits limits_;
    std::string busy_answer_;
    std::atomic<std::size_t> refused_ = 0;

    std::mutex queue_mutex_;
    WorkerQueue* queue_ = nullptr;  // the queue of the running listen loop

    // Refused connections: the 503 is sent, the client's request is read
    // and dropped until it closes (or a short while passes), so that it
    // reads the answer rather than a reset.
    std::mutex linger_mutex_;
    std::condition_variable linger_wake_;
    std::vector<std::pair<socket_t, std::chrono::steady_clock::time_point>> lingering_;
    bool linger_stop_ = false;
    std::thread linger_thread_;
};

}  // namespace qor::host::web
