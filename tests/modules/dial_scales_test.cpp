// Every calibrated needle's table, read from the built module, against what
// its dial reads: one entry per figure of the scale, the figures rising along
// the sweep the way the needle turns, never a full turn, and the callback's
// stops at the ends of the table. That each figure's needle lies along its
// painted mark is checked through the host (tests/gauges/dial_marks_test.cpp)
// and against the painted dial by each gauge's art test.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

struct Scale {
    const char* name;
    const char* module;
    int needle;                   // which needle of the gauge, in drawing order
    std::vector<double> figures;  // the marked values, lowest first, in the table's unit
    bool rising_clockwise;        // the needle turns clockwise as the value rises
    bool stops_low, stops_high;   // the callback holds the value at that end of the table
    friend void PrintTo(const Scale& row, std::ostream* out) { *out << row.name; }
};

std::vector<double> steps(double first, double step, int count)
{
    std::vector<double> figures;
    for (int i = 0; i < count; ++i) figures.push_back(first + i * step);
    return figures;
}

// The vertical speed dial reads units of 4095 / 30 of its token; each mark
// stands at the whole number of token units at or within its figure.
std::vector<double> in_whole_units(std::initializer_list<double> figures, double unit)
{
    std::vector<double> values;
    for (double figure : figures) values.push_back(std::trunc(figure * unit));
    return values;
}

const Scale kScales[] = {
    {"airspeed_kmh_every_50_from_the_unmarked_0", "qorasp", 0, steps(0, 50, 10), true, false, true},
    {"accelerometer_every_whole_g_from_minus_6_to_9", "qoraccl", 0, steps(-6, 1, 16), true, true, true},
    {"oil_temperature_every_50_celsius_to_150", "qoroil", 0, steps(0, 50, 4), true, false, true},
    {"small_pressure_scale_every_half_kg_cm2", "qoroil", 1, steps(0, 0.5, 3), false, false, false},
    {"oil_pressure_tenths_at_0_2_to_8_and_10_kg_cm2",
     "qoroil",
     2,
     {0, 20, 30, 40, 50, 60, 70, 80, 100},
     true,
     false,
     false},
    {"vertical_speed_round_the_dial", "qorvsi", 0, in_whole_units({-30, -20, -10, -5, 0, 5, 10, 20, 30}, 4095.0 / 30),
     true, true, true},
    {"turn_rate_every_300_across_the_top", "qorvsi", 1, steps(-900, 300, 7), true, true, true},
};

// The bearing of (x, y) seen from (from_x, from_y) in degrees, clockwise from
// straight up, 0 to 360.
double bearing_between_points(double from_x, double from_y, double x, double y)
{
    const double b = std::atan2(x - from_x, from_y - y) * 180 / std::numbers::pi;
    return b < 0 ? b + 360 : b;
}

class DialScale : public testing::TestWithParam<Scale> {
protected:
    void SetUp() override
    {
        module_ = std::make_unique<LoadedModule>(GetParam().module);
        std::vector<NEEDLE_ELEMENT*> needles;
        for (ELEMENT_HEADER* element : elements_in_drawing_order(module_->root()))
            if (element->element_type == ELEMENT_NEEDLE) needles.push_back(reinterpret_cast<NEEDLE_ELEMENT*>(element));
        ASSERT_LT(GetParam().needle, static_cast<int>(needles.size()));
        needle_ = needles[GetParam().needle];
        ASSERT_GT(needle_->nonlinearity_count, 1u);
        for (std::uint32_t i = 0; i < needle_->nonlinearity_count; ++i)
            entries_.push_back(needle_->nonlinearity_table[i]);
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const NONLINEARITY& a, const NONLINEARITY& b) { return a.value < b.value; });
    }

    // Bearing of an entry's point from the centre of the needle's pivot pixel.
    double bearing(const NONLINEARITY& entry) const
    {
        const PIXPOINT pivot = needle_->header.position;
        return bearing_between_points(pivot.x + 0.5, pivot.y + 0.5, entry.pt.x + 0.5, entry.pt.y + 0.5);
    }

    double through_callback(double token_value) const
    {
        MODULE_VAR& var = needle_->source_var;
        const VAR_VALUE before = var.var_value;
        var.var_value.n = token_value;
        const double value = needle_->source_callback(&var);
        var.var_value = before;
        return value;
    }

    std::unique_ptr<LoadedModule> module_;
    NEEDLE_ELEMENT* needle_ = nullptr;
    std::vector<NONLINEARITY> entries_;  // lowest value first
};

TEST_P(DialScale, OneEntryForEachFigureOfTheScale)
{
    const Scale& scale = GetParam();
    ASSERT_EQ(entries_.size(), scale.figures.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) EXPECT_EQ(entries_[i].value, scale.figures[i]) << "figure " << i;
}

// From the lowest value up, every next entry lies further round the dial the
// way the needle turns (a visible step, less than a half turn), and the scale
// never closes on itself: a needle can only reach each mark one way.
TEST_P(DialScale, ValuesRiseAlongTheSweep)
{
    const double sense = GetParam().rising_clockwise ? 1 : -1;
    double swept = 0;
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        SCOPED_TRACE("from " + std::to_string(entries_[i - 1].value) + " to " + std::to_string(entries_[i].value));
        EXPECT_LT(entries_[i - 1].value, entries_[i].value) << "two entries for one value";
        double step = sense * (bearing(entries_[i]) - bearing(entries_[i - 1]));
        if (step < 0) step += 360;
        EXPECT_GT(step, 1.0);
        EXPECT_LT(step, 180.0);
        swept += step;
    }
    EXPECT_LT(swept, 360.0);
}

// The angle of every entry is the host's to fill in.
TEST_P(DialScale, EntryAnglesAreLeftToTheHost)
{
    for (std::uint32_t i = 0; i < needle_->nonlinearity_count; ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(needle_->nonlinearity_table[i].degrees), 0u) << "entry " << i;
}

// Where the needle has stops, they are the ends of its table: a value far
// beyond the scale is held on the end mark, and the mark is the limit.
TEST_P(DialScale, CallbackStopsAreTheEndsOfTheTable)
{
    const Scale& scale = GetParam();
    ASSERT_NE(needle_->source_callback, nullptr);
    const double huge = 1e12;
    if (scale.stops_high) {
        EXPECT_EQ(through_callback(huge), entries_.back().value);
        EXPECT_EQ(through_callback(std::numeric_limits<double>::infinity()), entries_.back().value);
    }
    if (scale.stops_low) {
        EXPECT_EQ(through_callback(-huge), entries_.front().value);
        EXPECT_EQ(through_callback(-std::numeric_limits<double>::infinity()), entries_.front().value);
    }
    if (!scale.stops_high) EXPECT_GT(through_callback(huge), entries_.back().value) << "no stop at the top";
    if (!scale.stops_low) EXPECT_LT(through_callback(-huge), entries_.front().value) << "no stop at the bottom";
}

INSTANTIATE_TEST_SUITE_P(Needles, DialScale, testing::ValuesIn(kScales),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
