// A panel file's module!gauge finds <module>.gau or <module>.so in the gauge
// directory: the preferred one when both are there, the other when it is
// missing, and a message naming both when neither is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/panel/panel_file.h"
#include "host/session/panel_session.h"

namespace qor::host {
namespace {

namespace fs = std::filesystem;

struct LookupCase {
    const char* name;
    bool gau_present;
    bool so_present;
    ModulePreference prefer;
    const char* runs;  // extension of the file the gauge runs from; nullptr: refused
};

class ModuleLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ModuleLookup, PanelFileRunsTheFileItShould)
{
    const LookupCase& row = GetParam();
    const fs::path gau = fs::path(QOR_GAU_DIR) / "qorasp.gau";
    if (!fs::exists(gau)) GTEST_SKIP() << gau << " is not built";
    const fs::path dir = fs::temp_directory_path() / ("qor_module_lookup_" + std::string(row.name));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (row.gau_present) fs::copy_file(gau, dir / "qorasp.gau");
    if (row.so_present) fs::copy_file(fs::path(QOR_GAUGE_DIR) / "qorasp.so", dir / "qorasp.so");
    std::ofstream(dir / "panel.ini")
        << "[panel]\nsize = 400, 400\n[gauges]\nairspeed = qorasp!QorAirspeed, 0, 0, 311\n";

    SessionOptions options;
    options.prefer = row.prefer;
    if (!row.runs) {
        EXPECT_THROW(PanelSession::open_panel(dir / "panel.ini", options), PanelFileError);
        // Leaving out every gauge would draw a blank panel: refused all the same.
        options.skip_missing = true;
        EXPECT_THROW(PanelSession::open_panel(dir / "panel.ini", options), PanelFileError);
        return;
    }
    const auto session = PanelSession::open_panel(dir / "panel.ini", options);
    ASSERT_EQ(session->gauges().size(), 1u);
    const Gauge& gauge = *session->gauges().front().instance;
    EXPECT_EQ(gauge.module_path().extension(), row.runs);
    // A .gau's code runs in a worker process of its own.
    EXPECT_EQ(dynamic_cast<const WorkerGauge*>(&gauge) != nullptr, std::string(row.runs) == ".gau");
}

INSTANTIATE_TEST_SUITE_P(
    GaugeDirectory, ModuleLookup,
    ::testing::Values(LookupCase{"both_prefer_gau_runs_the_shipped_file", true, true, ModulePreference::gau, ".gau"},
                      LookupCase{"both_prefer_so_runs_the_native_build", true, true, ModulePreference::so, ".so"},
                      LookupCase{"only_so_is_taken_though_gau_is_preferred", false, true, ModulePreference::gau, ".so"},
                      LookupCase{"only_gau_is_taken_though_so_is_preferred", true, false, ModulePreference::so, ".gau"},
                      LookupCase{"neither_is_refused_or_left_out", false, false, ModulePreference::gau, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
