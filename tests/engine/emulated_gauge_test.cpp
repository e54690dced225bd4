// A gauge whose .gau code runs in the emulator and breaks out of its sandbox
// in its update routine is stopped by the engine with an error naming the
// instruction and what it tried; a well-behaved gauge on the same panel runs
// on. The gauges are hand-made: a tiny PE image with one static image and a
// mouse list, its seven routines written in machine code.
#include <gtest/gtest.h>

#include <string>

#include "host/engine/panel.h"
#include "host/loader/module_emulator.h"
#include "tests/loader/pe_template.h"

namespace qor::host {
namespace {

using loader_test::Bytes;
using loader_test::PeTemplate;

constexpr std::uint32_t kBase = 0x10000000;
constexpr std::uint32_t kServicesWord = kBase + PeTemplate::kDataRva + PeTemplate::kImportTableOffset + 4;
constexpr std::uint32_t kRecords = PeTemplate::kDataRva + PeTemplate::kGaugeDataOffset;  // RVA
constexpr std::uint32_t kName = kBase + kRecords;
constexpr std::uint32_t kCell = kBase + kRecords + 0x10;
constexpr std::uint32_t kHeader = kBase + kRecords + 0x20;
constexpr std::uint32_t kRoot = kBase + kRecords + 0x80;
constexpr std::uint32_t kMouseList = kBase + kRecords + 0xD0;
constexpr std::uint32_t kCode = kBase + PeTemplate::kTextRva;
constexpr std::uint32_t kRoutinesOffset = 32;

class Code {
public:
    Code& bytes(std::initializer_list<std::uint8_t> b)
    {
        code_.insert(code_.end(), b);
        return *this;
    }
    Code& word(std::uint32_t w)
    {
        return bytes({std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)});
    }
    Code& push(std::uint32_t w) { return bytes({0x68}).word(w); }
    Code& push_argument()
    {
        return bytes({0xFF, 0x74, 0x24, 0x04});
    }  // push dword [esp + 4], the routine's own argument
    // mov eax, [ImportTable.services]; call [eax + slot * 4]
    Code& service(unsigned slot) { return bytes({0xA1}).word(kServicesWord).bytes({0xFF, 0x90}).word(slot * 4); }
    Code& ret(std::uint16_t pop = 0)
    {
        if (pop == 0) return bytes({0xC3});
        return bytes({0xC2, std::uint8_t(pop), std::uint8_t(pop >> 8)});
    }
    const Bytes& get() const { return code_; }

private:
    Bytes code_;
};

// The gauge "sandboxed" with `update_prefix` run at the start of its update
// routine. With a mouse function, its whole background is a click area whose
// function returns its two arguments added.
Bytes sandboxed_gauge(const Bytes& update_prefix, bool with_mouse_function = false)
{
    PeTemplate t;
    t.code.resize(kRoutinesOffset, 0xCC);
    std::uint32_t routines[7];
    const auto add = [&](int index, const Code& code) {
        routines[index] = kCode + static_cast<std::uint32_t>(t.code.size());
        t.code.insert(t.code.end(), code.get().begin(), code.get().end());
    };
    add(0, Code().push(kRoot).service(24).ret());
    add(1, Code()
               .push_argument()
               .push(kRoot)
               .service(25)
               .bytes({0x8B, 0x0D})
               .word(kRoot + 60)
               .bytes({0x83, 0xC1, 0x04, 0x51})  // push [root.image] + 4
               .push(kHeader)
               .push(kMouseList)
               .service(32)
               .push(kHeader)
               .push(kMouseList)
               .service(33)
               .ret(4));
    add(2, Code().push(kRoot).service(26).ret());
    Code update;
    for (std::uint8_t b : update_prefix) update.bytes({b});
    add(3, update.push(kRoot).service(27).ret());
    add(4, Code().push_argument().push(kRoot).service(28).ret(4));
    add(5, Code().push(kRoot).service(29).ret());
    add(6, Code().push(kHeader).push(kMouseList).service(34).push(kRoot).service(31).ret());
    const std::uint32_t mouse_function = kCode + static_cast<std::uint32_t>(t.code.size());
    const Bytes adds = {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44,
                        0x24, 0x08, 0xC2, 0x08, 0x00};  // eax = [esp+4] + [esp+8]; ret 8
    t.code.insert(t.code.end(), adds.begin(), adds.end());

    Bytes data(0x1A0, 0);
    const std::string name = "sandboxed";
    std::copy(name.begin(), name.end(), data.begin());
    loader_test::put32(data, 0x10, kRoot);
    const std::uint32_t header = 0x20;
    loader_test::put32(data, header, kGaugeHeaderVersion);
    loader_test::put32(data, header + 4, kName);
    loader_test::put32(data, header + 8, kCell);
    for (int i = 0; i < 7; ++i) loader_test::put32(data, header + 12 + 4 * i, routines[i]);
    loader_test::put32(data, header + 44, 57);
    const std::uint32_t root = 0x80;
    loader_test::put32(data, root + 4, 0x1000);    // background bitmap
    loader_test::put32(data, root + 32, kHeader);  // gauge header
    loader_test::put32(data, root + 48, IMAGE_USE_TRANSPARENCY);
    std::uint32_t mouse = 0xD0;
    loader_test::put32(data, mouse, MOUSE_RECT_PARENT);
    loader_test::put32(data, mouse + 20, static_cast<std::uint32_t>(CURSOR_NONE));
    if (with_mouse_function) {
        mouse += 44;
        loader_test::put32(data, mouse, MOUSE_RECT_CHILD);
        loader_test::put32(data, mouse + 12, 6);  // the 6 x 3 background
        loader_test::put32(data, mouse + 16, 3);
        loader_test::put32(data, mouse + 20, static_cast<std::uint32_t>(CURSOR_HAND));
        loader_test::put32(data, mouse + 28, MOUSE_LEFTSINGLE);
        loader_test::put32(data, mouse + 36, mouse_function);
    }
    loader_test::put32(data, mouse + 44, MOUSE_RECT_END_PARENT);
    loader_test::put32(data, mouse + 44 + 20, static_cast<std::uint32_t>(CURSOR_NONE));
    loader_test::put32(data, mouse + 88 + 20, static_cast<std::uint32_t>(CURSOR_NONE));
    t.gauge_data = data;
    t.gauge_header_rva = kRecords + header;
    return t.bytes();
}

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
