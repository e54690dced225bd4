#!/usr/bin/python3
"""Feed to page: how long from a flight feed's sample arriving at `qorpanel
serve` to the changed pixels on an open page, in headless Chromium. The
default panel runs (native modules) with its feed on a free UDP port; the
sample's marked value is the stall warning, a lamp that lights at the next
panel cycle, switched on and off in turn. Before each sample the page is
given a probe (a pixel of the lamp and the colour it must turn); it notes
when its canvas first shows it (Date.now(), the same clock as the sender's
time.time()). Prints the median and the 90th percentile beside the panel
cycle, the yardstick.

    bench/live_view_latency.py [--qorpanel PATH] [--gauge-dir DIR] [--samples N]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time
import urllib.request
import json
from pathlib import Path

from headless_chromium import open_browser

ROOT = Path(__file__).resolve().parent.parent
CYCLE_MS = 1000 / 18
FIELDS = ("sim_time_s, time_of_day_s, airspeed_kt, altitude_ft, baro_inhg, pitch_deg, bank_deg, slip_ball, "
          "vertical_speed_fpm, turn_rate_std, load_factor_g, oil_temperature_degf, oil_pressure_psi, "
          "fuel_pressure_psi, left_tank_norm, right_tank_norm, stall_warning, pitot_heat, alternator_on")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Feed:
    """Samples of a steady cruise; only the stall warning changes."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.port = port
        self.time = 100.0
        self.sock.sendto(("# fields: " + FIELDS + "\n").encode(), ("127.0.0.1", port))

    def send(self, stall):
        self.time += 0.1
        line = "%.2f,43663,100,3000,29.92,2,0,0,0,0,1,150,60,,0.5,0.5,%d,0,1\n" % (self.time, stall)
        self.sock.sendto(line.encode(), ("127.0.0.1", self.port))




# The canvas's pixels inside a box, as a flat RGBA list.
GRAB = """const [x, y, w, h] = arguments;
const c = document.getElementById('panel').getContext('2d', { willReadFrequently: true });
return Array.from(c.getImageData(x, y, w, h).data);"""


def settle(feed, stall, seconds=1.0):
    """Samples at 10 a second for a while, so the page shows them."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        feed.send(stall)
        time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qorpanel", default=str(ROOT / "build/native/host/qorpanel"))
    parser.add_argument("--gauge-dir", default=str(ROOT / "build/native/gauges"))
    parser.add_argument("--samples", type=int, default=40)
    args = parser.parse_args()

    port = free_udp_port()
    server = subprocess.Popen([args.qorpanel, "serve", str(ROOT / "panels/default.ini"), "--gauge-dir",
                               args.gauge_dir, "--prefer", "so", "--port", "0", "--feed", "udp:%d" % port],
                              stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    url = line[line.find("http://"):].split()[0].rstrip(";")
    profile = tempfile.mkdtemp(prefix="qor-chromium-")
    browser = None
    try:
        feed = Feed(port)
        browser = open_browser(profile)
        browser.get(url)
        while not browser.execute_script("return window.qorLive && window.qorLive.pictures > 0;"):
            time.sleep(0.1)
        state = json.load(urllib.request.urlopen(url + "state"))
        warn = next(g for g in state["gauges"] if g["reference"].startswith("qorwarn"))
        box = [warn["x"], warn["y"], warn["width"], warn["height"]]
        settle(feed, 0)
        dark = browser.execute_script(GRAB, *box)
        settle(feed, 1)
        lit = browser.execute_script(GRAB, *box)
        changed = [i // 4 for i in range(0, len(dark), 4) if dark[i:i + 4] != lit[i:i + 4]]
        if not changed:
            raise RuntimeError("the stall warning changed no pixel of %s" % warn["reference"])
        at = changed[len(changed) // 2]
        x, y = box[0] + at % box[2], box[1] + at // box[2]
        colours = {0: dark[4 * at:4 * at + 4], 1: lit[4 * at:4 * at + 4]}

        latencies = []
        stall = 1
        for _ in range(args.samples):
            stall = 1 - stall
            settle(feed, 1 - stall, 0.3)
            browser.execute_script("window.qorLive.probe = {x: arguments[0], y: arguments[1], rgba: arguments[2]};",
                                   x, y, colours[stall])
            # Samples keep coming as from a simulator, the marked one first.
            sent = time.time() * 1000
            feed.send(stall)
            seen = None
            for _ in range(60):
                time.sleep(0.05)
                seen = browser.execute_script("return window.qorLive.probe.seen || null;")
                if seen:
                    break
                feed.send(stall)
            if seen:
                latencies.append(seen - sent)
        if len(latencies) < args.samples // 2:
            raise RuntimeError("the page showed only %d of %d samples" % (len(latencies), args.samples))
        latencies.sort()
        p90 = latencies[int(0.9 * (len(latencies) - 1))]
        print("feed to page: median %.0f ms, 90th percentile %.0f ms, best %.0f ms over %d samples "
              "(a panel cycle is %.1f ms: the median is %.1f cycles); load average %.1f"
              % (statistics.median(latencies), p90, latencies[0], len(latencies), CYCLE_MS,
                 statistics.median(latencies) / CYCLE_MS, os.getloadavg()[0]))
    finally:
        if browser:
            browser.quit()
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
