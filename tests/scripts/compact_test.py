#!/usr/bin/env python3
"""kelmora compact as a Unix shell runs it, checked by olefile: the version and sector size
stay, so do every entry's class id, state bits and times and every stream's bytes; the bytes of
deleted streams are gone; a file with a second name, or one that cannot be compacted, is left
as it was, and no temporary file stays beside it.

With --full-disk: the file on a small file system that cannot hold the copy is left as it was.
That case needs root to mount a tmpfs; where none can be mounted it exits 77, which CTest
reports as skipped.

Needs KELMORA_BUILD (the 64-bit build folder) in the environment."""
import hashlib
import os
import shutil
import struct
import stat
import subprocess
import sys
import tempfile
import unittest

import olefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE64 = os.path.join(ROOT, "tools", "wine64")
BUILD = os.environ["KELMORA_BUILD"]
MARKERS = [b"KELMORA-DELETED-MARKER-", b"KELMORA-SMALL-MARKER-"]
ENTRY_SIZE = 128
SKIPPED = 77


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    with open(path, "rb") as file:
        return file.read()


def entries(ole):
    """Every directory entry reached from the root, by its path of names."""
    found = {(): ole.root}
    pending = [((), ole.root)]
    while pending:
        path, entry = pending.pop()
        for kid in entry.kids:
            found[path + (kid.name,)] = kid
            pending.append((path + (kid.name,), kid))
    return found


def entry_offsets(path):
    """Where each entry lies in the file, by its path."""
    ole = olefile.OleFileIO(path)
    chain, sector = [], ole.first_dir_sector
    while sector < 0xFFFFFFFA:
        chain.append(sector)
        sector = ole.fat[sector]
    size = ole.sectorsize
    offsets = {}
    for entry_path, entry in entries(ole).items():
        at = entry.sid * ENTRY_SIZE
        offsets[entry_path] = (chain[at // size] + 1) * size + at % size
    ole.close()
    return offsets


def give_metadata(path):
    """State bits and times on the root, a storage and a stream: the Windows layer's storage
    service writes none, so they are put into the entries' bytes."""
    offsets = entry_offsets(path)
    with open(path, "r+b") as file:
        for number, entry_path in enumerate([(), ("Pool",), ("Pool", "Data"), ("Big",)]):
            file.seek(offsets[entry_path] + 0x60)
            file.write(struct.pack("<IQQ", 0x5A00 + number, 0x01D9000000000000 + number * 1111,
                                   0x01DA000000000000 + number * 2222))


def description(path):
    """What olefile reads: version, sector size, and per entry its type, class id, state bits,
    times and a stream's bytes."""
    ole = olefile.OleFileIO(path)
    described = {"version": ole.dll_version, "sector size": ole.sectorsize}
    for entry_path, entry in entries(ole).items():
        data = ole.openstream(list(entry_path)).read() if entry.entry_type == olefile.STGTY_STREAM else None
        described[entry_path] = (entry.entry_type, entry.clsid, entry.dwUserFlags, entry.createTime,
                                 entry.modifyTime, data)
    ole.close()
    return described


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


class CompactCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelmora-compact-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def fixture(self, kind, name, folder=None):
        path = os.path.join(folder or self.folder, name)
        subprocess.run([WINE64, os.path.join(BUILD, "bin", "kelmora-fixture.exe"), kind,
                        windows_path(path)], check=True, capture_output=True)
        give_metadata(path)
        return path

    def kelmora(self, *arguments):
        result = subprocess.run([os.path.join(ROOT, "kelmora"), *arguments], cwd=self.folder,
                                capture_output=True, env=dict(os.environ, KELMORA_BUILD=BUILD))
        return result.returncode, result.stderr.decode("utf-8", "replace")

    def assertNothingBeside(self, folder, *names):
        self.assertEqual(sorted(os.listdir(folder)), sorted(names), "nothing else is left beside it")


class Compact(CompactCase):
    def test_keeps_version_metadata_and_bytes_and_drops_deleted_streams(self):
        for kind, version, sector_size in [("deleted4096", 4, 4096), ("deleted512", 3, 512)]:
            with self.subTest(kind):
                path = self.fixture(kind, kind + ".doc")
                before = description(path)
                data = read(path)
                self.assertTrue(all(marker in data for marker in MARKERS), "the fixture keeps deleted bytes")
                self.assertEqual((before["version"], before["sector size"]), (version, sector_size))
                self.assertNotEqual(before[("Pool", "Data")][2], 0, "the fixture has state bits")

                code, errors = self.kelmora("compact", path)
                self.assertEqual((code, errors), (0, ""))
                self.assertEqual(description(path), before)
                after = read(path)
                self.assertFalse(any(marker in after for marker in MARKERS), "deleted streams' bytes are gone")
                self.assertLessEqual(len(after), len(data))
        self.assertNothingBeside(self.folder, "deleted4096.doc", "deleted512.doc")

    def test_the_files_mode_is_kept(self):
        # The Windows layer makes the new file with its default mode, readable by everyone.
        for mode in [0o600, 0o640, 0o664]:
            with self.subTest(oct(mode)):
                path = self.fixture("deleted512", "private.doc")
                os.chmod(path, mode)
                code, errors = self.kelmora("compact", path)
                self.assertEqual((code, errors), (0, ""))
                self.assertFalse(MARKERS[0] in read(path))
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)

    def test_a_symbolic_links_target_is_compacted_and_the_link_kept(self):
        target = self.fixture("deleted4096", "target.doc")
        link = os.path.join(self.folder, "link.doc")
        os.symlink(target, link)
        before = description(target)
        code, errors = self.kelmora("compact", link)
        self.assertEqual((code, errors), (0, ""))
        self.assertEqual(os.readlink(link), target)
        self.assertFalse(MARKERS[0] in read(target))
        self.assertEqual(description(target), before)
        self.assertNothingBeside(self.folder, "target.doc", "link.doc")

    def test_an_interrupted_writes_journal_is_played_back_before_the_copy(self):
        # Copying the bytes as they lie would copy a broken file, or leave the journal to be
        # played back later over the compacted one.
        path = self.fixture("deleted512", "document.doc")
        before = description(path)
        subprocess.run([WINE64, os.path.join(BUILD, "bin", "kelmora-fixture.exe"), "interrupt",
                        windows_path(path)], check=True, capture_output=True)
        self.assertIn(".document.doc.kelmora-journal", os.listdir(self.folder))
        self.assertTrue(read(path).startswith(b"NNNN"), "the fixture overwrote the header")
        code, errors = self.kelmora("compact", path)
        self.assertEqual((code, errors), (0, ""))
        self.assertEqual(description(path), before)
        self.assertFalse(MARKERS[0] in read(path))
        self.assertNothingBeside(self.folder, "document.doc")

    def test_files_that_are_refused_stay_as_they_were(self):
        document = self.fixture("deleted4096", "document.doc")
        linked = os.path.join(self.folder, "second-name.doc")
        os.link(document, linked)
        read_only = self.fixture("deleted512", "read-only.doc")
        os.chmod(read_only, 0o444)
        not_compound = os.path.join(self.folder, "notes.txt")
        with open(not_compound, "wb") as file:
            file.write(b"plain text, not a compound file")
        cases = [
            ("a file with a second name", document, "has 2 names (hard links)"),
            ("a read-only file", read_only, "is read-only"),
            ("not a compound file", not_compound, "is not a compound file"),
            ("a folder", self.folder, "is a folder"),
        ]
        hashes = {path: sha256(path) for _, path, _ in cases if os.path.isfile(path)}
        for name, path, message in cases:
            with self.subTest(name):
                code, errors = self.kelmora("compact", path)
                self.assertEqual(code, 1, errors)
                self.assertIn(message, errors)
                if os.path.isfile(path):
                    self.assertEqual(sha256(path), hashes[path])
        self.assertEqual(os.stat(document).st_nlink, 2)
        self.assertNothingBeside(self.folder, "document.doc", "second-name.doc", "read-only.doc", "notes.txt")


class FullDisk(CompactCase):
    def test_a_disk_too_full_for_the_copy_leaves_the_file_as_it_was(self):
        disk = os.path.join(self.folder, "disk")
        os.mkdir(disk)
        try:
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk], capture_output=True)
            reason = mounted.stderr.decode().strip() if mounted.returncode != 0 else None
        except OSError as error:
            reason = str(error)
        if reason is not None:
            raise unittest.SkipTest("no small file system can be mounted here: " + reason)
        self.addCleanup(subprocess.run, ["umount", disk], capture_output=True)
        path = self.fixture("deleted4096", "document.doc", disk)
        filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"\0" * 4096):
                pass
        except OSError:
            pass
        os.close(filler)
        before = sha256(path)
        code, errors = self.kelmora("compact", path)
        self.assertEqual(code, 1, errors)
        self.assertIn("free on its disk", errors)
        self.assertEqual(sha256(path), before)
        self.assertNothingBeside(disk, "document.doc", "filler")


if __name__ == "__main__":
    full_disk = "--full-disk" in sys.argv
    suite = unittest.TestLoader().loadTestsFromTestCase(FullDisk if full_disk else Compact)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if full_disk and result.skipped else 0)
