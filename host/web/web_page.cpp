/*
 * Serves the page's files from a fixed table of four entries, each a path, its content type and
 * the bytes built into the program; find_page_file() looks a path up in that table.
 */
#include "host/web/web_page.h"

#include <algorithm>
#include <array>

namespace qor::host::web {

namespace page {
// Generated from host/web/page/ (see host/web/CMakeLists.txt).
extern const std::string_view live_html;
extern const std::string_view live_css;
extern const std::string_view live_js;
extern const std::string_view favicon_svg;
}  // namespace page

std::span<const PageFile> page_files()
{
    // A function-local static, built once on first call, so the span returned below stays valid
    // for the program's life.
    static const std::array<PageFile, 4> files = {{
        {"/", "text/html; charset=utf-8", page::live_html},
        {"/live.css", "text/css; charset=utf-8", page::live_css},
        {"/live.js", "text/javascript; charset=utf-8", page::live_js},
        {"/favicon.svg", "image/svg+xml", page::favicon_svg},
    }};
    return files;
}

const PageFile* find_page_file(std::string_view path)
{
    const auto files = page_files();
    const auto found =
        std::find_if(files.begin(), files.end(), [&](const PageFile& file) { return file.path == path; });
    // Paths must match exactly, so "/index.html" finds nothing.
    return found == files.end() ? nullptr : &*found;
}

}  // namespace qor::host::web
