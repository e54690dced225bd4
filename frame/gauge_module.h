// What every gauge module is made of besides its own records: the exported
// tables, the one empty module routine and the seven standard gauge routines.
//
// A module file declares its gauge header, mouse rectangle list and (where it
// has one) its start-up variable record, stamps out StandardRoutines with
// them, and defines Linkage. ImportTable, the empty routine and the library
// entry point come from module_entry.cpp, compiled into every module.
#pragma once

#include "gauge_records.h"
#include "panel_services.h"

extern "C" {
extern QOR_EXPORTED qor::IMPORT_TABLE ImportTable;
extern QOR_EXPORTED qor::LINKAGE Linkage;
}

namespace qor {

// Module init and deinit: nothing to set up or release.
void QOR_CALL module_init_deinit();

// Every module's Linkage: the empty routine as init and deinit, and its one
// gauge followed by the zero that ends the list.
constexpr LINKAGE module_linkage(GAUGEHDR& gauge)
{
    return {
        .module_id = kModuleId,
        .module_init = module_init_deinit,
        .module_deinit = module_init_deinit,
        .flags = 0,
        .module_priority = 0,
        .module_version = 0,
        .gauge_list = {&gauge, nullptr},
    };
}

// The seven routines the gauge header names. Each module instantiates its
// own copy; they differ only in the records they pass to the host.
// startup_var, when given, is bound with initialize_var before the element
// list is initialised.
template <GAUGEHDR& gauge, MOUSERECT* mouse_rects, MODULE_VAR* startup_var = nullptr>
struct StandardRoutines {
    // The gauge header that names these routines.
    static constexpr GAUGEHDR header(const char* gauge_name, ELEMENT_HEADER** root_cell, std::uint32_t default_width_mm)
    {
        GAUGEHDR header{
            .gauge_header_version = kGaugeHeaderVersion,
            .gauge_name = gauge_name,
            .elements_list = root_cell,
            .reserved = 0,
            .default_width_mm = default_width_mm,
        };
        set_routines(header);
        return header;
    }

    // Each routine below into the header's field of its name.
    static constexpr void set_routines(GAUGEHDR& header);

    static PANEL_SERVICES* host() { return ImportTable.services; }
    static ELEMENT_HEADER* root() { return *gauge.elements_list; }

    static void QOR_CALL query() { host()->element_list_query(root()); }

    // The background size comes from the image record the host has just
    // attached to the root, so the mouse list must follow element install.
    static void QOR_CALL install(std::uint32_t resource_handle)
    {
        host()->element_list_install(root(), resource_handle);
        IMAGE* background = reinterpret_cast<STATIC_IMAGE_ELEMENT*>(root())->image;
        host()->mouse_list_install(mouse_rects, &gauge, &background->dim);
        host()->mouse_list_register(mouse_rects, &gauge);
    }

    static void QOR_CALL initialize()
    {
        if constexpr (startup_var != nullptr) host()->initialize_var(startup_var);
        host()->element_list_initialize(root());
    }

    static void QOR_CALL update() { host()->element_list_update(root()); }

    static void QOR_CALL generate(std::uint32_t phase) { host()->element_list_generate(root(), phase); }

    static void QOR_CALL draw() { host()->element_list_plot(root()); }

    // Click areas go before the elements they lie over.
    static void QOR_CALL kill()
    {
        host()->mouse_list_unregister(mouse_rects, &gauge);
        host()->element_list_kill(root());
    }
};

template <GAUGEHDR& gauge, MOUSERECT* mouse_rects, MODULE_VAR* startup_var>
constexpr void StandardRoutines<gauge, mouse_rects, startup_var>::set_routines(GAUGEHDR& header)
{
#define QOR_X(name, type, words) header.name##_routine = name;
    QOR_GAUGE_ROUTINES(QOR_X)
#undef QOR_X
}

}  // namespace qor
