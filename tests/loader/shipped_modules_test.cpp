// The airspeed module as shipped: this build's .so through dlopen, and the
// win32 build's .gau through our PE loader (32-bit build) or read without
// running it (64-bit build). Loaded exactly as the host loads it.
#include <gtest/gtest.h>

#include "frame/panel_services.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/module_file.h"
#include "host/loader/module_image.h"
#include "host/loader/pe_file.h"
#include "tests/loader/loader_fixtures.h"

namespace qor::loader_test {
namespace {

using host::ModuleImage;
using host::ModuleResources;
using Code = std::optional<LoadErrorCode>;

struct ShippedFile {
    const char* name;
    std::filesystem::path path;
    bool runs_here;
};

std::ostream& operator<<(std::ostream& out, const ShippedFile& file)
{
    return out << file.name;
}

const ShippedFile kShippedFiles[] = {
    {"so", std::filesystem::path(QOR_GAUGE_DIR) / "qorasp.so", true},
#if defined(__i386__)
    {"gau", std::filesystem::path(QOR_GAU_DIR) / "qorasp.gau", true},
#else
    {"gau", std::filesystem::path(QOR_GAU_DIR) / "qorasp.gau", false},
#endif
};

class ShippedAirspeed : public ::testing::TestWithParam<ShippedFile> {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(GetParam().path))
            GTEST_SKIP() << GetParam().path << " is not built (build the win32 preset for the .gau)";
    }
};

// ---- binding, as the host does it ----------------------------------------------------

#if defined(__i386__)
// Windows code may call with any stack alignment; ours must realign.
#define TEST_SERVICE QOR_CALL __attribute__((force_align_arg_pointer))
#else
#define TEST_SERVICE
#endif

IMAGE g_background{.flags = 0, .dim = {311, 311}};
const MOUSERECT* g_installed_mouse_list = nullptr;

ServiceResult TEST_SERVICE stub_element_list_install(ELEMENT_HEADER* root, std::uint32_t)
{
    reinterpret_cast<STATIC_IMAGE_ELEMENT*>(root)->image = &g_background;
    return 0;
}

ServiceResult TEST_SERVICE stub_mouse_list_install(MOUSERECT* list, GAUGEHDR*, PIXPOINT*)
{
    g_installed_mouse_list = list;
    return 0;
}

ServiceResult TEST_SERVICE stub_mouse_list_register(MOUSERECT*, GAUGEHDR*)
{
    return 0;
}

TEST_P(ShippedAirspeed, BindsFindsAndValidatesItsGauge)
{
    if (!GetParam().runs_here) {
        // Its code runs in the emulator; the records are read there.
        const auto emulated = ModuleImage::open(GetParam().path);
        ASSERT_NE(emulated->emulator(), nullptr);
        EXPECT_EQ(host::gauge_names(*emulated), std::vector<std::string>{"QorAirspeed"});
        EXPECT_NO_THROW(host::validate_gauge(*emulated, host::find_gauge(*emulated, "QorAirspeed")));
        // Read without running: the exported tables as they lie in the image.
        const host::PeFile pe = host::PeFile::read(GetParam().path);
        EXPECT_EQ(get32(pe.image, pe.linkage_rva), kModuleId);
        EXPECT_EQ(get32(pe.image, pe.import_table_rva), kImportTableId);
        EXPECT_FALSE(pe.plan.fixups.empty());
        return;
    }

    const auto module = ModuleImage::open(GetParam().path);
    EXPECT_EQ(module->linkage()->module_id, kModuleId);
    EXPECT_EQ(module->import_table()->import_id, kImportTableId);
    EXPECT_EQ(module->bitmap(0x2000).width, 174);
    EXPECT_EQ(error_of([&] { module->bitmap(0x3000); }), Code(LoadErrorCode::bitmap_missing));

    EXPECT_EQ(host::gauge_names(*module), std::vector<std::string>{"QorAirspeed"});
    EXPECT_EQ(error_of([&] { host::find_gauge(*module, "QorAirspeed "); }), Code(LoadErrorCode::gauge_not_found));
    auto* gauge = host::pointer_to<GAUGEHDR>(host::find_gauge(*module, "QorAirspeed"));
    ASSERT_NE(gauge, nullptr);
    EXPECT_TRUE(module->contains(gauge, sizeof *gauge));
    EXPECT_NO_THROW(host::validate_gauge(*module, host::address_of(gauge)));

    // The install routine is what hands the host the mouse list.
    PANEL_SERVICES services{};
    services.element_list_install = stub_element_list_install;
    services.mouse_list_install = stub_mouse_list_install;
    services.mouse_list_register = stub_mouse_list_register;
    module->import_table()->services = &services;
    g_installed_mouse_list = nullptr;
    gauge->install_routine(0);
    module->import_table()->services = nullptr;
    ASSERT_NE(g_installed_mouse_list, nullptr);
    EXPECT_NO_THROW(host::validate_mouse_list(*module, host::address_of(g_installed_mouse_list)));
}

INSTANTIATE_TEST_SUITE_P(Qorasp, ShippedAirspeed, ::testing::ValuesIn(kShippedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::loader_test
