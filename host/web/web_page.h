// The live view's page: the files under host/web/page/, embedded in the
// program at build time, and served as they are. The page loads nothing but
// these files and the server's own endpoints.
#pragma once

#include <span>
#include <string_view>

namespace qor::host::web {

struct PageFile {
    std::string_view path;  // where it is served: "/", "/live.js"
    std::string_view content_type;
    std::string_view bytes;
};

std::span<const PageFile> page_files();

// The file served at `path`, or nullptr.
const PageFile* find_page_file(std::string_view path);

}  // namespace qor::host::web
