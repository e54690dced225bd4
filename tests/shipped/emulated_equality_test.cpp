// The product is what the preview runs: every module's .gau, its code run in
// the emulator, and its native .so go through one scenario that moves every
// element (all tokens swept over ordinary values, exact limits, NaN and
// infinities; every failure key; night; a click on every click area) and
// must show the same element values bit for bit and the same frames pixel
// for pixel at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "host/engine/panel.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/module_image.h"
#include "host/render/panel_renderer.h"
#include "tests/built_modules.h"

namespace qor::host {
namespace {

namespace fs = std::filesystem;

using test::BuiltModule;
using test::kBuiltModules;

// Raw values every token runs through, one per step, each token starting at
// another place in the list so that tokens meet in different combinations.
// The tank contents (8388606 full) pass through every band of the fuel plates;
// the gear handle stands down when a leg reads fully extended.
constexpr double kFullTank = 8388606.0;
const double kProbes[] = {
    0.0,
    1.0,
    -1.0,
    100.0,
    243.0,
    0.9 * kFullTank,
    16383.0,
    8191.5,
    624.0 * 3,
    -624.0 * 2,
    29.92,
    5000.0,
    -3000.0,
    45.0,
    -90.0,
    1e5,
    -1e5,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    0.1 + 0.2,
    -0.0,
    359.999,
    0.8 * kFullTank,
    0.7 * kFullTank,
    0.62 * kFullTank,
    0.55 * kFullTank,
    0.45 * kFullTank,
    0.38 * kFullTank,
    0.3 * kFullTank,
    0.22 * kFullTank,
};
constexpr std::size_t kProbeCount = std::size(kProbes);

void set_step(Panel& panel, std::size_t step)
{
    const auto tokens = token_table();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const TokenInfo& token = tokens[i];
        double value = kProbes[(step + 3 * i) % kProbeCount];
        if (token.type == TokenType::int32)
            value = (step + i) % 3 == 0 ? 0.0 : std::fmod(std::abs(value) < 1e6 ? value : 7.0, 3.0);
        if (token.type == TokenType::int32 && !std::isfinite(value)) value = 1.0;
        panel.tokens().set_raw(token.number, token.type == TokenType::int32 ? std::trunc(value) : value);
    }
    // Every failure key on its own, then all at once, then none.
    const auto keys = host_failure_keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::size_t phase = step % (keys.size() + 2);
        panel.set_failure(keys[k].key, phase == k || phase == keys.size());
    }
    panel.set_night(step % 4 == 3);
}

std::uint64_t bits(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

void expect_same_state(const GaugeInstance& gau, const GaugeInstance& so)
{
    const auto gau_status = gau.element_status();
    const auto so_status = so.element_status();
    ASSERT_EQ(gau_status.size(), so_status.size());
    for (std::size_t e = 0; e < gau_status.size(); ++e) {
        SCOPED_TRACE(so_status[e].label);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(bits(gau_status[e].values[axis]), bits(so_status[e].values[axis])) << "axis " << axis;
        EXPECT_EQ(bits(gau_status[e].needle_degrees), bits(so_status[e].needle_degrees));
        EXPECT_EQ(gau_status[e].visible, so_status[e].visible);
        EXPECT_EQ(gau_status[e].failure, so_status[e].failure);
    }
    const RgbaFrame gau_frame = render_gauge(gau.draw_list());
    const RgbaFrame so_frame = render_gauge(so.draw_list());
    ASSERT_EQ(gau_frame.width, so_frame.width);
    ASSERT_EQ(gau_frame.height, so_frame.height);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < gau_frame.rgba.size(); i += 4)
        differing += !std::equal(&gau_frame.rgba[i], &gau_frame.rgba[i] + 4, &so_frame.rgba[i]);
    EXPECT_EQ(differing, 0u) << "pixels differ";
}

class EmulatedEquality : public ::testing::TestWithParam<BuiltModule> {};

TEST_P(EmulatedEquality, GauInTheEmulatorShowsWhatTheNativeSoShows)
{
    const fs::path gau_file = GetParam().gau();
    ASSERT_TRUE(fs::exists(gau_file)) << gau_file << " is not built (build the win32 preset)";
    std::unique_ptr<ModuleImage> so_module = ModuleImage::open(GetParam().so());
    const std::vector<std::string> names = gauge_names(*so_module);
    ASSERT_EQ(names.size(), 1u) << "a module carries one gauge";
    Panel gau_panel, so_panel;
    GaugeInstance& gau = gau_panel.add_gauge(gau_file, names.front());
    GaugeInstance& so = so_panel.add_gauge(std::move(so_module), names.front());
    ASSERT_NE(gau.module().emulator(), nullptr);
    ASSERT_EQ(so.module().emulator(), nullptr);
    // What each element showed over the scenario, so it is known to move.
    std::vector<std::set<std::array<std::uint64_t, 4>>> shown(so.element_status().size());
    std::vector<std::set<bool>> visibility(shown.size());

    for (std::size_t step = 0; step < 2 * kProbeCount; ++step) {
        SCOPED_TRACE(::testing::Message() << "step " << step);
        for (Panel* panel : {&gau_panel, &so_panel}) {
            set_step(*panel, step);
            panel->run_cycle();
        }
        ASSERT_FALSE(gau.stopped()) << gau.error()->what();
        ASSERT_FALSE(so.stopped()) << so.error()->what();
        expect_same_state(gau, so);
        const auto status = so.element_status();
        for (std::size_t e = 0; e < status.size(); ++e) {
            shown[e].insert({bits(status[e].needle_degrees), bits(status[e].values[0]), bits(status[e].values[1]),
                             bits(status[e].values[2])});
            visibility[e].insert(status[e].visible);
        }

        // One click area per step, at its centre; both follow at the next cycle.
        const auto areas = so.mouse_areas();
        std::vector<MouseArea> children;
        for (const MouseArea& area : areas)
            if (area.type == MOUSE_RECT_CHILD) children.push_back(area);
        if (children.empty()) continue;
        const MouseArea& area = children[step % children.size()];
        const int x = area.box.x + area.box.width / 2, y = area.box.y + area.box.height / 2;
        const ClickResult gau_click = gau.click(x, y, area.mouse_flags);
        const ClickResult so_click = so.click(x, y, area.mouse_flags);
        EXPECT_EQ(gau_click.mouse_function_called, so_click.mouse_function_called);
        EXPECT_EQ(gau_click.mouse_function_result, so_click.mouse_function_result);
        EXPECT_FALSE(gau_click.error.has_value());
        ASSERT_EQ(gau_click.token_changes.size(), so_click.token_changes.size());
        for (std::size_t c = 0; c < gau_click.token_changes.size(); ++c)
            EXPECT_EQ(bits(gau_click.token_changes[c].raw_after), bits(so_click.token_changes[c].raw_after));
    }
    // Every element but the background moved, and every lamp was both lit and dark.
    const auto status = so.element_status();
    for (std::size_t e = 1; e < status.size(); ++e) {
        SCOPED_TRACE(status[e].label);
        const auto& unbound = GetParam().unbound;
        if (status[e].kind == ELEMENT_STATIC_IMAGE || std::count(unbound.begin(), unbound.end(), e)) continue;
        EXPECT_GT(shown[e].size(), 2u) << "the scenario does not move it";
        if (status[e].kind == ELEMENT_ICON)
            EXPECT_EQ(visibility[e].size(), 2u) << "the scenario does not light and darken it";
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, EmulatedEquality, ::testing::ValuesIn(kBuiltModules),
                         [](const auto& info) { return std::string(info.param.file); });

// Hours of flying must not grow the emulator: once every path of the twelve
// gauges has run, more cycles translate no new code, so the emulator's code
// buffers, and the process's memory with them, stay where they are.
TEST(EmulatedPanel, TwelveGaugesTranslateNothingNewOnceEveryPathHasRun)
{
    Panel panel;
    for (const BuiltModule& module : kBuiltModules)
        if (module.shipped()) panel.add_gauge(module.gau(), gauge_names(*ModuleImage::open(module.so())).front());
    const auto translated = [&] { return emulator_code_bytes(); };
    const auto run = [&](std::size_t from, std::size_t to) {
        for (std::size_t step = from; step < to; ++step) {
            set_step(panel, step);
            panel.run_cycle();
        }
    };
    run(0, 3 * kProbeCount);
    const std::uint64_t warm = translated();
    EXPECT_GT(warm, 0u);
    run(3 * kProbeCount, 60 * kProbeCount);
    EXPECT_EQ(translated(), warm);
    for (const Gauge* gauge : panel.gauges()) EXPECT_FALSE(gauge->stopped()) << gauge->error()->what();
}

// The list comes from the build; a .gau left in the win32 build by a gauge
// folder since removed (or built with other sources) would go untested.
TEST(EmulatedEqualityTable, EveryGauOfTheWin32BuildIsInThisBuild)
{
    std::set<std::string> listed;
    for (const BuiltModule& module : kBuiltModules)
        if (module.shipped()) listed.insert(module.file);
    for (const auto& entry : fs::directory_iterator(QOR_GAU_DIR))
        if (entry.path().extension() == ".gau") EXPECT_TRUE(listed.count(entry.path().stem().string())) << entry.path();
}

}  // namespace
}  // namespace qor::host
