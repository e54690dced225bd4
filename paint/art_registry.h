// How art files make their bitmaps known to qorpaint.
//
// An art file defines a function that paints all bitmaps of a module and
// registers it under the module's file name with a static ArtRegistrar:
//
//     static const qor::paint::ArtRegistrar airspeed_art{"qorasp", paint_airspeed};
//
// One file may register several modules (two editions of one instrument).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "paint/indexed_bitmap.h"

namespace qor::paint {

using PaintFunction = std::function<std::vector<IndexedBitmap>()>;

class ArtRegistrar {
public:
    ArtRegistrar(std::string module, PaintFunction paint);
};

// Registered module names, sorted.
std::vector<std::string> registered_modules();

// Paints a module's bitmaps, sorted by id; every bitmap is checked writable.
// Unknown or twice-registered modules, ids outside 0x0001..0xffff and
// repeated ids are errors.
std::vector<IndexedBitmap> paint_module(std::string_view module);

// "qorasp_1000.bmp"
std::string bitmap_file_name(std::string_view module, std::uint32_t id);

// The resource script that names every bitmap of the module.
std::string resource_script(std::string_view module, const std::vector<IndexedBitmap>& bitmaps);

// Writes <module>_<id>.bmp for every bitmap, bitmaps.rc and
// <module>_contact.png into `directory`, creating it if needed.
void write_module(std::string_view module, const std::filesystem::path& directory);

}  // namespace qor::paint
