// A PE32 gauge module in the emulator: the image mapped with its sections'
// protections, the host page, the stack, and the call loop that turns traps
// at service slots into calls of the host's services.
#include "host/loader/module_emulator.h"

#if defined(QOR_HAVE_EMULATOR)

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "host/loader/byte_reader.h"
#include "host/loader/sandbox_hooks.h"

// The emulator library's store path, made cheap for the way we use it.
//
// libunicorn 2.0 marks every page of guest memory "not dirty" for good, so
// every store the module's code makes takes the library's slow path: it
// builds a collection of locked pages (a heap-allocated tree, freed again)
// around a check for translated code to throw away. Measured alone, a store
// costs 80 ns against 2 ns for a load, and every push and call is a store:
// a fifth of an emulated panel cycle.
//
// The collection only serves to lock pages against other threads translating
// the same code. One emulator instance runs on one thread at a time here, so
// there is nothing to lock against: these definitions, found before the
// library's own (the library calls them through its symbol table), hand back
// one empty collection instead. The check for translated code itself still
// runs: a store into code already run throws its translations away as before.
//
// Only for the 2.0 series, whose internals these signatures match; with any
// other version of the library the calls go straight to its own functions.
namespace {

// The library's own collection is a tree and a pointer; no one reads either
// while the emulator runs single-threaded, but keep its shape.
struct PageCollection {
    void* tree = nullptr;
    void* max = nullptr;
};
PageCollection no_pages_to_lock;

bool library_matches()
{
    static const bool matches = [] {
        unsigned major = 0, minor = 0;
        uc_version(&major, &minor);
        return major == 2 && minor == 0;
    }();
    return matches;
}

template <typename Function>
Function library_own(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* page_collection_lock_x86_64(void* uc, std::uint64_t start,
                                                                         std::uint64_t end)
{
    if (library_matches()) return &no_pages_to_lock;
    using Lock = void* (*)(void*, std::uint64_t, std::uint64_t);
    static const Lock own = library_own<Lock>("page_collection_lock_x86_64");
    return own(uc, start, end);
}

__attribute__((visibility("default"))) void page_collection_unlock_x86_64(void* pages)
{
    if (pages == &no_pages_to_lock) return;
    using Unlock = void (*)(void*);
    static const Unlock own = library_own<Unlock>("page_collection_unlock_x86_64");
    own(pages);
}

}  // extern "C"

namespace qor::host {

bool emulator_available()
{
    return true;
}

bool emulator_store_path_shortened()
{
    return library_matches() &&
           dlsym(RTLD_DEFAULT, "page_collection_lock_x86_64") == reinterpret_cast<void*>(&page_collection_lock_x86_64);
}

std::uint64_t emulator_code_bytes()
{
    // The library's code buffers are its only mappings both writable and executable.
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool code_buffer = false;
    std::uint64_t bytes = 0;
    while (std::getline(smaps, line)) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space) {
            code_buffer = line.compare(space + 1, 4, "rwxp") == 0;
        } else if (code_buffer && line.rfind("Rss:", 0) == 0) {
            bytes += std::stoull(line.substr(4)) * 1024;
        }
    }
    return bytes;
}

namespace {

constexpr std::uint32_t kPage = 0x1000;
// kEmulatedStackTop puts the stack in a 4 MB block of its own, away from any
// code: the emulator library checks every store for translated code to throw
// away, and that check is cheaper where no code was ever translated nearby.
static_assert((kEmulatedStackTop - kEmulatedStackSize) >> 22 != kEmulatedHostPage >> 22);
constexpr std::uint32_t kDllProcessDetach = 0;
constexpr std::uint32_t kDllProcessAttach = 1;
static_assert(kPage == PeImagePlan::kPage);
static_assert(kPeRead == UC_PROT_READ && kPeWrite == UC_PROT_WRITE && kPeExecute == UC_PROT_EXEC);

// The host page (read only): the service table and the host's record for the
// module. The trap page (read only, executable) is int3 throughout: a trap
// per service slot, the return address of host calls, and nothing else a
// module may jump to. Traps the translation cache keeps: a fetch fault on a
// non-executable page would throw away and retranslate the caller's blocks
// at every service call, growing the emulator's code buffer without end.
constexpr std::uint32_t kServiceTable = kEmulatedHostPage;
constexpr std::uint32_t kHostRecord = kEmulatedHostPage + 0x200;
constexpr std::uint32_t kServiceTraps = kEmulatedTrapPage;
constexpr std::uint32_t kServiceSlots = 64;
constexpr std::uint32_t kReturnToHost = kEmulatedTrapPage + 0x80;
// Calls into the module from inside a service, one inside another: each is
// a run of the emulator inside the one that trapped, and the library takes
// only so many.
constexpr std::size_t kNestedCalls = 32;
constexpr std::uint8_t kInt3 = 0xCC;

// The budget of a call from the host, in blocks of code run (a block runs
// from where the code is entered to its next jump) plus service calls.
constexpr std::uint64_t kCallBudget = 1'000'000;
constexpr std::uint64_t kServiceCallCost = 50;
constexpr std::chrono::milliseconds kCallDeadline{1000};
constexpr std::uint64_t kBlocksBetweenClockReadings = 4096;
// The emulator library translates each block of code once, so what it keeps
// for a module is bounded by the module's code, unless the module rewrites
// code it has run: each rewrite throws translations away without freeing
// their room. Writes into code it may run, per call from the host and before
// the translation cache starts again.
constexpr std::uint64_t kCodeWritesPerCall = 4096;
constexpr std::uint64_t kCodeWritesBeforeFlush = 4096;

// Encodings refused wherever they start in a module's code, by their first
// two bytes: those the emulator library cannot translate (it aborts the
// process, or crashes in the code it generates) and the privileged ones that
// would reconfigure the emulated processor.
const char* refused_instruction(std::uint8_t first, std::uint8_t second)
{
    const unsigned mod = second >> 6, reg = (second >> 3) & 7;
    if (first == 0xFF && mod == 3 && reg == 3) return "a far call through a register (ff /3), an invalid encoding";
    if (first == 0xFF && mod == 3 && reg == 5) return "a far jump through a register (ff /5), an invalid encoding";
    if (first != 0x0F) return nullptr;
    switch (second) {
    case 0x20:
    case 0x22: return "a move to or from a control register (mov crN), a privileged instruction";
    case 0x21:
    case 0x23: return "a move to or from a debug register (mov drN), a privileged instruction";
    case 0x06: return "clts, a privileged instruction";
    case 0x07: return "sysret, a privileged instruction";
    case 0x08: return "invd, a privileged instruction";
    case 0x09: return "wbinvd, a privileged instruction";
    case 0x30: return "wrmsr, a privileged instruction";
    case 0x32: return "rdmsr, a privileged instruction";
    case 0x35: return "sysexit, a privileged instruction";
    default: return nullptr;
    }
}

// A lock prefix on a compare (cmp r/m, r; cmp r/m, imm; cmps), after any
// other prefixes: the emulator library aborts translating it.
constexpr std::uint8_t kLock = 0xF0;
// How far before a written byte a refused encoding may start: a whole
// instruction (a lock prefix and fourteen more prefixes before a compare).
constexpr std::uint32_t kLongestInstruction = 15;
const char* refused_locked_instruction(const std::uint8_t* next, const std::uint8_t* end)
{
    constexpr std::uint8_t kPrefixes[] = {0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0x66, 0x67};
    for (int count = 0; next < end && count < 15; ++next, ++count) {
        if (std::find(std::begin(kPrefixes), std::end(kPrefixes), *next) != std::end(kPrefixes)) continue;
        const bool compare = *next == 0x38 || *next == 0x39 || *next == 0xA6 || *next == 0xA7 ||
                             (*next >= 0x80 && *next <= 0x83 && next + 1 < end && ((next[1] >> 3) & 7) == 7);
        if (compare) return "a locked compare (lock cmp, lock cmps), an invalid encoding";
        // bt, bts, btr, btc on a register (0f a3/ab/b3/bb, 0f ba /4../7, ModRM mod 3).
        if (*next == 0x0F && next + 2 < end && (next[2] >> 6) == 3) {
            const std::uint8_t op = next[1];
            if (op == 0xA3 || op == 0xAB || op == 0xB3 || op == 0xBB || (op == 0xBA && ((next[2] >> 3) & 7) >= 4))
                return "a locked bit test on a register (lock bt, bts, btr, btc), an invalid encoding";
        }
        return nullptr;
    }
    return nullptr;
}

// The same for the two-byte opcodes whose kind is in the ModRM byte.
const char* refused_system_instruction(std::uint8_t first, std::uint8_t second, std::uint8_t modrm)
{
    if (first != 0x0F || (second != 0x00 && second != 0x01)) return nullptr;
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7;
    if (second == 0x00 && reg == 2) return "lldt, a privileged instruction";
    if (second == 0x00 && reg == 3) return "ltr, a privileged instruction";
    if (second == 0x01 && reg == 2) return "lgdt (or xsetbv), a privileged instruction";
    if (second == 0x01 && reg == 3) return "lidt, a privileged instruction";
    if (second == 0x01 && reg == 6) return "lmsw, a privileged instruction";
    if (second == 0x01 && reg == 7 && mod != 3) return "invlpg, a privileged instruction";
    return nullptr;
}

// A region of emulator memory backed by pages of ours, zero until touched
// (the stack is mostly never used, an image's bss neither).
class Region {
public:
    Region() = default;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region()
    {
        if (data_) munmap(data_, size_);
    }

    // False when the pages cannot be had.
    bool allocate(std::uint32_t begin, std::size_t size)
    {
        void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return false;
        begin_ = begin;
        data_ = static_cast<std::uint8_t*>(pages);
        size_ = size;
        return true;
    }

    bool holds(std::uint64_t address, std::uint64_t size) const
    {
        return address >= begin_ && address <= begin_ + size_ && size <= begin_ + size_ - address;
    }
    std::uint32_t begin() const { return begin_; }
    std::size_t size() const { return size_; }
    std::uint8_t* data() const { return data_; }

private:
    std::uint32_t begin_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// What a call back into the module must leave as it found it for the
// module's code suspended in a service, as any call must by the calling
// convention: the callee-saved registers, the stack, the direction flag, the
// x87 and SSE control words and an empty x87 stack. EAX, ECX, EDX and the
// SSE registers are the service's to change, as they are on a real host.
// Two batches of ten registers, a small part of the emulator's whole state.
class SavedRegisters {
public:
    void save(uc_engine* uc) { uc_reg_read_batch(uc, const_cast<int*>(kIds), pointers_.data(), kCount); }
    void restore(uc_engine* uc) { uc_reg_write_batch(uc, const_cast<int*>(kIds), pointers_.data(), kCount); }

    SavedRegisters()
    {
        for (int i = 0; i < kCount; ++i) pointers_[i] = &values_[i];
    }
    SavedRegisters(const SavedRegisters&) = delete;
    SavedRegisters& operator=(const SavedRegisters&) = delete;

private:
    static constexpr int kIds[] = {UC_X86_REG_EBX,   UC_X86_REG_ESI,    UC_X86_REG_EDI,  UC_X86_REG_EBP,
                                   UC_X86_REG_ESP,   UC_X86_REG_EFLAGS, UC_X86_REG_FPCW, UC_X86_REG_FPSW,
                                   UC_X86_REG_FPTAG, UC_X86_REG_MXCSR};
    static constexpr int kCount = static_cast<int>(std::size(kIds));
    std::array<std::uint32_t, kCount> values_{};
    std::array<void*, kCount> pointers_{};
};

class EmulatedPeModule final : public ModuleImage, public ModuleMemory, public ModuleEmulator {
    friend void add_sandbox_hooks<EmulatedPeModule>(uc_engine*, void*);

public:
    EmulatedPeModule(const std::filesystem::path& file, PeFile pe) : pe_(std::move(pe))
    {
        path_ = file;
        resources_ = std::move(pe_.resources);
    }

    ~EmulatedPeModule() override
    {
        if (attached_) call(entry_point(), std::array<std::uint32_t, 3>{base_, kDllProcessDetach, 0}, false, nullptr);
        if (uc_) uc_close(uc_);
    }

    void load(LoadScan scan)
    {
        if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
            fail(LoadErrorCode::map_failed, path_, "cannot start the emulator");
        // Exits from a set, left empty: every way out is a hook's, and the
        // library no longer throws away the translation at a stop address
        // (a locked walk of the page's translations) at the end of every run.
        if (uc_ctl_exits_enable(uc_) != UC_ERR_OK) fail(LoadErrorCode::map_failed, path_, "cannot set up the emulator");
        place_image();
        map_image();
        map_host_memory();
        if (scan == LoadScan::refuse) refuse_untranslatable_code();
        add_sandbox_hooks<EmulatedPeModule>(uc_, this);
        if (writable_code_) {
            uc_hook hook;
            uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_code_write), this, base_,
                        base_ + image_.size() - 1);
        }
        if (pe_.entry_point_rva != 0) {
            const EmulatedCall result =
                call(entry_point(), std::array<std::uint32_t, 3>{base_, kDllProcessAttach, 0}, false, nullptr);
            if (result.outcome != EmulatedCall::Outcome::returned)
                fail(LoadErrorCode::entry_point_failed, path_, "DllMain for DLL_PROCESS_ATTACH: " + result.fault);
            if (result.eax == 0)
                fail(LoadErrorCode::entry_point_failed, path_, "DllMain returned FALSE for DLL_PROCESS_ATTACH");
            attached_ = true;
        }
    }

    // ---- ModuleImage ----
    ModuleFormat format() const override { return ModuleFormat::pe_dll; }
    LINKAGE* linkage() const override { return nullptr; }
    IMPORT_TABLE* import_table() const override { return nullptr; }
    bool contains(const void*, std::size_t) const override { return false; }
    ModuleMemory& memory() const override { return const_cast<EmulatedPeModule&>(*this); }
    ModuleAddress linkage_address() const override { return base_ + pe_.linkage_rva; }
    ModuleAddress import_table_address() const override { return base_ + pe_.import_table_rva; }
    ModuleEmulator* emulator() const override { return const_cast<EmulatedPeModule*>(this); }

    // ---- ModuleMemory ----
    unsigned pointer_size() const override { return 4; }
    bool contains(ModuleAddress address, std::uint64_t size) const override { return image_.holds(address, size); }
    void read(ModuleAddress address, void* out, std::size_t size) const override
    {
        const Region& region = region_for(address, size);
        std::memcpy(out, region.data() + (address - region.begin()), size);
    }
    void write(ModuleAddress address, const void* in, std::size_t size) override
    {
        Region& region = const_cast<Region&>(region_for(address, size));
        std::memcpy(region.data() + (address - region.begin()), in, size);
        // The host writes records; never let that make code the sandbox refuses.
        if (&region == &image_ && size > 0) {
            const std::uint32_t offset = static_cast<std::uint32_t>(address - base_);
            const std::uint32_t from = offset - std::min<std::uint32_t>(offset, kLongestInstruction - 1);
            if (const std::optional<std::string> what =
                    find_refused_instruction(from, offset + static_cast<std::uint32_t>(size)))
                refused_ = *what + " (written there by the host)";
        }
    }

    // ---- ModuleEmulator ----
    ModuleAddress service_table() const override { return kServiceTable; }
    ModuleAddress host_record() const override { return kHostRecord; }
    std::uint32_t image_base() const override { return base_; }

    EmulatedCall call(ModuleAddress routine, std::span<const std::uint32_t> arguments, bool float_result,
                      ServiceHandler* handler) override
    {
        EmulatedCall result;
        if (!refused_.empty()) {
            result.outcome = EmulatedCall::Outcome::fault;
            result.fault = refused_;
            return result;
        }
        // A call from inside a service runs below the suspended caller's
        // frame and draws on the same budget and deadline: one of each per
        // call from the host, whatever the module does in between.
        if (depth_ > 0) {
            // The suspended caller's registers, back as they were when this
            // returns: what the call back into the module leaves behind (its
            // result on the x87 stack, registers it need not keep) is not the
            // caller's business.
            while (saved_.size() < depth_) saved_.emplace_back();
            SavedRegisters& saved = saved_[depth_ - 1];
            saved.save(uc_);
            struct Restore {
                uc_engine* uc;
                SavedRegisters& saved;
                ~Restore() { saved.restore(uc); }
            } restore{uc_, saved};
            std::uint32_t esp = 0;
            uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
            return run(routine, arguments, float_result, handler, esp - 64);
        }
        reset_fpu();
        budget_left_ = kCallBudget;
        blocks_since_clock_ = 0;
        deadline_ = std::chrono::steady_clock::now() + kCallDeadline;
        code_writes_in_call_ = 0;
        if (code_writes_since_flush_ > kCodeWritesBeforeFlush) {
            uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
            code_writes_since_flush_ = 0;
        }
        return run(routine, arguments, float_result, handler, kEmulatedStackTop - 16);
    }

private:
    // Runs the routine with its arguments pushed below `esp` until it returns
    // to the host, serving its service calls on the way.
    EmulatedCall run(ModuleAddress routine, std::span<const std::uint32_t> arguments, bool float_result,
                     ServiceHandler* handler, std::uint32_t esp)
    {
        EmulatedCall result;
        if (esp < kEmulatedStackTop - kEmulatedStackSize + 4 * (arguments.size() + 1)) {
            result.outcome = EmulatedCall::Outcome::fault;
            result.fault = "the emulated stack is used up (the module's code calls itself without end?)";
            return result;
        }
        for (std::size_t i = arguments.size(); i-- > 0;) push(esp, arguments[i]);
        push(esp, kReturnToHost);
        uc_reg_write(uc_, UC_X86_REG_ESP, &esp);

        // Services run inside the interrupt hook and the module's code goes
        // on from there in the same run of the emulator: every way out is a
        // hook's (the return to the host, faults, the budget, a service that
        // stopped the gauge).
        Frame frame{handler, &result, nullptr};
        Frame* const outer = frame_;
        frame_ = &frame;
        stop_ = Stop{};
        const uc_err error = uc_emu_start(uc_, routine, 0, 0, 0);
        frame_ = outer;
        if (frame.failure) std::rethrow_exception(frame.failure);
        if (stop_.kind == Stop::Kind::service_ended) return result;
        if (stop_.kind != Stop::Kind::returned) {
            result.outcome = stop_.kind == Stop::Kind::over_budget ? EmulatedCall::Outcome::over_budget
                                                                   : EmulatedCall::Outcome::fault;
            if (stop_.kind != Stop::Kind::none) {
                result.fault = stop_.what;
            } else if (error != UC_ERR_OK) {
                result.fault = "at " + hex(read_eip()) + ": " + uc_strerror(error);
            } else {
                const std::uint32_t at = read_eip();
                std::uint8_t previous = 0;
                if (at > 0 && region_or_null(at - 1, 1)) read(at - 1, &previous, 1);
                result.fault = previous == 0xF4 ? "at " + hex(at - 1) + ": halts the processor"
                                                : "at " + hex(at) + ": stopped for no reason the emulator gives";
            }
            return result;
        }
        uc_reg_read(uc_, UC_X86_REG_EAX, &result.eax);
        if (float_result) {
            std::uint8_t st0[16] = {};
            uc_reg_read(uc_, UC_X86_REG_ST0, st0);
            long double extended = 0;
            static_assert(sizeof(long double) >= 10);
            std::memcpy(&extended, st0, 10);
            result.st0 = static_cast<double>(extended);
        }
        return result;
    }

    struct Stop {
        // service_ended: a service call ended the run, its outcome is in the frame's result.
        enum class Kind { none, service_ended, returned, fault, over_budget } kind = Kind::none;
        std::uint64_t address = 0;
        std::string what;
    };

    std::uint32_t entry_point() const { return base_ + pe_.entry_point_rva; }

    std::uint32_t read_eip() const
    {
        std::uint32_t eip = 0;
        uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
        return eip;
    }

    void push(std::uint32_t& esp, std::uint32_t value)
    {
        esp -= 4;
        write(esp, &value, 4);
    }

    // An empty x87 stack with the default control word before each call from
    // the host; a value callback leaves its result alone on it.
    void reset_fpu()
    {
        std::uint32_t control = 0x37F, status = 0, tags = 0xFFFF;
        uc_reg_write(uc_, UC_X86_REG_FPCW, &control);
        uc_reg_write(uc_, UC_X86_REG_FPSW, &status);
        uc_reg_write(uc_, UC_X86_REG_FPTAG, &tags);
    }

    // The call from the host that runs now: who serves its service calls,
    // where its outcome goes, and an exception the service threw, which
    // leaves the emulator's run before it goes on.
    struct Frame {
        ServiceHandler* handler;
        EmulatedCall* result;
        std::exception_ptr failure;
    };

    // The module called service `slot`, from the interrupt hook: true when it
    // was served and the module's code goes on, else the frame's result says
    // how the call ended.
    bool serve(unsigned slot)
    {
        Frame& frame = *frame_;
        try {
            return serve(slot, frame.handler, *frame.result);
        } catch (...) {
            frame.failure = std::current_exception();
            return false;
        }
    }

    // Its arguments are above the return address; the service pops them
    // (stdcall) and returns 0 in EAX.
    bool serve(unsigned slot, ServiceHandler* handler, EmulatedCall& result)
    {
        if (depth_ >= kNestedCalls) {
            result.outcome = EmulatedCall::Outcome::fault;
            result.fault =
                "service calls and calls back into the module nest deeper than " + std::to_string(kNestedCalls);
            return false;
        }
        std::uint32_t esp = 0;
        uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
        std::uint32_t return_address = 0;
        if (region_or_null(esp, 4)) read(esp, &return_address, 4);
        const std::optional<unsigned> count = handler ? handler->service_arguments(slot) : std::nullopt;
        if (!count) {
            result.outcome = EmulatedCall::Outcome::fault;
            if (handler) result.unoffered_slot = slot;
            result.fault = "at " + call_site(return_address) + ": calls service slot " + std::to_string(slot) +
                           ", which the host does not offer" + (handler ? "" : " here");
            return false;
        }
        if (budget_left_ <= kServiceCallCost) {
            result.outcome = EmulatedCall::Outcome::over_budget;
            result.fault = "at " + call_site(return_address) + ": still running after " + std::to_string(kCallBudget) +
                           " blocks of code and service calls (a service call counts " +
                           std::to_string(kServiceCallCost) + ") without returning";
            return false;
        }
        budget_left_ -= kServiceCallCost;
        // At every service call too: a service may be slow, and the budget
        // alone would let 20,000 of them run.
        if (std::chrono::steady_clock::now() > deadline_) {
            result.outcome = EmulatedCall::Outcome::over_budget;
            result.fault = "at " + call_site(return_address) + ": still running after " +
                           std::to_string(kCallDeadline.count()) + " ms without returning";
            return false;
        }
        std::uint32_t arguments[8] = {};
        if (!region_or_null(esp + 4, 4 * *count)) {
            result.outcome = EmulatedCall::Outcome::fault;
            result.fault = "service slot " + std::to_string(slot) + " called with its arguments outside the stack";
            return false;
        }
        read(esp + 4, arguments, 4 * *count);

        // A call back into the module saves and restores the processor
        // around itself (see call()); most services make none.
        struct Deeper {
            std::size_t& depth;
            explicit Deeper(std::size_t& d) : depth(++d) {}
            ~Deeper() { --depth; }
        };
        bool served = false;
        {
            const Deeper deeper(depth_);
            served = handler->serve(slot, std::span<const std::uint32_t>(arguments, *count));
        }
        if (!served) {
            result.outcome = EmulatedCall::Outcome::stopped_by_service;
            return false;
        }
        std::uint32_t zero = 0;
        esp += 4 + 4 * *count;
        int registers[] = {UC_X86_REG_EAX, UC_X86_REG_ESP, UC_X86_REG_EIP};
        void* const values[] = {&zero, &esp, &return_address};
        uc_reg_write_batch(uc_, registers, values, 3);
        return true;
    }

    // The call instruction before a return address, for the forms compilers
    // emit: call rel32, call reg, call [reg + disp8], call [reg + disp32],
    // call [abs32]; otherwise the return address itself.
    std::string call_site(std::uint32_t return_address) const
    {
        const auto byte_at = [&](std::uint32_t back) -> int {
            std::uint8_t b = 0;
            if (return_address < back || !region_or_null(return_address - back, 1)) return -1;
            read(return_address - back, &b, 1);
            return b;
        };
        const auto modrm = [](int b, int mod) { return b >= 0 && (b >> 6) == mod && ((b >> 3) & 7) == 2; };
        std::uint32_t length = 0;
        if (byte_at(2) == 0xFF && modrm(byte_at(1), 3))
            length = 2;
        else if (byte_at(3) == 0xFF && modrm(byte_at(2), 1))
            length = 3;
        else if (byte_at(5) == 0xE8)
            length = 5;
        else if (byte_at(6) == 0xFF && (modrm(byte_at(5), 2) || byte_at(5) == 0x15))
            length = 6;
        if (length == 0) return "the call returning to " + hex(return_address);
        return hex(return_address - length);
    }

    // ---- memory ----

    const Region* region_or_null(std::uint64_t address, std::uint64_t size) const
    {
        for (const Region* region : {&image_, &stack_, &host_page_, &trap_page_})
            if (region->holds(address, size)) return region;
        return nullptr;
    }

    const Region& region_for(std::uint64_t address, std::uint64_t size) const
    {
        if (const Region* region = region_or_null(address, size)) return *region;
        throw std::out_of_range("emulated address " + hex(address) + " (" + std::to_string(size) +
                                " bytes) is outside the module's memory");
    }

    std::string describe_place(std::uint64_t address) const
    {
        if (image_.holds(address, 1)) {
            if (const PePlannedSection* section = pe_.plan.section_at(static_cast<std::uint32_t>(address - base_)))
                return "in the module's section \"" + section->name + "\"" +
                       ((section->access & kPeExecute) ? " (code)" : "");
            return "in the module's headers";
        }
        if (stack_.holds(address, 1)) return "on the stack";
        if (host_page_.holds(address, 1)) return "in the host's service page";
        if (trap_page_.holds(address, 1)) return "in the host's trap page";
        return "outside the module's memory";
    }

    static bool on_invalid_memory(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                                  void* self_pointer)
    {
        auto& self = *static_cast<EmulatedPeModule*>(self_pointer);
        std::uint32_t eip = 0;
        uc_reg_read(uc, UC_X86_REG_EIP, &eip);
        Stop& stop = self.stop_;
        stop.address = address;
        switch (type) {
        case UC_MEM_FETCH_PROT:
        case UC_MEM_FETCH_UNMAPPED:
            stop.kind = Stop::Kind::fault;
            {
                std::uint32_t esp = 0, top = 0;
                uc_reg_read(uc, UC_X86_REG_ESP, &esp);
                if (self.region_or_null(esp, 4)) self.read(esp, &top, 4);
                stop.what = "at " + hex(address) + ": jumps to code " + self.describe_place(address) +
                            ", which is no code of the module nor an offered service (word on top of the stack " +
                            hex(top) + ")";
            }
            return false;
        case UC_MEM_WRITE_PROT:
        case UC_MEM_WRITE_UNMAPPED:
            stop.kind = Stop::Kind::fault;
            stop.what = "at " + hex(eip) + ": writes " + std::to_string(size) + " bytes at " + hex(address) + ", " +
                        self.describe_place(address) + (type == UC_MEM_WRITE_PROT ? ", which is read-only" : "");
            return false;
        default:
            stop.kind = Stop::Kind::fault;
            stop.what = "at " + hex(eip) + ": reads " + std::to_string(size) + " bytes at " + hex(address) + ", " +
                        self.describe_place(address);
            return false;
        }
    }

    static void on_interrupt(uc_engine* uc, std::uint32_t number, void* self_pointer)
    {
        auto& self = *static_cast<EmulatedPeModule*>(self_pointer);
        std::uint32_t eip = 0;
        uc_reg_read(uc, UC_X86_REG_EIP, &eip);
        // int3 reports the address after it.
        const std::uint32_t at = eip - 1;
        if (number == 3 && at >= kEmulatedTrapPage && at < kEmulatedTrapPage + kPage) {
            if (at >= kServiceTraps && at < kServiceTraps + kServiceSlots) {
                // A stop already asked for (the budget, a fault) wins over the service.
                if (self.stop_.kind != Stop::Kind::none) return;
                if (self.serve(at - kServiceTraps)) {
                    // A call back into the module from the service ran and ended its own run.
                    self.stop_ = Stop{};
                    return;
                }
                self.stop_.kind = Stop::Kind::service_ended;
            } else if (at == kReturnToHost) {
                self.stop_.kind = Stop::Kind::returned;
            } else {
                self.stop_.kind = Stop::Kind::fault;
                self.stop_.what = "at " + hex(at) + ": jumps to code in the host's trap page, off its traps";
            }
            uc_emu_stop(uc);
            return;
        }
        self.stop_.kind = Stop::Kind::fault;
        self.stop_.what = "at " + hex(eip) + ": raises interrupt " + std::to_string(number) +
                          (number == 0   ? " (divide error)"
                           : number == 3 ? " (breakpoint)"
                           : number == 6 ? " (invalid opcode)"
                                         : "");
        uc_emu_stop(uc);
    }

    // The budget and the deadline, counted where the code enters each block.
    static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t, void* self_pointer)
    {
        auto& self = *static_cast<EmulatedPeModule*>(self_pointer);
        if (self.budget_left_ > 0) --self.budget_left_;
        const bool over_budget = self.budget_left_ == 0;
        // Counted apart from the budget, which service calls take 50 at a
        // time: a loop of two blocks and a call would never meet a multiple.
        const bool late = ++self.blocks_since_clock_ % kBlocksBetweenClockReadings == 0 &&
                          std::chrono::steady_clock::now() > self.deadline_;
        if (!over_budget && !late) return;
        self.stop_.kind = Stop::Kind::over_budget;
        self.stop_.what = "at " + hex(address) + ": still running " +
                          (over_budget ? "after " + std::to_string(kCallBudget) +
                                             " blocks of code and service calls (a service call counts " +
                                             std::to_string(kServiceCallCost) + ")"
                                       : "after " + std::to_string(kCallDeadline.count()) + " ms") +
                          " without returning";
        uc_emu_stop(uc);
    }

    // Port input and output, system calls: no such thing in the sandbox.
    void refuse_instruction(const char* what)
    {
        const std::uint32_t eip = read_eip();
        stop_.kind = Stop::Kind::fault;
        stop_.what = "at " + hex(eip) + ": " + what + ", a privileged instruction the sandbox refuses";
        uc_emu_stop(uc_);
    }
    static std::uint32_t on_in(uc_engine*, std::uint32_t, int, void* self_pointer)
    {
        static_cast<EmulatedPeModule*>(self_pointer)->refuse_instruction("reads an I/O port (in)");
        return 0;
    }
    static void on_out(uc_engine*, std::uint32_t, int, std::uint32_t, void* self_pointer)
    {
        static_cast<EmulatedPeModule*>(self_pointer)->refuse_instruction("writes an I/O port (out)");
    }
    static void on_system_call(uc_engine*, void* self_pointer)
    {
        static_cast<EmulatedPeModule*>(self_pointer)->refuse_instruction("enters the kernel (syscall or sysenter)");
    }

    // At the image base when the image fits there, else where the emulator
    // keeps room for it.
    void place_image()
    {
        const PeImagePlan& plan = pe_.plan;
        const std::uint64_t end = std::uint64_t{plan.image_base} + plan.mapped_size;
        const bool fits =
            plan.image_base % kPage == 0 && plan.image_base >= 0x10000 && end <= kEmulatedStackTop - kEmulatedStackSize;
        base_ = fits ? plan.image_base : kEmulatedFallbackBase;
    }

    // The image as the plan lays it out at base_, each run of pages mapped
    // with the plan's access.
    void map_image()
    {
        const PeImagePlan& plan = pe_.plan;
        if (!image_.allocate(base_, plan.mapped_size))
            fail(LoadErrorCode::map_failed, path_, "cannot map " + hex(plan.image_size) + " bytes for the image");
        plan.place(pe_.image, {image_.data(), image_.size()}, base_, path_, "is not free in the emulator");
        pe_.resource_entries.clear();
        std::vector<std::uint8_t>().swap(pe_.image);

        for (const PePageRun& run : plan.runs())
            if (uc_mem_map_ptr(uc_, base_ + run.rva, run.size, run.access, image_.data() + run.rva) != UC_ERR_OK)
                fail(LoadErrorCode::map_failed, path_,
                     "cannot map the image at " + hex(base_ + run.rva) + " in the emulator");
        code_pages_.assign(plan.page_access.size(), false);
        for (std::size_t page = 0; page < plan.page_access.size(); ++page) {
            code_pages_[page] = (plan.page_access[page] & kPeExecute) != 0;
            writable_code_ =
                writable_code_ || (plan.page_access[page] & (kPeExecute | kPeWrite)) == (kPeExecute | kPeWrite);
        }
    }

    void map_host_memory()
    {
        if (!stack_.allocate(kEmulatedStackTop - kEmulatedStackSize, kEmulatedStackSize) ||
            !host_page_.allocate(kEmulatedHostPage, kPage) || !trap_page_.allocate(kEmulatedTrapPage, kPage))
            fail(LoadErrorCode::map_failed, path_, "cannot map the emulator's stack and host pages");
        for (std::uint32_t slot = 0; slot < kServiceSlots; ++slot) {
            const std::uint32_t trap = kServiceTraps + slot;
            std::memcpy(host_page_.data() + 4 * slot, &trap, 4);
        }
        std::memset(trap_page_.data(), kInt3, kPage);
        if (uc_mem_map_ptr(uc_, stack_.begin(), kEmulatedStackSize, UC_PROT_READ | UC_PROT_WRITE, stack_.data()) !=
                UC_ERR_OK ||
            uc_mem_map_ptr(uc_, host_page_.begin(), kPage, UC_PROT_READ, host_page_.data()) != UC_ERR_OK ||
            uc_mem_map_ptr(uc_, trap_page_.begin(), kPage, UC_PROT_READ | UC_PROT_EXEC, trap_page_.data()) != UC_ERR_OK)
            fail(LoadErrorCode::map_failed, path_, "the image overlaps the emulator's stack or host pages");
    }

    // ---- code the emulator must never translate ----

    // Refuses the module when its code holds, at any byte (a jump may land
    // in the middle of an instruction), an encoding that the emulator library
    // cannot translate or a privileged one that would change the emulated
    // processor itself. Checked before anything runs, and again on every
    // write into code that the image leaves writable.
    void refuse_untranslatable_code()
    {
        for (std::size_t page = 0; page < code_pages_.size(); ++page) {
            if (!code_pages_[page]) continue;
            const std::uint32_t from = static_cast<std::uint32_t>(page * kPage);
            if (const std::optional<std::string> what = find_refused_instruction(from, from + kPage))
                fail(LoadErrorCode::code_refused, path_, *what);
        }
    }

    // The first refused encoding starting in [from, to), offsets in the image.
    std::optional<std::string> find_refused_instruction(std::uint32_t from, std::uint32_t to) const
    {
        const std::uint8_t* bytes = image_.data();
        const std::uint32_t end = static_cast<std::uint32_t>(image_.size());
        // Most writes are the host's records on data pages: nothing to read.
        bool near_code = false;
        for (std::uint32_t page = from / kPage; from < to && page <= (to - 1) / kPage && page < code_pages_.size();
             ++page)
            near_code = near_code || code_pages_[page];
        if (!near_code) return std::nullopt;
        for (std::uint32_t at = from; at < to && at + 1 < end; ++at) {
            if (!code_pages_[at / kPage]) continue;
            const char* what = refused_instruction(bytes[at], bytes[at + 1]);
            if (!what && bytes[at] == kLock) what = refused_locked_instruction(bytes + at + 1, bytes + end);
            if (!what && at + 2 < end) what = refused_system_instruction(bytes[at], bytes[at + 1], bytes[at + 2]);
            if (what) return "at " + hex(base_ + at) + ": " + what + ", which the sandbox refuses";
        }
        return std::nullopt;
    }

    // Whether the emulator library would translate code written into the
    // module's writable code; afterwards no call runs.
    static bool on_code_write(uc_engine* uc, uc_mem_type, std::uint64_t address, int size, std::int64_t value,
                              void* self_pointer)
    {
        auto& self = *static_cast<EmulatedPeModule*>(self_pointer);
        const std::uint32_t offset = static_cast<std::uint32_t>(address - self.base_);
        if (size <= 0 || size > 8) return true;
        // A write may start on a data page and end in code on the next.
        const std::uint32_t last_page = (offset + static_cast<std::uint32_t>(size) - 1) / kPage;
        if (!self.code_pages_[offset / kPage] && (last_page >= self.code_pages_.size() || !self.code_pages_[last_page]))
            return true;
        ++self.code_writes_since_flush_;
        if (++self.code_writes_in_call_ > kCodeWritesPerCall && self.stop_.kind == Stop::Kind::none) {
            self.stop_.kind = Stop::Kind::over_budget;
            self.stop_.what = "at " + hex(self.read_eip()) + ": writes into its own code more than " +
                              std::to_string(kCodeWritesPerCall) + " times in one call";
            uc_emu_stop(uc);
        }
        // The bytes as they will be: a refused encoding may start up to an
        // instruction's length before the write.
        const std::uint32_t window = std::min<std::uint32_t>(offset, kLongestInstruction - 1);
        if (offset + size > self.image_.size()) return true;
        std::uint8_t saved[kLongestInstruction + 8];
        std::memcpy(saved, self.image_.data() + offset - window, window + size);
        std::memcpy(self.image_.data() + offset, &value, static_cast<std::size_t>(size));
        const std::optional<std::string> what = self.find_refused_instruction(offset - window, offset + size);
        std::memcpy(self.image_.data() + offset - window, saved, window + size);
        if (what) {
            self.refused_ = *what + " (written there by the module)";
            self.stop_.kind = Stop::Kind::fault;
            self.stop_.what = self.refused_;
            uc_emu_stop(uc);
        }
        return true;
    }

    PeFile pe_;
    uc_engine* uc_ = nullptr;
    std::uint32_t base_ = 0;
    Region image_, stack_, host_page_, trap_page_;
    std::vector<bool> code_pages_;  // per image page: executable in the emulator
    bool writable_code_ = false;
    std::string refused_;  // set when the module wrote refused code: no more calls
    Stop stop_;
    bool attached_ = false;
    std::size_t depth_ = 0;
    std::uint64_t budget_left_ = 0;
    std::uint64_t blocks_since_clock_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::uint64_t code_writes_in_call_ = 0, code_writes_since_flush_ = 0;
    std::deque<SavedRegisters> saved_;  // per nesting level; a deque keeps them in place as it grows
    Frame* frame_ = nullptr;
};

}  // namespace

std::unique_ptr<ModuleImage> open_emulated_pe_module(const std::filesystem::path& file, PeFile pe, LoadScan scan)
{
    auto module = std::make_unique<EmulatedPeModule>(file, std::move(pe));
    module->load(scan);
    return module;
}

}  // namespace qor::host

#else

#include "host/loader/byte_reader.h"

namespace qor::host {

bool emulator_available()
{
    return false;
}

bool emulator_store_path_shortened()
{
    return false;
}

std::uint64_t emulator_code_bytes()
{
    return 0;
}

std::unique_ptr<ModuleImage> open_emulated_pe_module(const std::filesystem::path& file, PeFile, LoadScan)
{
    fail(LoadErrorCode::wrong_architecture, file, "this build of the host has no emulator for 32-bit module code");
}

}  // namespace qor::host

#endif
