// The host's panel service table and the guard around every call into
// module code.
//
// A module reaches the host only through the table whose address the engine
// writes into its ImportTable. The twelve offered slots lead into the gauge
// that is running module code; every other slot holds a trap of its own that
// stops that gauge with an error naming the slot. A stdcall callee cannot
// know how many arguments it was given, so a trap never returns: it jumps
// back to the guard set around the module call (longjmp), skipping the
// module's frames. Frames between a guard and the module code it calls
// therefore hold nothing with a destructor, and the offered services finish
// all their C++ work before they jump or return.
#pragma once

#include "frame/panel_services.h"
#include "host/loader/module_memory.h"

// Windows code calls us with only 4-byte stack alignment; SSE code built for
// Linux expects 16, so every entry point module code can reach realigns.
#if defined(__i386__)
#define QOR_HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QOR_HOST_ENTRY
#endif

namespace qor::host {

class GaugeInstance;

// The one table every bound module points to; services find their gauge
// through the guard.
PANEL_SERVICES* panel_services();

// The slots the host offers.
inline constexpr unsigned kOfferedServiceSlots[] = {24, 25, 26, 27, 28, 29, 31, 32, 33, 34, 38, 40};

// An offered slot: how many 32-bit words (or pointers) it takes, its name and
// what it runs. Both executors call the services through this table.
struct OfferedService {
    unsigned slot;
    unsigned arguments;
    const char* name;
    void (*run)(GaugeInstance&, const ModuleAddress* arguments);
};
// nullptr for a slot the host does not offer.
const OfferedService* offered_service(unsigned slot);
// Runs the slot for `gauge` (a slot not offered stops it); false when the
// gauge is stopped afterwards. For module code that runs in the emulator.
bool run_offered_service(GaugeInstance& gauge, unsigned slot, const ModuleAddress* arguments);

// Runs module code for `gauge`: `thunk(context)` must call into the module
// and hold nothing with a destructor. False when the gauge was stopped inside
// (by a trap, or by a service that failed); the error is then the gauge's.
bool call_guarded(GaugeInstance& gauge, void (*thunk)(void*), void* context);

// How long module code may run in one call from the host before a watchdog
// interrupts it and stops its gauge (gauge_hung). 5 seconds unless set.
void set_module_call_limit(double seconds);

template <class Call>
bool call_guarded(GaugeInstance& gauge, Call& call)
{
    return call_guarded(gauge, [](void* context) { (*static_cast<Call*>(context))(); }, &call);
}

}  // namespace qor::host
