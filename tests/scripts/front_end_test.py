#!/usr/bin/env python3
"""The kelmora front end as a Unix shell runs it: the wrapper ./kelmora with Linux paths, on the
test suite's document. Checks what a user or a script relies on: help and version, the exact
bytes of a stream, JSON that a real parser reads and that agrees with the panel listing, and
messages that name paths as they were typed.

Needs KELMORA_BUILD (the 64-bit build folder) and KELMORA_VERSION in the environment."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ["KELMORA_BUILD"]
VERSION = os.environ["KELMORA_VERSION"]

# The document that kelmora-fixture makes, element by element, as the panel names them.
DOCUMENT_TREE = [
    "[1]CompObj", "[5]SummaryInformation", "[5]DocumentSummaryInformation", "WordDocument",
    "1Table", "ObjectPool", "ObjectPool\\_1", "ObjectPool\\_1\\[1]Ole10Native",
    "ObjectPool\\_1\\[3]ObjInfo", "ObjectPool\\_2", "ObjectPool\\_2\\Contents",
    "ObjectPool\\_2\\Empty",
]
DOCUMENT_STORAGES = {"ObjectPool", "ObjectPool\\_1", "ObjectPool\\_2", "ObjectPool\\_2\\Empty"}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class FrontEnd(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelmora-front-end-")
        self.addCleanup(shutil.rmtree, self.folder)
        fixture = os.path.join(BUILD, "bin", "kelmora-fixture.exe")
        subprocess.run(["/usr/lib/wine/wine64", fixture, "document",
                        windows_path(os.path.join(self.folder, "report.doc"))],
                       check=True, capture_output=True)

    def kelmora(self, *arguments, stdin=b""):
        """Runs ./kelmora in the test's folder; gives the exit code, stdout bytes, stderr text."""
        result = subprocess.run([os.path.join(ROOT, "kelmora"), *arguments], cwd=self.folder,
                                input=stdin, capture_output=True,
                                env=dict(os.environ, KELMORA_BUILD=BUILD))
        return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")

    def json_of(self, *arguments):
        code, output, errors = self.kelmora(*arguments)
        self.assertEqual(code, 0, errors)
        return json.loads(output.decode("utf-8"))

    def test_help_and_version(self):
        cases = [
            ("--help", ["--help"], 0, "usage: kelmora list FILE"),
            ("help verb", ["help"], 0, "usage: kelmora list FILE"),
            ("help on one verb", ["help", "cat"], 0, "usage: kelmora cat FILE STREAM"),
            ("--help after a verb", ["cat", "--help"], 0, "usage: kelmora cat FILE STREAM"),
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
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                result, output, errors = self.kelmora(*arguments)
                self.assertEqual(result, 2, errors)
                self.assertTrue(errors.startswith("kelmora: %s\nusage: " % message), errors)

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
        os.mkdir(os.path.join(self.folder, "sub"))
        with open(os.path.join(self.folder, "blocker"), "w") as file:
            file.write("a file where a folder would go")
        absolute = os.path.join(self.folder, "missing.doc")
        cases = [
            ("a relative path", ["cat", "missing.doc", "x"], "cannot open missing.doc as a compound file"),
            ("an absolute path", ["list", absolute], "cannot open %s as a compound file" % absolute),
            ("a path with ..", ["info", "sub/../missing.doc"], "cannot open sub/../missing.doc as a compound file"),
            ("a storage for cat", ["cat", "report.doc", "ObjectPool"],
             "ObjectPool is a storage, not a stream, in report.doc"),
            ("no such stream", ["cat", "./report.doc", "Nothing"], "no element Nothing in ./report.doc"),
            ("the module's message", ["extract", "report.doc", "blocker/out", "WordDocument"],
             "GetFiles: Can not create the file blocker/out/WordDocument"),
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
