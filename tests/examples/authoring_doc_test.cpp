// docs/authoring.md shows code taken from the example gauge's files. Each
// excerpt is announced by a line `<!-- from FILE [REGION] -->` and must be,
// line for line, the lines of FILE between its two `[REGION]` marker lines
// (`// [REGION]`, `# [REGION]`, or `/* [REGION] */` inside a macro, where the
// line may end in the macro's `\`), so the tutorial cannot drift from code
// that the build compiles and the tests run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& file)
{
    std::ifstream in(file);
    EXPECT_TRUE(in) << "cannot read " << file;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool is_marker(const std::string& line, const std::string& region)
{
    static const std::regex marker(R"(^\s*(//|#|/\*)\s*\[([a-z_]+)\]\s*(\*/\s*\\?)?\s*$)");
    std::smatch match;
    if (!std::regex_match(line, match, marker) || match[2] != region) return false;
    return (match[1] == "/*") == match[3].matched;
}

// The lines between the region's markers; an error when it has not exactly two.
std::vector<std::string> region_of(const fs::path& file, const std::string& region, std::string& error)
{
    const std::vector<std::string> lines = lines_of(file);
    std::vector<std::size_t> markers;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (is_marker(lines[i], region)) markers.push_back(i);
    if (markers.size() != 2) {
        error =
            file.string() + ": region [" + region + "] has " + std::to_string(markers.size()) + " marker lines, not 2";
        return {};
    }
    return {lines.begin() + markers[0] + 1, lines.begin() + markers[1]};
}

struct Excerpt {
    std::size_t doc_line;  // of the announcing comment
    std::string file, region;
    std::vector<std::string> shown;
};

std::vector<Excerpt> excerpts_of(const fs::path& doc)
{
    static const std::regex from(R"(^<!-- from (\S+) \[([a-z_]+)\] -->$)");
    const std::vector<std::string> lines = lines_of(doc);
    std::vector<Excerpt> excerpts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(lines[i], match, from)) continue;
        Excerpt excerpt{i + 1, match[1], match[2], {}};
        std::size_t j = i + 1;
        EXPECT_TRUE(j < lines.size() && lines[j].starts_with("```"))
            << doc << ":" << j + 1 << ": a code block must follow the excerpt's comment";
        for (++j; j < lines.size() && !lines[j].starts_with("```"); ++j) excerpt.shown.push_back(lines[j]);
        excerpts.push_back(excerpt);
        i = j;
    }
    return excerpts;
}

TEST(AuthoringDoc, EveryExcerptIsTheRegionOfItsFile)
{
    const fs::path source = QOR_SOURCE_DIR;
    const fs::path doc = source / "docs/authoring.md";
    const std::vector<Excerpt> excerpts = excerpts_of(doc);
    ASSERT_FALSE(excerpts.empty()) << doc << " announces no excerpt";
    for (const Excerpt& excerpt : excerpts) {
        SCOPED_TRACE(doc.string() + ":" + std::to_string(excerpt.doc_line));
        std::string error;
        const std::vector<std::string> region = region_of(source / excerpt.file, excerpt.region, error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(excerpt.shown, region) << "the excerpt differs from " << excerpt.file << " [" << excerpt.region
                                         << "]: copy the region into the doc again";
    }
}

// The check itself: a changed line, a missing marker and a doubled one are found.
TEST(AuthoringDoc, TheCheckFindsADriftedExcerpt)
{
    const fs::path dir = fs::temp_directory_path() / ("qor_authoring_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "code.cpp")
        << "int a;\n// [part]\nint b = 1;\n// [part]\n// [twice]\n// [twice]\n// [twice]\n"
           "#define ROWS \\\n  /* [row] */ \\\n  X(1) \\\n  /* [row] */ \\\n  /* [row] \\\n";
    std::ofstream(dir / "doc.md") << "<!-- from code.cpp [part] -->\n```cpp\nint b = 2;\n```\n";
    const std::vector<Excerpt> excerpts = excerpts_of(dir / "doc.md");
    ASSERT_EQ(excerpts.size(), 1u);
    std::string error;
    EXPECT_NE(region_of(dir / "code.cpp", "part", error), excerpts[0].shown);
    EXPECT_EQ(region_of(dir / "code.cpp", "part", error), std::vector<std::string>{"int b = 1;"});
    EXPECT_TRUE(error.empty());
    region_of(dir / "code.cpp", "gone", error);
    EXPECT_NE(error.find("[gone] has 0 marker lines"), std::string::npos) << error;
    region_of(dir / "code.cpp", "twice", error);
    EXPECT_NE(error.find("[twice] has 3 marker lines"), std::string::npos) << error;
    // Inside a macro: the row between the markers; an unclosed comment is no marker.
    error.clear();
    EXPECT_EQ(region_of(dir / "code.cpp", "row", error), std::vector<std::string>{"  X(1) \\"});
    EXPECT_TRUE(error.empty()) << error;
    fs::remove_all(dir);
}

}  // namespace
