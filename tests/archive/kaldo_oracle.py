#!/usr/bin/env python3
"""Independent check of archives written by CKaldo, using only Python's standard
library: its own parser of the 79-byte entries and Python's zlib as the inflater.

Usage: kaldo_oracle.py TOOL [BINARY...]
TOOL is kaldo_oracle_tool; each BINARY is scanned for the 32 signature bytes in a row,
which must not occur in anything built from the archive code.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

SIGNATURE = b"##KALDO_HEADER##" + bytes(range(0x21, 0x2F)) + b":>"
ENTRY = struct.Struct("<53sIIIQHI")  # name, offset, size, packed, time, flags, ref
FILETIME_1970 = 116444736000000000
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def locate(data):
    """First 256-aligned position holding the whole signature."""
    for pos in range(0, len(data), 256):
        if data[pos:pos + 32] == SIGNATURE:
            return pos
    return None


def parse(data):
    """Walks the tree depth-first from the root, checking that every Offset is the
    place the layout rule gives; returns (A, {path: (entry, stored bytes)}, end)."""
    a = locate(data)
    assert a is not None, "no archive"
    base = a + 32
    files = {}

    def entry_at(rel):
        name, offset, size, packed, time, flags, ref = ENTRY.unpack_from(data, base + rel)
        return dict(name=name.split(b"\0")[0].decode(), offset=offset, size=size,
                    packed=packed, time=time, flags=flags, ref=ref, raw_name=name)

    root = entry_at(0)
    check(root["name"] == "" and root["flags"] & 0x8000, "root is an unnamed directory")
    position = 79

    def walk(entry, path):
        nonlocal position
        check(entry["offset"] == position, f"{path}: offset {entry['offset']} != {position}")
        check(entry["ref"] == 0, f"{path}: reserved field is zero")
        check(entry["raw_name"][len(entry["name"]):] == bytes(53 - len(entry["name"])),
              f"{path}: unused name bytes are zero")
        if entry["flags"] & 0x8000:
            count = entry["flags"] & 0xFFF
            table = position
            position += 79 * count
            for i in range(count):
                child = entry_at(table + 79 * i)
                walk(child, path + "\\" + child["name"])
        else:
            length = entry["packed"] or entry["size"]
            files[path] = (entry, data[base + position:base + position + length])
            position += length

    walk(root, "")
    return a, files, base + position


def content(entry, stored):
    if entry["packed"] == 0:
        return stored
    check(stored[0] == 0x78 and (stored[0] * 256 + stored[1]) % 31 == 0,
          "compressed data start with a zlib header")
    check(entry["packed"] <= entry["size"], "compressed data are not longer than the file")
    return zlib.decompress(stored)


def filetime(path):
    return os.stat(path).st_mtime_ns // 100 + FILETIME_1970


def run(tool, *args):
    result = subprocess.run([tool, *args], capture_output=True, text=True)
    check(result.returncode == 0, f"{' '.join(args)}: {result.stderr.strip()}")


def written_by_ckaldo(tool, folder):
    rng = random.Random(7)
    host = os.path.join(folder, "host")
    host_bytes = rng.randbytes(70001)
    with open(host, "wb") as f:
        f.write(host_bytes)
    os.chmod(host, 0o755)
    hex_text = "".join(f":10{i * 16 & 0xFFFF:04X}00" + "0C94" * 8 + f"{i % 256:02X}\n"
                       for i in range(2100)).encode()
    sources = {
        "180601a_fw.hex": (hex_text[:92231], True),
        "noise.bin": (rng.randbytes(5000), False),
        "small.txt": (b"x" * 100, False),   # 100 bytes or fewer stay raw
        "zeros101": (bytes(101), True),     # 101 compressible bytes are packed
        "void": (b"", False),
    }
    items = []
    for i, (name, (data, _)) in enumerate(sources.items()):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, ns=(1_600_000_000_123_456_700 + i, 1_600_000_000_123_456_700 + i * 1000))
        items.append(f"{name}={path}")
    run(tool, "build", host, *items, "+261215a_ZUT.exe")

    data = open(host, "rb").read()
    a, files, end = parse(data)
    check(a == 70144, f"archive at the next multiple of 256 ({a})")
    check(data[:70001] == host_bytes, "host bytes kept")
    check(data[70001:a] == bytes(a - 70001), "zero padding before the archive")
    check(end == len(data), "nothing after the last data byte")
    check(os.stat(host).st_mode & 0o7777 == 0o755, "host keeps its permissions")
    for name, (source, packed) in sources.items():
        entry, stored = files["\\" + name]
        check(entry["size"] == len(source), f"{name}: Size")
        check((entry["packed"] != 0) == packed, f"{name}: compressed = {packed}")
        check(content(entry, stored) == source, f"{name}: content")
        check(entry["time"] == filetime(os.path.join(folder, name)), f"{name}: FILETIME")
    build, _ = files["\\261215a_ZUT.exe"]
    check(build["size"] == 0 and build["packed"] == 0 and build["offset"] == end - a - 32,
          "empty build entry occupies no data")
    names = [path for path in files]
    check(names == ["\\" + n for n in sources] + ["\\261215a_ZUT.exe"], "entries in order")


def written_by_python(tool, folder):
    """An archive from this script's own writer, with a KALDO folder: CKaldo must read
    it, export from it, and save it again with one more file."""
    fw = b"S0030000FC\n" + b"S1130000" + b"00" * 16 + b"EC\n" * 300
    packed = zlib.compress(fw, 9)
    note = b"plain note"
    records = [
        ("", 79, 79, 0, 1, 0x8001),
        ("KALDO", 158, 158, 0, 2, 0x8002),
        ("fw.mot", 316, len(fw), len(packed), 3, 0),
        ("note", 316 + len(packed), len(note), 0, 4, 0),
    ]
    body = b"".join(ENTRY.pack(n.encode(), o, s, p, t, f, 0) for n, o, s, p, t, f in records)
    host = os.path.join(folder, "pyhost")
    with open(host, "wb") as f:
        f.write(b"\x90" * 512 + SIGNATURE + body + packed + note)
    out = os.path.join(folder, "out")
    run(tool, "export", host, "\\KALDO", "fw.mot", out)
    check(open(out, "rb").read() == fw, "export of a compressed file written by zlib level 9")
    run(tool, "export", host, "KALDO", "note", out)
    check(open(out, "rb").read() == note, "export of a raw file")

    extra = os.path.join(folder, "extra")
    with open(extra, "wb") as f:
        f.write(b"extra" * 40)
    run(tool, "build", host, f"extra={extra}")
    a, files, end = parse(open(host, "rb").read())
    check(a == 512 and end == os.path.getsize(host), "resaved in place")
    check(content(*files["\\KALDO\\fw.mot"]) == fw, "resaved compressed file")
    check(content(*files["\\KALDO\\note"]) == note, "resaved raw file")
    check(content(*files["\\extra"]) == b"extra" * 40, "added file")


def main():
    tool, binaries = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as folder:
        written_by_ckaldo(tool, folder)
        written_by_python(tool, folder)
    for binary in [tool, *binaries]:
        check(SIGNATURE not in open(binary, "rb").read(), f"{binary} holds the signature")
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("all archive checks passed")


if __name__ == "__main__":
    main()
