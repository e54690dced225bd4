// Load errors and their messages.
#include <cstdio>

#include "host/loader/load_error.h"

#include "host/loader/byte_reader.h"
#include "host/loader/module_image.h"

namespace qor::host {

LoadError::LoadError(LoadErrorCode code, const std::filesystem::path& file, const std::string& detail)
    : std::runtime_error(file.string() + ": " + describe(code) + ": " + detail), code_(code), file_(file)
{
}

// This always throws, so callers may put it last in a function that returns a value.
void fail(LoadErrorCode code, const std::filesystem::path& file, const std::string& detail)
{
    throw LoadError(code, file, detail);
}

const Bitmap& ModuleImage::bitmap(std::uint32_t id) const
{
    const auto found = resources_.bitmaps.find(id);
    // An id absent from the resources throws bitmap_missing, naming the id in hex.
    if (found == resources_.bitmaps.end())
        fail(LoadErrorCode::bitmap_missing, path_, "no bitmap " + hex(id) + " in language 0x409");
    return found->second;
}

}  // namespace qor::host
