// A gauge module file loaded into this process: a .so through dlopen, or a
// PE32 .gau through our own loader (32-bit builds only, since its code runs
// here). Owns the mapping; unloading is the destructor.
//
// Before following any record pointer of a loaded module, check it with
// gauge_binding.h (find_gauge, validate_gauge, validate_mouse_list). To look
// into a module file without running it, see module_file.h and pe_file.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame/gauge_records.h"
#include "host/loader/bitmap.h"
#include "host/loader/load_error.h"
#include "host/loader/module_memory.h"

namespace qor::host {

struct VersionInfo {
    std::array<std::uint16_t, 4> file_version{};
    std::array<std::uint16_t, 4> product_version{};
    std::string string_table;                                  // e.g. "040904B0"
    std::vector<std::pair<std::string, std::string>> strings;  // in file order
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
};

// Resources read from the module file itself, never from loose files.
struct ModuleResources {
    std::map<std::uint32_t, Bitmap> bitmaps;  // by numeric id, language 0x409
    std::optional<VersionInfo> version;
};

enum class ModuleFormat { elf_shared_object, pe_dll };

class ModuleEmulator;

class ModuleImage {
public:
    // Loads the file and runs its library entry point (PE) or constructors
    // (ELF). Throws LoadError naming the file.
    static std::unique_ptr<ModuleImage> open(const std::filesystem::path& file);
    virtual ~ModuleImage() = default;

    virtual ModuleFormat format() const = 0;
    const std::filesystem::path& path() const { return path_; }
    virtual LINKAGE* linkage() const = 0;
    virtual IMPORT_TABLE* import_table() const = 0;
    const ModuleResources& resources() const { return resources_; }

    // True when [address, address + size) lies inside the module's mapped
    // image, so a record pointer read from the module can be followed.
    virtual bool contains(const void* address, std::size_t size) const = 0;

    // Throws LoadError(bitmap_missing) naming the file and the id.
    const Bitmap& bitmap(std::uint32_t id) const;

    // The module's memory, where Linkage and ImportTable stand at these
    // addresses. In-process modules: this process's memory, contains() as
    // above, native pointer width.
    virtual ModuleMemory& memory() const;
    virtual ModuleAddress linkage_address() const { return address_of(linkage()); }
    virtual ModuleAddress import_table_address() const { return address_of(import_table()); }

    // The emulator that runs the module's code, or nullptr when its code runs
    // in this process.
    virtual ModuleEmulator* emulator() const { return nullptr; }

protected:
    std::filesystem::path path_;
    ModuleResources resources_;

private:
    mutable std::unique_ptr<ModuleMemory> in_process_memory_;
};

}  // namespace qor::host
