// A recorded flight played back on a panel: the feed file read line by line
// as the panel's time reaches each sample (a file of hours holds only the
// next sample in memory). A sample's moment on the panel is its sample time
// less that of the replay's start.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/feed/flight_feed.h"
#include "host/session/scenario_clock.h"

namespace qor::host {

class FeedReplay {
public:
    // Opens the file and reads up to the sample in force at `start_seconds`
    // of the flight (the start state). Throws PanelFileError naming the file
    // when it cannot be read or holds no sample from that moment on.
    // With `drives_night` the samples also drive the panel's night lighting
    // (NightRule).
    FeedReplay(const std::filesystem::path& file, double start_seconds = 0, bool drives_night = false);

    // The start state as token assignments ("61=96.41"), for the session to
    // apply before its gauges start, so the first picture already shows
    // the flight.
    std::vector<std::string> start_assignments() const;
    // The night lighting at the start, as the samples so far decide it;
    // nothing when they carry no lighting field.
    std::optional<bool> start_night() const { return start_night_; }

    // Runs the panel (through `clock`, which also plays any scenario) up to
    // `seconds` after the start, applying each sample at its moment.
    void run_to(ScenarioClock& clock, double seconds);

    const FeedFaults& faults() const { return faults_; }
    std::uint64_t samples_applied() const { return applied_; }
    // The file's last sample came before this run's end.
    bool ended() const { return !next_; }
    // What a person should know: the first refused line of each kind with
    // its line number, a count of refused lines, where the feed ended, when
    // the night lighting changed.
    std::vector<std::string> notes(double run_seconds) const;

private:
    // The next good sample into next_, counting refused lines on the way.
    void read_next();
    bool read_line(std::string& line);

    std::filesystem::path file_;
    std::ifstream in_;
    int line_number_ = 0;
    FeedReader reader_;
    FeedFaults faults_;
    std::vector<std::string> first_fault_lines_;  // "flight.txt:12: ..."
    std::optional<FeedSample> next_;
    FeedSample start_;
    double start_time_ = 0;
    double last_time_ = 0;
    std::uint64_t applied_ = 0;
    bool drives_night_ = false;
    NightRule night_rule_;
    std::optional<bool> start_night_;
    std::vector<std::string> night_notes_;
};

}  // namespace qor::host
