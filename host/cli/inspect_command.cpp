/*
 * Implements inspect, which takes exactly one module file. It builds an InspectReport with
 * inspect_module, prints it as text or as JSON, and with --extract-bitmaps writes the bitmaps from
 * that same report.
 */
#include <iostream>

#include "host/cli/commands.h"
#include "host/inspect/inspect.h"

namespace qor::host::cli {

const CommandSpec& inspect_spec()
{
    static const CommandSpec spec{
        "inspect",
        "<module file>",
        "Reads a gauge module (.gau or .so, either machine) without running it and describes its exports, gauges, "
        "element tree, calibration tables, failure lists, click areas, bitmaps and version resource.",
        {
            {"--gauge", "NAME", "only the gauge of this name"},
            {"--json", nullptr, "print the report as JSON"},
            {"--extract-bitmaps", "DIR", "also write every bitmap of the module to DIR as PNG"},
        },
        1,
        1};
    return spec;
}

int run_inspect(const Arguments& arguments)
{
    InspectOptions options;
    options.gauge = arguments.value("--gauge");
    // Token numbers are named through find_token, and a number it does not know yields an empty
    // name.
    options.token_name = [](std::uint32_t number) {
        const TokenInfo* token = find_token(number);
        return token ? std::string(token->name) : std::string();
    };
    const InspectReport report = inspect_module(arguments.positional().at(0), options);
    if (arguments.flag("--json"))
        print_json(std::cout, report);
    else
        print_report(std::cout, report);
    // Bitmaps are written only after the report is printed, so an error here still leaves the full
    // report on standard output.
    if (const auto directory = arguments.value("--extract-bitmaps")) extract_bitmaps(report, *directory);
    return 0;
}

}  // namespace qor::host::cli
