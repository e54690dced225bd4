// Hostile gauges in worker processes, each beside a healthy one: whatever
// the hostile gauge's code does to its worker — abort the emulator library,
// grow its memory without end, take too long every cycle, be killed from
// outside — ends at that gauge, stopped with a named fault, and the healthy
// gauge keeps reading right and answers every cycle (its pace counted in
// cycles, not timed).
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <string>

#include "host/engine/panel.h"
#include "host/worker/worker_gauge.h"
#include "tests/engine/sandboxed_gauge.h"

namespace qor::host {
namespace {

using loader_test::Bytes;
using namespace sandboxed;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes le32(std::uint32_t w)
{
    return {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
}

// The file of a gauge: the template with its update prefix, then any edit.
using Edit = std::function<void(PeTemplate::Built&)>;

struct GaugeSource {
    Bytes update_prefix;
    Bytes data_tail;
    Edit edit;
};

std::filesystem::path gauge_file(const std::string& name, const GaugeSource& source = {})
{
    PeTemplate::Built built = sandboxed_gauge_built(source.update_prefix, false, source.data_tail);
    if (source.edit) source.edit(built);
    return loader_test::write_file("worker_" + name + ".gau", built.bytes);
}

// Section 2 (.edata, the page after .data) made readable, writable and
// executable: a write at the end of .data runs over into code.
void edata_writable_code(PeTemplate::Built& built)
{
    built.bytes[built.at.section_table + 2 * 40 + 36 + 3] |= 0xE0;
}

// Writes 90 90 ff d8 over the edge from .data into .edata (ff d8, a far call
// through a register, which the emulator library cannot translate) and
// calls it.
Bytes writes_across_into_code()
{
    const std::uint32_t edge = kBase + PeTemplate::kDataRva + 0x1000;
    return Bytes{0xB8} + le32(0xD8FE9090) +  // mov eax, 0xd8fe9090
           Bytes{0x05} + le32(0x10000) +     // add eax, 0x10000: 90 90 ff d8
           Bytes{0xA3} + le32(edge - 2) +    // mov [edge - 2], eax
           Bytes{0xB8} + le32(edge) +        // mov eax, edge
           Bytes{0xFF, 0xD0};                // call eax
}

// The update's own code, run from the panel's second cycle on: the gauge
// stands first (its first cycle runs as it starts), then misbehaves.
constexpr std::uint32_t kGate = kBase + PeTemplate::kDataRva + 0x64;

Bytes after_start(const Bytes& code)
{
    return Bytes{0xFF, 0x05} + le32(kGate) +                                    // inc dword [gate]
           Bytes{0x83, 0x3D} + le32(kGate) + Bytes{0x02} +                      // cmp dword [gate], 2
           Bytes{0x0F, 0x82} + le32(static_cast<std::uint32_t>(code.size())) +  // jb past the code
           code;
}

// A busy loop of slow blocks (x87 state saved and restored 200 times a
// block), `turns` blocks a cycle: well over a 1 ms share, within the
// emulator's own budget and deadline.
Bytes slow_every_cycle(std::uint32_t turns)
{
    Bytes b =
        Bytes{0xB9} + le32(turns) + Bytes{0x83, 0xEC, 0x70, 0x89, 0xE0};  // mov ecx, turns; sub esp, 0x70; mov eax, esp
    const std::size_t loop_start = b.size();
    for (int i = 0; i < 200; ++i) b.insert(b.end(), {0xDD, 0x30, 0xDD, 0x20});  // fnsave [eax]; frstor [eax]
    b.push_back(0x49);                                                          // dec ecx
    const std::uint32_t back = -static_cast<std::uint32_t>(b.size() - loop_start + 6);
    b = b + Bytes{0x0F, 0x85} + le32(back);  // jnz loop_start
    return b + Bytes{0x83, 0xC4, 0x70};      // add esp, 0x70
}

struct HostileWorkerCase {
    const char* name;
    GaugeSource source;
    EngineErrorCode code;
    std::string must_say;
    std::function<void(WorkerOptions&, const WorkerGauge& healthy)> limits;
    int cycles = 20;
};

std::ostream& operator<<(std::ostream& out, const HostileWorkerCase& row)
{
    return out << row.name;
}

const HostileWorkerCase kHostileWorkerCases[] = {
    // The library aborts translating ff d8: in this process it would end the host.
    {"aborts_the_emulator_library",
     {after_start(Bytes{0x90, 0x90, 0xFF, 0xD8})},
     EngineErrorCode::worker_died,
     "the gauge's code killed its worker: SIGABRT in the emulator"},
    // The write starts on a data page and ends in code: checked as a write into code.
    {"writes_across_a_page_edge_into_code",
     {after_start(writes_across_into_code()), {}, edata_writable_code},
     EngineErrorCode::gauge_crashed,
     "written there by the module"},
    // The host reads the worker's resident memory with its answers: past
    // the cap (set here below what any worker takes) it ends the worker.
    {"grows_past_its_memory_cap",
     {},
     EngineErrorCode::over_memory,
     "the gauge was stopped for its memory: used more than 1 MB",
     [](WorkerOptions& options, const WorkerGauge&) { options.memory_cap_bytes = 1u << 20; }},
    {"takes_more_than_its_share_every_cycle",
     {after_start(slow_every_cycle(40))},
     EngineErrorCode::over_cycle,
     "panel cycle",
     [](WorkerOptions& options, const WorkerGauge&) { options.cycle_share = std::chrono::microseconds(500); }},
    // e8 .. ff ff ff, then eb: read at every byte offset, `ff eb` is a far jump
    // through a register; followed from the instruction starts, a backward
    // call and a short jump. The worker does not refuse it at load.
    {"ordinary_code_a_byte_scan_misreads",
     {Bytes{0xEB, 0x01,                    // jmp over the ret
            0xC3,                          // ret
            0xE8, 0xFA, 0xFF, 0xFF, 0xFF,  // call the ret, 6 bytes back
            0xEB, 0x00}},                  // jmp short to the next instruction
     EngineErrorCode::bad_request,
     ""},
};

class HostileWorker : public ::testing::TestWithParam<HostileWorkerCase> {};

TEST_P(HostileWorker, StopsOnlyItsOwnGauge)
{
    const HostileWorkerCase& row = GetParam();
    Panel panel;
    auto healthy_gauge = std::make_unique<WorkerGauge>(panel.next_view(), gauge_file("healthy"), "sandboxed");
    ASSERT_TRUE(healthy_gauge->finish_start()) << healthy_gauge->error()->what();
    WorkerGauge& healthy = static_cast<WorkerGauge&>(panel.add_gauge(std::move(healthy_gauge)));

    WorkerOptions options;
    if (row.limits) row.limits(options, healthy);
    auto hostile_gauge =
        std::make_unique<WorkerGauge>(panel.next_view(), gauge_file(row.name, row.source), "sandboxed", options);
    // (One over its memory cap is stopped as it starts.)
    const bool started = hostile_gauge->finish_start();
    WorkerGauge& hostile = static_cast<WorkerGauge&>(panel.add_gauge(std::move(hostile_gauge)));

    const std::uint64_t healthy_before = healthy.cycles_answered();
    int cycles = 0;
    for (; cycles < row.cycles && !hostile.stopped(); ++cycles) panel.run_cycle();
    for (int more = 0; more < 3; ++more, ++cycles) panel.run_cycle();

    if (row.code == EngineErrorCode::bad_request) {
        EXPECT_FALSE(hostile.stopped()) << hostile.error()->what();
    } else {
        ASSERT_TRUE(hostile.stopped()) << "after " << cycles << " cycles";
        EXPECT_EQ(hostile.error()->code(), row.code) << hostile.error()->what();
        EXPECT_NE(std::string(hostile.error()->what()).find(row.must_say), std::string::npos)
            << hostile.error()->what();
        EXPECT_EQ(hostile.worker_pid(), -1) << "its worker is gone";
        // It keeps its last picture.
        if (started) EXPECT_EQ(hostile.draw_list().items.size(), 1u);
    }
    EXPECT_FALSE(healthy.stopped()) << healthy.error()->what();
    EXPECT_EQ(healthy.cycles_answered() - healthy_before, static_cast<std::uint64_t>(cycles));
    ASSERT_EQ(healthy.draw_list().items.size(), 1u);
    EXPECT_NE(healthy.draw_list().items[0].bitmap, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Worker, HostileWorker, ::testing::ValuesIn(kHostileWorkerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker ended from outside stops its gauge, named, and nothing else.
TEST(WorkerGauge, KilledFromOutsideStopsOnlyItsGauge)
{
    Panel panel;
    std::vector<WorkerGauge*> gauges;
    for (const char* name : {"outside_a", "outside_b"}) {
        auto gauge = std::make_unique<WorkerGauge>(panel.next_view(), gauge_file(name), "sandboxed");
        ASSERT_TRUE(gauge->finish_start());
        gauges.push_back(static_cast<WorkerGauge*>(&panel.add_gauge(std::move(gauge))));
    }
    panel.run_cycle();
    ASSERT_EQ(kill(gauges[1]->worker_pid(), SIGKILL), 0);
    for (int i = 0; i < 3; ++i) panel.run_cycle();
    ASSERT_TRUE(gauges[1]->stopped());
    EXPECT_EQ(gauges[1]->error()->code(), EngineErrorCode::worker_died);
    EXPECT_NE(std::string(gauges[1]->error()->what()).find("SIGKILL"), std::string::npos) << gauges[1]->error()->what();
    EXPECT_FALSE(gauges[0]->stopped());
    EXPECT_EQ(gauges[0]->cycles_answered(), gauges[1]->cycles_answered() + 3);
}

// A click is a round trip: the mouse function runs in the worker with the
// host's two words and its result comes back.
TEST(WorkerGauge, MouseFunctionRunsInTheWorker)
{
    Panel panel;
    auto made = std::make_unique<WorkerGauge>(
        panel.next_view(), loader_test::write_file("worker_mouse.gau", sandboxed_gauge({}, true)), "sandboxed");
    ASSERT_TRUE(made->finish_start());
    Gauge& gauge = panel.add_gauge(std::move(made));
    EXPECT_TRUE(gauge.hit_test(5, 2).child.has_value());
    const ClickResult click = gauge.click(5, 2, MOUSE_LEFTSINGLE);
    ASSERT_TRUE(click.mouse_function_called);
    ASSERT_FALSE(click.error.has_value()) << click.error->what();
    EXPECT_EQ(static_cast<std::uint32_t>(click.mouse_function_result), pack_click_position(5, 2) + MOUSE_LEFTSINGLE);
}

}  // namespace
}  // namespace qor::host
