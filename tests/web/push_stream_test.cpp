// Pushed messages as clients on raw sockets see them: a stream's head and
// then each message in order, the same to every client; messages pushed
// while a head was made follow it; a client that stops reading is closed
// without holding up the others; a stream asked too late, with HEAD, or
// without a socket is an ordinary answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/web/http_server.h"
#include "tests/web/loopback_socket.h"

namespace {

namespace web = qor::host::web;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A server whose one route, GET /s?after=n, answers "head" as a stream
// whose head covers the messages up to n.
class Pusher {
public:
    Pusher() : http_({.worker_threads = 2, .max_connections = 16, .timeout_seconds = 5})
    {
        http_.Get("/s", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content("head", "text/plain");
            http_.answer_as_stream(std::stoull(req.get_param_value("after")));
        });
        port_ = http_.bind_to_any_port("127.0.0.1");
        loop_ = std::thread([this] { http_.listen_after_bind(); });
        while (!http_.is_running()) std::this_thread::yield();
    }
    ~Pusher()
    {
        http_.stop();
        loop_.join();
    }

    web::BoundedHttpServer& http() { return http_; }
    int port() const { return port_; }

    // Until the loop has made `count` streams of the heads it was given.
    bool streams_become(std::size_t count)
    {
        for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(2ms))
            if (http_.streams() == count) return true;
        return false;
    }

private:
    web::BoundedHttpServer http_;
    int port_ = 0;
    std::thread loop_;
};

using qor::test::connect_to;

// A client of one stream: what it read, the answer's head apart and the
// body's chunks decoded.
class StreamClient {
public:
    StreamClient(int port, const std::string& request) : sock_(connect_to(port))
    {
        EXPECT_GE(sock_, 0);
        EXPECT_EQ(::send(sock_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    ~StreamClient()
    {
        if (sock_ >= 0) ::close(sock_);
    }

    // Reads until `done` holds for what was read, the server closes, or
    // 10 s pass; false unless `done` held.
    template <typename Done>
    bool read_until(Done done)
    {
        for (const auto until = Clock::now() + 10s; !done(*this);) {
            if (closed_ || Clock::now() > until) return false;
            pollfd p{sock_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[64 * 1024];
            const ssize_t n = ::recv(sock_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                continue;
            }
            raw_.append(buffer, static_cast<std::size_t>(n));
            decode();
        }
        return true;
    }
    bool read_until_closed()
    {
        read_until([](const StreamClient& c) { return c.closed_; });
        return closed_;
    }

    const std::string& head() const { return head_; }
    const std::vector<std::string>& chunks() const { return chunks_; }
    bool closed() const { return closed_; }

private:
    void decode()
    {
        if (head_.empty()) {
            const std::size_t end = raw_.find("\r\n\r\n");
            if (end == std::string::npos) return;
            head_ = raw_.substr(0, end + 4);
            raw_.erase(0, end + 4);
        }
        for (;;) {
            const std::size_t line = raw_.find("\r\n");
            if (line == std::string::npos) return;
            const std::size_t size = std::stoul(raw_.substr(0, line), nullptr, 16);
            if (raw_.size() < line + 2 + size + 2) return;
            chunks_.push_back(raw_.substr(line + 2, size));
            EXPECT_EQ(raw_.substr(line + 2 + size, 2), "\r\n");
            raw_.erase(0, line + 2 + size + 2);
        }
    }

    int sock_ = -1;
    std::string raw_;
    std::string head_;
    std::vector<std::string> chunks_;
    bool closed_ = false;
};

std::string ask(std::uint64_t after, const char* method = "GET")
{
    return std::string(method) + " /s?after=" + std::to_string(after) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string message(std::uint64_t serial, std::size_t size = 16)
{
    std::string text = "m" + std::to_string(serial) + ":";
    text.resize(std::max(size, text.size()), '.');
    return text;
}

auto has_chunks(std::size_t count)
{
    return [count](const StreamClient& c) { return c.chunks().size() >= count; };
}

// Once each client has its head and the loop streams to them all.
::testing::AssertionResult streaming(Pusher& pusher, std::initializer_list<StreamClient*> clients)
{
    for (StreamClient* client : clients)
        if (!client->read_until(has_chunks(1))) return ::testing::AssertionFailure() << "a head never came";
    if (!pusher.streams_become(clients.size())) return ::testing::AssertionFailure() << "no stream for a head";
    return ::testing::AssertionSuccess();
}

TEST(Streams, AHeadThenEachMessageInOrderToEveryClient)
{
    Pusher pusher;
    StreamClient a(pusher.port(), ask(0)), b(pusher.port(), ask(0));
    ASSERT_TRUE(streaming(pusher, {&a, &b}));
    EXPECT_EQ(a.head().rfind("HTTP/1.1 200 ", 0), 0u) << a.head();
    EXPECT_NE(a.head().find("Transfer-Encoding: chunked\r\n"), std::string::npos) << a.head();
    EXPECT_EQ(a.head().find("Content-Length"), std::string::npos) << a.head();
    EXPECT_EQ(a.head().find("Keep-Alive"), std::string::npos) << a.head();

    for (std::uint64_t serial = 1; serial <= 5; ++serial) pusher.http().push(serial, message(serial));
    pusher.http().push(0, "to those open now");
    pusher.http().push(3, "an old number: nobody needs it again");
    ASSERT_TRUE(a.read_until(has_chunks(7)));
    ASSERT_TRUE(b.read_until(has_chunks(7)));
    const std::vector<std::string> expected{"head",     message(1), message(2),         message(3),
                                            message(4), message(5), "to those open now"};
    EXPECT_EQ(a.chunks(), expected);
    EXPECT_EQ(b.chunks(), expected);
}

// The last numbered messages are kept: a head made while they were pushed
// is followed by those it did not cover. One that missed a message no
// longer kept ends with its head, for its client to ask again.
TEST(Streams, MessagesPushedWhileAHeadWasMadeFollowIt)
{
    Pusher pusher;
    for (std::uint64_t serial = 1; serial <= 5; ++serial) pusher.http().push(serial, message(serial));
    StreamClient late(pusher.port(), ask(3));
    ASSERT_TRUE(streaming(pusher, {&late}));
    ASSERT_TRUE(late.read_until(has_chunks(3)));
    EXPECT_EQ(late.chunks(), (std::vector<std::string>{"head", message(4), message(5)}));
    pusher.http().push(6, message(6));
    ASSERT_TRUE(late.read_until(has_chunks(4)));
    EXPECT_EQ(late.chunks().back(), message(6));

    for (std::uint64_t serial = 7; serial <= 100; ++serial) pusher.http().push(serial, message(serial));
    StreamClient too_late(pusher.port(), ask(6));
    EXPECT_TRUE(too_late.read_until_closed());
    EXPECT_EQ(too_late.chunks(), std::vector<std::string>{"head"});
    ASSERT_TRUE(late.read_until(has_chunks(100 - 6 + 4)));
    EXPECT_EQ(late.chunks().back(), message(100));
    EXPECT_FALSE(late.closed());
}

// Messages of 256 KB, each pushed once the reading client has the one
// before: the one that reads nothing is closed once the kernel's buffers
// and its queue are full, and the reader has every message.
TEST(Streams, AClientThatStopsReadingIsClosedAndHoldsUpNobody)
{
    Pusher pusher;
    StreamClient reader(pusher.port(), ask(0)), stalled(pusher.port(), ask(0));
    ASSERT_TRUE(streaming(pusher, {&reader, &stalled}));
    constexpr std::uint64_t kMessages = 300;
    for (std::uint64_t serial = 1; serial <= kMessages; ++serial) {
        pusher.http().push(serial, message(serial, 256 * 1024));
        ASSERT_TRUE(reader.read_until(has_chunks(1 + serial))) << "message " << serial;
    }
    EXPECT_EQ(pusher.http().streams(), 1u) << "the stalled stream is closed";
    for (std::uint64_t serial = 1; serial <= kMessages; ++serial)
        ASSERT_EQ(reader.chunks()[serial], message(serial, 256 * 1024));
    EXPECT_TRUE(stalled.read_until_closed());
}

// HEAD, a request given as bytes and a stop: no stream is left open.
TEST(Streams, HeadAndRawRequestsAreOrdinaryAnswersAndStopClosesStreams)
{
    auto pusher = std::make_unique<Pusher>();
    StreamClient head(pusher->port(), ask(0, "HEAD"));
    EXPECT_TRUE(head.read_until([](const StreamClient& c) { return !c.head().empty(); }));
    EXPECT_NE(head.head().find("Content-Length: 4\r\n"), std::string::npos) << head.head();
    EXPECT_EQ(pusher->http().streams(), 0u);

    const std::string raw = pusher->http().answer(ask(0));
    EXPECT_NE(raw.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\n\r\n4\r\nhead\r\n"), std::string::npos) << raw;
    EXPECT_EQ(pusher->http().streams(), 0u);

    StreamClient open(pusher->port(), ask(0));
    ASSERT_TRUE(streaming(*pusher, {&open}));
    pusher.reset();
    EXPECT_TRUE(open.read_until_closed());
}

}  // namespace
