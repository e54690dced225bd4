// The qorpanel command as a user runs it: what it prints for clicks and
// renders, and that bad input ends with a message naming the file or option.
#include <gtest/gtest.h>

#include "tests/support/command_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

using qor::test::CommandRun;
using qor::test::qorpanel;

// The native altimeter module, the default subject of these tests.
const std::string kAltimeter = QOR_GAUGE_DIR "/qoralti.so";

// x and y are the pixel passed to the click command; must_say is a line its report must contain.
struct ClickCase {
    const char* name;
    int x, y;
    const char* must_say;
};

class KnobClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(KnobClick, ReportsTheAreaTheEventAndTheTokenChange)
{
    const CommandRun run = qorpanel("click " + kAltimeter + " " + std::to_string(GetParam().x) + " " +
                                    std::to_string(GetParam().y) + " --follow 0");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(GetParam().must_say), std::string::npos) << run.output;
}

// Both knob rows click at y 320: x 130 lowers the baro setting by 0.01 and x 185 raises it by
// 0.01. A click on the face or outside the gauge still exits 0 and only says nothing answered.
INSTANTIATE_TEST_SUITE_P(
    Altimeter, KnobClick,
    ::testing::Values(ClickCase{"left_half_sets_down", 130, 320, "baro_setting         ( 76)  29.92 -> 29.91 inHg"},
                      ClickCase{"right_half_sets_up", 185, 320, "baro_setting         ( 76)  29.92 -> 29.93 inHg"},
                      ClickCase{"face_sends_nothing", 150, 150, "no click area answers there"},
                      ClickCase{"outside_the_gauge", 400, 400, "no gauge there"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QorpanelCommand, RendersAModuleToAPng)
{
    const auto output = std::filesystem::temp_directory_path() / "qorpanel_command_test.png";
    // Checks only the file's start: a PNG signature carries "PNG" in bytes 1 to 3.
    const CommandRun run = qorpanel("render " + kAltimeter + " --set altitude=1000 --seconds 1 -o " + output.string());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::ifstream png(output, std::ios::binary);
    // Zero-initialised, so a missing or short file compares unequal instead of reading leftover
    // bytes.
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    std::filesystem::remove(output);
}

// A value that is not finite is taken, and said so with where it came from.
TEST(QorpanelCommand, NonFiniteValuesAreTakenWithANote)
{
    namespace fs = std::filesystem;
    const fs::path panel = fs::temp_directory_path() / ("qorpanel_nan_" + std::to_string(::getpid()) + ".ini");
    const fs::path scenario = fs::temp_directory_path() / ("qorpanel_inf_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(panel) << "[panel]\nsize = 200, 200\n[gauges]\nalt = qoralti!qorAlti, 0, 0, 150\n[tokens]\n"
                            "altitude = -inf\n";
    std::ofstream(scenario) << "[at 0.5]\naltitude = inf\n";
    const std::string picture = (fs::temp_directory_path() / "qorpanel_nan.png").string();
    const CommandRun run = qorpanel("render " + panel.string() + " --gauge-dir " QOR_GAUGE_DIR " --set airspeed=nan" +
                                    " --scenario " + scenario.string() + " --seconds 1 -o " + picture);
    // Non-finite values give notes, not errors: the run still exits 0.
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const std::string& note : {std::string("note: --set airspeed=nan: airspeed = nan is not a finite number"),
                                    "note: " + panel.string() + ":6: altitude = -inf is not a finite number",
                                    "note: " + scenario.string() + ":2: altitude = inf is not a finite number"})
        EXPECT_NE(run.output.find(note), std::string::npos) << note << "\n" << run.output;
    fs::remove(panel);
    fs::remove(scenario);
    fs::remove(picture);
}

// "-o -" writes the picture to standard output and nothing else there.
TEST(QorpanelCommand, RendersToStandardOutput)
{
    // Standard error goes to /dev/null, so everything read from the pipe is what the command wrote
    // to standard output.
    const std::string command = std::string(QORPANEL) + " render " + kAltimeter + " --seconds 0 -o - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string png;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) png.append(buffer.data(), n);
    // pclose gives 0 only when the command exited with status 0.
    EXPECT_EQ(pclose(pipe), 0);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // A PNG ends with the IEND chunk, whose 4-byte type is followed by a 4-byte CRC, so "IEND"
    // sits 8 bytes from the end; any byte written after the picture would move it.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND") << "nothing follows the picture";
}

// A long animation reports frames done and time left, a plain line at a
// time when stderr is no terminal.
TEST(QorpanelCommand, LongAnimationReportsItsProgress)
{
    const auto output =
        std::filesystem::temp_directory_path() / ("qorpanel_progress_" + std::to_string(::getpid()) + ".png");
    // 96 seconds at 60 frames a second is 5760 frames, the total the progress regex expects.
    const CommandRun run = qorpanel("render " QOR_SOURCE_DIR "/panels/default.ini --gauge-dir " QOR_GAUGE_DIR
                                    " --scenario " QOR_SOURCE_DIR "/panels/circuit.ini --animate 96 --fps 60 -o " +
                                    output.string());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::regex progress(R"(rendering: \d+/5760 frames, \d+:\d\d left\n)");
    EXPECT_TRUE(std::regex_search(run.output, progress)) << run.output;
    // CommandRun's output is not a terminal, so progress must come as whole lines with no carriage
    // return.
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << "no bar drawn in place off a terminal";
    std::filesystem::remove(output);
}

// A render shorter than its scenario says which steps it never reached.
TEST(QorpanelCommand, ScenarioStepsAfterTheEndOfTheRunAreNamed)
{
    const auto dir = std::filesystem::temp_directory_path();
    const auto scenario = dir / "qorpanel_late_steps.ini";
    const auto output = dir / "qorpanel_late_steps.png";
    std::ofstream(scenario) << "[at 0]\naltitude = 100\n[at 5]\naltitude = 200\n[at 9]\naltitude = 300\n";
    const CommandRun run =
        qorpanel("render " + kAltimeter + " --scenario " + scenario.string() + " --seconds 2 -o " + output.string());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(
        run.output.find("qorpanel_late_steps.ini:3: this step and 1 after it come after the end of the run (2 s)"),
        std::string::npos)
        << run.output;
    std::filesystem::remove(scenario);
    std::filesystem::remove(output);
}

// A scenario's opening values are on the first picture: the needle stands
// where --set puts it, not on its way there from the panel's default.
TEST(QorpanelCommand, ScenarioOpeningValuesAreOnTheFirstPicture)
{
    const auto dir = std::filesystem::temp_directory_path();
    const auto scenario = dir / "qorpanel_opening.ini";
    const auto output = dir / "qorpanel_opening.png";
    std::ofstream(scenario) << "[at 0]\nairspeed = 0\n[at 1]\nairspeed = 50\n";
    const std::string airspeed = QOR_GAUGE_DIR "/qorasp.so";
    // Takes the report line that starts at "needle" and runs up to the next newline. If there is
    // no needle line, it returns the whole report.
    const auto needle_line = [](const std::string& report) {
        const std::size_t at = report.find("needle");
        return at == std::string::npos ? report : report.substr(at, report.find('\n', at) - at);
    };
    const CommandRun set =
        qorpanel("render " + airspeed + " --set airspeed=0 --seconds 0 --report -o " + output.string());
    const CommandRun opened = qorpanel("render " + airspeed + " --scenario " + scenario.string() +
                                       " --seconds 0 --report -o " + output.string());
    EXPECT_EQ(opened.exit_code, 0) << opened.output;
    // The --set run is the reference: it must put the needle at value 0. The scenario run at 0
    // seconds must then give the same needle line.
    EXPECT_NE(needle_line(set.output).find("value 0 "), std::string::npos) << set.output;
    EXPECT_EQ(needle_line(opened.output), needle_line(set.output));
    std::filesystem::remove(scenario);
    std::filesystem::remove(output);
}

// The shipped file itself, its code run in the emulator: the needle's value
// is the callback's, knots times 1.852.
TEST(QorpanelCommand, RendersTheShippedGau)
{
    const std::string gau = QOR_GAU_DIR "/qorasp.gau";
    // Unlike the load tests, a missing win32 build fails this test rather than skipping it.
    ASSERT_TRUE(std::filesystem::exists(gau)) << gau << " is not built (build the win32 preset)";
    const auto output = std::filesystem::temp_directory_path() / "qorpanel_command_test_gau.png";
    const CommandRun run = qorpanel("render " + gau + " --set airspeed=100 --report -o " + output.string());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // 100 knots times 1.852 is 185.2, the value the emulated callback must return.
    EXPECT_NE(run.output.find("value 185.2 "), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(output));
    std::filesystem::remove(output);
}

// A value far beyond any scale pushes a ball or a card off its gauge; the
// picture is still drawn.
TEST(QorpanelCommand, HugeFiniteValuesStillDraw)
{
    const auto output = std::filesystem::temp_directory_path() / "qorpanel_huge_values.png";
    // The attitude and vertical-speed modules get pitch 1e9 and slip -1e12. Each must still exit
    // 0, and SCOPED_TRACE names the module that fails.
    for (const std::string module : {"qoratti", "qorvsi"}) {
        SCOPED_TRACE(module);
        const CommandRun run = qorpanel("render " QOR_GAUGE_DIR "/" + module +
                                        ".so --set pitch=1e9 --set slip=-1e12 --seconds 0.1 -o " + output.string());
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
    std::filesystem::remove(output);
}

// Each command's help quotes the limits its options are checked against.
TEST(QorpanelCommand, HelpQuotesTheLimits)
{
    const CommandRun run = qorpanel("render --help");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The usage line, the name of an option, and the range texts the help must quote.
    for (const char* limit : {"usage: qorpanel render <panel.ini | panel.cfg | module file>", "--width PIXELS",
                              "1 to 8192", "0 to 3600", "up to 600", "1 to 60"})
        EXPECT_NE(run.output.find(limit), std::string::npos) << limit << "\n" << run.output;
}

// panel_text is written to a per-row .ini file, whose path replaces {panel} in arguments.
struct BadInput {
    const char* name;
    std::string panel_text;  // written to a panel file when not empty
    std::string arguments;   // {panel} stands for that file
    int exit_code;
    const char* must_say;
};

// A value at either end of an option's range is taken.
TEST(QorpanelCommand, OptionsTakeTheEndsOfTheirRanges)
{
    const std::string picture = (std::filesystem::temp_directory_path() / "qorpanel_range_ends.png").string();
    // Each run sits on the edge of a range: width 1 is the low end of 1 to 8192, fps 1 the low end
    // of 1 to 60, and click seconds 600 the top of 0 to 600. The BadCommand rows test the values
    // just past these edges.
    for (const std::string& arguments : {"render " + kAltimeter + " --width 1 --seconds 0 -o " + picture,
                                         "render " + kAltimeter + " --width 32 --animate 0.1 --fps 1 -o " + picture,
                                         "click " + kAltimeter + " 150 150 --seconds 600 --follow 0"}) {
        SCOPED_TRACE(arguments);
        const CommandRun run = qorpanel(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
    std::filesystem::remove(picture);
}

class BadCommand : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadCommand, EndsWithAMessageNamingTheFault)
{
    // Named after the row, so each row has its own file. remove at the end returns false without
    // error for rows that never wrote one.
    const auto panel = std::filesystem::temp_directory_path() / ("qorpanel_" + std::string(GetParam().name) + ".ini");
    std::string arguments = GetParam().arguments;
    if (!GetParam().panel_text.empty()) {
        std::ofstream(panel) << GetParam().panel_text;
        // Replaces 7 characters, the length of "{panel}". A row with text but no {panel} would
        // make find return npos, and replace would throw std::out_of_range.
        arguments.replace(arguments.find("{panel}"), 7, panel.string());
    }
    const CommandRun run = qorpanel(arguments);
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.output;
    EXPECT_NE(run.output.find(GetParam().must_say), std::string::npos) << run.output;
    std::filesystem::remove(panel);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommand,
    ::testing::Values(
        BadInput{"unknown_command", "", "fly", 2, "unknown command 'fly'"},
        BadInput{"unknown_option", "", "render " + kAltimeter + " --colour red", 2, "unknown option '--colour'"},
        BadInput{"bad_width", "", "render " + kAltimeter + " --width wide", 2, "--width: 'wide'"},
        BadInput{"width_given_twice", "", "render " + kAltimeter + " --width 100 --width 200", 2,
                 "--width given twice"},
        BadInput{"fps_just_past_its_limit", "", "render " + kAltimeter + " --animate 1 --fps 61", 2,
                 "--fps: 61 is outside 1..60"},
        BadInput{"click_seconds_just_past_their_limit", "", "click " + kAltimeter + " 150 150 --seconds 600.5", 2,
                 "--seconds: 600.5 is outside the range 0 to 600"},
        BadInput{"click_x_not_a_number", "", "click " + kAltimeter + " left 10", 2, "X: 'left' is not a whole number"},
        BadInput{"width_that_makes_too_large_a_picture", "", "render " + kAltimeter + " --width 5000", 2,
                 "--width 5000: the gauge would be 5000 x 5661 pixels; a picture may be at most 8192 x 8192 pixels"},
        BadInput{"missing_module", "", "render /nonexistent/qorasp.so", 1, "/nonexistent/qorasp.so"},
        BadInput{"unknown_token", "", "render " + kAltimeter + " --set warp=9", 2, "warp"},
        BadInput{"gauge_not_in_module", "", "render " + kAltimeter + " --gauge qorAltimeter", 1, "qorAlti"},
        BadInput{"unknown_failure_key", "", "render " + kAltimeter + " --fail 42", 2,
                 "--fail: '42' is not a failure key"},
        BadInput{"directory_as_scenario", "",
                 "render " + kAltimeter + " --scenario " + std::filesystem::temp_directory_path().string(), 1,
                 "is a directory"},
        BadInput{"gauge_dir_without_any_module",
                 "[panel]\nsize = 100, 100\n[gauges]\nalt = qoralti!qorAlti, 0, 0, 100\n",
                 "render {panel} --skip-missing --gauge-dir " QOR_SOURCE_DIR "/docs", 1,
                 "no gauge of the panel has a module file"},
        BadInput{"gauge_dir_that_is_a_file", "[panel]\nsize = 100, 100\n[gauges]\nalt = qoralti!qorAlti, 0, 0, 100\n",
                 "render {panel} --skip-missing --gauge-dir " QOR_SOURCE_DIR "/README.md", 1,
                 "README.md is not a directory"},
        BadInput{
            "gauge_dir_that_does_not_exist", "[panel]\nsize = 100, 100\n[gauges]\nalt = qoralti!qorAlti, 0, 0, 100\n",
            "render {panel} --skip-missing --gauge-dir /nonexistent/gauges", 1, "/nonexistent/gauges does not exist"},
        BadInput{"unknown_failure_key_in_panel",
                 "[panel]\nsize = 100, 100\n[gauges]\nalt = qoralti!qorAlti, 0, 0, 100\n[failures]\nf = 5\n",
                 "render {panel} --gauge-dir " QOR_GAUGE_DIR, 1, ".ini:6:"},
        BadInput{"panel_line_at_fault", "[panel]\nsize = 100, 100\n[gauges]\nalt = qoralti!qorAlti, 0, 0\n",
                 "render {panel}", 1, ".ini:4:"},
        BadInput{"panel_gauge_not_found", "[panel]\nsize = 100, 100\n[gauges]\nalt = qoralti!nothing, 0, 0, 100\n",
                 "render {panel} --strict --gauge-dir " QOR_GAUGE_DIR, 1, ".ini:4:"},
        BadInput{"prefer_neither_gau_nor_so", "[panel]\nsize = 100, 100\n", "render {panel} --prefer dll", 2,
                 "--prefer: expected 'gau' or 'so'"},
        BadInput{"gauges_together_beyond_the_placed_pixel_limit",
                 "[panel]\nsize = 100, 100\n[gauges]\nalt = qoralti!qorAlti, 0, 0, 7000\n"
                 "asp = qorasp!QorAirspeed, 0, 0, 7000\n",
                 "render {panel} --gauge-dir " QOR_GAUGE_DIR, 1, ".ini:5: with this gauge the panel's gauges cover"},
        BadInput{"output_onto_a_device", "", "render " + kAltimeter + " -o /dev/null", 1,
                 "/dev/null: is a character device"},
        BadInput{"bitmaps_extracted_to_an_unwritable_place", "",
                 "inspect " + kAltimeter + " --extract-bitmaps /proc/qorpanel-bitmaps", 1,
                 "qorpanel inspect: /proc/qorpanel-bitmaps: cannot make the folder for the bitmaps"},
        BadInput{"module_that_is_a_device", "", "render /dev/zero", 1,
                 "/dev/zero: cannot read the file: is a character device"},
        BadInput{"panel_module_missing_in_both_forms",
                 "[panel]\nsize = 100, 100\n[gauges]\nalt = qornothing!qorAlti, 0, 0, 100\n",
                 "render {panel} --gauge-dir " QOR_GAUGE_DIR, 1, "qornothing.gau nor qornothing.so"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO given as panel, module or scenario is refused by its kind without
// being opened (opening one blocks until a writer comes).
TEST(QorpanelCommand, FifosAreRefusedWithoutWaiting)
{
    const auto fifo = std::filesystem::temp_directory_path() / ("qorpanel_fifo_" + std::to_string(::getpid()));
    // Mode 0600 limits the FIFO to its owner. The test aborts if it cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& arguments : {"render " + fifo.string(), "inspect " + fifo.string(),
                                         "render " + kAltimeter + " --scenario " + fifo.string()}) {
        SCOPED_TRACE(arguments);
        const CommandRun run = qorpanel(arguments, true);
        // Each of the three uses must exit 1 and name both the path and its kind.
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_NE(run.output.find(fifo.string() + ": "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("is a FIFO, not a regular file"), std::string::npos) << run.output;
    }
    std::filesystem::remove(fifo);
}

}  // namespace

namespace qor::host {
namespace {

// Ctrl-C while a long animation is being written: the command ends by the
// signal, and neither the output file nor its temporary file remains.
TEST(QorpanelCommand, InterruptedAnimationLeavesNoFile)
{
    namespace fs = std::filesystem;
    // A folder of its own, so that afterwards any file at all in it, the output or a temporary
    // one, counts as left behind.
    const fs::path dir = fs::temp_directory_path() / ("qor_interrupt_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string output = (dir / "long.png").string();
    // The child sends its output to /dev/null and replaces itself with a 600-second animation into
    // dir. _exit(127) is reached only if execl fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(QORPANEL, "qorpanel", "render", QOR_SOURCE_DIR "/panels/default.ini", "--gauge-dir", QOR_GAUGE_DIR,
                "--animate", "600", "-o", output.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until several frames are in the temporary file.
    bool writing = false;
    // Polls every 50 ms for at most 400 rounds, 20 seconds in all, until some file in dir exceeds
    // 600000 bytes.
    for (int wait = 0; wait < 400 && !writing; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            writing = writing || entry.file_size() > 600000;
    }
    EXPECT_TRUE(writing);
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The command must end by SIGINT itself, not exit with a code after catching it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    // gtest evaluates the streamed message only on failure, so the iterator is dereferenced only
    // when a leftover file exists, and it names that file.
    EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qor::host
