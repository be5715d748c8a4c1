#!/usr/bin/env python3
"""Independent check of the updaters that `tarnwick-cli build-updater` writes, using only
Python's standard library: its own parser of the 79-byte archive entries and Python's
zlib as the inflater.

Usage: updater_oracle.py CLI HOST
CLI is tarnwick-cli; HOST is a program used as the executable the updater is a copy of.
"""
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SIGNATURE = b"##KALDO_HEADER##" + bytes(range(0x21, 0x2F)) + b":>"
ENTRY = struct.Struct("<53sIIIQHI")  # name, offset, size, packed, time, flags, reserved
FILETIME_1970 = 116444736000000000
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def filetime_now():
    return time.time_ns() // 100 + FILETIME_1970


def entry_at(data, at):
    name, offset, size, packed, when, flags, reserved = ENTRY.unpack_from(data, at)
    return dict(name=name.split(b"\0")[0].decode(), offset=offset, size=size, packed=packed,
                time=when, flags=flags, reserved=reserved, raw_name=name)


def parse_updater(data, host):
    """The host's bytes, zero bytes to a multiple of 256, the signature, the root and its
    children, as the archive's own format gives them."""
    check(data[:len(host)] == host, "the updater starts with an exact copy of the host")
    a = (len(host) + 255) // 256 * 256
    check(data[len(host):a] == bytes(a - len(host)), "zero bytes up to the archive")
    check(data[a:a + 32] == SIGNATURE, "the signature at the next multiple of 256")
    base = a + 32
    root = entry_at(data, base)
    check(root["name"] == "" and root["offset"] == 79, "root: unnamed, children at 79")
    check(root["flags"] & 0x8000 != 0, "root is a directory")
    children = [entry_at(data, base + 79 + 79 * i) for i in range(root["flags"] & 0xFFF)]
    for child in children:
        check(child["flags"] == 0, f"{child['name']}: a plain file")
        check(child["reserved"] == 0, f"{child['name']}: reserved field zero")
        check(child["raw_name"][len(child["name"]):] == bytes(53 - len(child["name"])),
              f"{child['name']}: unused name bytes zero")
    return base, root, children


def stored(data, base, entry):
    at = base + entry["offset"]
    return data[at:at + (entry["packed"] or entry["size"])]


def format_example_firmware(rng):
    """A firmware file of 92,231 bytes that zlib packs into 32,693 bytes, as in the
    archive format's own example: a comment line the loader skips (random letters, then
    filler), then records of a small program."""
    body = "".join(
        ":10%04X00%s%02X\n" % (i * 16, "0C94" * 8,
                               (-(16 + (i * 16 >> 8) + (i * 16 & 0xFF) + 0x0C * 8 + 0x94 * 8))
                               & 0xFF)
        for i in range(120)) + ":00000001FF\n"
    total = 92231
    letters = total - 1 - len(body)
    noise = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(letters))

    def text(k):
        return (noise[:k] + "q" * (letters - k) + "\n" + body).encode()

    low, high = 0, letters
    while low < high:  # the smallest k whose text packs into at least 32,693 bytes
        mid = (low + high) // 2
        if len(zlib.compress(text(mid))) < 32693:
            low = mid + 1
        else:
            high = mid
    for k in range(max(0, low - 200), min(letters, low + 200)):
        if len(zlib.compress(text(k))) == 32693:
            return text(k)
    return None


def build(cli, *args):
    result = subprocess.run([cli, "build-updater", *args], capture_output=True, text=True)
    check(result.returncode == 0, f"build-updater {' '.join(args)}: {result.stderr.strip()}")
    return result


def main():
    cli, host_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        host = os.path.join(folder, "261215a_tarnwick")
        shutil.copyfile(host_program, host)
        os.chmod(host, 0o755)
        host_bytes = open(host, "rb").read()

        firmware = format_example_firmware(random.Random(11))
        check(firmware is not None, "a firmware of the example's sizes can be made")
        if firmware is None:
            return
        path = os.path.join(folder, "180601a_rs4.hex")
        open(path, "wb").write(firmware)
        os.utime(path, ns=(1_528_000_000_123_456_700, 1_528_000_000_123_456_700))

        before = filetime_now()
        result = build(cli, path, "--host", host)
        after = filetime_now()
        output = os.path.join(folder, "180601a_rs4_uploader.exe")
        check(result.stdout == output + "\n", "the updater's path on stdout")
        check(os.stat(output).st_mode & stat.S_IXUSR, "the updater is executable")

        data = open(output, "rb").read()
        base, root, children = parse_updater(data, host_bytes)
        # The example: root Flags 0x8002, the firmware's data at 237, the empty build entry
        # at 32,930, and 32 + 32,930 bytes of archive.
        check(root["flags"] == 0x8002, "root: two children")
        check(len(children) == 2, "two entries")
        fw, build_entry = children[0], children[1]
        check(fw["name"] == "180601a_rs4.hex", "first entry: the firmware")
        check((fw["offset"], fw["size"], fw["packed"]) == (237, 92231, 32693),
              f"firmware entry offset/size/packed {fw['offset']}/{fw['size']}/{fw['packed']}")
        check(fw["time"] == 1_528_000_000_123_456_700 // 100 + FILETIME_1970,
              "firmware entry time: the file's last-write time")
        check(zlib.decompress(stored(data, base, fw)) == firmware,
              "the firmware inflates to the file's bytes")
        check(build_entry["name"] == "261215a_ZUT.exe", "second entry: the build")
        check((build_entry["offset"], build_entry["size"], build_entry["packed"]) == (32930, 0, 0),
              "build entry: empty, at 32,930")
        check(before <= build_entry["time"] <= after, "build entry time: when it was added")
        check(len(data) == base + 32930, "the file ends with the archive")

        # Built again from a shorter firmware: the file is the host and the new archive only.
        small = open(path, "rb").read().split(b"\n", 1)[1]
        open(path, "wb").write(small)
        build(cli, path, "--host", host)
        data = open(output, "rb").read()
        base, root, children = parse_updater(data, host_bytes)
        check([c["name"] for c in children] == ["180601a_rs4.hex", "261215a_ZUT.exe"],
              "rebuilt: the same two entries")
        fw = children[0]
        content = stored(data, base, fw)
        check((zlib.decompress(content) if fw["packed"] else content) == small,
              "rebuilt: the new firmware")
        check(len(data) == base + children[1]["offset"], "rebuilt: nothing after the archive")

        # A fuse tester: the marker and the build entry, both empty.
        tester = os.path.join(folder, "fuse_tester.exe")
        build(cli, "--fuse-tester", "--output", tester, "--host", host)
        data = open(tester, "rb").read()
        base, root, children = parse_updater(data, host_bytes)
        check([(c["name"], c["offset"], c["size"]) for c in children]
              == [("test2.tst", 237, 0), ("261215a_ZUT.exe", 237, 0)],
              "fuse tester: test2.tst and the build entry")
        check(len(data) == base + 237, "fuse tester: the file ends with the entries")


main()
if failures:
    sys.exit(1)
print("updater oracle: all checks passed")
