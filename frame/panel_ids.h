// The numbers that gauges and the host both speak: simulator variables by
// token, failure keys and actions, cursors, mouse flags and key events.
//
// Modules put them in their records; the host answers them. Each has its one
// home here, so a module and the host can never disagree about what 331 or
// 0x10022 means.
#pragma once

#include <cstdint>

namespace qor {

// ---- simulator variables, by token ------------------------------------------
//
// What a variable record's value holds for each token is the host's unit;
// docs/host-units.md gives them.
enum Token : std::uint32_t {
    TOKEN_NONE = 0,  // binds no variable
    TOKEN_CLOCK_HOUR = 3,
    TOKEN_CLOCK_MINUTE = 4,
    TOKEN_CLOCK_SECOND = 5,
    TOKEN_PITOT_HEAT = 13,  // switch, 1.0 on
    TOKEN_AIRSPEED = 61,    // indicated, knots
    TOKEN_VERTICAL_SPEED = 65,
    TOKEN_STALL_WARNING = 67,
    TOKEN_SLIP_BALL = 69,
    TOKEN_TURN_RATE = 70,
    TOKEN_ALTITUDE = 74,  // feet
    TOKEN_BARO_SETTING = 76,
    TOKEN_PITCH = 78,
    TOKEN_BANK = 80,
    TOKEN_OIL_TEMPERATURE = 147,
    TOKEN_OIL_PRESSURE = 148,
    TOKEN_PRESSURE_KGCM2 = 157,         // shown on the oil dial's small scale
    TOKEN_GYROCOMPASS_UNCOUPLED = 278,  // 32-bit integer flag
    TOKEN_GENERATOR_FAILURE = 279,      // 32-bit integer flag
    TOKEN_ATTITUDE_GYRO = 280,
    TOKEN_LEFT_TANK = 291,
    TOKEN_RIGHT_TANK = 297,
    TOKEN_GEAR_HANDLE = 331,  // positive = down
    TOKEN_GEAR_LEFT = 332,    // leg extension, 16383 = full
    TOKEN_GEAR_NOSE = 333,
    TOKEN_GEAR_RIGHT = 334,
    TOKEN_LOAD_FACTOR = 351,  // 624 per g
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

// ---- values with a fixed meaning -------------------------------------------------

// A gear leg at full extension on TOKEN_GEAR_LEFT to TOKEN_GEAR_RIGHT.
inline constexpr double GEAR_LEG_EXTENDED = 16383.0;
// TOKEN_LOAD_FACTOR units in one g.
inline constexpr double LOAD_FACTOR_PER_G = 624.0;

}  // namespace qor
