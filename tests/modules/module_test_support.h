// Loading a built gauge module as a file and looking at it the way a host
// does: through its two exported symbols, the records they lead to, and a
// recording service table that notes every call the routines make.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "frame/panel_services.h"

namespace qor::test {

// A .so module of this build, opened with dlopen; closed on destruction.
class LoadedModule {
public:
    explicit LoadedModule(const std::string& module_file);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    LINKAGE& linkage() const { return *linkage_; }
    IMPORT_TABLE& import_table() const { return *import_table_; }
    GAUGEHDR& gauge() const { return *linkage_->gauge_list[0]; }
    ELEMENT_HEADER& root() const { return **gauge().elements_list; }

private:
    void* handle_ = nullptr;
    LINKAGE* linkage_ = nullptr;
    IMPORT_TABLE* import_table_ = nullptr;
};

// The elements of a gauge in drawing order (each element, then its next list).
std::vector<ELEMENT_HEADER*> elements_in_drawing_order(ELEMENT_HEADER& root);

// One expected field of a record, read at this build's width: words are 4
// bytes, pointers the native pointer size, doubles 8 bytes; packed to 4, so
// in 32-bit builds the check is word by word.
// A `table` field is a pointer that must lead to `target`'s fields (and is
// 0 where `target` is empty): the record's contents through the pointer, not
// the pointer's value, are what the definition gives.
struct Field {
    enum Kind { word, pointer, float64, float32, table } kind;
    std::uint64_t bits;  // the word, the pointer value, or the float's bits
    std::string name;
    std::shared_ptr<const std::vector<Field>> target = nullptr;
};

Field u32(std::uint32_t value, std::string name = {});
Field i32(std::int32_t value, std::string name = {});
Field ptr(const void* value, std::string name = {});
Field f64(double value, std::string name = {});
Field f32(float value, std::string name = {});
Field points_to(std::vector<Field> target, std::string name = {});
std::vector<Field> zero_words(int count, std::string name = {});

// Fields in order; nested vectors are concatenated.
std::vector<Field> fields(std::initializer_list<std::variant<Field, std::vector<Field>>> parts);

// Compares the bytes at `record` with the expected fields, following table
// pointers; returns the mismatches ("field 'name' at byte 12: expected 0x3d,
// found 0x0", "table: field 'entry 3 value' ..."), empty when the record
// matches, including its size.
std::vector<std::string> compare_record(const void* record, std::size_t record_size,
                                        const std::vector<Field>& expected);

// A panel service table that records every call. element_list_install gives
// the root an image record of `background_size`; lookup_var stores
// `lookup_value` in the record it is handed.
struct ServiceCall {
    int slot;
    std::vector<std::uintptr_t> args;
    friend bool operator==(const ServiceCall&, const ServiceCall&) = default;
};

class RecordingHost {
public:
    explicit RecordingHost(PIXPOINT background_size = {100, 100});
    ~RecordingHost();

    PANEL_SERVICES* services() { return &services_; }
    std::vector<ServiceCall> calls;
    IMAGE background_image{};
    double lookup_value = 0.0;

private:
    PANEL_SERVICES services_{};
};

std::string describe(const ServiceCall& call);
void PrintTo(const ServiceCall& call, std::ostream* out);

// ---- checks every module shares -----------------------------------------------
// Each reports through EXPECT_*, traced with the module's gauge name.

// Linkage (the one empty routine as init and deinit, then the one gauge),
// ImportTable with no service table yet, and the 22-word gauge header with
// its name, version 610, default width and seven routines.
void expect_module_tables(LoadedModule& module, const char* gauge_name, std::uint32_t default_width_mm);

// What the seven routines handed the host: the module's click areas and, for
// a module that binds one, its start-up variable record; null where the
// routines passed none.
struct RoutineCalls {
    const MOUSERECT* mouse_list;
    const MODULE_VAR* startup_var;
};

// Runs query, install, initialize, update, generate, draw and kill against a
// RecordingHost whose background image is `background_size`, and expects the
// exact calls: the mouse list installed with the gauge and the size one word
// into the image record install just attached, then registered; the start-up
// record (when the module has one) bound once, just before the element list
// is initialised; click areas unregistered before the elements are killed.
// Leaves ImportTable.services and the root's image null again.
RoutineCalls expect_standard_routine_calls(LoadedModule& module, PIXPOINT background_size, bool binds_startup_var);

// ---- fields every module's records repeat --------------------------------------

// A variable record as a definition carries it: the token and nothing bound.
std::vector<Field> unbound_variable(std::uint32_t token, std::string name);

// The parent rectangle covering the whole gauge: empty box, no cursor change.
std::vector<Field> whole_gauge_rect(std::uint32_t help_id);

// The end-of-parent and end-of-list rectangles.
std::vector<Field> mouse_rect_end(std::uint32_t type);

// A parent rectangle over part of the gauge that only shows a tooltip: its
// box, no cursor change, the help id, nothing to click.
std::vector<Field> help_rect(PIXBOX box, std::uint32_t help_id, const std::string& name);

// ---- element records, word by word ------------------------------------------------
// Each element is its header followed by the fields of its kind; the words the
// host writes and the reserved words are expected zero.

std::vector<Field> element_header(std::uint32_t kind, std::uint32_t bitmap, PIXPOINT position, PIXPOINT offset,
                                  const GAUGEHDR& gauge, const void* next, const void* failures, std::uint32_t flags);

// A static image before install: no image record attached.
std::vector<Field> static_image_fields();

// One entry of a needle's calibration table as a definition gives it: the
// point on the dial and its value; the angle is 0, for the host to derive.
struct Calibration {
    PIXPOINT point;
    double value;
};

// A needle's tail with its calibration table, entry by entry (none: no table,
// pointer and count 0).
std::vector<Field> needle_fields(std::uint32_t token, ValueCallback callback, PIXPOINT second_point,
                                 const std::vector<Calibration>& table, std::int32_t max_degrees_per_tick);

// An icon: its source, its callback and its one picture.
std::vector<Field> icon_fields(std::uint32_t token, ValueCallback callback);

// One moving axis of a slider or sprite.
struct Axis {
    std::uint32_t token;
    ValueCallback callback;
    double scale;
};

std::vector<Field> slider_fields(Axis x, Axis y);

std::vector<Field> sprite_fields(Axis x, Axis y, Axis rotation, float texture_scale_x, float texture_scale_y,
                                 PIXPOINT second_point);

// Expects the start-up record of `calls` to hold `token` with nothing bound,
// and to stand alone: outside every element of the module's tree.
void expect_standalone_startup_var(LoadedModule& module, const RoutineCalls& calls, std::uint32_t token,
                                   const std::string& name);

}  // namespace qor::test
