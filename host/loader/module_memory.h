// A module's memory as the host reads and writes it: addresses are the
// module's own (a pointer value in this process for an in-process module, a
// 32-bit address in the emulator for an emulated one) and records are read
// at the module's pointer width through record_layout.h.
//
// read() and write() take the caller's word that the range is valid: check
// module pointers with contains() first. The host's own records handed to the
// module (the background image record) are valid too, though contains() says
// nothing about them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

namespace qor::host {

using ModuleAddress = std::uint64_t;

class ModuleMemory {
public:
    virtual ~ModuleMemory() = default;

    virtual unsigned pointer_size() const = 0;
    // True when [address, address + size) lies inside the module's image.
    virtual bool contains(ModuleAddress address, std::uint64_t size) const = 0;
    virtual void read(ModuleAddress address, void* out, std::size_t size) const = 0;
    virtual void write(ModuleAddress address, const void* in, std::size_t size) = 0;

    template <class T>
    T load(ModuleAddress address) const
    {
        T value;
        read(address, &value, sizeof value);
        return value;
    }
    template <class T>
    void store(ModuleAddress address, T value)
    {
        write(address, &value, sizeof value);
    }

    std::uint32_t word(ModuleAddress a) const { return load<std::uint32_t>(a); }
    std::int32_t int32(ModuleAddress a) const { return load<std::int32_t>(a); }
    double float64(ModuleAddress a) const { return load<double>(a); }
    float float32(ModuleAddress a) const { return load<float>(a); }
    ModuleAddress pointer(ModuleAddress a) const
    {
        return pointer_size() == 4 ? ModuleAddress{word(a)} : load<std::uint64_t>(a);
    }
    void set_word(ModuleAddress a, std::uint32_t v) { store(a, v); }
    void set_pointer(ModuleAddress a, ModuleAddress v)
    {
        if (pointer_size() == 4)
            store(a, static_cast<std::uint32_t>(v));
        else
            store(a, std::uint64_t{v});
    }
};

// Bytes held in one piece (a file, a section of one) as memory: an address is
// an offset from the first byte. Read only.
class ByteMemory final : public ModuleMemory {
public:
    explicit ByteMemory(std::span<const std::uint8_t> bytes = {}, unsigned pointer_size = 4)
        : bytes_(bytes), pointer_size_(pointer_size)
    {
    }

    unsigned pointer_size() const override { return pointer_size_; }
    // Widened to 64 bits, so no offset or length can wrap the check.
    bool contains(ModuleAddress address, std::uint64_t size) const override
    {
        return address <= bytes_.size() && size <= bytes_.size() - address;
    }
    void read(ModuleAddress address, void* out, std::size_t size) const override
    {
        if (!contains(address, size)) throw std::out_of_range("read past the end of the bytes");
        std::memcpy(out, bytes_.data() + address, size);
    }
    void write(ModuleAddress, const void*, std::size_t) override
    {
        throw std::logic_error("bytes read from a file are not written");
    }

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
    unsigned pointer_size_;
};

// A pointer of this process as a module address, and back.
inline ModuleAddress address_of(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}
template <class T>
T* pointer_to(ModuleAddress a)
{
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(a));
}

}  // namespace qor::host
