// Pushed messages as clients see them, over WebSocket (as the page reads
// them) and as one chunked answer (for other clients): a stream's head and
// then each message in order, the same to every client; messages pushed
// while a head was made follow it; a client that stops reading is closed
// without holding up the others, while one whose socket buffer filled gets
// every message once it reads again, and one that reads slowly is never
// cut off; a HEAD or a request given as bytes is an ordinary answer.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/web/web_server.h"
#include "tests/web/loopback_socket.h"
#include "tests/web/socket_client.h"

namespace {

namespace web = qor::host::web;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qor::test::SocketClient;

web::PushedMessage message(std::uint64_t serial, std::size_t size = 16)
{
    std::string text = "m" + std::to_string(serial) + ":";
    text.resize(std::max(size, text.size()), '.');
    return std::make_shared<const web::PushMessage>(web::PushMessage{.serial = serial, .framed = text, .text = {}});
}

web::PushedMessage unnumbered(const std::string& text)
{
    return std::make_shared<const web::PushMessage>(web::PushMessage{.serial = 0, .framed = text, .text = {}});
}

// A server whose one route, GET /s?after=n, answers a stream whose head,
// "head", covers the messages up to n.
class Pusher {
public:
    explicit Pusher(int timeout_seconds = 5)
        : http_({.worker_threads = 2, .max_connections = 16, .timeout_seconds = timeout_seconds})
    {
        http_.route("GET", "/s", [](const web::WebRequest& req, web::WebAnswer& res) {
            res.content_type = "text/plain";
            res.stream = web::WebAnswer::Stream{std::stoull(req.params.find("after")->second), {unnumbered("head")}};
        });
        port_ = http_.start("127.0.0.1", 0);
    }

    web::WebServer& http() { return http_; }
    int port() const { return port_; }

    // Until the server holds `count` streams.
    bool streams_become(std::size_t count)
    {
        for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(2ms))
            if (http_.streams() == count) return true;
        return false;
    }
    void push(std::uint64_t serial, std::size_t size = 16) { http_.push(message(serial, size)); }

private:
    web::WebServer http_;
    int port_ = 0;
};

std::string target(std::uint64_t after)
{
    return "/s?after=" + std::to_string(after);
}

// The next `count` messages' texts; fewer when the stream closed or 10 s passed.
std::vector<std::string> read(SocketClient& client, std::size_t count)
{
    std::vector<std::string> texts;
    while (texts.size() < count)
        if (auto next = client.read())
            texts.push_back(next->data);
        else
            break;
    return texts;
}

std::string data(const web::PushedMessage& pushed)
{
    return pushed->framed;
}

// Each client reads its head, then the messages in the order pushed; a
// numbered message pushed again, or older than one sent, goes to nobody.
// The marker pushed last shows that nothing else came in between.
TEST(SocketStreams, AHeadThenEachMessageInOrderToEveryClient)
{
    Pusher pusher;
    SocketClient a(pusher.port(), target(0)), b(pusher.port(), target(0));
    ASSERT_TRUE(a.open() && b.open());
    ASSERT_EQ(read(a, 1), std::vector<std::string>{"head"});
    ASSERT_EQ(read(b, 1), std::vector<std::string>{"head"});
    ASSERT_TRUE(pusher.streams_become(2));

    for (std::uint64_t serial = 1; serial <= 5; ++serial) pusher.push(serial);
    pusher.http().push(unnumbered("to those open now"));
    pusher.push(3);  // an old number: nobody needs it again
    pusher.push(5);
    pusher.http().push(unnumbered("end"));
    const std::vector<std::string> expected{data(message(1)),
                                            data(message(2)),
                                            data(message(3)),
                                            data(message(4)),
                                            data(message(5)),
                                            "to those open now",
                                            "end"};
    EXPECT_EQ(read(a, expected.size()), expected);
    EXPECT_EQ(read(b, expected.size()), expected);
    EXPECT_FALSE(a.read(300ms)) << "nothing after the marker";
}

// The last numbered messages are kept: a late joiner whose head was made
// while they were pushed is sent those its head did not cover. One that
// missed a message no longer kept ends with its head, for its client to
// ask again.
TEST(SocketStreams, ALateJoinerGetsWhatItsHeadMissed)
{
    Pusher pusher;
    for (std::uint64_t serial = 1; serial <= 5; ++serial) pusher.push(serial);
    SocketClient late(pusher.port(), target(3));
    EXPECT_EQ(read(late, 3), (std::vector<std::string>{"head", data(message(4)), data(message(5))}));
    pusher.push(6);
    EXPECT_EQ(read(late, 1), std::vector<std::string>{data(message(6))});

    for (std::uint64_t serial = 7; serial <= 100; ++serial) pusher.push(serial);
    SocketClient too_late(pusher.port(), target(6));
    EXPECT_EQ(read(too_late, 2), std::vector<std::string>{"head"});
    EXPECT_TRUE(too_late.read_until_closed());
    const std::vector<std::string> rest = read(late, 100 - 6);
    ASSERT_EQ(rest.size(), 100u - 6);
    EXPECT_EQ(rest.back(), data(message(100)));
    EXPECT_TRUE(late.open());
}

// Messages of 256 KB, each pushed once the reading client has the one
// before: the one that reads nothing is closed once the kernel's buffers
// and its queue are full, and the reader has every message.
TEST(SocketStreams, AClientThatStopsReadingIsClosedAndHoldsUpNobody)
{
    Pusher pusher;
    SocketClient reader(pusher.port(), target(0)), stalled(pusher.port(), target(0));
    ASSERT_EQ(read(reader, 1), std::vector<std::string>{"head"});
    ASSERT_TRUE(pusher.streams_become(2));
    constexpr std::uint64_t kMessages = 300;
    for (std::uint64_t serial = 1; serial <= kMessages; ++serial) {
        pusher.push(serial, 256 * 1024);
        const auto got = reader.read();
        ASSERT_TRUE(got) << "message " << serial;
        ASSERT_EQ(got->data, data(message(serial, 256 * 1024)));
    }
    EXPECT_TRUE(pusher.streams_become(1)) << "the stalled stream is closed";
    EXPECT_TRUE(stalled.read_until_closed(30s));
}

// A page on a slow link: its socket buffer fills while it reads nothing,
// then it reads again and must get every message, those queued while it
// was full and those pushed after.
TEST(SocketStreams, AClientWhoseBufferFilledGetsEveryMessageOnceItReads)
{
    Pusher pusher;
    SocketClient page(pusher.port(), target(0), 16 * 1024);
    ASSERT_EQ(read(page, 1), std::vector<std::string>{"head"});
    ASSERT_TRUE(pusher.streams_become(1));
    constexpr std::uint64_t kQueued = 40;  // 10 MB: more than the buffers hold, fewer than the queue
    for (std::uint64_t serial = 1; serial <= kQueued; ++serial) pusher.push(serial, 256 * 1024);
    std::this_thread::sleep_for(1s);
    for (std::uint64_t serial = 1; serial <= kQueued; ++serial) {
        const auto got = page.read();
        ASSERT_TRUE(got) << "message " << serial;
        ASSERT_EQ(got->data, data(message(serial, 256 * 1024)));
    }
    pusher.push(kQueued + 1);
    EXPECT_EQ(read(page, 1), std::vector<std::string>{data(message(kQueued + 1))});
}

// A client catching up slowly, for longer than the timeout (2 s here), is
// never cut off while it keeps reading.
TEST(SocketStreams, AClientSlowlyCatchingUpIsNotClosedWhileItReads)
{
    Pusher pusher(2);
    SocketClient page(pusher.port(), target(0), 64 * 1024);
    ASSERT_EQ(read(page, 1), std::vector<std::string>{"head"});
    ASSERT_TRUE(pusher.streams_become(1));
    constexpr std::uint64_t kQueued = 60;  // 15 MB, read at about 4 MB a second
    for (std::uint64_t serial = 1; serial <= kQueued; ++serial) pusher.push(serial, 256 * 1024);
    const auto began = Clock::now();
    for (std::uint64_t serial = 1; serial <= kQueued; ++serial) {
        const auto got = page.read();
        ASSERT_TRUE(got) << "message " << serial << " after " << (Clock::now() - began) / 1ms << " ms";
        ASSERT_EQ(got->data, data(message(serial, 256 * 1024)));
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_GT(Clock::now() - began, 3s) << "the reading took longer than the timeout";
    EXPECT_TRUE(page.open());
}

// A chunked stream for clients without WebSocket: the answer's head says
// chunked, then each message is a chunk, in order.
TEST(ChunkedStreams, AHeadThenEachMessageAsAChunk)
{
    Pusher pusher;
    const int sock = qor::test::connect_to(pusher.port());
    ASSERT_GE(sock, 0);
    const std::string ask = "GET /s?after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(sock, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    std::string raw;
    const auto read_until = [&](const std::string& end) {
        for (const auto until = Clock::now() + 10s; raw.find(end) == std::string::npos && Clock::now() < until;) {
            pollfd p{sock, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            raw.append(buffer, static_cast<std::size_t>(n));
        }
        return raw.find(end) != std::string::npos;
    };
    ASSERT_TRUE(read_until("head\r\n"));
    ASSERT_TRUE(pusher.streams_become(1));
    pusher.push(1);
    pusher.http().push(unnumbered("end"));
    ASSERT_TRUE(read_until("end\r\n"));
    ::close(sock);
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 ", 0), 0u) << raw;
    EXPECT_NE(raw.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Content-Length"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\n\r\n4\r\nhead\r\n10\r\n" + data(message(1)) + "\r\n3\r\nend\r\n"), std::string::npos)
        << raw;
}

// HEAD and a request given as bytes get the head as an ordinary answer and
// open no stream, where a GET does; a stop closes the streams.
TEST(ChunkedStreams, HeadAndRawRequestsAreOrdinaryAnswersAndStopClosesStreams)
{
    auto pusher = std::make_unique<Pusher>();
    const std::string raw = pusher->http().answer("GET /s?after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(raw.find("Content-Length: 4\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\n\r\nhead"), std::string::npos) << raw;

    const int head = qor::test::connect_to(pusher->port());
    const std::string ask = "HEAD /s?after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(head, ask.data(), ask.size(), MSG_NOSIGNAL);
    SocketClient open(pusher->port(), target(0));
    ASSERT_EQ(read(open, 1), std::vector<std::string>{"head"});
    std::string answer;
    for (char buffer[512];;) {
        const ssize_t n = ::recv(head, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(head);
    EXPECT_NE(answer.find("Content-Length: 4\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(pusher->streams_become(1)) << "the GET's stream alone";

    pusher.reset();
    EXPECT_TRUE(open.read_until_closed());
}

}  // namespace
