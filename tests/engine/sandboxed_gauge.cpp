// The hand-made emulated gauge of the engine's and the worker's tests.
#include "tests/engine/sandboxed_gauge.h"

#include <string>

namespace qor::host::sandboxed {

PeTemplate::Built sandboxed_gauge_built(const Bytes& update_prefix, bool with_mouse_function, const Bytes& data_tail)
{
    PeTemplate t;
    // Padding fills the first kRoutinesOffset bytes with the x86 breakpoint byte, so no routine
    // starts at the section's start.
    t.code.resize(kRoutinesOffset, 0xCC);
    std::uint32_t routines[7];
    const auto add = [&](int index, const Code& code) {
        // Each routine's address is absolute (kCode plus its offset), as the header stores it.
        routines[index] = kCode + static_cast<std::uint32_t>(t.code.size());
        t.code.insert(t.code.end(), code.get().begin(), code.get().end());
    };
    // The indices follow the header's routine order: query, install, initialize, update, generate,
    // draw, kill. Each routine pushes the root and calls its service slot, as the fixture's
    // routines do.
    add(0, Code().push(kRoot).service(24).ret());
    // Install loads the root's image pointer from root + 60 and adds 4 to reach its dimensions. It
    // then installs and registers the mouse list, and ret 4 drops its one argument.
    add(1, Code()
               .push_argument()
               .push(kRoot)
               .service(25)
               .bytes({0x8B, 0x0D})
               .word(kRoot + 60)
               .bytes({0x83, 0xC1, 0x04, 0x51})  // push [root.image] + 4
               .push(kHeader)
               .push(kMouseList)
               .service(32)
               .push(kHeader)
               .push(kMouseList)
               .service(33)
               .ret(4));
    add(2, Code().push(kRoot).service(26).ret());
    Code update;
    // The test's bytes run before the update's own service call.
    for (std::uint8_t b : update_prefix) update.bytes({b});
    add(3, update.push(kRoot).service(27).ret());
    add(4, Code().push_argument().push(kRoot).service(28).ret(4));
    add(5, Code().push(kRoot).service(29).ret());
    // Kill unregisters the mouse list before killing the elements.
    add(6, Code().push(kHeader).push(kMouseList).service(34).push(kRoot).service(31).ret());
    const std::uint32_t mouse_function = kCode + static_cast<std::uint32_t>(t.code.size());
    // The mouse function sits right after the seven routines. It adds its two arguments and pops
    // both.
    const Bytes adds = {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44,
                        0x24, 0x08, 0xC2, 0x08, 0x00};  // eax = [esp+4] + [esp+8]; ret 8
    t.code.insert(t.code.end(), adds.begin(), adds.end());

    // The buffer lays out the name at 0, the cell holding the root at 0x10, the header at 0x20,
    // the root at 0x80 and the mouse list at 0xD0. These offsets match kName, kCell, kHeader,
    // kRoot and kMouseList.
    Bytes data(0x1A0, 0);
    const std::string name = "sandboxed";
    std::copy(name.begin(), name.end(), data.begin());
    loader_test::put32(data, 0x10, kRoot);
    const std::uint32_t header = 0x20;
    loader_test::put32(data, header, kGaugeHeaderVersion);
    loader_test::put32(data, header + 4, kName);
    loader_test::put32(data, header + 8, kCell);
    for (int i = 0; i < 7; ++i) loader_test::put32(data, header + 12 + 4 * i, routines[i]);
    loader_test::put32(data, header + 44, 57);
    const std::uint32_t root = 0x80;
    loader_test::put32(data, root + 4, 0x1000);    // background bitmap
    loader_test::put32(data, root + 32, kHeader);  // gauge header
    loader_test::put32(data, root + 48, IMAGE_USE_TRANSPARENCY);
    // Mouse records are 44 bytes each. Without a child, mouse is not advanced, so the end record
    // sits directly after the parent.
    std::uint32_t mouse = 0xD0;
    loader_test::put32(data, mouse, MOUSE_RECT_PARENT);
    loader_test::put32(data, mouse + 20, static_cast<std::uint32_t>(CURSOR_NONE));
    if (with_mouse_function) {
        mouse += 44;
        loader_test::put32(data, mouse, MOUSE_RECT_CHILD);
        loader_test::put32(data, mouse + 12, 6);  // the 6 x 3 background
        loader_test::put32(data, mouse + 16, 3);
        loader_test::put32(data, mouse + 20, static_cast<std::uint32_t>(CURSOR_HAND));
        loader_test::put32(data, mouse + 28, MOUSE_LEFTSINGLE);
        loader_test::put32(data, mouse + 36, mouse_function);
    }
    loader_test::put32(data, mouse + 44, MOUSE_RECT_END_PARENT);
    loader_test::put32(data, mouse + 44 + 20, static_cast<std::uint32_t>(CURSOR_NONE));
    loader_test::put32(data, mouse + 88 + 20, static_cast<std::uint32_t>(CURSOR_NONE));
    if (!data_tail.empty()) {
        // Padding to kDataTailRva - kRecords makes the tail start exactly at kDataTailRva. The
        // 0x1A0 bytes before it are far short of that page.
        data.resize(kDataTailRva - kRecords, 0);
        data.insert(data.end(), data_tail.begin(), data_tail.end());
    }
    t.gauge_data = data;
    // This RVA tells the loader where the gauge header is, at offset 0x20 of the records.
    t.gauge_header_rva = kRecords + header;
    return t.build();
}

Bytes sandboxed_gauge(const Bytes& update_prefix, bool with_mouse_function)
{
    // Only the image bytes are returned, built with no data tail.
    return sandboxed_gauge_built(update_prefix, with_mouse_function).bytes;
}

}  // namespace qor::host::sandboxed
