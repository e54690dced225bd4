// docs/host-units.md lists the token table that the host, `qorpanel tokens`
// and the live page read: a token added to the table without its line there
// (or a line left for a token taken out) fails here, naming the token.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "host/engine/tokens.h"

namespace qor::host {
namespace {

// Token number to name, from the doc's table rows "| 61 | airspeed | ...".
std::map<std::uint32_t, std::string> documented_tokens()
{
    std::ifstream doc(QOR_SOURCE_DIR "/docs/host-units.md");
    EXPECT_TRUE(doc) << "cannot read docs/host-units.md";
    static const std::regex row(R"(^\| (\d+) \| ([a-z_0-9]+) \|)");
    std::map<std::uint32_t, std::string> tokens;
    for (std::string line; std::getline(doc, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) tokens[std::stoul(match[1])] = match[2];
    }
    return tokens;
}

TEST(HostUnitsDoc, ListsEveryTokenOfTheTableByNumberAndName)
{
    std::map<std::uint32_t, std::string> documented = documented_tokens();
    for (const TokenInfo& token : token_table()) {
        SCOPED_TRACE(token.name);
        const auto line = documented.find(token.number);
        ASSERT_NE(line, documented.end()) << "docs/host-units.md has no line for token " << token.number;
        EXPECT_EQ(line->second, token.name);
        documented.erase(line);
    }
    for (const auto& [number, name] : documented)
        ADD_FAILURE() << "docs/host-units.md lists token " << number << " (" << name << "), which the host lacks";
}

}  // namespace
}  // namespace qor::host
