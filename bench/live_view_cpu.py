#!/usr/bin/python3
"""What the live view costs the server: `qorpanel serve` of the default panel
(native modules, running) with headless Chromium showing the page, while the
airspeed, altitude and oil temperature move ten times a second. Over 20
seconds it counts the pictures the page painted and the CPU time the server
process used (/proc/<pid>/stat), and prints the page's frame rate and the
server's share of one core.

    bench/live_view_cpu.py [--qorpanel PATH] [--gauge-dir DIR] [--seconds S]
"""
import argparse
import os
import subprocess
import tempfile
import shutil
import time
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = Path(__file__).resolve().parent.parent


def cpu_seconds(pid):
    """User and system time of a process, in seconds."""
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qorpanel", default=str(ROOT / "build/native/host/qorpanel"))
    parser.add_argument("--gauge-dir", default=str(ROOT / "build/native/gauges"))
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()

    server = subprocess.Popen([args.qorpanel, "serve", str(ROOT / "panels/default.ini"), "--gauge-dir", args.gauge_dir,
                               "--prefer", "so", "--port", "0"], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    url = line[line.find("http://"):].split()[0].rstrip(";")
    profile = tempfile.mkdtemp(prefix="qor-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1600,1000",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
    try:
        browser.get(url)
        while not browser.execute_script("return window.qorLive && window.qorLive.pictures > 0;"):
            time.sleep(0.1)
        time.sleep(2)
        pictures = browser.execute_script("return window.qorLive.pictures;")
        pixels = browser.execute_script("return window.qorLive.pixels;")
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
        pictures = browser.execute_script("return window.qorLive.pictures;") - pictures
        pixels = browser.execute_script("return window.qorLive.pixels;") - pixels
        size = browser.execute_script("const c = document.getElementById('panel'); return [c.width, c.height];")
        print("%.0f s: the page painted %.1f pictures a second, %.0f pixels each (the panel is %d x %d = %d); "
              "the server used %.1f%% of one core" % (elapsed, pictures / elapsed, pixels / max(pictures, 1),
                                                      size[0], size[1], size[0] * size[1], 100 * cpu / elapsed))
    finally:
        browser.quit()
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
