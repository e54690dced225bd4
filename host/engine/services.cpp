// The panel service table: the offered slots that lead into the running
// gauge and a trap in every other slot; both leave through the call guard.
#include "host/engine/services.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/engine/call_guard.h"
#include "host/engine/gauge_services.h"

namespace qor::host {

// The one way into the service handlers of GaugeServices. Arguments come as
// module addresses and words, however the module's code called.
struct ServiceDispatch {
    using A = const ModuleAddress*;

    template <class... P>
    static constexpr unsigned argument_count(void (GaugeServices::*)(P...))
    {
        return sizeof...(P);
    }
    // Each argument narrowed to the handler's parameter: an address stays,
    // a word keeps its low 32 bits.
    template <class... P>
    static void run(void (GaugeServices::*handler)(P...), GaugeServices& g, A a)
    {
        run(handler, g, a, std::index_sequence_for<P...>());
    }
    template <class... P, std::size_t... I>
    static void run(void (GaugeServices::*handler)(P...), GaugeServices& g, A a, std::index_sequence<I...>)
    {
        (g.*handler)(static_cast<P>(a[I])...);
    }

    // The words the slot's handler takes; 0 for a slot not offered.
    static constexpr unsigned handler_arguments(unsigned slot)
    {
        switch (slot) {
#define QOR_X(slot, name, handler) \
    case slot: return argument_count(&GaugeServices::handler);
            QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X
        }
        return 0;
    }

    static const OfferedService kOffered[];

    static void log(GaugeServices& g, unsigned slot)
    {
        g.log_service(slot);
    }
    static bool stopped(const GaugeServices& g)
    {
        return g.lifecycle_.stopped();
    }
    static void stop(GaugeServices& g, const EngineError& error)
    {
        g.lifecycle_.stop(error);
    }
    static void stop(GaugeServices& g, EngineErrorCode code, const std::string& detail)
    {
        g.lifecycle_.stop(g.gauge_.error(code, detail));
    }
    static void stop_unoffered(GaugeServices& g, unsigned slot)
    {
        g.lifecycle_.stop(EngineError::unoffered_slot(g.gauge_.module.path().string(), g.gauge_.name, slot));
    }
    static void stop_hung(GaugeServices& g, double seconds)
    {
        stop(g, EngineErrorCode::gauge_hung,
             "its code ran for more than " + std::to_string(seconds) + " s in one call");
    }
    static void stop_crashed(GaugeServices& g, int signal)
    {
        stop(g, EngineErrorCode::gauge_crashed, std::string(strsignal(signal)) + " in the module's code");
    }
    static void stop_stack_exhausted(GaugeServices& g)
    {
        stop(g, EngineErrorCode::gauge_crashed, "the module's code used up the stack (it calls itself without end?)");
    }
    static void stop_failed(GaugeServices& g, const char* what)
    {
        stop(g, EngineErrorCode::records_malformed, what);
    }
};

// The offered slots: how many words each takes and what it runs.
const OfferedService ServiceDispatch::kOffered[] = {
#define QOR_X(slot, name, handler) \
    {slot, handler_arguments(slot), #name, [](GaugeServices& g, A a) { run(&GaugeServices::handler, g, a); }},
    QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X
};

namespace {

// Every C++ object a service creates lives and dies in here.
bool dispatch(GaugeServices& gauge, const OfferedService& service, const ModuleAddress* arguments)
{
    try {
        ServiceDispatch::log(gauge, service.slot);
        service.run(gauge, arguments);
        return !ServiceDispatch::stopped(gauge);
    } catch (const EngineError& error) {
        ServiceDispatch::stop(gauge, error);
    } catch (const std::exception& error) {
        ServiceDispatch::stop_failed(gauge, error.what());
    } catch (...) {
        ServiceDispatch::stop_failed(gauge, "unknown failure in a service");
    }
    return false;
}

}  // namespace

const OfferedService* offered_service(unsigned slot)
{
    for (const OfferedService& service : ServiceDispatch::kOffered)
        if (service.slot == slot) return &service;
    return nullptr;
}

std::string service_label(Service service)
{
    const unsigned slot = static_cast<unsigned>(service);
    return "service slot " + std::to_string(slot) + " (" + offered_service(slot)->name + ")";
}

bool run_offered_service(GaugeServices& gauge, unsigned slot, const ModuleAddress* arguments)
{
    const OfferedService* service = offered_service(slot);
    if (!service) {
        ServiceDispatch::stop_unoffered(gauge, slot);
        return false;
    }
    if (ServiceDispatch::stopped(gauge)) return false;
    return dispatch(gauge, *service, arguments);
}

namespace {

[[noreturn]] void no_guard(unsigned slot)
{
    std::fprintf(stderr, "qorpanel: module code called service slot %u outside any call from the host\n", slot);
    std::abort();
}

GaugeServices& guarded_gauge(unsigned slot)
{
    void* owner = guarded_owner();
    if (!owner) no_guard(slot);
    return *static_cast<GaugeServices*>(owner);
}

// Nothing with a destructor is alive in the service's own frame when it jumps.
// The host's code from its first line: the watchdog never stops it halfway.
bool run_service(unsigned slot, const ModuleAddress* arguments)
{
    set_module_code_running(false);
    GaugeServices& gauge = guarded_gauge(slot);
    if (ServiceDispatch::stopped(gauge)) return false;
    if (stack_nearly_exhausted()) {
        ServiceDispatch::stop_stack_exhausted(gauge);
        return false;
    }
    if (!dispatch(gauge, *offered_service(slot), arguments)) return false;
    set_module_code_running(true);
    return true;
}

template <class T>
ModuleAddress as_argument(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return address_of(value);
    else
        return ModuleAddress{value};
}

template <unsigned Slot, class... Args>
QOR_HOST_ENTRY ServiceResult QOR_CALL offered(Args... args)
{
    static_assert(sizeof...(Args) == ServiceDispatch::handler_arguments(Slot),
                  "the module calls the slot with as many arguments as its handler takes");
    const ModuleAddress arguments[] = {as_argument(args)...};
    if (!run_service(Slot, arguments)) leave_guarded_call();
    return 0;
}

[[noreturn]] void stop_for_unoffered_slot(unsigned slot)
{
    set_module_code_running(false);
    ServiceDispatch::stop_unoffered(guarded_gauge(slot), slot);
    leave_guarded_call();
}

// One trap per slot, so the slot is known however the module called it.
template <unsigned Slot>
QOR_HOST_ENTRY void QOR_CALL unoffered()
{
    stop_for_unoffered_slot(Slot);
}

template <std::size_t... Slot>
PANEL_SERVICES make_table(std::index_sequence<Slot...>)
{
    const ServiceSlot traps[] = {&unoffered<Slot>...};
    static_assert(sizeof traps == sizeof(PANEL_SERVICES));
    PANEL_SERVICES table;
    std::memcpy(&table, traps, sizeof table);

#define QOR_X(slot, name, handler) table.name = &offered<slot>;
    QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X
    return table;
}

}  // namespace

PANEL_SERVICES* panel_services()
{
    static PANEL_SERVICES table = make_table(std::make_index_sequence<kServiceSlotCount>());
    return &table;
}

bool call_guarded(GaugeServices& gauge, void (*thunk)(void*), void* context)
{
    const GuardedCall call = run_guarded(&gauge, thunk, context);
    switch (call.end) {
    case GuardedCall::End::returned: return true;
    case GuardedCall::End::left: break;
    case GuardedCall::End::hung: ServiceDispatch::stop_hung(gauge, module_call_limit()); break;
    case GuardedCall::End::faulted: ServiceDispatch::stop_crashed(gauge, call.signal); break;
    }
    return false;
}

}  // namespace qor::host
