// Which gauge of which module: the module's records as the host reads them
// (through its memory, at its pointer width), where the gauge's header and
// root element lie once bound, and the errors that name the module file and
// the gauge. Every part of a GaugeInstance reads it; only its stages fill in
// the addresses and the resource handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/engine/engine_error.h"
#include "host/loader/module_image.h"

namespace qor::host {

struct GaugeIdentity {
    GaugeIdentity(const ModuleImage& module, std::string_view name)
        : module(module), memory(module.memory()), p(memory.pointer_size()), name(name)
    {
    }

    EngineError error(EngineErrorCode code, const std::string& detail) const
    {
        return EngineError(code, module.path().string(), name, detail);
    }
    [[noreturn]] void fail(EngineErrorCode code, const std::string& detail) const { throw error(code, detail); }

    const ModuleImage& module;
    ModuleMemory& memory;
    unsigned p;  // the module's pointer size
    std::string name;
    ModuleAddress header = 0;           // the gauge header, once found
    ModuleAddress root = 0;             // the root element, as the header names it at bind
    std::uint32_t resource_handle = 0;  // identifies the module; given to its install routine at start
};

}  // namespace qor::host
