#!/usr/bin/env python3
"""The full ATmega128 upload with its verify through tarnwick-cli.exe under Wine against the
same with the Linux tarnwick-cli, side by side in one run.

Each round uploads a full application image (every page holds data) with both programs, in
turn, to a simulated unit of its own: paced at the line rate (115200 baud and the 1 Mbaud
speed code, 4.5 ms page programming; the unit checks that the rate is in force), as a user
waits for it, and unpaced, where the cost of each exchange through the program's serial
layer (and Wine's) is all there is. For each program: the command's wall
time, the job's own time from its record, and the CPU time of the program (and of
wineserver, which carries every serial call of a Windows program under Wine). Medians over
the rounds. Needs both builds:

  bench/wine_upload_bench.py build-win/cli/tarnwick-cli.exe build/cli/tarnwick-cli \\
      build/unitsim/tarnwick-unitsim [rounds]
"""
import json
import os
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "windows"))
from wine_prefix import LIMIT_S, WinePrefix  # noqa: E402

# A locked unit with a bootloader of two pages: the application area of bench/jobs_bench.
UNIT = ["--preset", "atmega128", "--hw-key", "0x1010", "--customer", "5",
        "--fuses", "2efcffc8", "--bl-pages", "2", "--com", "3"]
APPLICATION = 130_512  # the ATmega128 unit's application area: flash less bootloader and info
FIRMWARE = "190415A_bench.hex"


def write_full_image(path):
    """Intel HEX of the whole application area, 16 bytes a line, no page left empty."""
    lines = []
    for address in range(0, APPLICATION, 16):
        if address % 0x10000 == 0:
            record = bytes([2, 0, 0, 4, address >> 24 & 0xFF, address >> 16 & 0xFF])
            lines.append(record)
        data = bytes((i * 7 + i // 256) % 255 for i in range(address, address + 16))
        lines.append(bytes([16, address >> 8 & 0xFF, address & 0xFF, 0]) + data)
    lines.append(bytes([0, 0, 0, 1]))
    text = "".join(":" + (r + bytes([-sum(r) & 0xFF])).hex().upper() + "\n" for r in lines)
    path.write_text(text)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


# The lines: the unit's options, the program's.
LINES = {"115200": (["--pace", "--check-rate"], []),
         "1000000": (["--pace", "--check-rate"], ["--speed", "1000000"]),
         "unpaced": ([], [])}


def upload(program, unitsim, work, env, line, wine=None):
    """One upload to a fresh unit: (wall s, job s from the record, program CPU s, server CPU s)."""
    pacing, speed = LINES[line]
    unit = subprocess.Popen([unitsim, *UNIT, *pacing], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        announced = unit.stdout.readline().split()
        if announced[:1] != ["COM3"]:
            raise RuntimeError("the simulated unit did not register COM3")
        if wine:
            wine.map_com(3, announced[1])
        server_before = wine.server_cpu_seconds() if wine else 0.0
        cpu_before = children_cpu()
        start = time.monotonic()
        with open(work / "upload.err", "w") as err:
            status = subprocess.run([*program, "--port", "COM3", *speed, "upload", "--yes", FIRMWARE],
                                    env=env, cwd=work, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err,
                                    timeout=LIMIT_S).returncode
        wall = time.monotonic() - start
        cpu = children_cpu() - cpu_before
        server = wine.server_cpu_seconds() - server_before if wine else 0.0
    finally:
        os.killpg(unit.pid, signal.SIGTERM)
        unit.wait(LIMIT_S)
    if status != 0:
        raise RuntimeError(f"the upload ended with {status}: {(work / 'upload.err').read_text()}")
    record = json.loads((work / "state" / "records.jsonl").read_text().splitlines()[-1])
    return wall, record["DurationMs"] / 1000, cpu, server


def folders(work, base):
    env = dict(base)
    for name, folder in (("TARNWICK_PORT_DIR", "ports"), ("TARNWICK_CONFIG_DIR", "config"),
                         ("TARNWICK_STATE_DIR", "state")):
        (work / folder).mkdir(parents=True, exist_ok=True)
        env[name] = str(work / folder)
    return env


def main():
    exe, linux_cli, unitsim = (str(Path(a).resolve()) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    with tempfile.TemporaryDirectory(prefix="tarnwick-wine-bench-") as temp:
        temp = Path(temp)
        with WinePrefix(temp) as wine:
            sides = {}
            for name, program, side_wine in (("Linux", [linux_cli], None),
                                             ("Wine", ["wine", exe], wine)):
                work = temp / name
                env = folders(work, wine.env if side_wine else dict(os.environ))
                write_full_image(work / FIRMWARE)
                sides[name] = (program, work, env, side_wine)
            results = {(name, line): [] for name in sides for line in LINES}
            for round_number in range(rounds):
                for line in LINES:
                    for name, (program, work, env, side_wine) in sides.items():
                        measured = upload(program, unitsim, work, env, line, side_wine)
                        results[(name, line)].append(measured)
                        print(f"round {round_number + 1} {name:5} {line:7}: "
                              f"wall {measured[0]:6.2f} s,"
                              f" job {measured[1]:6.2f} s, CPU {measured[2]:5.2f} s"
                              f" + wineserver {measured[3]:5.2f} s", file=sys.stderr,
                              flush=True)
    print(f"\nfull ATmega128 upload with verify, medians of {rounds} rounds")
    print(f"{'line':9} {'program':7} {'wall s':>8} {'job s':>8} {'CPU s':>7} "
          f"{'wineserver CPU s':>17} {'job ratio':>10}")
    for line in LINES:
        linux_job = statistics.median(m[1] for m in results[("Linux", line)])
        for name in sides:
            columns = [statistics.median(m[i] for m in results[(name, line)]) for i in range(4)]
            print(f"{line:9} {name:7} {columns[0]:8.2f} "
                  f"{columns[1]:8.2f} {columns[2]:7.2f} {columns[3]:17.2f} "
                  f"{columns[1] / linux_job:10.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
