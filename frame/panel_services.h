// The host's panel service table, as modules call it.
//
// The host stores the table's address in ImportTable before it calls any
// routine; the table and everything it points to belong to the host and live
// as long as the module is bound. A module calls a service by slot number: the
// slots below are the ones modules of this panel use. Results are never read.
#pragma once

#include "gauge_records.h"

namespace qor {

using ServiceResult = std::uint32_t;

// Slot 24: the host may look over the tree before installing it.
using ElementListQuery = ServiceResult(QOR_CALL*)(ELEMENT_HEADER* root);
// Slot 25: loads every bitmap by id from the module (a sprite's window at
// id + 3) and sets the root's image field.
using ElementListInstall = ServiceResult(QOR_CALL*)(ELEMENT_HEADER* root, std::uint32_t resource_handle);
// Slot 26.
using ElementListInitialize = ServiceResult(QOR_CALL*)(ELEMENT_HEADER* root);
// Slot 27: stores each variable's value, then calls its value callback.
using ElementListUpdate = ServiceResult(QOR_CALL*)(ELEMENT_HEADER* root);
// Slot 28.
using ElementListGenerate = ServiceResult(QOR_CALL*)(ELEMENT_HEADER* root, std::uint32_t phase);
// Slot 29: draws the tree in order, skipping IMAGE_HIDDEN elements.
using ElementListPlot = ServiceResult(QOR_CALL*)(ELEMENT_HEADER* root);
// Slot 31.
using ElementListKill = ServiceResult(QOR_CALL*)(ELEMENT_HEADER* root);
// Slot 32: sizes the outermost parent from the background size.
using MouseListInstall = ServiceResult(QOR_CALL*)(MOUSERECT* list, GAUGEHDR* gauge, PIXPOINT* background_size);
// Slot 33: the areas go live.
using MouseListRegister = ServiceResult(QOR_CALL*)(MOUSERECT* list, GAUGEHDR* gauge);
// Slot 34: the areas end.
using MouseListUnregister = ServiceResult(QOR_CALL*)(MOUSERECT* list, GAUGEHDR* gauge);
// Slot 38: binds a variable record to its token.
using InitializeVar = ServiceResult(QOR_CALL*)(MODULE_VAR* var);
// Slot 40: stores the token's current value in the record.
using LookupVar = ServiceResult(QOR_CALL*)(MODULE_VAR* var);

// A slot this panel never calls; the host fills it with something that stops
// the calling gauge.
using ServiceSlot = void(QOR_CALL*)();

inline constexpr unsigned kServiceSlotCount = 64;

struct PANEL_SERVICES {
    ServiceSlot slots_0_to_23[24];
    ElementListQuery element_list_query;            // 24
    ElementListInstall element_list_install;        // 25
    ElementListInitialize element_list_initialize;  // 26
    ElementListUpdate element_list_update;          // 27
    ElementListGenerate element_list_generate;      // 28
    ElementListPlot element_list_plot;              // 29
    ServiceSlot slot_30;
    ElementListKill element_list_kill;          // 31
    MouseListInstall mouse_list_install;        // 32
    MouseListRegister mouse_list_register;      // 33
    MouseListUnregister mouse_list_unregister;  // 34
    ServiceSlot slots_35_to_37[3];
    InitializeVar initialize_var;  // 38
    ServiceSlot slot_39;
    LookupVar lookup_var;  // 40
    ServiceSlot slots_41_to_63[kServiceSlotCount - 41];
};

static_assert(offsetof(PANEL_SERVICES, element_list_query) == 24 * sizeof(void*));
static_assert(offsetof(PANEL_SERVICES, element_list_kill) == 31 * sizeof(void*));
static_assert(offsetof(PANEL_SERVICES, initialize_var) == 38 * sizeof(void*));
static_assert(offsetof(PANEL_SERVICES, lookup_var) == 40 * sizeof(void*));
static_assert(sizeof(PANEL_SERVICES) == kServiceSlotCount * sizeof(void*));

}  // namespace qor
