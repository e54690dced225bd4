/*
 * Defines the tokens command: its spec takes one flag, and its runner prints the host's token
 * table either as the markdown text from token_table_markdown or as a fixed-width table. The plain
 * table has one row per token, plus a second row for each token whose gauges receive a converted
 * value.
 */
#include <cstdio>

#include "host/cli/commands.h"

namespace qor::host::cli {

const CommandSpec& tokens_spec()
{
    static const CommandSpec spec{"tokens",
                                  "",
                                  "Lists the simulator variables the host provides, with units and defaults.",
                                  {{"--markdown", nullptr, "print the table as docs/host-units.md shows it"}},
                                  0,
                                  0};
    // The spec is built once on first use and returned by reference.
    return spec;
}

int run_tokens(const Arguments& arguments)
{
    if (arguments.flag("--markdown")) {
        std::fputs(token_table_markdown().c_str(), stdout);
        return 0;
    }
    std::printf("%-5s  %-22s %-7s  %-10s  %s\n", "token", "name", "type", "default", "quantity and unit");
    for (const TokenInfo& token : token_table()) {
        std::printf("%-5u  %-22s %-7s  %-10g  %s, %s\n", token.number, token.name,
                    token.type == TokenType::int32 ? "int32" : "float64", token.default_user, token.quantity,
                    token.user_unit);
        // The extra row shows the conversion: the user value times user_scale plus user_offset
        // gives what gauges receive in raw_unit, and %+g prints the offset with its sign.
        if (token.has_conversion())
            std::printf("%-5s  %-22s %-7s  %-10s  gauges receive %s: user x %g %+g\n", "", "", "", "", token.raw_unit,
                        token.user_scale, token.user_offset);
    }
    return 0;
}

}  // namespace qor::host::cli
