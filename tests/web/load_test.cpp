// The live view under load: `qorpanel serve` runs the default panel in
// real time on a free loopback port, and 300 clients, each on its own
// keep-alive connection, read frames and state and send clicks and token
// edits for 30 seconds. Every request must be answered 200, and the
// server's resident memory must stay flat once it is warm. Latency
// percentiles per route are printed for the record (not asserted: they
// depend on the machine).
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each client waits kThinkTime after every answer, so it sends at most 20 requests a second. All
// 300 together send at most 6000 a second, and fewer as answers slow down.
constexpr int kClients = 300;
constexpr auto kDuration = std::chrono::seconds(30);
// This pause bounds the rate each client offers, so the load depends on this pause plus the
// server's latency rather than on how fast requests can be sent.
constexpr auto kThinkTime = std::chrono::milliseconds(50);
// Resident memory is sampled every second. Each worker thread's allocator
// arena grows to its working size in the first seconds (a frame is some
// megabytes); after that the peak must hold: a leak of a kilobyte per
// request would add some hundred megabytes by the end.
constexpr int kWarmFrom = 5, kWarmTo = 12, kLateSeconds = 10;
// The late peak may exceed the warm peak by at most 32 MiB. It is given in KiB because VmRSS
// reports KiB.
constexpr long kMaxGrowthKiB = 32 * 1024;

// Indexed by the route number run_client computes. The order here must match the order of its
// request choices and of Tally's latency vectors.
const char* const kRoutes[] = {"GET /frame.png", "GET /state", "POST /click", "POST /tokens"};
constexpr int kRouteCount = 4;

// The server as a child process, and the port it announced.
struct ServeProcess {
    // Stays -1 when pipe fails. The destructor then does nothing, and resident_kib reads a path
    // that does not exist.
    pid_t pid = -1;
    // Stays 0 unless the first line holds a loopback URL. The test asserts it is positive before
    // it starts any client.
    int port = 0;
    std::string announcement;

    // Port 0 lets the server take any free port. The parent learns which one only from the first
    // line the child writes to stdout.
    ServeProcess()
    {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            // The child's stdout becomes the pipe's write end, so the server's announcement line
            // reaches the parent.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execl(QORPANEL, QORPANEL, "serve", QOR_SOURCE_DIR "/panels/default.ini", "--gauge-dir", QOR_GAUGE_DIR,
                  "--skip-missing", "--port", "0", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves out the exit handlers and stdio buffers
            // the child inherited from the test process.
            _exit(127);
        }
        // The parent must drop its copy of the write end. Otherwise fgets would block forever,
        // instead of seeing end of file, if the child died before printing.
        close(out[1]);
        FILE* output = fdopen(out[0], "r");
        char line[512] = {};
        if (std::fgets(line, sizeof line, output)) announcement = line;
        std::fclose(output);
        const auto url = announcement.find("http://127.0.0.1:");
        if (url != std::string::npos) port = std::atoi(announcement.c_str() + url + 17);
    }

    ~ServeProcess()
    {
        // There is no child to stop when fork failed or never ran.
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        // Reaping the child here means no zombie is left and the port is free once the test ends.
        waitpid(pid, &status, 0);
    }

    // Returns the child's VmRSS in KiB, or -1 when no such line can be read.
    long resident_kib() const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    }
};

// Each client thread merges its results once, at the end, under the mutex. The lock is therefore
// taken 300 times, not once per request.
struct Tally {
    std::mutex mutex;
    std::vector<double> latency_ms[kRouteCount];
    std::vector<std::string> failures;
};

// Keeps latencies and failures in local vectors while running, so requests never contend for the
// shared tally.
void run_client(int index, int port, Clock::time_point until, Tally& tally)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    client.set_write_timeout(30);
    // Seeded by the client index, so the values each client sends are the same from run to run.
    std::mt19937 random(static_cast<unsigned>(index));
    std::vector<double> mine[kRouteCount];
    std::vector<std::string> failures;
    // The deadline is checked only before each request, so a request that starts just before
    // `until` still runs to its end.
    for (int n = 0; Clock::now() < until; ++n) {
        // The route rotates from an offset that differs per client, so the clients are spread over
        // all four routes at once. For example, client 2's fifth request (n 4) takes route (2+4)%4
        // = 2, a click.
        const int route = (index + n) % kRouteCount;
        const auto start = Clock::now();
        const char* const form = "application/x-www-form-urlencoded";
        const httplib::Result result =
            route == 0   ? client.Get("/frame.png")
            : route == 1 ? client.Get("/state")
            : route == 2
                ? client.Post("/click", "x=" + std::to_string(random() % 1600) + "&y=" + std::to_string(random() % 800),
                              form)
                : client.Post(
                      "/tokens",
                      "altitude=" + std::to_string(random() % 10000) + "&airspeed=" + std::to_string(random() % 160),
                      form);
        // The time is recorded whether or not the request failed, so failed requests count in the
        // percentiles as well.
        mine[route].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A false Result means no HTTP answer arrived. The message keeps the elapsed time and
        // request number, which tells a timeout apart from a quick refusal.
        if (!result)
            failures.push_back(std::string(kRoutes[route]) + ": " + httplib::to_string(result.error()) + " after " +
                               std::to_string(mine[route].back()) + " ms, request " + std::to_string(n));
        else if (result->status != 200)
            failures.push_back(std::string(kRoutes[route]) + ": status " + std::to_string(result->status) + " " +
                               result->body);
        std::this_thread::sleep_for(kThinkTime);
    }
    std::lock_guard lock(tally.mutex);
    for (int r = 0; r < kRouteCount; ++r)
        tally.latency_ms[r].insert(tally.latency_ms[r].end(), mine[r].begin(), mine[r].end());
    tally.failures.insert(tally.failures.end(), failures.begin(), failures.end());
}

// Picks index floor(p/100 × n), clamped to the last element. For example, 200 values at p 99 give
// index 198. nth_element reorders the caller's vector, which is why it is not const; later calls
// on the same vector still give correct results.
double percentile(std::vector<double>& values, double p)
{
    if (values.empty()) return 0;
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

TEST(ServeUnderLoad, ThreeHundredClientsForThirtySecondsAllAnsweredMemoryFlat)
{
    ServeProcess server;
    // The announcement is streamed into the failure message, so a failed start shows whatever the
    // server printed.
    ASSERT_GT(server.port, 0) << server.announcement;

    Tally tally;
    const auto begin = Clock::now();
    const auto until = begin + kDuration;
    std::vector<std::thread> clients;
    // std::ref makes all threads share one Tally, since std::thread otherwise copies its
    // arguments.
    for (int i = 0; i < kClients; ++i) clients.emplace_back(run_client, i, server.port, until, std::ref(tally));

    std::vector<long> resident_kib;
    // sleep_until on whole seconds from `begin` keeps the sampling from drifting when a read of
    // procfs is slow. Element k is the sample taken at second k+1.
    for (int second = 1; Clock::now() < until; ++second) {
        std::this_thread::sleep_until(begin + std::chrono::seconds(second));
        resident_kib.push_back(server.resident_kib());
    }
    for (std::thread& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Both windows must exist: indices 5 to 11 for the warm window and the last 10 samples for the
    // late one. That needs at least 22 samples; 30 seconds of sampling gives about 30.
    ASSERT_GE(resident_kib.size(), std::size_t(kWarmTo + kLateSeconds));
    const long warm_kib = *std::max_element(resident_kib.begin() + kWarmFrom, resident_kib.begin() + kWarmTo);
    // The test compares peak with peak, so the rise and fall of the allocator's arenas inside each
    // window does not count as growth.
    const long late_kib = *std::max_element(resident_kib.end() - kLateSeconds, resident_kib.end());

    std::size_t requests = 0;
    std::printf("%d clients, %.1f s; server resident memory: peak %ld KiB in seconds %d-%d, %ld KiB in the last %d\n",
                kClients, seconds, warm_kib, kWarmFrom, kWarmTo, late_kib, kLateSeconds);
    std::printf("%-16s %8s %8s %8s %8s %8s\n", "route", "requests", "p50 ms", "p90 ms", "p99 ms", "max ms");
    for (int r = 0; r < kRouteCount; ++r) {
        auto& values = tally.latency_ms[r];
        requests += values.size();
        const double p50 = percentile(values, 50), p90 = percentile(values, 90), p99 = percentile(values, 99);
        const double max = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
        std::printf("%-16s %8zu %8.1f %8.1f %8.1f %8.1f\n", kRoutes[r], values.size(), p50, p90, p99, max);
    }
    // The rate divides by the wall time, which includes starting and joining the threads.
    std::printf("%zu requests, %.0f per second\n", requests, requests / seconds);

    EXPECT_GT(requests, std::size_t(kClients));
    EXPECT_TRUE(tally.failures.empty()) << tally.failures.size()
                                        << " failed requests, the first: " << tally.failures.front()
                                        << "; the last: " << tally.failures.back();
    // A warm peak of 0 or -1 means VmRSS was never read. The growth check below would then pass
    // without meaning anything.
    EXPECT_GT(warm_kib, 0);
    EXPECT_LE(late_kib - warm_kib, kMaxGrowthKiB)
        << "resident memory grew from " << warm_kib << " KiB to " << late_kib << " KiB";
}

}  // namespace
