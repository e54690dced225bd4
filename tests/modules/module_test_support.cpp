/*
 * Loads a built gauge module with dlopen and checks it the way a host would see it. Expected
 * records are written as lists of typed Field values, built with small helpers, and compare_record
 * walks the real bytes against them at native widths, following table pointers into nested
 * records. RecordingHost supplies a service table whose offered slots append a ServiceCall to the
 * live host, reached through one file-scope pointer; every other slot aborts.
 * expect_standard_routine_calls puts that table into ImportTable, runs the seven gauge routines,
 * then clears the table and the root's image again before comparing the exact call sequence.
 */
#include "tests/modules/module_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace qor::test {

LoadedModule::LoadedModule(const std::string& module_file)
{
    // For module_file "a" this opens QOR_GAUGE_DIR + "/a.so".
    const std::string path = std::string(QOR_GAUGE_DIR) + "/" + module_file + ".so";
    // RTLD_NOW resolves every undefined symbol at load, so a module with an unresolved import
    // fails here rather than mid-test. RTLD_LOCAL keeps its exports out of the global namespace,
    // so several modules that each export Linkage do not collide.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(path + ": " + dlerror());
    // The accessors dereference these pointers without checks, so a module missing either symbol
    // is rejected here.
    linkage_ = static_cast<LINKAGE*>(dlsym(handle_, "Linkage"));
    import_table_ = static_cast<IMPORT_TABLE*>(dlsym(handle_, "ImportTable"));
    if (!linkage_ || !import_table_) throw std::runtime_error(path + ": Linkage or ImportTable not exported");
}

LoadedModule::~LoadedModule()
{
    // After dlclose, any reference taken from linkage(), gauge() or root() dangles, and so do the
    // pointers in RoutineCalls.
    if (handle_) dlclose(handle_);
}

// Depth-first pre-order traversal with an explicit stack. Each element's next list is pushed in
// reverse, so its first entry is popped first. For example, a root with next list {A, B} where A
// lists {C} yields root, A, C, B.
std::vector<ELEMENT_HEADER*> elements_in_drawing_order(ELEMENT_HEADER& root)
{
    std::vector<ELEMENT_HEADER*> order;
    std::vector<ELEMENT_HEADER*> pending{&root};
    // The 1000 cap ends the walk on a cyclic list. An element reachable twice is listed twice.
    while (!pending.empty() && order.size() < 1000) {
        ELEMENT_HEADER* element = pending.back();
        pending.pop_back();
        order.push_back(element);
        // next_elements is a null-terminated array; a null array means the element has no
        // successors.
        if (!element->next_elements) continue;
        std::vector<ELEMENT_HEADER*> next;
        for (ELEMENT_HEADER** cell = element->next_elements; *cell; ++cell) next.push_back(*cell);
        pending.insert(pending.end(), next.rbegin(), next.rend());
    }
    return order;
}

Field u32(std::uint32_t value, std::string name)
{
    return {Field::word, value, std::move(name)};
}
// Stores the two's-complement bits, so i32(-1) expects 0xffffffff.
Field i32(std::int32_t value, std::string name)
{
    return {Field::word, static_cast<std::uint32_t>(value), std::move(name)};
}
Field ptr(const void* value, std::string name)
{
    return {Field::pointer, reinterpret_cast<std::uintptr_t>(value), std::move(name)};
}

// The comparison is on bit patterns, so 0.0 and -0.0 differ, and a NaN matches only its own bits.
Field f64(double value, std::string name)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {Field::float64, bits, std::move(name)};
}

Field f32(float value, std::string name)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {Field::float32, bits, std::move(name)};
}

// bits is unused for a table. The shared_ptr lets copies made by fields() and zero_words share one
// target list.
Field points_to(std::vector<Field> target, std::string name)
{
    return {Field::table, 0, std::move(name), std::make_shared<const std::vector<Field>>(std::move(target))};
}

std::vector<Field> zero_words(int count, std::string name)
{
    // Every copy carries the same name, so a mismatch names the group, not the word's index within
    // it.
    return std::vector<Field>(static_cast<std::size_t>(count), u32(0, std::move(name)));
}

// Flattens one level: each part is either a single Field or a vector spliced in place.
std::vector<Field> fields(std::initializer_list<std::variant<Field, std::vector<Field>>> parts)
{
    std::vector<Field> all;
    for (const auto& part : parts) {
        if (const Field* field = std::get_if<Field>(&part))
            all.push_back(*field);
        else
            for (const Field& f : std::get<std::vector<Field>>(part)) all.push_back(f);
    }
    return all;
}

static std::size_t width_of(Field::Kind kind)
{
    switch (kind) {
    case Field::word: return 4;
    case Field::pointer: return sizeof(void*);
    case Field::float64: return 8;
    case Field::float32: return 4;
    case Field::table: return sizeof(void*);
    }
    // Reached only for a value outside the enum.
    return 4;
}

// Offsets only accumulate widths, with no alignment padding, so every padding or reserved word
// must appear in the expected list.
std::vector<std::string> compare_record(const void* record, std::size_t record_size, const std::vector<Field>& expected)
{
    std::vector<std::string> mismatches;
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    std::size_t offset = 0;
    for (const Field& field : expected) {
        const std::size_t width = width_of(field.kind);
        // For example, with record_size 8, two words and then a pointer on a 64-bit build give 8 +
        // 8 > 8, and the check stops with one message.
        if (offset + width > record_size) {
            mismatches.push_back("record ends before field '" + field.name + "'");
            return mismatches;
        }
        std::uint64_t found = 0;
        // The width bytes land in the low-addressed bytes of a zeroed 64-bit value; on a
        // little-endian host that equals the stored value, matching bits.
        std::memcpy(&found, bytes + offset, width);
        // The nested size comes from the expected target's field kinds, not from the module. A
        // null pointer must go with an empty target. Nested mismatches are prefixed with the field
        // name, and their byte offsets restart at 0 inside the table.
        if (field.kind == Field::table) {
            std::size_t size = 0;
            for (const Field& f : *field.target) size += width_of(f.kind);
            const void* target = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(found));
            if ((target == nullptr) != field.target->empty())
                mismatches.push_back("field '" + field.name + "' at byte " + std::to_string(offset) +
                                     (target ? ": expected 0, found a table" : ": expected a table, found 0"));
            else if (target)
                for (const std::string& inside : compare_record(target, size, *field.target))
                    mismatches.push_back(field.name + ": " + inside);
            offset += width;
            continue;
        }
        // Pointer fields compare raw addresses, so the expected pointer must be the very address
        // in the loaded module.
        if (found != field.bits) {
            char line[200];
            std::snprintf(line, sizeof line, "field '%s' at byte %zu: expected 0x%llx, found 0x%llx",
                          field.name.c_str(), offset, static_cast<unsigned long long>(field.bits),
                          static_cast<unsigned long long>(found));
            mismatches.emplace_back(line);
        }
        offset += width;
    }
    // Catches a record longer or shorter than the expected list. For example, an 88-byte record
    // checked against fields that sum to 84 reports "record is 88 bytes, expected 84".
    if (offset != record_size)
        mismatches.push_back("record is " + std::to_string(record_size) + " bytes, expected " + std::to_string(offset));
    return mismatches;
}

// ---- the recording service table ------------------------------------------

namespace {

// Service functions are plain function pointers with no context argument, so this pointer is their
// only way to the host. It is set by the constructor and cleared by the destructor, so services
// may be called only while a host is alive, and they reach the most recently constructed one.
RecordingHost* recording_host = nullptr;

void record(int slot, std::vector<std::uintptr_t> args)
{
    recording_host->calls.push_back({slot, std::move(args)});
}

std::uintptr_t word(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// The slot numbers recorded here are the ones the expected sequence in
// expect_standard_routine_calls lists. Every offered service returns 1.
ServiceResult QOR_CALL query(ELEMENT_HEADER* root)
{
    record(24, {word(root)});
    return 1;
}

ServiceResult QOR_CALL install(ELEMENT_HEADER* root, std::uint32_t resource)
{
    record(25, {word(root), resource});
    // Treats the root as a static image element and attaches the host's background image. The
    // module can then read its size, which appears one word into this record in the mouse_install
    // arguments.
    reinterpret_cast<STATIC_IMAGE_ELEMENT*>(root)->image = &recording_host->background_image;
    return 1;
}

ServiceResult QOR_CALL initialize(ELEMENT_HEADER* root)
{
    record(26, {word(root)});
    return 1;
}
ServiceResult QOR_CALL update(ELEMENT_HEADER* root)
{
    record(27, {word(root)});
    return 1;
}
ServiceResult QOR_CALL generate(ELEMENT_HEADER* root, std::uint32_t phase)
{
    record(28, {word(root), phase});
    return 1;
}
ServiceResult QOR_CALL plot(ELEMENT_HEADER* root)
{
    record(29, {word(root)});
    return 1;
}
ServiceResult QOR_CALL kill(ELEMENT_HEADER* root)
{
    record(31, {word(root)});
    return 1;
}

ServiceResult QOR_CALL mouse_install(MOUSERECT* list, GAUGEHDR* gauge, PIXPOINT* size)
{
    record(32, {word(list), word(gauge), word(size)});
    return 1;
}

ServiceResult QOR_CALL mouse_register(MOUSERECT* list, GAUGEHDR* gauge)
{
    record(33, {word(list), word(gauge)});
    return 1;
}
ServiceResult QOR_CALL mouse_unregister(MOUSERECT* list, GAUGEHDR* gauge)
{
    record(34, {word(list), word(gauge)});
    return 1;
}
ServiceResult QOR_CALL initialize_var(MODULE_VAR* var)
{
    record(38, {word(var)});
    return 1;
}

ServiceResult QOR_CALL lookup_var(MODULE_VAR* var)
{
    record(40, {word(var)});
    // A test sets lookup_value before running routines to control what the module reads back.
    var->var_value.n = recording_host->lookup_value;
    return 1;
}

// A module of this panel never calls another slot; if one does, say which
// and stop, since a stdcall callee cannot know how many arguments to drop.
template <int slot>
void QOR_CALL unoffered_slot()
{
    std::fprintf(stderr, "module called service slot %d, which the recording host does not offer\n", slot);
    std::abort();
}

// The fold expression gives each slot index its own unoffered_slot instantiation, so the abort
// message names the slot that was called.
template <int... slots>
void fill_unoffered(ServiceSlot* table, std::integer_sequence<int, slots...>)
{
    ((table[slots] = &unoffered_slot<slots>), ...);
}

}  // namespace

RecordingHost::RecordingHost(PIXPOINT background_size)
{
    background_image.dim = background_size;
    // Every slot is filled first, viewing services_ as kServiceSlotCount ServiceSlot entries; the
    // offered ones are overwritten afterwards. Reversing the order would erase them.
    fill_unoffered(reinterpret_cast<ServiceSlot*>(&services_), std::make_integer_sequence<int, kServiceSlotCount>{});
    services_.element_list_query = query;
    services_.element_list_install = install;
    services_.element_list_initialize = initialize;
    services_.element_list_update = update;
    services_.element_list_generate = generate;
    services_.element_list_plot = plot;
    services_.element_list_kill = kill;
    services_.mouse_list_install = mouse_install;
    services_.mouse_list_register = mouse_register;
    services_.mouse_list_unregister = mouse_unregister;
    services_.initialize_var = initialize_var;
    services_.lookup_var = lookup_var;
    // Set last, once the table is complete.
    recording_host = this;
}

RecordingHost::~RecordingHost()
{
    recording_host = nullptr;
}

// For example, slot 25 with args {0x1000, 0x5150} gives "slot 25(0x1000, 0x5150)".
std::string describe(const ServiceCall& call)
{
    std::string text = "slot " + std::to_string(call.slot) + "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        char arg[32];
        std::snprintf(arg, sizeof arg, "%s0x%llx", i ? ", " : "", static_cast<unsigned long long>(call.args[i]));
        text += arg;
    }
    return text + ")";
}

// GoogleTest finds this overload to print ServiceCall values in failure messages.
void PrintTo(const ServiceCall& call, std::ostream* out)
{
    *out << describe(call);
}

// ---- checks every module shares -------------------------------------------

void expect_module_tables(LoadedModule& module, const char* gauge_name, std::uint32_t default_width_mm)
{
    // Labels every failure below with the gauge name.
    SCOPED_TRACE(gauge_name);
    LINKAGE& linkage = module.linkage();
    GAUGEHDR& gauge = module.gauge();
    // Turns any function pointer into const void*, so routines can be expected with ptr().
    const auto routine = [](auto function) { return reinterpret_cast<const void*>(function); };

    EXPECT_NE(linkage.module_init, nullptr);
    EXPECT_EQ(linkage.module_init, linkage.module_deinit) << "one empty routine, named twice";
    // Layout: id 0x13, init, deinit, three zero words, the gauge pointer, and the null that ends
    // the gauge list. Expecting init in both routine slots means a distinct deinit is reported
    // here as well.
    EXPECT_EQ(compare_record(&linkage, sizeof linkage,
                             fields({u32(0x13, "module id"), ptr(routine(linkage.module_init), "init"),
                                     ptr(routine(linkage.module_init), "deinit: the same empty routine"),
                                     u32(0, "flags"), u32(0, "priority"), u32(0, "version"), ptr(&gauge, "gauge"),
                                     ptr(nullptr, "end of gauge list")})),
              std::vector<std::string>{});
    // The service table must be null as shipped. expect_standard_routine_calls restores null
    // afterwards, so this holds before or after it runs.
    EXPECT_EQ(compare_record(&module.import_table(), sizeof(IMPORT_TABLE),
                             fields({u32(0x0F, "id"), ptr(nullptr, "service table"), u32(0), u32(0)})),
              std::vector<std::string>{});

    EXPECT_STREQ(gauge.gauge_name, gauge_name);
    EXPECT_NE(gauge.elements_list, nullptr);
    // The routines are read from the header itself, so the record check confirms only their
    // positions; the loop at the end requires each to be non-null.
    const void* const routines[] = {routine(gauge.query_routine),      routine(gauge.install_routine),
                                    routine(gauge.initialize_routine), routine(gauge.update_routine),
                                    routine(gauge.generate_routine),   routine(gauge.draw_routine),
                                    routine(gauge.kill_routine)};
    // The header is version 610, name, element list, seven routines, a reserved word, the default
    // width, then ten zero words.
    EXPECT_EQ(compare_record(
                  &gauge, sizeof gauge,
                  fields({u32(610, "version"), ptr(gauge.gauge_name, "name"), ptr(gauge.elements_list, "element list"),
                          ptr(routines[0], "query"), ptr(routines[1], "install"), ptr(routines[2], "initialize"),
                          ptr(routines[3], "update"), ptr(routines[4], "generate"), ptr(routines[5], "draw"),
                          ptr(routines[6], "kill"), u32(0, "reserved"), u32(default_width_mm, "default width"),
                          zero_words(10, "trailing")})),
              std::vector<std::string>{});
    for (const void* each : routines) EXPECT_NE(each, nullptr);
}

RoutineCalls expect_standard_routine_calls(LoadedModule& module, PIXPOINT background_size, bool binds_startup_var)
{
    GAUGEHDR& gauge = module.gauge();
    SCOPED_TRACE(gauge.gauge_name);
    // A local host whose address goes into the module's import table; it must be unplugged before
    // this frame returns.
    RecordingHost host(background_size);
    module.import_table().services = host.services();
    constexpr std::uint32_t resource_handle = 0x5150;
    constexpr std::uint32_t phase = 7;

    // The routines run in this fixed order, which the expected sequence below mirrors.
    gauge.query_routine();
    gauge.install_routine(resource_handle);
    gauge.initialize_routine();
    gauge.update_routine();
    gauge.generate_routine(phase);
    gauge.draw_routine();
    gauge.kill_routine();

    // The host must not be left pointing into this frame, nor the root at its image.
    module.import_table().services = nullptr;
    // The root's image points into host.background_image, which is destroyed at return.
    reinterpret_cast<STATIC_IMAGE_ELEMENT&>(module.root()).image = nullptr;

    // Returns the first argument of the first call to a slot, or 0 if there was none. The expected
    // list then reuses whatever mouse list and start-up record the module passed, so the call
    // sequence is checked for consistent use of them.
    const auto first_argument_of = [&](int slot) -> std::uintptr_t {
        for (const ServiceCall& call : host.calls)
            if (call.slot == slot && !call.args.empty()) return call.args[0];
        return 0;
    };
    const std::uintptr_t mouse_list = first_argument_of(32);
    const std::uintptr_t startup = first_argument_of(38);
    const auto root = reinterpret_cast<std::uintptr_t>(&module.root());
    const auto header = reinterpret_cast<std::uintptr_t>(&gauge);
    // The size is read from the image record install attached: one word in.
    const auto size = reinterpret_cast<std::uintptr_t>(&host.background_image) + sizeof(std::uint32_t);

    EXPECT_NE(mouse_list, 0u) << "no mouse list installed";
    std::vector<ServiceCall> expected = {
        {24, {root}}, {25, {root, resource_handle}}, {32, {mouse_list, header, size}}, {33, {mouse_list, header}}};
    // The start-up record's bind (slot 38) goes between mouse register (33) and element initialise
    // (26).
    if (binds_startup_var) {
        EXPECT_NE(startup, 0u) << "no start-up record bound";
        expected.push_back({38, {startup}});
    }
    expected.insert(
        expected.end(),
        {{26, {root}}, {27, {root}}, {28, {root, phase}}, {29, {root}}, {34, {mouse_list, header}}, {31, {root}}});
    // Comparing whole vectors checks order, count and arguments, so any extra, missing or repeated
    // call fails.
    EXPECT_EQ(host.calls, expected);

    // Both pointers point into the loaded module and stay valid only while it is open.
    return {reinterpret_cast<const MOUSERECT*>(mouse_list),
            binds_startup_var ? reinterpret_cast<const MODULE_VAR*>(startup) : nullptr};
}

// ---- fields every module's records repeat ----------------------------------

std::vector<Field> unbound_variable(std::uint32_t token, std::string name)
{
    // Token, then a null pointer, type 0, and two zero doubles.
    return fields({u32(token, name + " token"), ptr(nullptr, name + " pointer"), u32(0, name + " type"),
                   f64(0.0, name + " value"), f64(0.0, name + " previous value")});
}

std::vector<Field> whole_gauge_rect(std::uint32_t help_id)
{
    // MOUSE_RECT_PARENT with a zero box, cursor -1, the help id, and nothing to call.
    return fields({u32(MOUSE_RECT_PARENT, "whole gauge"), zero_words(4, "box"), i32(-1, "cursor"),
                   u32(help_id, "help id"), u32(0, "flags"), u32(0, "event"), ptr(nullptr, "mouse function"),
                   u32(0, "api data")});
}

std::vector<Field> mouse_rect_end(std::uint32_t type)
{
    // The unnamed fields report mismatches with an empty name.
    return fields({u32(type, "end"), zero_words(4, "box"), i32(-1, "cursor"), zero_words(3), ptr(nullptr), u32(0)});
}

std::vector<Field> help_rect(PIXBOX box, std::uint32_t help_id, const std::string& name)
{
    // The box words are signed, so negative coordinates are expected as their two's-complement
    // bits.
    return fields({u32(MOUSE_RECT_PARENT, name), i32(box.x, name + " x"), i32(box.y, name + " y"),
                   i32(box.width, name + " width"), i32(box.height, name + " height"), i32(-1, "no cursor"),
                   u32(help_id, name + " help id"), u32(0, "flags"), u32(0, "key event"),
                   ptr(nullptr, "mouse function"), u32(0, "api data")});
}

// ---- element records, word by word ---------------------------------------------

static const void* function_word(ValueCallback callback)
{
    return reinterpret_cast<const void*>(callback);
}

std::vector<Field> element_header(std::uint32_t kind, std::uint32_t bitmap, PIXPOINT position, PIXPOINT offset,
                                  const GAUGEHDR& gauge, const void* next, const void* failures, std::uint32_t flags)
{
    // The previous position and previous element are expected zero.
    return fields({u32(kind, "kind"), u32(bitmap, "bitmap"), i32(position.x, "x"), i32(position.y, "y"),
                   zero_words(2, "previous position"), i32(offset.x, "offset x"), i32(offset.y, "offset y"),
                   ptr(&gauge, "gauge"), ptr(nullptr, "previous element"), ptr(next, "next list"),
                   ptr(failures, "failure list"), u32(flags, "image flags"), u32(0, "flags word"), u32(0, "reserved")});
}

std::vector<Field> static_image_fields()
{
    return fields({ptr(nullptr, "image"), zero_words(4)});
}

std::vector<Field> needle_fields(std::uint32_t token, ValueCallback callback, PIXPOINT second_point,
                                 const std::vector<Calibration>& table, std::int32_t max_degrees_per_tick)
{
    // Each entry is two ints and two doubles, with the angle expected 0. An empty table leaves
    // entries empty, so the table pointer must be null and the count 0.
    std::vector<Field> entries;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string entry = "entry " + std::to_string(i) + " ";
        for (const Field& f : {i32(table[i].point.x, entry + "x"), i32(table[i].point.y, entry + "y"),
                               f64(table[i].value, entry + "value"), f64(0.0, entry + "angle")})
            entries.push_back(f);
    }
    return fields({unbound_variable(token, "source"), ptr(function_word(callback), "callback"), zero_words(3),
                   i32(second_point.x, "second point x"), i32(second_point.y, "second point y"),
                   points_to(std::move(entries), "calibration table"),
                   u32(static_cast<std::uint32_t>(table.size()), "entry count"), i32(max_degrees_per_tick, "max rate"),
                   zero_words(25, "host work area")});
}

std::vector<Field> icon_fields(std::uint32_t token, ValueCallback callback)
{
    return fields({unbound_variable(token, "source"), ptr(function_word(callback), "callback"), zero_words(5),
                   u32(1, "picture count"), zero_words(5, "host work area")});
}

static std::vector<Field> axis_fields(const Axis& axis, const std::string& name)
{
    // Token record, callback, and the scale as a double.
    return fields({unbound_variable(axis.token, name), ptr(function_word(axis.callback), name + " callback"),
                   f64(axis.scale, name + " scale")});
}

std::vector<Field> slider_fields(Axis x, Axis y)
{
    // One zero word separates the x and y axes.
    return fields({axis_fields(x, "x"), u32(0, "between axes"), axis_fields(y, "y"), zero_words(6, "host work area")});
}

std::vector<Field> sprite_fields(Axis x, Axis y, Axis rotation, float texture_scale_x, float texture_scale_y,
                                 PIXPOINT second_point)
{
    // Three axes, two float scales, the second point, and a 31-word host area.
    return fields({axis_fields(x, "x"), axis_fields(y, "y"), axis_fields(rotation, "rotation"),
                   f32(texture_scale_x, "texture scale x"), f32(texture_scale_y, "texture scale y"),
                   i32(second_point.x, "second point x"), i32(second_point.y, "second point y"),
                   zero_words(31, "host work area")});
}

// Gives each element's byte extent for the containment check below. An unknown kind fails the test
// and falls back to the header size.
static std::size_t element_size(const ELEMENT_HEADER& element)
{
    switch (element.element_type) {
    case ELEMENT_STATIC_IMAGE: return sizeof(STATIC_IMAGE_ELEMENT);
    case ELEMENT_NEEDLE: return sizeof(NEEDLE_ELEMENT);
    case ELEMENT_SLIDER: return sizeof(SLIDER_ELEMENT);
    case ELEMENT_ICON: return sizeof(ICON_ELEMENT);
    case ELEMENT_SPRITE: return sizeof(SPRITE_ELEMENT);
    }
    ADD_FAILURE() << "element of unknown kind " << element.element_type;
    return sizeof(ELEMENT_HEADER);
}

void expect_standalone_startup_var(LoadedModule& module, const RoutineCalls& calls, std::uint32_t token,
                                   const std::string& name)
{
    // ASSERT returns from this function on null, so the dereferences below are skipped.
    ASSERT_NE(calls.startup_var, nullptr);
    EXPECT_EQ(compare_record(calls.startup_var, sizeof(MODULE_VAR), unbound_variable(token, name)),
              std::vector<std::string>{});
    const auto startup = reinterpret_cast<std::uintptr_t>(calls.startup_var);
    // The start-up record must lie outside the range [element, element + size) of every element
    // reachable from the root.
    for (ELEMENT_HEADER* element : elements_in_drawing_order(module.root())) {
        const auto begin = reinterpret_cast<std::uintptr_t>(element);
        EXPECT_FALSE(startup >= begin && startup < begin + element_size(*element))
            << "the start-up record stands alone, outside every element";
    }
}

}  // namespace qor::test
