#!/usr/bin/env python3
"""Includes between the folders go one way, downwards:
programs -> front/ -> link/ -> product/, hexfile/, archive/, signing/ -> platform/.

The programs: cli/ and window/ stand on front/ and what is below it; unitsim/ speaks the line
protocol with its own code and stands on platform/ alone, its program's version line aside.
Only window/ includes Qt. link/ opens no files: the front ends read what the link needs and
give it as data (the settings, the reference images, a firmware or EEPROM file) or as a sink
(the trace), so link/ includes no file header and names no file primitive; nor does
signing/, which checks a firmware file's bytes and its signature as the front ends read them.
Of link/ the programs see only the facade and the types it speaks in; the inside that tests reach
(link/link_test_access.h) is included by none of these folders, nor are the window's fields and
tick that its tests reach (window/form_test_access.h). link/ names no system's serial
record, timeouts, descriptor or handle: it speaks to its port in the transport's terms.

No code asks which processor family a unit is outside the two tables of the families
(link/bootloader_protocol.h, product/family_row.h): it compares no family and switches on
none, and takes what differs from the family's row.

Each platform's implementation of the platform layer lies in a folder of its own below
platform/ (platform/linux/, platform/windows/): only that folder includes its headers, and
code outside those folders tests no platform macro, so shared code never branches by
system. The simulated unit serves pseudo-terminals and so is a Linux program: it may use
platform/linux/ too.

front/ holds no sources of its own: they lie in folders by job, which include each other one
way only (FRONT_PARTS): firmware/ (a firmware file read once, its signature) under session/
(the job session and the records), decide/ (the decisions before a job), present/ (what both
front ends show), auto/ (the automatic mode's search), startup/ (the mode, the version line,
the updaters), and for_window/ over them all, what the window alone uses, which the terminal
never includes.

In cli/, the station's files (cli/station*) are a library of their own over the terminal's
pieces: of the rest of cli/ only the station command (cli/command_station.cpp) includes them.

Usage: include_direction.py SOURCE_ROOT. Prints every include that goes against these rules
and exits with 1 when there is one.
"""
import pathlib
import re
import sys

CORE = {"link", "product", "hexfile", "archive", "signing", "platform"}

# The folders each folder may include besides itself; each platform's folder below platform/
# is added as it is found.
ALLOWED = {
    "platform": set(),
    "hexfile": {"platform"},
    "archive": {"platform"},
    "product": {"platform", "data"},
    "signing": set(),
    "link": {"product", "hexfile", "archive", "signing", "platform"},
    "front/firmware": CORE,
    "front/session": CORE,
    "front/decide": CORE,
    "front/present": CORE,
    "front/auto": CORE,
    "front/startup": CORE,
    "front/for_window": CORE,
    "cli": CORE | {"front"},
    "window": CORE | {"front"},
    "unitsim": {"platform"},
}
# The folders of front/ and the others of front/ each may include.
FRONT_PARTS = {
    "firmware": set(),
    "session": {"firmware"},
    "decide": {"firmware", "session"},
    "present": {"session"},
    "auto": {"firmware", "session", "decide"},
    "startup": {"firmware", "session", "decide"},
    "for_window": {"firmware", "session", "decide", "present"},
}
# What only the window uses; the terminal never includes it.
WINDOW_ONLY_PART = "for_window"
FRONT_INCLUDE = re.compile(r'#\s*include\s*"front/(?:([a-z_]+)/)?[^/"]+"')
# Single files allowed more than their folder: the simulated unit's program prints the
# version line every program prints.
ALLOWED_FOR_FILE = {
    "unitsim/unitsim_main.cpp": {"front"},
}
# The link's facade and the types of its public operations: all of link/ the programs include.
LINK_FACADE = {
    "czutchan.h", "link_state.h", "link_settings.h", "job_codes.h", "job_outcome.h",
    "device_head.h", "device_head_values.h", "firmware_file.h", "ee_info.h", "speed_setting.h",
    "frame_trace.h", "reference_bootloader.h", "scramble_key.h", "link_results.h",
    "job_phases.h", "job_progress.h",
}
PROGRAMS = {"cli", "window"}
# Each platform's own sources, and the programs that exist on one platform only.
PLATFORM_INCLUDE = re.compile(r'#\s*include\s*"platform/([a-z0-9_]+)/')
SINGLE_PLATFORM_PROGRAMS = {"unitsim": "linux"}
PLATFORM_MACRO = re.compile(
    r'#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|'
    r'_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__)\b')
LINK_INCLUDE = re.compile(r'#\s*include\s*"link/([^"]+)"')
# Folders that never include Qt.
WITHOUT_QT = {"platform", "hexfile", "archive", "product", "signing", "link", "front", "cli",
              "unitsim"}
# What reads or writes files, by folder that may use none of it: headers, and the names of
# the primitives (C and C++ streams, the platform's file and settings helpers, folder walks).
NO_FILE_ACCESS = {"link", "signing"}
FILE_HEADER = re.compile(
    r'#\s*include\s*[<"](fstream|cstdio\.h|stdio\.h|fcntl\.h|dirent\.h|'
    r'platform/(file_read|atomic_file|ini_file|unique_file|unique_fd|app_paths)\.h)[>"]')
FILE_PRIMITIVE = re.compile(
    r'\b(i?o?fstream|fopen|freopen|opendir|OpenFile|ReadFileContents|TAtomicFile|IniFile|'
    r'SettingsFilePath|IncludedSettingsFilePath|ConfigFolder|StationFolder|StateFolder|'
    r'OwnExecutable|(recursive_)?directory_iterator|OfFile|StoreHex)\b|\bopen\s*\(')
# The link speaks to its port in the transport's terms only: no system's record of a line,
# its timeouts or its descriptor or handle.
SYSTEM_SERIAL_NAME = re.compile(
    r'\b(LineSettings|CommTimeouts|termios2?|fd|HANDLE|DCB|COMMTIMEOUTS)\b|'
    r'#\s*include\s*<(termios|unistd|sys/ioctl|windows)\.h>')
QT_HEADER = re.compile(r'#\s*include\s*<Q[A-Za-z]+')
PROJECT_INCLUDE = re.compile(r'#\s*include\s*"([a-z_]+)/[^"]+"')
# The station's library in cli/ and the one command that starts it.
STATION_INCLUDE = re.compile(r'#\s*include\s*"cli/station[a-z_]*\.h"')
STATION_STARTER = "cli/command_station.cpp"
# A family compared or switched on, and the tables where that is their job.
FAMILY_COMPARISON = re.compile(
    r'(==|!=)\s*ProcessorFamily::|ProcessorFamily::\w+\s*(==|!=)|\bcase\s+ProcessorFamily::|'
    r'\bswitch\s*\([^)]*[Ff]amily\s*\)|\bFamily\s*(==|!=)')
FAMILY_FOLDERS = {"link", "front", "cli", "window", "product"}
FAMILY_TABLES = {"link/bootloader_protocol.h", "product/family_row.h"}
# Headers that open an inside to the tests only.
TEST_ACCESS = re.compile(r'#\s*include\s*"(link/link_test_access\.h|window/form_test_access\.h)"')


def main():
    root = pathlib.Path(sys.argv[1])
    wrong = []
    checked = 0
    folders = dict(ALLOWED)
    platforms = sorted(p.name for p in (root / "platform").iterdir() if p.is_dir())
    if "linux" not in platforms:
        wrong.append("platform/linux/: no such folder")
    for name in platforms:
        folders[f"platform/{name}"] = {"platform"}
    for path in sorted((root / "front").glob("*.h")) + sorted((root / "front").glob("*.cpp")):
        wrong.append(f"{path.relative_to(root).as_posix()}: front/ holds sources only in its folders")
    for part in sorted(p.name for p in (root / "front").iterdir() if p.is_dir()):
        if part not in FRONT_PARTS:
            wrong.append(f"front/{part}/: a folder of front/ the rules do not know")
    for folder, allowed in folders.items():
        top = folder.split("/", 1)[0]
        files = sorted((root / folder).glob("*.h")) + sorted((root / folder).glob("*.cpp"))
        if not files:
            wrong.append(f"{folder}/: no sources found")
        for path in files:
            checked += 1
            name = path.relative_to(root).as_posix()
            allowed_here = allowed | ALLOWED_FOR_FILE.get(name, set())
            for number, line in enumerate(path.read_text().splitlines(), 1):
                where = f"{name}:{number}"
                line = line.strip()
                code = line.split("//", 1)[0]
                match = PROJECT_INCLUDE.match(line)
                if match and match.group(1) != top and match.group(1) not in allowed_here:
                    wrong.append(f"{where}: {folder}/ includes {match.group(1)}/")
                if folder == "cli" and STATION_INCLUDE.match(line) and \
                        not path.name.startswith("station") and name != STATION_STARTER:
                    wrong.append(f"{where}: {name} includes the station's library")
                front = FRONT_INCLUDE.match(line)
                if front and not front.group(1):
                    wrong.append(f"{where}: front/ holds no headers of its own: {line}")
                elif front and top == "front":
                    part = folder.split("/", 1)[1]
                    if front.group(1) != part and front.group(1) not in FRONT_PARTS.get(part, set()):
                        wrong.append(f"{where}: front/{part}/ includes front/{front.group(1)}/")
                elif front and front.group(1) == WINDOW_ONLY_PART and top != "window":
                    wrong.append(f"{where}: {folder}/ includes what only the window uses")
                link = LINK_INCLUDE.match(line)
                if TEST_ACCESS.match(line):
                    wrong.append(f"{where}: {folder}/ reaches an inside kept for tests")
                elif link and folder in PROGRAMS and link.group(1) not in LINK_FACADE:
                    wrong.append(f"{where}: {folder}/ includes link/{link.group(1)}, not the facade")
                own = PLATFORM_INCLUDE.match(line)
                if own and folder != f"platform/{own.group(1)}" and \
                        SINGLE_PLATFORM_PROGRAMS.get(folder) != own.group(1):
                    wrong.append(f"{where}: {folder}/ includes platform/{own.group(1)}/, "
                                 "not the platform's interface")
                if folder == "link" and SYSTEM_SERIAL_NAME.search(code):
                    wrong.append(f"{where}: link/ names a system's serial type: {line}")
                if not folder.startswith("platform/") and PLATFORM_MACRO.match(line):
                    wrong.append(f"{where}: {folder}/ branches by platform: {line}")
                if (top in WITHOUT_QT or folder.startswith("platform/")) and \
                        QT_HEADER.match(line):
                    wrong.append(f"{where}: {folder}/ includes Qt")
                if top in FAMILY_FOLDERS and name not in FAMILY_TABLES and \
                        FAMILY_COMPARISON.search(code):
                    wrong.append(f"{where}: asks which family a unit is outside its row: {line}")
                if folder in NO_FILE_ACCESS and (FILE_HEADER.match(line) or
                                                 FILE_PRIMITIVE.search(code)):
                    wrong.append(f"{where}: {folder}/ opens files: {line}")
    for line in wrong:
        print(line)
    print(f"{checked} files checked, {len(wrong)} against the rules")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
