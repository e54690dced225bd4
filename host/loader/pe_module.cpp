// Running a PE32 gauge module in this process: our own loader for the
// 32-bit build. The file has been checked by PeFile::parse, which also
// planned how the image goes into memory (pe_image_plan.h); what is left is
// mapping it as planned and calling the library entry point.
#include <sys/mman.h>

#include "host/loader/byte_reader.h"
#include "host/loader/module_emulator.h"
#include "host/loader/module_loaders.h"

namespace qor::host {

#if defined(__i386__)

namespace {

constexpr std::uint32_t kDllProcessDetach = 0;
constexpr std::uint32_t kDllProcessAttach = 1;
static_assert(kPeRead == PROT_READ && kPeWrite == PROT_WRITE && kPeExecute == PROT_EXEC);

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
        if (base_) munmap(base_, pe_.plan.mapped_size);
    }

    void load()
    {
        map_image();
        protect_pages();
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
        const std::size_t image_size = pe_.plan.image_size;
        return a >= begin && size <= image_size && a - begin <= image_size - size;
    }

private:
    DllEntryPoint entry_point() const
    {
        return reinterpret_cast<DllEntryPoint>(static_cast<std::uint8_t*>(base_) + pe_.entry_point_rva);
    }

    // At the preferred base when the kernel grants it, elsewhere otherwise;
    // the image as the plan lays it out there.
    void map_image()
    {
        const PeImagePlan& plan = pe_.plan;
        void* hint = reinterpret_cast<void*>(static_cast<std::uintptr_t>(plan.image_base));
        void* base = mmap(hint, plan.mapped_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            fail(LoadErrorCode::map_failed, path_, "cannot map " + hex(plan.image_size) + " bytes for the image");
        base_ = base;
        plan.place(pe_.image, {static_cast<std::uint8_t*>(base_), plan.mapped_size},
                   static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base_)), path_, "is taken");
        // The mapping is the image from now on; the entries pointed into the copy.
        pe_.resource_entries.clear();
        std::vector<std::uint8_t>().swap(pe_.image);
    }

    // Each run of pages as the plan says (i386 pages are the plan's 4 KiB).
    void protect_pages()
    {
        auto* image = static_cast<std::uint8_t*>(base_);
        for (const PePageRun& run : pe_.plan.runs())
            if (mprotect(image + run.rva, run.size, run.access) != 0)
                fail(LoadErrorCode::map_failed, path_,
                     pe_.plan.open_pages ? "cannot make the image executable" : "cannot protect " + run.what);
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
