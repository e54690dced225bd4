#!/usr/bin/python3
"""The live view driven in a real browser: headless Chromium through
chromium-driver, against `qorpanel serve` on a free loopback port.

    live_view_test.py --qorpanel PATH --panel FILE --gauge-dir DIR --artifacts DIR

The page must load without a console error and show the panel, its
pictures and state pushed over one WebSocket, its canvas the server's
/frame.png pixel for pixel; a click on
the altimeter knob's right half raises the setting the page shows; failure 6
zeroes the airspeed needle; night lighting dims the picture; hovering a gauge
names its help id; the author's overlay names the click area and element
under the pointer; a 390 px wide window keeps the page within its width. A screenshot of the page is kept in the artifacts
directory.
"""

import argparse
import json
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None

# The altimeter's background and the right half of its setting knob, in its
# own pixels; the airspeed indicator's tooltip.
ALTIMETER = "qoralti!qorAlti"
ALTIMETER_BACKGROUND = (310, 351)
KNOB_RIGHT_HALF = (185, 320)
AIRSPEED = "qorasp!QorAirspeed"
AIRSPEED_HELP_ID = 0xA60B
AIRSPEED_FAILURE = 6

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_SECONDS = 15


def start_server():
    """`qorpanel serve` on a free port; returns the process and its URL."""
    server = subprocess.Popen(
        [ARGS.qorpanel, "serve", ARGS.panel, "--gauge-dir", ARGS.gauge_dir, "--prefer", "so", "--port", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    at = line.find("http://127.0.0.1:")
    if at < 0:
        server.kill()
        raise RuntimeError("qorpanel serve announced no address: %r %s" % (line, server.stderr.read()))
    return server, line[at:].split()[0].rstrip(";")


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-quic",
                 "--window-size=1600,1000", "--user-data-dir=" + profile):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


class LiveView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="qor-chromium-")
        cls.server, cls.url = start_server()
        try:
            cls.browser = start_browser(cls.profile)
        except Exception:
            cls.server.terminate()
            raise
        cls.browser.get(cls.url)
        cls.wait_for(lambda: cls.browser.execute_script("return window.qorLive.pictures > 0;"), "the panel picture")

    @classmethod
    def tearDownClass(cls):
        try:
            Path(ARGS.artifacts).mkdir(parents=True, exist_ok=True)
            cls.browser.save_screenshot(str(Path(ARGS.artifacts) / "live_view.png"))
        finally:
            cls.browser.quit()
            cls.server.terminate()
            cls.server.wait(timeout=10)
            shutil.rmtree(cls.profile, ignore_errors=True)

    def tearDown(self):
        self.assert_console_clean()

    # -- helpers ---------------------------------------------------------------

    @classmethod
    def wait_for(cls, condition, what, timeout=WAIT_SECONDS):
        return WebDriverWait(cls.browser, timeout, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda _: condition(), "waited %d s for %s" % (timeout, what))

    def assert_console_clean(self):
        errors = [entry for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [], "the page logged errors")

    def server_json(self, path, fields=None):
        data = None if fields is None else "&".join("%s=%s" % kv for kv in fields.items()).encode()
        with urllib.request.urlopen(self.url.rstrip("/") + path, data=data, timeout=10) as answer:
            return json.load(answer)

    def gauge(self, reference, state=None):
        state = state or self.server_json("/state")
        return next(g for g in state["gauges"] if g["reference"] == reference)

    def panel_point(self, reference, background_x, background_y, background_size):
        """A gauge's background pixel as a panel pixel."""
        g = self.gauge(reference)
        return (g["x"] + (background_x + 0.5) * g["width"] / background_size[0],
                g["y"] + (background_y + 0.5) * g["height"] / background_size[1])

    def pointer_to(self, panel_x, panel_y):
        """Actions with the pointer over a panel pixel of the shown picture."""
        img = self.browser.find_element(By.ID, "panel")
        box = self.browser.execute_script(
            "const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", img)
        state = self.server_json("/state")
        scale_x = box[0] / state["panel"]["width"]
        scale_y = box[1] / state["panel"]["height"]
        offset_x = round(panel_x * scale_x - box[0] / 2)
        offset_y = round(panel_y * scale_y - box[1] / 2)
        return ActionChains(self.browser).move_to_element_with_offset(img, offset_x, offset_y)

    def token_input(self, name):
        return self.browser.find_element(By.CSS_SELECTOR, "#tokens input[aria-label='%s']" % name)

    def mean_brightness(self):
        return self.browser.execute_script("""
            const canvas = document.getElementById('panel');
            const context = canvas.getContext('2d');
            const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
            let sum = 0;
            for (let i = 0; i < data.length; i += 4) sum += data[i] + data[i + 1] + data[i + 2];
            return sum / (data.length / 4) / 3;""")

    # -- the page as a person uses it ---------------------------------------------

    def test_page_loads_and_shows_the_whole_panel(self):
        state = self.server_json("/state")
        size = self.browser.execute_script(
            "const canvas = document.getElementById('panel'); return [canvas.width, canvas.height];")
        self.assertEqual(size, [state["panel"]["width"], state["panel"]["height"]])
        self.wait_for(lambda: "connected" in self.browser.find_element(By.ID, "conn").text, "the connection pill")
        # The list is drawn again twice a second: read it in one go.
        shown = self.browser.execute_script(
            "return [...document.querySelectorAll('#gauges .gauge .mono')].map((e) => e.textContent);")
        self.assertEqual(sorted(shown), sorted(g["reference"] for g in state["gauges"]))
        self.assertGreater(self.mean_brightness(), 10, "the picture is black")

    def test_knob_right_half_raises_the_setting_shown(self):
        x, y = self.panel_point(ALTIMETER, *KNOB_RIGHT_HALF, ALTIMETER_BACKGROUND)
        self.pointer_to(x, y).perform()
        self.wait_for(lambda: "up arrow" in self.browser.find_element(By.ID, "hover").text, "the knob's up cursor")
        before = float(self.token_input("baro_setting").get_attribute("value"))
        self.pointer_to(x, y).click().perform()
        self.wait_for(lambda: abs(float(self.token_input("baro_setting").get_attribute("value")) - (before + 0.01)) < 1e-6,
                      "baro_setting to read %.2f" % (before + 0.01))
        self.assertIn("baro_setting", self.browser.find_element(By.ID, "click").text)

    def test_airspeed_failure_zeroes_the_needle(self):
        speed = self.token_input("airspeed")
        speed.click()
        speed.send_keys(Keys.CONTROL, "a")
        speed.send_keys("120", Keys.ENTER)
        self.assertEqual(self.browser.find_element(By.ID, "tokenerr").text, "")
        needle = lambda: next(e for e in self.gauge(AIRSPEED)["elements"] if e["kind"] == "needle")
        self.wait_for(lambda: abs(needle()["values"][0] - 120 * 1.852) < 1e-9, "the needle to read 222.24 km/h")

        switch = self.browser.find_element(By.CSS_SELECTOR, "label[title='failure key %d']" % AIRSPEED_FAILURE)
        switch.click()
        try:
            self.wait_for(lambda: needle()["failure"] == "zero" and needle()["values"][0] == 0, "the needle at zero")
            self.assertTrue(switch.find_element(By.TAG_NAME, "input").is_selected())
        finally:
            self.server_json("/failures", {"key": AIRSPEED_FAILURE, "active": 0})

    def test_night_lighting_dims_the_panel(self):
        day = self.mean_brightness()
        switch = self.browser.find_element(By.CSS_SELECTOR, "label.switch")
        switch.click()
        self.wait_for(lambda: self.mean_brightness() < 0.75 * day, "the picture to dim (day %.1f)" % day)
        self.assertTrue(self.server_json("/state")["night"])
        switch.click()
        self.wait_for(lambda: self.mean_brightness() > 0.95 * day, "the day picture back")

    def test_the_canvas_is_repainted_by_pushed_pictures(self):
        state = self.server_json("/state")
        panel_area = state["panel"]["width"] * state["panel"]["height"]
        live = lambda: self.browser.execute_script("return window.qorLive;")
        before = live()
        self.server_json("/tokens", {"airspeed": 95})
        # The airspeed needle and the running clock: boxes around what moves.
        self.wait_for(lambda: live()["pictures"] >= before["pictures"] + 3, "three more pictures")
        boxes = live()["lastBoxes"]
        self.assertTrue(boxes)
        self.assertLess(sum(w * h for _, _, w, h in boxes), panel_area / 4, boxes)
        self.assertGreater(self.mean_brightness(), 10, "the picture is black")
        self.assertEqual(live()["streams"], before["streams"], "one stream brought them all")
        # Pictures and state come over the WebSocket: the page fetches neither.
        fetched = self.browser.execute_script(
            "return performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname);")
        self.assertFalse([path for path in fetched if path in ("/stream", "/state", "/regions")], fetched)

        # Paused, the page's picture, painted from what it was sent, is the
        # server's own, pixel for pixel.
        self.server_json("/run", {"on": 0})
        try:
            self.server_json("/tokens", {"airspeed": 120})
            self.server_json("/step", {"cycles": 2})
            frame_matches = """
                const done = arguments[arguments.length - 1];
                fetch('/frame.png', { cache: 'no-store' }).then((answer) => answer.blob())
                  .then((png) => createImageBitmap(png)).then((bitmap) => {
                    const canvas = document.getElementById('panel');
                    const server = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
                    server.drawImage(bitmap, 0, 0);
                    const theirs = server.getImageData(0, 0, bitmap.width, bitmap.height).data;
                    const ours = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
                    let differ = theirs.length === ours.length ? 0 : -1;
                    for (let i = 0; differ >= 0 && i < ours.length; i++) if (ours[i] !== theirs[i]) differ++;
                    done(differ);
                  }).catch((e) => done(String(e)));"""
            self.wait_for(lambda: self.browser.execute_async_script(frame_matches) == 0,
                          "the page's picture to be /frame.png")
        finally:
            self.server_json("/run", {"on": 1})

    def test_hovering_names_the_help_id(self):
        x, y = self.panel_point(AIRSPEED, 155, 100, (310, 310))
        self.pointer_to(x, y).perform()
        tip = lambda: self.browser.find_element(By.ID, "tip")
        self.wait_for(lambda: tip().is_displayed() and AIRSPEED in tip().text, "the tooltip over the airspeed")
        self.assertIn("help 0x%x" % AIRSPEED_HELP_ID, tip().text.lower())
        self.assertIn("0x%x" % AIRSPEED_HELP_ID, self.browser.find_element(By.ID, "hover").text.lower())

    def test_authors_overlay_names_the_area_and_element_under_the_pointer(self):
        state = self.server_json("/state")
        switch = self.browser.find_element(By.CSS_SELECTOR, "label.switch:has(#author)")
        switch.click()
        try:
            areas = sum(len(g["overlay"]["areas"]) for g in state["gauges"])
            outlines = lambda: self.browser.execute_script("return document.querySelectorAll('#overlay rect').length;")
            self.wait_for(lambda: outlines() > areas, "an outline of every click area and element")
            x, y = self.panel_point(ALTIMETER, *KNOB_RIGHT_HALF, ALTIMETER_BACKGROUND)
            self.pointer_to(x, y).perform()
            info = lambda: self.browser.find_element(By.ID, "authorinfo").text
            self.wait_for(lambda: "click area" in info(), "the knob's click area named")
            self.assertIn("cursor up arrow", info())
            self.assertIn("static image 0x1000", info(), "the altimeter's background under the knob")
            # Clicks still reach the panel through the overlay.
            self.assertIn("none", self.browser.execute_script(
                "return getComputedStyle(document.getElementById('overlay')).pointerEvents;"))
        finally:
            switch.click()
        self.wait_for(lambda: not self.browser.find_element(By.ID, "overlay").is_displayed(), "the overlay gone")

    def test_a_phone_sized_window_keeps_the_header_within_the_width(self):
        size = self.browser.get_window_size()
        self.browser.set_window_size(390, 844)
        try:
            self.wait_for(lambda: self.browser.execute_script("return window.innerWidth;") <= 400, "a narrow window")
            header, page, width = self.browser.execute_script("""
                const header = document.querySelector('header');
                return [header.getBoundingClientRect().right, document.documentElement.scrollWidth, window.innerWidth];""")
            self.assertLessEqual(header, width + 0.5, "the header runs off sideways")
            self.assertLessEqual(page, width, "the page scrolls sideways")
            Path(ARGS.artifacts).mkdir(parents=True, exist_ok=True)
            self.browser.save_screenshot(str(Path(ARGS.artifacts) / "live_view_390.png"))
        finally:
            self.browser.set_window_size(size["width"], size["height"])


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qorpanel", required=True)
    parser.add_argument("--panel", required=True)
    parser.add_argument("--gauge-dir", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    for program in (CHROMIUM, CHROMEDRIVER):
        if not Path(program).exists():
            sys.exit("%s is missing: scripts/setup.sh installs chromium and chromium-driver" % program)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
