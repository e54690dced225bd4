#!/usr/bin/env python3
"""scripts/fly.sh as a user meets it before flying: --help and --dry-run say
what it would do and start nothing, write nothing; a wrong option ends with
a message naming it. No FlightGear needed: nothing is run."""

import argparse
import os
import subprocess
import sys
import tempfile

# (name, arguments, display, exit code, what the output must say, what it must not)
CASES = [
    ("help", ["--help"], None, 0,
     ["--pilot", "--telnet", "--dry-run", "Everything after --", ".local/state}/qorpanel"], ["would run"]),
    ("headless_is_flown_by_the_pilot", ["--dry-run"], None, 0,
     ["would run the panel:", "serve panels/default.ini", "--feed udp:5500",
      "would run FlightGear (headless): dbus-run-session -- xvfb-run", "--data=", "qorpanel/flightgear",
      "--generic=socket,out,10,127.0.0.1,5500,udp,qorpanel", "--fixed-gear",
      "would fly the scripted pilot: python3 scripts/record-flight.py --pilot-only --telnet-port 5401",
      "http://127.0.0.1:8098/"], ["sudo", "/usr/share/games/flightgear/Protocol"]),
    ("headless_steered_over_telnet_with_fgfs_options", ["--dry-run", "--telnet", "5999", "--feed-port", "5600",
                                                        "--web-port", "8100", "--time", "midnight", "--",
                                                        "--season=winter"], None, 0,
     ["--telnet=socket,bi,100,127.0.0.1,5999,tcp", "udp:5600", "--timeofday=midnight", "--season=winter",
      "the steering to you", "127.0.0.1:5999", "http://127.0.0.1:8100/"], ["record-flight.py"]),
    ("with_a_display_in_a_window", ["--dry-run", "--aircraft", "ufo"], ":7", 0,
     ["would run FlightGear (in a window)", "--aircraft=ufo", "the flying to you"],
     ["xvfb-run", "--fixed-gear", "record-flight.py"]),
    ("an_unknown_option", ["--fast"], None, 2, ["unknown option '--fast'"], ["would run"]),
    ("a_port_out_of_range", ["--dry-run", "--feed-port", "70000"], None, 2, ["--feed-port: '70000'"], ["would run"]),
    ("pilot_and_telnet_at_once", ["--dry-run", "--pilot", "--telnet"], None, 2, ["choose one"], ["would run"]),
    ("an_option_without_its_value", ["--aircraft"], None, 2, ["--aircraft needs a value"], ["would run"]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    script = os.path.join(args.source, "scripts/fly.sh")
    failures = 0
    for name, arguments, display, code, must, must_not in CASES:
        with tempfile.TemporaryDirectory() as home:
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "XDG_STATE_HOME", "XDG_DATA_HOME", "FG_HOME", "DBUS_SESSION_BUS_ADDRESS")}
            env["HOME"] = home
            if display:
                env["DISPLAY"] = display
            run = subprocess.run([script, *arguments], env=env, capture_output=True, text=True, timeout=30)
            output = run.stdout + run.stderr
            faults = []
            if run.returncode != code:
                faults.append(f"exit code {run.returncode}, expected {code}")
            faults += [f"does not say {text!r}" for text in must if text not in output]
            faults += [f"says {text!r}" for text in must_not if text in output]
            # Nothing started, nothing written: no protocol, no logs.
            written = [os.path.join(top, f) for top, _, files in os.walk(home) for f in files]
            if written:
                faults.append(f"wrote {written}")
            if faults:
                failures += 1
                print(f"FAIL {name}: " + "; ".join(faults) + "\n--- output:\n" + output, file=sys.stderr)
            else:
                print(f"ok   {name}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
