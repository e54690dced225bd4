// The web view's page: one self-contained HTML document with its style and
// script inline, loading nothing but the server's own endpoints.
#pragma once

#include <string_view>

namespace qor::host::web {

std::string_view live_page_html();

}  // namespace qor::host::web
