// The simulator variables the host provides to gauges: one row per token, the
// one place a token is defined. Modules get the `Token` enum made from it
// (frame/panel_ids.h); the host expands the rows into its token table
// (host/engine/tokens.h), which `qorpanel tokens`, `--set`, the live page and
// docs/host-units.md all read.
//
// A row is X(IDENTIFIER, number, fields...): TOKEN_<IDENTIFIER> is the name
// module records use; the fields name the host's TokenInfo members, in their
// order, and a field left out takes its default (a 64-bit float, no
// conversion, default value 0):
//   .name          the short name of assignments, e.g. "airspeed"
//   .quantity      what it is, for listings
//   .type          int32 for a 32-bit integer in the value field
//   .raw_unit      what a gauge's record receives
//   .user_unit     what a person sets and reads
//   .user_scale,
//   .user_offset   raw = user * user_scale + user_offset
//   .default_user  the parked aircraft, in the user unit
//
// docs/host-units.md gives the reasons for every unit.
#pragma once

namespace qor {

// A gear leg at full extension on TOKEN_GEAR_LEFT to TOKEN_GEAR_RIGHT.
inline constexpr double GEAR_LEG_EXTENDED = 16383.0;
// TOKEN_LOAD_FACTOR units in one g.
inline constexpr double LOAD_FACTOR_PER_G = 624.0;

// 10 degrees of the attitude card's ladder are 17 card pixels; at texture
// scale 0.65 and Y scale 2.0 that is 17/13 raw units per degree.
inline constexpr double kPitchRawPerDegree = 17.0 / 13.0;

// Both slip balls share token 69 and their scales, but their tubes differ;
// full slip at raw 96 (56 gauge pixels of travel) brings each ball within a
// few pixels of both ends of its own tube.
inline constexpr double kSlipRawPerPercent = 0.96;

}  // namespace qor

// In token number order. Comments inside the rows are /* */: a // comment
// would swallow the rest of the macro.
// clang-format off
#define QOR_TOKEN_TABLE(X)                                                                                            \
    X(CLOCK_HOUR, 3, .name = "clock_hour", .quantity = "clock hour of the day, with the fraction of the hour",        \
      .raw_unit = "hours, 0 to 24", .user_unit = "hours", .default_user = 10.0 + 8.0 / 60.0)                          \
    X(CLOCK_MINUTE, 4, .name = "clock_minute",                                                                        \
      .quantity = "clock minute of the hour, with the fraction of the minute", .raw_unit = "minutes, 0 to 60",        \
      .user_unit = "minutes", .default_user = 8.0)                                                                    \
    X(CLOCK_SECOND, 5, .name = "clock_second", .quantity = "clock second of the minute, whole seconds",               \
      .raw_unit = "seconds, 0 to 59", .user_unit = "seconds")                                                         \
    X(PITOT_HEAT, 13, .name = "pitot_heat", .quantity = "pitot-heat switch", .raw_unit = "1 on, 0 off",               \
      .user_unit = "1 on, 0 off")                                                                                     \
    X(AIRSPEED, 61, .name = "airspeed", .quantity = "indicated airspeed", .raw_unit = "knots", .user_unit = "knots")  \
    X(VERTICAL_SPEED, 65, .name = "vertical_speed", .quantity = "vertical speed, climb positive",                     \
      .raw_unit = "136.5 per m/s (4095 = 30 m/s)", .user_unit = "m/s", .user_scale = 136.5)                           \
    X(STALL_WARNING, 67, .name = "stall_warning", .quantity = "stall-warning flag", .raw_unit = "1 on, 0 off",        \
      .user_unit = "1 on, 0 off")                                                                                     \
    X(SLIP_BALL, 69, .name = "slip", .quantity = "slip-ball position, ball to the right positive",                    \
      .raw_unit = "ball travel units, -96 to 96 at full slip", .user_unit = "percent of full slip",                   \
      .user_scale = kSlipRawPerPercent)                                                                               \
    X(TURN_RATE, 70, .name = "turn_rate", .quantity = "rate of turn, right positive",                                 \
      .raw_unit = "hundredths of a degree per second (300 = standard rate)", .user_unit = "degrees per second",       \
      .user_scale = 100.0)                                                                                            \
    X(ALTITUDE, 74, .name = "altitude", .quantity = "altitude", .raw_unit = "feet", .user_unit = "feet")              \
    X(BARO_SETTING, 76, .name = "baro_setting", .quantity = "barometric setting",                                     \
      .raw_unit = "degrees of pressure-card turn, clockwise: (28.10 - inHg) * 100", .user_unit = "inHg",              \
      .user_scale = -100.0, .user_offset = 2810.0, .default_user = 29.92)                                             \
    X(PITCH, 78, .name = "pitch", .quantity = "pitch attitude", .raw_unit = "13/17 degree, nose down positive",       \
      .user_unit = "degrees, nose up positive", .user_scale = -kPitchRawPerDegree)                                    \
    X(BANK, 80, .name = "bank", .quantity = "bank attitude", .raw_unit = "degrees, right wing down positive",         \
      .user_unit = "degrees, right wing down positive")                                                               \
    X(OIL_TEMPERATURE, 147, .name = "oil_temperature", .quantity = "engine oil temperature",                          \
      .raw_unit = "117.028 per degree Celsius", .user_unit = "degrees Celsius", .user_scale = 117.028,                \
      .default_user = 60.0)                                                                                           \
    X(OIL_PRESSURE, 148, .name = "oil_pressure", .quantity = "engine oil pressure",                                   \
      .raw_unit = "2970.28 per kg/cm2 (297.028 per tenth)", .user_unit = "kg/cm2", .user_scale = 2970.28,             \
      .default_user = 4.0)                                                                                            \
    X(PRESSURE_KGCM2, 157, .name = "fuel_pressure", .quantity = "fuel pressure", .raw_unit = "kg/cm2",                \
      .user_unit = "kg/cm2", .default_user = 0.5)                                                                     \
    X(GYROCOMPASS_UNCOUPLED, 278, .name = "gyrocompass_uncoupled", .quantity = "gyro-compass uncoupled flag",         \
      .type = int32, .raw_unit = "1 on, 0 off (32-bit integer)", .user_unit = "1 on, 0 off")                          \
    /* [token_row] */                                                                                                 \
    X(GENERATOR_FAILURE, 279, .name = "generator_failure", .quantity = "generator failure flag", .type = int32,       \
      .raw_unit = "1 on, 0 off (32-bit integer)", .user_unit = "1 on, 0 off")                                         \
    /* [token_row] */                                                                                                 \
    X(ATTITUDE_GYRO, 280, .name = "attitude_gyro", .quantity = "attitude gyro erected flag",                          \
      .raw_unit = "1 erected, 0 not", .user_unit = "1 erected, 0 not", .default_user = 1.0)                           \
    X(LEFT_TANK, 291, .name = "left_tank", .quantity = "left tank contents", .raw_unit = "8388606 = full",            \
      .user_unit = "percent of full", .user_scale = 83886.06, .default_user = 80.0)                                   \
    X(RIGHT_TANK, 297, .name = "right_tank", .quantity = "right tank contents", .raw_unit = "8388606 = full",         \
      .user_unit = "percent of full", .user_scale = 83886.06, .default_user = 80.0)                                   \
    X(GEAR_HANDLE, 331, .name = "gear_handle", .quantity = "gear handle, positive = down",                            \
      .raw_unit = "1 down, 0 up", .user_unit = "1 down, 0 up", .default_user = 1.0)                                   \
    X(GEAR_LEFT, 332, .name = "gear_left", .quantity = "left gear leg extension",                                     \
      .raw_unit = "0 up to 16383 fully down", .user_unit = "0 up to 16383 fully down",                                \
      .default_user = GEAR_LEG_EXTENDED)                                                                              \
    X(GEAR_NOSE, 333, .name = "gear_nose", .quantity = "nose gear leg extension",                                     \
      .raw_unit = "0 up to 16383 fully down", .user_unit = "0 up to 16383 fully down",                                \
      .default_user = GEAR_LEG_EXTENDED)                                                                              \
    X(GEAR_RIGHT, 334, .name = "gear_right", .quantity = "right gear leg extension",                                  \
      .raw_unit = "0 up to 16383 fully down", .user_unit = "0 up to 16383 fully down",                                \
      .default_user = GEAR_LEG_EXTENDED)                                                                              \
    X(LOAD_FACTOR, 351, .name = "load_factor", .quantity = "vertical load factor", .raw_unit = "624 per g",           \
      .user_unit = "g", .user_scale = LOAD_FACTOR_PER_G, .default_user = 1.0)                                         \
    /* end of the table */
// clang-format on
