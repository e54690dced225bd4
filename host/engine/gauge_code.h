// What the rooms of a gauge (its elements, its mouse areas) need of its
// module code: run behind the guard in this process or in the emulator
// (ModuleCodeRunner), with errors that name the module and the gauge. The
// narrow view keeps them from reaching the services or the lifecycle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/engine/engine_error.h"
#include "host/loader/module_memory.h"

namespace qor::host {

class GaugeCode {
public:
    // The value callback's answer for the variable record; throws
    // EngineError (gauge_stopped) when the gauge stopped inside it.
    virtual double run_value_callback(ModuleAddress callback, ModuleAddress var) = 0;
    // The mouse function's result; nothing when the gauge stopped inside it.
    virtual std::optional<std::int32_t> run_mouse_function(ModuleAddress function, std::uint32_t position,
                                                           std::uint32_t flags) = 0;
    // Throws EngineError naming the module and the gauge.
    [[noreturn]] virtual void fail(EngineErrorCode code, const std::string& detail) const = 0;

protected:
    ~GaugeCode() = default;
};

}  // namespace qor::host
