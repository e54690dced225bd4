// ModuleImage::open, and ELF modules through the dynamic loader.
#include "host/loader/module_image.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <utility>

#include "host/loader/byte_reader.h"
#include "host/loader/module_file.h"
#include "host/loader/module_loaders.h"

namespace qor::host {
namespace {

struct AddressRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// Compares against end - a instead of adding size to a, so no sum can wrap: with begin 0x1000 and
// end 0x2000, address 0x1FF0 holds 0x10 bytes but not 0x11; a zero-size range at end is held.
bool range_holds(const AddressRange& range, const void* address, std::size_t size)
{
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    return a >= range.begin && a <= range.end && size <= range.end - a;
}

class ElfModule final : public ModuleImage {
public:
    // Only records the path and resources; linkage_ and import_table_ stay null until load()
    // succeeds.
    ElfModule(const std::filesystem::path& file, ModuleResources resources)
    {
        path_ = file;
        resources_ = std::move(resources);
    }

    ~ElfModule() override
    {
        // Null when load() failed at dlopen, so nothing is closed then.
        if (handle_) dlclose(handle_);
    }

    void load()
    {
        // An absolute path always holds a slash, so dlopen opens this file rather than searching
        // the library path for a bare name.
        const std::string absolute = std::filesystem::absolute(path_).string();
        // RTLD_NOW resolves every symbol here, so an unresolved one fails the load instead of a
        // later call; RTLD_LOCAL keeps the module's symbols out of lookups for other objects.
        handle_ = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = dlerror();
            fail(LoadErrorCode::dlopen_failed, path_, why ? why : "dlopen returned no handle");
        }
        // Must come before exported(), whose contains() check reads segments_.
        find_segments();
        linkage_ = static_cast<LINKAGE*>(exported("Linkage", sizeof(LINKAGE)));
        import_table_ = static_cast<IMPORT_TABLE*>(exported("ImportTable", sizeof(IMPORT_TABLE)));
    }

    ModuleFormat format() const override { return ModuleFormat::elf_shared_object; }
    LINKAGE* linkage() const override { return linkage_; }
    IMPORT_TABLE* import_table() const override { return import_table_; }

    bool contains(const void* address, std::size_t size) const override
    {
        for (const AddressRange& segment : segments_)
            if (range_holds(segment, address, size)) return true;
        return false;
    }

private:
    void* exported(const char* name, std::size_t size) const
    {
        // Clears any earlier error so dlerror() reflects only this lookup.
        dlerror();
        void* symbol = dlsym(handle_, name);
        if (!symbol) fail(LoadErrorCode::export_missing, path_, std::string("symbol ") + name + " is not exported");
        // dlsym also searches the object's dependencies; the table must be the module's own.
        if (!contains(symbol, size))
            fail(LoadErrorCode::record_out_of_range, path_, std::string("symbol ") + name + " lies outside the module");
        return symbol;
    }

    // The loaded segments of exactly this object, found by its load bias and name.
    void find_segments()
    {
        // The link map supplies the load bias (l_addr) and name (l_name) used to pick this object
        // out of every loaded one.
        link_map* map = nullptr;
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map)
            fail(LoadErrorCode::dlopen_failed, path_, "the dynamic loader gives no link map for the object");
        struct Search {
            const link_map* map;
            std::vector<AddressRange>* segments;
        } search{map, &segments_};
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) {
                auto* s = static_cast<Search*>(data);
                // Both bias and name must match; returning 0 moves on to the next object,
                // returning 1 ends the walk.
                if (info->dlpi_addr != s->map->l_addr || !info->dlpi_name ||
                    std::strcmp(info->dlpi_name, s->map->l_name) != 0)
                    return 0;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const auto& ph = info->dlpi_phdr[i];
                    // p_memsz, not p_filesz, so zero-filled memory past the file's bytes counts as
                    // the module's.
                    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
                    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                    s->segments->push_back({begin, begin + ph.p_memsz});
                }
                return 1;
            },
            &search);
        if (segments_.empty()) fail(LoadErrorCode::dlopen_failed, path_, "no loaded segments found for the object");
    }

    void* handle_ = nullptr;
    LINKAGE* linkage_ = nullptr;
    IMPORT_TABLE* import_table_ = nullptr;
    std::vector<AddressRange> segments_;
};

}  // namespace

std::unique_ptr<ModuleImage> open_elf_module(const std::filesystem::path& file, ElfFile elf)
{
    // Refuses a file the dynamic loader should not see before dlopen runs any of its code.
    check_elf_for_dynamic_loader(elf, file);
    auto module = std::make_unique<ElfModule>(file, std::move(elf.resources));
    module->load();
    return module;
}

namespace {

class InProcessMemory final : public ModuleMemory {
public:
    explicit InProcessMemory(const ModuleImage& module) : module_(module) {}
    unsigned pointer_size() const override { return sizeof(void*); }
    bool contains(ModuleAddress address, std::uint64_t size) const override
    {
        // Answers for this process's pointers, so the module's own segments bound every record the
        // host follows.
        return module_.contains(pointer_to<const void>(address), static_cast<std::size_t>(size));
    }
    void read(ModuleAddress address, void* out, std::size_t size) const override
    {
        // No bounds check: the caller must have checked the range with contains() first.
        std::memcpy(out, pointer_to<const void>(address), size);
    }
    void write(ModuleAddress address, const void* in, std::size_t size) override
    {
        std::memcpy(pointer_to<void>(address), in, size);
    }

private:
    const ModuleImage& module_;
};

}  // namespace

ModuleMemory& ModuleImage::memory() const
{
    // Created on first use and kept for the image's life, so the reference it holds never outlives
    // the image.
    if (!in_process_memory_) in_process_memory_ = std::make_unique<InProcessMemory>(*this);
    return *in_process_memory_;
}

std::unique_ptr<ModuleImage> ModuleImage::open(const std::filesystem::path& file)
{
    std::vector<std::uint8_t> bytes = read_module_file(file);
    if (identify_module(bytes, file) == ModuleFormat::elf_shared_object) {
        // Another class or machine is refused before its headers are read as ours.
        const ElfMachine target = read_elf_machine(bytes, file);
        // Rejects another class or machine from its header alone, before ElfFile::parse reads the
        // rest as this host's layout.
        if (!target.runs_here()) {
#if defined(__x86_64__)
            const char* host = "64-bit x86_64";
#else
            const char* host = "32-bit i386";
#endif
            fail(LoadErrorCode::wrong_architecture, file,
                 "ELF object for " + target.describe() + ", this host is " + host);
        }
        return open_elf_module(file, ElfFile::parse(std::move(bytes), file));
    }
    // Any file that is not ELF reached here as an MZ file, because identify_module fails
    // otherwise.
    return open_pe_module(file, PeFile::parse(bytes, file));
}

}  // namespace qor::host
