// A module file read without running it: the bytes, which format they are,
// and the resources inside. Used by ModuleImage::open before anything runs,
// and by tools that look into a module of either build (a .gau in the x86_64
// build, an i386 .so in the x86_64 build).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "host/loader/module_image.h"

namespace qor::host {

// No gauge module comes anywhere near this; anything larger is refused unread.
inline constexpr std::uint64_t kMaxModuleFileSize = 64u << 20;

// The whole file. file_unreadable, or not_a_module when it is larger than
// kMaxModuleFileSize.
std::vector<std::uint8_t> read_module_file(const std::filesystem::path& file);

// From the first bytes: an ELF file or an MZ/PE file. An empty file, or one
// that ends inside the magic, is truncated; anything else is not_a_module.
ModuleFormat identify_module(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// Bitmaps and version of a .so or .gau of either machine, validated the same
// way ModuleImage::open validates them, without loading the module.
ModuleResources read_module_resources(const std::filesystem::path& file);

}  // namespace qor::host
