// The numbers that gauges and the host both speak: simulator variables by
// token, failure keys and actions, cursors, mouse flags and key events.
//
// Modules put them in their records; the host answers them. Each has its one
// home here, so a module and the host can never disagree about what 331 or
// 0x10022 means.
#pragma once

#include <cstdint>

#include "token_table.h"

namespace qor {

// ---- simulator variables, by token ------------------------------------------
//
// Made from the token table (frame/token_table.h), which gives each token's
// unit; docs/host-units.md gives the reasons.
enum Token : std::uint32_t {
    TOKEN_NONE = 0,  // binds no variable
#define QOR_X(identifier, number, ...) TOKEN_##identifier = number,
    QOR_TOKEN_TABLE(QOR_X)
#undef QOR_X
};

// ---- failures ----------------------------------------------------------------

enum FailureKey : std::uint32_t {
    FAIL_KEY_NONE = 0,  // ends a failure list
    FAIL_KEY_ELECTRICAL = 1,
    FAIL_KEY_PITOT_STATIC = 3,
    FAIL_KEY_VACUUM = 4,
    FAIL_KEY_AIRSPEED = 6,
    FAIL_KEY_ALTIMETER = 7,
    FAIL_KEY_ATTITUDE = 8,
    FAIL_KEY_VERTICAL_SPEED = 18,
    FAIL_KEY_ELECTRICAL_PANELS = 19,
};

// Every failure key there is, with the name a person knows it by.
struct FailureKeyName {
    std::uint32_t key;
    const char* name;
};

inline constexpr FailureKeyName FAILURE_KEY_NAMES[] = {
    {FAIL_KEY_ELECTRICAL, "electrical"},
    {FAIL_KEY_PITOT_STATIC, "pitot-static"},
    {FAIL_KEY_VACUUM, "vacuum"},
    {FAIL_KEY_AIRSPEED, "airspeed indicator"},
    {FAIL_KEY_ALTIMETER, "altimeter"},
    {FAIL_KEY_ATTITUDE, "attitude indicator"},
    {FAIL_KEY_VERTICAL_SPEED, "vertical speed indicator"},
    {FAIL_KEY_ELECTRICAL_PANELS, "electrical panels"},
};

// nullptr for a number that is no failure key.
constexpr const char* failure_key_name(std::uint32_t key)
{
    for (const FailureKeyName& known : FAILURE_KEY_NAMES)
        if (known.key == key) return known.name;
    return nullptr;
}

enum FailureAction : std::uint32_t {
    FAIL_ACTION_NONE = 0,
    FAIL_ACTION_FREEZE = 1,  // the element keeps its picture
    FAIL_ACTION_ZERO = 2,    // the element shows value 0
};

// ---- mouse -------------------------------------------------------------------

inline constexpr std::int32_t CURSOR_NONE = -1;
inline constexpr std::int32_t CURSOR_UPARROW = 1;
inline constexpr std::int32_t CURSOR_DOWNARROW = 2;
inline constexpr std::int32_t CURSOR_HAND = 5;

inline constexpr std::uint32_t MOUSE_LEFTSINGLE = 0x20000000;
// Carried along with the left click by the altimeter knob's halves.
inline constexpr std::uint32_t MOUSE_HOST_EXTRA = 0x00200000;

// ---- key events a click sends --------------------------------------------------

enum KeyEvent : std::uint32_t {
    KEY_GEAR_TOGGLE = 0x10022,
    KEY_BARO_SETTING_UP = 0x1015B,
    KEY_BARO_SETTING_DOWN = 0x1015C,
};

}  // namespace qor
