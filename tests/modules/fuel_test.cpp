// The fuel quantity indicator module as the host sees it: its exported
// tables, the face and its twenty lamps, the calls its routines make, the two
// tooltip halves, and the band rule that lights one plate per column.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "tests/modules/module_test_support.h"

namespace qor::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr FLAGS kLampFlags = 0x7;

// The host's raw level of a full tank, and what one percent of it is.
constexpr double kFullTank = 8388606.0;
constexpr double kRawPerPercent = 83886.06;

constexpr int kRows = 10;
// The figures on the plates, top to bottom; the last plate is the red one.
constexpr std::array<int, kRows> kFigures = {60, 50, 45, 40, 35, 30, 25, 20, 15, 12};
// Where the rows stand, top to bottom.
constexpr std::array<int, kRows> kRowY = {23, 60, 95, 131, 168, 204, 239, 276, 311, 348};

enum Column { left, right };

class FuelModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        order = elements_in_drawing_order(module.root());
        ASSERT_EQ(order.size(), 1u + 2 * kRows);
    }

    void TearDown() override { module.import_table().services = nullptr; }

    STATIC_IMAGE_ELEMENT& face() { return reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()); }
    ICON_ELEMENT& lamp(Column column, int row)
    {
        return reinterpret_cast<ICON_ELEMENT&>(*order[1 + column * kRows + row]);
    }
    bool is_lit(Column column, int row) { return !(lamp(column, row).header.image_flags & IMAGE_HIDDEN); }

    // The rows of a column that are lit, top to bottom.
    std::vector<int> lit_rows(Column column)
    {
        std::vector<int> rows;
        for (int row = 0; row < kRows; ++row)
            if (is_lit(column, row)) rows.push_back(row);
        return rows;
    }

    void set_column_flags(Column column, FLAGS flags)
    {
        for (int row = 0; row < kRows; ++row) lamp(column, row).header.image_flags = flags;
    }

    // Stores the raw level in every record of the column, as the host does
    // for one token, and returns what the callback of `row` answers.
    double run_callback(Column column, int row, double raw)
    {
        for (int r = 0; r < kRows; ++r) lamp(column, r).source_var.var_value.n = raw;
        ICON_ELEMENT& icon = lamp(column, row);
        return icon.source_callback(&icon.source_var);
    }

    LoadedModule module{"qorfuel"};
    GAUGEHDR& gauge = module.gauge();
    std::vector<ELEMENT_HEADER*> order;
};

// ---- records -----------------------------------------------------------------------

TEST_F(FuelModule, ExportedTablesAndGaugeHeaderReadAsDefined)
{
    expect_module_tables(module, "qorfuel", 150);
}

TEST_F(FuelModule, FaceCarriesTheElectricalFailureAndAllTwentyLamps)
{
    FAILURE_RECORD* failures = face().header.failure_records;
    ELEMENT_HEADER** next = face().header.next_elements;
    EXPECT_EQ(
        compare_record(&face(), sizeof(STATIC_IMAGE_ELEMENT),
                       fields({element_header(ELEMENT_STATIC_IMAGE, 0x1000, {0, 0}, {0, 0}, gauge, next, failures, 0x1),
                               static_image_fields()})),
        std::vector<std::string>{});
    ASSERT_NE(failures, nullptr);
    EXPECT_EQ(compare_record(failures, 2 * sizeof(FAILURE_RECORD),
                             fields({u32(1, "electrical"), u32(2, "zero"), u32(0), zero_words(3, "end of list")})),
              std::vector<std::string>{});
    ASSERT_NE(next, nullptr);
    for (int i = 0; i < 2 * kRows; ++i) EXPECT_EQ(next[i], order[1 + i]) << "the face's next list holds every lamp";
    EXPECT_EQ(next[2 * kRows], nullptr);
}

// Left column then right, each top to bottom: the ids run in steps of 0x100
// and jump to 0x2000 and 0x3000 for the red plates.
TEST_F(FuelModule, LampsAreIconsOnTheirPlatesBoundToTheirTank)
{
    for (Column column : {left, right}) {
        for (int row = 0; row < kRows; ++row) {
            const std::uint32_t bitmap = row == kRows - 1 ? (column == left ? 0x2000u : 0x3000u)
                                                          : (column == left ? 0x1100u : 0x2100u) + 0x100u * row;
            SCOPED_TRACE((column == left ? "left " : "right ") + std::to_string(kFigures[row]));
            ICON_ELEMENT& icon = lamp(column, row);
            EXPECT_EQ(
                compare_record(
                    &icon, sizeof(ICON_ELEMENT),
                    fields({element_header(ELEMENT_ICON, bitmap, {column == left ? 41 : 142, kRowY[row]}, {0, 0}, gauge,
                                           nullptr, nullptr, kLampFlags),
                            icon_fields(column == left ? TOKEN_LEFT_TANK : TOKEN_RIGHT_TANK, icon.source_callback)})),
                std::vector<std::string>{});
            EXPECT_NE(icon.source_callback, nullptr);
            EXPECT_EQ(icon.source_callback, lamp(column, 0).source_callback) << "one callback per column";
        }
    }
    EXPECT_NE(lamp(left, 0).source_callback, lamp(right, 0).source_callback)
        << "each column's callback writes its own lamps";
}

TEST_F(FuelModule, RoutinesCallTheirServicesAndSplitTheTooltipIntoTwoHalves)
{
    const RoutineCalls calls = expect_standard_routine_calls(module, {250, 395}, false);
    ASSERT_NE(calls.mouse_list, nullptr);
    EXPECT_EQ(compare_record(
                  calls.mouse_list, 7 * sizeof(MOUSERECT),
                  fields({whole_gauge_rect(0), help_rect({0, 0, 125, 395}, 0xa029, "left half"),
                          mouse_rect_end(MOUSE_RECT_END_PARENT), help_rect({125, 0, 125, 395}, 0xa02a, "right half"),
                          mouse_rect_end(MOUSE_RECT_END_PARENT), mouse_rect_end(MOUSE_RECT_END_PARENT),
                          mouse_rect_end(MOUSE_RECT_EOL)})),
              std::vector<std::string>{});
}

// ---- band rule -----------------------------------------------------------------------

struct BandCase {
    std::string name;
    double raw;
    int figure;  // on the plate that must be lit
};

void PrintTo(const BandCase& c, std::ostream* os)
{
    *os << c.name;
}

int row_of_figure(int figure)
{
    for (int row = 0; row < kRows; ++row)
        if (kFigures[row] == figure) return row;
    return -1;
}

// The tank's contents in percent, as a gauge reads a raw level.
double percent_of(double raw)
{
    return raw * (100.0 / kFullTank);
}

// The largest raw level that is not above `percent`, and the smallest above it.
double last_raw_at_or_below(double percent)
{
    double raw = percent / (100.0 / kFullTank);
    while (percent_of(raw) > percent) raw = std::nextafter(raw, -kInf);
    while (!(percent_of(std::nextafter(raw, kInf)) > percent)) raw = std::nextafter(raw, kInf);
    return raw;
}
double first_raw_above(double percent)
{
    return std::nextafter(last_raw_at_or_below(percent), kInf);
}

// Each limit with the plate lit just above it and the one lit at it.
struct Limit {
    int percent;
    int figure_above;
    int figure_at;
};
constexpr std::array<Limit, 9> kLimits = {{
    {83, 60, 50},
    {75, 50, 45},
    {67, 45, 40},
    {58, 40, 35},
    {50, 35, 30},
    {42, 30, 25},
    {33, 25, 20},
    {25, 20, 15},
    {20, 15, 12},
}};

std::vector<BandCase> band_cases()
{
    std::vector<BandCase> cases = {
        {"empty_tank_lights_red_12", 0.0, 12},
        {"negative_zero_lights_red_12", -0.0, 12},
        {"smallest_positive_level_lights_red_12", std::numeric_limits<double>::denorm_min(), 12},
        {"negative_level_lights_red_12", -1.0, 12},
        {"minus_a_full_tank_lights_red_12", -kFullTank, 12},
        {"minus_infinity_lights_red_12", -kInf, 12},
        {"nan_exceeds_no_limit_and_lights_red_12", kNaN, 12},
        {"negative_nan_lights_red_12", -kNaN, 12},
        {"full_tank_lights_60", kFullTank, 60},
        {"twice_full_lights_60", 2 * kFullTank, 60},
        {"largest_double_lights_60", std::numeric_limits<double>::max(), 60},
        {"infinity_lights_60", kInf, 60},
        {"half_full_as_the_host_converts_50_percent_lights_30", 50 * kRawPerPercent, 30},
        {"83_percent_as_the_host_converts_it_lights_50", 83 * kRawPerPercent, 50},
        {"80_percent_lights_50", 80 * kRawPerPercent, 50},
        {"10_percent_lights_red_12", 10 * kRawPerPercent, 12},
    };
    for (const Limit& limit : kLimits) {
        const std::string at = std::to_string(limit.percent) + "_percent";
        cases.push_back({"last_level_at_" + at + "_lights_" + std::to_string(limit.figure_at),
                         last_raw_at_or_below(limit.percent), limit.figure_at});
        cases.push_back({"first_level_above_" + at + "_lights_" + std::to_string(limit.figure_above),
                         first_raw_above(limit.percent), limit.figure_above});
        cases.push_back({"a_tenth_below_" + at + "_lights_" + std::to_string(limit.figure_at),
                         (limit.percent - 0.1) * kRawPerPercent, limit.figure_at});
        cases.push_back({"a_tenth_above_" + at + "_lights_" + std::to_string(limit.figure_above),
                         (limit.percent + 0.1) * kRawPerPercent, limit.figure_above});
    }
    return cases;
}

// The boundary levels really are on the limits: all but 58 % are reached
// exactly, 58 % has no raw level of its own.
TEST(FuelBandLimits, BoundaryLevelsLieOnTheLimits)
{
    for (const Limit& limit : kLimits) {
        SCOPED_TRACE(limit.percent);
        const double at = last_raw_at_or_below(limit.percent);
        if (limit.percent == 58)
            EXPECT_LT(percent_of(at), 58.0);
        else
            EXPECT_EQ(percent_of(at), limit.percent) << "exactly on the limit";
        EXPECT_GT(percent_of(first_raw_above(limit.percent)), limit.percent);
    }
}

class BandRule : public FuelModule, public ::testing::WithParamInterface<BandCase> {};

// Like the host, the callback runs once per lamp of the column, each time
// with that lamp's record; from every lamp lit or every lamp dark, each call
// leaves exactly the lamp of the band lit, returns the raw level bit for bit
// and leaves the other column alone.
TEST_P(BandRule, LightsExactlyThePlateOfTheBandAndReturnsTheLevel)
{
    const BandCase& c = GetParam();
    const int expected_row = row_of_figure(c.figure);
    for (Column column : {left, right}) {
        const Column other = column == left ? right : left;
        for (FLAGS start : {kLampFlags, kLampFlags | IMAGE_HIDDEN}) {
            SCOPED_TRACE(std::string(column == left ? "left" : "right") + " column, every lamp " +
                         (start & IMAGE_HIDDEN ? "dark" : "lit") + " before");
            set_column_flags(column, start);
            set_column_flags(other, kLampFlags | IMAGE_HIDDEN);
            for (int row = 0; row < kRows; ++row) {
                const double returned = run_callback(column, row, c.raw);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(returned), std::bit_cast<std::uint64_t>(c.raw))
                    << "returns the raw level it read, not a percentage";
                EXPECT_EQ(lit_rows(column), std::vector<int>{expected_row}) << "after the call of lamp " << row;
            }
            for (int row = 0; row < kRows; ++row) {
                EXPECT_EQ(lamp(column, row).header.image_flags & ~IMAGE_HIDDEN, kLampFlags)
                    << "only IMAGE_HIDDEN changes";
                EXPECT_EQ(lamp(other, row).header.image_flags, kLampFlags | IMAGE_HIDDEN)
                    << "the other column is untouched";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, BandRule, ::testing::ValuesIn(band_cases()),
                         [](const auto& info) { return info.param.name; });

// The callback decides from the record it is handed, whichever lamp's it is.
TEST_F(FuelModule, CallbackReadsTheRecordItIsHanded)
{
    for (Column column : {left, right}) {
        for (int row = 0; row < kRows; ++row) lamp(column, row).source_var.var_value.n = 0.0;
        ICON_ELEMENT& sixth = lamp(column, 5);
        sixth.source_var.var_value.n = 90 * kRawPerPercent;
        EXPECT_EQ(sixth.source_callback(&sixth.source_var), 90 * kRawPerPercent);
        EXPECT_EQ(lit_rows(column), std::vector<int>{0}) << "90 % read from the sixth lamp's record lights 60";
    }
}

// When the level moves from band to band, the old plate goes dark and the new
// one lights in the same call; the two columns follow their own levels.
TEST_F(FuelModule, ColumnsFollowTheirOwnLevelsFromBandToBand)
{
    struct Step {
        double left_percent, right_percent;
        int left_figure, right_figure;
    };
    const Step steps[] = {
        {100, 0, 60, 12}, {80, 21, 50, 15}, {70, 30, 45, 20}, {60, 40, 40, 25},
        {55, 45, 35, 30}, {45, 55, 30, 35}, {21, 90, 15, 60}, {-5, 76, 12, 50},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.left_percent) + " % left, " + std::to_string(step.right_percent) + " % right");
        for (int row = 0; row < kRows; ++row) {
            run_callback(left, row, step.left_percent * kRawPerPercent);
            run_callback(right, row, step.right_percent * kRawPerPercent);
        }
        EXPECT_EQ(lit_rows(left), std::vector<int>{row_of_figure(step.left_figure)});
        EXPECT_EQ(lit_rows(right), std::vector<int>{row_of_figure(step.right_figure)});
    }
}

}  // namespace
}  // namespace qor::test
