// The one bounded reader: every field of a module file, and every record of
// a module in memory, is read through a ByteReader over a ModuleMemory view
// (a file's bytes, a loaded image, the emulator's memory).
//
// Offsets and lengths are widened to 64 bits before they are compared with
// what the memory holds, so no value in the file can wrap the check, and
// values are copied out with memcpy rather than through casted pointers. A
// read that does not fit throws a LoadError with the reader's error code,
// naming the field and the offset.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <type_traits>

#include "host/loader/module_image.h"
#include "host/loader/module_memory.h"
#include "host/panel/hex_text.h"

namespace qor::host {

[[noreturn]] void fail(LoadErrorCode code, const std::filesystem::path& file, const std::string& detail);

class ByteReader {
public:
    // Over bytes held in one piece: offsets count from the first byte.
    // `context` prefixes every error detail ("section .rsrc", "bitmap 0x1000").
    ByteReader(std::span<const std::uint8_t> bytes, const std::filesystem::path& file, LoadErrorCode out_of_range,
               std::string context = {})
        : bytes_(bytes), file_(&file), out_of_range_(out_of_range), context_(std::move(context))
    {
    }
    // Over a module's memory, which the reader does not own: addresses are
    // the module's, and a read must lie inside the module.
    ByteReader(const ModuleMemory& memory, const std::filesystem::path& file, LoadErrorCode out_of_range,
               std::string context = {})
        : module_(&memory), file_(&file), out_of_range_(out_of_range), context_(std::move(context))
    {
    }

    const ModuleMemory& memory() const { return module_ ? *module_ : bytes_; }
    // The bytes of a reader over bytes (empty over a module's memory).
    std::uint64_t size() const { return bytes_.bytes().size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_.bytes(); }
    const std::filesystem::path& file() const { return *file_; }
    LoadErrorCode out_of_range_code() const { return out_of_range_; }

    bool fits(std::uint64_t offset, std::uint64_t length) const { return memory().contains(offset, length); }

    void require(std::uint64_t offset, std::uint64_t length, const char* field) const
    {
        if (fits(offset, length)) return;
        if (module_) fail(out_of_range_, field, hex(length) + " bytes at " + hex(offset) + " lie outside the module");
        fail(out_of_range_, field,
             "needs " + hex(length) + " bytes at offset " + hex(offset) + " but only " + hex(size()) + " are there");
    }

    template <class T>
    T read(std::uint64_t offset, const char* field) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        require(offset, sizeof(T), field);
        T value;
        memory().read(offset, &value, sizeof(T));
        return value;
    }

    std::uint8_t u8(std::uint64_t offset, const char* field) const { return read<std::uint8_t>(offset, field); }
    std::uint16_t u16(std::uint64_t offset, const char* field) const { return read<std::uint16_t>(offset, field); }
    std::uint32_t u32(std::uint64_t offset, const char* field) const { return read<std::uint32_t>(offset, field); }
    std::int32_t i32(std::uint64_t offset, const char* field) const { return read<std::int32_t>(offset, field); }
    // A pointer at the memory's pointer width, widened.
    std::uint64_t pointer(std::uint64_t offset, const char* field) const
    {
        return memory().pointer_size() == 4 ? std::uint64_t{u32(offset, field)} : read<std::uint64_t>(offset, field);
    }

    // Bytes in place; a reader over bytes only.
    std::span<const std::uint8_t> span(std::uint64_t offset, std::uint64_t length, const char* field) const
    {
        require(offset, length, field);
        return bytes().subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

    // A reader over [offset, offset + length) that reports its own code and context.
    ByteReader sub(std::uint64_t offset, std::uint64_t length, const char* field, LoadErrorCode out_of_range,
                   std::string context) const
    {
        return ByteReader(span(offset, length, field), *file_, out_of_range, std::move(context));
    }

    // The same memory, errors under another context.
    ByteReader in(std::string context) const
    {
        ByteReader reader(*this);
        reader.context_ = std::move(context);
        return reader;
    }

    // Throws `code` with the reader's context and `field` in the detail.
    [[noreturn]] void fail(LoadErrorCode code, const std::string& field, const std::string& what) const
    {
        host::fail(code, *file_, (context_.empty() ? std::string() : context_ + ": ") + field + ": " + what);
    }

private:
    ByteMemory bytes_;
    const ModuleMemory* module_ = nullptr;
    const std::filesystem::path* file_;
    LoadErrorCode out_of_range_;
    std::string context_;
};

}  // namespace qor::host
