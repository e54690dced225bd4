// The two ways a module file comes into this process, behind ModuleImage::open.
#pragma once

#include <filesystem>
#include <memory>

#include "host/loader/elf_file.h"
#include "host/loader/module_image.h"
#include "host/loader/pe_file.h"

namespace qor::host {

// dlopen, after the file has been checked and found to be of this
// process's class and machine.
std::unique_ptr<ModuleImage> open_elf_module(const std::filesystem::path& file, ElfFile elf);

// Our own PE loader (32-bit builds); elsewhere wrong_architecture.
std::unique_ptr<ModuleImage> open_pe_module(const std::filesystem::path& file, PeFile pe);

}  // namespace qor::host
