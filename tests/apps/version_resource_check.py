#!/usr/bin/env python3
"""Reads a Windows program's version resource (and icon) back, as Explorer shows them.

    version_resource_check.py PROGRAM.exe VERSION DESCRIPTION [--icon SIZE,SIZE,...]

The resource is taken out with wrestool (icoutils) and read here: the binary FILEVERSION and
PRODUCTVERSION must be VERSION with a fourth 0, the Unicode string table must hold the texts
below, and with --icon the program's icon must have exactly those sizes (icotool lists them).
"""
import os
import struct
import subprocess
import sys
import tempfile


def fail(message):
    print(f"FAIL: {sys.argv[1]}: {message}")
    sys.exit(1)


def read_block(data, offset):
    """One block of VS_VERSIONINFO: (key, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    if kind == 1:  # text, its length in characters with the terminating zero
        size = value_length * 2
        value = data[position:position + size].decode("utf-16-le").rstrip("\0")
    else:
        size = value_length
        value = data[position:position + size]
    position = (position + size + 3) & ~3
    children = []
    while position < end:
        child = read_block(data, position)
        children.append(child[:3])
        position = (position + child[3] + 3) & ~3
    return key, value, children, length


def main():
    program, version, description = sys.argv[1:4]
    icon_sizes = None
    if len(sys.argv) > 5 and sys.argv[4] == "--icon":
        icon_sizes = sorted(int(size) for size in sys.argv[5].split(","))

    raw = subprocess.run(["wrestool", "--extract", "--raw", "--type=version", program],
                         check=True, capture_output=True).stdout
    if not raw:
        fail("no version resource")
    key, fixed, children, _ = read_block(raw, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        fail(f"not a version resource: {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        fail("no VS_FIXEDFILEINFO")
    numbers = [int(part) for part in version.split(".")] + [0]
    expected = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    if (file_ms, file_ls) != expected or (product_ms, product_ls) != expected:
        fail(f"FILEVERSION or PRODUCTVERSION is not {version}.0")

    tables = [table for name, _, tables in children if name == "StringFileInfo"
              for table in tables]
    if len(tables) != 1 or not tables[0][0].upper().endswith("04B0"):
        fail(f"no single Unicode string table: {[table[0] for table in tables]}")
    strings = {name: value for name, value, _ in tables[0][2]}
    name = os.path.splitext(os.path.basename(program))[0]
    wanted = {
        "CompanyName": "TALO",
        "FileDescription": description,
        "FileVersion": version,
        "InternalName": name,
        "LegalCopyright": "© 2026 TALO",
        "OriginalFilename": name + ".exe",
        "ProductName": "TALO CANFD/UDP 桥接",
        "ProductVersion": version,
    }
    for field, text in wanted.items():
        if strings.get(field) != text:
            fail(f"{field} is {strings.get(field)!r}, not {text!r}")

    if icon_sizes is not None:
        with tempfile.TemporaryDirectory() as folder:
            icon = os.path.join(folder, "icon.ico")
            subprocess.run(["wrestool", "--extract", "--type=group_icon", f"--output={icon}",
                            program], check=True)
            if not os.path.exists(icon):
                fail("no icon")
            listing = subprocess.run(["icotool", "--list", icon], check=True,
                                     capture_output=True, text=True).stdout
        found = sorted(int(line.split("--width=")[1].split()[0])
                       for line in listing.splitlines() if "--width=" in line)
        if found != icon_sizes:
            fail(f"the icon's sizes are {found}, not {icon_sizes}")
    print(f"{program}: version {version}, \"{description}\"" +
          (f", icon {icon_sizes}" if icon_sizes else ""))


main()
