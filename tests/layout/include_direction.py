#!/usr/bin/env python3
"""Includes between the folders of the core go one way, downwards:
programs -> front/ -> link/ -> product/, hexfile/, archive/ -> platform/.

Usage: include_direction.py SOURCE_ROOT. Prints every include that goes against the
direction and exits with 1 when there is one.
"""
import pathlib
import re
import sys

# The folders each folder may include besides itself.
ALLOWED = {
    "platform": set(),
    "hexfile": {"platform"},
    "archive": {"platform"},
    "product": {"platform", "data"},
    "link": {"product", "hexfile", "archive", "platform"},
    "front": {"link", "product", "hexfile", "archive", "platform"},
}
# Folders of the core that never include Qt.
QT_HEADER = re.compile(r'#\s*include\s*<Q[A-Za-z]+')
PROJECT_INCLUDE = re.compile(r'#\s*include\s*"([a-z_]+)/[^"]+"')


def main():
    root = pathlib.Path(sys.argv[1])
    wrong = []
    checked = 0
    for folder, allowed in ALLOWED.items():
        files = sorted((root / folder).glob("*.h")) + sorted((root / folder).glob("*.cpp"))
        if not files:
            wrong.append(f"{folder}/: no sources found")
        for path in files:
            checked += 1
            for number, line in enumerate(path.read_text().splitlines(), 1):
                where = f"{path.relative_to(root)}:{number}"
                match = PROJECT_INCLUDE.match(line.strip())
                if match and match.group(1) != folder and match.group(1) not in allowed:
                    wrong.append(f"{where}: {folder}/ includes {match.group(1)}/")
                if QT_HEADER.match(line.strip()):
                    wrong.append(f"{where}: {folder}/ includes Qt")
    for line in wrong:
        print(line)
    print(f"{checked} files checked, {len(wrong)} includes against the direction")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
