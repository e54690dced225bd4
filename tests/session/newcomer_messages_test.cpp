// The first mistakes a newcomer makes with qorpanel get a message that says
// what to do: the nearest name for a misspelt token or failure, the option
// for a panel's module folder, a failure taken by the name it is listed by.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct NewcomerCase {
    const char* name;
    std::string arguments;
    int exit_code;
    const char* must_say;  // "" for nothing in particular
};

std::ostream& operator<<(std::ostream& out, const NewcomerCase& c)
{
    return out << c.name;
}

const std::string kAirspeed = QOR_GAUGE_DIR "/qorasp.so";
const std::string kPng = " -o " + (std::filesystem::temp_directory_path() / "qorpanel_newcomer.png").string();

class NewcomerCommand : public ::testing::TestWithParam<NewcomerCase> {};

TEST_P(NewcomerCommand, SaysWhatToDo)
{
    const std::string command = std::string(QORPANEL) + " " + GetParam().arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, GetParam().exit_code) << output;
    EXPECT_NE(output.find(GetParam().must_say), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewcomerCommand,
    ::testing::Values(
        NewcomerCase{"misspelt_token", "render " + kAirspeed + " --set airsped=100" + kPng, 1,
                     "did you mean 'airspeed'?"},
        NewcomerCase{"token_far_from_any", "render " + kAirspeed + " --set warp=9" + kPng, 1,
                     "'warp'; qorpanel tokens lists them"},
        NewcomerCase{"failure_by_name", "render " + kAirspeed + " --fail electrical --report" + kPng, 0, "zero"},
        NewcomerCase{"failure_by_name_with_a_space", "render " + kAirspeed + " --fail 'airspeed indicator'" + kPng, 0,
                     ""},
        NewcomerCase{"misspelt_failure", "render " + kAirspeed + " --fail electricl" + kPng, 2,
                     "did you mean 'electrical'?"},
        NewcomerCase{"panel_without_gauge_dir", "render " QOR_SOURCE_DIR "/panels/default.ini" + kPng, 1,
                     "--gauge-dir DIR names the folder of the module files"},
        NewcomerCase{"output_named_for_another_format", "render " + kAirspeed + " -o x.jpg", 2,
                     "--output 'x.jpg': write a .png"},
        NewcomerCase{"animation_of_no_seconds", "render " + kAirspeed + " --animate 0" + kPng, 0,
                     "note: --animate 0 draws one still picture"},
        NewcomerCase{"gauge_wholly_off_the_panel",
                     "render " QOR_SOURCE_DIR "/tests/session/off_panel.ini --gauge-dir " QOR_GAUGE_DIR + kPng, 0,
                     "off_panel.ini:4: qorasp!QorAirspeed at 500, 20 lies wholly outside the 400 x 300 panel"},
        NewcomerCase{"gauge_dir_with_a_module_file", "render " + kAirspeed + " --gauge-dir /tmp" + kPng, 2,
                     "--gauge-dir applies to a panel file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
