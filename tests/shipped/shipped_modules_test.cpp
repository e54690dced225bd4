// Every gauge module as shipped. The .gau is a PE32 i386 DLL that exports
// ImportTable and Linkage by ordinal and nothing else, imports nothing, and
// answers TRUE from DllMain for every reason; the .gau and this build's .so
// carry the same bitmaps (language 0x409, exact sizes, entry 0 black) and the
// same version resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>

#include "host/loader/elf_file.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/module_file.h"
#include "host/loader/module_image.h"
#include "host/loader/pe_file.h"

namespace qor::host {
namespace {

// Width and height of one bitmap; the defaulted equality lets two maps of sizes be compared whole
// in a single EXPECT_EQ.
struct Size {
    int width, height;
    friend bool operator==(const Size&, const Size&) = default;
};

// One expected module: its file stem, the single gauge name its linkage must report, and every
// bitmap id with its exact size, so a bitmap that is missing, extra or resized fails the
// comparison with what the .gau yields.
struct ShippedModule {
    const char* file;
    const char* gauge;
    std::map<std::uint32_t, Size> bitmaps;
};

// Prints only the file stem, so gtest failure messages name the module instead of dumping the
// struct's bytes.
std::ostream& operator<<(std::ostream& out, const ShippedModule& module)
{
    return out << module.file;
}

// Each entry runs every parameterised test below once; for example qorasp must carry exactly two
// bitmaps, 0x1000 at 311 by 311 and 0x2000 at 174 by 17, and nothing else.
const ShippedModule kModules[] = {
    {"qorfuel", "qorfuel", {{0x1000, {250, 395}}, {0x1100, {66, 31}}, {0x1200, {66, 30}}, {0x1300, {66, 30}},
                            {0x1400, {66, 30}},   {0x1500, {66, 30}}, {0x1600, {66, 30}}, {0x1700, {66, 30}},
                            {0x1800, {66, 30}},   {0x1900, {66, 29}}, {0x2000, {67, 29}}, {0x2100, {65, 31}},
                            {0x2200, {64, 30}},   {0x2300, {64, 30}}, {0x2400, {64, 30}}, {0x2500, {64, 30}},
                            {0x2600, {64, 30}},   {0x2700, {64, 30}}, {0x2800, {64, 30}}, {0x2900, {64, 29}},
                            {0x3000, {63, 29}}}},
    {"qorasp", "QorAirspeed", {{0x1000, {311, 311}}, {0x2000, {174, 17}}}},
    {"qorclock",
     "qorClock",
     {{0x1000, {302, 302}},
      {0x2000, {125, 15}},
      {0x3000, {125, 15}},
      {0x4000, {125, 15}},
      {0x5000, {60, 11}},
      {0x6000, {60, 11}}}},
    {"qoralti",
     "qorAlti",
     {{0x1000, {310, 351}},
      {0x1500, {256, 256}},
      {0x1503, {37, 49}},
      {0x4000, {174, 17}},
      {0x4500, {104, 27}},
      {0x5000, {187, 128}}}},
    {"qoraccl", "qorAccelerator", {{0x1000, {307, 311}}, {0x2000, {116, 23}}}},
    {"qoratti", "qorAttitude", {{0x1000, {412, 336}}, {0x2000, {256, 256}}, {0x2003, {199, 199}}, {0x3000, {24, 26}}}},
    {"qoroil", "qoroil", {{0x1000, {302, 302}}, {0x2000, {100, 7}}, {0x3000, {72, 8}}, {0x4000, {72, 8}}}},
    {"qorgear_r", "qorgear_red", {{0x1000, {126, 41}}, {0x2000, {42, 41}}, {0x3000, {42, 41}}, {0x4000, {42, 41}}}},
    {"qorgear_g", "qorgear_green", {{0x1000, {126, 41}}, {0x2000, {42, 41}}, {0x3000, {42, 41}}, {0x4000, {42, 41}}}},
    {"qorgearlever", "qorgearlever", {{0x1000, {32, 112}}, {0x2000, {50, 110}}, {0x3000, {50, 110}}}},
    {"qorwarn",
     "qorwarn",
     {{0x1000, {548, 154}},
      {0x2000, {96, 48}},
      {0x2500, {96, 48}},
      {0x3000, {96, 49}},
      {0x3500, {96, 48}},
      {0x4000, {96, 48}},
      {0x4500, {96, 48}},
      {0x5000, {97, 48}},
      {0x5500, {96, 48}}}},
    {"qorvsi", "qorvsi", {{0x1000, {307, 341}}, {0x2000, {139, 13}}, {0x3000, {160, 9}}, {0x4000, {19, 20}}}},
};

// The file stem picks both files: "qorasp" becomes QOR_GAU_DIR/qorasp.gau here and
// QOR_GAUGE_DIR/qorasp.so below.
std::filesystem::path gau_file(const ShippedModule& module)
{
    return std::filesystem::path(QOR_GAU_DIR) / (std::string(module.file) + ".gau");
}
std::filesystem::path so_file(const ShippedModule& module)
{
    return std::filesystem::path(QOR_GAUGE_DIR) / (std::string(module.file) + ".so");
}

// Reads four bytes in host byte order through memcpy, which needs no alignment; the caller must
// keep offset + 4 within the bytes.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, 4);
    return word;
}

class ShippedModuleTest : public ::testing::TestWithParam<ShippedModule> {};

TEST_P(ShippedModuleTest, GauIsAnImportFreeDllExportingTwoOrdinals)
{
    const std::vector<std::uint8_t> bytes = read_module_file(gau_file(GetParam()));
    const PeFile pe = PeFile::parse(bytes, gau_file(GetParam()));
    EXPECT_EQ(pe.machine, kPeMachineI386);
    EXPECT_TRUE(pe.characteristics & 0x2000) << "IMAGE_FILE_DLL";
    // ASSERT rather than EXPECT, because the two lines after it index exports[0] and exports[1].
    ASSERT_EQ(pe.exports.size(), 2u);
    EXPECT_EQ(pe.exports[0].ordinal, 1u);
    EXPECT_EQ(pe.exports[0].name, "ImportTable");
    EXPECT_EQ(pe.exports[1].ordinal, 2u);
    EXPECT_EQ(pe.exports[1].name, "Linkage");
    EXPECT_NE(pe.entry_point_rva, 0u);
    // An image carries no COFF symbol table: it would ship the module's internal names.
    EXPECT_EQ(pe.symbol_table_offset, 0u);
    EXPECT_EQ(pe.symbol_count, 0u);
    // The furthest raw end of any section, summed in 64 bits so offset plus size cannot wrap;
    // sections ending at 0x400+0x200 and 0x600+0x400 require a file of exactly 0xA00 bytes.
    std::uint64_t end_of_sections = 0;
    for (const PeSection& section : pe.sections)
        end_of_sections =
            std::max<std::uint64_t>(end_of_sections, std::uint64_t{section.raw_offset} + section.raw_size);
    EXPECT_EQ(bytes.size(), end_of_sections) << "nothing (a string table) follows the last section";

    // Data directory 1, the import directory: absent altogether, not merely empty.
    const std::uint32_t optional_header = word_at(bytes, 0x3c) + 24;
    EXPECT_EQ(word_at(bytes, optional_header + 96 + 8), 0u) << "import directory address";
    EXPECT_EQ(word_at(bytes, optional_header + 96 + 12), 0u) << "import directory size";
    for (const PeSection& section : pe.sections) EXPECT_NE(section.name, ".idata");

    // Every resource, bitmaps and version alike, needs a numeric type, a numeric name and language
    // 0x409.
    for (const ResourceEntry& entry : pe.resource_entries) {
        SCOPED_TRACE(entry.type.describe() + "/" + entry.name.describe());
        EXPECT_TRUE(entry.type.is_number && entry.name.is_number);
        EXPECT_EQ(entry.language, 0x409);
    }
}

// The .so shows the host the same two symbols and needs nothing from anyone.
TEST_P(ShippedModuleTest, SoExportsOnlyTheTwoTablesAndNeedsNoLibrary)
{
    const ElfFile elf = ElfFile::parse(read_module_file(so_file(GetParam())), so_file(GetParam()));
    const ElfDynamic dynamic = read_elf_dynamic(elf, so_file(GetParam()));
    std::vector<std::string> exported, undefined;
    for (const ElfSymbol& symbol : dynamic.symbols) {
        // Unnamed entries, such as the null symbol that opens an ELF dynamic symbol table, are
        // neither exports nor needs.
        if (symbol.name.empty()) continue;
        (symbol.defined() ? exported : undefined).push_back(symbol.name);
    }
    // Sorted because the symbol table's order is not fixed; the undefined list is expected to be
    // empty, so its order never matters.
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<std::string>{"ImportTable", "Linkage"}));
    EXPECT_EQ(undefined, std::vector<std::string>{});
    EXPECT_EQ(dynamic.needed_libraries, std::vector<std::string>{});
}

TEST_P(ShippedModuleTest, GauAndSoCarryTheSameExactBitmaps)
{
    const ModuleResources gau = read_module_resources(gau_file(GetParam()));
    const ModuleResources so = read_module_resources(so_file(GetParam()));
    std::map<std::uint32_t, Size> found;
    for (const auto& [id, bitmap] : gau.bitmaps) {
        SCOPED_TRACE(hex(id));
        found[id] = {bitmap.width, bitmap.height};
        // One entry per pixel: 250 by 395 must give 98750 pixels.
        EXPECT_EQ(bitmap.pixels.size(), std::size_t(bitmap.width) * bitmap.height);
        EXPECT_EQ(bitmap.palette[0], kTransparentBlack);
        // ASSERT, because so.bitmaps.at(id) below would throw for a missing id.
        ASSERT_TRUE(so.bitmaps.count(id));
        EXPECT_EQ(so.bitmaps.at(id).pixels, bitmap.pixels);
        EXPECT_EQ(so.bitmaps.at(id).palette, bitmap.palette);
    }
    // Checks the .gau's set of ids and sizes exactly; the size comparison after it also catches
    // bitmaps that only the .so carries.
    EXPECT_EQ(found, GetParam().bitmaps);
    EXPECT_EQ(so.bitmaps.size(), gau.bitmaps.size());
}

TEST_P(ShippedModuleTest, VersionResourceReadsAsDeclared)
{
    // Both files must declare the identical version resource.
    for (const auto& file : {gau_file(GetParam()), so_file(GetParam())}) {
        SCOPED_TRACE(file.string());
        const ModuleResources resources = read_module_resources(file);
        ASSERT_TRUE(resources.version.has_value());
        const VersionInfo& version = *resources.version;
        const std::array<std::uint16_t, 4> one{1, 0, 0, 0};
        EXPECT_EQ(version.file_version, one);
        EXPECT_EQ(version.product_version, one);
        // The string table key is the language 0x0409 followed by code page 0x04B0, the same pair
        // that the translations list must hold.
        EXPECT_EQ(version.string_table, "040904B0");
        // In this copy, operator[] yields an empty string for an absent key, so a missing entry
        // fails the checks below instead of throwing.
        std::map<std::string, std::string> strings(version.strings.begin(), version.strings.end());
        EXPECT_EQ(strings["FileDescription"], "Flight Simulator 98 Gauge");
        EXPECT_EQ(strings["FileVersion"], "1.0.0");
        EXPECT_EQ(strings["ProductVersion"], "1.0.0");
        // These only need some text; their content is not checked.
        for (const char* placeholder : {"CompanyName", "LegalCopyright", "ProductName"})
            EXPECT_FALSE(strings[placeholder].empty()) << placeholder;
        EXPECT_EQ(version.translations, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0409, 0x04B0}}));
    }
}

#if defined(__i386__)
// The 32-bit host runs the .gau: its entry point has already said TRUE to
// process attach; it must say so to every other reason too.
TEST_P(ShippedModuleTest, GauLoadsAndItsEntryPointAnswersTrueForEveryReason)
{
    const PeFile pe = PeFile::read(gau_file(GetParam()));
    const auto module = ModuleImage::open(gau_file(GetParam()));
    EXPECT_EQ(gauge_names(*module), std::vector<std::string>{GetParam().gauge});

    // The linkage pointer minus its RVA gives the image's load base, and the entry point is found
    // at base plus its own RVA.
    auto* base = reinterpret_cast<std::uint8_t*>(module->linkage()) - pe.linkage_rva;
    using DllEntryPoint = int(QOR_CALL*)(void*, std::uint32_t, void*);
    const auto entry_point = reinterpret_cast<DllEntryPoint>(base + pe.entry_point_rva);
    // Process detach comes last, so the thread reasons and process attach are all put to the
    // module while it is still attached.
    for (std::uint32_t reason :
         {2u /* thread attach */, 3u /* thread detach */, 1u /* process attach */, 0u /* detach */})
        EXPECT_EQ(entry_point(base, reason, nullptr), 1) << "reason " << reason;
}
#endif

// Tests are named by file stem, for example
// ShippedModuleTest.GauAndSoCarryTheSameExactBitmaps/qorfuel.
INSTANTIATE_TEST_SUITE_P(Modules, ShippedModuleTest, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.file); });

}  // namespace
}  // namespace qor::host
