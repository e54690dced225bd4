/*
 * Builds the bytes of a small PE32 DLL from a PeTemplate's fields. The constructor fills in the
 * default code, resources and relocation blocks. build() first makes the five section contents.
 * The order is .text, .data, .edata, .rsrc, then .reloc, whose RVA depends on the resource
 * section's size. It then writes the DOS, COFF and optional headers, the data directories and the
 * section table, and copies each section to its file-aligned raw offset. It also returns a Layout
 * of file offsets, so tests can patch single structures in the result.
 */
#include "tests/loader/pe_template.h"

#include <algorithm>
#include <map>

namespace qor::loader_test {
namespace {

// Raw data of each section starts on a 0x200 boundary in the file, and each raw size is rounded up
// to it; in memory, sections sit on 0x1000 boundaries.
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
// The section table ends at 0x178 + 5 × 40 = 0x240, inside these 0x400 header bytes.
constexpr std::uint32_t kSizeOfHeaders = 0x400;
constexpr std::size_t kPeHeader = 0x80;
// 224 bytes is the PE32 optional header with all 16 data directories.
constexpr std::uint16_t kOptionalHeaderSize = 224;

std::uint32_t align(std::uint32_t value, std::uint32_t to)
{
    // Rounds up to a multiple of to, e.g. align(60, 4) = 60 and align(0x40A0, 0x1000) = 0x5000; to
    // must not be 0.
    return (value + to - 1) / to * to;
}

void put_bytes(Bytes& bytes, std::size_t offset, const Bytes& data)
{
    // Writes past the end grow the buffer with zeros instead of failing.
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + offset);
}

void put_string(Bytes& bytes, std::size_t offset, const std::string& text)
{
    Bytes data(text.begin(), text.end());
    // The terminating NUL is written too, so the text takes size() + 1 bytes.
    data.push_back(0);
    put_bytes(bytes, offset, data);
}

}  // namespace

PeTemplate::PeTemplate()
{
    // Bytes 6..9 hold the call-count slot's address, left 0 here and filled in by build(); byte 25
    // is the lone ret that both Linkage routine pointers name.
    code = {
        0x8B, 0x44, 0x24, 0x08,           // mov eax, [esp + 8]       reason
        0x8B, 0x0D, 0,    0,    0,    0,  // mov ecx, [call-count slot]
        0x85, 0xC9,                       // test ecx, ecx
        0x74, 0x03,                       // jz +3
        0xFF, 0x04, 0x81,                 // inc dword [ecx + eax * 4]
        0xB8, 0x01, 0x00, 0x00, 0x00,     // mov eax, 1                TRUE
        0xC2, 0x0C, 0x00,                 // ret 12
        0xC3,                             // the empty module routine
    };
    // Types 2 and 16 are the Windows bitmap and version resource types; 0x409 is US English.
    resources = {
        {.type = 2, .name = 0x1000, .language = 0x409, .data = make_dib(6, 3)},
        {.type = 16, .name = 1, .language = 0x409, .data = make_version_resource()},
    };
    // The .text entry covers the slot address at byte 6 of DllMain. The .data entries cover the
    // two absolute routine addresses at Linkage + 4 and + 8, so all three move with the load
    // address.
    relocations = {
        {.page_rva = kTextRva, .entries = {std::uint16_t(kHighLow | 6)}},
        {.page_rva = kDataRva,
         .entries = {std::uint16_t(kHighLow | (kLinkageOffset + 4)), std::uint16_t(kHighLow | (kLinkageOffset + 8))}},
    };
}

PeTemplate::Built PeTemplate::build() const
{
    Built built;
    Layout& at = built.at;

    // ---- section contents -------------------------------------------------
    Bytes text = code;
    const std::uint32_t slot_address = image_base + kDataRva + kCallCountSlotOffset;
    // Patched only when the code is long enough to hold bytes 6..9, so a test may supply shorter
    // code.
    if (text.size() >= 10) put32(text, 6, slot_address);

    // 0x80 bytes cover ImportTable, Linkage, the slot and the import descriptor area, so
    // gauge_data appended next starts at kGaugeDataOffset.
    Bytes data(0x80, 0);
    put32(data, kImportTableOffset, 0x0F);
    put32(data, kLinkageOffset, 0x13);
    put32(data, kLinkageOffset + 4, image_base + kTextRva + kEmptyRoutineOffset);
    put32(data, kLinkageOffset + 8, image_base + kTextRva + kEmptyRoutineOffset);
    put32(data, kCallCountSlotOffset, call_counts_address);
    if (gauge_header_rva) put32(data, kLinkageOffset + 24, image_base + gauge_header_rva);
    // .data's RVA is fixed, so gauge_data must stay under 0x1000 - 0x80 bytes or .data would reach
    // .edata's RVA of 0x3000.
    data.insert(data.end(), gauge_data.begin(), gauge_data.end());
    // The descriptor is the first 20 bytes at 0x40; the next 20 stay zero and end the list that
    // directory 1 covers.
    if (import_descriptor) {
        put32(data, 0x40 + 12, kDataRva + 0x60);  // Name
        // The string at 0x60 ends at 0x6C, so the dword at 0x70 stays zero and the thunk list is
        // empty.
        put32(data, 0x40 + 16, kDataRva + 0x70);  // FirstThunk
        put_string(data, 0x60, "KERNEL32.dll");
    }

    constexpr std::uint32_t kEdataRva = 0x3000;
    Bytes edata(40, 0);
    {
        // For the default two exports: functions at 40, names at 48, ordinals at 56, strings at
        // align(60, 4) = 60; the two 16-byte name slots end at 92, where the DLL name goes.
        const std::uint32_t count = static_cast<std::uint32_t>(exported_rvas.size());
        // Only two name strings exist, so any further functions are reachable by ordinal only.
        const std::uint32_t names = std::min<std::uint32_t>(count, 2);
        const std::uint32_t functions_at = 40, names_at = functions_at + 4 * count, ordinals_at = names_at + 4 * names;
        const std::uint32_t strings_at = align(ordinals_at + 2 * names, 4);
        put32(edata, 16, ordinal_base);
        put32(edata, 20, count);
        put32(edata, 24, names);
        put32(edata, 28, kEdataRva + functions_at);
        put32(edata, 32, kEdataRva + names_at);
        put32(edata, 36, kEdataRva + ordinals_at);
        // The 64 bytes past strings_at hold two 16-byte name slots and the DLL name, which is 13
        // bytes with its NUL.
        edata.resize(strings_at + 64, 0);
        for (std::uint32_t i = 0; i < count; ++i) put32(edata, functions_at + 4 * i, exported_rvas[i]);
        const char* export_names[] = {"ImportTable", "Linkage"};
        std::uint32_t string = strings_at;
        for (std::uint32_t i = 0; i < names; ++i) {
            put32(edata, names_at + 4 * i, kEdataRva + string);
            // Name ordinals are indexes from ordinal_base, so ImportTable names the first exported
            // RVA and Linkage the second.
            put16(edata, ordinals_at + 2 * i, static_cast<std::uint16_t>(i));
            put_string(edata, string, export_names[i]);
            string += 16;
        }
        // The DLL name follows the last name slot; with no exports it lands at strings_at = 40.
        put32(edata, 12, kEdataRva + string);
        put_string(edata, string, "template.gau");
    }

    // The resource tree: types, then names, then languages, then data
    // entries, then the data itself; the data RVAs need the section's RVA.
    const std::uint32_t rsrc_rva = 0x4000;
    at.rsrc_rva = rsrc_rva;
    Bytes rsrc;
    std::size_t first_name_entry = 0, first_language_entry = 0, first_data_entry = 0;
    {
        // std::map keeps type and name IDs ascending; languages keep the order of resources, and
        // duplicate triples each get their own entry.
        std::map<std::uint16_t, std::map<std::uint16_t, std::vector<const Resource*>>> tree;
        for (const Resource& r : resources) tree[r.type][r.name].push_back(&r);
        // Appends a 16-byte directory header plus room for the entries, stores the count as
        // NumberOfIdEntries at +14 and returns the directory's offset; no entry is a named one.
        auto directory = [&](std::size_t entries) {
            const std::size_t offset = rsrc.size();
            rsrc.resize(offset + 16 + 8 * entries, 0);
            put16(rsrc, offset + 14, static_cast<std::uint16_t>(entries));
            return offset;
        };
        // Directories are appended depth first: with the defaults the root is at 0, type 2's name
        // and language directories at 32 and 56, and type 16's at 80 and 104.
        const std::size_t root = directory(tree.size());
        std::vector<std::pair<std::size_t, const Resource*>> data_entries;  // entry field to patch, resource
        std::size_t type_index = 0;
        for (const auto& [type, names] : tree) {
            const std::size_t name_dir = directory(names.size());
            put32(rsrc, root + 16 + 8 * type_index, type);
            // The high bit marks the offset as a subdirectory rather than a data entry.
            put32(rsrc, root + 16 + 8 * type_index + 4, 0x80000000u | static_cast<std::uint32_t>(name_dir));
            if (type_index == 0) first_name_entry = name_dir + 16;
            std::size_t name_index = 0;
            for (const auto& [name, languages] : names) {
                const std::size_t language_dir = directory(languages.size());
                put32(rsrc, name_dir + 16 + 8 * name_index, name);
                put32(rsrc, name_dir + 16 + 8 * name_index + 4, 0x80000000u | static_cast<std::uint32_t>(language_dir));
                if (type_index == 0 && name_index == 0) first_language_entry = language_dir + 16;
                for (std::size_t l = 0; l < languages.size(); ++l) {
                    put32(rsrc, language_dir + 16 + 8 * l, languages[l]->language);
                    // Data entries are placed only after every directory, so the field's offset is
                    // kept here to be patched.
                    data_entries.emplace_back(language_dir + 16 + 8 * l + 4, languages[l]);
                }
                ++name_index;
            }
            ++type_index;
        }
        std::vector<std::size_t> entry_offsets;
        for (auto& [field, resource] : data_entries) {
            const std::size_t entry = rsrc.size();
            rsrc.resize(entry + 16, 0);
            // Leaf offsets carry no high bit; the default data entries land at 128 and 144.
            put32(rsrc, field, static_cast<std::uint32_t>(entry));
            entry_offsets.push_back(entry);
        }
        first_data_entry = entry_offsets.empty() ? 0 : entry_offsets.front();
        for (std::size_t i = 0; i < data_entries.size(); ++i) {
            // Each blob starts on an 8-byte boundary; the default bitmap goes at offset 160, RVA
            // 0x40A0.
            rsrc.resize(align(static_cast<std::uint32_t>(rsrc.size()), 8), 0);
            const Bytes& blob = data_entries[i].second->data;
            // Data entries hold RVAs, not section offsets, which is why rsrc_rva is fixed before
            // the tree is built.
            put32(rsrc, entry_offsets[i], rsrc_rva + static_cast<std::uint32_t>(rsrc.size()));
            put32(rsrc, entry_offsets[i] + 4, static_cast<std::uint32_t>(blob.size()));
            rsrc.insert(rsrc.end(), blob.begin(), blob.end());
        }
    }

    // .reloc takes the page after the resources, e.g. 0x5000 while .rsrc is under 0x1000 bytes.
    const std::uint32_t reloc_rva = align(rsrc_rva + static_cast<std::uint32_t>(rsrc.size()), kSectionAlignment);
    Bytes reloc;
    for (const RelocationBlock& block : relocations) {
        std::vector<std::uint16_t> entries = block.entries;
        // With an odd count, a type-0 entry keeps each block's size (8 + 2n) a multiple of 4; the
        // defaults give two 12-byte blocks.
        if (entries.size() % 2) entries.push_back(0);  // ABSOLUTE pads the block to 32 bits
        const std::size_t offset = reloc.size();
        reloc.resize(offset + 8 + 2 * entries.size(), 0);
        put32(reloc, offset, block.page_rva);
        put32(reloc, offset + 4, static_cast<std::uint32_t>(8 + 2 * entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) put16(reloc, offset + 8 + 2 * i, entries[i]);
    }

    // ---- headers and section table ------------------------------------------
    struct Section {
        const char* name;
        std::uint32_t rva;
        const Bytes* content;
        std::uint32_t characteristics;
    };
    const Section sections[] = {
        {".text", kTextRva, &text, 0x60000020},  // code, execute, read
        {".data", kDataRva, &data, 0xC0000040},  // initialised data, read, write
        {".edata", kEdataRva, &edata, 0x40000040}, {".rsrc", rsrc_rva, &rsrc, 0x40000040},
        {".reloc", reloc_rva, &reloc, 0x42000040},
    };
    // One page is counted for .reloc even when it is empty; size_of_image_extra is added on top of
    // the aligned end.
    const std::uint32_t size_of_image =
        align(reloc_rva + static_cast<std::uint32_t>(std::max<std::size_t>(reloc.size(), 1)), kSectionAlignment) +
        size_of_image_extra;

    Bytes& out = built.bytes;
    out.assign(kSizeOfHeaders, 0);
    // The MZ signature, then e_lfanew at 0x3C naming the PE signature's offset.
    put16(out, 0, 0x5A4D);
    put32(out, 0x3C, kPeHeader);
    at.pe_header = kPeHeader;
    put32(out, kPeHeader, 0x00004550);
    const std::size_t coff = kPeHeader + 4;
    put16(out, coff, machine);
    put16(out, coff + 2, 5);
    put16(out, coff + 16, kOptionalHeaderSize);
    put16(out, coff + 18, characteristics);
    const std::size_t opt = coff + 20;
    put16(out, opt, optional_magic);
    put32(out, opt + 16, kTextRva);  // AddressOfEntryPoint: DllMain
    put32(out, opt + 20, kTextRva);
    put32(out, opt + 24, kDataRva);
    put32(out, opt + 28, image_base);
    put32(out, opt + 32, kSectionAlignment);
    put32(out, opt + 36, kFileAlignment);
    // Operating system and subsystem major versions are both 4.
    put16(out, opt + 40, 4);
    put16(out, opt + 48, 4);
    put32(out, opt + 56, size_of_image);
    put32(out, opt + 60, kSizeOfHeaders);
    put16(out, opt + 68, 2);  // Windows GUI
    // All 16 data directories are declared; those not set below stay zero.
    put32(out, opt + 92, 16);
    auto directory = [&](int index, std::uint32_t rva, std::uint32_t size) {
        put32(out, opt + 96 + 8 * index, rva);
        put32(out, opt + 96 + 8 * index + 4, size);
    };
    // Index 0 is export, 1 import, 2 resource and 5 base relocation; the resource entry is written
    // even for an empty tree.
    if (export_directory) directory(0, kEdataRva, static_cast<std::uint32_t>(edata.size()));
    // Covers the descriptor and the zero one after it; with empty_import_directory alone, both are
    // zero.
    if (import_descriptor || empty_import_directory) directory(1, kDataRva + 0x40, 40);
    directory(2, rsrc_rva, static_cast<std::uint32_t>(rsrc.size()));
    if (!reloc.empty()) directory(5, reloc_rva, static_cast<std::uint32_t>(reloc.size()));

    at.section_table = opt + kOptionalHeaderSize;
    std::uint32_t raw = kSizeOfHeaders;
    for (std::size_t i = 0; i < std::size(sections); ++i) {
        const Section& s = sections[i];
        const std::size_t header = at.section_table + kSectionHeaderSize * i;
        const std::uint32_t size = static_cast<std::uint32_t>(s.content->size());
        // Empty content still gets VirtualSize 1 and one 0x200 raw block.
        const std::uint32_t raw_size = align(std::max<std::uint32_t>(size, 1), kFileAlignment);
        // No name is longer than six characters, so the name and its NUL fit the 8-byte field.
        put_string(out, header, s.name);
        put32(out, header + 8, std::max<std::uint32_t>(size, 1));
        put32(out, header + 12, s.rva);
        put32(out, header + 16, raw_size);
        put32(out, header + 20, raw);
        put32(out, header + 36, s.characteristics);
        // Raw data is laid back to back from 0x400 in table order.
        out.resize(raw + raw_size, 0);
        put_bytes(out, raw, *s.content);
        if (i == kSectionRsrc) at.rsrc = raw;
        if (i == 4) at.reloc = raw;
        raw += raw_size;
    }
    // The tree offsets are relative to the section; adding its raw offset makes them file offsets.
    // With no resources, all three equal at.rsrc.
    at.first_name_entry = at.rsrc + first_name_entry;
    at.first_language_entry = at.rsrc + first_language_entry;
    at.first_data_entry = at.rsrc + first_data_entry;
    return built;
}

}  // namespace qor::loader_test
