// docs/host-units.md shows the token table that the host, `qorpanel tokens`
// and the live page read (frame/token_table.h): its table is what
// `qorpanel tokens --markdown` prints, so a token added, removed or changed in
// the table without the doc fails here, naming the line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/engine/tokens.h"

namespace qor::host {
namespace {

constexpr const char* kAnnouncement = "<!-- qorpanel tokens --markdown -->";

std::vector<std::string> lines_of(std::istream& in)
{
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The table lines after the announcing comment; empty when it is missing.
std::vector<std::string> documented_table()
{
    std::ifstream doc(QOR_SOURCE_DIR "/docs/host-units.md");
    EXPECT_TRUE(doc) << "cannot read docs/host-units.md";
    const std::vector<std::string> lines = lines_of(doc);
    std::vector<std::string> table;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != kAnnouncement) continue;
        for (std::size_t j = i + 1; j < lines.size() && lines[j].starts_with("|"); ++j) table.push_back(lines[j]);
        break;
    }
    return table;
}

TEST(HostUnitsDoc, ShowsTheTokenTableAsTheHostHasIt)
{
    std::istringstream generated(token_table_markdown());
    const std::vector<std::string> expected = lines_of(generated);
    const std::vector<std::string> documented = documented_table();
    ASSERT_FALSE(documented.empty()) << "docs/host-units.md has no table after " << kAnnouncement;
    for (std::size_t i = 0; i < std::max(expected.size(), documented.size()); ++i) {
        const std::string doc_line = i < documented.size() ? documented[i] : "(no line)";
        const std::string table_line = i < expected.size() ? expected[i] : "(no line)";
        EXPECT_EQ(doc_line, table_line) << "line " << i + 1 << " of the token table in docs/host-units.md differs "
                                        << "from the host's: paste the output of `qorpanel tokens --markdown`";
    }
}

}  // namespace
}  // namespace qor::host
