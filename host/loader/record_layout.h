// Where each field of the definition records lies, for a module of either
// pointer width.
//
// The records are word-based and packed to 4: words and floats take 4 bytes,
// doubles 8, pointers the module's pointer size (4 in a .gau and an i386 .so,
// 8 in an x86_64 .so), each field directly after the previous one in the
// order of frame/gauge_records.h. A module of another width than this
// process is read through these offsets, never through the frame's structs;
// the checks at the end tie the two together for this process's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "frame/gauge_records.h"

namespace qor::host {

// Hands out consecutive field offsets; a braced initialiser evaluates its
// members in order, so a layout reads like the record it describes.
class FieldPacker {
public:
    // pointer_size is 4 or 8 and sets only pointer fields. No padding is ever inserted, so a
    // double can sit at an offset that is not a multiple of 8.
    constexpr explicit FieldPacker(unsigned pointer_size) : pointer_size_(pointer_size) {}
    constexpr unsigned word() { return take(4); }
    constexpr unsigned words(unsigned count) { return take(4 * count); }
    constexpr unsigned pointer() { return take(pointer_size_); }
    constexpr unsigned float32() { return take(4); }
    constexpr unsigned float64() { return take(8); }
    // Reserves an embedded sub-record or array whose byte size the caller has already worked out.
    constexpr unsigned record(unsigned size) { return take(size); }
    // The offset after the last field taken, which is the record's total size.
    constexpr unsigned end() const { return at_; }

private:
    // Returns the current offset and then advances it. With pointer size 8, word() then pointer()
    // returns 0 and then 4, leaving at_ at 12.
    constexpr unsigned take(unsigned size)
    {
        const unsigned offset = at_;
        at_ += size;
        return offset;
    }
    unsigned pointer_size_;
    unsigned at_ = 0;
};

// Byte offsets of each field from the record's start, plus the total size.
struct LinkageLayout {
    unsigned module_id, module_init, module_deinit, flags, priority, version, gauge_list, size;
};
// With p = 4: module_id 0, module_init 4, module_deinit 8, flags 12, priority 16, version 20,
// gauge_list 24 (two pointer slots), size 32. With p = 8 the same fields fall at 0, 4, 12, 20, 24,
// 28, 32, and the size is 48.
constexpr LinkageLayout linkage_layout(unsigned p)
{
    FieldPacker f(p);
    return {.module_id = f.word(),
            .module_init = f.pointer(),
            .module_deinit = f.pointer(),
            .flags = f.word(),
            .priority = f.word(),
            .version = f.word(),
            .gauge_list = f.record(2 * p),
            .size = f.end()};
}

struct ImportTableLayout {
    unsigned import_id, services, reserved, size;
};
// With p = 4: import_id 0, services 4, reserved 8 (two words), size 16.
constexpr ImportTableLayout import_table_layout(unsigned p)
{
    FieldPacker f(p);
    return {.import_id = f.word(), .services = f.pointer(), .reserved = f.words(2), .size = f.end()};
}

struct GaugeHeaderLayout {
    unsigned version, name, element_list, routines, reserved, default_width, reserved_tail, size;
};
// The gauge header's routines (frame/gauge_records.h's QOR_GAUGE_ROUTINES),
// in its order: what the host calls them and how many words each takes.
enum class GaugeRoutine : unsigned {
#define QOR_X(name, type, words) name,
    QOR_GAUGE_ROUTINES(QOR_X)
#undef QOR_X
};
struct GaugeRoutineRow {
    const char* name;  // "install": the field is install_routine
    unsigned words;    // arguments, each a 32-bit word
};
// #name turns each routine's name into its string, in the same macro order as the enum.
inline constexpr GaugeRoutineRow kGaugeRoutines[] = {
#define QOR_X(name, type, words) {#name, words},
    QOR_GAUGE_ROUTINES(QOR_X)
#undef QOR_X
};
inline constexpr unsigned kGaugeRoutineCount = std::size(kGaugeRoutines);
// Relies on the enum and the table both being expanded from the same macro list.
constexpr const GaugeRoutineRow& gauge_routine(GaugeRoutine routine)
{
    return kGaugeRoutines[static_cast<unsigned>(routine)];
}
// With p = 4: version 0, name 4, element_list 8, routines from 12. The 32-bit checks below (size
// 88, default_width 44) require 12 + 4 × count + 4 = 44, so the list must hold seven routines,
// with reserved at 40, default_width at 44 and ten tail words ending at 88.
constexpr GaugeHeaderLayout gauge_header_layout(unsigned p)
{
    FieldPacker f(p);
    return {.version = f.word(),
            .name = f.pointer(),
            .element_list = f.pointer(),
            .routines = f.record(kGaugeRoutineCount * p),
            .reserved = f.word(),
            .default_width = f.word(),
            .reserved_tail = f.words(10),
            .size = f.end()};
}

// Offsets of the header shared by every element kind.
struct ElementHeaderLayout {
    unsigned kind, bitmap, position, previous_position, offset, gauge_header, previous_element, next_list, failure_list,
        image_flags, element_flags, reserved, size;
};
// With p = 4: kind 0, bitmap 4, position 8, previous_position 16, offset 24, gauge_header 32,
// previous_element 36, next_list 40, failure_list 44, image_flags 48, element_flags 52, reserved
// 56, size 60. With p = 8 the four pointers take 8 bytes each, and the size grows to 76.
constexpr ElementHeaderLayout element_header_layout(unsigned p)
{
    FieldPacker f(p);
    return {.kind = f.word(),
            .bitmap = f.word(),
            .position = f.words(2),
            .previous_position = f.words(2),
            .offset = f.words(2),
            .gauge_header = f.pointer(),
            .previous_element = f.pointer(),
            .next_list = f.pointer(),
            .failure_list = f.pointer(),
            .image_flags = f.word(),
            .element_flags = f.word(),
            .reserved = f.word(),
            .size = f.end()};
}

// A variable record embedded in element tails.
struct VariableLayout {
    unsigned token, pointer, type, value, previous_value, size;
};
// With p = 4: token 0, pointer 4, type 8, value 12 (a double at a non-8-aligned offset),
// previous_value 20, size 28.
constexpr VariableLayout variable_layout(unsigned p)
{
    FieldPacker f(p);
    return {.token = f.word(),
            .pointer = f.pointer(),
            .type = f.word(),
            .value = f.float64(),
            .previous_value = f.float64(),
            .size = f.end()};
}

// Offsets in the element tails count from the start of the element.
struct StaticImageLayout {
    unsigned image, reserved, size;
};
// Taking the element header first makes every tail offset count from the element's start. With p =
// 4, image lies at 60 and the size is 80.
constexpr StaticImageLayout static_image_layout(unsigned p)
{
    FieldPacker f(p);
    f.record(element_header_layout(p).size);
    return {.image = f.pointer(), .reserved = f.words(4), .size = f.end()};
}

struct NeedleLayout {
    unsigned variable, callback, reserved, second_point, table, count, max_rate, host_work, size;
};
// With p = 4: variable 60 (28 bytes), callback 88, reserved 92, second_point 104, table 112, count
// 116, max_rate 120, host_work 124 (100 bytes), size 224, which is 56 words.
constexpr NeedleLayout needle_layout(unsigned p)
{
    FieldPacker f(p);
    f.record(element_header_layout(p).size);
    return {.variable = f.record(variable_layout(p).size),
            .callback = f.pointer(),
            .reserved = f.words(3),
            .second_point = f.words(2),
            .table = f.pointer(),
            .count = f.word(),
            .max_rate = f.word(),
            .host_work = f.words(25),
            .size = f.end()};
}

struct SliderLayout {
    unsigned x_variable, x_callback, x_scale, reserved, y_variable, y_callback, y_scale, host_work, size;
};
// With p = 4: x_variable 60, x_callback 88, x_scale 92, reserved 100, y_variable 104, y_callback
// 132, y_scale 136, host_work 144, size 168.
constexpr SliderLayout slider_layout(unsigned p)
{
    FieldPacker f(p);
    f.record(element_header_layout(p).size);
    const unsigned variable = variable_layout(p).size;
    return {.x_variable = f.record(variable),
            .x_callback = f.pointer(),
            .x_scale = f.float64(),
            .reserved = f.word(),
            .y_variable = f.record(variable),
            .y_callback = f.pointer(),
            .y_scale = f.float64(),
            .host_work = f.words(6),
            .size = f.end()};
}

struct IconLayout {
    unsigned variable, callback, reserved, picture_count, host_work, size;
};
// With p = 4: variable 60, callback 88, reserved 92 (five words), picture_count 112, host_work
// 116, size 136.
constexpr IconLayout icon_layout(unsigned p)
{
    FieldPacker f(p);
    f.record(element_header_layout(p).size);
    return {.variable = f.record(variable_layout(p).size),
            .callback = f.pointer(),
            .reserved = f.words(5),
            .picture_count = f.word(),
            .host_work = f.words(5),
            .size = f.end()};
}

struct SpriteLayout {
    unsigned x_variable, x_callback, x_scale, y_variable, y_callback, y_scale, rotation_variable, rotation_callback,
        rotation_scale, texture_scale_x, texture_scale_y, second_point, host_work, size;
};
// With p = 4 the three axes start at 60, 100 and 140, each as variable, callback and scale (36
// bytes). texture_scale_x lies at 180, texture_scale_y at 184, second_point at 188, host_work at
// 196 (31 words), and the size is 320.
constexpr SpriteLayout sprite_layout(unsigned p)
{
    FieldPacker f(p);
    f.record(element_header_layout(p).size);
    const unsigned variable = variable_layout(p).size;
    return {.x_variable = f.record(variable),
            .x_callback = f.pointer(),
            .x_scale = f.float64(),
            .y_variable = f.record(variable),
            .y_callback = f.pointer(),
            .y_scale = f.float64(),
            .rotation_variable = f.record(variable),
            .rotation_callback = f.pointer(),
            .rotation_scale = f.float64(),
            .texture_scale_x = f.float32(),
            .texture_scale_y = f.float32(),
            .second_point = f.words(2),
            .host_work = f.words(31),
            .size = f.end()};
}

struct CalibrationEntryLayout {
    unsigned point, value, angle, size;
};
// Holds no pointers, so the packer's width does not matter: point 0, value 8, angle 16, size 24.
constexpr CalibrationEntryLayout calibration_entry_layout()
{
    FieldPacker f(4);
    return {.point = f.words(2), .value = f.float64(), .angle = f.float64(), .size = f.end()};
}

struct FailureRecordLayout {
    unsigned key, action, reserved, size;
};
// Three words at 0, 4 and 8, for a size of 12.
constexpr FailureRecordLayout failure_record_layout()
{
    FieldPacker f(4);
    return {.key = f.word(), .action = f.word(), .reserved = f.word(), .size = f.end()};
}

struct MouseRectLayout {
    unsigned type, box, cursor, help_id, flags, event, function, api_data, size;
};
// With p = 4: type 0, box 4 (four words), cursor 20, help_id 24, flags 28, event 32, function 36,
// api_data 40, size 44. With p = 8, function takes 8 bytes, so api_data moves to 44 and the size
// to 48.
constexpr MouseRectLayout mouse_rect_layout(unsigned p)
{
    FieldPacker f(p);
    return {.type = f.word(),
            .box = f.words(4),
            .cursor = f.word(),
            .help_id = f.word(),
            .flags = f.word(),
            .event = f.word(),
            .function = f.pointer(),
            .api_data = f.word(),
            .size = f.end()};
}

// ---- the layouts at this process's width are the frame's ---------------------

namespace layout_check {
// This build's pointer size. The checks against the frame's structs hold only at this width, while
// the literal 32-bit checks below pin the other layout.
inline constexpr unsigned kP = sizeof(void*);
// Any drift between a packer layout and the compiled struct, such as compiler padding or a
// reordered field, fails the build here.
static_assert(linkage_layout(kP).gauge_list == offsetof(LINKAGE, gauge_list) &&
              linkage_layout(kP).size == sizeof(LINKAGE));
static_assert(import_table_layout(kP).services == offsetof(IMPORT_TABLE, services) &&
              import_table_layout(kP).size == sizeof(IMPORT_TABLE));
static_assert(gauge_header_layout(kP).element_list == offsetof(GAUGEHDR, elements_list));
// Each routine's slot must lie at routines + index × pointer size, which ties the macro order to
// the struct's field order.
#define QOR_X(name, type, words)                                                                       \
    static_assert(gauge_header_layout(kP).routines + static_cast<unsigned>(GaugeRoutine::name) * kP == \
                  offsetof(GAUGEHDR, name##_routine));
QOR_GAUGE_ROUTINES(QOR_X)
#undef QOR_X
static_assert(gauge_header_layout(kP).default_width == offsetof(GAUGEHDR, default_width_mm) &&
              gauge_header_layout(kP).size == sizeof(GAUGEHDR));
static_assert(element_header_layout(kP).next_list == offsetof(ELEMENT_HEADER, next_elements));
static_assert(element_header_layout(kP).image_flags == offsetof(ELEMENT_HEADER, image_flags) &&
              element_header_layout(kP).size == sizeof(ELEMENT_HEADER));
static_assert(variable_layout(kP).value == offsetof(MODULE_VAR, var_value) &&
              variable_layout(kP).size == sizeof(MODULE_VAR));
static_assert(static_image_layout(kP).image == offsetof(STATIC_IMAGE_ELEMENT, image) &&
              static_image_layout(kP).size == sizeof(STATIC_IMAGE_ELEMENT));
static_assert(needle_layout(kP).callback == offsetof(NEEDLE_ELEMENT, source_callback));
static_assert(needle_layout(kP).second_point == offsetof(NEEDLE_ELEMENT, second_point));
static_assert(needle_layout(kP).table == offsetof(NEEDLE_ELEMENT, nonlinearity_table));
static_assert(needle_layout(kP).max_rate == offsetof(NEEDLE_ELEMENT, max_degrees_per_tick) &&
              needle_layout(kP).size == sizeof(NEEDLE_ELEMENT));
static_assert(slider_layout(kP).x_scale == offsetof(SLIDER_ELEMENT, x_scale));
static_assert(slider_layout(kP).y_variable == offsetof(SLIDER_ELEMENT, y_var));
static_assert(slider_layout(kP).y_scale == offsetof(SLIDER_ELEMENT, y_scale) &&
              slider_layout(kP).size == sizeof(SLIDER_ELEMENT));
static_assert(icon_layout(kP).callback == offsetof(ICON_ELEMENT, source_callback));
static_assert(icon_layout(kP).picture_count == offsetof(ICON_ELEMENT, picture_count) &&
              icon_layout(kP).size == sizeof(ICON_ELEMENT));
static_assert(sprite_layout(kP).y_variable == offsetof(SPRITE_ELEMENT, y_var));
static_assert(sprite_layout(kP).rotation_scale == offsetof(SPRITE_ELEMENT, rotation_scale));
static_assert(sprite_layout(kP).texture_scale_x == offsetof(SPRITE_ELEMENT, texture_scale_x));
static_assert(sprite_layout(kP).second_point == offsetof(SPRITE_ELEMENT, second_point) &&
              sprite_layout(kP).size == sizeof(SPRITE_ELEMENT));
static_assert(calibration_entry_layout().value == offsetof(NONLINEARITY, value) &&
              calibration_entry_layout().size == sizeof(NONLINEARITY));
static_assert(failure_record_layout().size == sizeof(FAILURE_RECORD));
static_assert(mouse_rect_layout(kP).function == offsetof(MOUSERECT, mouse_function) &&
              mouse_rect_layout(kP).size == sizeof(MOUSERECT));

// The 32-bit layouts are the interface, word for word, in every build.
static_assert(linkage_layout(4).size == 8 * 4 && import_table_layout(4).size == 4 * 4);
// 22 words is 88 bytes, with default_width at word 11, byte 44.
static_assert(gauge_header_layout(4).size == 22 * 4 && gauge_header_layout(4).default_width == 11 * 4);
static_assert(element_header_layout(4).size == 15 * 4 && variable_layout(4).value == 3 * 4);
static_assert(static_image_layout(4).size == (15 + 5) * 4 && needle_layout(4).size == (15 + 41) * 4);
static_assert(slider_layout(4).size == (15 + 27) * 4 && icon_layout(4).size == (15 + 19) * 4);
static_assert(sprite_layout(4).size == (15 + 65) * 4 && sprite_layout(4).texture_scale_x == (15 + 30) * 4);
static_assert(mouse_rect_layout(4).size == 11 * 4);
}  // namespace layout_check

}  // namespace qor::host
