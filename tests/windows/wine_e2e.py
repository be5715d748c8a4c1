#!/usr/bin/env python3
"""tarnwick-cli.exe under Wine against the simulated unit, beside the Linux tarnwick-cli.

Each program gets a simulated unit of its own on a pseudo-terminal; the Windows program reaches
its unit as COM3 through a dosdevices link of a private Wine prefix. Both run the same commands
(identify, upload with its verify, download) and must print the same texts, end with the same
exit statuses, write the same records (time, device and duration aside) and download the same
HEX file.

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
from pathlib import Path

UNIT = ["--preset", "atmega128", "--hw-key", "0x1010", "--customer", "5",
        "--fuses", "2efcffc8", "--com", "3"]
# Generous: a first Wine start builds the prefix, and the machine is shared.
LIMIT_S = 300
VARYING = {"Time", "Device", "DurationMs"}
# Progress lines come as the clock samples the job: their number and steps vary by run.
PROGRESS = re.compile(r"^.*: \d+% \(step \d+%\)\n", re.MULTILINE)


def steady(text):
    return PROGRESS.sub("", text.replace("\r", ""))


def without_serial(state):
    # The serial number the upload gives a unit holds the time of the upload.
    return {k: v for k, v in state.items() if k != "SerialNumber"}


def start_unit(unitsim, env, work):
    unit = subprocess.Popen([unitsim, *UNIT, "--image", str(work / "unit.img")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    entry = Path(env["TARNWICK_PORT_DIR"]) / "COM3"
    for _ in range(1200):
        if entry.is_symlink():
            return unit, os.readlink(entry)
        time.sleep(0.05)
    unit.kill()
    raise RuntimeError("the simulated unit did not register COM3")


def stop(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    process.wait()


def folders(work):
    env = dict(os.environ)
    for name, folder in (("TARNWICK_PORT_DIR", "ports"), ("TARNWICK_CONFIG_DIR", "config"),
                         ("TARNWICK_STATE_DIR", "state"), ("TARNWICK_DRIVE_C", "station")):
        (work / folder).mkdir(parents=True, exist_ok=True)
        env[name] = str(work / folder)
    return env


def run(command, env, cwd):
    done = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=LIMIT_S)
    return done.returncode, done.stdout, done.stderr


def records(work):
    lines = (work / "state" / "records.jsonl").read_text().splitlines()
    kept = []
    for line in lines:
        record = {k: v for k, v in json.loads(line).items() if k not in VARYING}
        record["Before"], record["After"] = (without_serial(record[k]) for k in ("Before", "After"))
        kept.append(record)
    return kept


def session(program, unitsim, env, work, firmware, before_each=None):
    """Runs the commands against a fresh unit; returns what a user sees of each."""
    unit, device = start_unit(unitsim, env, work)
    try:
        if before_each:
            before_each(device)
        shutil.copy(firmware, work / "fw.hex")
        seen = []
        for args in (["identify"], ["upload", "--yes", "fw.hex"], ["download", "back.hex"]):
            status, out, err = run([*program, "--port", "COM3", *args], env, work)
            seen.append((args[0], status, out, err))
        return seen, device
    finally:
        stop(unit)


def main():
    exe, linux_cli, unitsim, source = (Path(a).resolve() for a in sys.argv[1:5])
    firmware = source / "samples" / "261201A_dci2_5.hex"
    failures = []
    linux_seen = []
    with tempfile.TemporaryDirectory(prefix="tarnwick-wine-") as temp:
        temp = Path(temp)
        prefix = temp / "prefix"
        wine_env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
        # wineserver first, its output to a file: it reports at length when a
        # pseudo-terminal it opened closes.
        server_log = open(temp / "wineserver.log", "w")
        server = subprocess.Popen(["wineserver", "-f", "-p"], env=wine_env, stdout=server_log,
                                  stderr=server_log)
        try:
            subprocess.run(["wine", "cmd", "/c", "exit"], env=wine_env, capture_output=True,
                           timeout=LIMIT_S, check=False)
            dosdevices = prefix / "dosdevices"

            def map_com3(device):
                link = dosdevices / "com3"
                if link.is_symlink():
                    link.unlink()
                link.symlink_to(device)

            linux_work, windows_work = temp / "linux", temp / "windows"
            linux_env = folders(linux_work)
            windows_env = dict(folders(windows_work), **{k: wine_env[k] for k in
                                                         ("WINEPREFIX", "WINEDEBUG")})
            linux_seen, _ = session([str(linux_cli)], unitsim, linux_env, linux_work, firmware)
            windows_seen, _ = session(["wine", str(exe)], unitsim, windows_env,
                                           windows_work, firmware, map_com3)
            for (name, l_status, l_out, l_err), (_, w_status, w_out, w_err) in zip(
                    linux_seen, windows_seen):
                if l_status != 0:
                    failures.append(f"{name} on Linux ended with {l_status}: {l_err}")
                if (l_status, l_out, steady(l_err)) != (w_status, w_out, steady(w_err)):
                    failures.append(f"{name}: Linux {l_status} {l_out!r} {l_err!r}\n"
                                    f"   Windows {w_status} {w_out!r} {w_err!r}")
            if records(linux_work) != records(windows_work):
                failures.append(f"records differ:\n{records(linux_work)}\n{records(windows_work)}")
            l_hex, w_hex = linux_work / "back.hex", windows_work / "back.hex"
            if not w_hex.exists() or l_hex.read_bytes() != w_hex.read_bytes():
                failures.append("the downloaded HEX files differ")

        finally:
            subprocess.run(["wineserver", "-k"], env=wine_env, timeout=LIMIT_S, check=False)
            server.wait()
            server_log.close()
    for failure in failures:
        print("FAIL", failure)
    checks = len(linux_seen) + 2
    print(f"{checks - min(checks, len(failures))} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
