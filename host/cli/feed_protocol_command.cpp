/*
 * Implements feed-protocol, which takes no positional arguments. With --fields it lists each field
 * of the flight feed and what that field drives, and writes no XML. Otherwise it builds the
 * FlightGear generic-protocol XML with flightgear_protocol and sends it to the --output file or,
 * without that option, to standard output.
 */
#include <iostream>

#include "host/cli/commands.h"
#include "host/feed/flight_feed.h"
#include "host/panel/output_file.h"

namespace qor::host::cli {

const CommandSpec& feed_protocol_spec()
{
    static const CommandSpec spec = [] {
        CommandSpec s{"feed-protocol",
                      "",
                      "Writes the FlightGear generic-protocol file for qorpanel's flight feed (copy it to "
                      "FlightGear's Protocol/ folder as qorpanel.xml), or with --fields lists the feed's fields.",
                      {},
                      0,
                      0};
        s.options.push_back(
            {"--output", "FILE", "write the protocol file here instead of standard output", false, "-o"});
        s.options.push_back({"--fixed-gear", nullptr,
                             "for an aircraft whose gear is fixed (FlightGear's c172p): leave out the gear legs and "
                             "handle, so the panel's own gear systems and the lever's clicks keep them"});
        s.options.push_back({"--fields", nullptr,
                             "list each field instead: its name, unit, FlightGear property and the token it drives"});
        return s;
    }();
    return spec;
}

int run_feed_protocol(const Arguments& arguments)
{
    if (arguments.flag("--fields")) {
        for (const FeedField& field : feed_fields()) {
            const TokenInfo* token = find_token(field.token);
            // The special targets are checked first, so a field aimed at the sample time, the
            // clock or the lighting is described by its target. Only after those is the looked-up
            // token used. A field whose token number is unknown to find_token drives 'nothing'.
            const std::string drives = field.target == FeedTarget::sample_time   ? "the sample's time"
                                       : field.target == FeedTarget::time_of_day ? "the clock (3, 4, 5)"
                                       : field.target == FeedTarget::lighting
                                           ? "the panel's night lighting (--night auto)"
                                       : token ? std::string(token->name) + " (" + std::to_string(token->number) + ")"
                                               : "nothing";
            // Fields left out of the protocol are still listed, marked as header only.
            std::cout << field.name << (field.in_protocol ? "" : " (header only)") << "\n  " << field.unit << "\n  "
                      << field.property << "\n  -> " << drives << "\n";
        }
        return 0;
    }
    // --fixed-gear is passed to flightgear_protocol as a plain bool.
    const std::string xml = flightgear_protocol(arguments.flag("--fixed-gear"));
    if (const auto output = arguments.value("--output")) {
        // The XML's bytes are written as they are, without the string's terminating null.
        write_whole_file(*output, {reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()});
        // "-o -": the file is standard output, so what is said goes to stderr.
        std::ostream& said = *output == OutputFile::kStandardOutput ? std::cerr : std::cout;
        said << *output << ": FlightGear protocol 'qorpanel', " << feed_fields().size() << " fields known\n";
    } else {
        // Without --output only the XML reaches standard output, with no status line, so it can be
        // redirected straight into a file.
        std::cout << xml;
    }
    return 0;
}

}  // namespace qor::host::cli
