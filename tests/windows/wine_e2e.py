#!/usr/bin/env python3
"""tarnwick-cli.exe under Wine against the simulated unit, beside the Linux tarnwick-cli.

Each program gets a simulated unit of its own on a pseudo-terminal; the Windows program reaches
its unit as COM3 through a dosdevices link of a private Wine prefix. Both run the same steps
(identify, upload with its verify, download at the usual rate and at the 1 Mbaud speed code,
EEPROM both ways, store and load, a file that is no HEX, a damaged settings file) and must
print the same texts, end with the same exit statuses, write the same records and the same
files. A missing COM port fails on both. Then the port, registered for Wine, must be listed by
`ports` from SERIALCOMM.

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
# The steps both programs run, in order, on one unit; each file named is compared after.
STEPS = [
    (["identify"], None),
    (["upload", "--yes", "fw.hex"], None),
    (["download", "back.hex"], "back.hex"),
    (["--speed", "1000000", "download", "fast.hex"], "fast.hex"),
    (["ee-write", "0x10", "0x4f", "ee.bin"], None),
    (["ee-read", "0x0", "0x7f", "ee-back.bin"], "ee-back.bin"),
    (["store", "0x100", "0xa5"], None),
    (["load", "0x100"], None),
    (["upload", "--yes", "notes.txt"], None),
    (["identify"], "settings"),  # with a damaged settings file
]


# The serial number an upload gives a unit, and the time it shows, hold the time of the upload.
UPLOAD_TIME = re.compile(r"^(Serial number|Time of last prog\.): .*$", re.MULTILINE)


def steady(text):
    return UPLOAD_TIME.sub(r"\1: (time of upload)", PROGRESS.sub("", text.replace("\r", "")))


def without_serial(state):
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
    """Output goes to files, not pipes: the services Wine starts on demand inherit them and
    would keep a pipe open after the program ended."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        done = subprocess.run(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=LIMIT_S)
        out.seek(0)
        err.seek(0)
        return done.returncode, out.read(), err.read()


def records(work):
    kept = []
    for line in (work / "state" / "records.jsonl").read_text().splitlines():
        record = {k: v for k, v in json.loads(line).items() if k not in VARYING}
        record["Before"], record["After"] = (without_serial(record[k]) for k in ("Before", "After"))
        kept.append(record)
    return kept


def session(program, unitsim, env, work, firmware, before=None):
    """Runs the steps against a fresh unit; returns what a user sees of each."""
    unit, device = start_unit(unitsim, env, work)
    try:
        if before:
            before(device)
        shutil.copy(firmware, work / "fw.hex")
        (work / "notes.txt").write_text("no HEX records in here\n")
        (work / "ee.bin").write_bytes(bytes(range(0x40)))
        seen = []
        for args, compared in STEPS:
            if compared == "settings":
                (Path(env["TARNWICK_CONFIG_DIR"]) / "Tarnwick_v2.1.ini").write_bytes(
                    b"[Settings\nSpeedCode=\xff\xfe\nComPort\n")
            status, out, err = run([*program, "--port", "COM3", *args], env, work)
            print(f"{program[-1]} {' '.join(args)}: {status}", file=sys.stderr, flush=True)
            seen.append((" ".join(args), status, steady(out), steady(err)))
        status, _, err = run([*program, "--port", "COM9", "identify"], env, work)
        print(f"{program[-1]} --port COM9 identify: {status}", file=sys.stderr, flush=True)
        seen.append(("a missing COM9", status, "", "COM9" in err))
        return seen
    finally:
        stop(unit)


def main():
    exe, linux_cli, unitsim, source = (Path(a).resolve() for a in sys.argv[1:5])
    firmware = source / "samples" / "261201A_dci2_5.hex"
    failures = []
    checks = 0
    with tempfile.TemporaryDirectory(prefix="tarnwick-wine-") as temp:
        temp = Path(temp)
        prefix = temp / "prefix"
        wine_env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
        # wineserver first, its output to a file: it reports at length when a
        # pseudo-terminal it opened closes.
        server_log = open(temp / "wineserver.log", "w")

        def start_server():
            return subprocess.Popen(["wineserver", "-f", "-p"], env=wine_env,
                                    stdout=server_log, stderr=server_log)

        server = start_server()
        try:
            run(["wine", "cmd", "/c", "exit"], wine_env, temp)

            def map_com3(device):
                link = prefix / "dosdevices" / "com3"
                if link.is_symlink():
                    link.unlink()
                link.symlink_to(device)

            linux_work, windows_work = temp / "linux", temp / "windows"
            linux_env = folders(linux_work)
            windows_env = dict(folders(windows_work), WINEPREFIX=wine_env["WINEPREFIX"],
                               WINEDEBUG=wine_env["WINEDEBUG"])
            linux_seen = session([str(linux_cli)], unitsim, linux_env, linux_work, firmware)
            windows_seen = session(["wine", str(exe)], unitsim, windows_env, windows_work,
                                   firmware, map_com3)
            for linux, windows in zip(linux_seen, windows_seen):
                checks += 1
                if linux[1] != 0 and linux[0] in ("identify", "upload --yes fw.hex"):
                    failures.append(f"{linux[0]} on Linux ended with {linux[1]}: {linux[3]}")
                if linux != windows:
                    failures.append(f"{linux[0]}:\n   Linux   {linux[1:]!r}\n"
                                    f"   Windows {windows[1:]!r}")
            checks += 1
            if records(linux_work) != records(windows_work):
                failures.append(f"records differ:\n{records(linux_work)}\n{records(windows_work)}")
            for _, compared in STEPS:
                if compared and compared != "settings":
                    checks += 1
                    l_file, w_file = linux_work / compared, windows_work / compared
                    if not l_file.exists() or not w_file.exists() or \
                            l_file.read_bytes() != w_file.read_bytes():
                        failures.append(f"{compared} differs or is missing")

            # SERIALCOMM lists only ports registered for Wine, read when the server starts.
            unit, device = start_unit(unitsim, windows_env, windows_work)
            try:
                run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM3", "/d", device,
                     "/f"], wine_env, temp)
                subprocess.run(["wineserver", "-k"], env=wine_env, timeout=LIMIT_S, check=False)
                server.wait()
                server = start_server()
                map_com3(device)
                print("ports with COM3 registered for Wine", file=sys.stderr, flush=True)
                status, out, err = run(["wine", str(exe), "ports"], windows_env, windows_work)
            finally:
                stop(unit)
            checks += 1
            if status != 0 or not re.search(r"^COM3\t.*\tpresent$", out, re.MULTILINE):
                failures.append(f"ports: {status} {out!r} {err!r}")
        finally:
            subprocess.run(["wineserver", "-k"], env=wine_env, timeout=LIMIT_S, check=False)
            server.wait()
            server_log.close()
    for failure in failures:
        print("FAIL", failure)
    print(f"{checks - min(checks, len(failures))} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
