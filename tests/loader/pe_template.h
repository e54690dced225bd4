// A small valid PE32 gauge DLL built by the tests; each malformed variant
// edits the template's fields or the built bytes.
//
// Sections: .text (DllMain, then an empty routine), .data (ImportTable at
// +0, Linkage at +0x10, the call-count slot at +0x30, an import descriptor
// area at +0x40), .edata, .rsrc, .reloc. DllMain counts its calls by reason
// in the array of 32-bit counters whose address stands in the call-count
// slot (when it is not 0), then returns TRUE. A test may add gauge records
// to .data and name their gauge header in Linkage's gauge list.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/loader/loader_fixtures.h"

namespace qor::loader_test {

struct PeTemplate {
    static constexpr std::uint32_t kTextRva = 0x1000;
    static constexpr std::uint32_t kDataRva = 0x2000;
    static constexpr std::uint32_t kImportTableOffset = 0x00;
    static constexpr std::uint32_t kLinkageOffset = 0x10;
    static constexpr std::uint32_t kCallCountSlotOffset = 0x30;
    static constexpr std::uint32_t kEmptyRoutineOffset = 25;  // in .text
    static constexpr std::uint32_t kReturnValueOffset = 18;   // DllMain's mov eax, imm32
    static constexpr std::uint16_t kHighLow = 0x3000;

    struct Resource {
        std::uint16_t type;
        std::uint16_t name;
        std::uint16_t language;
        Bytes data;
    };

    struct RelocationBlock {
        std::uint32_t page_rva;
        std::vector<std::uint16_t> entries;  // type << 12 | offset
    };

    std::uint16_t machine = 0x14C;
    std::uint16_t optional_magic = 0x10B;
    std::uint16_t characteristics = 0x2102;  // executable image, 32-bit words, DLL
    std::uint32_t image_base = 0x10000000;
    std::uint32_t size_of_image_extra = 0;  // added to the computed SizeOfImage
    std::uint32_t call_counts_address = 0;  // 32-bit address DllMain counts into
    Bytes code;                             // .text
    bool import_descriptor = false;         // a descriptor naming KERNEL32.dll
    bool empty_import_directory = false;    // one all-zero descriptor, as ld's default script leaves
    bool export_directory = true;
    std::uint32_t ordinal_base = 1;
    std::vector<std::uint32_t> exported_rvas{kDataRva + kImportTableOffset, kDataRva + kLinkageOffset};
    std::vector<Resource> resources;
    std::vector<RelocationBlock> relocations;
    // Gauge records placed in .data at kGaugeDataOffset, and the RVA of the
    // gauge header that Linkage's gauge list names (0: the list is empty).
    static constexpr std::uint32_t kGaugeDataOffset = 0x80;
    Bytes gauge_data;
    std::uint32_t gauge_header_rva = 0;

    PeTemplate();

    // File offsets of structures that variants patch.
    struct Layout {
        std::size_t pe_header = 0;
        std::size_t section_table = 0;  // 40 bytes per section: .text .data .edata .rsrc .reloc
        std::size_t rsrc = 0;           // the resource section's raw data
        std::uint32_t rsrc_rva = 0;
        std::size_t first_name_entry = 0;      // first entry of the first type's name directory
        std::size_t first_language_entry = 0;  // first entry of the first name's language directory
        std::size_t first_data_entry = 0;      // IMAGE_RESOURCE_DATA_ENTRY of the first resource
        std::size_t reloc = 0;                 // the relocation section's raw data
    };

    struct Built {
        Bytes bytes;
        Layout at;
    };

    Built build() const;
    Bytes bytes() const { return build().bytes; }
};

inline constexpr std::size_t kSectionRsrc = 3;
inline constexpr std::size_t kSectionHeaderSize = 40;

}  // namespace qor::loader_test
