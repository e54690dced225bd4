/*
 * Receives feed lines over UDP on a thread of its own and hands the newest good sample to the
 * panel session. start binds the socket and starts receive_loop, which polls the socket, passes
 * each datagram to take_datagram under the mutex, and checks for a lost feed when nothing comes.
 * take_datagram drops floods and oversized datagrams, splits the rest into lines for the
 * FeedReader, and moves the state from waiting through starting to live, and between live and
 * lost. apply_due takes the pending sample and any lighting change under the same mutex, and
 * status, samples and faults read the shared counters under it too.
 */
#include "host/feed/udp_feed.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <vector>

namespace qor::host {
namespace {

// How often the receiving thread looks at the clock when nothing comes, to
// notice a lost feed and a stop.
constexpr int kPollMilliseconds = 100;
// The page shows "back" this long after the feed returns.
constexpr double kBackShownSeconds = 5;

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    // Seconds as a fraction: 250 ms apart gives 0.25.
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

UdpFeedOptions parse_udp_feed(std::string_view text)
{
    const std::string quoted = fmt::format("'{}'", text);
    if (text.substr(0, 4) != "udp:")
        throw FeedError(fmt::format("{}: expected udp:PORT or udp:ADDRESS:PORT (or a recorded flight's file)", quoted));
    text.remove_prefix(4);
    UdpFeedOptions options;
    const std::size_t colon = text.rfind(':');
    std::string_view port_text = text;
    if (colon != std::string_view::npos) {
        options.address = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        if (options.address.empty()) throw FeedError(fmt::format("{}: the address is empty", quoted));
    }
    int port = -1;
    // The whole text must be the number: "55x" stops at the x and is refused, as are "0" and
    // "70000".
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
        port > 65535)
        throw FeedError(fmt::format("{}: the port '{}' is not a whole number from 1 to 65535", quoted, port_text));
    options.port = port;
    return options;
}

UdpFeed::UdpFeed(UdpFeedOptions options) : options_(std::move(options)) {}

UdpFeed::~UdpFeed()
{
    stop();
}

std::string UdpFeed::name() const
{
    // Once start has bound, port_ holds the port the socket got; while it is zero, the configured
    // port is shown.
    return fmt::format("udp:{}:{}", options_.address, port_ ? port_ : options_.port);
}

void UdpFeed::log(const std::string& text) const
{
    const std::string line = fmt::format("feed {}: {}", name(), text);
    if (options_.log)
        options_.log(line);
    else
        std::cerr << line << std::endl;
}

void UdpFeed::start()
{
    // A second start while the socket is open does nothing.
    if (socket_ >= 0) return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port_text = std::to_string(options_.port);
    if (const int error = getaddrinfo(options_.address.c_str(), port_text.c_str(), &hints, &found); error != 0)
        throw FeedError(fmt::format("{}: {}", name(), gai_strerror(error)));
    // SOCK_CLOEXEC keeps the socket out of child processes; only the first address found is used.
    const int sock = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (sock < 0 || ::bind(sock, found->ai_addr, found->ai_addrlen) != 0) {
        // errno is saved first, since freeaddrinfo and close may change it.
        const int error = errno;
        freeaddrinfo(found);
        if (sock >= 0) ::close(sock);
        throw FeedError(fmt::format("{}: cannot listen: {}", name(), std::strerror(error)));
    }
    freeaddrinfo(found);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &length);
    // The port the socket really got, read back for name().
    port_ = ntohs(bound.sin_port);
    socket_ = sock;
    // The flood window is measured from the start.
    window_start_ = Clock::now();
    // The thread uses this object; the destructor's stop joins it before the members go.
    thread_ = std::thread([this] { receive_loop(); });
}

void UdpFeed::stop()
{
    // The loop notices this within one poll timeout, so join waits at most about
    // kPollMilliseconds.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    // Closed only after the join, so the thread never polls a closed descriptor.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

void UdpFeed::receive_loop()
{
    // One byte more than a datagram may have, so that a longer one shows.
    std::vector<char> buffer(options_.max_datagram_bytes + 1);
    while (!stopping_) {
        pollfd wait{socket_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kPollMilliseconds);
        const Clock::time_point now = Clock::now();
        if (ready > 0) {
            // MSG_TRUNC: the datagram's real size, even when it did not fit.
            const ssize_t size = ::recv(socket_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
            if (size >= 0) {
                // With a limit of 1024 the buffer holds 1025: a 3000-byte datagram keeps 1025
                // bytes, and its real size of 3000 has it refused as oversized.
                const std::size_t kept = std::min(static_cast<std::size_t>(size), buffer.size());
                std::lock_guard lock(mutex_);
                take_datagram(std::string_view(buffer.data(), kept), static_cast<std::size_t>(size), now);
                // take_datagram checks for a lost feed itself before each sample.
                continue;
            }
        }
        // A timeout or a failed recv: see whether the feed has been quiet too long.
        std::lock_guard lock(mutex_);
        check_lost(now);
    }
}

void UdpFeed::count_fault(const FeedFault& fault)
{
    // Kept per kind for the page's seconds_ago.
    last_fault_[static_cast<std::size_t>(fault.kind)] = Clock::now();
    // count is true only for the first of its kind, so each kind is logged once.
    if (faults_.count(fault))
        log(fmt::format("first {} ({}): {}; further ones are counted on the page", code_name(fault.kind),
                        describe(fault.kind), fault.detail));
}

void UdpFeed::take_datagram(std::string_view bytes, std::size_t real_size, Clock::time_point now)
{
    // Counts every datagram, dropped ones too.
    ++datagrams_;
    // Once a second has passed, the ended window's sample count becomes the rate shown and the
    // counters start again.
    if (seconds_between(window_start_, now) >= 1) {
        samples_last_second_ = window_samples_;
        window_start_ = now;
        window_datagrams_ = 0;
        window_samples_ = 0;
    }
    // With a limit of 100, the 101st datagram and every later one until the window rolls are
    // counted as flood and not read.
    if (++window_datagrams_ > options_.max_datagrams_per_second) {
        count_fault({FeedFaultKind::flood, fmt::format("more than {} datagrams in one second; the rest of that "
                                                       "second's were dropped unread",
                                                       options_.max_datagrams_per_second)});
        return;
    }
    if (real_size > options_.max_datagram_bytes) {
        count_fault({FeedFaultKind::oversized,
                     fmt::format("a datagram of {} bytes (at most {})", real_size, options_.max_datagram_bytes)});
        return;
    }
    // A datagram holds one line, or several.
    while (!bytes.empty()) {
        // Without a newline the rest is one line; "a\nb\n" gives "a" and "b", and the trailing
        // newline leaves nothing, so no blank line is read.
        const std::size_t end = bytes.find('\n');
        const std::string_view text = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        FeedReader::Line line = reader_.read(text);
        if (line.outcome == FeedReader::Outcome::fault) {
            count_fault(line.fault);
            continue;
        }
        if (line.outcome != FeedReader::Outcome::sample) continue;
        // A gap longer than lost_after_seconds before this sample turns live into lost, handled
        // below as a return, and starting back into waiting.
        check_lost(now);
        switch (state_) {
        case State::waiting:
            state_ = State::starting;
            steady_since_ = now;
            // The first sample is judged for steadiness too.
            [[fallthrough]];
        case State::starting:
            // A simulator still loading sends samples whose time stands.
            if (last_sample_time_ && line.sample.time <= *last_sample_time_) steady_since_ = now;
            // With steady_seconds at 2, the feed goes live after 2 s of samples whose time rose
            // each time.
            if (seconds_between(steady_since_, now) >= options_.steady_seconds) {
                state_ = State::live;
                // The + 1 counts this sample, not yet added to the window.
                log(fmt::format("live, {} samples a second", std::max(samples_last_second_, window_samples_ + 1)));
            }
            break;
        case State::lost:
            state_ = State::live;
            // Measured from the last sample before the gap to this one.
            lost_for_ = seconds_between(last_sample_, now);
            back_at_ = now;
            log(fmt::format("back after {:.1f} s without samples", lost_for_));
            break;
        case State::live: break;
        }
        last_sample_ = now;
        last_sample_time_ = line.sample.time;
        // The rule sees every sample even when it does not drive the lighting, so its state keeps
        // up; only the latest change waits for apply_due.
        if (std::optional<NightRule::Change> change = night_rule_.update(line.sample)) {
            if (options_.drives_night)
                log(fmt::format("night lighting {}: {}", change->night ? "on" : "off", change->why));
            pending_night_ = change->night;
        }
        // Overwritten per sample: apply_due applies only the newest of those that came since its
        // last call.
        pending_ = std::move(line.sample);
        ++samples_;
        ++window_samples_;
    }
}

void UdpFeed::check_lost(Clock::time_point now)
{
    // Waiting and lost feeds have nothing further to time out.
    if (state_ != State::live && state_ != State::starting) return;
    if (seconds_between(last_sample_, now) < options_.lost_after_seconds) return;
    // A simulator started again begins its time afresh.
    reader_.forget_time();
    // Before the feed was ever steady, a gap is a simulator still loading:
    // it waits again, unsaid.
    if (state_ == State::starting) {
        state_ = State::waiting;
        last_sample_time_.reset();
        return;
    }
    state_ = State::lost;
    log(fmt::format("lost: no sample for {:g} s", options_.lost_after_seconds));
}

void UdpFeed::apply_due(PanelSession& session, double)
{
    std::lock_guard lock(mutex_);
    check_lost(Clock::now());
    // No sample since the last call: nothing is applied.
    if (!pending_) return;
    PanelChange change{.source = "the feed", .tokens = sample_assignments(*pending_)};
    // Only when the rule's lighting changes, so a switch on the page holds
    // until the simulator's lighting next changes.
    if (options_.drives_night) change.night = pending_night_;
    session.apply(change);
    // Reset so the same sample and lighting are not applied twice.
    pending_.reset();
    pending_night_.reset();
}

Json UdpFeed::status() const
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Zero before any sample has come.
    const double since = samples_ ? seconds_between(last_sample_, now) : 0;
    // Samples a second: the last whole second's, or this one's so far.
    const int rate = seconds_between(window_start_, now) >= 2 ? 0 : std::max(samples_last_second_, window_samples_);
    std::string state, text;
    switch (state_) {
    case State::waiting:
        state = "waiting";
        text = fmt::format("waiting for samples on {}", name());
        break;
    case State::starting:
        state = "waiting";
        text = fmt::format("samples arriving on {}; live once they come steadily", name());
        break;
    case State::lost:
        state = "lost";
        text = fmt::format("feed lost: no sample for {:.0f} s", since);
        break;
    case State::live:
        // A default time point means the feed has never come back; a return is shown for
        // kBackShownSeconds.
        if (back_at_ != Clock::time_point{} && seconds_between(back_at_, now) < kBackShownSeconds) {
            state = "back";
            text = fmt::format("feed back after {:.1f} s without samples", lost_for_);
        } else {
            state = "live";
            text = fmt::format("feed live, {} samples a second", rate);
        }
        break;
    }
    Json faults = Json::object();
    for (std::size_t i = 0; i < kFeedFaultKinds; ++i) {
        const auto kind = static_cast<FeedFaultKind>(i);
        // Only kinds that have happened appear.
        if (faults_.count_of(kind))
            faults[code_name(kind)] = Json{{"count", faults_.count_of(kind)},
                                           {"what", describe(kind)},
                                           {"first", faults_.first_of(kind)},
                                           {"seconds_ago", seconds_between(last_fault_[i], now)}};
    }
    return Json{{"kind", "feed"},
                {"name", name()},
                {"state", state},
                {"text", text},
                {"samples", samples_},
                {"datagrams", datagrams_},
                {"seconds_since_sample", since},
                {"faults", faults}};
}

std::uint64_t UdpFeed::samples() const
{
    std::lock_guard lock(mutex_);
    return samples_;
}

FeedFaults UdpFeed::faults() const
{
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, so the caller reads it while the thread goes on counting.
    return faults_;
}

}  // namespace qor::host
