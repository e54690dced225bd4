// A gauge whose .gau code runs in the emulator and breaks out of its sandbox
// in its update routine is stopped by the engine with an error naming the
// instruction and what it tried; a well-behaved gauge on the same panel runs
// on. The gauges are hand-made: a tiny PE image with one static image and a
// mouse list, its seven routines written in machine code.
#include <gtest/gtest.h>

#include <string>

#include "host/engine/panel.h"
#include "host/loader/module_emulator.h"
#include "tests/engine/sandboxed_gauge.h"
#include "tests/loader/pe_template.h"

namespace qor::host {
namespace {

using loader_test::Bytes;
using namespace sandboxed;

struct SandboxCase {
    const char* name;
    Bytes update_prefix;
    EngineErrorCode code;
    std::string must_say;
};

std::ostream& operator<<(std::ostream& out, const SandboxCase& row)
{
    return out << row.name;
}

Bytes with_address(std::initializer_list<std::uint8_t> opcode, std::uint32_t address,
                   std::initializer_list<std::uint8_t> tail = {})
{
    Bytes b(opcode);
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(address >> (8 * i)));
    b.insert(b.end(), tail);
    return b;
}

// An endless loop whose every block saves and restores the x87 state 200
// times over: each block takes long enough that the call's deadline comes
// long before its budget of blocks, whatever the machine.
Bytes outlasts_its_deadline()
{
    Bytes b = {0x83, 0xEC, 0x70, 0x89, 0xE0};                                   // sub esp, 0x70; mov eax, esp
    for (int i = 0; i < 200; ++i) b.insert(b.end(), {0xDD, 0x30, 0xDD, 0x20});  // fnsave [eax]; frstor [eax]
    const std::uint32_t back = -static_cast<std::uint32_t>(200 * 4 + 5);
    b.push_back(0xE9);  // jmp back to the first fnsave
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(back >> (8 * i)));
    return b;
}

const SandboxCase kSandboxCases[] = {
    {"writes_to_its_own_code", with_address({0xA3}, kCode), EngineErrorCode::gauge_crashed,
     "writes 4 bytes at 0x10001000, in the module's section \".text\" (code), which is read-only"},
    {"reads_host_memory", with_address({0xA1}, 0x50000000), EngineErrorCode::gauge_crashed,
     "reads 4 bytes at 0x50000000"},
    {"never_returns", {0xEB, 0xFE}, EngineErrorCode::gauge_hung, "still running after 1000000 blocks"},
    {"outlasts_its_deadline", outlasts_its_deadline(), EngineErrorCode::gauge_hung, "still running after 1000 ms"},
    {"reads_an_io_port", {0xE4, 0x60}, EngineErrorCode::gauge_crashed, "reads an I/O port (in)"},
    {"enters_the_kernel", {0x0F, 0x34}, EngineErrorCode::gauge_crashed, "enters the kernel"},
    {"calls_a_slot_not_offered", with_address({0xA1}, kServicesWord, {0xFF, 0x50, 0x14}),
     EngineErrorCode::service_not_offered, "service slot 5"},
};

class EmulatedGaugeSandbox : public ::testing::TestWithParam<SandboxCase> {};

TEST_P(EmulatedGaugeSandbox, StopsTheGaugeAndThePanelRunsOn)
{
    const auto good_file = loader_test::write_file("sandboxed_good.gau", sandboxed_gauge({}));
    const auto bad_file = loader_test::write_file(std::string("sandboxed_") + GetParam().name + ".gau",
                                                  sandboxed_gauge(GetParam().update_prefix));
    Panel panel;
    GaugeInstance& good = panel.add_gauge(good_file, "sandboxed");
    GaugeInstance& bad = panel.add_gauge(bad_file, "sandboxed");
    ASSERT_NE(bad.module().emulator(), nullptr);

    for (int cycle = 0; cycle < 3; ++cycle) panel.run_cycle();
    ASSERT_TRUE(bad.stopped());
    EXPECT_EQ(bad.error()->code(), GetParam().code);
    EXPECT_NE(std::string(bad.error()->what()).find(GetParam().must_say), std::string::npos) << bad.error()->what();
    EXPECT_NE(std::string(bad.error()->what()).find("at 0x1000"), std::string::npos)
        << "names the instruction: " << bad.error()->what();
    EXPECT_FALSE(good.stopped()) << good.error()->what();
    EXPECT_EQ(good.draw_list().items.size(), 1u);
}

// Code that the emulator library cannot translate would take the whole
// process down with it (a far call or jump through a register), and a
// move to a debug register crashes in the code it generates: a module
// holding such code is refused at load, and the healthy gauge runs on.
TEST(EmulatedGaugeSandbox, CodeThatWouldKillTheHostIsRefusedAndThePanelRunsOn)
{
    Panel panel;
    GaugeInstance& good =
        panel.add_gauge(loader_test::write_file("sandboxed_good.gau", sandboxed_gauge({})), "sandboxed");
    const Bytes killers[] = {{0xFF, 0xD8}, {0xFF, 0xE8}, {0x0F, 0x23, 0xF8}};
    int refused = 0;
    for (const Bytes& killer : killers) {
        const auto file =
            loader_test::write_file("sandboxed_killer_" + std::to_string(refused) + ".gau", sandboxed_gauge(killer));
        try {
            panel.add_gauge(file, "sandboxed");
        } catch (const EngineError& error) {
            EXPECT_NE(std::string(error.what()).find("the sandbox refuses"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(file.filename().string()), std::string::npos) << error.what();
            ++refused;
        }
        panel.run_cycle();
    }
    EXPECT_EQ(refused, 3);
    EXPECT_FALSE(good.stopped()) << good.error()->what();
    EXPECT_EQ(good.draw_list().items.size(), 1u);
}

// A mouse function runs in the emulator with the host's two words and
// returns its word in EAX.
TEST(EmulatedGauge, MouseFunctionGetsTheClickAndItsResultComesBack)
{
    Panel panel;
    GaugeInstance& gauge =
        panel.add_gauge(loader_test::write_file("sandboxed_mouse.gau", sandboxed_gauge({}, true)), "sandboxed");
    panel.run_cycle();
    const ClickResult click = gauge.click(5, 2, MOUSE_LEFTSINGLE);
    ASSERT_TRUE(click.mouse_function_called);
    ASSERT_FALSE(click.error.has_value()) << click.error->what();
    EXPECT_EQ(static_cast<std::uint32_t>(click.mouse_function_result), pack_click_position(5, 2) + MOUSE_LEFTSINGLE);
    EXPECT_FALSE(gauge.stopped());
}

INSTANTIATE_TEST_SUITE_P(Update, EmulatedGaugeSandbox, ::testing::ValuesIn(kSandboxCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::host
