// Every calibrated dial read as a pilot reads it: with a figure of the scale
// set in the token's own unit, the needle the host draws lies along the
// painted mark of that figure on the dial bitmap the module carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "frame/panel_ids.h"
#include "host/engine/panel.h"

namespace qor::host {
namespace {

struct DialMarks {
    const char* name;
    const char* module;
    const char* gauge;
    std::size_t needle;  // the needle's place in the gauge's draw list
    std::uint32_t token;
    double user_per_figure;       // token user units per unit of the dial's figures
    std::vector<double> figures;  // the marked figures in turn, rising
    double inner, outer;          // the band, in pixels from the pivot, where the marks lie
    double mark_length;           // at a figure, at least this much of the band lies along its mark
                                  // (a line across a mark runs over 3 pixels of it at most)
    friend void PrintTo(const DialMarks& row, std::ostream* out) { *out << row.name; }
};

const DialMarks kDials[] = {
    {"airspeed_kmh",
     "qorasp",
     "QorAirspeed",
     1,
     TOKEN_AIRSPEED,
     1 / 1.852,
     {50, 100, 150, 200, 250, 300, 350, 400, 450},
     100,
     130,
     8},
    {"accelerometer_g",
     "qoraccl",
     "qorAccelerator",
     1,
     TOKEN_LOAD_FACTOR,
     1,
     {-6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     98,
     126,
     8},
    {"oil_temperature_celsius", "qoroil", "qoroil", 1, TOKEN_OIL_TEMPERATURE, 1, {0, 50, 100, 150}, 60, 110, 8},
    {"small_pressure_scale_kg_cm2", "qoroil", "qoroil", 2, TOKEN_PRESSURE_KGCM2, 1, {0, 0.5, 1}, 50, 80, 5},
    {"oil_pressure_kg_cm2", "qoroil", "qoroil", 3, TOKEN_OIL_PRESSURE, 1, {0, 2, 3, 4, 5, 6, 7, 8, 10}, 50, 80, 5},
    {"vertical_speed_m_per_s",
     "qorvsi",
     "qorvsi",
     1,
     TOKEN_VERTICAL_SPEED,
     1,
     {-30, -20, -10, -5, 0, 5, 10, 20, 30},
     92,
     116,
     8},
    {"turn_rate_hundredths_of_a_degree_per_s",
     "qorvsi",
     "qorvsi",
     2,
     TOKEN_TURN_RATE,
     0.01,
     {-900, -600, -300, 0, 300, 600, 900},
     56,
     76,
     6},
};

// Painted, not face: bright or strongly coloured.
bool is_mark(Rgb c)
{
    return std::max({c.r, c.g, c.b}) >= 150;
}

class DialMarksOnPanel : public ::testing::TestWithParam<DialMarks> {
protected:
    void SetUp() override
    {
        panel.systems().set_clock_running(false);
        gauge = &panel.add_gauge(std::string(QOR_GAUGE_DIR) + "/" + GetParam().module + ".so", GetParam().gauge);
        ASSERT_FALSE(gauge->stopped());
        // The pivot is the one point of the needle bitmap that two drawn
        // placements at different angles put on the same panel point.
        show(GetParam().figures.front());
        const Affine a = placement();
        show(GetParam().figures.back());
        const Affine b = placement();
        const double m11 = a.xx - b.xx, m12 = a.xy - b.xy, m21 = a.yx - b.yx, m22 = a.yy - b.yy;
        const double det = m11 * m22 - m12 * m21;
        ASSERT_GT(std::fabs(det), 1e-6) << "the needle does not turn between the ends of its scale";
        const double rx = b.x0 - a.x0, ry = b.y0 - a.y0;
        const double ox = (rx * m22 - m12 * ry) / det, oy = (m11 * ry - m21 * rx) / det;
        pivot_x = a.xx * ox + a.xy * oy + a.x0;
        pivot_y = a.yx * ox + a.yy * oy + a.y0;
    }

    const Affine& placement() const { return gauge->draw_list().items.at(GetParam().needle).placement; }

    // Sets the figure and lets the needle settle whatever its rate limit.
    void show(double figure)
    {
        panel.tokens().set_user(GetParam().token, figure * GetParam().user_per_figure);
        panel.advance(4.0);
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    // How many pixels of mark the needle's line runs over within the band,
    // in half-pixel steps out from the pivot: along a mark, its length;
    // across one, its width.
    double mark_along_needle() const
    {
        const Bitmap& dial = *gauge->draw_list().items.at(0).bitmap;
        const double a = gauge->element_status().at(GetParam().needle).needle_degrees * std::numbers::pi / 180;
        int samples = 0;
        for (double r = GetParam().inner; r <= GetParam().outer; r += 0.5) {
            const int x = static_cast<int>(std::floor(pivot_x + r * std::cos(a)));
            const int y = static_cast<int>(std::floor(pivot_y + r * std::sin(a)));
            if (x >= 0 && y >= 0 && x < dial.width && y < dial.height && is_mark(dial.colour_at(x, y))) ++samples;
        }
        return samples * 0.5;
    }

    Panel panel;
    GaugeInstance* gauge = nullptr;
    double pivot_x = 0, pivot_y = 0;
};

TEST_P(DialMarksOnPanel, NeedleLiesAlongThePaintedMarkOfEachFigure)
{
    for (double figure : GetParam().figures) {
        SCOPED_TRACE("figure " + std::to_string(figure));
        show(figure);
        EXPECT_GE(mark_along_needle(), GetParam().mark_length)
            << "the needle crosses a mark or none instead of lying along one";
    }
}

INSTANTIATE_TEST_SUITE_P(Dials, DialMarksOnPanel, ::testing::ValuesIn(kDials),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
