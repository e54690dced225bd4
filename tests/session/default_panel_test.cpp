// The default panel as shipped: every gauge of the set on it, each wholly on
// the panel, none covering another.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/session/panel_session.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/module_image.h"
#include "tests/built_modules.h"

namespace qor::host {
namespace {

TEST(DefaultPanel, ShowsAllTwelveGaugesSideBySide)
{
    SessionOptions options;
    options.gauge_dir = QOR_GAUGE_DIR;
    auto session = PanelSession::open_panel(QOR_SOURCE_DIR "/panels/default.ini", options);
    const std::vector<PlacedGauge>& gauges = session->gauges();

    std::set<std::string> placed, every_gauge;
    for (const PlacedGauge& gauge : gauges) placed.insert(gauge.reference);
    // The expected references pair each shipped module's file with the first gauge name its image
    // exports, joined by "!", the same form as each placed gauge's reference.
    for (const test::BuiltModule& module : test::kBuiltModules)
        if (module.shipped())
            every_gauge.insert(std::string(module.file) + "!" + gauge_names(*ModuleImage::open(module.so())).front());
    EXPECT_EQ(placed, every_gauge);
    // Set equality alone would hide a gauge placed twice, since the set keeps one copy; comparing
    // the count with the set's size catches that.
    EXPECT_EQ(gauges.size(), every_gauge.size()) << "each once";

    for (const PlacedGauge& gauge : gauges) {
        SCOPED_TRACE(gauge.reference);
        EXPECT_GE(gauge.x, 0);
        EXPECT_GE(gauge.y, 0);
        // A gauge at x with width w covers x up to but not including x + w, so touching the
        // panel's right or bottom edge still fits.
        EXPECT_LE(gauge.x + gauge.width, session->width());
        EXPECT_LE(gauge.y + gauge.height, session->height());
    }
    // Each unordered pair is checked once, since j starts past i.
    for (std::size_t i = 0; i < gauges.size(); ++i)
        for (std::size_t j = i + 1; j < gauges.size(); ++j) {
            const PlacedGauge& a = gauges[i];
            const PlacedGauge& b = gauges[j];
            // Two boxes are apart when one lies wholly to one side of the other; boxes that only
            // share an edge count as apart.
            const bool apart =
                a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
            EXPECT_TRUE(apart) << a.reference << " overlaps " << b.reference;
        }
}

}  // namespace
}  // namespace qor::host
