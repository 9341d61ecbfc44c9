#!/usr/bin/python3
"""What a write operation leaves when the process dies, or the power fails, at any point of it.

Each operation runs once through the front end (./kelmora) under strace, which records every
write the process makes to the compound file and to its rollback journal beside it, and every
flush. The two files are then rebuilt as they stood after each prefix of those writes (sampled
evenly where there are many): what a killed process leaves. A power cut can lose more: the writes
since a file's last flush may reach the disk in any subset, so for each flush interval a few random
subsets of the writes not yet flushed are rebuilt too. The journal's removal happens in the
Windows layer's server, out of strace's sight: the rebuilt states keep the journal to the end,
which the next opening plays back (the run itself checks that the journal is gone after it).

Every state is checked from the outside: the module opens it (playing back a journal it finds)
and extracts everything, then olefile reads it:

- neither before nor after: the module or olefile cannot read the state, or reads a tree that is
  neither the tree before the operation nor the tree after it;
- earlier element lost or changed: among those, an element that was there before is missing or
  has other bytes, where it was not the operation's to delete or replace;
- temporary element visible: after the module's opening, olefile finds an element that is in
  neither tree.

`--kill` runs each operation again and again and kills the front end at random instants instead
of replaying writes; the states it leaves are checked the same way.

Usage: crash_simulator.py [--quick] [--kill N] [--seed S]. Needs KELMORA_BUILD (the 64-bit build
folder); runs under the system's Python, which has olefile (tools/python). Exit 0 when every figure
but the first is 0, 1 when a rule is broken, 2 when it cannot run, 77 (skipped) when this machine
refuses strace the tracing it needs."""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import olefile
except ImportError:
    print("crash simulator: olefile is missing (setup installs python3-olefile)")
    sys.exit(2)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE64 = os.path.join(ROOT, "tools", "wine64")
BUILD = os.environ.get("KELMORA_BUILD", os.path.join(ROOT, "build", "win64"))
# The exit status that CTest reports as skipped (tests/CMakeLists.txt).
SKIPPED = 77


def pattern(size, seed):
    block = bytes((i * 131 + seed * 7 + (i >> 9)) & 0xFF for i in range(4096))
    return (block * (size // 4096 + 1))[:size]


def kelmora(*arguments, folder, check=True):
    result = subprocess.run([os.path.join(ROOT, "kelmora"), *arguments], cwd=folder,
                            capture_output=True, env=dict(os.environ, KELMORA_BUILD=BUILD))
    if check and result.returncode != 0:
        raise RuntimeError("kelmora %s: %s" % (" ".join(arguments), result.stderr.decode(errors="replace")))
    return result


def read_tree(path):
    """{path tuple: bytes or None for a storage} as olefile reads it; raises when it cannot."""
    tree = {}
    with olefile.OleFileIO(path) as ole:
        def walk(entry, prefix):
            for kid in entry.kids:
                name = kid.name_utf16.decode("utf-16-le", "surrogatepass")
                element = prefix + (name,)
                if kid.entry_type == olefile.STGTY_STORAGE:
                    tree[element] = None
                    walk(kid, element)
                elif kid.entry_type == olefile.STGTY_STREAM:
                    tree[element] = ole._open(kid.isectStart, kid.size).read()
        walk(ole.root, ())
    return tree


def module_tree(path, scratch):
    """The tree as the module gives it out: everything extracted, read back from disk. Opening
    the file is the module's opening for writing."""
    out = os.path.join(scratch, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    kelmora("extract", path, out, folder=scratch)
    tree = {}
    for folder, folders, files in os.walk(out):
        relative = os.path.relpath(folder, out)
        prefix = () if relative == "." else tuple(relative.split(os.sep))
        for name in folders:
            tree[prefix + (name,)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as handle:
                tree[prefix + (name,)] = handle.read()
    return tree


def panel_name(name):
    """The disk name the module writes for an element name (control characters as [N])."""
    return "".join("[%d]" % ord(c) if ord(c) < 32 else c for c in name)


def as_panel_tree(tree):
    return {tuple(panel_name(n) for n in path): value for path, value in tree.items()}


class Figures:
    def __init__(self):
        self.checked = self.neither = self.lost = self.temporary = 0
        self.examples = []

    def note(self, kind, text):
        setattr(self, kind, getattr(self, kind) + 1)
        if len(self.examples) < 12:
            self.examples.append("%s: %s" % (kind, text))

    def add(self, other):
        for kind in ("checked", "neither", "lost", "temporary"):
            setattr(self, kind, getattr(self, kind) + getattr(other, kind))
        self.examples += other.examples

    def line(self):
        return ("states checked %d, neither before nor after %d, earlier element lost or changed %d, "
                "temporary element visible %d" % (self.checked, self.neither, self.lost, self.temporary))

    def broken(self):
        return self.neither or self.lost or self.temporary


def lost_elements(state_tree, before, after):
    """Elements of the tree before that the state lacks or holds changed, where the tree after
    does not explain it (deleted or replaced by the operation)."""
    return [path for path, old in before.items()
            if state_tree.get(path, "gone") not in (old, after.get(path, "gone"))]


def check_state(state_path, before, after, figures, scratch, what):
    figures.checked += 1
    try:
        seen = module_tree(state_path, scratch)
    except RuntimeError as error:
        figures.note("neither", "%s module: %s" % (what, error))
        return
    panel_before, panel_after = as_panel_tree(before), as_panel_tree(after)
    if seen != panel_before and seen != panel_after:
        figures.note("neither", "%s the module reads neither tree" % what)
        lost = lost_elements(seen, panel_before, panel_after)
        if lost:
            figures.note("lost", "%s %s" % (what, "\\".join(lost[0])))
    try:
        reopened = read_tree(state_path)
    except Exception as error:  # olefile's refusals are of many kinds
        figures.note("neither", "%s olefile after the module's opening: %s" % (what, error))
        return
    if reopened != before and reopened != after and seen in (panel_before, panel_after):
        figures.note("neither", "%s olefile reads neither tree" % what)
    strangers = [path for path in reopened if path not in before and path not in after]
    if strangers:
        figures.note("temporary", "%s %r" % (what, strangers[0]))


# The operations: each prepares the file and the sources in a folder and gives the front end's
# arguments (the file first after the verb).
def prepare_base(folder, extra_storage_files):
    document = os.path.join(folder, "report.doc")
    subprocess.run([WINE64, os.path.join(BUILD, "bin", "kelmora-fixture.exe"), "document",
                    "Z:" + document.replace("/", "\\")], check=True, capture_output=True,
                   env=dict(os.environ, WINEPREFIX=os.path.join(BUILD, "wineprefix"), WINEDEBUG="-all"))
    if extra_storage_files:
        many = os.path.join(folder, "seed", "Many")
        os.makedirs(many)
        for i in range(extra_storage_files):
            with open(os.path.join(many, "s%03d" % i), "wb") as handle:
                handle.write(pattern(100 + i * 37, i))
        kelmora("add", document, os.path.join(folder, "seed", "Many"), folder=folder)
    return document


def operations(quick):
    large = (1 << 20) if quick else 20 << 20
    files = 24 if quick else 200
    many = 40 if quick else 151

    def copy_large(folder, document):
        source = os.path.join(folder, "big.bin")
        with open(source, "wb") as handle:
            handle.write(pattern(large, 3))
        return ["add", document, source]

    def copy_folder(folder, document):
        source = os.path.join(folder, "Folder")
        os.makedirs(source)
        for i in range(files):
            with open(os.path.join(source, "f%03d.txt" % i), "wb") as handle:
                handle.write(pattern(50 + i * 331, i))
        return ["add", document, source]

    def replace(folder, document):
        source = os.path.join(folder, "WordDocument")
        with open(source, "wb") as handle:
            handle.write(pattern(300000, 9))
        return ["add", document, source]

    def move_in(folder, document):
        source = os.path.join(folder, "Moved")
        os.makedirs(source)
        for i in range(6):
            with open(os.path.join(source, "m%d" % i), "wb") as handle:
                handle.write(pattern(7000 * (i + 1), i))
        return ["add", document, source, "--move"]

    def failed_copy(folder, document):
        # The first source lands; the second fails part-way, at a file too large for a stream,
        # after its other files were written: that item is undone whole.
        kept = os.path.join(folder, "Kept")
        failing = os.path.join(folder, "Failing")
        os.makedirs(kept)
        os.makedirs(failing)
        for i in range(3):
            with open(os.path.join(kept, "k%d" % i), "wb") as handle:
                handle.write(pattern(5000 * (i + 1), i))
        for i in range(4):
            with open(os.path.join(failing, "a%d" % i), "wb") as handle:
                handle.write(pattern(9000 * (i + 1), i + 5))
        with open(os.path.join(failing, "z-too-large"), "wb") as handle:
            handle.truncate(5 << 30)
        return ["add", document, kept, failing]

    return [
        ("copy in a large file", 0, copy_large, False),
        ("copy in a folder of many files", 0, copy_folder, False),
        ("replace a stream", 0, replace, False),
        ("delete a stream", 0, lambda folder, document: ["delete", document, "WordDocument", "--yes"], False),
        ("delete a storage of many streams", many, lambda folder, document: ["delete", document, "Many", "--yes"],
         False),
        ("F7", 0, lambda folder, document: ["mkdir", document, "New storage"], False),
        ("move in", 0, move_in, False),
        ("a copy in that fails part-way", 0, failed_copy, True),
    ]


def kill_only_operations():
    """Operations whose writes the replay cannot rebuild: compact writes a new file and the
    Windows layer's server renames it over the document, out of strace's sight; the document
    itself takes no write. Kills show what an end at any instant leaves."""
    return [("compact", 0, lambda folder, document: ["compact", document], False)]


TRACE_LINE = re.compile(r'^(?:\d+\s+)?(pwrite64|write|lseek|ftruncate|fallocate|fsync|fdatasync)\((\d+)<([^>]*)>(.*)\) = (-?\d+)')


def journal_path(document):
    folder, name = os.path.split(document)
    return os.path.join(folder, "." + name + ".kelmora-journal")


def unescape(text):
    """A string as strace -xx prints it, every byte as \\xNN, back to its bytes."""
    return bytes.fromhex(text.replace("\\x", ""))


def parse_writes(trace_prefix, targets):
    """The writes and flushes of the files in `targets` ({path: name}), in order: ("write", name,
    offset, bytes), ("truncate", name, size), ("extend", name, size) or ("flush", name). strace
    -ff gives each thread a file of its own, so no call is split; the files' writes must all come
    from one thread, or their order would be lost."""
    folder, base = os.path.split(trace_prefix)
    found = []
    for name in sorted(os.listdir(folder)):
        if name.startswith(base + "."):
            events = parse_thread(os.path.join(folder, name), targets)
            if any(event[0] != "flush" for event in events):
                found.append(events)
    if len(found) > 1:
        raise RuntimeError("more than one thread wrote to the files")
    return found[0] if found else []


def parse_thread(trace_path, targets):
    events = []
    position = {}
    with open(trace_path, "r", errors="replace") as trace:
        for line in trace:
            match = TRACE_LINE.match(line)
            if not match:
                continue
            target = targets.get(unescape(match.group(3)).decode(errors="surrogateescape"))
            if target is None or int(match.group(5)) < 0:
                continue
            call, descriptor, rest, result = match.group(1), match.group(2), match.group(4).lstrip(", "), int(match.group(5))
            if call == "lseek":
                position[descriptor] = result
            elif call in ("fsync", "fdatasync"):
                events.append(("flush", target))
            elif call in ("pwrite64", "write"):
                end = rest.index('"', 1)
                data, tail = unescape(rest[1:end]), rest[end + 1:]
                if tail.startswith("...") or len(data) < result:
                    raise RuntimeError("strace cut a write short: %s" % line[:120])
                if call == "pwrite64":
                    offset = int(tail.split(", ")[-1])
                else:
                    offset = position.get(descriptor, 0)
                    position[descriptor] = offset + result
                events.append(("write", target, offset, data[:result]))
            elif call == "ftruncate":
                events.append(("truncate", target, int(rest)))
            elif call == "fallocate":
                mode, offset, length = (int(field, 0) if field.strip().isdigit() else field for field in rest.split(", "))
                if mode == 0:
                    events.append(("extend", target, offset + length))
    return events


def apply_event(files, event):
    """Applies one write to `files` ({name: bytearray or None for a file that does not exist})."""
    if event[0] == "flush":
        return
    content = files.get(event[1])
    if content is None:
        content = files[event[1]] = bytearray()
    if event[0] == "write":
        offset, data = event[2], event[3]
        if len(content) < offset:
            content.extend(bytes(offset - len(content)))
        content[offset:offset + len(data)] = data
    elif event[0] == "truncate":
        del content[event[2]:]
        content.extend(bytes(event[2] - len(content)))
    elif len(content) < event[2]:
        content.extend(bytes(event[2] - len(content)))


def sample(count, wanted):
    """Prefixes of 1 to count writes, every one where there are few, evenly spread otherwise."""
    if count <= wanted:
        return list(range(1, count + 1))
    return sorted({max(1, round(i * count / wanted)) for i in range(1, wanted + 1)})


def power_cuts(events, wanted, rng):
    """States a power cut can leave: at the end of an interval between two flushes, every write
    already flushed (its file flushed after it) and a random subset of the others, each subset a
    list of event indexes in order."""
    cuts = []
    flushes = [i for i, event in enumerate(events) if event[0] == "flush"] + [len(events)]
    points = flushes if len(flushes) <= wanted else [flushes[round(i * (len(flushes) - 1) / max(1, wanted - 1))]
                                                     for i in range(wanted)]
    for point in sorted(set(points)):
        durable, loose = [], []
        for index in range(point):
            event = events[index]
            if event[0] == "flush":
                continue
            flushed = any(later[0] == "flush" and later[1] == event[1] for later in events[index + 1:point])
            (durable if flushed else loose).append(index)
        if not loose:
            continue
        chosen = [index for index in loose if rng.random() < 0.5]
        cuts.append((point, sorted(durable + chosen), len(chosen), len(loose)))
    return cuts


def write_state(files, document, journal):
    """Writes a state into the files in place: the journal names the document it was written for
    by its identity (its inode here), so the document must stay the same file."""
    for name, path in (("document", document), ("journal", journal)):
        if files.get(name) is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "r+b" if os.path.exists(path) else "wb") as handle:
                handle.write(files[name])
                handle.truncate(len(files[name]))


def replay(name, prepare_extra, make_arguments, quick, figures, rng, expect_failure=False):
    folder = tempfile.mkdtemp(prefix="kelmora-crash-")
    try:
        document = prepare_base(folder, prepare_extra)
        before = read_tree(document)
        with open(document, "rb") as handle:
            original = handle.read()
        arguments = make_arguments(folder, document)
        trace = os.path.join(folder, "trace")
        command = ["strace", "-ff", "-qq", "-y", "-xx", "-s", "1048576", "-o", trace,
                   "-e", "trace=write,pwrite64,lseek,ftruncate,fallocate,fsync,fdatasync",
                   os.path.join(ROOT, "kelmora"), *arguments]
        result = subprocess.run(command, cwd=folder, capture_output=True,
                                env=dict(os.environ, KELMORA_BUILD=BUILD))
        if (result.returncode != 0) != expect_failure:
            raise RuntimeError("%s ended with %d: %s" % (name, result.returncode, result.stderr.decode(errors="replace")))
        if os.path.exists(journal_path(document)):
            raise RuntimeError("%s left its journal beside the file" % name)
        after = read_tree(document)
        targets = {os.path.realpath(document): "document", os.path.realpath(journal_path(document)): "journal"}
        events = parse_writes(trace, targets)
        if not any(event[0] == "write" and event[1] == "document" for event in events):
            raise RuntimeError("%s: strace recorded no write to the file" % name)
        scratch = os.path.join(folder, "scratch")
        os.makedirs(scratch)
        checked = document

        def check(files, what):
            write_state(files, checked, journal_path(checked))
            check_state(checked, before, after, figures, scratch, what)
            if os.path.exists(journal_path(checked)):
                os.remove(journal_path(checked))

        files = {"document": bytearray(original), "journal": None}
        applied = 0
        for prefix in sample(len(events), 4 if quick else 60):
            for event in events[applied:prefix]:
                apply_event(files, event)
            applied = prefix
            check(files, "%s, after %d of %d writes:" % (name, prefix, len(events)))
        for point, indexes, kept, loose in power_cuts(events, 2 if quick else 12, rng):
            cut = {"document": bytearray(original), "journal": None}
            for index in indexes:
                apply_event(cut, events[index])
            check(cut, "%s, power cut at %d of %d, %d of %d unflushed writes kept:"
                  % (name, point, len(events), kept, loose))
        print("  %s: %d writes and flushes" % (name, len(events)), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def kill_trials(name, prepare_extra, make_arguments, trials, rng, figures):
    # The operation run whole once gives the tree it makes and how long it takes.
    reference_folder = tempfile.mkdtemp(prefix="kelmora-kill-reference-")
    try:
        reference = prepare_base(reference_folder, prepare_extra)
        started = time.monotonic()
        kelmora(*make_arguments(reference_folder, reference), folder=reference_folder, check=False)
        duration = time.monotonic() - started
        after = read_tree(reference)
    finally:
        shutil.rmtree(reference_folder, ignore_errors=True)
    for trial in range(trials):
        folder = tempfile.mkdtemp(prefix="kelmora-kill-")
        try:
            document = prepare_base(folder, prepare_extra)
            before = read_tree(document)
            arguments = make_arguments(folder, document)
            instant = rng.uniform(0, duration)
            process = subprocess.Popen([os.path.join(ROOT, "kelmora"), *arguments], cwd=folder,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       env=dict(os.environ, KELMORA_BUILD=BUILD), start_new_session=True)
            time.sleep(instant)
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            scratch = os.path.join(folder, "scratch")
            os.makedirs(scratch)
            check_state(document, before, after, figures, scratch, "%s, killed after %.2f s:" % (name, instant))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    print("  %s: %d kills over %.1f s" % (name, trials, duration), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--kill", type=int, default=0, help="kill trials per operation")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", action="append", metavar="OPERATION",
                        help="run only the operation of this name (again for more)")
    options = parser.parse_args()
    wanted = lambda listed: [operation for operation in listed if not options.only or operation[0] in options.only]
    if shutil.which("strace") is None:
        print("crash simulator: strace is missing (setup installs it)")
        return 2
    # Tracing needs ptrace, which a container or a hardened kernel may refuse: then nothing here
    # can run, which is no fault of the module.
    traced = subprocess.run(["strace", "-qq", "-o", os.devnull, "true"], capture_output=True)
    if traced.returncode != 0:
        reason = traced.stderr.decode(errors="replace").strip().splitlines()
        print("skipped: crash simulator: strace cannot trace here (%s)" % (reason[0] if reason else "status %d" % traced.returncode))
        return SKIPPED
    figures = Figures()
    rng = random.Random(options.seed)
    try:
        # A figures line for each operation, then the sum.
        for name, extra, make_arguments, fails in wanted(operations(options.quick)):
            own = Figures()
            replay(name, extra, make_arguments, options.quick, own, rng, fails)
            print("  %s, replayed: %s" % (name, own.line()), flush=True)
            figures.add(own)
        print("crash simulator, replayed writes and power cuts: " + figures.line())
        if options.kill:
            killed = Figures()
            for name, extra, make_arguments, fails in wanted(operations(options.quick) + kill_only_operations()):
                own = Figures()
                kill_trials(name, extra, make_arguments, options.kill, rng, own)
                print("  %s, killed: %s" % (name, own.line()), flush=True)
                killed.add(own)
            print("crash simulator, killed: " + killed.line())
            figures.add(killed)
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        print("crash simulator: could not run: %s" % error)
        return 2
    for example in figures.examples:
        print("  " + example)
    return 1 if figures.broken() else 0


if __name__ == "__main__":
    sys.exit(main())
