/*
 * Plays a recorded flight file into a panel session one sample at a time. The constructor reads
 * forward to the start moment, folding each sample at or before it into the start state and the
 * night rule, so start_assignments and start_night describe the flight at that point. run_to then
 * alternates between advancing the clock to a sample's moment and applying it as a PanelChange,
 * reading one line ahead each time. Refused lines are counted in faults_ along the way, and the
 * first of each kind is kept with its file and line number for notes.
 */
#include "host/feed/feed_replay.h"

#include <fmt/format.h>

#include <cmath>

#include "host/panel/panel_file.h"

namespace qor::host {

FeedReplay::FeedReplay(const std::filesystem::path& file, double start_seconds, bool drives_night)
    : file_(file), in_(file), drives_night_(drives_night)
{
    // Line number 0 marks a fault of the file as a whole, not of one line.
    if (!in_) throw PanelFileError(file, 0, "cannot be read");
    read_next();
    // Every line was blank, a comment or refused.
    if (!next_) {
        // Why every line was refused: the first line of each kind of fault.
        std::string why;
        for (const std::string& line : first_fault_lines_) why += "; " + line;
        throw PanelFileError(file, 0,
                             faults_.total() ? fmt::format("holds no flight sample: {} line{} refused{}",
                                                           faults_.total(), faults_.total() == 1 ? "" : "s", why)
                                             : "holds no flight sample");
    }
    // The first sample's time is the origin; start_seconds is measured from it.
    start_time_ = next_->time;
    start_ = *next_;
    // The state at the start moment is the last sample at or before it.
    while (next_ && next_->time <= start_time_ + start_seconds) {
        start_ = *next_;
        night_rule_.update(start_);
        read_next();
    }
    // Throws only when the file ran out before the start moment; a last sample exactly at the
    // start is accepted.
    if (!next_ && start_.time < start_time_ + start_seconds)
        throw PanelFileError(file, 0,
                             fmt::format("the flight ends {:g} s after its first sample, before the start at {:g} s",
                                         start_.time - start_time_, start_seconds));
    start_time_ += start_seconds;
    start_night_ = night_rule_.night();
    last_time_ = start_.time;
    // Counts the start sample as applied.
    applied_ = 1;
}

// A line longer than a sample can be is read only as far as the reader
// needs to refuse it; the rest is skipped.
bool FeedReplay::read_line(std::string& line)
{
    line.clear();
    char c = 0;
    bool any = false;
    while (in_.get(c)) {
        any = true;
        if (c == '\n') break;
        // Keeps at most one byte past the limit, enough for FeedReader::read to see the line is
        // oversized; the rest is consumed but not stored.
        if (line.size() <= kMaxFeedLineBytes) line.push_back(c);
    }
    // A last line without a newline still counts.
    if (any) ++line_number_;
    return any;
}

void FeedReplay::read_next()
{
    next_.reset();
    std::string text;
    while (read_line(text)) {
        FeedReader::Line line = reader_.read(text);
        if (line.outcome == FeedReader::Outcome::sample) {
            next_ = std::move(line.sample);
            return;
        }
        // FeedFaults::count returns true only for the first fault of its kind, so one line per
        // kind is kept.
        if (line.outcome == FeedReader::Outcome::fault && faults_.count(line.fault))
            first_fault_lines_.push_back(fmt::format("{}:{}: {}: {}", file_.string(), line_number_,
                                                     describe(line.fault.kind), line.fault.detail));
    }
}

std::vector<std::string> FeedReplay::start_assignments() const
{
    // The tokens the start sample drives, each as the sample sets it.
    std::vector<std::string> assignments;
    for (const TokenAssignment& assignment : sample_assignments(start_))
        assignments.push_back(fmt::format("{}={}", assignment.token->number, assignment.user_value));
    return assignments;
}

void FeedReplay::run_to(ScenarioClock& clock, double seconds)
{
    // The clock reaches each sample's moment before that sample is applied, so gauges run with the
    // previous values up to it.
    while (next_ && next_->time - start_time_ <= seconds) {
        clock.run_to(std::max(0.0, next_->time - start_time_));
        PanelChange change{.source = file_.string(), .tokens = sample_assignments(*next_)};
        // The rule sees every sample, so its state stays current even when it does not drive the
        // lighting.
        if (const std::optional<NightRule::Change> night = night_rule_.update(*next_); night && drives_night_) {
            change.night = night->night;
            night_notes_.push_back(fmt::format("{}: night lighting {} at {:g} s: {}", file_.string(),
                                               night->night ? "on" : "off", next_->time - start_time_, night->why));
        }
        clock.session().apply(change);
        last_time_ = next_->time;
        ++applied_;
        read_next();
    }
    // Runs the rest of the span with the last values held.
    clock.run_to(seconds);
}

std::vector<std::string> FeedReplay::notes(double run_seconds) const
{
    std::vector<std::string> notes = first_fault_lines_;
    notes.insert(notes.end(), night_notes_.begin(), night_notes_.end());
    if (faults_.total())
        notes.push_back(fmt::format("{}: {} lines refused ({}); the panel kept the last good sample's values",
                                    file_.string(), faults_.total(), faults_.summary()));
    // Reported only when the file ended before this run's end.
    if (!next_ && last_time_ - start_time_ < run_seconds)
        notes.push_back(fmt::format("{}: the flight ends at {:g} s; the panel held its last sample to {:g} s",
                                    file_.string(), last_time_ - start_time_, run_seconds));
    return notes;
}

}  // namespace qor::host
