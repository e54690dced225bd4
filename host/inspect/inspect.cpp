// Walking a module's records in its static image: Linkage and ImportTable,
// each gauge header and its element tree, the mouse rectangle lists found by
// scanning the data, and the bitmaps.
#include "host/inspect/inspect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>

#include "host/loader/record_layout.h"
#include "host/loader/byte_reader.h"
#include "host/loader/gauge_binding.h"
#include "host/loader/record_walker.h"

namespace qor::host {

// ---- names -----------------------------------------------------------------------

std::string image_flag_names(std::uint32_t flags)
{
    // Each known bit found is cleared from flags, so whatever is left after the loop is only
    // unknown bits, printed once as one hex number after the names.
    static constexpr std::pair<std::uint32_t, const char*> kBits[] = {{IMAGE_USE_TRANSPARENCY, "TRANSPARENCY"},
                                                                      {IMAGE_USE_ERASE, "ERASE"},
                                                                      {IMAGE_USE_BRIGHT, "BRIGHT"},
                                                                      {IMAGE_HIDDEN, "HIDDEN"}};
    std::string names;
    for (const auto& [bit, name] : kBits) {
        if (!(flags & bit)) continue;
        // The separator goes only between names, so a single bit gives "ERASE" rather than
        // "|ERASE".
        names += (names.empty() ? "" : "|") + std::string(name);
        flags &= ~bit;
    }
    if (flags) names += (names.empty() ? "" : "|") + hex(flags);
    // No bit set at all gives "0" rather than an empty string.
    return names.empty() ? "0" : names;
}

namespace {

// ---- the file image as module memory -------------------------------------------------

class StaticImageMemory final : public ModuleMemory {
public:
    // Lets RecordWalker read the file's image as if it were loaded module memory. Only a reference
    // is kept, so the image must outlive this object; inspect_image keeps both as locals.
    explicit StaticImageMemory(const StaticImage& image) : image_(image) {}
    unsigned pointer_size() const override { return image_.pointer_size; }
    bool contains(ModuleAddress address, std::uint64_t size) const override { return image_.contains(address, size); }
    void read(ModuleAddress address, void* out, std::size_t size) const override
    {
        // The whole span is checked before copying; address minus base is the offset into the
        // image's bytes.
        if (!image_.contains(address, size))
            throw std::out_of_range("read outside the module image at " + hex(address));
        std::memcpy(out, image_.bytes.data() + (address - image_.base), size);
    }
    void write(ModuleAddress, const void*, std::size_t) override
    {
        // Inspection only reads, so any write attempt is a logic error.
        throw std::logic_error("a module file is read, never written");
    }

private:
    const StaticImage& image_;
};

// Every well-formed list whose first record is a parent with box (0, 0, 0, 0)
// and no cursor, in address order. A start that leads to no well-formed list
// is the error when no list is found at all; a nested parent inside a list
// already found is not a start.
std::vector<MouseListEntry> scan_mouse_lists(const StaticImage& image, const RecordWalker& walker)
{
    // The data ranges are copied and sorted by start so the scan runs in rising address order,
    // which covered_until depends on.
    std::vector<AddressRange> ranges = image.data;
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.begin < b.begin; });
    // The record size depends on pointer width, so the end of a found list is computed from the
    // walker's pointer size.
    const std::uint64_t rect_size = mouse_rect_layout(walker.pointer_size()).size;
    std::vector<MouseListEntry> lists;
    std::optional<LoadError> first_rejection;
    std::uint64_t covered_until = 0;
    for (const AddressRange& range : ranges) {
        // The start is rounded up to a multiple of 4 (0x1001 and 0x1004 both begin at 0x1004), and
        // only 4-aligned addresses are tried.
        for (std::uint64_t a = (range.begin + 3) & ~std::uint64_t{3}; a < range.end; a += 4) {
            // Addresses inside a list already taken are skipped, so a nested parent record is not
            // reported as a list of its own.
            if (a < covered_until || !walker.starts_mouse_list(a)) continue;
            try {
                lists.push_back(walker.mouse_list(a));
                // With 5 records of 24 bytes at 0x2000, scanning resumes from 0x2078.
                covered_until = a + lists.back().rects.size() * rect_size;
            } catch (const LoadError& rejected) {
                // Only the first rejection is kept, as the error to report if no list is found
                // anywhere.
                if (!first_rejection) first_rejection = rejected;
            }
        }
    }
    // Rejections matter only when nothing was found; once any list is found they are dropped.
    if (lists.empty() && first_rejection) throw *first_rejection;
    return lists;
}

// ---- bitmaps ------------------------------------------------------------------------------

std::vector<BitmapEntry> summarise_bitmaps(const InspectReport& report)
{
    std::vector<BitmapEntry> entries;
    for (const auto& [id, bitmap] : report.resources.bitmaps) {
        BitmapEntry entry;
        entry.id = id;
        entry.size = {bitmap.width, bitmap.height};
        // Records whether palette index 0 is the transparent black.
        entry.palette_entry_0_black = bitmap.palette[0] == kTransparentBlack;
        std::array<bool, 256> index_used{};
        // Only indices that actually occur among the pixels count; unused palette entries are
        // ignored.
        for (std::uint8_t index : bitmap.pixels) index_used[index] = true;
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i < index_used.size(); ++i) {
            if (!index_used[i]) continue;
            const Rgb c = bitmap.palette[i];
            // Colours are packed as 24-bit RGB in a set, so two indices holding the same colour
            // count once.
            colours.insert(std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b);
            if (c == kWindowColour) entry.window_colour_used = true;
        }
        entry.colours_used = colours.size();
        // Only gauges already in the report are searched, so when options.gauge picks one gauge
        // the others' uses are not listed; this is why inspect_image summarises bitmaps after
        // walking the gauges.
        for (const GaugeEntry& gauge : report.gauges)
            for (const ElementEntry& e : gauge.elements) {
                const std::string element =
                    gauge.name + " #" + std::to_string(e.index) + " " + element_kind_name(e.kind);
                // One element can appear twice, once for its bitmap and once with " window" for
                // its window bitmap.
                if (e.bitmap == id) entry.used_by.push_back(element);
                if (e.window_bitmap == id) entry.used_by.push_back(element + " window");
            }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string describe_format(const StaticImage& image)
{
    if (image.format == ModuleFormat::pe_dll) return "PE32 DLL";
    // Anything that is not a PE DLL is named from its ELF class, for example 32 gives "ELF32
    // shared object".
    return "ELF" + std::to_string(image.file_class) + " shared object";
}

}  // namespace

InspectReport inspect_image(const StaticImage& image, const InspectOptions& options)
{
    const StaticImageMemory memory(image);
    // The walker reads through memory, which wraps image; all three must stay alive while the
    // walker is used.
    const RecordWalker walker(memory, image.file, image.resources, WalkPolicy::inspect);
    InspectReport report;
    report.file = image.file;
    report.format = image.format;
    report.format_name = describe_format(image);
    report.machine = image.machine;
    report.pointer_size = image.pointer_size;
    report.image_begin = image.base;
    report.image_end = image.base + image.bytes.size();
    report.relocations_applied = image.relocations_applied;
    report.exports = image.exports;
    report.imports = image.imports;
    report.resources = image.resources;
    report.version = image.resources.version;

    ExportedTables tables = walker.exported_tables(image.linkage, image.import_table);
    report.linkage_address = image.linkage;
    report.linkage = std::move(tables.linkage);
    report.import_table_address = image.import_table;
    report.import_table = std::move(tables.import_table);
    // gauge_names always lists every gauge in Linkage, even when only one is inspected.
    for (const GaugeListSlot& slot : tables.gauges) report.gauge_names.push_back(slot.name);
    // With no gauge asked for, nothing can be missing, so found starts true.
    bool found = !options.gauge;
    for (const GaugeListSlot& slot : tables.gauges) {
        if (options.gauge && slot.name != *options.gauge) continue;
        found = true;
        // Every slot with the asked name is walked, so duplicate names each yield a gauge entry.
        report.gauges.push_back(walker.gauge(slot.header, options.token_name));
    }
    if (!found) {
        std::string known;
        // Names are quoted and comma-separated, for example gauges a and b give "a", "b" (each in
        // double quotes).
        for (const std::string& name : report.gauge_names) known += (known.empty() ? "\"" : ", \"") + name + "\"";
        fail(LoadErrorCode::gauge_not_found, image.file,
             "no gauge \"" + *options.gauge + "\"; the module has " + (known.empty() ? std::string("none") : known));
    }

    // The mouse lists are not named by any gauge header, so they are found by scanning the data
    // ranges.
    report.mouse_lists = scan_mouse_lists(image, walker);
    // This must come after the gauges are filled in, because summarise_bitmaps reads report.gauges
    // for used_by.
    report.bitmaps = summarise_bitmaps(report);
    return report;
}

InspectReport inspect_module(const std::filesystem::path& file, const InspectOptions& options)
{
    return inspect_image(read_static_image(file), options);
}

}  // namespace qor::host
