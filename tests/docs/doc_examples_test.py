#!/usr/bin/env python3
"""Runs every example of the guides and checks the links between the pages.

An example is a fenced block whose info string is `sh example`; `sh example exit=N` says the
block ends with status N instead of 0. Each block runs in a folder of its own, under
`bash -e`, with a private port map, settings and state folder, the programs of the build
first on PATH, `samples/` of the checkout beside it and a simulated unit as COM3 (an
ATmega128 with hardware key 0x1010 and customer version 5, the unit the sample firmware
fits). Every relative link of README.md and docs/ must lead to an existing file, and to a
heading of it when it names one.

Usage: doc_examples_test.py SOURCE_DIR TARNWICK_CLI TARNWICK_UNITSIM
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

FENCE = re.compile(r"^```(.*)$")
EXAMPLE = re.compile(r"^sh example(?: exit=(\d+))?$")
LINK = re.compile(r"\]\(([^)\s]+)\)")
UNIT = ["--preset", "atmega128", "--hw-key", "0x1010", "--customer", "5",
        "--fuses", "2efcffc8", "--com", "3"]


def pages(source):
    return [source / "README.md"] + sorted((source / "docs").rglob("*.md"))


def blocks(page):
    """(line, info, text) of every fenced block of a page."""
    found, info, start, body = [], None, 0, []
    for number, line in enumerate(page.read_text().splitlines(), 1):
        fence = FENCE.match(line)
        if info is None and fence:
            info, start, body = fence.group(1).strip(), number, []
        elif info is not None and line.startswith("```"):
            found.append((start, info, "\n".join(body) + "\n"))
            info = None
        elif info is not None:
            body.append(line)
    return found


def prose(page):
    text = page.read_text()
    for fenced in blocks(page):
        text = text.replace(fenced[2], "")
    return text


def anchors(page):
    """The anchors a Markdown renderer gives the headings of a page."""
    headings = re.findall(r"^#+ (.+)$", prose(page), re.MULTILINE)
    return {re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-") for heading in headings}


def broken_links(source):
    faults = []
    for page in pages(source):
        for target in LINK.findall(prose(page)):
            if re.match(r"^[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            path = (page.parent / file).resolve() if file else page
            if not path.exists():
                faults.append(f"{page.relative_to(source)}: link to {target} leads nowhere")
            elif anchor and path.suffix == ".md" and anchor not in anchors(path):
                faults.append(f"{page.relative_to(source)}: {path.name} has no heading #{anchor}")
    return faults


def start_unit(unitsim, env, cwd):
    unit = subprocess.Popen([unitsim, *UNIT], env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    entry = Path(env["TARNWICK_PORT_DIR"]) / "COM3"
    for _ in range(200):
        if entry.is_symlink():
            return unit
        time.sleep(0.05)
    unit.kill()
    raise RuntimeError("the simulated unit did not register COM3")


def stop(process):
    """Ends the process group of a process, also members that were halted.

    Halted members are woken first: a SIGCONT that comes after the SIGTERM can reach a
    member of a sanitizer build in its leak check at exit, while the checker's tracer has
    just stopped it, and undo that stop; the check then waits for ever.
    """
    for sent in (signal.SIGCONT, signal.SIGTERM):
        try:
            os.killpg(process.pid, sent)
        except ProcessLookupError:
            pass
    process.wait()


def run_example(source, cli, unitsim, text):
    """The block's exit status and its output."""
    with tempfile.TemporaryDirectory(prefix="tarnwick-doc-") as folder:
        work = Path(folder)
        env = dict(os.environ)
        env.update(TARNWICK_PORT_DIR=str(work / "ports"),
                   TARNWICK_CONFIG_DIR=str(work / "config"),
                   TARNWICK_DRIVE_C=str(work / "station"),
                   XDG_STATE_HOME=str(work / "state"),
                   HOME=str(work),
                   PATH=f"{Path(cli).parent}:{Path(unitsim).parent}:{env['PATH']}")
        (work / "ports").mkdir()
        (work / "samples").symlink_to(source / "samples")
        unit = start_unit(unitsim, env, work)
        try:
            # Output goes to a file: a unit the block left behind (halted, even) keeps a pipe
            # open, a file it does not.
            with open(work / "output.txt", "w+") as output:
                block = subprocess.Popen(["bash", "-e", "-c", text], env=env, cwd=work,
                                         stdin=subprocess.DEVNULL, stdout=output,
                                         stderr=subprocess.STDOUT, start_new_session=True)
                try:
                    status = block.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    status = "none within 60 s"
                # Whatever the block left running (a unit it started) ends with it.
                stop(block)
                output.seek(0)
                text = output.read()
        finally:
            stop(unit)
        return status, text


def main():
    source, cli, unitsim = (Path(a).resolve() for a in sys.argv[1:4])
    faults = broken_links(source)
    count = 0
    for page in pages(source):
        for line, info, text in blocks(page):
            example = EXAMPLE.match(info)
            if not example:
                continue
            count += 1
            expected = int(example.group(1) or 0)
            status, output = run_example(source, cli, unitsim, text)
            where = f"{page.relative_to(source)}:{line}"
            print(f"{where}: exit {status}")
            if status != expected:
                faults.append(f"{where}: exit {status}, expected {expected}\n{text}{output}")
    if count == 0:
        faults.append("no example found")
    print(f"{count} examples run")
    for fault in faults:
        print("FAIL", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
