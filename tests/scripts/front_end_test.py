#!/usr/bin/env python3
"""The kelmora front end as a Unix shell runs it: the wrapper ./kelmora with Linux paths, on the
test suite's document. Checks what a user or a script relies on: help and version, the exact
bytes of a stream, JSON that a real parser reads and that agrees with the panel listing,
messages that name paths as they were typed, and paths and element names in Cyrillic, accented,
Greek, Japanese and other letters under a Russian, a plain UTF-8 and a Japanese locale.

Each sample document is made once per run and copied into each case's own folder, so the cases
are independent of each other: CTest runs each class as a test of its own, beside the others
(tests/CMakeLists.txt finds the classes). A class whose cases must not run beside any other test
derives from RunsAloneCase instead of FrontEndCase.

Usage: front_end_test.py [CLASS...] (every class when none is named; --classes lists them). The
cases need KELMORA_BUILD (the 64-bit build folder) and KELMORA_VERSION in the environment, and the
system's Python with olefile, the independent reader of what a verb leaves."""
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import olefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE64 = os.path.join(ROOT, "tools", "wine64")
BUILD = os.environ.get("KELMORA_BUILD", "")
VERSION = os.environ.get("KELMORA_VERSION", "")

# The document that kelmora-fixture makes, element by element, as the panel names them.
DOCUMENT_TREE = [
    "[1]CompObj", "[5]SummaryInformation", "[5]DocumentSummaryInformation", "WordDocument",
    "1Table", "ObjectPool", "ObjectPool\\_1", "ObjectPool\\_1\\[1]Ole10Native",
    "ObjectPool\\_1\\[3]ObjInfo", "ObjectPool\\_2", "ObjectPool\\_2\\Contents",
    "ObjectPool\\_2\\Empty",
]
DOCUMENT_STORAGES = {"ObjectPool", "ObjectPool\\_1", "ObjectPool\\_2", "ObjectPool\\_2\\Empty"}


# The locales of the name tests: OEM code page 866 (Cyrillic), 437 (accented Latin) and 932
# (Japanese, double-byte: a trail byte may be a backslash or a bar).
LOCALES = ["ru_RU.UTF-8", "C.UTF-8", "ja_JP.UTF-8"]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Samples:
    """kelmora-fixture's files, each made once per run (a program start under the Windows layer)
    and copied from there; the folder goes at the end of the run."""
    folder = None
    made = {}

    @classmethod
    def path(cls, kind):
        if kind not in cls.made:
            if cls.folder is None:
                cls.folder = tempfile.mkdtemp(prefix="kelmora-samples-")
            made = os.path.join(cls.folder, kind)
            fixture = os.path.join(BUILD, "bin", "kelmora-fixture.exe")
            subprocess.run([WINE64, fixture, kind, windows_path(made)],
                           check=True, capture_output=True)
            cls.made[kind] = made
        return cls.made[kind]

    @classmethod
    def remove(cls):
        if cls.folder is not None:
            shutil.rmtree(cls.folder)


def tearDownModule():
    Samples.remove()


class FrontEndCase(unittest.TestCase):
    """A folder of its own with the suite's document in it, and ./kelmora run there."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelmora-front-end-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.make_fixture("document", "report.doc")

    def make_fixture(self, kind, name):
        """A fresh copy of one of kelmora-fixture's files, at a name of any letters (the fixture
        takes ASCII); it replaces what is there."""
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(Samples.path(kind), path)
        return path

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def kelmora(self, *arguments, stdin=b"", locale="C.UTF-8"):
        """Runs ./kelmora in the test's folder; gives the exit code, stdout bytes, stderr text."""
        result = subprocess.run([os.path.join(ROOT, "kelmora"), *arguments], cwd=self.folder,
                                input=stdin, capture_output=True,
                                env=dict(os.environ, KELMORA_BUILD=BUILD, LANG=locale, LC_ALL=locale))
        return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")

    def start(self, *arguments, stdin=subprocess.DEVNULL):
        """Starts ./kelmora in the test's folder without waiting for it."""
        return subprocess.Popen([os.path.join(ROOT, "kelmora"), *arguments], cwd=self.folder, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ, KELMORA_BUILD=BUILD, LANG="C.UTF-8", LC_ALL="C.UTF-8"))

    def json_of(self, *arguments, locale="C.UTF-8"):
        code, output, errors = self.kelmora(*arguments, locale=locale)
        self.assertEqual(code, 0, errors)
        return json.loads(output.decode("utf-8"))


class RunsAloneCase(FrontEndCase):
    """For cases that change what every run of the front end reads (the host's settings in the
    prefix): CTest runs such a class with no other test beside it."""


class FrontEnd(FrontEndCase):
    def test_help_and_version(self):
        cases = [
            ("--help", ["--help"], 0, "usage: kelmora list FILE"),
            ("help verb", ["help"], 0, "usage: kelmora list FILE"),
            ("help on one verb", ["help", "cat"], 0, "usage: kelmora cat FILE STREAM"),
            ("--help after a verb", ["cat", "--help"], 0, "usage: kelmora cat FILE STREAM"),
            ("-h after the arguments", ["list", "report.doc", "-h"], 0, "usage: kelmora list FILE"),
            ("-h alone", ["-h"], 0, "usage: kelmora list FILE"),
            ("help on help", ["help", "help"], 0, "usage: kelmora help [VERB]"),
            ("--version", ["--version"], 0, "kelmora %s\nKelmora.dll %s\n" % (VERSION, VERSION)),
        ]
        for name, arguments, code, start in cases:
            with self.subTest(name):
                result, output, errors = self.kelmora(*arguments)
                self.assertEqual(result, code, errors)
                self.assertTrue(output.decode().startswith(start), output)
                self.assertNotIn(b"\r", output)

    def test_usage_errors_exit_2_with_the_verbs_usage(self):
        cases = [
            ("no verb", [], "no verb given"),
            ("unknown verb", ["frobnicate"], "unknown verb frobnicate"),
            ("help on an unknown verb", ["help", "frobnicate"], "unknown verb frobnicate"),
            ("an option of another verb", ["list", "report.doc", "--move"], "list takes no option --move"),
            ("cat without a stream", ["cat", "report.doc"], "cat takes FILE STREAM"),
            ("PATH and --path both", ["info", "report.doc", "ObjectPool", "--path", "Nope"],
             "give PATH or --path, not both"),
            ("--path where no storage is meant", ["config", "--path", "ObjectPool"], "config takes no option --path"),
            ("an empty file name", ["list", ""], "an empty argument names no file"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                result, output, errors = self.kelmora(*arguments)
                # Both streams: a run that ended 1 with nothing on stderr (seen about twice in
                # a thousand runs under make test, never alone) may have said why on stdout.
                self.assertEqual(result, 2, "stderr %r, stdout %r" % (errors, output))
                self.assertTrue(errors.startswith("kelmora: %s\nusage: " % message), errors)

    def test_help_on_config_speaks_of_no_storage_path(self):
        code, output, errors = self.kelmora("help", "config")
        self.assertEqual(code, 0, errors)
        self.assertNotIn(b"PATH", output)

    def test_double_dash_ends_the_options(self):
        self.write("--x", b"a stream named like an option")
        code, _, errors = self.kelmora("add", "report.doc", "--", "--x")
        self.assertEqual(code, 0, errors)
        code, output, errors = self.kelmora("cat", "report.doc", "--", "--x")
        self.assertEqual((code, output), (0, b"a stream named like an option"), errors)

    def test_a_question_comes_after_the_names_are_checked_and_goes_to_stderr(self):
        cases = [
            # name, arguments, answer, exit code, message, whether asked, whether the stream stays
            ("delete, a missing name", ["delete", "report.doc", "Nope"], b"y\n", 1,
             "kelmora: no element `Nope` in report.doc\n", False, True),
            ("delete, answered no", ["delete", "report.doc", "WordDocument"], b"n\n", 1,
             "kelmora: nothing deleted\n", True, True),
            ("delete, answered yes", ["delete", "report.doc", "WordDocument"], b"y\n", 0, "", True, False),
            ("delete --yes", ["delete", "report.doc", "WordDocument", "--yes"], b"", 0, "", False, False),
            ("move out, a missing name", ["extract", "report.doc", "out", "Nope", "--move"], b"y\n", 1,
             "kelmora: no element `Nope` in report.doc\n", False, True),
            ("move out, answered no", ["extract", "report.doc", "out", "WordDocument", "--move"], b"n\n", 1,
             "kelmora: nothing moved\n", True, True),
            ("move out, answered yes", ["extract", "report.doc", "out", "WordDocument", "--move"], b"y\n", 0,
             "", True, False),
            ("move out --yes", ["extract", "report.doc", "out", "WordDocument", "--move", "--yes"], b"", 0,
             "", False, False),
        ]
        for name, arguments, answer, exit_code, message, asked, stays in cases:
            with self.subTest(name):
                self.make_fixture("document", "report.doc")
                code, output, errors = self.kelmora(*arguments, stdin=answer)
                self.assertEqual(code, exit_code, errors)
                self.assertEqual(output, b"")
                self.assertEqual("[y/N]" in errors, asked, errors)
                self.assertEqual(errors.count("kelmora:"), 1 if message else 0, errors)
                self.assertTrue(errors.endswith(message), errors)
                listed = [e["name"] for e in self.json_of("list", "report.doc", "--json")["elements"]]
                self.assertEqual("WordDocument" in listed, stays)

    def test_cat_writes_the_exact_bytes_of_a_stream(self):
        # Bytes a text-mode output would change: every byte value, line ends, the end-of-file mark.
        every_byte = bytes(range(256)) * 3 + b"\r\n\n\x1a\n"
        with open(os.path.join(self.folder, "bytes.bin"), "wb") as file:
            file.write(every_byte)
        code, _, errors = self.kelmora("add", "report.doc", "bytes.bin", "--path", "ObjectPool")
        self.assertEqual(code, 0, errors)
        cases = [
            ("a plain stream", ["WordDocument"], b"w" * 5000),
            ("a name with a control character", ["[1]CompObj"], b"\x01\xfe\x00\x00Microsoft Word-Dokument"),
            ("inside a storage", ["[3]ObjInfo", "--path", "ObjectPool\\_1"], b"\x00\x03"),
            ("every byte value", ["bytes.bin", "--path", "ObjectPool"], every_byte),
        ]
        for name, arguments, expected in cases:
            with self.subTest(name):
                code, output, errors = self.kelmora("cat", "report.doc", *arguments)
                self.assertEqual(code, 0, errors)
                self.assertEqual(hashlib.sha256(output).hexdigest(), hashlib.sha256(expected).hexdigest())

    def test_messages_name_paths_as_typed(self):
        os.makedirs(os.path.join(self.folder, "sub", "WordDocument"))
        with open(os.path.join(self.folder, "blocker"), "w") as file:
            file.write("a file where a folder would go")
        absolute = os.path.join(self.folder, "missing.doc")
        cases = [
            ("a relative path", ["cat", "missing.doc", "x"], "missing.doc does not exist"),
            ("an absolute path", ["list", absolute], "%s does not exist" % absolute),
            ("a path with ..", ["info", "sub/../missing.doc"], "sub/../missing.doc does not exist"),
            ("a storage for cat", ["cat", "report.doc", "ObjectPool"],
             "`ObjectPool` is a storage, not a stream, in report.doc"),
            ("no such stream", ["cat", "./report.doc", "Nothing"], "no element `Nothing` in ./report.doc"),
            ("no such storage", ["list", "report.doc", "ObjectPool\\Nope"],
             "no storage `ObjectPool\\Nope` in report.doc"),
            ("a file in DEST's path", ["extract", "report.doc", "blocker/out", "WordDocument"],
             "cannot extract into blocker/out: blocker is a file, not a folder"),
            ("a stream for a storage", ["list", "report.doc", "WordDocument"],
             "`WordDocument` is a stream, not a storage, in report.doc"),
            ("the module's message", ["add", "report.doc", "sub/WordDocument"],
             "A folder can not replace the stream WordDocument"),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                code, _, errors = self.kelmora(*arguments)
                self.assertEqual(code, 1)
                self.assertEqual(errors, "kelmora: %s\n" % message)

    def test_json_listing_agrees_with_the_panel_listing(self):
        cases = [("the root", []), ("a storage", ["ObjectPool"])]
        for name, path in cases:
            with self.subTest(name):
                document = self.json_of("list", "report.doc", *path, "--json")
                code, text, errors = self.kelmora("list", "report.doc", *path)
                self.assertEqual(code, 0, errors)
                self.assertNotIn(b"\r", text)
                lines = text.decode("ascii").splitlines()
                self.assertEqual(lines[1].split(), ["Name", "Size", "Modified", "(UTC)"])
                rows = [line for line in lines[2:] if not line.startswith("..")]
                listed = [(line[:32].rstrip(), line[33:45].strip(), line[47:]) for line in rows]
                from_json = [(element["name"],
                              "<Folder>" if element["type"] == "storage" else str(element["size"]),
                              (element["modified"] or "")[:16].replace("T", " "))
                             for element in document["elements"]]
                self.assertEqual(from_json, listed)
                self.assertEqual(document["file"], "report.doc")
                for element in document["elements"]:
                    self.assertEqual(element["path"], element["name"])
                    self.assertEqual(element["attributes"] & 0x10 != 0, element["type"] == "storage")
                    # The fixture's writer leaves every time zero: none is shown.
                    for time in ("created", "modified", "accessed"):
                        self.assertIsNone(element[time], element["name"])

    def test_recursive_listing_gives_every_element_by_its_path(self):
        document = self.json_of("list", "report.doc", "--recursive", "--json")
        paths = [element["path"] for element in document["elements"]]
        self.assertEqual(sorted(paths), sorted(DOCUMENT_TREE))
        self.assertEqual({element["path"] for element in document["elements"] if element["type"] == "storage"},
                         DOCUMENT_STORAGES)
        # Each storage is followed by what it holds.
        for index, path in enumerate(paths):
            if "\\" in path:
                parent = path.rsplit("\\", 1)[0]
                self.assertIn(parent, paths[:index])
        code, text, errors = self.kelmora("list", "report.doc", "--recursive")
        self.assertEqual(code, 0, errors)
        self.assertEqual([line[:32].rstrip() for line in text.decode("ascii").splitlines()[2:]], paths)

    def test_info_json_describes_the_panel(self):
        document = self.json_of("info", "report.doc", "ObjectPool\\_1", "--json")
        self.assertEqual(document["file"], "report.doc")
        self.assertEqual(document["currentDirectory"], "ObjectPool\\_1")
        self.assertTrue(document["title"].startswith("Kelmora:report.doc"), document["title"])
        self.assertIsInstance(document["info"], list)

    def test_json_names_keep_quotes_and_backslashes(self):
        code, _, errors = self.kelmora("mkdir", "report.doc", 'say "hi"')
        self.assertEqual(code, 0, errors)
        document = self.json_of("list", "report.doc", "--recursive", "--json")
        self.assertIn('say "hi"', [element["name"] for element in document["elements"]])
        self.assertIn("ObjectPool\\_2\\Empty", [element["path"] for element in document["elements"]])

# The streams of kelmora-fixture's "scripts" file by name, each holding "content of " and its name.
SCRIPT_STREAMS = ["кириллица", "данные", "café", "日本語", "αβ", "γδ"]


class Names(FrontEndCase):
    """Paths and element names beyond ASCII, under each locale."""

    def test_every_name_a_listing_prints_gives_its_stream_back(self):
        expected = sorted(sha256(("content of " + name).encode()) for name in SCRIPT_STREAMS)
        for locale in LOCALES:
            with self.subTest(locale):
                self.make_fixture("scripts", "café/имена.doc")
                document = self.json_of("list", "café/имена.doc", "--recursive", "--json", locale=locale)
                streams = [e for e in document["elements"] if e["type"] == "stream"]
                given_back, extracted = [], []
                for index, element in enumerate(streams):
                    parent = element["path"][:-len(element["name"])].rstrip("\\")
                    where = ["--path", parent] if parent else []
                    code, output, errors = self.kelmora("cat", "café/имена.doc", element["name"], *where,
                                                        locale=locale)
                    self.assertEqual(code, 0, "%s: %s" % (element["path"], errors))
                    given_back.append(sha256(output))
                    out = os.path.join(self.folder, "выход %s %d" % (locale, index))
                    code, _, errors = self.kelmora("extract", "café/имена.doc", out, element["name"], *where,
                                                   locale=locale)
                    self.assertEqual(code, 0, "%s: %s" % (element["path"], errors))
                    written = os.listdir(out)
                    self.assertEqual(len(written), 1, written)
                    with open(os.path.join(out, written[0]), "rb") as file:
                        extracted.append(sha256(file.read()))
                self.assertEqual(sorted(given_back), expected)
                self.assertEqual(sorted(extracted), expected)

    def test_each_verb_with_paths_and_names_of_the_locales_letters(self):
        # Per locale: a name the module's code page holds, and one it does not.
        names = {"ru_RU.UTF-8": ("данные", "données"), "C.UTF-8": ("données", "данные"),
                 "ja_JP.UTF-8": ("データ", "données")}
        for locale in LOCALES:
            held, not_held = names[locale]
            with self.subTest(locale):
                document = os.path.join("папка café", "отчёт %s.doc" % locale)
                fresh = os.path.join("папка café", "новый %s %s.doc" % (not_held, locale))
                self.make_fixture("document", document)
                self.write(held + ".bin", b"bytes of " + held.encode())
                self.write(not_held + ".bin", b"never added")
                steps = [
                    (["add", document, held + ".bin"], 0, ""),
                    (["mkdir", document, held], 0, ""),
                    (["add", document, held + ".bin", "--path", held], 0, ""),
                    (["extract", document, "выход é", held + ".bin"], 0, ""),
                    (["delete", document, held + ".bin", "--yes"], 0, ""),
                    # A name outside the code page arrives whole; F7 takes its name as text of the code page.
                    (["add", document, not_held + ".bin"], 0, ""),
                    (["mkdir", document, not_held], 1, "the name `%s` has characters" % not_held),
                    # new takes its path as typed: no code page needs to hold it.
                    (["new", fresh], 0, ""),
                    (["new", fresh], 1, "%s exists; give --force to replace it" % fresh),
                    (["new", fresh, "--force"], 0, ""),
                ]
                for arguments, exit_code, message in steps:
                    code, _, errors = self.kelmora(*arguments, locale=locale)
                    self.assertEqual(code, exit_code, "%s: %s" % (arguments, errors))
                    self.assertIn(message, errors, arguments)
                code, output, errors = self.kelmora("cat", document, held + ".bin", "--path", held, locale=locale)
                self.assertEqual((code, output), (0, b"bytes of " + held.encode()), errors)
                with open(os.path.join(self.folder, "выход é", held + ".bin"), "rb") as file:
                    self.assertEqual(file.read(), b"bytes of " + held.encode())
                listed = self.json_of("list", document, "--json", locale=locale)
                self.assertEqual(listed["file"], document)
                names_listed = [e["name"] for e in listed["elements"]]
                self.assertIn(held, names_listed)
                self.assertNotIn(held + ".bin", names_listed)
                self.assertIn(not_held + ".bin", [e["storedName"] for e in listed["elements"]])
                code, text, errors = self.kelmora("list", document, locale=locale)
                self.assertEqual(code, 0, errors)
                self.assertIn(held, text.decode("utf-8"))
                self.assertEqual(self.json_of("info", document, held, "--json", locale=locale)["file"], document)
                made = self.json_of("info", fresh, "--json", locale=locale)
                self.assertEqual((made["file"], made["storages"], made["streams"]), (fresh, 0, 0))
                shutil.rmtree(os.path.join(self.folder, "выход é"))

    def test_a_recursive_listing_lists_storages_named_dot_and_dot_dot(self):
        self.make_fixture("dots", "rt.doc")
        code, text, errors = self.kelmora("list", "rt.doc", "H", "--recursive")
        self.assertEqual(code, 0, errors)
        listed = [line[:32].rstrip() for line in text.decode("utf-8").splitlines()[2:]]
        # The panel shows storages named . and .. in their bracket form, which enters them.
        self.assertEqual(sorted(listed), sorted(["[46]", "[46]\\inside", "[46][46]", "[46][46]\\inside", "plain"]))
        document = self.json_of("list", "rt.doc", "--recursive", "--json")
        self.assertEqual(sorted(e["path"] for e in document["elements"]),
                         sorted(["H", "H\\[46]", "H\\[46]\\inside", "H\\[46][46]", "H\\[46][46]\\inside", "H\\plain"]))


class Sources(FrontEndCase):
    """Sources of one add: the module sees every one, and what a link points to stays."""

    def test_two_sources_that_give_one_element_are_refused_and_kept(self):
        cases = [
            ("one folder", ["s/abc[12", "s/abc[13"]),
            ("two folders", ["d1/x", "d2/x"]),
        ]
        for name, sources in cases:
            with self.subTest(name):
                self.make_fixture("document", "f.doc")
                for source in sources:
                    self.write(source, b"source " + source.encode())
                code, _, errors = self.kelmora("add", "f.doc", *sources, "--move")
                self.assertEqual(code, 1, errors)
                self.assertEqual(errors.count("kelmora:"), 1, errors)
                for source in sources:
                    with open(os.path.join(self.folder, source), "rb") as file:
                        self.assertEqual(file.read(), b"source " + source.encode())

    def test_a_folder_link_is_added_by_its_own_name_and_what_it_points_to_stays(self):
        target = self.write("target/inside.bin", b"behind the link")
        os.makedirs(os.path.join(self.folder, "folder"))
        os.symlink(os.path.join(self.folder, "target"), os.path.join(self.folder, "folder", "linkdir"))
        code, _, errors = self.kelmora("add", "report.doc", "folder/linkdir", "--move")
        self.assertEqual(code, 0, errors)
        self.assertTrue(os.path.exists(target))
        listed = [e["path"] for e in self.json_of("list", "report.doc", "--recursive", "--json")["elements"]]
        self.assertIn("linkdir", listed)
        self.assertNotIn("target", listed)


def tree_of(path):
    """{element path (raw names joined by backslashes): bytes, or None for a storage}, as the
    independent reader reads the file."""
    with olefile.OleFileIO(path) as ole:
        tree = {}
        for entry in ole.listdir(streams=True, storages=True):
            stream = ole.get_type(entry) == olefile.STGTY_STREAM
            tree["\\".join(entry)] = ole.openstream(entry).read() if stream else None
        return tree


def stream_sectors(path, name):
    """The sector size and the sectors of a large stream's chain, in order."""
    with olefile.OleFileIO(path) as ole:
        sector, chain = ole.direntries[ole._find(name)].isectStart, []
        while sector < olefile.MAXREGSECT and len(chain) <= len(ole.fat):
            chain.append(sector)
            sector = ole.fat[sector]
        return ole.sectorsize, chain


def cut_short(path, name, kept):
    """The file ends after the `kept`-th sector of the stream's chain."""
    size, chain = stream_sectors(path, name)
    with open(path, "r+b") as file:
        file.truncate((chain[kept - 1] + 2) * size)


def link_back(path, name):
    """The stream's last sector leads back to its first, in the file's allocation table."""
    size, chain = stream_sectors(path, name)
    with open(path, "rb") as file:
        header = file.read(512)
    table_sectors = struct.unpack("<109I", header[76:76 + 436])
    per_sector = size // 4
    offset = (table_sectors[chain[-1] // per_sector] + 1) * size + (chain[-1] % per_sector) * 4
    with open(path, "r+b") as file:
        file.seek(offset)
        file.write(struct.pack("<I", chain[0]))


def link_to_itself(path, name):
    """The directory entry of the element names itself as its left neighbour: a loop in the tree."""
    with olefile.OleFileIO(path) as ole:
        entry, size, start, fat = ole._find(name), ole.sectorsize, ole.first_dir_sector, ole.fat
    sectors = [start]
    while fat[sectors[-1]] < olefile.MAXREGSECT:
        sectors.append(fat[sectors[-1]])
    at = entry * 128
    with open(path, "r+b") as file:
        file.seek((sectors[at // size] + 1) * size + at % size + 68)
        file.write(struct.pack("<I", entry))
    return entry


def pattern(size, seed):
    """Bytes that differ from file to file and from place to place."""
    block = hashlib.sha256(str(seed).encode()).digest() * 2048
    return (block * (size // len(block) + 1))[:size]


class Interrupts(FrontEndCase):
    """Ctrl-C (SIGINT, as the terminal sends it), or SIGTERM, while a verb works: it stops between
    items, the document is whole and holds each item whole or not at all, nothing is left behind,
    and the verb says how far it got with exit 130."""

    MESSAGE = re.compile(r"kelmora: interrupted: (\d+) of (\d+) items done, the document is whole\n$")

    def interrupt(self, arguments, started, sig=signal.SIGINT, limit=600):
        """Runs the verb, sends the signal once `started()` says the work is under way, and gives
        the exit code, stderr, and how many of how many items the message says were done."""
        process = self.start(*arguments)
        deadline = time.monotonic() + limit
        while not started():
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                self.fail("%s ended before the signal: %s" % (arguments, process.communicate()[1].decode()))
            time.sleep(0.02)
        process.send_signal(sig)
        _, errors = process.communicate(timeout=limit)
        errors = errors.decode()
        counted = self.MESSAGE.search(errors)
        self.assertEqual(process.returncode, 130, errors)
        self.assertIsNotNone(counted, errors)
        return int(counted.group(1)), int(counted.group(2))

    def many_streams(self, count, size):
        """The document with a storage `many` of `count` streams; their names and bytes."""
        sources = {"f%03d.bin" % i: pattern(size, i) for i in range(count)}
        for name, data in sources.items():
            self.write(os.path.join("many", name), data)
        code, _, errors = self.kelmora("add", "report.doc", "many")
        self.assertEqual(code, 0, errors)
        shutil.rmtree(os.path.join(self.folder, "many"))
        listed = [e["name"] for e in self.json_of("list", "report.doc", "--path", "many", "--json")["elements"]]
        return listed, sources

    def test_an_interrupted_add_keeps_whole_sources_and_gives_back_what_it_began(self):
        cases = [
            # name, sources (name: bytes), the signal, the source whose copy the signal comes in
            ("a large file", {"first.bin": pattern(100000, 1), "large.bin": pattern(200 << 20, 2),
                              "last.bin": pattern(10000, 3)}, signal.SIGINT, "large.bin"),
            ("a large file, SIGTERM", {"first.bin": pattern(100000, 1), "large.bin": pattern(200 << 20, 2),
                                       "last.bin": pattern(10000, 3)}, signal.SIGTERM, "large.bin"),
            ("a folder", dict([("folder\\f%04d.bin" % i, pattern(40000, i)) for i in range(2000)] +
                              [("last.bin", pattern(10000, 3))]), signal.SIGINT, "folder"),
        ]
        for name, files, sig, under_way in cases:
            with self.subTest(name):
                self.make_fixture("document", "report.doc")
                for path, data in files.items():
                    self.write(path.replace("\\", "/"), data)
                sources = list(dict.fromkeys(path.split("\\")[0] for path in files))
                before_tree = tree_of(os.path.join(self.folder, "report.doc"))
                before_size = os.path.getsize(os.path.join(self.folder, "report.doc"))
                beside = sorted(os.listdir(self.folder))
                document = os.path.join(self.folder, "report.doc")
                done, total = self.interrupt(["add", "report.doc", *sources],
                                             lambda: os.path.getsize(document) > before_size + (1 << 20), sig)
                self.assertEqual(total, len(sources))
                tree = tree_of(document)
                # The calls take the sources in the order that keeps the storage's tree balanced:
                # which are done is read from the file, and each is there whole or not at all.
                landed = {source for source in sources if source in tree}
                self.assertEqual(len(landed), done)
                # The module stops its own copy: the source under way is given back, not finished.
                self.assertNotIn(under_way, landed)
                added = {path: data for path, data in files.items() if path.split("\\")[0] in landed}
                self.assertEqual({path: tree.get(path) for path in added}, added)
                self.assertEqual(set(tree) - set(before_tree), set(added) | {"folder"} & landed)
                self.assertEqual({path: tree[path] for path in before_tree}, before_tree)
                self.assertEqual(sorted(os.listdir(self.folder)), beside)
                # What the interrupted source had reserved or written is given back: the file holds
                # what was added, its tables (a 128th of it) and a little more.
                added_bytes = sum(len(data) for data in added.values())
                self.assertLessEqual(os.path.getsize(document), before_size + added_bytes * 65 // 64 + (1 << 20))
                for path in set(files) - {"report.doc"}:
                    os.remove(os.path.join(self.folder, path.replace("\\", "/")))

    def test_an_interrupted_extract_leaves_whole_files_only(self):
        def largest_in(folder):
            # The file under way lies in the copy's own temporary folder inside `folder`.
            sizes = [0]
            for place, _, names in os.walk(folder):
                for name in names:
                    try:
                        sizes.append(os.path.getsize(os.path.join(place, name)))
                    except OSError:  # a file renamed between the two looks
                        pass
            return max(sizes)

        out = os.path.join(self.folder, "out")
        cases = [
            # name, streams (count, size), when to interrupt, items done at most
            ("many streams", (200, 30000), lambda: os.path.isdir(out) and len(os.listdir(out)) >= 10, None),
            # The module stops its own copy: the file under way is removed, and nothing is done.
            ("one large stream", (1, 300 << 20), lambda: os.path.isdir(out) and largest_in(out) > 16 << 20, 0),
        ]
        for name, (count, size), started, most in cases:
            with self.subTest(name):
                self.make_fixture("document", "report.doc")
                shutil.rmtree(out, ignore_errors=True)
                names, sources = self.many_streams(count, size)
                before = tree_of(os.path.join(self.folder, "report.doc"))
                done, total = self.interrupt(["extract", "report.doc", "out", "--path", "many"], started)
                self.assertEqual(total, len(names))
                if most is not None:
                    self.assertLessEqual(done, most)
                self.assertEqual(sorted(os.listdir(out)), sorted(names[:done]))
                for stream in names[:done]:
                    with open(os.path.join(out, stream), "rb") as file:
                        self.assertEqual(file.read(), sources[stream], stream)
                self.assertEqual(tree_of(os.path.join(self.folder, "report.doc")), before)
                self.assertEqual(sorted(os.listdir(self.folder)), ["out", "report.doc"])

    def test_an_interrupted_delete_removes_whole_elements_only(self):
        names, sources = self.many_streams(300, 2000)
        document = os.path.join(self.folder, "report.doc")
        size = os.path.getsize(document)
        written = os.stat(document).st_mtime_ns
        done, total = self.interrupt(["delete", "report.doc", "--path", "many", "--yes", *names],
                                     lambda: os.stat(document).st_mtime_ns != written)
        self.assertEqual(total, len(names))
        tree = tree_of(document)
        left = {path.split("\\")[1]: data for path, data in tree.items() if path.startswith("many\\")}
        self.assertEqual(left, {name: sources[name] for name in names[done:]})
        self.assertLessEqual(os.path.getsize(document), size)
        self.assertEqual(sorted(os.listdir(self.folder)), ["report.doc"])


class Overwrites(FrontEndCase):
    """extract and the files that are in DEST already."""

    def test_an_existing_file_is_replaced_only_when_the_user_says_so(self):
        inner = os.path.join("out", "ObjectPool", "_2", "Contents")
        cases = [
            # name, options, input, questions asked, whether the two files are replaced
            ("asks, answered no", [], b"n\nn\n", 2, False),
            ("asks, answered yes", [], b"y\ny\n", 2, True),
            ("asks, all", [], b"a\n", 1, True),
            ("asks, no answer", [], b"", 2, False),
            ("--yes", ["--yes"], b"", 0, True),
            ("--no-clobber", ["--no-clobber"], b"", 0, False),
        ]
        document = tree_of(os.path.join(self.folder, "report.doc"))
        for name, options, answers, asked, replaced in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.folder, "out"), ignore_errors=True)
                self.write(os.path.join("out", "WordDocument"), b"mine")
                self.write(inner, b"mine too")
                code, output, errors = self.kelmora("extract", "report.doc", "out", *options, stdin=answers)
                self.assertEqual((code, output), (0, b""), errors)
                self.assertEqual(errors.count("[y/N/a]"), asked, errors)
                if asked:
                    self.assertIn("Replace out/ObjectPool/_2/Contents? [y/N/a]", errors)
                with open(os.path.join(self.folder, "out", "WordDocument"), "rb") as file:
                    self.assertEqual(file.read(), document["WordDocument"] if replaced else b"mine")
                with open(os.path.join(self.folder, inner), "rb") as file:
                    self.assertEqual(file.read(), document["ObjectPool\\_2\\Contents"] if replaced else b"mine too")
                with open(os.path.join(self.folder, "out", "ObjectPool", "_1", "[3]ObjInfo"), "rb") as file:
                    self.assertEqual(file.read(), document["ObjectPool\\_1\\\x03ObjInfo"])

    def test_a_move_takes_what_it_copied_and_keeps_the_storages_around_a_kept_file(self):
        self.write(os.path.join("out", "ObjectPool", "_2", "Contents"), b"mine")
        code, _, errors = self.kelmora("extract", "report.doc", "out", "ObjectPool", "--move", "--yes", "--no-clobber")
        self.assertEqual(code, 0, errors)
        tree = tree_of(os.path.join(self.folder, "report.doc"))
        self.assertEqual(sorted(path for path in tree if path.startswith("ObjectPool")),
                         ["ObjectPool", "ObjectPool\\_2", "ObjectPool\\_2\\Contents"])
        with open(os.path.join(self.folder, "out", "ObjectPool", "_2", "Contents"), "rb") as file:
            self.assertEqual(file.read(), b"mine")
        self.assertTrue(os.path.isdir(os.path.join(self.folder, "out", "ObjectPool", "_2", "Empty")))
        self.assertEqual(sorted(os.listdir(os.path.join(self.folder, "out", "ObjectPool", "_1"))),
                         ["[1]Ole10Native", "[3]ObjInfo"])

    def test_a_dest_that_is_a_file_is_said_plainly(self):
        cases = [
            ("DEST a file", "report.doc", "kelmora: report.doc is a file, not a folder\n"),
            ("a file on DEST's way", "report.doc/sub",
             "kelmora: cannot extract into report.doc/sub: report.doc is a file, not a folder\n"),
        ]
        for name, destination, message in cases:
            with self.subTest(name):
                code, _, errors = self.kelmora("extract", "report.doc", destination)
                self.assertEqual((code, errors), (1, message))


class Check(FrontEndCase):
    """check FILE: the whole file read as the module reads it; exit 0 only for a whole file."""

    def test_check_says_whether_a_file_is_whole_and_where_it_is_damaged(self):
        cases = [
            # name, how the file is damaged, exit code, the line that says so
            ("a whole document", None, 0, "w.doc is whole: 9 streams, 10076 bytes read"),
            ("cut short", lambda path: cut_short(path, "w.bin", 3), 1, "w.bin: chain ends after 3 of 10 sectors"),
            ("a looping chain", lambda path: link_back(path, "w.bin"), 1,
             "w.bin: its chain of sectors comes back to a sector it has passed"),
        ]
        self.write("w.bin", pattern(5000, 7))
        for name, damage, exit_code, line in cases:
            with self.subTest(name):
                self.make_fixture("document", "w.doc")
                code, _, errors = self.kelmora("add", "w.doc", "w.bin")
                self.assertEqual(code, 0, errors)
                path = os.path.join(self.folder, "w.doc")
                if damage:
                    damage(path)
                with open(path, "rb") as file:
                    before = file.read()
                # A looping chain must not be followed: the timeout bounds the run.
                result = subprocess.run([os.path.join(ROOT, "kelmora"), "check", "w.doc"], cwd=self.folder,
                                        capture_output=True, timeout=120,
                                        env=dict(os.environ, KELMORA_BUILD=BUILD, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
                self.assertEqual(result.returncode, exit_code, result.stderr)
                self.assertIn(line + "\n", result.stdout.decode())
                code, output, errors = self.kelmora("check", "w.doc", "--json")
                report = json.loads(output.decode())
                self.assertEqual((code, report["whole"]), (exit_code, exit_code == 0), errors)
                self.assertEqual([d["path"] for d in report["damage"]], [] if exit_code == 0 else ["w.bin"])
                with open(path, "rb") as file:
                    self.assertEqual(file.read(), before, "check writes nothing")


class Progress(FrontEndCase):
    """Progress on a terminal, and nothing in a pipe."""

    def test_progress_shows_on_a_terminal_and_never_in_a_pipe(self):
        # A large file and a folder of many small ones, shown from the start: a fast machine
        # copies them in well under the second a user waits before progress first shows.
        with mock.patch.dict(os.environ, KELMORA_PROGRESS_AFTER_MS="0"):
            self.write("large.bin", pattern(64 << 20, 4))
            for i in range(2000):
                self.write(os.path.join("many", "m%04d.txt" % i), b"small file %d" % i)
            typescript = os.path.join(self.folder, "typescript")
            command = "%s add report.doc large.bin many" % os.path.join(ROOT, "kelmora")
            started = time.monotonic()
            subprocess.run(["script", "-qec", command, typescript], cwd=self.folder, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=600,
                           env=dict(os.environ, KELMORA_BUILD=BUILD, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
            seconds = time.monotonic() - started
            with open(typescript, "rb") as file:
                shown = file.read().decode("utf-8", "replace")
            drawn = re.findall(r"\r([0-9]+ of 2 items, [0-9.]+ of [0-9.]+ MiB)", shown)
            self.assertTrue(drawn, shown)
            # No escape codes of a console in between, and at most two drawings a second.
            self.assertNotIn("\x1b", shown)
            self.assertLessEqual(len(drawn), 2 * seconds + 1)
            self.make_fixture("document", "report.doc")
            code, output, errors = self.kelmora("add", "report.doc", "large.bin", "many")
            self.assertEqual((code, output, errors), (0, b"", ""))


class Verbs(FrontEndCase):
    """What info, list and add --move give a user."""

    def test_info_tells_what_a_user_asks_and_the_panel_only_on_request(self):
        cases = [
            # name, arguments, lines it holds, lines it must not hold
            ("the document", ["info", "report.doc"],
             ["File:              report.doc", "Kind:              word-processor document",
              "Elements:          4 storages, 8 streams"], ["Title:", "Current directory:", "Format:", "Info:"]),
            ("the panel's lines", ["info", "report.doc", "--panel"],
             ["Title:             Kelmora:report.doc", "Format:            Kelmora"], []),
            ("a storage", ["info", "report.doc", "ObjectPool\\_1"],
             ["Storage:           ObjectPool\\_1", "State bits:        0x00000000",
              "Below it:          0 storages, 2 streams, 17 bytes in streams"], ["Title:"]),
        ]
        for name, arguments, held, absent in cases:
            with self.subTest(name):
                code, output, errors = self.kelmora(*arguments)
                self.assertEqual(code, 0, errors)
                lines = output.decode().splitlines()
                for line in held:
                    self.assertIn(line, lines)
                for start in absent:
                    self.assertEqual([l for l in lines if l.startswith(start)], [])
        document = self.json_of("info", "report.doc", "ObjectPool\\_1", "--json")
        self.assertLessEqual({"title", "file", "currentDirectory", "format", "info", "kind", "classId", "storages",
                              "streams", "streamBytes", "fileBytes", "properties"}, set(document))
        self.assertEqual((document["storage"]["path"], document["storage"]["stateBits"],
                          document["storage"]["streams"]), ("ObjectPool\\_1", 0, 2))
        self.assertIsNone(self.json_of("info", "report.doc", "--json")["storage"])

    def test_list_shows_the_panels_dots_row_only_with_panel(self):
        for options, first in (([], "1Table"), (["--panel"], "..")):
            with self.subTest(options):
                code, output, errors = self.kelmora("list", "report.doc", *options)
                self.assertEqual(code, 0, errors)
                self.assertEqual(output.decode().splitlines()[2].split()[0], first)

    def test_a_moved_folder_goes_and_one_that_still_holds_something_stays(self):
        self.write("moving/sub/deeper/c.txt", b"c")
        self.write("moving/sub/b.txt", b"b")
        os.makedirs(os.path.join(self.folder, "moving", "empty"))
        self.write("elsewhere.txt", b"stays")
        self.write("keeping/plain.txt", b"p")
        os.makedirs(os.path.join(self.folder, "keeping", "held"))
        os.symlink(os.path.join(self.folder, "elsewhere.txt"), os.path.join(self.folder, "keeping", "held", "link"))
        code, _, errors = self.kelmora("add", "report.doc", "moving", "keeping", "--move")
        self.assertEqual(code, 0, errors)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "moving")))
        self.assertEqual(sorted(os.listdir(os.path.join(self.folder, "keeping"))), ["held"])
        self.assertTrue(os.path.islink(os.path.join(self.folder, "keeping", "held", "link")))
        tree = tree_of(os.path.join(self.folder, "report.doc"))
        self.assertEqual(tree["moving\\sub\\deeper\\c.txt"], b"c")
        self.assertIn("moving\\empty", tree)

    def test_a_damaged_file_is_refused_with_what_is_damaged_and_where(self):
        entry = link_to_itself(os.path.join(self.folder, "report.doc"), "WordDocument")
        damage = "The file is damaged: the directory links entry %d to itself" % entry
        cases = [
            ("list", ["list", "report.doc"], 1, "kelmora: cannot open report.doc: %s\n" % damage),
            ("--verbose", ["list", "report.doc", "--verbose"], 1,
             "kelmora: cannot open report.doc: %s\nkelmora: the module says: OpenPlugin: %s\n" % (damage, damage)),
        ]
        for name, arguments, exit_code, message in cases:
            with self.subTest(name):
                code, _, errors = self.kelmora(*arguments)
                self.assertEqual((code, errors), (exit_code, message))
        code, output, _ = self.kelmora("check", "report.doc")
        self.assertEqual((code, output.decode()), (1, "report.doc: %s\nreport.doc is damaged: 1 problem\n" % damage))

    def test_a_second_writer_is_told_that_another_program_has_the_document(self):
        self.write("large.bin", pattern(100 << 20, 5))
        self.write("small.bin", b"small")
        document = os.path.join(self.folder, "report.doc")
        size = os.path.getsize(document)
        first = self.start("add", "report.doc", "large.bin")
        while os.path.getsize(document) <= size + (1 << 20) and first.poll() is None:
            time.sleep(0.02)
        code, _, errors = self.kelmora("add", "report.doc", "small.bin")
        _, first_errors = first.communicate(timeout=600)
        self.assertEqual(first.returncode, 0, first_errors)
        self.assertEqual((code, errors), (1, "kelmora: report.doc is open in another program\n"))
        self.assertNotIn("small.bin", tree_of(document))

    def test_readers_share_the_document_and_a_writer_is_refused_while_one_reads(self):
        data = pattern(4 << 20, 6)
        self.write("large.bin", data)
        self.write("small.bin", b"small")
        code, _, errors = self.kelmora("add", "report.doc", "large.bin")
        self.assertEqual(code, 0, errors)
        os.remove(os.path.join(self.folder, "large.bin"))
        document = os.path.join(self.folder, "report.doc")
        with open(document, "rb") as file:
            before = file.read()
        # A cat whose output nobody reads yet waits in its write with the document open for reading.
        holder = self.start("cat", "report.doc", "large.bin")
        first = os.read(holder.stdout.fileno(), 1)
        in_use = "kelmora: report.doc is open in another program\n"
        cases = [
            # name, the runs started together, the exit code and stderr each gives
            ("a second reader", [["list", "report.doc"]], 0, ""),
            ("two lists at once beside it", [["list", "report.doc"], ["list", "report.doc", "--recursive"]], 0, ""),
            ("a writer that adds", [["add", "report.doc", "small.bin"]], 1, in_use),
            ("a writer that deletes", [["delete", "report.doc", "WordDocument", "--yes"]], 1, in_use),
        ]
        try:
            for name, runs, exit_code, message in cases:
                with self.subTest(name):
                    started = [self.start(*arguments) for arguments in runs]
                    for process in started:
                        output, errors = process.communicate(timeout=120)
                        self.assertEqual((process.returncode, errors.decode()), (exit_code, message))
                        if exit_code == 0:
                            self.assertIn(b"WordDocument", output)
            self.assertIsNone(holder.poll(), "the first reader held the document throughout")
        finally:
            rest, errors = holder.communicate(timeout=120)
        self.assertEqual((holder.returncode, len(first + rest), sha256(first + rest)), (0, len(data), sha256(data)),
                         errors)
        with open(document, "rb") as file:
            self.assertEqual(file.read(), before, "the refused writers changed nothing")

    def test_names_the_file_system_refuses_are_said_with_the_reason(self):
        cases = [
            ("a colon", "a:b", "cannot use a:b: the name `a:b` holds `:`, which Windows does not allow in a file name"),
            ("a star", "x*y", "cannot use x*y: the name `x*y` holds `*`, which Windows does not allow in a file name"),
            ("a last dot", "trail.", "cannot use trail.: the name `trail.` ends in a dot, which Windows drops "
                                     "from a file name"),
            ("a device", "con", "cannot use con: the name `con` is the name of a device in Windows, not of a file"),
            ("inside a folder", "dir", "dir/x?y cannot be added: its name holds `?`, which Windows does not allow "
                                       "in a file name"),
            ("a long name", "n" * 32, "%s cannot be added: an element name holds at most 31 UTF-16 units, and "
                                      "this name gives 32" % ("n" * 32)),
        ]
        self.write("dir/x?y", b"")
        for name, source, message in cases:
            with self.subTest(name):
                if not os.path.exists(os.path.join(self.folder, source)):
                    self.write(source, b"")
                code, _, errors = self.kelmora("add", "report.doc", source)
                self.assertEqual((code, errors), (1, "kelmora: %s\n" % message))

    def test_the_packages_readme_gives_every_verbs_usage(self):
        code, output, errors = self.kelmora("--help")
        self.assertEqual(code, 0, errors)
        usages = [line[7:] for line in output.decode().splitlines() if re.match(r"(usage: |       )kelmora ", line)]
        with open(os.path.join(BUILD, "cli-package", "ReadMe.txt"), encoding="ascii") as file:
            readme = file.read().replace("\r\n", "\n")
        for usage in usages:
            self.assertIn(usage, readme)


class DamagedListings(FrontEndCase):
    """A root whose tree links to an entry the directory does not hold, before its first name: the
    module lists the root by the names it can read, the storage service's own listing stops short.
    Where the front end reads the stored names itself (a panel name in a bracket form), the two
    listings differ: the panel's names stand, a warning says what is damaged, and each element is
    still given back by its listed name."""

    WARNING = ("kelmora: warning: d.cfb: The file is damaged: the directory links entry 2 to entry 1000, which it "
               "does not hold; the names in the root are as the panel gives them\n")
    ROOT = {"Big": b"b" * 5000, "\x01Ole": b"ole", "Small": b"small", "Folder": None}

    def test_the_panels_names_stand_with_a_warning_that_says_what_is_damaged(self):
        cases = [
            # name, arguments, stored paths listed, the warning
            ("the root", ["list", "d.cfb", "--json"], {(name,) for name in self.ROOT}, self.WARNING),
            ("the root and below", ["list", "d.cfb", "--recursive", "--json"],
             {(name,) for name in self.ROOT} | {("Folder", "Inner")}, self.WARNING),
            ("a sound storage of plain names: not read again", ["list", "d.cfb", "Folder", "--json"],
             {("Inner",)}, ""),
        ]
        for name, arguments, paths, warning in cases:
            with self.subTest(name):
                self.make_fixture("unreadable-link", "d.cfb")
                code, output, errors = self.kelmora(*arguments)
                self.assertEqual((code, errors), (0, warning))
                self.assertEqual(set(stored_paths(json.loads(output.decode("utf-8")))), paths)

    def test_each_element_is_given_back_by_its_listed_name(self):
        self.make_fixture("unreadable-link", "d.cfb")
        elements = self.json_of("list", "d.cfb", "--json")["elements"]
        for element in elements:
            if element["type"] == "stream":
                with self.subTest(element["name"]):
                    code, output, errors = self.kelmora("cat", "d.cfb", element["name"])
                    self.assertEqual((code, output), (0, self.ROOT[element["storedName"]]), errors)

    def test_stored_names_that_cannot_be_read_are_refused_before_anything_is_copied(self):
        self.make_fixture("unreadable-link", "d.cfb")
        code, _, errors = self.kelmora("extract", "d.cfb", "out", "[1]Ole", "--stored-names")
        self.assertEqual(code, 1, errors)
        self.assertEqual(errors, "kelmora: cannot read the names of d.cfb: The file is damaged: the directory links "
                                 "entry 2 to entry 1000, which it does not hold\n")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "out")))


def olefile_paths(path):
    """Every element of the file as olefile names it: storages and streams, each as its names."""
    import olefile
    with olefile.OleFileIO(path) as ole:
        return sorted(tuple(entry) for entry in ole.listdir(streams=True, storages=True))


def stored_paths(document):
    """The same from a recursive --json listing: each element's storedName under its storages'."""
    by_path = {}
    for element in document["elements"]:
        parent = element["path"][:-len(element["name"])].rstrip("\\")
        by_path[element["path"]] = (by_path[parent] if parent else ()) + (element["storedName"],)
    return sorted(by_path.values())


# Names of files added, each under every locale of the name tests: letters of one code page and
# not of another, look-alikes, double-byte characters whose second byte is a backslash or a bar,
# a character that no code page holds, and the longest name an element can have.
NAME_ROWS = [
    ("accented Latin", "café résumé.txt"),
    ("sharp s", "Straße.txt"),
    ("Greek", "Ελληνικά.txt"),
    ("Cyrillic", "Привет.txt"),
    ("double-byte, a backslash second", "表.txt"),
    ("double-byte, a backslash second twice", "能力.txt"),
    ("a bar second in code page 932", "файл.txt"),
    ("no code page holds it", "😀x.txt"),
    ("31 units", "é" + "n" * 26 + ".txt"),
]


class NameRows(FrontEndCase):
    """The rows of the module's name test, through the front end: add, list, cat, extract (in the
    module's form and with the stored names) and add again."""

    def test_every_name_arrives_whole_and_comes_back(self):
        for locale in LOCALES:
            for label, name in NAME_ROWS:
                with self.subTest(locale=locale, row=label):
                    folder = "in %s" % locale
                    self.write(os.path.join(folder, name), b"bytes of " + name.encode())
                    self.make_fixture("document", "d.doc")
                    code, _, errors = self.kelmora("add", "d.doc", os.path.join(folder, name), locale=locale)
                    self.assertEqual(code, 0, errors)
                    listed = {e["storedName"]: e for e in self.json_of("list", "d.doc", "--json", locale=locale)["elements"]}
                    self.assertIn(name, listed)
                    typed = listed[name]["name"]
                    code, output, errors = self.kelmora("cat", "d.doc", typed, locale=locale)
                    self.assertEqual((code, output), (0, b"bytes of " + name.encode()), errors)
                    shutil.rmtree(os.path.join(self.folder, "out"), ignore_errors=True)
                    shutil.rmtree(os.path.join(self.folder, "true"), ignore_errors=True)
                    code, _, errors = self.kelmora("extract", "d.doc", "out", typed, locale=locale)
                    self.assertEqual(code, 0, errors)
                    code, _, errors = self.kelmora("extract", "d.doc", "true", typed, "--stored-names", locale=locale)
                    self.assertEqual(code, 0, errors)
                    self.assertEqual(os.listdir(os.path.join(self.folder, "true")), [name])
                    written = os.listdir(os.path.join(self.folder, "out"))
                    self.assertEqual(len(written), 1)
                    self.assertNotIn("?", written[0])
                    self.make_fixture("document", "again.doc")
                    code, _, errors = self.kelmora("add", "again.doc", os.path.join("out", written[0]), locale=locale)
                    self.assertEqual(code, 0, errors)
                    again = [e["storedName"] for e in self.json_of("list", "again.doc", "--json", locale=locale)["elements"]]
                    self.assertIn(name, again)
                    self.assertIn(name, [path[-1] for path in olefile_paths(os.path.join(self.folder, "again.doc"))])

    def test_a_folder_outside_the_code_page_is_walked_by_its_own_names(self):
        for locale in LOCALES:
            with self.subTest(locale):
                self.make_fixture("document", "d.doc")
                self.write("intl/src Ünï/Привет.txt", b"greeting")
                self.write("intl/ソフト/日本語.txt", b"nihongo")
                code, _, errors = self.kelmora("add", "d.doc", "intl/src Ünï/Привет.txt", "intl/ソフト", locale=locale)
                self.assertEqual(code, 0, errors)
                paths = stored_paths(self.json_of("list", "d.doc", "--recursive", "--json", locale=locale))
                self.assertIn(("Привет.txt",), paths)
                self.assertIn(("ソフト", "日本語.txt"), paths)

    def test_a_name_over_31_units_is_refused_before_anything_is_written(self):
        for locale in LOCALES:
            with self.subTest(locale):
                self.make_fixture("document", "d.doc")
                self.write("long/first.txt", b"first")
                self.write("long/" + "é" + "n" * 27 + ".txt", b"too long")
                before = self.json_of("list", "d.doc", "--recursive", "--json", locale=locale)
                code, _, errors = self.kelmora("add", "d.doc", "long", locale=locale)
                self.assertEqual(code, 1, errors)
                self.assertEqual(errors.count("kelmora:"), 1, errors)
                self.assertIn("at most 31 UTF-16 units, and this name gives 32", errors)
                self.assertEqual(self.json_of("list", "d.doc", "--recursive", "--json", locale=locale), before)

    def test_stored_names_are_olefiles_for_every_sample_document(self):
        for kind in ["document", "installer", "hostile", "scripts", "dots"]:
            for locale in LOCALES:
                with self.subTest(kind=kind, locale=locale):
                    path = self.make_fixture(kind, kind + ".cfb")
                    document = self.json_of("list", kind + ".cfb", "--recursive", "--json", locale=locale)
                    self.assertEqual(stored_paths(document), olefile_paths(path))

    def test_each_json_name_gives_its_element_back_whatever_goes_before_it(self):
        # Deleted one call at a time, by the names of the one listing: no address moves.
        for locale in LOCALES:
            with self.subTest(locale):
                self.make_fixture("hostile", "h.cfb")
                self.make_fixture("scripts", "s.cfb")
                for document in ("h.cfb", "s.cfb"):
                    elements = self.json_of("list", document, "--json", locale=locale)["elements"]
                    for index, element in enumerate(elements):
                        code, _, errors = self.kelmora("delete", document, element["name"], "--yes", locale=locale)
                        self.assertEqual(code, 0, "%s: %s" % (element["name"], errors))
                        left = [e["storedName"] for e in self.json_of("list", document, "--json", locale=locale)["elements"]]
                        self.assertEqual(left, [e["storedName"] for e in elements[index + 1:]])


def classes():
    """Every class of cases here, one a line, with " alone" after those that must run alone: what
    tests/CMakeLists.txt makes a CTest test of each."""
    loader = unittest.TestLoader()
    for name, value in sorted(globals().items()):
        if isinstance(value, type) and issubclass(value, unittest.TestCase) and loader.getTestCaseNames(value):
            print(name + (" alone" if issubclass(value, RunsAloneCase) else ""))


if __name__ == "__main__":
    if sys.argv[1:] == ["--classes"]:
        classes()
    else:
        unittest.main(verbosity=2)
