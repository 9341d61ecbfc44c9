#!/usr/bin/python3
"""A write operation keeps the class id, state bits and times of the entries it did not mean to
change: the root on a copy in, a neighbouring storage on a delete and on F7. The storage service
here rewrites such entries and drops their state bits and the high half of their modification
time; the module puts them back. Read with olefile.

Needs KELMORA_BUILD (the 64-bit build folder). Exit 0 when every case holds, 1 otherwise."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import olefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE64 = os.path.join(ROOT, "tools", "wine64")
BUILD = os.environ.get("KELMORA_BUILD", os.path.join(ROOT, "build", "win64"))
# What each watched entry is given before the operation: class id, state bits, creation and
# modification times whose high halves differ.
METADATA = struct.pack("<16sIQQ", bytes(range(16)), 0x12345678, 0x01D0_0000_1111_2222, 0x01DA_0000_3333_4444)
WATCHED = ("Root Entry", "ObjectPool")


def fixture(path):
    subprocess.run([WINE64, os.path.join(BUILD, "bin", "kelmora-fixture.exe"), "document",
                    "Z:" + path.replace("/", "\\")], check=True, capture_output=True,
                   env=dict(os.environ, WINEPREFIX=os.path.join(BUILD, "wineprefix"), WINEDEBUG="-all"))


def entry_offsets(path):
    """Where each entry of the directory lies in the file, by name."""
    with olefile.OleFileIO(path) as ole:
        chain, sector = [], ole.first_dir_sector
        while sector < olefile.MAXREGSECT and len(chain) <= len(ole.fat):
            chain.append(sector)
            sector = ole.fat[sector]
        per = ole.sectorsize // 128
        return {entry.name: (chain[sid // per] + 1) * ole.sectorsize + (sid % per) * 128
                for sid, entry in enumerate(ole.direntries) if entry is not None}


def metadata(path):
    with olefile.OleFileIO(path) as ole:
        found = {}
        for entry in ole.direntries:
            if entry is not None and entry.name in WATCHED:
                found[entry.name] = (entry.clsid, entry.dwUserFlags, entry.createTime, entry.modifyTime)
        return found


def main():
    folder = tempfile.mkdtemp(prefix="kelmora-metadata-")
    failures = []
    try:
        base = os.path.join(folder, "base.doc")
        fixture(base)
        offsets = entry_offsets(base)
        with open(base, "r+b") as handle:
            for name in WATCHED:
                handle.seek(offsets[name] + 0x50)
                handle.write(METADATA)
        expected = metadata(base)
        source = os.path.join(folder, "added.bin")
        with open(source, "wb") as handle:
            handle.write(b"added" * 1000)
        cases = [("copy in", ["add", "{doc}", source]),
                 ("delete", ["delete", "{doc}", "WordDocument", "--yes"]),
                 ("F7", ["mkdir", "{doc}", "Fresh"])]
        for name, arguments in cases:
            document = os.path.join(folder, name.replace(" ", "-") + ".doc")
            shutil.copyfile(base, document)
            result = subprocess.run([os.path.join(ROOT, "kelmora")] + [a.format(doc=document) for a in arguments],
                                    cwd=folder, capture_output=True, env=dict(os.environ, KELMORA_BUILD=BUILD))
            if result.returncode != 0:
                failures.append("%s: exit %d: %s" % (name, result.returncode, result.stderr.decode(errors="replace")))
                continue
            after = metadata(document)
            for entry in WATCHED:
                if after.get(entry) != expected[entry]:
                    failures.append("%s changed %s: %r, was %r" % (name, entry, after.get(entry), expected[entry]))
        print("write metadata: %d operations, %d failures" % (len(cases), len(failures)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
