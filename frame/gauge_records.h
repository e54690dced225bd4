// Definition records that a gauge module hands to the panel host.
//
// Every record is packed to 4 bytes: fields follow each other without a gap,
// and a double is aligned to 4 only, so a variable's value sits directly after
// its type word. On 32-bit x86 (the shipped .gau and the i386 .so) a pointer is
// one word and the layouts below are the interface word for word; the x86_64
// build keeps the same field order at native pointer width.
//
// The records are deliberately not const: the host writes the fields marked
// host-written, and value callbacks flip IMAGE_HIDDEN in their own lamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "panel_ids.h"

#if defined(__i386__)
// Every routine the host calls and every host service is stdcall on 32-bit x86.
#define QOR_CALL __attribute__((stdcall))
#if !defined(__SSE2_MATH__) || __FLT_EVAL_METHOD__ != 0
#error "32-bit builds need -msse2 -mfpmath=sse: callbacks must round like plain IEEE doubles"
#endif
#else
#define QOR_CALL
#endif

#if defined(_WIN32)
#define QOR_EXPORTED
#else
#define QOR_EXPORTED __attribute__((visibility("default")))
#endif

namespace qor {

#pragma pack(push, 4)

using FLAGS = std::uint32_t;

struct PIXPOINT {
    std::int32_t x;
    std::int32_t y;
};

struct PIXBOX {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

struct GAUGEHDR;
struct ELEMENT_HEADER;
struct MODULE_VAR;
struct PANEL_SERVICES;

// ---- routine types ---------------------------------------------------------

using ModuleRoutine = void(QOR_CALL*)();
using PlainRoutine = void(QOR_CALL*)();
using InstallRoutine = void(QOR_CALL*)(std::uint32_t resource_handle);
using GenerateRoutine = void(QOR_CALL*)(std::uint32_t phase);
// Returns the value the host uses for the element or axis.
using ValueCallback = double(QOR_CALL*)(MODULE_VAR* var);
// Two host values: the click position and the mouse flags of the click.
using MouseFunction = std::int32_t(QOR_CALL*)(std::uint32_t click, std::uint32_t mouse_flags);

// ---- exported tables --------------------------------------------------------

inline constexpr std::uint32_t kModuleId = 0x13;
inline constexpr std::uint32_t kImportTableId = 0x0F;
inline constexpr std::uint32_t kGaugeHeaderVersion = 610;

struct LINKAGE {
    std::uint32_t module_id;  // kModuleId
    ModuleRoutine module_init;
    ModuleRoutine module_deinit;
    FLAGS flags;
    std::uint32_t module_priority;
    std::uint32_t module_version;
    GAUGEHDR* gauge_list[2];  // the one gauge, then the terminating zero
};

struct IMPORT_TABLE {
    std::uint32_t import_id;   // kImportTableId
    PANEL_SERVICES* services;  // host-written when the module is bound
    std::uint32_t reserved[2];
};

// ---- gauge header -----------------------------------------------------------

// The gauge header's routines in its order, one row each: X(name, type,
// words it takes). The header's fields (query_routine ...), StandardRoutines
// and the host's calls, names and argument counts are all made from it.
#define QOR_GAUGE_ROUTINES(X)       \
    X(query, PlainRoutine, 0)       \
    X(install, InstallRoutine, 1)   \
    X(initialize, PlainRoutine, 0)  \
    X(update, PlainRoutine, 0)      \
    X(generate, GenerateRoutine, 1) \
    X(draw, PlainRoutine, 0)        \
    X(kill, PlainRoutine, 0)

struct GAUGEHDR {
    std::uint32_t gauge_header_version;  // kGaugeHeaderVersion
    const char* gauge_name;
    ELEMENT_HEADER** elements_list;  // cell holding the root element
#define QOR_X(name, type, words) type name##_routine;
    QOR_GAUGE_ROUTINES(QOR_X)
#undef QOR_X
    std::uint32_t reserved;
    std::uint32_t default_width_mm;
    std::uint32_t reserved_tail[10];
};

// Each row's word count is what its type takes.
template <class Routine, std::size_t... word>
constexpr bool takes_words(std::index_sequence<word...>)
{
    return std::is_invocable_r_v<void, Routine, decltype(word, std::uint32_t{})...>;
}
#define QOR_X(name, type, words) \
    static_assert(takes_words<type>(std::make_index_sequence<words>{}), #name " takes " #words " words");
QOR_GAUGE_ROUTINES(QOR_X)
#undef QOR_X

// ---- elements ---------------------------------------------------------------

enum ElementKind : std::uint32_t {
    ELEMENT_STATIC_IMAGE = 0,
    ELEMENT_NEEDLE = 1,
    ELEMENT_SLIDER = 3,
    ELEMENT_ICON = 4,
    ELEMENT_SPRITE = 6,
};

inline constexpr FLAGS IMAGE_USE_TRANSPARENCY = 0x1;
inline constexpr FLAGS IMAGE_USE_ERASE = 0x2;
inline constexpr FLAGS IMAGE_USE_BRIGHT = 0x4;
inline constexpr FLAGS IMAGE_HIDDEN = 0x40000000;

struct FAILURE_RECORD {
    std::uint32_t failure_key;
    std::uint32_t action;
    std::uint32_t reserved;
};

struct ELEMENT_HEADER {
    std::uint32_t element_type;  // ElementKind
    std::uint32_t resource_id;   // bitmap id in this module
    PIXPOINT position;           // top-left, needle pivot or sprite window corner
    PIXPOINT previous_position;  // host-written
    PIXPOINT offset;             // needle pivot in its bitmap, or sprite texture centre
    GAUGEHDR* gauge_header;
    ELEMENT_HEADER* previous_element;  // host-written
    ELEMENT_HEADER** next_elements;    // zero-terminated list drawn over this one, or 0
    FAILURE_RECORD* failure_records;   // zero-terminated, or 0
    FLAGS image_flags;
    FLAGS element_flags;
    std::uint32_t reserved;
};

// The host's record for a loaded bitmap, as far as a module may look into it:
// the pixel size begins one word in.
struct IMAGE {
    std::uint32_t flags;
    PIXPOINT dim;
};

union VAR_VALUE {
    double n;        // most tokens
    std::int32_t d;  // integer tokens, in the first four bytes
    std::uint32_t u;
    std::uint8_t bytes[8];
};

struct MODULE_VAR {
    std::uint32_t id;        // token; 0 binds no variable
    void* var_ptr;           // host-written
    std::uint32_t var_type;  // host-written
    VAR_VALUE var_value;     // host-written before the callback runs
    VAR_VALUE var_old;       // host-written
};

struct NONLINEARITY {
    PIXPOINT pt;  // background point the needle aims at for this value
    double value;
    double degrees;  // 0 in every definition; the host derives it
};

struct STATIC_IMAGE_ELEMENT {
    ELEMENT_HEADER header;
    IMAGE* image;  // host-written by element_list_install
    std::uint32_t reserved[4];
};

struct NEEDLE_ELEMENT {
    ELEMENT_HEADER header;
    MODULE_VAR source_var;
    ValueCallback source_callback;
    std::uint32_t reserved[3];
    PIXPOINT second_point;
    NONLINEARITY* nonlinearity_table;
    std::uint32_t nonlinearity_count;
    std::int32_t max_degrees_per_tick;  // 0: no limit
    std::uint32_t host_work[25];
};

struct SLIDER_ELEMENT {
    ELEMENT_HEADER header;
    MODULE_VAR x_var;
    ValueCallback x_callback;
    double x_scale;
    std::uint32_t reserved;
    MODULE_VAR y_var;
    ValueCallback y_callback;
    double y_scale;
    std::uint32_t host_work[6];
};

struct ICON_ELEMENT {
    ELEMENT_HEADER header;
    MODULE_VAR source_var;
    ValueCallback source_callback;
    std::uint32_t reserved[5];
    std::uint32_t picture_count;  // 1 in every icon
    std::uint32_t host_work[5];
};

struct SPRITE_ELEMENT {
    ELEMENT_HEADER header;
    MODULE_VAR x_var;
    ValueCallback x_callback;
    double x_scale;
    MODULE_VAR y_var;
    ValueCallback y_callback;
    double y_scale;
    MODULE_VAR rotation_var;
    ValueCallback rotation_callback;
    double rotation_scale;
    float texture_scale_x;
    float texture_scale_y;
    PIXPOINT second_point;
    std::uint32_t host_work[31];
};

// A sprite's window bitmap carries the sprite's id plus this.
inline constexpr std::uint32_t kSpriteWindowIdOffset = 3;

// ---- mouse rectangles -------------------------------------------------------

enum MouseRectType : std::uint32_t {
    MOUSE_RECT_EOL = 0,
    MOUSE_RECT_PARENT = 1,
    MOUSE_RECT_CHILD = 2,
    MOUSE_RECT_END_PARENT = 3,
};

struct MOUSERECT {
    std::uint32_t rect_type;  // MouseRectType
    PIXBOX box;
    std::int32_t cursor;
    std::uint32_t help_id;
    FLAGS mouse_flags;
    std::uint32_t event_id;
    MouseFunction mouse_function;
    std::uint32_t api_data;
};

#pragma pack(pop)

// ---- layout checks (the 32-bit layout is the interface) ---------------------

#if defined(__i386__)
static_assert(sizeof(LINKAGE) == 8 * 4);
static_assert(sizeof(IMPORT_TABLE) == 4 * 4);
static_assert(sizeof(GAUGEHDR) == 22 * 4);
static_assert(offsetof(GAUGEHDR, default_width_mm) == 11 * 4);
static_assert(sizeof(ELEMENT_HEADER) == 15 * 4);
static_assert(offsetof(ELEMENT_HEADER, image_flags) == 12 * 4);
static_assert(sizeof(MODULE_VAR) == 7 * 4);
static_assert(offsetof(MODULE_VAR, var_value) == 12, "the value follows the type word directly");
static_assert(sizeof(NONLINEARITY) == 6 * 4);
static_assert(sizeof(FAILURE_RECORD) == 3 * 4);
static_assert(sizeof(MOUSERECT) == 11 * 4);
static_assert(sizeof(IMAGE) == 3 * 4 && offsetof(IMAGE, dim) == 4);
static_assert(sizeof(STATIC_IMAGE_ELEMENT) == (15 + 5) * 4);
static_assert(sizeof(NEEDLE_ELEMENT) == (15 + 41) * 4);
static_assert(offsetof(NEEDLE_ELEMENT, nonlinearity_table) == (15 + 13) * 4);
static_assert(sizeof(SLIDER_ELEMENT) == (15 + 27) * 4);
static_assert(offsetof(SLIDER_ELEMENT, y_var) == (15 + 11) * 4);
static_assert(sizeof(ICON_ELEMENT) == (15 + 19) * 4);
static_assert(offsetof(ICON_ELEMENT, picture_count) == (15 + 13) * 4);
static_assert(sizeof(SPRITE_ELEMENT) == (15 + 65) * 4);
static_assert(offsetof(SPRITE_ELEMENT, texture_scale_x) == (15 + 30) * 4);
#endif
static_assert(offsetof(IMAGE, dim) == 4, "the pixel size begins one word into the image record");

}  // namespace qor
