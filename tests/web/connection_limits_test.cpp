// The web view's connection limits, seen from raw sockets: connections
// beyond the limit are answered 503 at once, a client that sends its
// request a byte at a time or stops half way is cut off at the timeout
// without holding up the others, and one request given as bytes is
// answered as over a connection.
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/web/panel_server.h"
#include "tests/web/loopback_socket.h"

namespace {

using qor::host::PanelSession;
namespace web = qor::host::web;
using Clock = std::chrono::steady_clock;

const std::string kAltimeter = QOR_GAUGE_DIR "/qoralti.so";
const std::string kStateRequest = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

std::unique_ptr<web::PanelServer> start_server(int workers, int max_connections, int timeout_seconds)
{
    web::ServerOptions options;
    options.port = 0;
    options.paused = true;
    options.worker_threads = workers;
    options.max_connections = max_connections;
    options.timeout_seconds = timeout_seconds;
    auto server = std::make_unique<web::PanelServer>(PanelSession::open_module(kAltimeter, "", 0), options);
    server->start();
    return server;
}

using qor::test::connect_to;

bool send_text(int sock, const std::string& text)
{
    return ::send(sock, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Everything the server sends until it closes; stops waiting after `limit`.
std::string read_until_closed(int sock, std::chrono::seconds limit = std::chrono::seconds(30))
{
    std::string text;
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

int status_of(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

TEST(ConnectionLimit, ConnectionsBeyondItAreAnswered503AtOnce)
{
    // Four connections held open, none sending: the limit is reached.
    auto server = start_server(2, 4, 60);
    std::vector<int> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(connect_to(server->port()));
        ASSERT_GE(holders.back(), 0);
    }
    for (int i = 0; i < 3; ++i) {
        const int extra = connect_to(server->port());
        ASSERT_GE(extra, 0);
        send_text(extra, kStateRequest);
        const std::string answer = read_until_closed(extra);
        ::close(extra);
        EXPECT_EQ(status_of(answer), 503) << answer;
        EXPECT_NE(answer.find("\"code\":\"server_busy\""), std::string::npos) << answer;
    }
    // The holders finish: the server answers again.
    for (int sock : holders) ::close(sock);
    int status = 0;
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        const int sock = connect_to(server->port());
        send_text(sock, kStateRequest);
        status = status_of(read_until_closed(sock));
        ::close(sock);
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
}

// Slow clients, fewer than the workers: a request dribbled a byte at a
// time and one that stops half way. Others are answered while they dawdle,
// and the server cuts both off (the dribbler would otherwise hold its
// worker for as long as it kept sending).
TEST(SlowClients, AreCutOffAtTheTimeoutWithoutHoldingUpOthers)
{
    auto server = start_server(4, 64, 4);
    std::atomic<bool> dribbler_cut = false;
    std::atomic<bool> staller_cut = false;
    std::thread dribbler([&] {
        const int sock = connect_to(server->port());
        const std::string request = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100000, 'a');
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        for (std::size_t i = 0; i < request.size() && Clock::now() < give_up && !dribbler_cut; ++i) {
            pollfd p{sock, POLLIN, 0};
            dribbler_cut =
                !send_text(sock, request.substr(i, 1)) || ::poll(&p, 1, 100) > 0;  // an answer, the close or a reset
        }
        ::close(sock);
    });
    std::thread staller([&] {
        const int sock = connect_to(server->port());
        send_text(sock, "POST /tokens HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\naltitude=");
        read_until_closed(sock, std::chrono::seconds(60));
        staller_cut = true;
        ::close(sock);
    });

    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both slow clients have a worker
    for (int i = 0; i < 10; ++i) {
        const auto answer = client.Get("/state");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    const bool others_answered_first = !dribbler_cut && !staller_cut;
    dribbler.join();
    staller.join();
    EXPECT_TRUE(others_answered_first);
    EXPECT_TRUE(dribbler_cut && staller_cut);
}

// Many more slow clients than workers: dribblers sending a byte at a time,
// connections that never send a byte, and requests that stop half way. A
// normal request is answered while every one of them is still connected,
// that is within the timeout whatever their number; then each is cut off.
TEST(SlowClients, ManyMoreThanTheWorkersHoldUpNobody)
{
    auto server = start_server(2, 256, 4);
    struct Slow {
        int sock;
        std::string request;  // sent a byte at a time; empty: nothing is sent
        std::size_t sent = 0;
        bool cut = false;
    };
    std::vector<Slow> slow;
    for (int i = 0; i < 60; ++i) {
        const int sock = connect_to(server->port());
        ASSERT_GE(sock, 0);
        std::string request;
        if (i % 3 == 0) request = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(1000, 'a');
        if (i % 3 == 1) send_text(sock, "POST /tokens HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nalt");
        slow.push_back({sock, request});
    }
    std::atomic<bool> any_cut = false;
    std::atomic<bool> all_cut = false;
    std::thread dawdle([&] {
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        while (!all_cut && Clock::now() < give_up) {
            bool all = true;
            for (Slow& s : slow) {
                if (s.cut) continue;
                pollfd p{s.sock, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) {
                    char scratch[4096];
                    if (::recv(s.sock, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) s.cut = true;
                } else if (s.sent < s.request.size() && !send_text(s.sock, s.request.substr(s.sent++, 1))) {
                    s.cut = true;
                }
                any_cut = any_cut || s.cut;
                all = all && s.cut;
            }
            all_cut = all;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every slow client has begun
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(30);
    for (int i = 0; i < 10; ++i) {
        const auto answer = client.Get("/state");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    const bool answered_while_all_connected = !any_cut;
    dawdle.join();
    for (const Slow& s : slow) ::close(s.sock);
    EXPECT_TRUE(answered_while_all_connected);
    EXPECT_TRUE(all_cut) << "every slow client is cut off at the timeout";
}

// A body without a length is refused as soon as the header is there, not
// after the timeout (60 s here).
TEST(RequestWithoutLength, IsAnswered411AtOnce)
{
    auto server = start_server(2, 16, 60);
    for (const char* request : {"POST /night HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\non=1",
                                "POST /night HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n"}) {
        SCOPED_TRACE(request);
        const int sock = connect_to(server->port());
        ASSERT_GE(sock, 0);
        send_text(sock, request);
        const std::string answer = read_until_closed(sock, std::chrono::seconds(30));
        ::close(sock);
        EXPECT_EQ(status_of(answer), 411) << answer;
        EXPECT_NE(answer.find("\"field\":\"Content-Length\""), std::string::npos) << answer;
    }
}

TEST(RawRequest, IsAnsweredAsOverAConnection)
{
    web::ServerOptions options;
    options.paused = true;
    web::PanelServer server(PanelSession::open_module(kAltimeter, "", 0), options);
    const std::string ok = server.answer_raw(
        "POST /tokens HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 13\r\n\r\naltitude=2500");
    EXPECT_EQ(status_of(ok), 200) << ok;
    EXPECT_NE(ok.find("\"set\":1"), std::string::npos) << ok;
    EXPECT_EQ(status_of(server.answer_raw("GET /state HTTP/1.1\r\nHost: evil.example\r\n\r\n")), 403);
    EXPECT_EQ(status_of(server.answer_raw("BREW /pot HTTP/1.1\r\n\r\n")), 400);
    EXPECT_EQ(status_of(server.answer_raw("POST /night HTTP/1.1\r\nHost: localhost\r\n\r\non=1")), 411);
}

}  // namespace
