// Panel and scenario files: what a good file yields, and that every broken
// file is refused with the line at fault.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "host/panel/panel_file.h"

namespace qor::host {
namespace {

// The sample touches each section and several accepted forms at once: a comment line, a blank
// line, a trailing "; left" after a gauge, a negative x, a numeric and a named token key, and a
// failure key written in hex.
TEST(PanelFile, ReadsGaugesTokensAndFailures)
{
    const PanelFile panel = parse_panel_file(R"(# a small panel
[panel]
size = 800, 400
background = 10, 20, 30

[gauges]
gauge00 = qorasp!QorAirspeed, 20, 40, 300   ; left
gauge01 = qoralti!qorAlti, -5, 0, 250

[tokens]
61 = 120
barometric_setting = 29.92

[failures]
fail00 = 0x6
)",
                                             "p.ini");
    EXPECT_EQ(panel.width, 800);
    EXPECT_EQ(panel.height, 400);
    EXPECT_EQ(panel.background.b, 30);
    ASSERT_EQ(panel.gauges.size(), 2u);
    EXPECT_EQ(panel.gauges[0].module, "qorasp");
    EXPECT_EQ(panel.gauges[0].gauge, "QorAirspeed");
    EXPECT_EQ(panel.gauges[0].width, 300);
    EXPECT_EQ(panel.gauges[1].x, -5);
    EXPECT_EQ(panel.gauges[1].source.line, 8);
    ASSERT_EQ(panel.tokens.size(), 2u);
    // Tokens keep file order, so "61" comes first, and each value is kept as its text, "29.92",
    // not as a number.
    EXPECT_EQ(panel.tokens[1].token, "barometric_setting");
    EXPECT_EQ(panel.tokens[1].value, "29.92");
    // The value "0x6" is read as hex and gives 6; only the values of [failures] are kept, not
    // their key names.
    EXPECT_EQ(panel.failures, std::vector<std::uint32_t>{6});
}

// One refused file. The name becomes the test's name suffix, and line is the 1-based line the
// error must report, or 0 where the fault lies in the file as a whole.
struct BrokenFile {
    const char* name;
    const char* text;
    int line;
    // An empty must_say is found at position 0 of any message, so cases that quote no limit always
    // pass that check.
    const char* must_say = "";  // the limit it quotes, where a limit was passed
};

// A panel of `count` gauges, one a line from line 4.
std::string panel_of_gauges(int count)
{
    std::string text = "[panel]\nsize = 10, 10\n[gauges]\n";
    for (int i = 0; i < count; ++i) text += "g" + std::to_string(i) + " = a!b, 1, 2, 3\n";
    return text;
}

// Kept at namespace scope because a BrokenFile case below stores its c_str() pointer, which must
// outlive the test parameters.
const std::string k257Gauges = panel_of_gauges(257);

TEST(PanelFile, TakesAsManyGaugesAsThePanelMayHold)
{
    // 256 gauges is the most accepted; one more is refused at its own line in the cases below.
    EXPECT_EQ(parse_panel_file(panel_of_gauges(256), "p.ini").gauges.size(), 256u);
}

// The limits are inclusive: a panel exactly as large as allowed is a panel.
TEST(PanelFile, TakesAPanelAtExactlyItsLimits)
{
    // Each size is at the 8192 side limit, the 16777216-pixel total or both: 4096 x 4096 and 8192
    // x 2048 each come to exactly 16777216 pixels.
    for (const auto& [width, height] : {std::pair{4096, 4096}, std::pair{8192, 2048}, std::pair{2048, 8192}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // A gauge is added because a panel without one is refused; its width of 8192 also sits at
        // the gauge width limit.
        const std::string text = "[panel]\nsize = " + std::to_string(width) + ", " + std::to_string(height) +
                                 "\n[gauges]\ng = a!b, 0, 0, 8192\n";
        const PanelFile panel = parse_panel_file(text, "p.ini");
        EXPECT_EQ(panel.width, width);
        EXPECT_EQ(panel.height, height);
    }
}

class BrokenPanelFile : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(BrokenPanelFile, IsRefusedAtItsLine)
{
    try {
        parse_panel_file(GetParam().text, "broken.ini");
        // FAIL() ends the test here, so reaching this line means the broken file was read as good.
        FAIL() << "accepted";
    } catch (const PanelFileError& error) {
        // The error reports a 1-based line, and file() must give back the name passed in.
        EXPECT_EQ(error.line(), GetParam().line) << error.what();
        EXPECT_EQ(error.file(), "broken.ini");
        EXPECT_NE(std::string(error.what()).find(GetParam().must_say), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPanelFile,
    ::testing::Values(
        BrokenFile{"value_before_any_section", "size = 1, 1\n", 1},
        BrokenFile{"unknown_section", "[panel]\nsize = 10, 10\n[dials]\n", 3},
        BrokenFile{"unclosed_section_header", "[panel\n", 1},
        BrokenFile{"empty_section_header", "[]\nsize = 10, 10\n", 1},
        BrokenFile{"line_without_equals", "[panel]\nsize 10 10\n", 2},
        BrokenFile{"size_not_a_number", "[panel]\nsize = ten, 10\n", 2},
        BrokenFile{"size_out_of_range", "[panel]\nsize = 0, 10\n", 2},
        BrokenFile{"size_side_beyond_the_limit", "[panel]\nsize = 8193, 10\n", 2, "1..8192"},
        BrokenFile{"size_with_too_many_pixels", "[panel]\nsize = 4096, 4097\n", 2, "16777216 pixels in all"},
        BrokenFile{"gauge_width_beyond_the_limit", "[panel]\nsize = 10, 10\n[gauges]\ng = a!b, 1, 2, 8193\n", 4,
                   "1..8192"},
        BrokenFile{"gauge_without_bang", "[panel]\nsize = 10, 10\n[gauges]\ng = qorasp, 1, 2, 3\n", 4},
        BrokenFile{"gauge_missing_width", "[panel]\nsize = 10, 10\n[gauges]\ng = qorasp!QorAirspeed, 1, 2\n", 4},
        BrokenFile{"module_given_as_a_path", "[panel]\nsize = 10, 10\n[gauges]\ng = ../evil!x, 1, 2, 3\n", 4},
        BrokenFile{"failure_key_not_a_number",
                   "[panel]\nsize = 10, 10\n[gauges]\ng = a!b, 1, 2, 3\n[failures]\nf = pitot\n", 6},
        BrokenFile{"gauge_257_beyond_the_limit", k257Gauges.c_str(), 260, "more than 256 gauges"},
        BrokenFile{"no_gauges_at_all", "[panel]\nsize = 10, 10\n", 0},
        BrokenFile{"no_size", "[gauges]\ng = a!b, 1, 2, 3\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Steps are sorted by time, not kept in file order: the file gives [at 2.5] first, yet steps[0] is
// the [at 0] step. The event, repair and fail lines fill their own lists, while a numeric key such
// as 61 becomes a token.
TEST(Scenario, StepsComeInTimeOrder)
{
    const Scenario scenario = parse_scenario(R"([at 2.5]
61 = 100
fail = 1
[at 0]
event = gear_toggle
repair = 6
)",
                                             "s.ini");
    ASSERT_EQ(scenario.steps.size(), 2u);
    EXPECT_EQ(scenario.steps[0].at_seconds, 0.0);
    EXPECT_EQ(scenario.steps[0].events[0].token, "gear_toggle");
    EXPECT_EQ(scenario.steps[0].repair, std::vector<std::uint32_t>{6});
    EXPECT_EQ(scenario.steps[1].tokens[0].value, "100");
    EXPECT_EQ(scenario.steps[1].fail, std::vector<std::uint32_t>{1});
}

TEST(Scenario, ClicksKeepTheirPanelPixelsInFileOrder)
{
    // The second click has no space after its comma and a negative x, and both are accepted.
    const Scenario scenario = parse_scenario("[at 1]\nclick = 95, 830\nclick = -3,0\n", "s.ini");
    ASSERT_EQ(scenario.steps.size(), 1u);
    const auto& clicks = scenario.steps[0].clicks;
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].x, 95);
    EXPECT_EQ(clicks[0].y, 830);
    // The click keeps its source line, 2, as gauges do.
    EXPECT_EQ(clicks[0].source.line, 2);
    EXPECT_EQ(clicks[1].x, -3);
    EXPECT_EQ(clicks[1].y, 0);
}

TEST(Scenario, MalformedClickIsRefusedAtItsLine)
{
    // Each of these is refused: one number, three numbers, a word, a fraction, a y of 99999, and
    // nothing after the equals sign.
    for (const char* click : {"click = 95", "click = 95, 830, 1", "click = ninety, 830", "click = 95.5, 830",
                              "click = 95, 99999", "click ="}) {
        SCOPED_TRACE(click);
        try {
            parse_scenario(std::string("[at 0]\nairspeed = 80\n") + click + "\n", "s.ini");
            ADD_FAILURE() << "accepted";
        } catch (const PanelFileError& error) {
            EXPECT_EQ(error.line(), 3);
        }
    }
}

TEST(Scenario, LastMomentIsTheEndOfTheDay)
{
    // 86400 seconds, a whole day, is accepted as the last moment; 86400.5 is refused below.
    const Scenario scenario = parse_scenario("[at 0]\n61 = 80\n[at 86400]\n61 = 0\n", "s.ini");
    ASSERT_EQ(scenario.steps.size(), 2u);
    EXPECT_EQ(scenario.steps[1].at_seconds, 86400.0);
}

TEST(Scenario, BadTimeIsRefusedAtItsLine)
{
    // Each bad line stands at line 4, after a good step.
    const std::string good = "# climb\n[at 0]\n61 = 80\n";
    // Refused: a word, a negative time, a header not in the "at" form, NaN, and a time past 86400.
    for (const char* bad : {"[at soon]\n", "[at -1]\n", "[later]\n", "[at nan]\n", "[at 86400.5]\n"}) {
        SCOPED_TRACE(bad);
        try {
            parse_scenario(good + bad, "s.ini");
            ADD_FAILURE() << "accepted";
        } catch (const PanelFileError& error) {
            EXPECT_EQ(error.line(), 4);
            EXPECT_EQ(error.file(), "s.ini");
        }
    }
    // A setting before any time has no moment to happen at.
    try {
        parse_scenario("\n61 = 1\n", "s.ini");
        ADD_FAILURE() << "accepted";
    } catch (const PanelFileError& error) {
        EXPECT_EQ(error.line(), 2);
    }
}

// Failure keys the host does not know would be switched on and do nothing.
TEST(FailureKeys, UnknownKeysAreRefusedAtTheirLine)
{
    struct Row {
        const char* name;
        std::string text;
        bool scenario;
        int line;
    };
    const std::string panel_head = "[panel]\nsize = 100, 100\n[gauges]\ng = qorasp!QorAirspeed, 0, 0, 100\n";
    const Row rows[] = {
        {"panel_failure", panel_head + "[failures]\nf = 2\n", false, 6},
        {"scenario_fail", "[at 0]\nfail = 6\n[at 1]\nfail = 99\n", true, 4},
        {"scenario_repair", "[at 0]\nrepair = 0\n", true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            if (row.scenario)
                parse_scenario(row.text, "f.ini");
            else
                parse_panel_file(row.text, "f.ini");
            ADD_FAILURE() << "accepted";
        } catch (const PanelFileError& error) {
            EXPECT_EQ(error.line(), row.line);
            // The message must list the known failures; the check looks for one of their names.
            EXPECT_NE(std::string(error.what()).find("pitot-static"), std::string::npos)
                << "names the known keys: " << error.what();
        }
    }
}

TEST(Scenario, DirectoryGivenAsTheFileIsRefused)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    try {
        // temp_directory_path() is a directory, so reading it must fail with that path as the file
        // rather than yield an empty scenario.
        load_scenario(dir);
        FAIL() << "a directory was read as an empty scenario";
    } catch (const PanelFileError& error) {
        EXPECT_EQ(error.file(), dir);
    }
}

}  // namespace
}  // namespace qor::host
