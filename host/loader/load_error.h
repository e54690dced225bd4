// What can go wrong with a module file: the codes, their texts and the
// error that carries them.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/panel/error_family.h"

namespace qor::host {

// What went wrong with a module file. Tests compare codes, never messages.
#define QOR_LOAD_ERRORS(X)                                            \
    X(file_unreadable, "cannot read the file")                        \
    X(not_a_module, "not a gauge module")                             \
    X(wrong_architecture, "built for another machine")                \
    X(truncated, "file ends inside a header or section")              \
    X(malformed_header, "malformed header")                           \
    X(section_out_of_range, "section lies outside the file or image") \
    X(relocation_out_of_range, "relocation lies outside the image")   \
    X(unknown_relocation, "unknown relocation type")                  \
    X(imports_present, "the module imports from other libraries")     \
    X(export_missing, "a required export is missing")                 \
    X(resource_out_of_range, "resource lies outside its section")     \
    X(resource_malformed, "malformed resource directory")             \
    X(bitmap_missing, "bitmap not found in the module")               \
    X(bitmap_malformed, "malformed bitmap")                           \
    X(version_malformed, "malformed version resource")                \
    X(entry_point_failed, "the library entry point refused to load")  \
    X(wrong_identifier, "wrong module or import table identifier")    \
    X(gauge_not_found, "no gauge of that name in the module")         \
    X(record_out_of_range, "a record points outside the module")      \
    X(list_too_long, "a list has no end or is cyclic")                \
    X(dlopen_failed, "the dynamic loader refused the file")           \
    X(map_failed, "cannot map the module image into memory")          \
    X(code_refused, "the module's code holds an instruction the sandbox refuses")

// Expands to enum class LoadErrorCode, numbered from 0 in row order, and describe(), which indexes
// the texts by that number. Because both come from the same rows, reordering or inserting a row
// keeps each code paired with its text. A value outside the rows describes as "unknown error".
QOR_ERROR_FAMILY(LoadErrorCode, QOR_LOAD_ERRORS)

// "<file>: <what>: <detail>"
class LoadError : public std::runtime_error {
public:
    // detail should say which record, field or id failed, because the code's text alone names only
    // the kind of failure.
    LoadError(LoadErrorCode code, const std::filesystem::path& file, const std::string& detail);
    LoadErrorCode code() const { return code_; }
    const std::filesystem::path& file() const { return file_; }

private:
    // This is what tests compare. Changing a row's text never breaks them, but renaming or
    // removing a code does.
    LoadErrorCode code_;
    // This keeps the module's path as a path, apart from the flattened what() string.
    std::filesystem::path file_;
};

}  // namespace qor::host
