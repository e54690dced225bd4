#!/usr/bin/env python3
"""Writes panels/circuit.ini: one short circuit flown on the default panel.

The flight is given below as key frames per token; between them each token
moves in a straight line, sampled every half second, and a step names only
the tokens that changed. Run it again after editing the key frames:

    scripts/circuit-scenario.py > panels/circuit.ini
"""

STEP = 0.5
END = 96.0

# token: [(seconds, value in the token's user unit), ...]; held after the last.
KEYS = {
    # take-off roll 4-18 s, lift-off at 18, climb to 1000 ft, crosswind and
    # downwind turns, level, descent, final and landing roll
    "airspeed": [(0, 0), (4, 0), (18, 62), (24, 78), (40, 80), (48, 108), (62, 108), (66, 92),
                 (80, 70), (86, 62), (90, 35), (96, 0)],
    "altitude": [(0, 0), (18, 0), (20, 30), (44, 1000), (62, 1000), (86, 0)],
    "vertical_speed": [(0, 0), (18, 0), (21, 4.5), (40, 4.2), (44, 0), (62, 0), (65, -3.5), (82, -3.2),
                       (85, -1.0), (86, 0)],
    "pitch": [(0, 0), (16, 0), (18, 9), (40, 8), (44, 1), (62, 1), (65, -3), (84, -2), (85, 4),
              (86, 2), (88, 0)],
    "bank": [(0, 0), (30, 0), (32, -22), (38, -22), (40, 0), (50, 0), (52, -25), (58, -25), (60, 0),
             (70, 0), (72, -20), (77, -20), (79, 0)],
    "turn_rate": [(0, 0), (30, 0), (32, -3.2), (38, -3.2), (40, 0), (50, 0), (52, -3.0), (58, -3.0),
                  (60, 0), (70, 0), (72, -3.0), (77, -3.0), (79, 0)],
    "slip": [(0, 0), (30, 0), (32, -12), (34, -4), (38, -4), (40, 8), (41, 0), (52, 10), (54, 0),
             (72, -8), (74, 0)],
    "load_factor": [(0, 1), (17, 1), (18, 1.25), (19, 1.05), (32, 1.1), (38, 1.1), (40, 1), (52, 1.15),
                    (58, 1.15), (60, 1), (85, 1), (86, 1.9), (86.5, 0.9), (87, 1)],
    "oil_temperature": [(0, 52), (18, 68), (44, 82), (62, 80), (96, 72)],
    "oil_pressure": [(0, 3.6), (4, 5.2), (18, 5.4), (44, 5.0), (62, 4.6), (90, 4.0), (96, 3.8)],
    "fuel_pressure": [(0, 0.45), (4, 0.55), (62, 0.5), (96, 0.45)],
    "left_tank": [(0, 86), (96, 84)],
    "right_tank": [(0, 64), (96, 62)],
}

# Switches and events, at their moments: (seconds, line).
EVENTS = [
    (0, "pitot_heat = 0"),
    (0, "stall_warning = 0"),
    (0, "gear_handle = 1"),
    (0, "clock_hour = 9"),
    (0, "clock_minute = 58"),
    (0, "clock_second = 40"),
    (14, "pitot_heat = 1"),
    (24, "event = gear_toggle        ; gear up after lift-off"),
    (66, "event = gear_toggle        ; gear down on the descent"),
    (84.5, "stall_warning = 1          ; the horn in the flare"),
    (85.5, "stall_warning = 0"),
    (92, "pitot_heat = 0"),
]

PRECISION = {"airspeed": 1, "altitude": 0, "pitch": 1, "bank": 1, "turn_rate": 2, "slip": 1,
             "vertical_speed": 2, "load_factor": 2, "oil_temperature": 1, "oil_pressure": 2,
             "fuel_pressure": 2, "left_tank": 1, "right_tank": 1}


def value_at(keys, t):
    if t <= keys[0][0]:
        return keys[0][1]
    for (t0, v0), (t1, v1) in zip(keys, keys[1:]):
        if t0 <= t <= t1:
            return v0 + (v1 - v0) * (t - t0) / (t1 - t0)
    return keys[-1][1]


def main():
    print("# A short circuit on the default panel: take-off roll, gear up, climb with a")
    print("# turn, level flight, descent, gear down, landing. Written by")
    print("# scripts/circuit-scenario.py; edit the key frames there.")
    last = {}
    t = 0.0
    while t <= END + 1e-9:
        lines = []
        for token, keys in KEYS.items():
            text = f"{value_at(keys, t):.{PRECISION[token]}f}"
            if text.startswith("-") and float(text) == 0:
                text = text[1:]
            if last.get(token) != text:
                lines.append(f"{token} = {text}")
                last[token] = text
        lines += [line for (at, line) in EVENTS if t <= at < t + STEP]
        if lines:
            print(f"\n[at {t:g}]")
            print("\n".join(lines))
        t += STEP


if __name__ == "__main__":
    main()
