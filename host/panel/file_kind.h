// What kind of file a path names, for refusing the kinds a command cannot
// read or replace: reading a FIFO blocks until someone writes to it, a
// character device reads as empty or without end, and a device replaced by
// an output file is lost to whoever used it.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace qor::host {

// "a directory", "a FIFO", ... for anything but a regular file.
inline const char* file_kind_name(mode_t mode)
{
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Why `file` (symlinks followed) cannot be read as a regular file:
// "is a FIFO, not a regular file", "does not exist", ...; nothing when it can
// be opened without blocking. Checked before opening, so that a FIFO is never
// opened.
inline std::optional<std::string> not_a_readable_file(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT) return "does not exist";
        return std::strerror(error);
    }
    if (!S_ISREG(status.st_mode)) return std::string("is ") + file_kind_name(status.st_mode) + ", not a regular file";
    return std::nullopt;
}

}  // namespace qor::host
