// The first mistakes a newcomer makes with qorpanel get a message that says
// what to do: the nearest name for a misspelt command, option, token,
// failure or panel.cfg key, the option for a panel's module folder, a
// failure taken by the name it is listed by. Exit codes follow one rule: 2
// when the command line alone is wrong (a command, an option or an option's
// value), 1 when what it names cannot be used (a file, a module, a port).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One command line and what it must produce. Checking for must_say "" always passes, because find
// of an empty string returns 0.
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

// The native airspeed module, given to most rows as a module file rather than a panel.
const std::string kAirspeed = QOR_GAUGE_DIR "/qorasp.so";
// Appended to rows that draw, so their picture goes to the temporary directory and not into kDir,
// where the test checks that no panel.png appears.
const std::string kPng = " -o " + (std::filesystem::temp_directory_path() / "qorpanel_newcomer.png").string();
// Files the rows name, written by NewcomerFiles; "{busy_port}" in a row is a
// port this test holds.
const std::filesystem::path kFiles =
    std::filesystem::temp_directory_path() / ("qorpanel_newcomer_" + std::to_string(::getpid()));
// The command is run from this directory, so relative names in rows (cfg/panel.cfg,
// upper_case.ini, short_lines.txt) resolve here. The pid in kFiles keeps simultaneous test runs
// apart.
const std::string kDir = kFiles.string();

// Writes the files the rows name and holds a busy port. gtest calls SetUp once before any test and
// TearDown after all of them.
class NewcomerFiles : public ::testing::Environment {
public:
    // Zero until SetUp has bound the listening socket.
    static inline int busy_port = 0;

    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::create_directories(kFiles / "cfg");
        // The default panel's window with one gauge line's key misspelt.
        std::ifstream in(QOR_SOURCE_DIR "/panels/panel.cfg");
        std::ofstream out(kFiles / "cfg" / "panel.cfg");
        // Copies the shipped panel.cfg line by line, rewriting only a line that starts with
        // "gauge01=": substr(8) keeps everything after that 8-character prefix, so only the key
        // becomes "gaueg01".
        for (std::string line; std::getline(in, line);)
            out << (line.starts_with("gauge01=") ? "gaueg01=" + line.substr(8) : line) << "\n";
        // coloured.ini's window is panel.cfg, which names qor_panel.bmp, so the bitmap must sit in
        // the same folder for that row's note about its lack of see-through.
        fs::copy_file(QOR_SOURCE_DIR "/panels/qor_panel.bmp", kFiles / "cfg" / "qor_panel.bmp");
        std::ofstream(kFiles / "cfg" / "coloured.ini") << "[panel]\nwindow = panel.cfg\nbackground = 10, 20, 30\n";
        // The module is named QORASP while the file is qorasp.so, so the lookup must fail with
        // exit 1 and suggest the lower-case spelling.
        std::ofstream(kFiles / "upper_case.ini") << "[panel]\nsize = 300, 300\n[gauges]\n"
                                                    "airspeed = QORASP!QorAirspeed, 0, 0, 300\n";
        // A feed line with 3 values, which the feed row expects to be reported as too few against
        // 25.
        std::ofstream(kFiles / "short_lines.txt") << "25.13,43663,76.6\n";
        // Binding to port 0 on loopback lets the kernel choose a free port. listen makes that port
        // busy, getsockname reads back which port it was, and the socket stays open until
        // TearDown, so "serve --port" on it must fail.
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        busy_port = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        ::close(listener_);
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::filesystem::remove_all(kFiles, ignored);
    }

private:
    int listener_ = -1;
};
// Registered during static initialisation, so the files exist before the first test runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NewcomerFiles);

class NewcomerCommand : public ::testing::TestWithParam<NewcomerCase> {};

TEST_P(NewcomerCommand, SaysWhatToDo)
{
    std::string arguments = GetParam().arguments;
    if (const auto at = arguments.find("{busy_port}"); at != std::string::npos)
        arguments.replace(at, 11, std::to_string(NewcomerFiles::busy_port));
    // The shell changes to kDir first, and 2>&1 puts error messages into the same captured output
    // as the rest.
    const std::string command = "cd " + kDir + " && " + QORPANEL + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // pclose returns a wait status. A command ended by a signal maps to -1, which never equals an
    // expected exit code.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, GetParam().exit_code) << output;
    EXPECT_NE(output.find(GetParam().must_say), std::string::npos) << output;
    // Nothing is written where nothing was asked for.
    std::error_code ignored;
    // remove returns true only if the file existed, so this fails when a row left panel.png in
    // kDir. Removing it also keeps the next row from seeing it.
    EXPECT_FALSE(std::filesystem::remove(kFiles / "panel.png", ignored)) << "panel.png written; " << output;
}

// Rows rejected for their command line alone exit 2; rows naming something unusable exit 1. Rows
// that only warn or note exit 0. The single quotes in the "airspeed indicator" row are read by
// popen's shell and keep the name as one argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewcomerCommand,
    ::testing::Values(
        NewcomerCase{"misspelt_command", "rendr " + kAirspeed, 2, "unknown command 'rendr' (did you mean 'render'?)"},
        NewcomerCase{"misspelt_option", "render " QOR_SOURCE_DIR "/panels/default.ini --gauge-dri " QOR_GAU_DIR + kPng,
                     2, "unknown option '--gauge-dri' (did you mean '--gauge-dir'?)"},
        NewcomerCase{"misspelt_token", "render " + kAirspeed + " --set airsped=100" + kPng, 2,
                     "did you mean 'airspeed'?"},
        NewcomerCase{"token_far_from_any", "render " + kAirspeed + " --set warp=9" + kPng, 2,
                     "'warp'; qorpanel tokens lists them"},
        NewcomerCase{"token_value_in_words", "render " + kAirspeed + " --set airspeed=fast" + kPng, 2,
                     "--set: assignment 'airspeed=fast': value 'fast' is not a number"},
        NewcomerCase{"failure_short_of_its_name", "render " + kAirspeed + " --fail electric" + kPng, 2,
                     "did you mean 'electrical'?"},
        NewcomerCase{"misspelt_gauge_key_in_panel_cfg", "render cfg/panel.cfg" + kPng + " --gauge-dir " QOR_GAU_DIR, 0,
                     "warning: cfg/panel.cfg:24: key 'gaueg01' is not one the preview knows (did you mean "
                     "'gauge01'?); its gauge is left out"},
        NewcomerCase{"background_under_an_opaque_window",
                     "render cfg/coloured.ini" + kPng + " --gauge-dir " QOR_GAU_DIR, 0,
                     "note: cfg/coloured.ini:3: background: the window's bitmap qor_panel.bmp has no see-through"},
        NewcomerCase{"module_name_in_another_letter_case",
                     "render upper_case.ini" + kPng + " --gauge-dir " QOR_GAUGE_DIR, 1,
                     "qorasp.so is, but module names match their files' letter case here: write qorasp!QorAirspeed"},
        NewcomerCase{"feed_lines_of_too_few_fields", "render " + kAirspeed + " --feed short_lines.txt" + kPng, 1,
                     "short_lines.txt:1: not as many values as a sample has: 3 values found, 25 expected (21 without "
                     "the gear fields)"},
        NewcomerCase{"port_in_use", "serve " + kAirspeed + " --port {busy_port}", 1, "(--port 0 picks a free port)"},
        NewcomerCase{"report_without_output", "render " + kAirspeed + " --report", 0, "qorasp!QorAirspeed"},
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
