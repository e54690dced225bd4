// Module code run for a gauge, in this process or in the emulator.
#include "host/engine/module_code_runner.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <type_traits>

#include "host/engine/gauge_services.h"
#include "host/engine/services.h"
#include "host/loader/record_layout.h"

namespace qor::host {
namespace {

// Module code behind the guard. The call objects hold only pointers and
// numbers, so nothing with a destructor stands between guard and module.
template <class Fn, class... Args>
bool call_module(GaugeServices& services, Fn fn, Args... args)
{
    // The call object lives in this frame, between the guard and the module, so it must hold only
    // trivially destructible members. The arguments are copied into a tuple that std::apply
    // spreads back into the module function's parameters.
    struct Call {
        Fn fn;
        std::tuple<Args...> args;
        void operator()() { std::apply(fn, args); }
    } call{fn, {args...}};
    return call_guarded(services, call);
}

// The callers' results are written only when the call returned.
bool call_value_callback(GaugeServices& services, ModuleAddress code, ModuleAddress var, double& value)
{
    // The double goes into a field of the call object rather than a local in operator(), so that
    // it outlives the guarded call. It is copied to `value` only after call_guarded reports that
    // the call returned.
    struct Call {
        ValueCallback callback;
        MODULE_VAR* var;
        double result;
        void operator()() { result = callback(var); }
    } call{pointer_to<std::remove_pointer_t<ValueCallback>>(code), pointer_to<MODULE_VAR>(var), 0.0};
    if (!call_guarded(services, call)) return false;
    value = call.result;
    return true;
}

// The module's signed result is kept as an unsigned word here, and run_mouse_function casts it
// back. For example, -1 is stored as 0xFFFFFFFF and comes out as -1 again.
bool call_mouse_function(GaugeServices& services, ModuleAddress code, std::uint32_t position, std::uint32_t flags,
                         std::uint32_t& word)
{
    struct Call {
        MouseFunction function;
        std::uint32_t position;
        std::uint32_t flags;
        std::int32_t result;
        void operator()() { result = function(position, flags); }
    } call{pointer_to<std::remove_pointer_t<MouseFunction>>(code), position, flags, 0};
    if (!call_guarded(services, call)) return false;
    word = static_cast<std::uint32_t>(call.result);
    return true;
}

}  // namespace

// run_routine picks between the two routine kinds only by testing words == 1. A row with more
// words would have no CodeKind, and run_emulated could not pass its arguments.
static_assert(std::ranges::all_of(kGaugeRoutines, [](const GaugeRoutineRow& row) { return row.words <= 1; }),
              "a gauge routine takes no word or one");

ModuleCodeRunner::ModuleCodeRunner(const GaugeIdentity& gauge, GaugeLifecycle& lifecycle, GaugeServices& services)
    : gauge_(gauge), lifecycle_(lifecycle), services_(services)
{
}

bool ModuleCodeRunner::run_routine(GaugeRoutine which, std::uint64_t argument)
{
    const unsigned index = static_cast<unsigned>(which);
    // The header's routine table has one slot per routine, each gauge_.p bytes wide. The routine
    // with index i is therefore read i * gauge_.p bytes past the table's offset in the header
    // layout.
    const ModuleAddress routine =
        gauge_.memory.pointer(gauge_.header + gauge_header_layout(gauge_.p).routines + index * gauge_.p);
    // For a routine that takes no word, `argument` is dropped: the emulated call passes zero
    // arguments and the in-process call passes none.
    const bool with_word = gauge_routine(which).words == 1;
    return run_code(routine, with_word ? CodeKind::routine_with_word : CodeKind::routine, argument);
}

bool ModuleCodeRunner::run_module_routine(ModuleAddress routine)
{
    return run_code(routine, CodeKind::routine);
}

double ModuleCodeRunner::run_value_callback(ModuleAddress callback, ModuleAddress var)
{
    CodeResult result;
    // fail does not return, so result.value is read only when the callback ran to its end. By then
    // a stopped gauge already holds its error in the lifecycle, and fail throws on top of that.
    if (!run_code(callback, CodeKind::value_callback, var, 0, &result))
        fail(EngineErrorCode::gauge_stopped, "in a value callback");
    return result.value;
}

std::optional<std::int32_t> ModuleCodeRunner::run_mouse_function(ModuleAddress function, std::uint32_t position,
                                                                 std::uint32_t flags)
{
    CodeResult result;
    // Unlike a value callback, a mouse function that stopped the gauge is reported as an empty
    // result, not thrown.
    if (!run_code(function, CodeKind::mouse_function, position, flags, &result)) return std::nullopt;
    return static_cast<std::int32_t>(result.word);
}

void ModuleCodeRunner::fail(EngineErrorCode code, const std::string& detail) const
{
    gauge_.fail(code, detail);
}

// The executor is the module's: an emulated module's code is never entered
// natively.
bool ModuleCodeRunner::run_code(ModuleAddress code, CodeKind kind, std::uint64_t first, std::uint64_t second,
                                CodeResult* result)
{
    // A module with an emulator always runs there, even when the caller could have entered it
    // natively.
    if (gauge_.module.emulator()) return run_emulated(code, kind, first, second, result);
    return run_in_process(code, kind, first, second, result);
}

bool ModuleCodeRunner::run_emulated(ModuleAddress code, CodeKind kind, std::uint64_t first, std::uint64_t second,
                                    CodeResult* result)
{
    // Each argument is cut to its low 32 bits, the word the emulated code receives.
    std::uint32_t arguments[2] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second)};
    // Routines take 0 arguments and mouse functions take 2 (position, flags). Value callbacks and
    // one-word routines take 1: the variable's address or the word.
    const std::size_t count = kind == CodeKind::routine ? 0 : kind == CodeKind::mouse_function ? 2 : 1;
    const EmulatedCall call =
        gauge_.module.emulator()->call(code, std::span(arguments, count), kind == CodeKind::value_callback, &services_);
    switch (call.outcome) {
    case EmulatedCall::Outcome::returned:
        // The braced values fill CodeResult in field order: eax becomes the word and st0 the
        // value.
        if (result) *result = {call.eax, call.st0};
        return true;
    // The service that refused has already stopped the lifecycle, so nothing more is recorded
    // here.
    case EmulatedCall::Outcome::stopped_by_service: return false;
    case EmulatedCall::Outcome::fault:
        // A fault that landed on a trap slot is reported as a call to that slot, with module path
        // and gauge name, rather than as a crash.
        if (call.unoffered_slot)
            lifecycle_.stop(EngineError::unoffered_slot(gauge_.module.path().string(), gauge_.name,
                                                        *call.unoffered_slot, call.fault));
        else
            lifecycle_.stop(gauge_.error(EngineErrorCode::gauge_crashed, call.fault));
        return false;
    case EmulatedCall::Outcome::over_budget:
        lifecycle_.stop(gauge_.error(EngineErrorCode::gauge_hung, call.fault));
        return false;
    }
    // This is reached only for an outcome value outside the enumerators.
    return false;
}

bool ModuleCodeRunner::run_in_process(ModuleAddress code, CodeKind kind, std::uint64_t first, std::uint64_t second,
                                      CodeResult* result)
{
    CodeResult unused;
    // Routines pass no result pointer; `unused` takes the writes of the value and mouse paths so
    // they need no null checks.
    CodeResult& out = result ? *result : unused;
    switch (kind) {
    case CodeKind::routine: return call_module(services_, pointer_to<std::remove_pointer_t<PlainRoutine>>(code));
    case CodeKind::routine_with_word:
        return call_module(services_, pointer_to<std::remove_pointer_t<InstallRoutine>>(code),
                           static_cast<std::uint32_t>(first));
    case CodeKind::value_callback: return call_value_callback(services_, code, first, out.value);
    case CodeKind::mouse_function:
        return call_mouse_function(services_, code, static_cast<std::uint32_t>(first),
                                   static_cast<std::uint32_t>(second), out.word);
    }
    return false;
}

}  // namespace qor::host
