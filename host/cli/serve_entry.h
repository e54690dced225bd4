// The serve command lives in a library of its own, qorpanel-web.so, with
// the web layer: cpp-httplib and OpenSSL are loaded only when a panel is
// served, not at every start of qorpanel.
#pragma once

#include "host/cli/command_line.h"

namespace qor::host::cli {

inline constexpr const char* kServePart = "qorpanel-web.so";
inline constexpr const char* kServeEntry = "qorpanel_serve";

}  // namespace qor::host::cli

// Runs `qorpanel serve` with its parsed arguments; the library's one entry.
extern "C" int qorpanel_serve(const qor::host::cli::Arguments& arguments);
