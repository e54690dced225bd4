#!/usr/bin/env python3
"""Flies FlightGear's c172p headless and records it through qorpanel's feed.

FlightGear streams the flight into a file through qorpanel's protocol
(`qorpanel feed-protocol --fixed-gear`, copied to FlightGear's Protocol
folder), while this script flies the aircraft over FlightGear's telnet
property interface, setting the stick, rudder and throttle from the state it
reads back ten or more times a second, as a pilot would:

    climb at full power and 75 kt, wings level, then a climbing right turn
    at 30 degrees of bank through 180 degrees, wings level, a climbing left
    turn through 180 degrees, wings level; then power back to 1700 rpm and
    90 kt for the descent, with a descending right and left turn through
    180 degrees each, wings level to the end.

The stretch from the first climb to the end is written to the output with
FlightGear's header line, each value rounded to what the panel can show.

    scripts/record-flight.py                      # panels/flights/c172p-climb-turns.txt
    scripts/record-flight.py -o flight.txt --keep-raw raw.txt
    scripts/record-flight.py -o flight.txt --stream 5500   # and live to qorpanel serve --feed udp:5500
    scripts/record-flight.py --pilot-only --telnet-port 5401  # fly a FlightGear started elsewhere (scripts/fly.sh)

Needs FlightGear (`apt-get install --no-install-recommends flightgear xvfb
xauth dbus`) and build/native/host/qorpanel; the protocol goes into a data
folder of this user's that fgfs is given with --data. Takes about 6 minutes.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QORPANEL = os.path.join(ROOT, "build/native/host/qorpanel")
FGFS = "/usr/games/fgfs"
# FlightGear 2020.3 reads protocol files from its data paths only.
FG_DATA = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share"), "qorpanel/flightgear")

# Decimals kept per field: a tenth of a knot, a foot, a tenth of a degree,
# a fiftieth of the ball's tube... finer than any needle moves.
DECIMALS = {
    "sim_time_s": 2, "airspeed_kt": 1, "altitude_ft": 0, "baro_inhg": 2, "pitch_deg": 1, "bank_deg": 1,
    "slip_ball": 2, "vertical_speed_fpm": 0, "turn_rate_std": 2, "load_factor_g": 2,
    "oil_temperature_degf": 1, "oil_pressure_psi": 1, "left_tank_norm": 3, "right_tank_norm": 3,
}


class Telnet:
    """FlightGear's property interface in its data mode: `get` answers with
    the value alone, `set` answers nothing."""

    def __init__(self, port):
        deadline = time.time() + 900
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(2)
        self.buffer = b""
        self.send("data")

    def send(self, *lines):
        self.sock.sendall("".join(line + "\r\n" for line in lines).encode())

    def line(self):
        # FlightGear answers nothing while it loads, for a minute or more.
        give_up = time.time() + 600
        while b"\n" not in self.buffer:
            try:
                chunk = self.sock.recv(4096)
            except TimeoutError:
                if time.time() > give_up:
                    raise
                continue
            if not chunk:
                raise EOFError("FlightGear closed its telnet port")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n", 1)
        return text.decode().strip()

    def get(self, *paths):
        self.send(*("get " + path for path in paths))
        values = []
        for _ in paths:
            text = self.line()
            try:
                values.append(float(text))
            except ValueError:
                values.append(text)
        return values

    def set(self, **values):
        self.send(*(f"set {path} {value}" for path, value in values.items()))


STATE = [
    "/sim/time/elapsed-sec", "/velocities/airspeed-kt", "/orientation/pitch-deg", "/orientation/roll-deg",
    "/orientation/pitch-rate-degps", "/orientation/roll-rate-degps", "/orientation/heading-deg",
    "/instrumentation/slip-skid-ball/indicated-slip-skid", "/position/altitude-ft",
    "/velocities/vertical-speed-fps", "/engines/engine/rpm",
]


def clamp(x, lo, hi):
    return max(lo, min(hi, x))


class Pilot:
    """Holds an airspeed with the elevator (through the pitch), a bank with
    the ailerons, the ball in the middle with the rudder, and an rpm or full
    power with the throttle."""

    def __init__(self):
        self.pitch_integral = 0.0
        self.elevator_trim = 0.0
        self.rudder_trim = 0.0
        self.throttle = 1.0
        self.bank_command = 0.0
        self.last = None

    def step(self, dt, state, target):
        _, airspeed, pitch, bank, q, p, _, ball, _, _, rpm = state
        # The nose up when faster than wanted; more with the bank, to keep
        # the height a turn takes.
        self.pitch_integral = clamp(self.pitch_integral + 0.08 * (airspeed - target["airspeed"]) * dt, -8, 12)
        pitch_command = clamp(self.pitch_integral + 0.6 * (airspeed - target["airspeed"]), -10, 14)
        # FlightGear's elevator is positive for the nose down.
        error = pitch - pitch_command
        self.elevator_trim = clamp(self.elevator_trim + 0.01 * error * dt, -0.6, 0.6)
        elevator = clamp(self.elevator_trim + 0.06 * error + 0.03 * q, -1, 1)

        # Roll into the turn at 8 degrees a second, as a pilot would.
        step = 8 * dt
        self.bank_command += clamp(target["bank"] - self.bank_command, -step, step)
        aileron = clamp(0.04 * (self.bank_command - bank) - 0.02 * p, -1, 1)

        # The ball goes against the sideways force: step on the ball.
        self.rudder_trim = clamp(self.rudder_trim - 0.08 * ball * dt, -0.5, 0.5)
        rudder = clamp(self.rudder_trim - 0.3 * ball, -1, 1)

        if target["rpm"] is None:
            self.throttle = 1.0
        else:
            self.throttle = clamp(self.throttle + 0.0004 * (target["rpm"] - rpm) * dt, 0.05, 1)
        return {
            "/controls/flight/elevator": f"{elevator:.4f}",
            "/controls/flight/aileron": f"{aileron:.4f}",
            "/controls/flight/rudder": f"{rudder:.4f}",
            "/controls/engines/engine/throttle": f"{self.throttle:.4f}",
        }


def heading_change(start, now):
    return (now - start + 540) % 360 - 180


def fly(telnet, log):
    """Flies the plan; returns the sim times of its start and end."""
    pilot = Pilot()
    climb = {"airspeed": 75, "bank": 0, "rpm": None}
    descent = {"airspeed": 90, "bank": 0, "rpm": 1700}
    # (name, target, ends when): a turn ends after 180 degrees, the rest after some seconds
    plan = [
        ("settle", climb, ("seconds", 20)),
        ("climb", climb, ("seconds", 45)),
        ("climbing right turn", dict(climb, bank=30), ("turned", 180)),
        ("climb", climb, ("seconds", 15)),
        ("climbing left turn", dict(climb, bank=-30), ("turned", 180)),
        ("climb", climb, ("seconds", 55)),
        ("descent", descent, ("seconds", 20)),
        ("descending right turn", dict(descent, bank=30), ("turned", 180)),
        ("descent", descent, ("seconds", 12)),
        ("descending left turn", dict(descent, bank=-30), ("turned", 180)),
        ("descent", descent, ("seconds", 20)),
    ]
    # FlightGear starts the c172p in the air with full flaps.
    telnet.set(**{"/controls/flight/flaps": 0})
    state = telnet.get(*STATE)
    begin = None
    last_time = state[0]
    for name, target, (kind, amount) in plan:
        phase_time, phase_heading = state[0], state[6]
        if name != "settle" and begin is None:
            begin = state[0]
        # The turn ends by rolling out, 15 degrees before the heading.
        rolling_out = False
        log(f"{state[0]:7.1f} s {name}: {state[1]:.0f} kt, {state[8]:.0f} ft, heading {state[6]:.0f}")
        while True:
            state = telnet.get(*STATE)
            now = state[0]
            dt = clamp(now - last_time, 0.0, 0.2)
            last_time = now
            if kind == "seconds" and now - phase_time >= amount:
                break
            if kind == "turned":
                turned = abs(heading_change(phase_heading, state[6]))
                # past 180 the change wraps to the other sign
                if turned >= amount - 15 or (now - phase_time > 10 and turned < 20):
                    if not rolling_out:
                        rolling_out = True
                        target = dict(target, bank=0)
                if rolling_out and abs(state[3]) < 3:
                    break
            telnet.set(**pilot.step(dt, state, target))
            if int(now * 20) % 40 == 0:
                log(f"{now:7.1f} s  {state[1]:5.1f} kt {state[8]:6.0f} ft {state[9] * 60:+5.0f} fpm "
                    f"pitch {state[2]:+5.1f} bank {state[3]:+5.1f} hdg {state[6]:5.1f} ball {state[7]:+.2f} "
                    f"rpm {state[10]:.0f}")
    log(f"{state[0]:7.1f} s end: {state[1]:.0f} kt, {state[8]:.0f} ft")
    return begin, state[0]


def wait_for_flight(telnet):
    """The flight model gives moving values some seconds after the samples start."""
    while True:
        ready, elapsed = telnet.get("/sim/signals/fdm-initialized", "/sim/time/elapsed-sec")
        if ready in (1.0, "true") and isinstance(elapsed, float) and elapsed > 5:
            return
        time.sleep(1)


def trim(raw_path, begin, end, out_path):
    """The header and the samples from begin to end, rounded."""
    header = None
    lines = []
    with open(raw_path) as raw:
        for line in raw:
            line = line.rstrip("\n")
            if line.startswith("# fields:"):
                header = line
                names = [name.strip() for name in line[len("# fields:"):].split(",")]
                continue
            if header is None or not line:
                continue
            values = line.split(",")
            if len(values) != len(names) or not (begin <= float(values[0]) <= end):
                continue
            for i, name in enumerate(names):
                if name in DECIMALS and values[i]:
                    text = f"{float(values[i]):.{DECIMALS[name]}f}"
                    values[i] = "0" if text.lstrip("-").strip("0.") == "" else text
            lines.append(",".join(values))
    if header is None:
        sys.exit(f"record-flight: {raw_path}: no header line from FlightGear")
    with open(out_path, "w") as out:
        out.write(header + "\n")
        out.write("\n".join(lines) + "\n")
    return len(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-o", "--output", default=os.path.join(ROOT, "panels/flights/c172p-climb-turns.txt"))
    parser.add_argument("--keep-raw", help="keep FlightGear's whole log here")
    parser.add_argument("--stream", type=int, metavar="PORT",
                        help="also stream the flight live to `qorpanel serve ... --feed udp:PORT`")
    parser.add_argument("--telnet-port", type=int, default=5401)
    # a little over ten, so that no second of the flight has fewer
    parser.add_argument("--hz", type=int, default=12, help="samples a second asked of FlightGear")
    parser.add_argument("--pilot-only", action="store_true",
                        help="fly the plan, again and again, over the telnet port of a FlightGear started elsewhere; "
                             "record nothing")
    args = parser.parse_args()

    def log(text):
        print(text, flush=True)

    if args.pilot_only:
        log(f"record-flight: waiting for FlightGear's property interface on 127.0.0.1:{args.telnet_port}")
        telnet = Telnet(args.telnet_port)
        wait_for_flight(telnet)
        while True:
            fly(telnet, log)

    for program in (QORPANEL, FGFS):
        if not os.access(program, os.X_OK):
            sys.exit(f"record-flight: {program} is missing (scripts/build.sh; apt-get install flightgear)")
    os.makedirs(os.path.join(FG_DATA, "Protocol"), exist_ok=True)
    subprocess.run([QORPANEL, "feed-protocol", "--fixed-gear", "-o", os.path.join(FG_DATA, "Protocol/qorpanel.xml")],
                   check=True, capture_output=True)
    lock = os.path.expanduser("~/.fgfs/fgfs_lock.pid")
    if os.path.exists(lock):
        os.remove(lock)

    if args.keep_raw:
        raw = args.keep_raw
    else:
        handle, raw = tempfile.mkstemp(suffix=".txt", prefix="fgfs-flight-")
        os.close(handle)
    command = [
        "dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 320x240x24", FGFS,
        "--aircraft=c172p", "--airport=KSFO", "--in-air", "--altitude=2500", "--vc=90", "--heading=280",
        "--disable-sound", "--disable-ai-traffic", "--disable-real-weather-fetch", "--disable-terrasync",
        "--timeofday=noon", "--geometry=160x120", f"--data={FG_DATA}",
        # polled 100 times a second: at the default rate each answer takes 0.4 s
        f"--telnet=socket,bi,100,127.0.0.1,{args.telnet_port},tcp",
        "--prop:/sim/rendering/draw-mask/terrain=false", "--prop:/sim/rendering/draw-mask/models=false",
        "--prop:/sim/rendering/draw-mask/aircraft=false", "--prop:/sim/rendering/draw-mask/clouds=false",
        f"--generic=file,out,{args.hz},{raw},qorpanel",
    ]
    if args.stream:
        command.append(f"--generic=socket,out,{args.hz},127.0.0.1,{args.stream},udp,qorpanel")
    fgfs_log = open(os.path.join(tempfile.gettempdir(), "record-flight-fgfs.log"), "w")
    fgfs = subprocess.Popen(command, stdout=fgfs_log, stderr=subprocess.STDOUT, start_new_session=True)
    # A kill of this script stops FlightGear too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("record-flight: stopped"))
    try:
        log("record-flight: FlightGear starting (its first start takes minutes)")
        telnet = Telnet(args.telnet_port)
        wait_for_flight(telnet)
        begin, end = fly(telnet, log)
    finally:
        os.killpg(fgfs.pid, signal.SIGTERM)
        fgfs.wait()
    count = trim(raw, begin, end, args.output)
    if not args.keep_raw:
        os.remove(raw)
    log(f"record-flight: {args.output}: {count} samples, sim time {begin:.1f} to {end:.1f} s")


if __name__ == "__main__":
    main()
