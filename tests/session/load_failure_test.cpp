// A gauge whose module cannot load — missing, damaged, not a module, or
// without the gauge the panel names — takes its place on the panel stopped,
// its error naming the panel file's line, and the rest of the panel runs
// and is drawn. `render` writes the picture and names the gauge; it exits 1
// only with --strict.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/session/panel_session.h"
#include "tests/support/command_run.h"

namespace qor::host {
namespace {

namespace fs = std::filesystem;

struct LoadFailureCase {
    const char* name;
    const char* gauge_line;  // the broken gauge's line of the panel file
    // Called by panel_with after qoralti.gau is copied in and before panel.ini is written, so it
    // decides what, if anything, stands in the directory as the broken gauge's module.
    void (*make)(const fs::path& dir);
    EngineErrorCode code;
};

// Copies the first keep bytes of the built qorasp.gau into dir. keep 1000 leaves a truncated
// module; std::string::npos makes substr copy the whole file, since substr clamps the count to the
// string's length.
void copy_of_the_airspeed_module(const fs::path& dir, std::size_t keep)
{
    std::ifstream in(fs::path(QOR_GAU_DIR) / "qorasp.gau", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "qorasp.gau", std::ios::binary) << bytes.substr(0, keep);
}

// The first three rows all end in module_unloadable: no qormissing file is made, a 1000-byte cut
// of qorasp.gau, or a text file starting with "MZ". Only the last row ships the whole module, and
// it names NoSuchGauge, so it reports gauge_not_found.
const LoadFailureCase kLoadFailures[] = {
    {"module_file_missing", "airspeed = qormissing!QorAirspeed, 0, 0, 300", [](const fs::path&) {},
     EngineErrorCode::module_unloadable},
    {"module_file_cut_short", "airspeed = qorasp!QorAirspeed, 0, 0, 300",
     [](const fs::path& dir) { copy_of_the_airspeed_module(dir, 1000); }, EngineErrorCode::module_unloadable},
    {"not_a_module_file", "airspeed = qorasp!QorAirspeed, 0, 0, 300",
     [](const fs::path& dir) { std::ofstream(dir / "qorasp.gau") << "MZ but nothing after\n"; },
     EngineErrorCode::module_unloadable},
    {"gauge_not_in_the_module", "airspeed = qorasp!NoSuchGauge, 0, 0, 300",
     [](const fs::path& dir) { copy_of_the_airspeed_module(dir, std::string::npos); },
     EngineErrorCode::gauge_not_found},
};

// Lets gtest print a row by its name in failure messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const LoadFailureCase& row)
{
    return out << row.name;
}

fs::path panel_with(const LoadFailureCase& row)
{
    // One directory per row, emptied first so that a file left by an earlier run (say a whole
    // qorasp.gau) cannot turn a missing-module row into a working one.
    const fs::path dir = fs::temp_directory_path() / ("qor_load_failure_" + std::string(row.name));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(QOR_GAU_DIR) / "qoralti.gau", dir / "qoralti.gau");
    row.make(dir);
    // The lines are [panel], size, [gauges], the broken gauge, then the altimeter at x 350 with
    // width 300, which stays inside the 700-pixel-wide panel.
    std::ofstream(dir / "panel.ini") << "[panel]\nsize = 700, 400\n[gauges]\n"
                                     << row.gauge_line << "\naltimeter = qoralti!qorAlti, 350, 0, 300\n";
    return dir / "panel.ini";
}

class LoadFailure : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailure, LeavesTheGaugeStoppedAndThePanelRunning)
{
    // The .gau modules come only from the win32 build, so without it the test is skipped rather
    // than failed.
    if (!fs::exists(fs::path(QOR_GAU_DIR) / "qoralti.gau")) GTEST_SKIP() << "the win32 build is not there";
    const fs::path panel = panel_with(GetParam());
    const auto session = PanelSession::open_panel(panel, {});
    // The broken gauge keeps its slot: gauges() holds both, in panel-file order, so index 0 is the
    // broken line and index 1 the altimeter.
    ASSERT_EQ(session->gauges().size(), 2u);
    const Gauge& broken = *session->gauges()[0].instance;
    const Gauge& healthy = *session->gauges()[1].instance;
    ASSERT_TRUE(broken.stopped());
    EXPECT_EQ(broken.error()->code(), GetParam().code) << broken.error()->what();
    EXPECT_NE(std::string(broken.error()->what()).find("panel.ini:4"), std::string::npos) << broken.error()->what();

    // Runs 18 cycles with altitude 1000. The healthy gauge must stay running and produce draw
    // items, and the session must count all 18 cycles despite the stopped gauge.
    session->apply(PanelChange{.tokens = {parse_assignment("altitude=1000")}, .run_cycles = 18});
    EXPECT_FALSE(healthy.stopped()) << healthy.error()->what();
    EXPECT_FALSE(healthy.draw_list().items.empty());
    EXPECT_EQ(session->status().cycles, 18u);
    // Only the healthy gauge is drawn.
    ASSERT_EQ(session->placements().size(), 1u);
    EXPECT_EQ(session->placements()[0].gauge, &healthy.draw_list());
}

INSTANTIATE_TEST_SUITE_P(Panel, LoadFailure, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadFailure, RenderWritesThePictureAndNamesTheGaugeFailingOnlyWhenStrict)
{
    if (!fs::exists(fs::path(QOR_GAU_DIR) / "qoralti.gau")) GTEST_SKIP() << "the win32 build is not there";
    // kLoadFailures[1] is the module cut to 1000 bytes.
    const fs::path panel = panel_with(kLoadFailures[1]);
    const fs::path picture = panel.parent_path() / "panel.png";
    const test::CommandRun run = test::qorpanel("render " + panel.string() + " -o " + picture.string());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(fs::exists(picture));
    EXPECT_NE(run.output.find("qorasp!QorAirspeed stopped"), std::string::npos) << run.output;
    // The picture is removed so the later exists check proves the strict run wrote its own picture
    // before exiting 1.
    fs::remove(picture);
    const test::CommandRun strict = test::qorpanel("render " + panel.string() + " --strict -o " + picture.string());
    EXPECT_EQ(strict.exit_code, 1) << strict.output;
    EXPECT_TRUE(fs::exists(picture));
}

}  // namespace
}  // namespace qor::host
