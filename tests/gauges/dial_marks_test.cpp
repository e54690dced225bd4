// Every dial read as a pilot reads it: with a figure of the scale set in the
// token's own unit, the needle the host draws lies along the painted mark of
// that figure on the dial bitmap the module carries, and its tip crosses every
// printed graduation where the graduation's figure puts the needle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "accelerometer/accelerometer_layout.h"
#include "airspeed/airspeed_layout.h"
#include "altimeter/altimeter_layout.h"
#include "clock/clock_layout.h"
#include "frame/panel_ids.h"
#include "host/engine/panel.h"
#include "oil/oil_layout.h"
#include "vsi/vsi_layout.h"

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

// ---- every printed graduation ----------------------------------------------------

// A needle and the graduations its dial prints for it, as the art paints them.
struct Scale {
    const char* name;
    const char* module;
    const char* gauge;
    std::size_t needle;
    std::uint32_t token;
    double user_per_figure;
    std::vector<Graduation> (*graduations)();
    friend void PrintTo(const Scale& row, std::ostream* out) { *out << row.name; }
};

const Scale kScales[] = {
    {"airspeed", "qorasp", "QorAirspeed", 1, TOKEN_AIRSPEED, 1 / 1.852, airspeed_layout::graduations},
    {"accelerometer", "qoraccl", "qorAccelerator", 1, TOKEN_LOAD_FACTOR, 1, accelerometer_layout::graduations},
    {"oil_temperature", "qoroil", "qoroil", 1, TOKEN_OIL_TEMPERATURE, 1, oil_layout::temperature_graduations},
    {"small_pressure", "qoroil", "qoroil", 2, TOKEN_PRESSURE_KGCM2, 1,
     [] { return oil_layout::pressure_graduations(oil_layout::kLeftScale); }},
    {"oil_pressure", "qoroil", "qoroil", 3, TOKEN_OIL_PRESSURE, 1,
     [] { return oil_layout::pressure_graduations(oil_layout::kRightScale); }},
    {"vertical_speed", "qorvsi", "qorvsi", 1, TOKEN_VERTICAL_SPEED, 1, vsi_layout::vertical_speed_graduations},
    {"turn", "qorvsi", "qorvsi", 2, TOKEN_TURN_RATE, 1, vsi_layout::turn_graduations},
    {"clock_hour", "qorclock", "qorClock", 3, TOKEN_CLOCK_HOUR, 1.0 / 5, clock_layout::minute_track},
    {"clock_minute", "qorclock", "qorClock", 4, TOKEN_CLOCK_MINUTE, 1, clock_layout::minute_track},
    {"clock_second", "qorclock", "qorClock", 5, TOKEN_CLOCK_SECOND, 1, clock_layout::minute_track},
    // Altitude in feet; the marks count metres of the long needle, tens of
    // metres of the short one and hundreds of the triangle.
    {"altimeter_long", "qoralti", "qorAlti", 4, TOKEN_ALTITUDE, 3.2809, altimeter_layout::graduations},
    {"altimeter_short", "qoralti", "qorAlti", 3, TOKEN_ALTITUDE, 32.809, altimeter_layout::graduations},
    {"altimeter_triangle", "qoralti", "qorAlti", 2, TOKEN_ALTITUDE, 328.09, altimeter_layout::graduations},
};

// How much of a mark a dial pixel is: none for the face, all for a light or
// strongly coloured paint.
double mark_weight(Rgb c)
{
    return std::clamp((std::max({c.r, c.g, c.b}) - 100) / 90.0, 0.0, 1.0);
}

class GraduationsOnPanel : public ::testing::TestWithParam<Scale> {
protected:
    void SetUp() override
    {
        panel.systems().set_clock_running(false);
        gauge = &panel.add_gauge(std::string(QOR_GAUGE_DIR) + "/" + GetParam().module + ".so", GetParam().gauge);
        ASSERT_FALSE(gauge->stopped());
    }

    void show(double figure)
    {
        panel.tokens().set_user(GetParam().token, figure * GetParam().user_per_figure);
        panel.advance(4.0);
        ASSERT_FALSE(gauge->stopped()) << gauge->error()->what();
    }

    // The needle's tip line as drawn, in dial pixels: through the middle of
    // the painted tip (the last 16 columns of the bitmap that carry paint),
    // along the direction the bitmap's rows point.
    void tip_line(double& x, double& y, double& ux, double& uy) const
    {
        const DrawItem& item = gauge->draw_list().items.at(GetParam().needle);
        const Bitmap& needle = *item.bitmap;
        int tip = -1;
        for (int bx = 0; bx < needle.width; ++bx)
            for (int by = 0; by < needle.height; ++by)
                if (needle.index_at(bx, by) != 0) tip = bx;
        double sum_x = 0, sum_y = 0;
        int count = 0;
        for (int bx = std::max(0, tip - 15); bx <= tip; ++bx)
            for (int by = 0; by < needle.height; ++by)
                if (needle.index_at(bx, by) != 0) sum_x += bx + 0.5, sum_y += by + 0.5, ++count;
        const Affine& a = item.placement;
        const double bx = sum_x / count, by = sum_y / count;
        x = a.xx * bx + a.xy * by + a.x0;
        y = a.yx * bx + a.yy * by + a.y0;
        ux = a.xx;
        uy = a.yx;
    }

    Panel panel;
    GaugeInstance* gauge = nullptr;
};

// Across each mark, part way out along it, the painted mark's middle lies
// within a pixel of the needle's tip line. A mark wider than a plain one (a
// coloured bar, the shared end of a full-circle scale) may be crossed
// wherever a plain mark inside it could stand.
TEST_P(GraduationsOnPanel, NeedleTipCrossesEachPrintedGraduationItsFigurePutsItOn)
{
    constexpr double kPlainMarkWidth = 2.6;
    const Bitmap& dial = *gauge->draw_list().items.at(0).bitmap;
    for (const Graduation& mark : GetParam().graduations()) {
        SCOPED_TRACE("figure " + std::to_string(mark.figure));
        show(mark.figure);
        const double b = mark.bearing * std::numbers::pi / 180;
        const double r = mark.inner + 0.3 * (mark.outer - mark.inner);
        const double qx = mark.centre_x + r * std::sin(b), qy = mark.centre_y - r * std::cos(b);
        const double tx = std::cos(b), ty = std::sin(b);  // across the mark, clockwise
        // The run of mark paint across that point nearest to where it should be.
        struct Run {
            double from = 0, to = 0, weight = 0, moment = 0;
        };
        std::vector<Run> runs;
        bool in_run = false;
        for (double s = -5; s <= 5; s += 0.05) {
            const int px = static_cast<int>(std::floor(qx + s * tx)), py = static_cast<int>(std::floor(qy + s * ty));
            const double w =
                px >= 0 && py >= 0 && px < dial.width && py < dial.height ? mark_weight(dial.colour_at(px, py)) : 0;
            if (w > 0 && !in_run) runs.push_back({s, s});
            if (w > 0) runs.back().to = s, runs.back().weight += w, runs.back().moment += w * s;
            in_run = w > 0;
        }
        ASSERT_FALSE(runs.empty()) << "no mark painted at (" << qx << ", " << qy << ")";
        const auto off = [](const Run& run) { return run.from > 0 ? run.from : run.to < 0 ? -run.to : 0.0; };
        const Run& run =
            *std::min_element(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return off(a) < off(b); });
        const double middle = run.moment / run.weight;
        const double mx = qx + middle * tx, my = qy + middle * ty;
        const double slack = std::max(0.0, (run.to - run.from) / 2 - kPlainMarkWidth / 2);

        double lx, ly, ux, uy;
        tip_line(lx, ly, ux, uy);
        const double across = std::fabs((mx - lx) * uy - (my - ly) * ux);
        EXPECT_LE(std::max(0.0, across - slack), 1.0)
            << "the needle passes " << across << " px from the middle of the mark at (" << mx << ", " << my << ")";
    }
}

// The needle's painted tip lies on the line through its pivot: a needle
// drawn a row off its axis reads a pixel off every mark.
TEST_P(GraduationsOnPanel, NeedleIsDrawnAlongItsAxis)
{
    const std::vector<Graduation> marks = GetParam().graduations();
    show(marks.front().figure);
    const Affine a = gauge->draw_list().items.at(GetParam().needle).placement;
    show(marks.back().figure);
    const Affine b = gauge->draw_list().items.at(GetParam().needle).placement;
    // The pivot is the one point both placements put on the same dial point.
    const double m11 = a.xx - b.xx, m12 = a.xy - b.xy, m21 = a.yx - b.yx, m22 = a.yy - b.yy;
    const double det = m11 * m22 - m12 * m21;
    ASSERT_GT(std::fabs(det), 1e-6) << "the needle does not turn between the ends of its scale";
    const double rx = b.x0 - a.x0, ry = b.y0 - a.y0;
    const double ox = (rx * m22 - m12 * ry) / det, oy = (m11 * ry - m21 * rx) / det;
    const double pivot_x = b.xx * ox + b.xy * oy + b.x0, pivot_y = b.yx * ox + b.yy * oy + b.y0;

    double lx, ly, ux, uy;
    tip_line(lx, ly, ux, uy);
    EXPECT_LE(std::fabs((pivot_x - lx) * uy - (pivot_y - ly) * ux), 0.25) << "the tip stands off the pivot's line";
}

INSTANTIATE_TEST_SUITE_P(Dials, GraduationsOnPanel, ::testing::ValuesIn(kScales),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
