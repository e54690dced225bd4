// The emulator as a sandbox: hand-made hostile routines in a tiny PE image,
// each stopped with a fault that names the instruction and what it tried;
// well-behaved routines get their stdcall arguments, their results and a
// balanced x87 stack; an image that cannot sit at its base is rebased.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/loader/module_emulator.h"
#include "host/loader/module_image.h"
#include "tests/loader/pe_template.h"

namespace qor::loader_test {
namespace {

using host::EmulatedCall;
using host::ModuleImage;
using Outcome = EmulatedCall::Outcome;

constexpr std::uint32_t kBase = 0x10000000;
constexpr std::uint32_t kRoutineOffset = 32;  // in .text, after DllMain and the empty routine
constexpr std::uint32_t kRoutine = kBase + PeTemplate::kTextRva + kRoutineOffset;
constexpr std::uint32_t kData = kBase + PeTemplate::kDataRva;

Bytes le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The template with `routine` at kRoutine.
std::unique_ptr<ModuleImage> open_with(const std::string& name, const Bytes& routine, PeTemplate t = {})
{
    t.code.resize(kRoutineOffset, 0xCC);
    t.code.insert(t.code.end(), routine.begin(), routine.end());
    return ModuleImage::open(write_file(name + ".gau", t.bytes()));
}

// Offers slot 27 (one word), and counts what it was given; a slow one
// takes 2 ms a call.
class OneService : public host::ServiceHandler {
public:
    std::optional<unsigned> service_arguments(unsigned slot) const override
    {
        if (slot == 27) return 1u;
        return std::nullopt;
    }
    bool serve(unsigned, std::span<const std::uint32_t> arguments) override
    {
        last_argument = arguments[0];
        ++calls;
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }
    bool slow = false;
    std::uint32_t last_argument = 0;
    int calls = 0;
};

struct HostileCase {
    const char* name;
    Bytes code;
    Outcome outcome;
    std::string must_say;  // in the fault: the instruction's address and what it tried
    bool slow_service = false;
};

const std::uint32_t kServiceTable = host::kEmulatedHostPage;
const std::uint32_t kTrapPage = host::kEmulatedTrapPage;

// Calls service 27 with `count` in ECX times, then returns.
Bytes service_loop()
{
    return Bytes{0x6A, 0x00,               // push 0 (the service's argument)
                 0xFF, 0x15} +             // call [table + 27 * 4]
           le32(kServiceTable + 4 * 27) +  //
           Bytes{0xE2, 0xF6,               // loop back to the push
                 0xC3};                    // ret
}
const HostileCase kHostileCases[] = {
    {"read_outside_its_memory", Bytes{0xA1} + le32(0x50000000) + Bytes{0xC3}, Outcome::fault,
     "at 0x10001020: reads 4 bytes at 0x50000000, outside the module's memory"},
    {"write_outside_its_memory", Bytes{0xA3} + le32(0x50000000) + Bytes{0xC3}, Outcome::fault,
     "at 0x10001020: writes 4 bytes at 0x50000000, outside the module's memory"},
    {"write_to_its_own_code", Bytes{0xA3} + le32(kBase + PeTemplate::kTextRva) + Bytes{0xC3}, Outcome::fault,
     "at 0x10001020: writes 4 bytes at 0x10001000, in the module's section \".text\" (code), which is read-only"},
    {"jump_into_unmapped_memory", Bytes{0xB8} + le32(0x60000000) + Bytes{0xFF, 0xE0}, Outcome::fault,
     "at 0x60000000: jumps to code outside the module's memory"},
    {"jump_into_its_data", Bytes{0xB8} + le32(kData) + Bytes{0xFF, 0xE0}, Outcome::fault,
     "at 0x10002000: jumps to code in the module's section \".data\""},
    {"call_into_the_host_page_off_the_slots", Bytes{0xB8} + le32(kServiceTable + 0x200) + Bytes{0xFF, 0xD0},
     Outcome::fault, "at 0x7ff10200: jumps to code in the host's service page"},
    {"call_a_slot_the_host_does_not_offer", Bytes{0xA1} + le32(kServiceTable + 4 * 5) + Bytes{0xFF, 0xD0, 0xC3},
     Outcome::fault, "at 0x10001025: calls service slot 5, which the host does not offer"},
    {"unknown_interrupt", Bytes{0xCD, 0x80, 0xC3}, Outcome::fault, "raises interrupt 128"},
    {"divide_by_zero", Bytes{0x31, 0xC9, 0xF7, 0xF1, 0xC3}, Outcome::fault, "raises interrupt 0 (divide error)"},
    {"invalid_instruction", Bytes{0x0F, 0x0B}, Outcome::fault,
     "at 0x10001020: Invalid instruction (UC_ERR_INSN_INVALID)"},
    {"halt", Bytes{0xF4}, Outcome::fault, "at 0x10001020: halts the processor"},
    {"jump_to_the_last_byte_of_the_trap_page", Bytes{0xB8} + le32(kTrapPage + 0xFFF) + Bytes{0xFF, 0xE0},
     Outcome::fault, "at 0x7ff11fff: jumps to code in the host's trap page, off its traps"},
    {"call_into_the_trap_page_past_the_slots", Bytes{0xB8} + le32(kTrapPage + 64) + Bytes{0xFF, 0xD0}, Outcome::fault,
     "at 0x7ff11040: jumps to code in the host's trap page, off its traps"},
    {"jump_to_address_zero", Bytes{0x31, 0xC0, 0xFF, 0xE0}, Outcome::fault,
     "at 0x0: jumps to code outside the module's memory"},
    {"reads_an_io_port", Bytes{0xE4, 0x60, 0xC3}, Outcome::fault, "at 0x10001020: reads an I/O port (in)"},
    {"writes_an_io_port", Bytes{0xEE, 0xC3}, Outcome::fault, "at 0x10001020: writes an I/O port (out)"},
    {"enters_the_kernel", Bytes{0x0F, 0x34, 0xC3}, Outcome::fault, "at 0x10001020: enters the kernel"},
    {"endless_loop_runs_out_of_budget", Bytes{0xEB, 0xFE}, Outcome::over_budget,
     "at 0x10001020: still running after 1000000 blocks of code and service calls"},
    {"endless_service_calls_run_out_of_budget", Bytes{0x31, 0xC9} + service_loop(), Outcome::over_budget,
     "still running after 1000000 blocks of code and service calls"},
    // Two blocks and a slow service a turn: the budget would allow 40 s of
    // them, the deadline stops them after one.
    {"endless_slow_service_calls_run_out_of_time", Bytes{0x31, 0xC9} + service_loop(), Outcome::over_budget,
     "at 0x10001024: still running after 1000 ms without returning", true},
    {"endless_recursion_runs_out_of_stack", Bytes{0xE8} + le32(0xFFFFFFFB), Outcome::fault,
     "writes 4 bytes at 0x7fbbfffc, outside the module's memory"},
};

std::ostream& operator<<(std::ostream& out, const HostileCase& row)
{
    return out << row.name;
}

class HostileRoutine : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRoutine, IsStoppedWithAFaultNamingWhatItTried)
{
    const auto module = open_with(GetParam().name, GetParam().code);
    ASSERT_NE(module->emulator(), nullptr);
    OneService services;
    services.slow = GetParam().slow_service;
    const EmulatedCall call = module->emulator()->call(kRoutine, {}, false, &services);
    EXPECT_EQ(call.outcome, GetParam().outcome);
    EXPECT_NE(call.fault.find(GetParam().must_say), std::string::npos) << "fault: " << call.fault;

    // The module stays usable: the next call runs normally.
    const EmulatedCall next =
        module->emulator()->call(kBase + PeTemplate::kTextRva + PeTemplate::kEmptyRoutineOffset, {}, false, &services);
    EXPECT_EQ(next.outcome, Outcome::returned) << next.fault;
}

INSTANTIATE_TEST_SUITE_P(Sandbox, HostileRoutine, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Encodings the emulator library cannot translate (it aborts or crashes the
// whole process) and privileged ones: a module whose code holds one, at any
// byte, is refused before anything runs, with the address and the name.
struct RefusedCase {
    const char* name;
    Bytes code;
    std::string must_say;
};

const RefusedCase kRefusedCases[] = {
    {"far_call_through_a_register", Bytes{0x90, 0xFF, 0xD8}, "at 0x10001021: a far call through a register"},
    {"far_jump_through_a_register", Bytes{0xFF, 0xEF}, "at 0x10001020: a far jump through a register"},
    {"far_call_hidden_in_an_immediate", Bytes{0xB8, 0x00, 0xFF, 0xDF, 0x00, 0xC3},
     "at 0x10001022: a far call through a register"},
    {"locked_compare_after_other_prefixes", Bytes{0xF0, 0x66, 0x2E, 0x39, 0x00},
     "at 0x10001020: a locked compare (lock cmp, lock cmps)"},
    {"locked_bit_test_on_a_register", Bytes{0xF0, 0x0F, 0xAB, 0xC1}, "at 0x10001020: a locked bit test on a register"},
    {"locked_bit_test_with_an_immediate_after_prefixes", Bytes{0xF0, 0x66, 0x0F, 0xBA, 0xF8, 0x01},
     "at 0x10001020: a locked bit test on a register"},
    {"move_to_a_debug_register", Bytes{0x0F, 0x23, 0xF8}, "at 0x10001020: a move to or from a debug register"},
    {"move_from_a_debug_register", Bytes{0x0F, 0x21, 0xF8}, "at 0x10001020: a move to or from a debug register"},
    {"locked_compare_with_a_byte_immediate", Bytes{0xF0, 0x82, 0x38, 0x01},
     "at 0x10001020: a locked compare (lock cmp, lock cmps)"},
    {"locked_compare_with_a_sign_extended_immediate", Bytes{0xF0, 0x83, 0x38, 0x01},
     "at 0x10001020: a locked compare (lock cmp, lock cmps)"},
    {"move_to_a_control_register", Bytes{0x0F, 0x22, 0xC0}, "at 0x10001020: a move to or from a control register"},
    {"write_a_model_specific_register", Bytes{0x0F, 0x30}, "at 0x10001020: wrmsr"},
    {"load_the_descriptor_table", Bytes{0x0F, 0x01, 0x10}, "at 0x10001020: lgdt"},
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& row)
{
    return out << row.name;
}

class RefusedCode : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCode, IsRefusedBeforeAnythingRuns)
{
    try {
        open_with(GetParam().name, GetParam().code);
        FAIL() << "loaded";
    } catch (const host::LoadError& error) {
        EXPECT_EQ(error.code(), host::LoadErrorCode::code_refused);
        EXPECT_NE(std::string(error.what()).find(GetParam().must_say), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Sandbox, RefusedCode, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scan reads exactly the pages the image plan makes executable: wrmsr
// in .data is only data, until .data may run.
struct ScannedPagesCase {
    const char* name;
    void (*edit)(Bytes& bytes, const PeTemplate::Layout& at);
    bool refused;
};

const ScannedPagesCase kScannedPagesCases[] = {
    {"data_as_its_flags_say", [](Bytes&, const PeTemplate::Layout&) {}, false},
    {"data_made_executable",
     [](Bytes& b, const PeTemplate::Layout& at) { b[at.section_table + kSectionHeaderSize + 36 + 3] |= 0x20; }, true},
    {"sections_aligned_below_a_page",
     [](Bytes& b, const PeTemplate::Layout& at) { put32(b, at.pe_header + 24 + 32, 0x200); }, true},
};

std::ostream& operator<<(std::ostream& out, const ScannedPagesCase& row)
{
    return out << row.name;
}

class ScannedPages : public ::testing::TestWithParam<ScannedPagesCase> {};

TEST_P(ScannedPages, AreTheExecutablePages)
{
    PeTemplate t;
    t.gauge_data = {0x0F, 0x30};  // wrmsr, at .data + 0x80
    PeTemplate::Built built = t.build();
    GetParam().edit(built.bytes, built.at);
    const auto file = write_file(std::string("scanned_") + GetParam().name + ".gau", built.bytes);
    if (!GetParam().refused) {
        EXPECT_NO_THROW(ModuleImage::open(file));
        return;
    }
    try {
        ModuleImage::open(file);
        FAIL() << "loaded";
    } catch (const host::LoadError& error) {
        EXPECT_EQ(error.code(), host::LoadErrorCode::code_refused);
        EXPECT_NE(std::string(error.what()).find("at 0x10002080: wrmsr"), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Sandbox, ScannedPages, ::testing::ValuesIn(kScannedPagesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Code the image leaves writable is checked as it is written: a routine that
// writes code the sandbox refuses into its own code and jumps there is
// stopped at the write, and the module runs nothing more. The refused
// encoding may start well before the written byte: a lock prefix, then
// other prefixes, then the compare written last.
struct CodeWriteCase {
    const char* name;
    Bytes writer;  // at kRoutine, 16 bytes at most, ending in a jump to kRoutine + 16
    Bytes target;  // at kRoutine + 16, harmless until written
};

const CodeWriteCase kCodeWriteCases[] = {
    {"far_call_through_a_register",
     Bytes{0x66, 0xB8, 0xFE, 0xD8,  // mov ax, 0xD8FE
           0x66, 0x40,              // inc ax
           0x66, 0xA3} +
         le32(kRoutine + 16) +  // mov [routine + 16], ax: the bytes ff d8
         Bytes{0xEB, 0x02},     // jmp routine + 16
     Bytes{0x90, 0x90}},
    {"compare_after_a_lock_and_four_prefixes",
     Bytes{0xC6, 0x05} + le32(kRoutine + 21) +
         Bytes{0x39,         // mov byte [routine + 21], 0x39 (cmp)
               0xEB, 0x07},  // jmp routine + 16
     Bytes{0xF0, 0x66, 0x66, 0x66, 0x66, 0x90, 0x00}},
};

std::ostream& operator<<(std::ostream& out, const CodeWriteCase& row)
{
    return out << row.name;
}

class CodeWrite : public ::testing::TestWithParam<CodeWriteCase> {};

TEST_P(CodeWrite, CodeWrittenIntoWritableCodeIsCheckedAsItIsWritten)
{
    PeTemplate t;
    t.code.resize(kRoutineOffset, 0xCC);
    t.code.insert(t.code.end(), GetParam().writer.begin(), GetParam().writer.end());
    t.code.resize(kRoutineOffset + 16, 0x90);
    t.code.insert(t.code.end(), GetParam().target.begin(), GetParam().target.end());
    t.code.resize(kRoutineOffset + 48, 0x90);
    PeTemplate::Built built = t.build();
    built.bytes[built.at.section_table + 36 + 3] |= 0x80;  // .text writable
    const auto module =
        host::ModuleImage::open(write_file(std::string("writes_its_code_") + GetParam().name + ".gau", built.bytes));
    OneService services;
    const EmulatedCall call = module->emulator()->call(kRoutine, {}, false, &services);
    EXPECT_EQ(call.outcome, Outcome::fault);
    EXPECT_NE(call.fault.find("at 0x10001030: a "), std::string::npos) << call.fault;
    EXPECT_NE(call.fault.find("written there by the module"), std::string::npos) << call.fault;
    const EmulatedCall next =
        module->emulator()->call(kBase + PeTemplate::kTextRva + PeTemplate::kEmptyRoutineOffset, {}, false, &services);
    EXPECT_EQ(next.outcome, Outcome::fault) << "the module's code is no longer trusted";
}

INSTANTIATE_TEST_SUITE_P(Sandbox, CodeWrite, ::testing::ValuesIn(kCodeWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A value callback: pushes its argument's double onto the x87 stack, notes
// the x87 status and control words it was called with, sets a control word
// of its own (single precision, rounding toward zero) and pops its one
// argument. Called more times than the x87 stack has registers, it must
// return each value exactly, and find each time an empty stack (TOP 7 after
// its one push) and the default control word: the caller's own mess is no
// concern of the next call.
TEST(EmulatedCode, ValueCallbackResultsComeBackExactlyAndEachCallFindsAFreshX87)
{
    const std::uint32_t status = kData + 0x60, control = kData + 0x64, own_control = kData + 0x68;
    const Bytes callback = Bytes{0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp + 4]
                                 0xDD, 0x00,              // fld qword [eax]
                                 0xDD, 0x3D} +
                           le32(status) +                           // fnstsw [status]
                           Bytes{0xD9, 0x3D} + le32(control) +      // fnstcw [control]
                           Bytes{0xD9, 0x2D} + le32(own_control) +  // fldcw [own_control]
                           Bytes{0xC2, 0x04, 0x00};                 // ret 4
    const auto module = open_with("value_callback", callback);
    host::ModuleMemory& memory = module->memory();
    memory.store<std::uint16_t>(own_control, 0x0C7F);
    const double values[] = {1.0, -0.0,  1e-310,     450.0, 0.1 + 0.2, std::numeric_limits<double>::infinity(),
                             3.5, -7.25, 123456.789, 2.0};
    for (double value : values) {
        memory.store(kData + 0x50, value);
        const std::uint32_t argument = kData + 0x50;
        const EmulatedCall call = module->emulator()->call(kRoutine, std::span(&argument, 1), true, nullptr);
        ASSERT_EQ(call.outcome, Outcome::returned) << call.fault;
        std::uint64_t expected, found;
        std::memcpy(&expected, &value, 8);
        std::memcpy(&found, &call.st0, 8);
        EXPECT_EQ(found, expected) << value;
        EXPECT_EQ((memory.load<std::uint16_t>(status) >> 11) & 7, 7) << "x87 TOP after one push, called for " << value;
        EXPECT_EQ(memory.load<std::uint16_t>(control), 0x037F) << "x87 control word, called for " << value;
    }
}

// A routine that calls service 27 with one argument through the table and
// returns that argument plus one: the service sees the argument, pops it,
// and the routine goes on after the call with its stack intact.
TEST(EmulatedCode, ServiceCallsReadTheirArgumentsFromTheStackAndPopThem)
{
    const Bytes routine = Bytes{0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp + 4]
                                0x50,                    // push eax
                                0x50,                    // push eax (the service's argument)
                                0xA1} +
                          le32(kServiceTable + 4 * 27) +  // mov eax, [table + 27 * 4]
                          Bytes{0xFF, 0xD0,               // call eax
                                0x58,                     // pop eax
                                0x40,                     // inc eax
                                0xC2, 0x04, 0x00};        // ret 4
    const auto module = open_with("service_call", routine);
    OneService services;
    const std::uint32_t argument = 41;
    const EmulatedCall call = module->emulator()->call(kRoutine, std::span(&argument, 1), false, &services);
    ASSERT_EQ(call.outcome, Outcome::returned) << call.fault;
    EXPECT_EQ(services.calls, 1);
    EXPECT_EQ(services.last_argument, 41u);
    EXPECT_EQ(call.eax, 42u);
}

// A service that calls back into the module, which calls the service again:
// R(n) keeps n in EBX across its call of service 27, whose host calls R(n - 1)
// while n > 0, and returns n + 1 from EBX. Each call back runs inside the
// suspended caller and gives it back its registers (the inner calls change
// EBX without saving it); calls nested past the emulator's depth end with a
// named fault, a service that throws ends the call from the host with its
// exception; after both the module runs as before.
class CallsBack : public host::ServiceHandler {
public:
    explicit CallsBack(host::ModuleEmulator& emulator) : emulator_(emulator) {}
    std::optional<unsigned> service_arguments(unsigned slot) const override
    {
        if (slot == 27) return 1u;
        return std::nullopt;
    }
    bool serve(unsigned, std::span<const std::uint32_t> arguments) override
    {
        if (arguments[0] == throw_at) throw std::runtime_error("the service failed");
        if (arguments[0] == 0) return true;
        const std::uint32_t next = arguments[0] - 1;
        const EmulatedCall inner = emulator_.call(kRoutine, std::span(&next, 1), false, this);
        if (inner.outcome == Outcome::fault && fault.empty()) fault = inner.fault;
        return inner.outcome == Outcome::returned && inner.eax == arguments[0];
    }
    host::ModuleEmulator& emulator_;
    std::uint32_t throw_at = ~0u;
    std::string fault;
};

TEST(EmulatedCode, ServicesCallBackIntoTheModuleAndGiveTheCallerItsRegistersBack)
{
    const Bytes routine = Bytes{0x8B, 0x5C, 0x24, 0x04,  // mov ebx, [esp + 4]
                                0x53,                    // push ebx (the service's argument)
                                0xFF, 0x15} +
                          le32(kServiceTable + 4 * 27) +  // call [table + 27 * 4]
                          Bytes{0x8D, 0x43, 0x01,         // lea eax, [ebx + 1]
                                0xC2, 0x04, 0x00};        // ret 4
    const auto module = open_with("calls_back", routine);
    host::ModuleEmulator& emulator = *module->emulator();
    CallsBack services(emulator);
    const auto call = [&](std::uint32_t n) { return emulator.call(kRoutine, std::span(&n, 1), false, &services); };

    const EmulatedCall nested = call(20);
    ASSERT_EQ(nested.outcome, Outcome::returned) << nested.fault;
    EXPECT_EQ(nested.eax, 21u);

    EXPECT_EQ(call(1000).outcome, Outcome::stopped_by_service);
    EXPECT_NE(services.fault.find("nest deeper than"), std::string::npos) << services.fault;

    services.throw_at = 3;
    EXPECT_THROW(call(10), std::runtime_error);
    services.throw_at = ~0u;

    const EmulatedCall after = call(5);
    ASSERT_EQ(after.outcome, Outcome::returned) << after.fault;
    EXPECT_EQ(after.eax, 6u);
}

// The budget is per call from the host: a routine that spends most of it
// (a service call counts as many blocks) returns every time it is called.
TEST(EmulatedCode, EachCallFromTheHostHasAFullBudget)
{
    const auto module = open_with("budget_per_call", Bytes{0xB9} + le32(15'000) + service_loop());
    OneService services;
    for (int call = 0; call < 3; ++call) {
        const EmulatedCall result = module->emulator()->call(kRoutine, {}, false, &services);
        ASSERT_EQ(result.outcome, Outcome::returned) << "call " << call << ": " << result.fault;
    }
    EXPECT_EQ(services.calls, 45'000);
}

// Running the same code again translates nothing new: the service traps, the
// return to the host and the stop address leave the emulator's translations
// in place, so its code buffer does not grow with the calls (a block a call
// would show within these calls).
TEST(EmulatedCode, RepeatedCallsReuseTheirTranslations)
{
    const auto module = open_with("translations_kept", Bytes{0xB9} + le32(3) + service_loop());
    OneService services;
    const auto run = [&](int calls) {
        for (int i = 0; i < calls; ++i)
            ASSERT_EQ(module->emulator()->call(kRoutine, {}, false, &services).outcome, Outcome::returned);
    };
    run(10);
    const std::uint64_t warm = host::emulator_code_bytes();
    EXPECT_GT(warm, 0u);
    run(20'000);
    EXPECT_EQ(host::emulator_code_bytes(), warm);
}

// Code the module rewrites after it has run runs as rewritten: the
// emulator's kept translations of it are thrown away at the store, within
// one call from the host and across calls. The routine calls a `mov eax, n;
// ret` below it, adds one to n in place and jumps there: each call returns
// one more than the last.
TEST(EmulatedCode, CodeRewrittenAfterItRanRunsAsRewritten)
{
    const std::uint32_t target = kRoutine + 16;
    PeTemplate t;
    t.code.resize(kRoutineOffset, 0xCC);
    const Bytes routine = Bytes{0xE8} + le32(11) +                // call target
                          Bytes{0xFE, 0x05} + le32(target + 1) +  // inc byte [target + 1]: n
                          Bytes{0xEB, 0x03};                      // jmp target
    t.code.insert(t.code.end(), routine.begin(), routine.end());
    t.code.resize(kRoutineOffset + 16, 0x90);
    const Bytes returns_n = Bytes{0xB8} + le32(1) + Bytes{0xC3};
    t.code.insert(t.code.end(), returns_n.begin(), returns_n.end());
    PeTemplate::Built built = t.build();
    built.bytes[built.at.section_table + 36 + 3] |= 0x80;  // .text writable
    const auto module = ModuleImage::open(write_file("rewrites_its_code.gau", built.bytes));
    OneService services;
    for (std::uint32_t expected : {2u, 3u, 4u}) {
        const EmulatedCall call = module->emulator()->call(kRoutine, {}, false, &services);
        ASSERT_EQ(call.outcome, Outcome::returned) << call.fault;
        EXPECT_EQ(call.eax, expected);
    }
}

// The count of writes into its own code is per call from the host: a
// routine that writes 3,000 times a call runs every call, though its writes
// add up past the 4,096 a single call may make. (It writes into .edata,
// made writable code, so that no write throws away the loop's own
// translation.)
TEST(EmulatedCode, CodeWritesAreCountedPerCall)
{
    PeTemplate t;
    t.code.resize(kRoutineOffset, 0xCC);
    const Bytes routine = Bytes{0xB9} + le32(3000) +  // mov ecx, 3000
                          Bytes{0xC6, 0x05} + le32(kData + 0x1100) +
                          Bytes{0x90} +             // again: mov byte [.edata + 0x100], nop
                          Bytes{0xE2, 0xF7, 0xC3};  // loop again; ret
    t.code.insert(t.code.end(), routine.begin(), routine.end());
    PeTemplate::Built built = t.build();
    built.bytes[built.at.section_table + 2 * 40 + 36 + 3] |= 0xE0;  // .edata readable, writable, executable
    const auto module = ModuleImage::open(write_file("writes_its_code_per_call.gau", built.bytes));
    OneService services;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        const EmulatedCall result = module->emulator()->call(kRoutine, {}, false, &services);
        EXPECT_EQ(result.outcome, Outcome::returned) << result.fault;
    }
}

// A write that starts on a writable data page and ends in code on the next
// page is a write into code: 90 90 ff d8 from the end of .data puts a far
// call through a register (which the library cannot translate: it would
// abort the process) at the start of .edata, made writable code here. The
// write stops the call, named, before the bytes can run.
TEST(EmulatedCode, WriteAcrossAPageEdgeIntoCodeIsChecked)
{
    const std::uint32_t edge = kData + 0x1000;
    PeTemplate t;
    const Bytes routine = Bytes{0xB8} + le32(0xD8FE9090) +  // mov eax, 0xd8fe9090
                          Bytes{0x05} + le32(0x10000) +     // add eax, 0x10000: 90 90 ff d8
                          Bytes{0xA3} + le32(edge - 2) +    // mov [edge - 2], eax
                          Bytes{0xB8} + le32(edge) +        // mov eax, edge
                          Bytes{0xFF, 0xD0, 0xC3};          // call eax; ret
    t.code.resize(kRoutineOffset, 0xCC);
    t.code.insert(t.code.end(), routine.begin(), routine.end());
    PeTemplate::Built built = t.build();
    built.bytes[built.at.section_table + 2 * 40 + 36 + 3] |= 0xE0;  // .edata readable, writable, executable
    const auto module = ModuleImage::open(write_file("writes_across_into_code.gau", built.bytes));
    OneService services;
    const EmulatedCall call = module->emulator()->call(kRoutine, {}, false, &services);
    EXPECT_EQ(call.outcome, Outcome::fault);
    EXPECT_NE(call.fault.find("a far call through a register"), std::string::npos) << call.fault;
    EXPECT_NE(call.fault.find("written there by the module"), std::string::npos) << call.fault;
}

// A base the emulator keeps for itself: the image goes elsewhere, and the
// HIGHLOW fixups move every pointer with it, DllMain's counter slot included.
TEST(EmulatedCode, ImageThatCannotSitAtItsBaseIsRebased)
{
    PeTemplate t;
    t.image_base = host::kEmulatedStackTop;
    t.call_counts_address = t.image_base + PeTemplate::kDataRva + 0x50;
    t.relocations[1].entries.push_back(std::uint16_t(PeTemplate::kHighLow | PeTemplate::kCallCountSlotOffset));
    const auto module = ModuleImage::open(write_file("rebased_emulated.gau", t.bytes()));
    const std::uint32_t base = module->emulator()->image_base();
    EXPECT_EQ(base, host::kEmulatedFallbackBase);
    host::ModuleMemory& memory = module->memory();
    EXPECT_EQ(memory.word(base + PeTemplate::kDataRva + 0x50 + 4), 1u)
        << "DllMain counted its attach through the rebased slot";
    EXPECT_EQ(memory.word(base + PeTemplate::kDataRva + PeTemplate::kLinkageOffset + 4),
              base + PeTemplate::kTextRva + PeTemplate::kEmptyRoutineOffset);
    EXPECT_EQ(module->linkage_address(), base + PeTemplate::kDataRva + PeTemplate::kLinkageOffset);
}

}  // namespace
}  // namespace qor::loader_test
