#include <iostream>

#include "host/cli/commands.h"

namespace qor::host::cli {

const CommandSpec& inspect_spec()
{
    static const CommandSpec spec{"inspect", "<module file>",
                                  "Reads a gauge module (.gau or .so, either machine) without running it and describes "
                                  "its exports, gauges, element tree, tables, click areas, bitmaps and version.",
                                  {}, 1, 1};
    return spec;
}

int run_inspect(const Arguments&)
{
    std::cerr << "qorpanel inspect: not available in this build yet\n";
    return kRunFailure;
}

}  // namespace qor::host::cli
