/*
 * Finds a separately built library of the program and returns the address of one of its symbols.
 * It looks first beside the running executable, then under QOR_PART_DIR relative to it. The first
 * place where the file exists is loaded. A failure to load that file or to find the entry throws
 * at once rather than trying the next place.
 */
#include "host/cli/program_part.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qor::host::cli {

void* open_program_part(const char* file, const char* entry, const char* what)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // If /proc/self/exe cannot be read, ec is set and the path is empty, so both places below
    // become relative to the working directory.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = program.parent_path();
    // QOR_PART_DIR: where the installed program's parts are, from its own
    // folder (bin/ -> lib/<arch>/qorpanel).
    const fs::path places[] = {folder / file, folder / QOR_PART_DIR / file};
    std::string tried;
    for (const fs::path& place : places) {
        // An error while checking also counts as absent; each absent path is added to the list
        // named in the final error.
        if (!fs::exists(place, ec)) {
            tried += (tried.empty() ? "" : ", ") + place.lexically_normal().string();
            continue;
        }
        // RTLD_NOW resolves all of the library's symbols here, so a missing dependency fails at
        // this call rather than at first use; RTLD_LOCAL keeps its symbols from resolving
        // references in libraries loaded later.
        void* library = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(
                fmt::format("cannot load {}, which {} needs: {}", place.string(), what, ::dlerror()));
        void* address = ::dlsym(library, entry);
        if (!address)
            throw std::runtime_error(fmt::format("{} has no {}, which {} needs", place.string(), entry, what));
        // The handle is never closed, so the library stays loaded and the returned address stays
        // valid for the rest of the process.
        return address;
    }
    throw std::runtime_error(fmt::format("{} is missing, which {} needs (looked for {})", file, what, tried));
}

}  // namespace qor::host::cli
