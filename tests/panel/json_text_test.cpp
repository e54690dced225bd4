// How the host writes JSON, as a client reads it back: numbers to the same
// double, NaN and infinities as null, '<' never raw, broken UTF-8 mended
// rather than failing the whole answer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/panel/json_text.h"

namespace {

using qor::host::Json;
using qor::host::json_text;

struct NumberCase {
    const char* name;
    double value;
};

TEST(JsonText, NumbersReadBackAsTheSameDouble)
{
    const NumberCase cases[] = {
        {"sum_with_a_long_expansion", 0.1 + 0.2},
        {"airspeed_callback_result", 100 * 1.852},
        {"smallest_subnormal", std::numeric_limits<double>::denorm_min()},
        {"largest_finite", std::numeric_limits<double>::max()},
        {"negative_zero", -0.0},
        {"inch_of_mercury_setting", 29.92},
    };
    for (const NumberCase& row : cases) {
        SCOPED_TRACE(row.name);
        const double back = Json::parse(json_text({{"v", row.value}}))["v"].get<double>();
        EXPECT_EQ(std::signbit(back), std::signbit(row.value));
        EXPECT_EQ(back, row.value);
    }
}

TEST(JsonText, ValuesJsonCannotHoldAreNull)
{
    for (const double value :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(json_text({{"v", value}}), R"({"v":null})") << value;
}

TEST(JsonText, StringsCannotCloseAScriptElementNorBreakTheAnswer)
{
    const std::string text = json_text({{"label", "</script><b>"},
                                        {"name", std::string("qor\xff"
                                                             "alti")}});
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
    const Json back = Json::parse(text);
    EXPECT_EQ(back["label"], "</script><b>");
    EXPECT_EQ(back["name"],
              "qor\xEF\xBF\xBD"
              "alti");  // U+FFFD in place of the stray byte
}

TEST(JsonText, FloatsAreWrittenAsTheirShortestDecimal)
{
    using qor::host::float_as_written;
    EXPECT_EQ(json_text({float_as_written(1.1f), float_as_written(0.65f)}), "[1.1,0.65]");
}

}  // namespace
