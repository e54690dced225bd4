#include "host/web/http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>

#include "host/web/request_fields.h"

namespace qor::host::web {
namespace {

using Clock = std::chrono::steady_clock;

// Refused connections waiting for their client to read the 503 and close.
constexpr std::size_t kMaxLingering = 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
// How often a worker waiting on an idle connection looks whether the server stops.
constexpr int kStopCheckMilliseconds = 100;

// Set on the accepting thread while it runs the job of a connection it refuses.
thread_local bool refusing_connection = false;

void address_of(socket_t sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// A connection's socket read and written against deadlines: the whole
// request from its first byte, then the whole answer, each within the
// budget, however the client spreads its bytes.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(socket_t sock, std::chrono::seconds budget) : sock_(sock), budget_(budget) {}

    void begin_request()
    {
        writing_ = false;
        expired_ = false;
        deadline_ = Clock::now() + budget_;
    }

    // True once a read or write ran out of time: the connection is out of step.
    bool expired() const { return expired_; }

    bool is_readable() const override { return wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!wait(POLLIN)) return -1;
        ssize_t n = 0;
        do n = ::recv(sock_, ptr, size, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!writing_) {
            writing_ = true;
            deadline_ = Clock::now() + budget_;
        }
        if (!wait(POLLOUT)) return -1;
        ssize_t n = 0;
        do n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    bool wait(short events) const
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) {
                expired_ = true;
                return false;
            }
            pollfd p{sock_, events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    socket_t sock_;
    std::chrono::seconds budget_;
    Clock::time_point deadline_ = Clock::now();
    bool writing_ = false;
    mutable bool expired_ = false;
};

// A request held in memory, and what the server writes back.
class MemoryStream final : public httplib::Stream {
public:
    explicit MemoryStream(std::string_view request) : request_(request) {}

    bool is_readable() const override { return position_ < request_.size(); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override
    {
        const std::size_t n = std::min(size, request_.size() - position_);
        std::copy_n(request_.data() + position_, n, ptr);
        position_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        answer_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 40000; }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 8098; }
    socket_t socket() const override { return INVALID_SOCKET; }

    const std::string& answer() const { return answer_; }

private:
    std::string_view request_;
    std::size_t position_ = 0;
    std::string answer_;
};

void close_connection(socket_t sock)
{
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

}  // namespace

// The connections accepted and not yet closed, served by a fixed set of
// workers in the order they came; past the limit, the accepting thread
// refuses the connection itself.
class BoundedHttpServer::WorkerQueue final : public httplib::TaskQueue {
public:
    explicit WorkerQueue(BoundedHttpServer& server) : server_(server)
    {
        for (int i = 0; i < server.limits_.worker_threads; ++i) workers_.emplace_back([this] { work(); });
        std::lock_guard lock(server_.queue_mutex_);
        server_.queue_ = this;
    }

    ~WorkerQueue() override
    {
        std::lock_guard lock(server_.queue_mutex_);
        if (server_.queue_ == this) server_.queue_ = nullptr;
    }

    void enqueue(std::function<void()> job) override
    {
        {
            std::lock_guard lock(mutex_);
            if (open_ < static_cast<std::size_t>(server_.limits_.max_connections)) {
                ++open_;
                jobs_.push_back(std::move(job));
                wake_.notify_one();
                return;
            }
        }
        refusing_connection = true;
        job();
        refusing_connection = false;
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    bool waiting()
    {
        std::lock_guard lock(mutex_);
        return !jobs_.empty();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            std::lock_guard lock(mutex_);
            --open_;
        }
    }

    BoundedHttpServer& server_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t open_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

BoundedHttpServer::BoundedHttpServer(ConnectionLimits limits) : limits_(limits)
{
    new_task_queue = [this] { return new WorkerQueue(*this); };
    const std::string body = error_json(RequestError(WebErrorCode::server_busy, "connection",
                                                     fmt::format("more than {} connections", limits_.max_connections)));
    busy_answer_ = fmt::format(
        "HTTP/1.1 503 Service Unavailable\r\n"
        "Content-Type: application/json; charset=utf-8\r\n"
        "Content-Length: {}\r\n"
        "Retry-After: 1\r\n"
        "Cache-Control: no-store\r\n"
        "Connection: close\r\n\r\n{}",
        body.size(), body);
    linger_thread_ = std::thread([this] { linger_refused(); });
}

BoundedHttpServer::~BoundedHttpServer()
{
    {
        std::lock_guard lock(linger_mutex_);
        linger_stop_ = true;
    }
    linger_wake_.notify_all();
    linger_thread_.join();
    for (const auto& [sock, until] : lingering_) ::close(sock);
}

std::string BoundedHttpServer::answer(std::string_view request)
{
    MemoryStream stream(request);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    return stream.answer();
}

void BoundedHttpServer::widen_listen_backlog()
{
    const socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock)
{
    if (refusing_connection)
        refuse(sock);
    else
        serve(sock);
    return true;
}

bool BoundedHttpServer::others_waiting()
{
    std::lock_guard lock(queue_mutex_);
    return queue_ && queue_->waiting();
}

void BoundedHttpServer::serve(socket_t sock)
{
    DeadlineStream stream(sock, std::chrono::seconds(limits_.timeout_seconds));
    for (std::size_t served = 0; served < keep_alive_max_count_ && is_running(); ++served) {
        // Idle until the client's next request starts, or the keep-alive time runs out.
        const auto idle_until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        bool readable = false;
        while (!readable && is_running() && Clock::now() < idle_until) {
            pollfd p{sock, POLLIN, 0};
            readable = ::poll(&p, 1, kStopCheckMilliseconds) > 0;
        }
        if (!readable) break;
        stream.begin_request();
        const bool last = served + 1 == keep_alive_max_count_ || others_waiting();
        bool closed = false;
        if (!process_request(stream, last, closed, nullptr) || last || closed || stream.expired()) break;
    }
    close_connection(sock);
}

void BoundedHttpServer::refuse(socket_t sock)
{
    ++refused_;
    ::send(sock, busy_answer_.data(), busy_answer_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_WR);
    std::lock_guard lock(linger_mutex_);
    if (lingering_.size() >= kMaxLingering) {
        ::close(sock);
        return;
    }
    lingering_.emplace_back(sock, Clock::now() + kLingerTime);
    linger_wake_.notify_one();
}

void BoundedHttpServer::linger_refused()
{
    std::unique_lock lock(linger_mutex_);
    while (!linger_stop_) {
        if (lingering_.empty()) {
            linger_wake_.wait(lock, [&] { return linger_stop_ || !lingering_.empty(); });
            continue;
        }
        std::vector<pollfd> polls;
        for (const auto& [sock, until] : lingering_) polls.push_back({sock, POLLIN, 0});
        lock.unlock();
        ::poll(polls.data(), polls.size(), kStopCheckMilliseconds);
        const auto now = Clock::now();
        std::vector<socket_t> finished;
        for (const pollfd& p : polls) {
            if (p.revents == 0) continue;
            char scratch[4096];
            const ssize_t n = ::recv(p.fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) finished.push_back(p.fd);
        }
        lock.lock();
        std::erase_if(lingering_, [&](const auto& entry) {
            if (entry.second > now && std::find(finished.begin(), finished.end(), entry.first) == finished.end())
                return false;
            ::close(entry.first);
            return true;
        });
    }
}

}  // namespace qor::host::web
