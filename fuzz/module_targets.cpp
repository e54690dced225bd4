// The readers of module files and of the resources inside them.
#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "fuzz/fuzz_input.h"
#include "host/inspect/inspect.h"
#include "host/engine/engine_error.h"
#include "host/engine/panel.h"
#include "host/worker/worker_gauge.h"
#include "host/worker/worker_protocol.h"
#include "host/inspect/static_image.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/elf_file.h"
#include "host/loader/module_file.h"
#include "host/loader/pe_file.h"
#include "host/loader/resources.h"

namespace qor::fuzz {

using host::LoadError;

// Copies the whole input into an anonymous in-memory file, so readers that only take a path can
// open the fuzz bytes; the descriptor is close-on-exec.
MemoryFile::MemoryFile(Input input)
{
    fd_ = ::memfd_create("qor-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
    // The loop is needed because write may store fewer bytes than asked. A return of zero is
    // treated as failure, so the loop cannot spin. An empty input skips the loop and leaves an
    // empty file.
    for (std::size_t written = 0; written < input.size();) {
        const ssize_t n = ::write(fd_, input.data() + written, input.size() - written);
        if (n <= 0) throw std::runtime_error("writing the memory file failed");
        written += static_cast<std::size_t>(n);
    }
    // The path names this process's own descriptor, so it stays valid only while this object keeps
    // fd_ open.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

// Closing the descriptor makes path() unusable, so every reader must finish with the file before
// this object goes out of scope.
MemoryFile::~MemoryFile()
{
    ::close(fd_);
}

void elf_module(Input input)
{
    const std::filesystem::path name = "fuzz.so";
    bool runs_initialisers = false;
    bool of_this_machine = false;
    try {
        // Bytes of any other format are dropped before the ELF parser sees them.
        if (host::identify_module(input, name) != host::ModuleFormat::elf_shared_object) return;
        const host::ElfFile elf = host::ElfFile::parse(std::vector<std::uint8_t>(input.begin(), input.end()), name);
        host::read_elf_dynamic(elf, name);
        // Both flags are read inside the try, so a LoadError from any step returns before the
        // memory file is made.
        runs_initialisers = host::check_elf_for_dynamic_loader(elf, name).runs_initialisers;
        of_this_machine = elf.target.runs_here();
    } catch (const LoadError&) {
        return;
    }
    // Initialisers would run the input's bytes as code: no loader can vouch for that.
    if (!of_this_machine || runs_initialisers) return;
    // The real open is reached only by inputs that target this machine and run no initialisers.
    const MemoryFile file(input);
    try {
        host::ModuleImage::open(file.path());
    } catch (const LoadError&) {
    }
}

// The input as a .gau of a panel: its first gauge started in a worker
// process, three panel cycles, a click on every child area. Whatever its
// code does, the host only sees its gauge stand or stop.
void emulated_gau(Input input)
{
    try {
        if (host::identify_module(input, "fuzz.gau") != host::ModuleFormat::pe_dll) return;
    } catch (const LoadError&) {
        return;
    }
    const MemoryFile file(input);
    host::Panel panel;
    try {
        auto worker =
            std::make_unique<host::WorkerGauge>(panel.next_view(), file.path(), "", host::WorkerOptions{},
                                                static_cast<std::uint8_t>(host::worker::GaugeChoice::first_if_unnamed));
        // When the start fails, the worker is never added to the panel and is destroyed at the end
        // of this scope.
        if (!worker->finish_start()) return;
        host::Gauge& gauge = panel.add_gauge(std::move(worker));
        for (int cycle = 0; cycle < 3; ++cycle) panel.run_cycle();
        // The mouse areas are read after the three cycles. Each child area is clicked at its
        // top-left corner, with its own mouse flags.
        for (const host::MouseArea& area : gauge.mouse_areas())
            if (area.type == MOUSE_RECT_CHILD) gauge.click(area.box.x, area.box.y, area.mouse_flags);
    } catch (const LoadError&) {
    } catch (const host::EngineError&) {
    }
}

void pe_module(Input input)
{
    try {
        // Only LoadError is swallowed, so any other exception from the parser reaches libFuzzer.
        host::PeFile::parse(input, "fuzz.gau");
    } catch (const LoadError&) {
    }
}

void bitmap(Input input)
{
    try {
        host::parse_bitmap(input, 0x1000, "fuzz.gau");
    } catch (const LoadError&) {
    }
}

void version_resource(Input input)
{
    try {
        host::parse_version(input, "fuzz.gau");
    } catch (const LoadError&) {
    }
}

void module_inspect(Input input)
{
    // The file is made outside the try, so only a LoadError from reading or inspecting is
    // swallowed.
    const MemoryFile file(input);
    try {
        const host::InspectReport report = host::inspect_image(host::read_static_image(file.path()), {});
        // Both printers write into a discarded stream, which exercises formatting only.
        std::ostringstream out;
        host::print_report(out, report);
        host::print_json(out, report);
    } catch (const LoadError&) {
    }
}

}  // namespace qor::fuzz
