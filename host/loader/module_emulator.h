// Running a 32-bit gauge module's code in a CPU emulator, sandboxed.
//
// The module's image is mapped into the emulator's own 32-bit address space
// (each section with its protection, rebased when it cannot sit at its image
// base), beside a stack and one host page that holds the panel service table,
// a trap address per service slot, the return address of every call from the
// host, and a small record the host hands the module. Module code can touch
// only these. Calls are stdcall: arguments on the emulated stack, the
// callee pops them, results in EAX or, for a value callback, in x87 ST(0),
// which the emulator pops so the x87 stack stays balanced.
//
// A call from module code to a service slot hits that slot's trap (an int3
// on the host's trap page); the interrupt hook reads the arguments from the
// stack, hands them to the ServiceHandler (which may call into the module
// again, a nested run: value callbacks during an update), pops them as the
// service would, and the module's code goes on in the same run. Anything else outside the sandbox ends the call
// with a fault naming the instruction address and what it tried: a read or
// write outside the mapped memory, a write to the module's code, a jump
// outside its code (to address 0 too), an interrupt, an invalid or
// privileged instruction, a call to an address that is no offered service.
// Code holding an encoding that the emulator library cannot translate, or a
// privileged one that would reconfigure the emulated processor, is refused
// before anything runs. A call from the host has one budget, in blocks of
// code run and service calls, and one deadline, nested calls included, so a
// gauge that never returns is stopped after the same work on every machine
// and within a second on any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/loader/module_image.h"
#include "host/loader/pe_file.h"

namespace qor::host {

// Where the emulator lays out the host's own memory, out of every image's way.
inline constexpr std::uint32_t kEmulatedStackTop = 0x7FC00000;
inline constexpr std::uint32_t kEmulatedStackSize = 256 * 1024;
inline constexpr std::uint32_t kEmulatedHostPage = 0x7FF10000;
inline constexpr std::uint32_t kEmulatedTrapPage = 0x7FF11000;
// Where an image goes when it cannot sit at its own base.
inline constexpr std::uint32_t kEmulatedFallbackBase = 0x00400000;

class ServiceHandler {
public:
    virtual ~ServiceHandler() = default;
    // How many 32-bit arguments the slot takes, or nothing for a slot the
    // host does not offer.
    virtual std::optional<unsigned> service_arguments(unsigned slot) const = 0;
    // Runs the service; false when it stopped the calling gauge.
    virtual bool serve(unsigned slot, std::span<const std::uint32_t> arguments) = 0;
};

struct EmulatedCall {
    enum class Outcome { returned, stopped_by_service, fault, over_budget };
    Outcome outcome = Outcome::returned;
    std::string fault;                       // "at 0x10001234: writes 4 bytes at 0x10001000, the module's code"
    std::optional<unsigned> unoffered_slot;  // the fault is a call to this slot, which the handler does not offer
    std::uint32_t eax = 0;
    double st0 = 0;  // a value callback's result
};

class ModuleEmulator {
public:
    virtual ~ModuleEmulator() = default;
    // Calls the routine at `routine` with the given arguments. `float_result`:
    // the routine returns a 64-bit float in ST(0). `handler` serves the
    // module's service calls; without one every service call is a fault.
    virtual EmulatedCall call(ModuleAddress routine, std::span<const std::uint32_t> arguments, bool float_result,
                              ServiceHandler* handler) = 0;
    // The table the host writes into ImportTable.
    virtual ModuleAddress service_table() const = 0;
    // 16 bytes in the host page that the host fills and the module may read.
    virtual ModuleAddress host_record() const = 0;
    // Where the image lies.
    virtual std::uint32_t image_base() const = 0;
};

// True in builds that carry the emulator.
bool emulator_available();

// True where the emulator library's stores take our short path (see
// pe_emulator.cpp): the library is of the series it was written for and the
// program exports the replacement, so the library's calls find it.
bool emulator_store_path_shortened();

// The resident bytes of the emulator library's translated code, all modules
// of this process together (its writable and executable mappings in
// /proc/self/smaps): steady once the modules' paths have all run.
std::uint64_t emulator_code_bytes();

// How the load-time scan of a module's code is used. In a worker process
// the process boundary is the wall: an encoding that takes the emulator
// library down ends the worker and stops its gauge, and the scan, which
// reads every byte offset and so takes the tail of one instruction and the
// head of the next for a refused encoding (a backward call's `ff ff` and a
// short jump's `eb`), would refuse ordinary compiler output. In this
// process (tests, fuzzing of the executor itself) it is the only wall.
enum class LoadScan { refuse, skip };

// Maps the checked PE file into a new emulator and runs DllMain for process
// attach. Throws LoadError (entry_point_failed also when DllMain faults).
// Code written at run time into writable code is checked either way.
std::unique_ptr<ModuleImage> open_emulated_pe_module(const std::filesystem::path& file, PeFile pe,
                                                     LoadScan scan = LoadScan::refuse);

}  // namespace qor::host
