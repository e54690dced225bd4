// Text from a module shown on a terminal cannot drive it: every control
// byte that a terminal obeys is shown as an escape, the rest as it is.
#include <gtest/gtest.h>

#include <string>

#include "host/panel/terminal_text.h"

namespace qor::host {
namespace {

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
};

const ShownCase kShown[] = {
    {"PlainTextAsItIs", "QorAirspeed 1.0", "QorAirspeed 1.0"},
    {"NewlinesAndTabsStay", "a\tb\nc", "a\tb\nc"},
    {"EscapeSequenceIsShown",
     "Qor\x1b]0;owned\x07"
     "Alti",
     "Qor\\x1b]0;owned\\x07Alti"},
    {"CarriageReturnAndDeleteAreShown", "ok\r\x7f", "ok\\x0d\\x7f"},
    {"NulInsideAName", std::string("a\0b", 3), "a\\x00b"},
    {"C1ControlInUtf8IsShown",
     "x\xc2\x9b"
     "31m",
     "x\\u009b31m"},
    {"OtherUtf8StaysReadable", "Höhenmesser \xc2\xb0", "Höhenmesser \xc2\xb0"},
};

class TerminalText : public ::testing::TestWithParam<ShownCase> {};

TEST_P(TerminalText, ShowsControlBytesAsEscapes)
{
    EXPECT_EQ(terminal_safe(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Shown, TerminalText, ::testing::ValuesIn(kShown),
                         [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
