#!/usr/bin/python3
"""What the live view costs the server: `qorpanel serve` of the default panel
(native modules, running) with one and then several headless Chromium
windows showing the page, while the airspeed, altitude and oil temperature
move ten times a second. Over 20 seconds it counts the pictures each page
painted and the CPU time the server process used (/proc/<pid>/stat), and
prints the pages' frame rate, the server's share of one core, and the
server's CPU with several viewers against one, measured in the same run,
and the server's resident memory before the pages open, with them open and
5 s after they have all left.
On a shared machine one measurement swings with the others' work: each
viewer count is measured `--rounds` times, taking turns, and the ratio of
the medians is the figure.

    bench/live_view_cpu.py [--qorpanel PATH] [--gauge-dir DIR] [--seconds S] [--viewers 1,4] [--rounds N]
"""
import argparse
import statistics
import os
import subprocess
import tempfile
import shutil
import time
import urllib.request
from pathlib import Path

from headless_chromium import open_browser

ROOT = Path(__file__).resolve().parent.parent


def cpu_seconds(pid):
    """User and system time of a process, in seconds."""
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_mb(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0




def measure(args, viewers):
    """The server's CPU share and each page's pictures with `viewers` pages open."""
    server = subprocess.Popen([args.qorpanel, "serve", str(ROOT / "panels/default.ini"), "--gauge-dir", args.gauge_dir,
                               "--prefer", "so", "--port", "0"], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    url = line[line.find("http://"):].split()[0].rstrip(";")
    profiles = [tempfile.mkdtemp(prefix="qor-chromium-") for _ in range(viewers)]
    browsers = []
    time.sleep(2)
    idle = resident_mb(server.pid)
    try:
        for profile in profiles:
            browsers.append(open_browser(profile))
            browsers[-1].get(url)
        for browser in browsers:
            while not browser.execute_script("return window.qorLive && window.qorLive.pictures > 0;"):
                time.sleep(0.1)
        time.sleep(2)
        count = "return [window.qorLive.pictures, window.qorLive.pixels];"
        before = [browser.execute_script(count) for browser in browsers]
        cpu = cpu_seconds(server.pid)
        start = time.monotonic()
        step = 0
        while time.monotonic() - start < args.seconds:
            step += 1
            body = "airspeed=%g&altitude=%g&oil_temperature=%g" % (60 + step % 100, 1000 + 10 * step, 40 + step % 50)
            urllib.request.urlopen(url.rstrip("/") + "/tokens", data=body.encode(), timeout=5).read()
            time.sleep(0.1)
        elapsed = time.monotonic() - start
        cpu = cpu_seconds(server.pid) - cpu
        after = [browser.execute_script(count) for browser in browsers]
        pictures = [a[0] - b[0] for a, b in zip(after, before)]
        pixels = sum(a[1] - b[1] for a, b in zip(after, before))
        size = browsers[0].execute_script(
            "const c = document.getElementById('panel'); return [c.width, c.height];")
        watched = resident_mb(server.pid)
        for browser in browsers:
            browser.quit()
        browsers = []
        time.sleep(5)
        left = resident_mb(server.pid)
        print("%d viewer%s, %.0f s: each page painted %s pictures a second, %.0f pixels each (the panel is "
              "%d x %d = %d); the server used %.1f%% of one core; resident %.1f MB idle, %.1f MB watched, "
              "%.1f MB 5 s after the pages left"
              % (viewers, "" if viewers == 1 else "s", elapsed, " / ".join("%.1f" % (p / elapsed) for p in pictures),
                 pixels / max(sum(pictures), 1), size[0], size[1], size[0] * size[1], 100 * cpu / elapsed,
                 idle, watched, left))
        return cpu / elapsed, sum(pictures) / elapsed / viewers
    finally:
        for browser in browsers:
            browser.quit()
        server.terminate()
        server.wait(timeout=10)
        for profile in profiles:
            shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qorpanel", default=str(ROOT / "build/native/host/qorpanel"))
    parser.add_argument("--gauge-dir", default=str(ROOT / "build/native/gauges"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--viewers", default="1,4", help="viewer counts to measure, the first the reference")
    parser.add_argument("--rounds", type=int, default=3, help="times each viewer count is measured, in turn")
    args = parser.parse_args()
    counts = [int(n) for n in args.viewers.split(",")]
    load_before = os.getloadavg()[0]
    shares = {n: [] for n in counts}
    for _ in range(args.rounds):
        for n in counts:
            shares[n].append(measure(args, n))
    rates = {n: statistics.median(rate for _, rate in shares[n]) for n in counts}
    shares = {n: [share for share, _ in shares[n]] for n in counts}
    reference = statistics.median(shares[counts[0]])
    for n in counts[1:]:
        share = statistics.median(shares[n])
        # Pages that paint fewer pictures ask less: the server's CPU then
        # says less than it would with every page keeping up.
        if rates[n] < 0.8 * rates[counts[0]]:
            print("%d viewers: the pages painted %.1f pictures a second against %.1f with %d (the machine starves "
                  "them): the ratio below is lower than it would be on an idle machine"
                  % (n, rates[n], rates[counts[0]], counts[0]))
        print("%d viewers: the server's CPU is %.2f x that of %d (medians of %d: %.1f%% against %.1f%% of a core; "
              "each round %s; target <= 1.5 x with 16)"
              % (n, share / reference, counts[0], args.rounds, 100 * share, 100 * reference,
                 ", ".join("%.2f" % (a / b) for a, b in zip(shares[n], shares[counts[0]]))))
    # Starved browsers seldom stand at the same picture and share fewer answers.
    print("the machine's load average (1 minute): %.1f before, %.1f after" % (load_before, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
