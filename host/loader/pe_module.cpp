// Running a PE32 gauge module in this process: our own loader for the
// 32-bit build. The file has been checked by PeFile::parse; what is left is
// mapping the image, rebasing it, protecting its sections and calling the
// library entry point.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/loader/byte_reader.h"
#include "host/loader/module_emulator.h"
#include "host/loader/module_loaders.h"

namespace qor::host {

#if defined(__i386__)

namespace {

constexpr std::uint32_t kDllProcessDetach = 0;
constexpr std::uint32_t kDllProcessAttach = 1;
constexpr std::uint32_t kScnExecute = 0x20000000;
constexpr std::uint32_t kScnWrite = 0x80000000;

// DllMain(instance, reason, reserved), stdcall like every Windows entry point.
using DllEntryPoint = std::int32_t(__attribute__((stdcall)) *)(void* instance, std::uint32_t reason, void* reserved);

class PeModule final : public ModuleImage {
public:
    PeModule(const std::filesystem::path& file, PeFile pe) : pe_(std::move(pe))
    {
        path_ = file;
        resources_ = std::move(pe_.resources);
    }

    ~PeModule() override
    {
        if (attached_) entry_point()(base_, kDllProcessDetach, nullptr);
        if (base_) munmap(base_, pe_.size_of_image);
    }

    void load()
    {
        map_image();
        rebase();
        protect_sections();
        linkage_ = reinterpret_cast<LINKAGE*>(static_cast<std::uint8_t*>(base_) + pe_.linkage_rva);
        import_table_ = reinterpret_cast<IMPORT_TABLE*>(static_cast<std::uint8_t*>(base_) + pe_.import_table_rva);
        if (pe_.entry_point_rva != 0) {
            if (entry_point()(base_, kDllProcessAttach, nullptr) == 0)
                fail(LoadErrorCode::entry_point_failed, path_, "DllMain returned FALSE for DLL_PROCESS_ATTACH");
            attached_ = true;
        }
    }

    ModuleFormat format() const override { return ModuleFormat::pe_dll; }
    LINKAGE* linkage() const override { return linkage_; }
    IMPORT_TABLE* import_table() const override { return import_table_; }

    bool contains(const void* address, std::size_t size) const override
    {
        const auto a = reinterpret_cast<std::uintptr_t>(address);
        const auto begin = reinterpret_cast<std::uintptr_t>(base_);
        return a >= begin && size <= pe_.size_of_image && a - begin <= pe_.size_of_image - size;
    }

private:
    DllEntryPoint entry_point() const
    {
        return reinterpret_cast<DllEntryPoint>(static_cast<std::uint8_t*>(base_) + pe_.entry_point_rva);
    }

    // At the preferred base when the kernel grants it, elsewhere otherwise.
    void map_image()
    {
        void* hint = reinterpret_cast<void*>(static_cast<std::uintptr_t>(pe_.image_base));
        void* base = mmap(hint, pe_.size_of_image, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            fail(LoadErrorCode::map_failed, path_, "cannot map " + hex(pe_.size_of_image) + " bytes for the image");
        base_ = base;
        std::memcpy(base_, pe_.image.data(), pe_.size_of_image);
        // The mapping is the image from now on; the entries pointed into the copy.
        pe_.resource_entries.clear();
        std::vector<std::uint8_t>().swap(pe_.image);
    }

    void rebase()
    {
        const std::uint32_t delta =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base_)) - pe_.image_base;
        if (delta == 0) return;
        if (!pe_.has_relocations)
            fail(LoadErrorCode::malformed_header, path_,
                 "no base relocations, and the image base " + hex(pe_.image_base) + " is taken");
        auto* image = static_cast<std::uint8_t*>(base_);
        for (std::uint32_t rva : pe_.highlow_fixups) {
            std::uint32_t word;
            std::memcpy(&word, image + rva, 4);
            word += delta;
            std::memcpy(image + rva, &word, 4);
        }
    }

    // Headers read-only, each section as its flags say. With sections smaller
    // than a page the whole image stays writable and executable.
    void protect_sections()
    {
        const std::uint32_t page = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
        auto* image = static_cast<std::uint8_t*>(base_);
        if (pe_.section_alignment < page) {
            if (mprotect(base_, pe_.size_of_image, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
                fail(LoadErrorCode::map_failed, path_, "cannot make the image executable");
            return;
        }
        mprotect(base_, pe_.sections.front().virtual_address, PROT_READ);
        const std::uint32_t mapped = (pe_.size_of_image + page - 1) / page * page;
        for (const PeSection& section : pe_.sections) {
            const std::uint32_t length =
                std::min((section.virtual_size + page - 1) / page * page, mapped - section.virtual_address);
            int protection = PROT_READ;
            if (section.characteristics & kScnWrite) protection |= PROT_WRITE;
            if (section.characteristics & kScnExecute) protection |= PROT_EXEC;
            if (mprotect(image + section.virtual_address, length, protection) != 0)
                fail(LoadErrorCode::map_failed, path_, "cannot protect section \"" + section.name + "\"");
        }
    }

    PeFile pe_;
    void* base_ = nullptr;
    bool attached_ = false;
    LINKAGE* linkage_ = nullptr;
    IMPORT_TABLE* import_table_ = nullptr;
};

}  // namespace

std::unique_ptr<ModuleImage> open_pe_module(const std::filesystem::path& file, PeFile pe)
{
    auto module = std::make_unique<PeModule>(file, std::move(pe));
    module->load();
    return module;
}

#else

std::unique_ptr<ModuleImage> open_pe_module(const std::filesystem::path& file, PeFile pe)
{
    return open_emulated_pe_module(file, std::move(pe));
}

#endif

}  // namespace qor::host
