#!/usr/bin/python3
"""An opening changes nothing in a file that holds no journal: the same bytes, inode, mode, link
count and format version before and after every reading verb of the front end (list, info, cat,
extract, each entering a storage), on files another program wrote (the storage service itself)
with names beginning with the bytes 27 to 29, on one holding names the service never writes side
by side (Case and CASE in one storage, a stream and a storage both named Twin), on a version-4
file, through a hard link and through a symbolic link. Every name is listed, those that begin with
the bytes 27 to 29 as the user's.

Needs KELMORA_BUILD (the 64-bit build folder). Exit 0 when every case holds, 1 otherwise."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE64 = os.path.join(ROOT, "tools", "wine64")
BUILD = os.environ.get("KELMORA_BUILD", os.path.join(ROOT, "build", "win64"))


def fixture(kind, path):
    subprocess.run([WINE64, os.path.join(BUILD, "bin", "kelmora-fixture.exe"), kind,
                    "Z:" + path.replace("/", "\\")], check=True, capture_output=True,
                   env=dict(os.environ, WINEPREFIX=os.path.join(BUILD, "wineprefix"), WINEDEBUG="-all"))


def kelmora(folder, *arguments):
    return subprocess.run([os.path.join(ROOT, "kelmora"), *arguments], cwd=folder, capture_output=True,
                          env=dict(os.environ, KELMORA_BUILD=BUILD))


def state(path):
    """What an opening must not change, read through the name given (a link is followed)."""
    info = os.stat(path)
    with open(path, "rb") as handle:
        data = handle.read()
    return {"bytes": data, "inode": info.st_ino, "mode": stat.S_IMODE(info.st_mode), "links": info.st_nlink,
            "version": data[26:28], "mtime": info.st_mtime_ns}


def main():
    failures = []
    folder = tempfile.mkdtemp(prefix="kelmora-opening-")
    try:
        # Each file: the verbs' arguments after the file (a stream to read, a storage to enter),
        # the verbs that may refuse it (two elements that would meet in one disk name are not
        # extracted), which must leave the file as it was all the same, and whether it is opened
        # through links too (each run is a program start under the Windows layer: the links are
        # the same for every file).
        files = {"marks.doc": ("marks", "[27]UserData", "[27]Folder", (), True),
                 "v4.doc": ("version4", "Data", "S", (), True),
                 "twins.doc": ("twins", "[27]Leftover", "CaseBox", ("extract",), False)}
        cases = []
        for name, (kind, stream, storage, refusing, links) in files.items():
            path = os.path.join(folder, name)
            fixture(kind, path)
            os.chmod(path, 0o600)
            openings = [path]
            if links:
                hard = os.path.join(folder, "hard-" + name)
                os.link(path, hard)
                symbolic = os.path.join(folder, "link-" + name)
                os.symlink(path, symbolic)
                openings += [hard, symbolic]
            for opened in openings:
                for verb in (["list", opened], ["list", opened, storage], ["info", opened], ["cat", opened, stream],
                             ["extract", opened, os.path.join(folder, "out-%d" % len(cases))]):
                    cases.append((path, opened, verb, verb[0] in refusing))
        for path, opened, verb, may_refuse in cases:
            before = state(path)
            link_before = os.path.islink(opened)
            result = kelmora(folder, *verb)
            what = "%s through %s" % (" ".join(verb[:1] + verb[2:]), os.path.basename(opened))
            if result.returncode != 0 and not may_refuse:
                failures.append("%s: exit %d: %s" % (what, result.returncode, result.stderr.decode(errors="replace")))
            after = state(path)
            changed = [key for key in before if before[key] != after[key]]
            if changed:
                failures.append("%s changed the file's %s" % (what, ", ".join(changed)))
            if os.path.islink(opened) != link_before:
                failures.append("%s made the link a plain file" % what)
            if any(entry.endswith(".kelmora-journal") for entry in os.listdir(folder)):
                failures.append("%s left a journal" % what)
        # Every name, in every storage. The Windows layer's service hides the second of two names it
        # takes for one (Case and CASE, the stream and the storage Twin): each is listed at least once.
        expected = {("marks.doc",): ["[27]UserData", "[28]Notes", "[29]X", "[27]Folder", "Notes"],
                    ("twins.doc",): ["CaseBox", "Twin", "[27]Leftover"]}
        for (name, *storage), names in expected.items():
            listing = kelmora(folder, "list", os.path.join(folder, name), *storage).stdout.decode(errors="replace")
            for element in names:
                if element not in listing:
                    failures.append("list %s does not show %s:\n%s" % (" ".join([name] + storage), element, listing))
        print("opening changes nothing: %d cases, %d failures" % (len(cases), len(failures)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
