#!/usr/bin/env python3
"""The station's page in a real headless Chromium, against simulated units.

A station with --listen serves two ports: one unit programmed slowly, one that disappears in
the middle of its upload. The page must show a tile per port, a progress bar that moves, the
failure in the status line's red with the station's own text, the success in green, and the
station as stopped once it ends.

Usage: station_page_test.py TARNWICK_CLI TARNWICK_UNITSIM SAMPLES_DIR [--screenshot PNG]
Exit 77 (skipped) only when the browser cannot start.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIPPED = 77
WAIT = 60  # seconds any one thing on the page may take to show


def start_browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as error:
        print(f"SKIPPED: python3-selenium is not installed ({error})")
        sys.exit(SKIPPED)
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1920,1080",
                     "--force-device-scale-factor=1"):
        options.add_argument(argument)
    try:
        return webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception as error:  # the browser or its driver cannot start here
        print(f"SKIPPED: headless Chromium cannot start: {error}")
        sys.exit(SKIPPED)


STARTED = time.monotonic()


def wait_until(what, condition, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            print(f"{time.monotonic() - STARTED:6.1f} s: {what}", flush=True)
            return value
        time.sleep(0.05)
    raise AssertionError(f"the page never showed {what}")


def main():
    cli, unitsim, samples = sys.argv[1:4]
    screenshot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
    browser = start_browser()
    work = Path(tempfile.mkdtemp(prefix="tarnwick-page-"))
    env = dict(os.environ,
               TARNWICK_PORT_DIR=str(work / "ports"), TARNWICK_CONFIG_DIR=str(work / "config"),
               TARNWICK_DRIVE_C=str(work / "station"), XDG_STATE_HOME=str(work / "state"))
    (work / "ports").mkdir()
    (work / "firmware").mkdir()
    shutil.copy(Path(samples) / "261201A_dci2_5.hex", work / "firmware")
    processes = []

    def start(command, name):
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=open(work / f"{name}.out", "w"),
                                   stderr=open(work / f"{name}.err", "w"))
        processes.append(process)
        return process

    unit = [unitsim, "--preset", "atmega128", "--hw-key", "0x1010", "--customer", "5",
            "--fuses", "2efcffc8"]
    try:
        # COM1 takes its time per page, so that its upload is watched; COM2 goes in the middle.
        start(unit + ["--com", "1", "--page-time", "10"], "unit1")
        start(unit + ["--com", "2", "--fault", "disappear:0x68:2"], "unit2")
        wait_until("the units' ports", lambda: all(
            (work / "ports" / f"COM{n}").is_symlink() for n in (1, 2)), 30)
        station = start([cli, "station", "--wait", "5", "--dir", str(work / "firmware"),
                         "--port", "COM1", "--port", "COM2", "--listen", "127.0.0.1:0"],
                        "station")
        address = wait_until("the station's address", lambda: re.search(
            r"the station's page: (http://\S+)", (work / "station.err").read_text()), 30)[1]
        browser.get(address)

        def script(code):
            return browser.execute_script(code)

        wait_until("a tile per port", lambda: script(
            "return [...document.querySelectorAll('.tile')].map(t => t.dataset.port)")
            == ["COM1", "COM2"])
        first = wait_until("COM1's progress", lambda: script(
            "return +document.querySelector('#tile-COM1 .bar').dataset.progress"))
        wait_until("COM1's progress moving on", lambda: script(
            "return +document.querySelector('#tile-COM1 .bar').dataset.progress") > first)
        width = script("return document.querySelector('#tile-COM1 .bar div').style.width")
        assert width.endswith("%") and float(width[:-1]) > 0, width

        wait_until("COM2's failure", lambda: script(
            "return document.querySelector('#tile-COM2 .last').dataset.outcome") == "failed")
        failed = script("""const last = document.querySelector('#tile-COM2 .last');
            return [last.textContent, getComputedStyle(last).backgroundColor];""")
        assert failed[1] == "rgb(255, 0, 0)", failed
        if screenshot:
            browser.save_screenshot(screenshot)

        wait_until("COM1's success", lambda: script(
            "return document.querySelector('#tile-COM1 .last').dataset.outcome")
            == "programmed", 120)
        done = script("""const last = document.querySelector('#tile-COM1 .last');
            return [last.textContent, getComputedStyle(last).backgroundColor];""")
        assert done == ["programmed: HEX succesfully uploaded", "rgb(0, 255, 0)"], done
        assert script("return document.querySelectorAll('#results tr').length") == 2

        # The failure is shown in the station's own text: the one its record holds.
        records = [json.loads(line) for line in
                   (work / "state" / "tarnwick" / "records.jsonl").read_text().splitlines()]
        com2 = next(r for r in records if r["Port"] == "COM2")
        assert failed[0] == "failed: " + com2["ErrorText"], (failed, com2)

        # COM2's device went: its tile stays, shown as gone, until a device comes under its
        # name again, and then serves the unit there.
        def tile2(part):
            return script("const t = document.getElementById('tile-COM2');"
                          "return [t.classList.contains('gone'), " + part + "];")
        wait_until("COM2 shown as gone", lambda: tile2(
            "t.querySelector('.message').textContent") == [True, "the port has gone"])
        start(unit + ["--com", "2"], "unit2again")
        wait_until("COM2 back, its new unit programmed", lambda: tile2(
            "t.querySelector('.last').dataset.outcome") == [False, "programmed"], 120)
        assert tile2("t.querySelector('.message').textContent") == [False, "the port is back"]
        assert script("return document.querySelectorAll('#results tr').length") == 3

        station.send_signal(signal.SIGTERM)
        assert station.wait(60) == 130, (work / "station.err").read_text()
        wait_until("the station as stopped", lambda: script(
            "return document.body.dataset.run") == "ended")
        banner = script("return document.getElementById('banner')")
        assert banner.is_displayed() and banner.text == "station stopped", banner.text
        # It stays shown as stopped, not as a lost connection, while the page tries again.
        time.sleep(3)
        assert script("return document.body.dataset.run") == "ended"
        print("the page showed the tiles, the progress, the failure, a port gone and back, "
              "the success and the stop")
    finally:
        browser.quit()
        for process in processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
