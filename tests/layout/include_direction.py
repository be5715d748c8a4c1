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

Each platform's implementation of the platform layer lies in a folder of its own below
platform/ (platform/linux/, platform/windows/): only that folder includes its headers, and
code outside those folders tests no platform macro, so shared code never branches by
system. The simulated unit serves pseudo-terminals and so is a Linux program: it may use
platform/linux/ too.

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
    "front": CORE,
    "cli": CORE | {"front"},
    "window": CORE | {"front"},
    "unitsim": {"platform"},
}
# Single files allowed more than their folder: the simulated unit's program prints the
# version line every program prints.
ALLOWED_FOR_FILE = {
    "unitsim/unitsim_main.cpp": {"front"},
}
# The link's facade and the types of its public operations: all of link/ the programs include.
LINK_FACADE = {
    "czutchan.h", "link_state.h", "link_settings.h", "job_codes.h", "job_outcome.h",
    "device_head.h", "device_head_values.h", "firmware_file.h", "ee_info.h", "speed_setting.h",
    "frame_trace.h", "reference_bootloader.h", "scramble_key.h",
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
    for folder, allowed in folders.items():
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
                if match and match.group(1) != folder and match.group(1) not in allowed_here:
                    wrong.append(f"{where}: {folder}/ includes {match.group(1)}/")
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
                if (folder in WITHOUT_QT or folder.startswith("platform/")) and \
                        QT_HEADER.match(line):
                    wrong.append(f"{where}: {folder}/ includes Qt")
                if folder in NO_FILE_ACCESS and (FILE_HEADER.match(line) or
                                                 FILE_PRIMITIVE.search(code)):
                    wrong.append(f"{where}: {folder}/ opens files: {line}")
    for line in wrong:
        print(line)
    print(f"{checked} files checked, {len(wrong)} against the rules")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
