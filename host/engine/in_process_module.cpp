// In-process gauge records as a ModuleImage.
#include "host/engine/in_process_module.h"

namespace qor::host {
namespace {

// Holds the caller's linkage and import table by reference; nothing is copied.
class InProcessModule final : public ModuleImage {
public:
    InProcessModule(const std::string& name, LINKAGE& linkage, IMPORT_TABLE& imports,
                    std::map<std::uint32_t, Bitmap> bitmaps)
        : linkage_(linkage), imports_(imports)
    {
        path_ = name;
        // Each bitmap's id is set from its map key, so the two always agree.
        for (auto& [id, bitmap] : bitmaps) bitmap.id = id;
        resources_.bitmaps = std::move(bitmaps);
    }

    // Reports itself as a shared-object module.
    ModuleFormat format() const override { return ModuleFormat::elf_shared_object; }
    LINKAGE* linkage() const override { return &linkage_; }
    IMPORT_TABLE* import_table() const override { return &imports_; }
    // Any non-null address counts as inside the module, whatever the size asked about.
    bool contains(const void* address, std::size_t) const override { return address != nullptr; }

private:
    LINKAGE& linkage_;
    IMPORT_TABLE& imports_;
};

}  // namespace

std::unique_ptr<ModuleImage> in_process_module(const std::string& name, LINKAGE& linkage, IMPORT_TABLE& imports,
                                               std::map<std::uint32_t, Bitmap> bitmaps)
{
    return std::make_unique<InProcessModule>(name, linkage, imports, std::move(bitmaps));
}

}  // namespace qor::host
