// Runs a gauge's module code with the executor its module was loaded for:
// natively behind the call guard (an in-process module, whose services come
// back through the service table), or in the module's emulator (whose
// service calls come back through GaugeServices as its ServiceHandler).
// Whatever the code does, only this gauge stops: a fault, a hang or a
// service that refused it ends the call and leaves the error in the
// lifecycle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/engine/gauge_code.h"
#include "host/engine/gauge_identity.h"
#include "host/engine/gauge_lifecycle.h"

namespace qor::host {

class GaugeServices;
enum class GaugeRoutine : unsigned;  // host/loader/record_layout.h

class ModuleCodeRunner final : public GaugeCode {
public:
    // `services` may be built after the runner: it is only reached once
    // module code runs.
    ModuleCodeRunner(const GaugeIdentity& gauge, GaugeLifecycle& lifecycle, GaugeServices& services);

    // The gauge header's routine; false when the gauge stopped inside.
    bool run_routine(GaugeRoutine which, std::uint64_t argument = 0);
    // Module init or deinit, by its address; false when the gauge stopped inside.
    bool run_module_routine(ModuleAddress routine);

    // GaugeCode: what the elements and mouse areas call.
    double run_value_callback(ModuleAddress callback, ModuleAddress var) override;
    std::optional<std::int32_t> run_mouse_function(ModuleAddress function, std::uint32_t position,
                                                   std::uint32_t flags) override;
    [[noreturn]] void fail(EngineErrorCode code, const std::string& detail) const override;

private:
    enum class CodeKind { routine, routine_with_word, value_callback, mouse_function };
    struct CodeResult {
        std::uint32_t word = 0;  // a mouse function's result
        double value = 0;        // a value callback's result
    };
    // False when the gauge stopped inside (the error is then the lifecycle's).
    bool run_code(ModuleAddress code, CodeKind kind, std::uint64_t first = 0, std::uint64_t second = 0,
                  CodeResult* result = nullptr);
    bool run_emulated(ModuleAddress code, CodeKind kind, std::uint64_t first, std::uint64_t second, CodeResult* result);
    bool run_in_process(ModuleAddress code, CodeKind kind, std::uint64_t first, std::uint64_t second,
                        CodeResult* result);

    const GaugeIdentity& gauge_;
    GaugeLifecycle& lifecycle_;
    GaugeServices& services_;
};

}  // namespace qor::host
