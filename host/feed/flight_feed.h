// A flight feed: samples of a flight simulator's state, one text line each
// ("12.300,43205,96.41,3012.5,..."), that drive the panel's tokens as the
// flight goes. FlightGear writes them through its generic protocol, live
// over UDP or into a file; qorpanel shows them live or replays the file.
//
// One table (feed_fields()) says, for every field a feed may carry, the
// name it goes by in a header line, the simulator property it is read from,
// its unit, the token it drives and how its unit converts to the token's
// user unit. The FlightGear protocol file is written from the same table
// (flightgear_protocol()).
//
// Lines:
//   - values separated by commas, in the order of the last header line, or
//     of the protocol file when no header came (with or without the gear,
//     told apart by the number of values); spaces around a value are
//     allowed;
//   - "# fields: sim_time_s, airspeed_kt, ..." is a header line: it names
//     the fields of the lines after it (any subset of the table's, the
//     sample time among them, each once);
//   - any other line starting with '#', and a blank line, is a comment;
//   - an empty value means the aircraft does not have that quantity: its
//     token is left to the host's own systems and the user's clicks.
//
// A line that is wrong in any way is refused whole and counted by kind
// (FeedFaultKind); the tokens keep the last good sample's values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine/tokens.h"
#include "host/panel/error_family.h"

namespace qor::host {

// What a field drives.
enum class FeedTarget {
    sample_time,  // the sample's moment in the simulator, seconds; only forwards
    time_of_day,  // the clock: seconds since midnight, to tokens 3, 4 and 5
    token,        // one token, in its user unit
    flag,         // one on/off token: any converted value but 0 is 1
    lighting,     // no token: read by NightRule for the panel's night lighting
};

struct FeedField {
    const char* name;      // in header lines: "airspeed_kt"
    const char* property;  // the FlightGear property it is read from
    const char* fg_type;   // the protocol chunk's type: "float", "int" or "bool"
    const char* format;    // the protocol chunk's printf format
    const char* unit;      // the feed's unit, for people
    FeedTarget target;
    std::uint32_t token;  // for token and flag targets
    // token user value = feed value * scale + offset
    double scale;
    double offset;
    // A feed value outside [lowest, highest] is no reading of this quantity
    // (a broken sender): the sample is refused.
    double lowest;
    double highest;
    // The converted value is held within [user_min, user_max], the token's
    // printed range (the ball's tube, a tank's contents).
    double user_min;
    double user_max;
    // In the protocol file. Fields outside it are read from header lines
    // only (another unit of a quantity the protocol carries).
    bool in_protocol;
    // A change faster than this, in feed units a second, between a sample
    // and the one before it is no flight (a simulator starting from zeros):
    // the sample is refused. 0: no limit.
    double max_change_per_second = 0;

    double to_user(double feed_value) const;
    bool drives_gear() const;  // a leg or the handle
};

// Every field, the protocol file's fields first, in its order.
std::span<const FeedField> feed_fields();
const FeedField* find_feed_field(std::string_view name);

// The header line naming the protocol file's fields, without its newline.
// With `fixed_gear`, without the gear legs and handle: an aircraft whose
// gear is fixed leaves them to the panel's own systems and clicks.
std::string feed_header_line(bool fixed_gear = false);

// FlightGear's generic-protocol file for the feed (Protocol/qorpanel.xml):
// the header line as preamble, then one line per sample.
std::string flightgear_protocol(bool fixed_gear = false);

#define QOR_FEED_FAULTS(X)                                                             \
    X(malformed, "not a feed line (control characters, or a header naming no fields)") \
    X(unknown_field, "a header names a field the feed does not know, or one twice")    \
    X(field_count, "not as many values as a sample has")                               \
    X(not_a_number, "text in a number field")                                          \
    X(not_finite, "NaN or infinity")                                                   \
    X(out_of_range, "a value no aircraft could show")                                  \
    X(time_backwards, "a sample earlier than the one before")                          \
    X(jump, "a change from the sample before faster than an aircraft can make")        \
    X(oversized, "a datagram or line too long to be a sample")                         \
    X(flood, "more datagrams in a second than a feed sends")

QOR_ERROR_FAMILY(FeedFaultKind, QOR_FEED_FAULTS)
inline constexpr std::size_t kFeedFaultKinds = QOR_ERROR_FAMILY_SIZE(QOR_FEED_FAULTS);

struct FeedFault {
    FeedFaultKind kind;
    std::string detail;  // "field airspeed_kt: 'fast'"
};

// Faults counted by kind, with the first of each kind in words.
class FeedFaults {
public:
    // True when it is the first of its kind.
    bool count(const FeedFault& fault);
    void count_more(FeedFaultKind kind, std::uint64_t n, const std::string& first_detail);
    std::uint64_t count_of(FeedFaultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    const std::string& first_of(FeedFaultKind kind) const { return first_[static_cast<std::size_t>(kind)]; }
    std::uint64_t total() const;
    // "2 not_a_number, 1 time_backwards"; empty when there were none.
    std::string summary() const;

private:
    std::array<std::uint64_t, kFeedFaultKinds> counts_{};
    std::array<std::string, kFeedFaultKinds> first_{};
};

// One good line: the sample time and, per field of the table, its value in
// the feed's unit, or nothing where the line had none.
struct FeedSample {
    double time = 0;
    std::vector<std::optional<double>> values;  // indexed like feed_fields()

    std::optional<double> value(std::string_view field) const;
};

// Reads lines in order, keeping the columns of the last header and the
// last sample's time.
class FeedReader {
public:
    FeedReader();

    enum class Outcome { sample, header, comment, fault };
    struct Line {
        Outcome outcome = Outcome::comment;
        FeedSample sample;  // for a sample
        FeedFault fault{};  // for a fault
    };
    Line read(std::string_view line);

    // The next sample may take any time and any values: a new flight after
    // a lost feed.
    void forget_time()
    {
        last_time_.reset();
        last_values_.clear();
    }

private:
    Line header(std::string_view names);

    std::vector<std::size_t> columns_;  // feed_fields() index per column; empty before a header
    std::optional<double> last_time_;
    // The last sample read, refused for a jump or not: after a spike, the
    // sample that returns from it is refused too, and the one after agrees.
    std::vector<std::optional<double>> last_values_;
};

// The longest line a reader takes; longer ones are oversized.
inline constexpr std::size_t kMaxFeedLineBytes = 4096;

// The token settings of every value the sample has, in the table's order.
std::vector<TokenAssignment> sample_assignments(const FeedSample& sample);

// The panel's night lighting as the simulator's cockpit has it. An aircraft
// with an instrument light control (panel_lights_norm) decides by it: lit
// once it is turned above 0.10, unlit once it is back below 0.05. Without
// one, the sun decides (sun_angle_rad): night once the sun is 5 degrees
// below the horizon, day once it is back above 3 degrees below. Between the
// thresholds the lighting stays as it was, so a knob or a dusk at the edge
// does not flicker. docs/host-units.md gives the reasons.
class NightRule {
public:
    struct Change {
        bool night = false;
        std::string why;  // "instrument lights at 0.60", "sun 7.2 degrees below the horizon"
    };
    // The lighting after `sample`, when it differs from the lighting before
    // it (or is the first the feed decides); nothing otherwise, and for a
    // sample that carries neither field.
    std::optional<Change> update(const FeedSample& sample);
    std::optional<bool> night() const { return night_; }

private:
    std::optional<bool> night_;
};

inline constexpr double kPanelLightsOnAbove = 0.10;
inline constexpr double kPanelLightsOffBelow = 0.05;
inline constexpr double kSunNightBelowDegrees = -5;  // elevation: below the horizon is negative
inline constexpr double kSunDayAboveDegrees = -3;

}  // namespace qor::host
