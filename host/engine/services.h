// The host's panel service table and the guard around every call into
// module code.
//
// A module reaches the host only through the table whose address the engine
// writes into its ImportTable. The offered slots lead into the gauge
// that is running module code; every other slot holds a trap of its own that
// stops that gauge with an error naming the slot. A stdcall callee cannot
// know how many arguments it was given, so a trap never returns: it jumps
// back to the guard set around the module call (longjmp), skipping the
// module's frames. Frames between a guard and the module code it calls
// therefore hold nothing with a destructor, and the offered services finish
// all their C++ work before they jump or return.
#pragma once

#include <cstddef>
#include <string>

#include "frame/panel_services.h"
#include "host/engine/call_guard.h"
#include "host/loader/module_memory.h"

// Windows code calls us with only 4-byte stack alignment; SSE code built for
// Linux expects 16, so every entry point module code can reach realigns.
#if defined(__i386__)
#define QOR_HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QOR_HOST_ENTRY
#endif

namespace qor::host {

class GaugeServices;

// The services the host offers, one row each: the slot, the service's name
// (its field in PANEL_SERVICES) and the GaugeServices handler that runs it.
// The list yields the offered slots, the table modules call, the dispatch
// both executors use (the handler's parameters give the argument count, which
// must be the arity of the slot's type in PANEL_SERVICES: checked when the
// table is built) and the names in every check and message. A slot not
// listed holds a trap.
#define QOR_OFFERED_SERVICES(X)                         \
    X(24, element_list_query, query_elements)           \
    X(25, element_list_install, install_elements)       \
    X(26, element_list_initialize, initialize_elements) \
    X(27, element_list_update, update_elements)         \
    X(28, element_list_generate, generate_elements)     \
    X(29, element_list_plot, plot_elements)             \
    X(31, element_list_kill, kill_elements)             \
    X(32, mouse_list_install, install_mouse_list)       \
    X(33, mouse_list_register, register_mouse_list)     \
    X(34, mouse_list_unregister, unregister_mouse_list) \
    X(38, initialize_var, initialize_variable)          \
    X(40, lookup_var, look_up_variable)

enum class Service : unsigned {
#define QOR_X(slot, name, handler) name = slot,
    QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X
};

inline constexpr unsigned kOfferedServiceSlots[] = {
#define QOR_X(slot, name, handler) slot,
    QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X
};

// Each offered slot is where the module's PANEL_SERVICES has its field.
#define QOR_X(slot, name, handler) \
    static_assert(offsetof(PANEL_SERVICES, name) == (slot) * sizeof(void*), #name " is not at slot " #slot);
QOR_OFFERED_SERVICES(QOR_X)
#undef QOR_X

// The one table every bound module points to; services find their gauge
// through the guard.
PANEL_SERVICES* panel_services();

// An offered slot: how many 32-bit words (or pointers) it takes, its name and
// what it runs. Both executors call the services through this table.
struct OfferedService {
    unsigned slot;
    unsigned arguments;
    const char* name;
    void (*run)(GaugeServices&, const ModuleAddress* arguments);
};
// nullptr for a slot the host does not offer.
const OfferedService* offered_service(unsigned slot);
// "service slot 27 (element_list_update)", for messages.
std::string service_label(Service service);
// Runs the slot for `gauge` (a slot not offered stops it); false when the
// gauge is stopped afterwards. For module code that runs in the emulator.
bool run_offered_service(GaugeServices& gauge, unsigned slot, const ModuleAddress* arguments);

// Runs module code for `gauge`: `thunk(context)` must call into the module
// and hold nothing with a destructor. False when the gauge was stopped inside
// (by a trap, or by a service that failed); the error is then the gauge's.
bool call_guarded(GaugeServices& gauge, void (*thunk)(void*), void* context);

template <class Call>
bool call_guarded(GaugeServices& gauge, Call& call)
{
    return call_guarded(
        gauge, [](void* context) { (*static_cast<Call*>(context))(); }, &call);
}

}  // namespace qor::host
