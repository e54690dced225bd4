// A live flight feed over UDP: a thread of its own receives datagrams (one
// or more feed lines each), reads them, and keeps the newest good sample
// for the panel, which applies it before its next cycle.
//
// Whatever arrives, the panel runs on: a datagram larger than a sample can
// be, more datagrams in a second than a simulator sends, and every line the
// reader refuses are counted by kind, the first of each kind logged, and
// the tokens keep the last good sample's values.
//
// The feed is live once samples with a moving time have come without a gap
// for `steady_seconds` (logged once: a simulator still loading sends
// samples whose time stands, and stalls for a second or two as it starts
// flying; neither is a loss). A live feed without a good sample for
// `lost_after_seconds` is lost (logged, and shown on the page); the next
// sample brings it back, whatever its time, since the simulator may have
// been restarted meanwhile.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "host/feed/flight_feed.h"
#include "host/session/live_source.h"

namespace qor::host {

struct UdpFeedOptions {
    // Loopback unless asked: anyone who can send to the port drives the
    // panel.
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port (see UdpFeed::port)
    double lost_after_seconds = 1.0;
    double steady_seconds = 3.0;
    // The samples drive the panel's night lighting (NightRule): --night auto.
    bool drives_night = false;
    std::size_t max_datagram_bytes = kMaxFeedLineBytes;
    int max_datagrams_per_second = 250;
    // Where feed events go ("live", "first not_a_number: ...", "lost",
    // "back", "night lighting on: ..."); standard error when empty.
    std::function<void(const std::string&)> log;
};

class FeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "udp:PORT" or "udp:ADDRESS:PORT" (an IPv4 address or a name). Throws
// FeedError saying what is wrong with it.
UdpFeedOptions parse_udp_feed(std::string_view text);

class UdpFeed : public LiveSource {
public:
    explicit UdpFeed(UdpFeedOptions options);
    ~UdpFeed() override;

    // Binds and starts receiving. Throws FeedError naming address and port.
    void start() override;
    void stop() override;
    int port() const { return port_; }
    std::string name() const;  // "udp:127.0.0.1:5500"

    void apply_due(PanelSession& session, double seconds) override;
    Json status() const override;

    // What came so far, for tests and the log.
    std::uint64_t samples() const;
    FeedFaults faults() const;

private:
    using Clock = std::chrono::steady_clock;
    // waiting: no sample yet, or none steady for long enough; starting:
    // samples coming, not yet for steady_seconds.
    enum class State { waiting, starting, live, lost };

    void receive_loop();
    void take_datagram(std::string_view bytes, std::size_t real_size, Clock::time_point now);
    void count_fault(const FeedFault& fault);
    void check_lost(Clock::time_point now);
    void log(const std::string& text) const;

    UdpFeedOptions options_;
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;

    mutable std::mutex mutex_;  // guards everything below
    FeedReader reader_;
    FeedFaults faults_;
    // When each kind of fault last came: the page lets an old warning fade.
    std::array<Clock::time_point, kFeedFaultKinds> last_fault_{};
    std::optional<FeedSample> pending_;
    NightRule night_rule_;
    std::optional<bool> pending_night_;
    Clock::time_point steady_since_{};
    std::optional<double> last_sample_time_;  // the simulator's, of the last good sample
    std::uint64_t samples_ = 0;
    std::uint64_t datagrams_ = 0;
    State state_ = State::waiting;
    Clock::time_point last_sample_{};
    Clock::time_point back_at_{};  // when the feed came back after a loss
    double lost_for_ = 0;          // how long it was lost then
    // The flood guard's window: datagrams taken in the second since
    // window_start_, and dropped beyond the limit.
    Clock::time_point window_start_{};
    int window_datagrams_ = 0;
    int window_samples_ = 0;
    int samples_last_second_ = 0;
};

}  // namespace qor::host
