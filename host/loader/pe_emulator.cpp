// A PE32 gauge module in the emulator: the image mapped with its sections'
// protections, the host page, the stack, and the call loop that turns traps
// at service slots into calls of the host's services.
#include "host/loader/module_emulator.h"

#if defined(QOR_HAVE_EMULATOR)

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/loader/byte_reader.h"

namespace qor::host {

bool emulator_available()
{
    return true;
}

namespace {

constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kDllProcessDetach = 0;
constexpr std::uint32_t kDllProcessAttach = 1;
constexpr std::uint32_t kScnExecute = 0x20000000;
constexpr std::uint32_t kScnWrite = 0x80000000;

// The host page: the service table, one trap address per slot, the return
// address of host calls and the host's record for the module.
constexpr std::uint32_t kServiceTable = kEmulatedHostPage;
constexpr std::uint32_t kServiceTraps = kEmulatedHostPage + 0x100;
constexpr std::uint32_t kReturnToHost = kEmulatedHostPage + 0x180;
constexpr std::uint32_t kHostRecord = kEmulatedHostPage + 0x200;
constexpr std::uint32_t kServiceSlots = 64;

constexpr std::uint32_t round_up(std::uint32_t n)
{
    return (n + kPage - 1) / kPage * kPage;
}

// A region of emulator memory backed by a buffer of ours.
struct Region {
    std::uint32_t begin = 0;
    std::vector<std::uint8_t> bytes;
    bool holds(std::uint64_t address, std::uint64_t size) const
    {
        return address >= begin && address <= begin + bytes.size() && size <= begin + bytes.size() - address;
    }
};

class EmulatedPeModule final : public ModuleImage, public ModuleMemory, public ModuleEmulator {
public:
    EmulatedPeModule(const std::filesystem::path& file, PeFile pe) : pe_(std::move(pe))
    {
        path_ = file;
        resources_ = std::move(pe_.resources);
    }

    ~EmulatedPeModule() override
    {
        if (attached_) call(entry_point(), std::array<std::uint32_t, 3>{base_, kDllProcessDetach, 0}, false, nullptr);
        for (uc_context* context : contexts_) uc_context_free(context);
        if (uc_) uc_close(uc_);
    }

    void load()
    {
        if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
            fail(LoadErrorCode::map_failed, path_, "cannot start the emulator");
        place_image();
        map_image();
        map_host_memory();
        uc_hook hook;
        uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_invalid_memory), this, 1, 0);
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0);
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
        std::memcpy(out, region.bytes.data() + (address - region.begin), size);
    }
    void write(ModuleAddress address, const void* in, std::size_t size) override
    {
        Region& region = const_cast<Region&>(region_for(address, size));
        std::memcpy(region.bytes.data() + (address - region.begin), in, size);
    }

    // ---- ModuleEmulator ----
    ModuleAddress service_table() const override { return kServiceTable; }
    ModuleAddress host_record() const override { return kHostRecord; }
    std::uint32_t image_base() const override { return base_; }

    EmulatedCall call(ModuleAddress routine, std::span<const std::uint32_t> arguments, bool float_result,
                      ServiceHandler* handler) override
    {
        // A call from inside a service runs below the suspended caller's frame.
        std::uint32_t esp = kEmulatedStackTop - 16;
        if (depth_ > 0) {
            uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
            esp -= 64;
        } else {
            reset_fpu();
            service_calls_ = 0;
        }
        EmulatedCall result;
        if (esp < kEmulatedStackTop - kEmulatedStackSize + 4 * (arguments.size() + 1)) {
            result.outcome = EmulatedCall::Outcome::fault;
            result.fault = "the emulated stack is used up (the module's code calls itself without end?)";
            return result;
        }
        for (std::size_t i = arguments.size(); i-- > 0;) push(esp, arguments[i]);
        push(esp, kReturnToHost);
        uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
        std::uint32_t eip = static_cast<std::uint32_t>(routine);

        for (;;) {
            stop_ = Stop{};
            const uc_err error = uc_emu_start(uc_, eip, 0, 0, kInstructionBudget);
            if (stop_.kind == Stop::Kind::fetch && stop_.address == kReturnToHost) break;
            if (stop_.kind == Stop::Kind::fetch && stop_.address >= kServiceTraps &&
                stop_.address < kServiceTraps + kServiceSlots) {
                const unsigned slot = static_cast<unsigned>(stop_.address - kServiceTraps);
                if (!serve(slot, handler, result)) return result;
                uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
                continue;
            }
            result.outcome = EmulatedCall::Outcome::fault;
            if (stop_.kind != Stop::Kind::none) {
                result.fault = stop_.what;
            } else if (error != UC_ERR_OK) {
                result.fault = "at " + hex(read_eip()) + ": " + uc_strerror(error);
            } else {
                const std::uint32_t at = read_eip();
                std::uint8_t previous = 0;
                if (at > 0 && region_or_null(at - 1, 1)) read(at - 1, &previous, 1);
                if (previous == 0xF4) {
                    result.fault = "at " + hex(at - 1) + ": halts the processor";
                } else {
                    result.outcome = EmulatedCall::Outcome::over_budget;
                    result.fault = "at " + hex(at) + ": still running after " + std::to_string(kInstructionBudget) +
                                   " instructions without returning or calling a service";
                }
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

private:
    struct Stop {
        enum class Kind { none, fetch, fault } kind = Kind::none;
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

    // The module called service `slot`: its arguments are above the return
    // address; the service pops them (stdcall) and returns 0 in EAX.
    bool serve(unsigned slot, ServiceHandler* handler, EmulatedCall& result)
    {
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
        if (++service_calls_ > kServiceCallBudget) {
            result.outcome = EmulatedCall::Outcome::over_budget;
            result.fault = "at " + hex(return_address) + ": more than " + std::to_string(kServiceCallBudget) +
                           " service calls in one call from the host";
            return false;
        }
        std::uint32_t arguments[8] = {};
        if (!region_or_null(esp + 4, 4 * *count)) {
            result.outcome = EmulatedCall::Outcome::fault;
            result.fault = "service slot " + std::to_string(slot) + " called with its arguments outside the stack";
            return false;
        }
        read(esp + 4, arguments, 4 * *count);

        if (contexts_.size() <= depth_) {
            uc_context* context = nullptr;
            uc_context_alloc(uc_, &context);
            contexts_.push_back(context);
        }
        uc_context_save(uc_, contexts_[depth_]);
        ++depth_;
        const bool served = handler->serve(slot, std::span<const std::uint32_t>(arguments, *count));
        --depth_;
        uc_context_restore(uc_, contexts_[depth_]);
        if (!served) {
            result.outcome = EmulatedCall::Outcome::stopped_by_service;
            return false;
        }
        const std::uint32_t zero = 0;
        esp += 4 + 4 * *count;
        uc_reg_write(uc_, UC_X86_REG_EAX, &zero);
        uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
        uc_reg_write(uc_, UC_X86_REG_EIP, &return_address);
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
        for (const Region* region : {&image_, &stack_, &host_page_})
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
            const std::uint32_t rva = static_cast<std::uint32_t>(address - base_);
            for (const PeSection& section : pe_.sections)
                if (rva >= section.virtual_address && rva - section.virtual_address < round_up(section.virtual_size))
                    return "in the module's section \"" + section.name + "\"" +
                           ((section.characteristics & kScnExecute) ? " (code)" : "");
            return "in the module's headers";
        }
        if (stack_.holds(address, 1)) return "on the stack";
        if (host_page_.holds(address, 1)) return "in the host's service page";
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
            if (self.host_page_.holds(address, 1) && address >= kServiceTraps && address <= kReturnToHost &&
                (address < kServiceTraps + kServiceSlots || address == kReturnToHost)) {
                stop.kind = Stop::Kind::fetch;
                return false;
            }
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
        self.stop_.kind = Stop::Kind::fault;
        self.stop_.what = "at " + hex(eip) + ": raises interrupt " + std::to_string(number) +
                          (number == 0   ? " (divide error)"
                           : number == 3 ? " (breakpoint)"
                           : number == 6 ? " (invalid opcode)"
                                         : "");
        uc_emu_stop(uc);
    }

    // At the image base when the image fits there, else rebased.
    void place_image()
    {
        const std::uint64_t end = std::uint64_t{pe_.image_base} + round_up(pe_.size_of_image);
        const bool fits =
            pe_.image_base % kPage == 0 && pe_.image_base >= 0x10000 && end <= kEmulatedStackTop - kEmulatedStackSize;
        base_ = fits ? pe_.image_base : kEmulatedFallbackBase;
        if (base_ == pe_.image_base) return;
        if (!pe_.has_relocations)
            fail(LoadErrorCode::malformed_header, path_,
                 "no base relocations, and the image base " + hex(pe_.image_base) + " is not free in the emulator");
        const std::uint32_t delta = base_ - pe_.image_base;
        for (std::uint32_t rva : pe_.highlow_fixups) {
            std::uint32_t word;
            std::memcpy(&word, pe_.image.data() + rva, 4);
            word += delta;
            std::memcpy(pe_.image.data() + rva, &word, 4);
        }
    }

    // Headers read-only, each section as its flags say; with sections smaller
    // than a page the whole image is readable, writable and executable.
    void map_image()
    {
        image_.begin = base_;
        image_.bytes.assign(round_up(pe_.size_of_image), 0);
        std::memcpy(image_.bytes.data(), pe_.image.data(), pe_.size_of_image);
        pe_.resource_entries.clear();
        std::vector<std::uint8_t>().swap(pe_.image);

        const std::size_t pages = image_.bytes.size() / kPage;
        std::vector<std::uint32_t> protection(pages, UC_PROT_READ);
        for (const PeSection& section : pe_.sections) {
            std::uint32_t perms = UC_PROT_READ;
            if (section.characteristics & kScnWrite) perms |= UC_PROT_WRITE;
            if (section.characteristics & kScnExecute) perms |= UC_PROT_EXEC;
            const std::size_t first = section.virtual_address / kPage;
            const std::size_t last = std::min<std::size_t>(
                pages, (std::uint64_t{section.virtual_address} + round_up(section.virtual_size)) / kPage);
            for (std::size_t page = first; page < last; ++page)
                protection[page] = pe_.section_alignment < kPage ? UC_PROT_ALL : (protection[page] | perms);
        }
        if (pe_.section_alignment < kPage) std::fill(protection.begin(), protection.end(), UC_PROT_ALL);
        for (std::size_t page = 0; page < pages;) {
            std::size_t next = page + 1;
            while (next < pages && protection[next] == protection[page]) ++next;
            if (uc_mem_map_ptr(uc_, base_ + page * kPage, (next - page) * kPage, protection[page],
                               image_.bytes.data() + page * kPage) != UC_ERR_OK)
                fail(LoadErrorCode::map_failed, path_,
                     "cannot map the image at " + hex(base_ + page * kPage) + " in the emulator");
            page = next;
        }
    }

    void map_host_memory()
    {
        stack_.begin = kEmulatedStackTop - kEmulatedStackSize;
        stack_.bytes.assign(kEmulatedStackSize, 0);
        host_page_.begin = kEmulatedHostPage;
        host_page_.bytes.assign(kPage, 0);
        for (std::uint32_t slot = 0; slot < kServiceSlots; ++slot) {
            const std::uint32_t trap = kServiceTraps + slot;
            std::memcpy(host_page_.bytes.data() + 4 * slot, &trap, 4);
        }
        if (uc_mem_map_ptr(uc_, stack_.begin, kEmulatedStackSize, UC_PROT_READ | UC_PROT_WRITE, stack_.bytes.data()) !=
                UC_ERR_OK ||
            uc_mem_map_ptr(uc_, host_page_.begin, kPage, UC_PROT_READ, host_page_.bytes.data()) != UC_ERR_OK)
            fail(LoadErrorCode::map_failed, path_, "the image overlaps the emulator's stack or host page");
    }

    PeFile pe_;
    uc_engine* uc_ = nullptr;
    std::uint32_t base_ = 0;
    Region image_, stack_, host_page_;
    Stop stop_;
    bool attached_ = false;
    std::size_t depth_ = 0;
    std::uint32_t service_calls_ = 0;
    std::vector<uc_context*> contexts_;
};

}  // namespace

std::unique_ptr<ModuleImage> open_emulated_pe_module(const std::filesystem::path& file, PeFile pe)
{
    auto module = std::make_unique<EmulatedPeModule>(file, std::move(pe));
    module->load();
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

std::unique_ptr<ModuleImage> open_emulated_pe_module(const std::filesystem::path& file, PeFile)
{
    fail(LoadErrorCode::wrong_architecture, file, "this build of the host has no emulator for 32-bit module code");
}

}  // namespace qor::host

#endif
