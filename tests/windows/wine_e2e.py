#!/usr/bin/env python3
"""tarnwick-cli.exe under Wine against the simulated unit, beside the Linux tarnwick-cli.

Each program gets simulated units of its own on pseudo-terminals; the Windows program reaches
a unit as COMn through a dosdevices link of a private Wine prefix. Both run the same stages
and must print the same texts, end with the same exit statuses, write the same records and
the same files:
- the steps on one unit: identify, upload with its verify from a file named outside ASCII,
  download (to such a name too) at the usual rate and at the 1 Mbaud speed code, EEPROM both
  ways, store and load, a file that is no HEX, convert, a damaged settings file; then a
  missing COM port;
- a unit that vanishes in the middle of an upload: the unit holds no bootable firmware after;
- Ctrl-C in the middle of an upload (SIGINT, which Wine hands to the console control
  handler): the leave command is the last the unit hears, the boot sign stays cleared;
- the station on two units with --listen: its /api/state and /metrics, read from Linux,
  show both programmed; SIGINT stops it.
Then the port, registered for Wine, must be listed by `ports` from SERIALCOMM.

Usage: wine_e2e.py TARNWICK_CLI_EXE LINUX_TARNWICK_CLI TARNWICK_UNITSIM SOURCE_ROOT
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
import urllib.request
from pathlib import Path

from wine_prefix import LIMIT_S, WinePrefix

UNIT = ["--preset", "atmega128", "--hw-key", "0x1010", "--customer", "5",
        "--fuses", "2efcffc8"]
VARYING = {"Time", "Device", "DurationMs"}
# Progress lines come as the clock samples the job: their number and steps vary by run.
PROGRESS = re.compile(r"^.*: \d+% \(step \d+%\)\n", re.MULTILINE)
# Names outside ASCII (which reach Windows in the Unix locale's encoding: UTF-8 here).
# The firmware's name begins with its version mark, which the unit is given.
FIRMWARE = "261201A_Zündung-Ü.hex"
DOWNLOADED = "Rückweg-ß.hex"
# The steps both programs run, in order, on one unit; each file named is compared after.
STEPS = [
    (["identify"], None),
    (["upload", "--yes", FIRMWARE], None),
    (["download", DOWNLOADED], DOWNLOADED),
    (["--speed", "1000000", "download", "fast.hex"], "fast.hex"),
    (["ee-write", "0x10", "0x4f", "ee.bin"], None),
    (["ee-read", "0x0", "0x7f", "ee-back.bin"], "ee-back.bin"),
    (["store", "0x100", "0xa5"], None),
    (["load", "0x100"], None),
    (["upload", "--yes", "notes.txt"], None),
    (["convert", DOWNLOADED, "Kopie-é.hex"], "Kopie-é.hex"),
    (["identify"], "settings"),  # with a damaged settings file
]
STABLE = "Booting flag: Go to run (stable HEX loaded)"
SETTINGS = "Tarnwick_v2.1.ini"

# The serial number an upload gives a unit, and the time it shows, hold the time of the upload.
UPLOAD_TIME = re.compile(r"^(Serial number|Time of last prog\.): .*$", re.MULTILINE)


def steady(text):
    return UPLOAD_TIME.sub(r"\1: (time of upload)", PROGRESS.sub("", text.replace("\r", "")))


def without_serial(state):
    return {k: v for k, v in state.items() if k != "SerialNumber"}


def stop(process, how=signal.SIGTERM):
    try:
        os.killpg(process.pid, how)
    except ProcessLookupError:
        pass
    process.wait(LIMIT_S)


def wait_until(what, condition):
    end = time.monotonic() + LIMIT_S
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError(f"never came: {what}")


def folders(work):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    for name, folder in (("TARNWICK_PORT_DIR", "ports"), ("TARNWICK_CONFIG_DIR", "config"),
                         ("TARNWICK_STATE_DIR", "state"), ("TARNWICK_DRIVE_C", "station")):
        (work / folder).mkdir(parents=True, exist_ok=True)
        env[name] = str(work / folder)
    return env


def run(command, env, cwd):
    """Output goes to files, not pipes: the services Wine starts on demand inherit them and
    would keep a pipe open after the program ended."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        done = subprocess.run(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=LIMIT_S)
        out.seek(0)
        err.seek(0)
        return done.returncode, out.read(), err.read()


class Side:
    """One program with folders and units of its own: the Linux tarnwick-cli, or
    tarnwick-cli.exe under Wine with the units' devices linked into the prefix."""

    def __init__(self, program, unitsim, work, env, wine=None):
        self.program, self.unitsim, self.work, self.env = program, unitsim, work, env
        self.wine = wine
        self.name = "Windows" if wine else "Linux"

    def say(self, text):
        print(f"{self.name}: {text}", file=sys.stderr, flush=True)

    def run(self, args):
        status, out, err = run([*self.program, *args], self.env, self.work)
        self.say(f"{' '.join(args)}: {status}")
        return status, out, err

    def start(self, args, name):
        """The program in the background, its output in files name.out and name.err."""
        self.say(f"{' '.join(args)} started")
        return subprocess.Popen([*self.program, *args], env=self.env, cwd=self.work,
                                stdin=subprocess.DEVNULL,
                                stdout=open(self.work / f"{name}.out", "w"),
                                stderr=open(self.work / f"{name}.err", "w"))

    def unit(self, com=3, extra=(), image="unit.img", log=None):
        """A simulated unit as COM<com>, once its port map entry is there; its memories kept
        in the image file between runs, its commands written to the log file when given."""
        command = [self.unitsim, *UNIT, "--com", str(com), *extra]
        if image:
            command += ["--image", str(self.work / image)]
        if log:
            command.append("--log")
        unit = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE,
                                stderr=open(self.work / log, "w") if log else subprocess.DEVNULL,
                                text=True, start_new_session=True)
        announced = unit.stdout.readline().split()
        if announced[:1] != [f"COM{com}"]:
            unit.kill()
            raise RuntimeError(f"the simulated unit did not register COM{com}")
        if self.wine:
            self.wine.map_com(com, announced[1])
        return unit, announced[1]

    def identify_image(self):
        """What identify tells of the unit the image file holds."""
        unit, _ = self.unit()
        try:
            status, out, _ = self.run(["--port", "COM3", "identify"])
        finally:
            stop(unit)
        return status, steady(out)

    def records(self):
        kept = []
        for line in (self.work / "state" / "records.jsonl").read_text().splitlines():
            record = {k: v for k, v in json.loads(line).items() if k not in VARYING}
            record["Before"], record["After"] = (without_serial(record[k])
                                                 for k in ("Before", "After"))
            kept.append(record)
        # The station's two ports end in either order.
        station = sorted((r for r in kept if r["Command"] == "station"), key=lambda r: r["Port"])
        return [r for r in kept if r["Command"] != "station"] + station


def steps(side, firmware):
    """The steps on one unit, then a missing COM port; what a user sees of each."""
    shutil.copy(firmware, side.work / FIRMWARE)
    (side.work / "notes.txt").write_text("no HEX records in here\n")
    (side.work / "ee.bin").write_bytes(bytes(range(0x40)))
    settings = Path(side.env["TARNWICK_CONFIG_DIR"]) / SETTINGS
    unit, _ = side.unit()
    try:
        seen = []
        for args, compared in STEPS:
            if compared == "settings":
                settings.write_bytes(b"[Settings\nSpeedCode=\xff\xfe\nComPort\n")
            status, out, err = side.run(["--port", "COM3", *args])
            seen.append((" ".join(args), status, steady(out), steady(err)))
        settings.unlink()
        # The same words on both, naming where each system's port catalogue is kept.
        status, _, err = side.run(["--port", "COM9", "identify"])
        catalogue = (r"HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM" if side.wine
                     else side.env["TARNWICK_PORT_DIR"])
        seen.append(("a missing COM9", status, "",
                     err.replace(catalogue, "(the port catalogue)") if catalogue in err else err))
        return seen
    finally:
        stop(unit)
        # What the unit holds now, a stable firmware, is where the uploads cut short begin.
        shutil.copy(side.work / "unit.img", side.work / "stable.img")


def stable_unit(side, **options):
    shutil.copy(side.work / "stable.img", side.work / "unit.img")
    return side.unit(**options)[0]


def vanishing(side):
    """An upload to a unit holding stable firmware that vanishes at its second page."""
    unit = stable_unit(side, extra=["--fault", "disappear:0x68:2"])
    try:
        status, out, err = side.run(["--port", "COM3", "upload", "--yes", FIRMWARE])
        # It ends by itself once its line is closed, and keeps what it was given.
        unit.wait(LIMIT_S)
    finally:
        stop(unit)
    return (status, steady(out), steady(err)), side.identify_image()


def interrupted(side):
    """Ctrl-C while a unit holding stable firmware programs its pages slowly: what the
    program says and does."""
    unit = stable_unit(side, extra=["--page-time", "30"], log="unit-log.txt")
    log = side.work / "unit-log.txt"
    try:
        upload = side.start(["--port", "COM3", "upload", "--yes", FIRMWARE], "interrupted")
        wait_until("the second page written",
                   lambda: log.read_text().count("unit: command 0x68") >= 2)
        upload.send_signal(signal.SIGINT)
        status = upload.wait(LIMIT_S)
        side.say(f"upload interrupted: {status}")
    finally:
        stop(unit)
    commands = [line.split()[2] for line in log.read_text().splitlines()
                if line.startswith("unit: command ")]
    texts = tuple(steady((side.work / f"interrupted.{part}").read_text())
                  for part in ("out", "err"))
    return (status, *texts), commands[-1:], side.identify_image()


def get(address):
    with urllib.request.urlopen(address, timeout=LIMIT_S) as answer:
        return answer.read().decode()


# The metrics a run of the same units gives the same on every system: counts, not times.
COUNTED = re.compile(r"^(tarnwick_station_units_total|tarnwick_station_ports(_busy)?"
                     r"|tarnwick_station_job_duration_seconds_count)[ {].*$", re.MULTILINE)


def station(side, firmware):
    """The station on two empty units with its page served; its state and metrics read
    once both have had their turn, then stopped with SIGINT."""
    # The station takes a file only under the name that fits the units' hardware key.
    shutil.copy(firmware, side.work / firmware.name)
    units = [side.unit(com, image=None)[0] for com in (3, 4)]
    try:
        running = side.start(["station", "--firmware", firmware.name, "--port", "COM3",
                              "--port", "COM4", "--listen", "127.0.0.1:0"], "station")
        err = side.work / "station.err"
        page = wait_until("the station's address", lambda: re.search(
            r"the station's page: (http://\S+/)", err.read_text()))[1]

        def served():
            state = json.loads(get(page + "api/state"))
            return state if all(tile["Last"] for tile in state["Ports"]) else None

        state = wait_until("both units' turns", served)
        metrics = get(page + "metrics")
        running.send_signal(signal.SIGINT)
        status = running.wait(LIMIT_S)
        side.say(f"station stopped: {status}")
    finally:
        for unit in units:
            stop(unit)
    shown = {"Ports": [{k: tile[k] for k in ("Port", "Unit", "Gone")} |
                       {"Last": {k: tile["Last"][k] for k in ("Port", "Outcome", "Text")}}
                       for tile in state["Ports"]],
             "Totals": state["Totals"], "Run": state["Run"]}
    out = sorted((side.work / "station.out").read_text().splitlines())
    return status, out, shown, sorted(m[0] for m in COUNTED.finditer(metrics))


def registered_port(side, exe):
    """SERIALCOMM lists only ports registered for Wine, read when the server starts."""
    unit, device = side.unit()
    try:
        run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM3", "/d", device,
             "/f"], side.wine.env, side.work)
        side.wine.restart_server()
        side.say("ports with COM3 registered for Wine")
        return run(["wine", str(exe), "ports"], side.env, side.work)
    finally:
        stop(unit)


class Verdict:
    def __init__(self):
        self.checks, self.failures = 0, []

    def check(self, good, text):
        self.checks += 1
        if not good:
            self.failures.append(text)

    def same(self, what, linux, windows):
        self.check(linux == windows,
                   f"{what}:\n   Linux   {linux!r}\n   Windows {windows!r}")


def judge(verdict, sides, exe, firmware):
    linux, windows = sides
    seen = [steps(side, firmware) for side in sides]
    for l_step, w_step in zip(*seen):
        if l_step[0] in ("identify", f"upload --yes {FIRMWARE}"):
            verdict.check(l_step[1] == 0, f"{l_step[0]} on Linux ended with {l_step[1]}: "
                                          f"{l_step[3]}")
        verdict.same(l_step[0], l_step[1:], w_step[1:])
    verdict.check(STABLE in seen[0][-2][2], f"no stable firmware after the steps: {seen[0][-2]}")
    for _, compared in STEPS:
        if compared and compared != "settings":
            l_file, w_file = linux.work / compared, windows.work / compared
            verdict.check(l_file.exists() and w_file.exists() and
                          l_file.read_bytes() == w_file.read_bytes(),
                          f"{compared} differs or is missing")

    seen = [vanishing(side) for side in sides]
    verdict.same("upload to a unit that vanishes", *(s[0] for s in seen))
    verdict.same("identify after it vanished", *(s[1] for s in seen))
    verdict.check(seen[0][0][0] != 0, f"vanished, yet 0 on Linux: {seen[0][0]}")
    for side, (_, after) in zip(sides, seen):
        verdict.check(after[0] == 0 and "Booting flag: " in after[1] and STABLE not in after[1],
                      f"{side.name}: the unit that vanished is left bootable: {after}")

    seen = [interrupted(side) for side in sides]
    verdict.same("upload stopped by Ctrl-C", *(s[0] for s in seen))
    verdict.same("identify after Ctrl-C", *(s[2] for s in seen))
    verdict.check(seen[0][0][0] == 130, f"Ctrl-C on Linux: {seen[0][0]}")
    for side, (_, last, after) in zip(sides, seen):
        verdict.check(last == ["0x0f"], f"{side.name}: the unit last heard {last}, "
                                        "not the leave command")
        verdict.check(after[0] == 0 and "Booting flag: " in after[1] and STABLE not in after[1],
                      f"{side.name}: the boot sign is set after Ctrl-C: {after}")

    seen = [station(side, firmware) for side in sides]
    verdict.same("the station on two units", *seen)
    verdict.check(seen[0][0] == 130, f"the station's status on SIGINT: {seen[0][0]}")
    for side, (_, _, shown, metrics) in zip(sides, seen):
        verdict.check([tile["Last"]["Outcome"] for tile in shown["Ports"]] == ["programmed"] * 2,
                      f"{side.name}: the station's state: {shown}")
        for com in (3, 4):
            verdict.check(f'tarnwick_station_units_total{{port="COM{com}",outcome="programmed"}}'
                          f" 1" in metrics, f"{side.name}: COM{com} not programmed in {metrics}")

    verdict.same("records", linux.records(), windows.records())

    status, out, err = registered_port(windows, exe)
    verdict.check(status == 0 and re.search(r"^COM3\t.*\tpresent$", out, re.MULTILINE),
                  f"ports: {status} {out!r} {err!r}")


def main():
    exe, linux_cli, unitsim, source = (Path(a).resolve() for a in sys.argv[1:5])
    firmware = source / "samples" / "261201A_dci2_5.hex"
    verdict = Verdict()
    with tempfile.TemporaryDirectory(prefix="tarnwick-wine-") as temp:
        temp = Path(temp)
        with WinePrefix(temp) as wine:
            linux = Side([str(linux_cli)], unitsim, temp / "linux", folders(temp / "linux"))
            windows_env = dict(folders(temp / "windows"), WINEPREFIX=wine.env["WINEPREFIX"],
                               WINEDEBUG=wine.env["WINEDEBUG"])
            windows = Side(["wine", str(exe)], unitsim, temp / "windows", windows_env, wine)
            judge(verdict, (linux, windows), exe, firmware)
    for failure in verdict.failures:
        print("FAIL", failure)
    print(f"{verdict.checks - len(verdict.failures)} passed, {len(verdict.failures)} failed")
    return 1 if verdict.failures else 0


if __name__ == "__main__":
    sys.exit(main())
