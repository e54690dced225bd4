#include "tests/modules/module_test_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace qor::test {

LoadedModule::LoadedModule(const std::string& module_file)
{
    const std::string path = std::string(QOR_GAUGE_DIR) + "/" + module_file + ".so";
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(path + ": " + dlerror());
    linkage_ = static_cast<LINKAGE*>(dlsym(handle_, "Linkage"));
    import_table_ = static_cast<IMPORT_TABLE*>(dlsym(handle_, "ImportTable"));
    if (!linkage_ || !import_table_) throw std::runtime_error(path + ": Linkage or ImportTable not exported");
}

LoadedModule::~LoadedModule()
{
    if (handle_) dlclose(handle_);
}

std::vector<ELEMENT_HEADER*> elements_in_drawing_order(ELEMENT_HEADER& root)
{
    std::vector<ELEMENT_HEADER*> order;
    std::vector<ELEMENT_HEADER*> pending{&root};
    while (!pending.empty() && order.size() < 1000) {
        ELEMENT_HEADER* element = pending.back();
        pending.pop_back();
        order.push_back(element);
        if (!element->next_elements) continue;
        std::vector<ELEMENT_HEADER*> next;
        for (ELEMENT_HEADER** cell = element->next_elements; *cell; ++cell) next.push_back(*cell);
        pending.insert(pending.end(), next.rbegin(), next.rend());
    }
    return order;
}

Field u32(std::uint32_t value, std::string name) { return {Field::word, value, std::move(name)}; }
Field i32(std::int32_t value, std::string name) { return {Field::word, static_cast<std::uint32_t>(value), std::move(name)}; }
Field ptr(const void* value, std::string name) { return {Field::pointer, reinterpret_cast<std::uintptr_t>(value), std::move(name)}; }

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

std::vector<Field> zero_words(int count, std::string name)
{
    return std::vector<Field>(static_cast<std::size_t>(count), u32(0, std::move(name)));
}

std::vector<Field> fields(std::initializer_list<std::variant<Field, std::vector<Field>>> parts)
{
    std::vector<Field> all;
    for (const auto& part : parts) {
        if (const Field* field = std::get_if<Field>(&part)) all.push_back(*field);
        else for (const Field& f : std::get<std::vector<Field>>(part)) all.push_back(f);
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
    }
    return 4;
}

std::vector<std::string> compare_record(const void* record, std::size_t record_size, const std::vector<Field>& expected)
{
    std::vector<std::string> mismatches;
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    std::size_t offset = 0;
    for (const Field& field : expected) {
        const std::size_t width = width_of(field.kind);
        if (offset + width > record_size) {
            mismatches.push_back("record ends before field '" + field.name + "'");
            return mismatches;
        }
        std::uint64_t found = 0;
        std::memcpy(&found, bytes + offset, width);
        if (found != field.bits) {
            char line[200];
            std::snprintf(line, sizeof line, "field '%s' at byte %zu: expected 0x%llx, found 0x%llx", field.name.c_str(),
                          offset, static_cast<unsigned long long>(field.bits), static_cast<unsigned long long>(found));
            mismatches.emplace_back(line);
        }
        offset += width;
    }
    if (offset != record_size)
        mismatches.push_back("record is " + std::to_string(record_size) + " bytes, expected " + std::to_string(offset));
    return mismatches;
}

// ---- the recording service table ------------------------------------------

namespace {

RecordingHost* recording_host = nullptr;

void record(int slot, std::vector<std::uintptr_t> args)
{
    recording_host->calls.push_back({slot, std::move(args)});
}

std::uintptr_t word(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

ServiceResult QOR_CALL query(ELEMENT_HEADER* root) { record(24, {word(root)}); return 1; }

ServiceResult QOR_CALL install(ELEMENT_HEADER* root, std::uint32_t resource)
{
    record(25, {word(root), resource});
    reinterpret_cast<STATIC_IMAGE_ELEMENT*>(root)->image = &recording_host->background_image;
    return 1;
}

ServiceResult QOR_CALL initialize(ELEMENT_HEADER* root) { record(26, {word(root)}); return 1; }
ServiceResult QOR_CALL update(ELEMENT_HEADER* root) { record(27, {word(root)}); return 1; }
ServiceResult QOR_CALL generate(ELEMENT_HEADER* root, std::uint32_t phase) { record(28, {word(root), phase}); return 1; }
ServiceResult QOR_CALL plot(ELEMENT_HEADER* root) { record(29, {word(root)}); return 1; }
ServiceResult QOR_CALL kill(ELEMENT_HEADER* root) { record(31, {word(root)}); return 1; }

ServiceResult QOR_CALL mouse_install(MOUSERECT* list, GAUGEHDR* gauge, PIXPOINT* size)
{
    record(32, {word(list), word(gauge), word(size)});
    return 1;
}

ServiceResult QOR_CALL mouse_register(MOUSERECT* list, GAUGEHDR* gauge) { record(33, {word(list), word(gauge)}); return 1; }
ServiceResult QOR_CALL mouse_unregister(MOUSERECT* list, GAUGEHDR* gauge) { record(34, {word(list), word(gauge)}); return 1; }
ServiceResult QOR_CALL initialize_var(MODULE_VAR* var) { record(38, {word(var)}); return 1; }

ServiceResult QOR_CALL lookup_var(MODULE_VAR* var)
{
    record(40, {word(var)});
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

template <int... slots>
void fill_unoffered(ServiceSlot* table, std::integer_sequence<int, slots...>)
{
    ((table[slots] = &unoffered_slot<slots>), ...);
}

}  // namespace

RecordingHost::RecordingHost(PIXPOINT background_size)
{
    background_image.dim = background_size;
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
    recording_host = this;
}

RecordingHost::~RecordingHost() { recording_host = nullptr; }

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

}  // namespace qor::test
