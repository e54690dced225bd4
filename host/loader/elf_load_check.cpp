// What the dynamic loader trusts in an ELF module, checked from the file
// before dlopen sees it. ld.so reads the program headers, the dynamic
// section and every table the dynamic section points at (symbols, strings,
// hash tables, relocations, version tables, initialiser arrays) without
// bounds checks of its own: a damaged entry makes it read or write outside
// the mapping and the process dies inside dlopen with no message. Here each
// of those is read through the image as ld.so would map it (the PT_LOAD
// segments, their bss as zeros) and must lie where ld.so will look for it.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>

#include "host/loader/byte_reader.h"
#include "host/loader/elf_class.h"
#include "host/loader/elf_file.h"

namespace qor::host {
namespace {

// Smallest p_align accepted for a loadable segment, which must also be a power of two.
constexpr std::uint64_t kMinSegmentAlignment = 4096;
// Longest GNU hash chain walked before it is taken to have no end.
constexpr std::uint32_t kMaxHashChain = 65536;
// Longest verdef or verneed list walked before it is taken to have no end.
constexpr std::uint32_t kMaxVersionEntries = 256;

// One PT_LOAD segment with a nonzero memory size. Bytes past file_size, up to memory_size, read as
// zero.
struct LoadSegment {
    std::uint64_t address = 0;
    std::uint64_t memory_size = 0;
    std::uint64_t offset = 0;
    std::uint64_t file_size = 0;
    std::uint32_t flags = 0;

    // Cannot overflow, because add_load caps both address and memory_size at kMaxElfImageSpan.
    std::uint64_t end() const { return address + memory_size; }
};

// A range that relocations may not write into.
struct LoaderTable {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    // Used only in error text.
    const char* name = "";
};

// A table the dynamic section points at: its address and size in bytes.
struct Table {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    // present is set only when the address tag exists. Absent tables keep address and size 0.
    bool present = false;
};

// Checks one module for one class. run performs every step in a fixed order, and the first problem
// throws.
template <class Elf>
class LoadCheck {
public:
    // file_ reads by file offset and is built with section_out_of_range as its error code.
    LoadCheck(const ElfFile& elf, const std::filesystem::path& file)
        : file_(elf.file_bytes(), file, LoadErrorCode::section_out_of_range)
    {
    }

    ElfLoadFacts run()
    {
        // The order matters. Every at() and require_in_image needs loads_ from
        // read_program_headers, and every tag() needs entries_. check_symbols needs symbol_count_
        // from count_symbols, and the relocation checks need loader_tables_. check_initialisers
        // reads relocated_, which only the relocation and RELR checks fill.
        read_program_headers();
        read_dynamic_section();
        check_names();
        count_symbols();
        check_symbols();
        note_loader_tables();
        check_relocations();
        check_relr();
        check_versions();
        check_initialisers();
        // DT_INIT, or a non-empty init or preinit array, sets the flag. DT_FINI and the fini array
        // do not.
        return {.runs_initialisers = tag(DT_INIT).has_value() || (init_array_.present && init_array_.size > 0) ||
                                     (preinit_array_.present && preinit_array_.size > 0)};
    }

private:
    using Word = typename Elf::Word;

    [[noreturn]] void refuse(LoadErrorCode code, const std::string& field, const std::string& what) const
    {
        host::fail(code, file_.file(), field + ": " + what);
    }

    // The load segment holding [address, address + size), if one does.
    const LoadSegment* holding(std::uint64_t address, std::uint64_t size) const
    {
        // No sum is computed, so nothing can overflow: address <= end is tested before end -
        // address. For a segment 0x1000..0x3000, 8 bytes at 0x2ff8 fit but 9 do not. A range must
        // fit in a single segment, so one straddling two adjacent segments is refused.
        for (const LoadSegment& segment : loads_)
            if (address >= segment.address && address <= segment.end() && size <= segment.end() - address)
                return &segment;
        return nullptr;
    }

    const LoadSegment& require_in_image(std::uint64_t address, std::uint64_t size, const std::string& field,
                                        LoadErrorCode code = LoadErrorCode::section_out_of_range) const
    {
        const LoadSegment* segment = holding(address, size);
        // code lets relocation checks report relocation_out_of_range instead of the default.
        if (!segment) refuse(code, field, hex(size) + " bytes at " + hex(address) + " lie outside the loaded segments");
        return *segment;
    }

    // A value at a link-time address, as it will be in memory once mapped:
    // from the file, or zero in a segment's bss.
    template <class T>
    T at(std::uint64_t address, const std::string& field) const
    {
        // The whole value must lie in one segment.
        const LoadSegment& segment = require_in_image(address, sizeof(T), field);
        std::uint8_t bytes[sizeof(T)] = {};
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::uint64_t in_segment = address - segment.address + i;
            // Bytes past file_size stay zero, as in bss. For example, a 4-byte read at segment
            // offset 0xfe with file_size 0x100 takes two file bytes, then two zeros.
            if (in_segment < segment.file_size) bytes[i] = file_.u8(segment.offset + in_segment, field.c_str());
        }
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    Table table(std::int64_t address_tag, std::int64_t size_tag, const char* name)
    {
        Table t;
        // An absent address tag gives an absent table with nothing checked. An address without a
        // size is refused. A present table, even one of size 0, must start inside a loaded
        // segment.
        const auto address = tag(address_tag);
        if (!address) return t;
        const auto size = tag(size_tag);
        if (!size) refuse(LoadErrorCode::malformed_header, "dynamic section", std::string(name) + " has no size entry");
        t = {*address, *size, true};
        require_in_image(t.address, t.size, std::string("dynamic section: ") + name);
        return t;
    }

    // As ld.so reads the section: the last entry of a tag wins.
    std::optional<std::uint64_t> tag(std::int64_t tag) const
    {
        // Searches from the back, so a later duplicate tag shadows an earlier one.
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry)
            if (entry->first == tag) return entry->second;
        return std::nullopt;
    }

    // ld.so asserts on the entry size of a table it has, through a pointer
    // it never checks for null.
    void require_entry_size(std::int64_t table_tag, std::int64_t entry_tag, std::uint64_t expected,
                            const char* name) const
    {
        const auto size = tag(entry_tag);
        // A table tag without its entry-size tag is refused. An entry-size tag on its own is
        // allowed, but it must still have the expected value.
        if (tag(table_tag) && !size)
            refuse(LoadErrorCode::malformed_header, "dynamic section",
                   std::string("a relocation table without ") + name);
        if (size && *size != expected)
            refuse(LoadErrorCode::malformed_header, "dynamic section",
                   std::string(name) + " " + std::to_string(*size) + ", expected " + std::to_string(expected));
    }

    void read_program_headers()
    {
        const auto ehdr = file_.read<typename Elf::Ehdr>(0, "ELF header");
        // Both the identification byte and e_version must be EV_CURRENT.
        if (ehdr.e_ident[EI_VERSION] != EV_CURRENT || ehdr.e_version != EV_CURRENT)
            refuse(LoadErrorCode::malformed_header, "e_version", "not the current ELF version");
        // The machine must be the one this class is built for.
        if (ehdr.e_machine != Elf::kMachine)
            refuse(LoadErrorCode::wrong_architecture, "e_machine", std::to_string(ehdr.e_machine));
        if (ehdr.e_phentsize != sizeof(typename Elf::Phdr))
            refuse(LoadErrorCode::malformed_header, "e_phentsize",
                   std::to_string(ehdr.e_phentsize) + ", expected " + std::to_string(sizeof(typename Elf::Phdr)));
        // A module with no program headers is refused here, unlike in read_elf_dynamic.
        if (ehdr.e_phnum == 0 || ehdr.e_phnum > kMaxElfSegments)
            refuse(LoadErrorCode::malformed_header, "e_phnum",
                   std::to_string(ehdr.e_phnum) + " is not within 1.." + std::to_string(kMaxElfSegments));
        const ByteReader headers(file_.bytes(), file_.file(), LoadErrorCode::truncated, "program header table");
        headers.require(ehdr.e_phoff, std::uint64_t(ehdr.e_phnum) * sizeof(typename Elf::Phdr), "e_phoff");

        std::optional<typename Elf::Phdr> dynamic;
        // These segments are checked only after the loop, because program headers may list them
        // before the PT_LOAD segments that hold them.
        std::vector<typename Elf::Phdr> within_image;  // what ld.so or the unwinder read from the mapping
        for (std::uint32_t i = 0; i < ehdr.e_phnum; ++i) {
            const std::string field = "program header #" + std::to_string(i);
            const auto ph = headers.read<typename Elf::Phdr>(
                ehdr.e_phoff + std::uint64_t(i) * sizeof(typename Elf::Phdr), field.c_str());
            switch (ph.p_type) {
            case PT_LOAD: add_load(ph, field); break;
            case PT_DYNAMIC:
                if (dynamic) refuse(LoadErrorCode::malformed_header, field, "a second dynamic segment");
                dynamic = ph;
                break;
            case PT_GNU_RELRO:
            case PT_NOTE:
            case PT_GNU_PROPERTY:
            case PT_GNU_EH_FRAME: within_image.push_back(ph); break;
            case PT_TLS:
                // PT_TLS is refused outright; any type not listed here is ignored.
                refuse(LoadErrorCode::malformed_header, field, "thread-local storage, which no gauge module has");
            default: break;
            }
        }
        if (loads_.empty()) refuse(LoadErrorCode::malformed_header, "program headers", "no loadable segment");
        // add_load keeps segments ascending and disjoint, so the last end minus the first address
        // is the whole span. For example, a first segment at 0 and a last one ending at 0x1200000
        // exceed the limit of 0x1000000.
        if (loads_.back().end() - loads_.front().address > kMaxElfImageSpan)
            refuse(LoadErrorCode::section_out_of_range, "program headers",
                   "the image spans " + hex(loads_.back().end() - loads_.front().address) + " bytes, more than " +
                       hex(kMaxElfImageSpan));
        if (!dynamic) refuse(LoadErrorCode::malformed_header, "program headers", "no dynamic segment");
        // The whole memory size of the dynamic segment must lie within one loaded segment.
        require_in_image(dynamic->p_vaddr, dynamic->p_memsz, "dynamic segment");
        dynamic_ = *dynamic;
        for (const auto& ph : within_image)
            require_in_image(ph.p_vaddr, ph.p_memsz, "segment of type " + hex(ph.p_type));
    }

    void add_load(const typename Elf::Phdr& ph, const std::string& field)
    {
        // Empty segments are dropped, so they take part in neither the ordering check nor any
        // lookup.
        if (ph.p_memsz == 0) return;
        if ((ph.p_flags & PF_R) == 0)
            refuse(LoadErrorCode::malformed_header, field, "a loadable segment that cannot be read");
        if (ph.p_filesz > ph.p_memsz)
            refuse(LoadErrorCode::malformed_header, field, "holds more file bytes than memory");
        if (!file_.fits(ph.p_offset, ph.p_filesz))
            refuse(
                LoadErrorCode::section_out_of_range, field,
                hex(ph.p_offset) + " + " + hex(ph.p_filesz) + " runs past the end of the file at " + hex(file_.size()));
        if (ph.p_align < kMinSegmentAlignment || (ph.p_align & (ph.p_align - 1)) != 0)
            refuse(LoadErrorCode::malformed_header, field,
                   "alignment " + hex(ph.p_align) + " is not a power of two of at least a page");
        // For example, with p_align 0x1000, p_vaddr 0x3010 and p_offset 0x2010 both leave 0x10,
        // which is accepted. With p_offset 0x2020 the segment is refused.
        if (ph.p_vaddr % ph.p_align != ph.p_offset % ph.p_align)
            refuse(LoadErrorCode::malformed_header, field, "address and file offset disagree modulo the alignment");
        if (ph.p_vaddr > kMaxElfImageSpan || ph.p_memsz > kMaxElfImageSpan)
            refuse(LoadErrorCode::section_out_of_range, field, "lies beyond " + hex(kMaxElfImageSpan));
        // Each segment must start at or after the previous one's end; touching segments are
        // accepted.
        if (!loads_.empty() && ph.p_vaddr < loads_.back().end())
            refuse(LoadErrorCode::malformed_header, field, "overlaps or precedes the segment before it");
        loads_.push_back({.address = ph.p_vaddr,
                          .memory_size = ph.p_memsz,
                          .offset = ph.p_offset,
                          .file_size = ph.p_filesz,
                          .flags = ph.p_flags});
    }

    void read_dynamic_section()
    {
        using Dyn = typename Elf::Dyn;
        // Entries are read through the image, so a dynamic section lying in bss reads as zeros.
        // The loop leaves only at DT_NULL or by refusing.
        for (std::uint64_t i = 0;; ++i) {
            if (i >= kMaxElfDynamicEntries)
                refuse(LoadErrorCode::list_too_long, "dynamic section",
                       "no DT_NULL within " + std::to_string(kMaxElfDynamicEntries) + " entries");
            const std::uint64_t address = dynamic_.p_vaddr + i * sizeof(Dyn);
            // With a 64-bit p_memsz of 0x40 there is room for four 16-byte entries. If none of
            // them is DT_NULL, the fifth iteration refuses.
            if ((i + 1) * sizeof(Dyn) > dynamic_.p_memsz || !holding(address, sizeof(Dyn)))
                refuse(LoadErrorCode::malformed_header, "dynamic section", "ends without DT_NULL");
            const auto d = at<Dyn>(address, "dynamic section entry #" + std::to_string(i));
            if (d.d_tag == DT_NULL) break;
            entries_.emplace_back(static_cast<std::int64_t>(d.d_tag), static_cast<std::uint64_t>(d.d_un.d_val));
        }

        // DT_SYMTAB has no size tag; its extent comes from the hash tables in count_symbols.
        strings_ = table(DT_STRTAB, DT_STRSZ, "DT_STRTAB");
        if (!strings_.present) refuse(LoadErrorCode::malformed_header, "dynamic section", "no string table");
        const auto symbols = tag(DT_SYMTAB);
        if (!symbols) refuse(LoadErrorCode::malformed_header, "dynamic section", "no symbol table");
        symbols_address_ = *symbols;
        if (const auto size = tag(DT_SYMENT); size && *size != sizeof(typename Elf::Sym))
            refuse(LoadErrorCode::malformed_header, "dynamic section", "DT_SYMENT " + std::to_string(*size));
        require_entry_size(DT_RELA, DT_RELAENT, sizeof(typename Elf::Rela), "DT_RELAENT");
        require_entry_size(DT_REL, DT_RELENT, sizeof(typename Elf::Rel), "DT_RELENT");
        require_entry_size(DT_RELR, DT_RELRENT, sizeof(Word), "DT_RELRENT");
        // DT_PLTREL must name DT_REL or DT_RELA, and DT_JMPREL requires it.
        if (const auto plt = tag(DT_PLTREL); plt && *plt != DT_REL && *plt != DT_RELA)
            refuse(LoadErrorCode::malformed_header, "dynamic section",
                   "DT_PLTREL " + std::to_string(*plt) + " is neither DT_REL nor DT_RELA");
        if (tag(DT_JMPREL) && !tag(DT_PLTREL))
            refuse(LoadErrorCode::malformed_header, "dynamic section", "DT_JMPREL without DT_PLTREL");

        rela_ = table(DT_RELA, DT_RELASZ, "DT_RELA");
        rel_ = table(DT_REL, DT_RELSZ, "DT_REL");
        plt_ = table(DT_JMPREL, DT_PLTRELSZ, "DT_JMPREL");
        relr_ = table(DT_RELR, DT_RELRSZ, "DT_RELR");
        // Defaults to RELA only when DT_PLTREL is absent, which the check above allows only
        // without DT_JMPREL.
        plt_is_rela_ = tag(DT_PLTREL).value_or(DT_RELA) == DT_RELA;
        init_array_ = table(DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "DT_INIT_ARRAY");
        fini_array_ = table(DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "DT_FINI_ARRAY");
        preinit_array_ = table(DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "DT_PREINIT_ARRAY");
        const auto flags = tag(DT_FLAGS).value_or(0);
        // Either DT_TEXTREL or DF_TEXTREL lets relocations target read-only segments.
        text_relocations_ = tag(DT_TEXTREL).has_value() || (flags & DF_TEXTREL) != 0;
        // DT_PLTGOT only needs one word inside the image.
        if (const auto pltgot = tag(DT_PLTGOT)) require_in_image(*pltgot, sizeof(Word), "dynamic section: DT_PLTGOT");
    }

    // A name in the dynamic string table: inside it and ended by a zero.
    void check_name(std::uint64_t offset, const std::string& field) const
    {
        if (offset >= strings_.size)
            refuse(LoadErrorCode::malformed_header, field,
                   "name offset " + hex(offset) + " lies outside the string table");
        // Each byte is read through the image. For example, in a 0x20-byte table, offset 0x1c
        // followed by four non-zero bytes is refused.
        for (std::uint64_t i = offset; i < strings_.size; ++i)
            if (at<std::uint8_t>(strings_.address + i, field) == 0) return;
        refuse(LoadErrorCode::malformed_header, field, "name at " + hex(offset) + " has no terminating zero");
    }

    void check_names() const
    {
        for (const auto& [t, value] : entries_) {
            switch (t) {
            // The name is checked first so that a bad offset is reported as malformed_header.
            // After that, any DT_NEEDED refuses the module.
            case DT_NEEDED:
                check_name(value, "dynamic section: DT_NEEDED");
                refuse(LoadErrorCode::imports_present, "dynamic section",
                       "DT_NEEDED: a gauge module loads no other library");
            case DT_SONAME:
            case DT_RPATH:
            case DT_RUNPATH:
            case DT_AUXILIARY:
            // These tags only need a valid, terminated name.
            case DT_FILTER: check_name(value, "dynamic section: tag " + std::to_string(t)); break;
            default: break;
            }
        }
    }

    // ld.so knows the number of symbols only through the hash tables: the
    // largest index any chain reaches.
    void count_symbols()
    {
        // When both tables exist, both are walked and symbol_count_ keeps the larger count. At
        // least one must be present.
        if (const auto gnu = tag(DT_GNU_HASH)) count_gnu_hash(*gnu);
        if (const auto sysv = tag(DT_HASH)) count_sysv_hash(*sysv);
        if (!tag(DT_GNU_HASH) && !tag(DT_HASH))
            refuse(LoadErrorCode::malformed_header, "dynamic section", "no symbol hash table");
    }

    void count_gnu_hash(std::uint64_t address)
    {
        const std::string field = "dynamic section: DT_GNU_HASH";
        // The header holds four words: bucket count, index of the first hashed symbol, bloom word
        // count and bloom shift. Bloom words of Word size follow, then 4-byte buckets, then 4-byte
        // chain entries.
        const auto buckets = at<std::uint32_t>(address, field);
        const auto symbol_offset = at<std::uint32_t>(address + 4, field);
        const auto bloom_words = at<std::uint32_t>(address + 8, field);
        const auto bloom_shift = at<std::uint32_t>(address + 12, field);
        if (buckets == 0) refuse(LoadErrorCode::malformed_header, field, "no buckets");
        if (bloom_words == 0 || (bloom_words & (bloom_words - 1)) != 0)
            refuse(LoadErrorCode::malformed_header, field,
                   "bloom filter of " + std::to_string(bloom_words) + " words, not a power of two");
        // The shift must be below the number of bits in a Word, 64 or 32.
        if (bloom_shift >= 8 * sizeof(Word))
            refuse(LoadErrorCode::malformed_header, field, "bloom shift " + std::to_string(bloom_shift));
        if (buckets > kMaxElfDynamicSymbols || symbol_offset > kMaxElfDynamicSymbols ||
            bloom_words > kMaxElfDynamicSymbols)
            refuse(LoadErrorCode::list_too_long, field, "larger than any gauge module needs");
        // On 64-bit with 4 bloom words and 3 buckets, the buckets start at address + 48 and the
        // chains at address + 60.
        const std::uint64_t bucket_table = address + 16 + std::uint64_t(bloom_words) * sizeof(Word);
        require_in_image(bucket_table, std::uint64_t(buckets) * 4, field);
        const std::uint64_t chains = bucket_table + std::uint64_t(buckets) * 4;
        // Symbols below symbol_offset are not hashed but still exist, so the count starts there.
        std::uint64_t count = symbol_offset;
        for (std::uint32_t b = 0; b < buckets; ++b) {
            const std::uint32_t first = at<std::uint32_t>(bucket_table + std::uint64_t(b) * 4, field);
            if (first == 0) continue;
            // A bucket of 0 is empty. A nonzero bucket below symbol_offset would index before the
            // chain array.
            if (first < symbol_offset)
                refuse(LoadErrorCode::malformed_header, field,
                       "bucket " + std::to_string(b) + " names a symbol below the hashed ones");
            // Chain entry n belongs to symbol symbol_offset + n, and a low bit of 1 ends the
            // chain. With symbol_offset 1, a chain starting at 3 whose entries for 3 and 4 end in
            // 0 and 1 gives count 5. Each entry is read through at, so the chains must lie in the
            // image.
            for (std::uint32_t index = first, steps = 0;; ++index, ++steps) {
                if (steps >= kMaxHashChain || index >= kMaxElfDynamicSymbols)
                    refuse(LoadErrorCode::list_too_long, field, "a chain has no end");
                count = std::max<std::uint64_t>(count, index + 1);
                if (at<std::uint32_t>(chains + std::uint64_t(index - symbol_offset) * 4, field) & 1) break;
            }
        }
        symbol_count_ = std::max(symbol_count_, count);
    }

    void count_sysv_hash(std::uint64_t address)
    {
        const std::string field = "dynamic section: DT_HASH";
        const auto buckets = at<std::uint32_t>(address, field);
        const auto chains = at<std::uint32_t>(address + 4, field);
        if (buckets == 0) refuse(LoadErrorCode::malformed_header, field, "no buckets");
        if (buckets > kMaxElfDynamicSymbols || chains > kMaxElfDynamicSymbols)
            refuse(LoadErrorCode::list_too_long, field, "larger than any gauge module needs");
        // Each bucket and chain entry is a symbol index and must be below nchain. With nchain 10,
        // an entry of 10 is refused.
        require_in_image(address + 8, (std::uint64_t(buckets) + chains) * 4, field);
        for (std::uint64_t i = 0; i < std::uint64_t(buckets) + chains; ++i)
            if (at<std::uint32_t>(address + 8 + i * 4, field) >= chains)
                refuse(
                    LoadErrorCode::malformed_header, field,
                    "entry #" + std::to_string(i) + " names a symbol past the " + std::to_string(chains) + " chains");
        // symbol_count_ only grows: it starts at 1 and takes the larger of the two hash counts.
        symbol_count_ = std::max<std::uint64_t>(symbol_count_, chains);
    }

    void check_symbols()
    {
        using Sym = typename Elf::Sym;
        // The whole table of symbol_count_ entries must lie in one loaded segment.
        require_in_image(symbols_address_, symbol_count_ * sizeof(Sym), "dynamic section: DT_SYMTAB");
        // Index 0, the null symbol, is skipped.
        for (std::uint64_t i = 1; i < symbol_count_; ++i) {
            const std::string field = "dynamic symbol #" + std::to_string(i);
            const auto sym = at<Sym>(symbols_address_ + i * sizeof(Sym), field);
            check_name(sym.st_name, field);
            const auto type = Elf::symbol_type(sym.st_info);
            if (type == STT_GNU_IFUNC || type == STT_TLS)
                refuse(LoadErrorCode::malformed_header, field,
                       "an indirect or thread-local symbol, which no gauge module has");
            // Undefined and absolute symbols are not placed. Any other symbol must cover [value,
            // value + size) inside one segment. Undefined symbols are refused only when a
            // relocation names them.
            if (sym.st_shndx != SHN_UNDEF && sym.st_shndx != SHN_ABS && !holding(sym.st_value, sym.st_size))
                refuse(LoadErrorCode::record_out_of_range, field,
                       "value " + hex(sym.st_value) + " lies outside the loaded segments");
        }
    }

    // What ld.so goes on reading after it has relocated the object (the
    // dynamic section above all: symbol lookups read DT_SYMTAB from it).
    void note_loader_tables()
    {
        // Absent tables have size 0 and are skipped by the overlap check. The hash tables are
        // covered only by their 16- or 8-byte headers.
        loader_tables_ = {{dynamic_.p_vaddr, dynamic_.p_memsz, "the dynamic section"},
                          {strings_.address, strings_.size, "the string table"},
                          {symbols_address_, symbol_count_ * sizeof(typename Elf::Sym), "the symbol table"},
                          {rela_.address, rela_.size, "a relocation table"},
                          {rel_.address, rel_.size, "a relocation table"},
                          {plt_.address, plt_.size, "a relocation table"},
                          {relr_.address, relr_.size, "a relocation table"}};
        if (const auto gnu = tag(DT_GNU_HASH)) loader_tables_.push_back({*gnu, 16, "the hash table"});
        if (const auto sysv = tag(DT_HASH)) loader_tables_.push_back({*sysv, 8, "the hash table"});
        if (const auto versym = tag(DT_VERSYM))
            loader_tables_.push_back({*versym, symbol_count_ * 2, "the version table"});
    }

    void require_outside_loader_tables(std::uint64_t address, std::uint64_t width, const std::string& field) const
    {
        for (const LoaderTable& t : loader_tables_)
            if (t.size != 0 && address < t.address + t.size && t.address < address + width)
                refuse(LoadErrorCode::relocation_out_of_range, field, "writes " + hex(address) + " inside " + t.name);
    }

    // Where relocation `field` writes `width` bytes, and the symbol it names.
    void check_relocation(std::uint64_t offset, std::uint64_t info, const std::string& field) const
    {
        const std::uint32_t type = Elf::type_of(info);
        const RelocationRow* row = Elf::relocation(type);
        // A type with no row in the class's relocation table is refused. A row of width 0 writes
        // nothing, so its target and symbol are not checked.
        if (!row) refuse(LoadErrorCode::unknown_relocation, field, "type " + std::to_string(type));
        const std::uint64_t width = row->width;
        if (width == 0) return;
        const LoadSegment& target = require_in_image(offset, width, field, LoadErrorCode::relocation_out_of_range);
        // The target must be writable unless text relocations were declared.
        if ((target.flags & PF_W) == 0 && !text_relocations_)
            refuse(LoadErrorCode::relocation_out_of_range, field, "writes " + hex(offset) + " in a read-only segment");
        require_outside_loader_tables(offset, width, field);
        const std::uint32_t symbol = Elf::symbol_of(info);
        if (symbol == 0) return;
        // The symbol must be inside the table, and it must be defined there: a relocation against
        // an import refuses the module.
        if (symbol >= symbol_count_)
            refuse(LoadErrorCode::malformed_header, field,
                   "symbol index " + std::to_string(symbol) + " is past the symbol table");
        const auto sym =
            at<typename Elf::Sym>(symbols_address_ + std::uint64_t(symbol) * sizeof(typename Elf::Sym), field);
        if (sym.st_shndx == SHN_UNDEF)
            refuse(LoadErrorCode::imports_present, field, "refers to a symbol the module does not define");
    }

    template <class Entry>
    void check_relocation_table(const Table& t, const char* name, std::int64_t count_tag)
    {
        if (!t.present) return;
        const std::string label = std::string("dynamic section: ") + name;
        if (t.size % sizeof(Entry) != 0)
            refuse(LoadErrorCode::malformed_header, label, "size " + hex(t.size) + " is not a whole number of entries");
        const std::uint64_t count = t.size / sizeof(Entry);
        if (count > kMaxElfRelocations)
            refuse(LoadErrorCode::list_too_long, label, std::to_string(count) + " relocations");
        // ld.so applies the first DT_RELACOUNT (DT_RELCOUNT) entries as
        // relative relocations, asserting their type.
        std::uint64_t relative_count = 0;
        // DT_NULL as count_tag means there is no count, as for DT_JMPREL.
        if (count_tag != DT_NULL) {
            relative_count = tag(count_tag).value_or(0);
            if (relative_count > count)
                refuse(LoadErrorCode::malformed_header, label,
                       "counts " + std::to_string(relative_count) + " relative relocations among " +
                           std::to_string(count));
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::string field = label + " entry #" + std::to_string(i);
            const auto r = at<Entry>(t.address + i * sizeof(Entry), field);
            if (i < relative_count && !Elf::is_relative(Elf::type_of(r.r_info)))
                refuse(LoadErrorCode::malformed_header, field,
                       "counted among the relative relocations, but of type " + std::to_string(Elf::type_of(r.r_info)));
            check_relocation(r.r_offset, r.r_info, field);
            // relocated_ records the value each relative slot will hold. For RELA this is the
            // addend; for REL it is the word already at the target. A later entry for the same
            // slot overwrites an earlier one.
            if constexpr (std::is_same_v<Entry, typename Elf::Rela>) {
                if (Elf::is_relative(Elf::type_of(r.r_info)))
                    relocated_[r.r_offset] = static_cast<std::uint64_t>(r.r_addend);
            } else {
                if (Elf::is_relative(Elf::type_of(r.r_info))) relocated_[r.r_offset] = at<Word>(r.r_offset, field);
            }
        }
    }

    void check_relocations()
    {
        check_relocation_table<typename Elf::Rela>(rela_, "DT_RELA", DT_RELACOUNT);
        check_relocation_table<typename Elf::Rel>(rel_, "DT_REL", DT_RELCOUNT);
        // The entry layout of DT_JMPREL follows DT_PLTREL.
        if (plt_is_rela_)
            check_relocation_table<typename Elf::Rela>(plt_, "DT_JMPREL", DT_NULL);
        else
            check_relocation_table<typename Elf::Rel>(plt_, "DT_JMPREL", DT_NULL);
    }

    // Packed relative relocations: an address word, then bitmaps of the
    // words that follow it.
    void check_relr()
    {
        if (!relr_.present) return;
        const std::string label = "dynamic section: DT_RELR";
        if (relr_.size % sizeof(Word) != 0)
            refuse(LoadErrorCode::malformed_header, label, "size is not a whole number of words");
        if (relr_.size / sizeof(Word) > kMaxElfRelocations)
            refuse(LoadErrorCode::list_too_long, label, "too many entries");
        std::optional<std::uint64_t> base;
        for (std::uint64_t i = 0; i < relr_.size / sizeof(Word); ++i) {
            const std::string field = label + " entry #" + std::to_string(i);
            const Word entry = at<Word>(relr_.address + i * sizeof(Word), field);
            // An even entry is an address that is relocated itself, and base moves to the next
            // word. On 64-bit, 0x2000 relocates 0x2000 and sets base to 0x2008.
            if ((entry & 1) == 0) {
                relr_target(entry, field);
                base = entry + sizeof(Word);
                continue;
            }
            // A bitmap must follow an address entry.
            if (!base) refuse(LoadErrorCode::malformed_header, field, "a bitmap before any address");
            // Bit k, for k of 1 or more, marks the word at base + (k - 1) words. With base 0x2008,
            // bitmap 0b101 relocates 0x2010, then base advances 63 words to 0x2200.
            for (unsigned bit = 1; bit < 8 * sizeof(Word); ++bit)
                if ((entry >> bit) & 1) relr_target(*base + (bit - 1) * sizeof(Word), field);
            *base += (8 * sizeof(Word) - 1) * sizeof(Word);
        }
    }

    void relr_target(std::uint64_t address, const std::string& field)
    {
        // Same target rules as check_relocation: writable unless text relocations, and outside
        // loader tables.
        const LoadSegment& target =
            require_in_image(address, sizeof(Word), field, LoadErrorCode::relocation_out_of_range);
        if ((target.flags & PF_W) == 0 && !text_relocations_)
            refuse(LoadErrorCode::relocation_out_of_range, field, "writes " + hex(address) + " in a read-only segment");
        require_outside_loader_tables(address, sizeof(Word), field);
        relocated_[address] = at<Word>(address, field);
    }

    // Version tables: indexes by symbol, and two linked lists ld.so walks.
    void check_versions()
    {
        // One 16-bit index per symbol.
        if (const auto versym = tag(DT_VERSYM))
            require_in_image(*versym, symbol_count_ * 2, "dynamic section: DT_VERSYM");
        // The Elf64 version structs serve both classes, which the static_assert in walk_versions
        // checks.
        if (const auto verdef = tag(DT_VERDEF)) walk_versions<Elf64_Verdef, Elf64_Verdaux>(*verdef, "DT_VERDEF");
        if (const auto verneed = tag(DT_VERNEED)) walk_versions<Elf64_Verneed, Elf64_Vernaux>(*verneed, "DT_VERNEED");
    }

    // Verdef/Verneed have the same layout in both classes.
    template <class Entry, class Aux>
    void walk_versions(std::uint64_t address, const char* name)
    {
        static_assert(sizeof(Elf32_Verdef) == sizeof(Elf64_Verdef) && sizeof(Elf32_Verneed) == sizeof(Elf64_Verneed));
        const std::string field = std::string("dynamic section: ") + name;
        for (std::uint32_t n = 0;; ++n) {
            if (n >= kMaxVersionEntries) refuse(LoadErrorCode::list_too_long, field, "the list has no end");
            // Each entry and aux record is read through at, so each must lie in the image.
            const auto entry = at<Entry>(address, field);
            std::uint16_t count = 0;
            std::uint32_t aux_offset = 0;
            std::uint32_t next = 0;
            if constexpr (std::is_same_v<Entry, Elf64_Verdef>) {
                count = entry.vd_cnt;
                aux_offset = entry.vd_aux;
                next = entry.vd_next;
                if (entry.vd_version != VER_DEF_CURRENT)
                    refuse(LoadErrorCode::malformed_header, field, "unknown version");
            } else {
                count = entry.vn_cnt;
                aux_offset = entry.vn_aux;
                next = entry.vn_next;
                if (entry.vn_version != VER_NEED_CURRENT)
                    refuse(LoadErrorCode::malformed_header, field, "unknown version");
                check_name(entry.vn_file, field);
            }
            // The first aux record is at vd_aux or vn_aux from the entry's start, and each
            // following one is at its next offset from the previous record. A count of 0 reads
            // none.
            std::uint64_t aux = address + aux_offset;
            for (std::uint16_t a = 0; a < count; ++a) {
                const auto item = at<Aux>(aux, field);
                if constexpr (std::is_same_v<Aux, Elf64_Verdaux>) {
                    check_name(item.vda_name, field);
                    aux += item.vda_next;
                } else {
                    check_name(item.vna_name, field);
                    aux += item.vna_next;
                }
            }
            // A next offset of 0 ends the list. Otherwise the offset is relative to the current
            // entry.
            if (next == 0) return;
            address += next;
        }
    }

    // ld.so calls these once the object is relocated: each must land on the
    // module's code.
    void check_code_address(std::uint64_t address, const std::string& field) const
    {
        // Only the first byte is checked; it must lie in a segment with PF_X.
        const LoadSegment* segment = holding(address, 1);
        if (!segment || (segment->flags & PF_X) == 0)
            refuse(LoadErrorCode::record_out_of_range, field, hex(address) + " is not in the module's code");
    }

    void check_initialisers() const
    {
        // DT_INIT and DT_FINI are checked as written. Array entries are checked by their relocated
        // values instead.
        if (const auto init = tag(DT_INIT)) check_code_address(*init, "dynamic section: DT_INIT");
        if (const auto fini = tag(DT_FINI)) check_code_address(*fini, "dynamic section: DT_FINI");
        for (const auto& [t, name] :
             {std::pair{&init_array_, "DT_INIT_ARRAY"}, std::pair{&fini_array_, "DT_FINI_ARRAY"},
              std::pair{&preinit_array_, "DT_PREINIT_ARRAY"}}) {
            if (!t->present) continue;
            const std::string label = std::string("dynamic section: ") + name;
            // The size must be whole words, and the count is capped like a relocation table.
            if (t->size % sizeof(Word) != 0 || t->size / sizeof(Word) > kMaxElfRelocations)
                refuse(LoadErrorCode::malformed_header, label, "size " + hex(t->size));
            for (std::uint64_t i = 0; i < t->size / sizeof(Word); ++i) {
                const std::uint64_t slot = t->address + i * sizeof(Word);
                const auto found = relocated_.find(slot);
                // Each slot must be the target of a relative RELA, REL or RELR relocation, and the
                // recorded value must land on code. For example, a slot relocated with addend
                // 0x1120 needs 0x1120 inside an executable segment.
                if (found == relocated_.end())
                    refuse(LoadErrorCode::record_out_of_range, label,
                           "entry #" + std::to_string(i) + " is not relocated");
                check_code_address(found->second, label + " entry #" + std::to_string(i));
            }
        }
    }

    ByteReader file_;
    std::vector<LoadSegment> loads_;
    typename Elf::Phdr dynamic_{};
    std::vector<std::pair<std::int64_t, std::uint64_t>> entries_;
    Table strings_;
    std::uint64_t symbols_address_ = 0;
    // Counts the null symbol from the start; the hash tables can only raise it.
    std::uint64_t symbol_count_ = 1;
    Table rela_, rel_, plt_, relr_, init_array_, fini_array_, preinit_array_;
    bool plt_is_rela_ = true;
    bool text_relocations_ = false;
    // Maps a slot address to its link-time value after relative relocation; it is filled by
    // check_relocation_table and relr_target.
    std::map<std::uint64_t, std::uint64_t> relocated_;
    // Ranges set by note_loader_tables that no relocation target may overlap.
    std::vector<LoaderTable> loader_tables_;  // word address -> link-time value after relative relocation
};

}  // namespace

ElfLoadFacts check_elf_for_dynamic_loader(const ElfFile& elf, const std::filesystem::path& file)
{
    // read_elf_machine stores only 32 or 64 as the class, so every other module takes the Elf64
    // check.
    if (elf.target.elf_class == 32) return LoadCheck<Elf32>(elf, file).run();
    return LoadCheck<Elf64>(elf, file).run();
}

}  // namespace qor::host
