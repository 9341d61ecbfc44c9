#!/usr/bin/python3
"""What a write operation leaves when the process dies at any point of it.

Each operation runs once through the front end (./kelmora) under strace, which records every
write the process makes to the compound file. The file is then rebuilt as it stood after each
prefix of those writes (sampled evenly where there are many) and every state is checked from the
outside, by an independent reader (olefile) and by the module:

- unreadable: olefile or the module cannot open the state;
- lost or changed: an element that was there before is missing or has other bytes, where it was
  not the operation's to delete or replace (a replaced stream may hold its old or its new bytes);
- half visible: an element is visible that is neither as it was before nor as the operation
  makes it, or a storage being deleted is visible with part of its contents;
- leftovers: after the module has opened the state for writing once, olefile still finds an
  element under a temporary name (a control character 0x1B to 0x1D first).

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
BUILD = os.environ.get("KELMORA_BUILD", os.path.join(ROOT, "build", "win64"))
TEMPORARY_MARKS = ("\x1b", "\x1c", "\x1d")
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
        self.checked = self.unreadable = self.lost = self.half = self.leftovers = 0
        self.examples = []

    def note(self, kind, text):
        setattr(self, kind, getattr(self, kind) + 1)
        if len(self.examples) < 12:
            self.examples.append("%s: %s" % (kind, text))

    def line(self):
        return ("states checked %d, unreadable %d, earlier element lost or changed %d, "
                "half element visible %d, leftovers after the next opening %d"
                % (self.checked, self.unreadable, self.lost, self.half, self.leftovers))

    def broken(self):
        return self.unreadable or self.lost or self.half or self.leftovers


def judge(state_tree, before, after, what):
    """The faults of one tree against the trees before and after the operation."""
    faults = []
    for path, old in before.items():
        new = after.get(path, "gone")
        now = state_tree.get(path, "gone")
        if now == old or (now == new and new != "gone"):
            continue
        if now == "gone" and new == "gone":
            continue  # deleted by the operation
        faults.append(("lost", "%s %s" % (what, "\\".join(path))))
    for path, now in state_tree.items():
        if path in before:
            continue
        if any(part.startswith(TEMPORARY_MARKS) or part.startswith(("[27]", "[28]", "[29]")) for part in path):
            faults.append(("half", "%s temporary element visible %r" % (what, path)))
        elif after.get(path, "gone") != now:
            faults.append(("half", "%s %s is not whole" % (what, "\\".join(path))))
    # A storage being deleted is seen whole or not at all.
    for path, old in before.items():
        if old is None and path not in after and path in state_tree:
            inside = [p for p in before if p[:len(path)] == path and p != path]
            if any(p not in state_tree for p in inside):
                faults.append(("half", "%s storage %s half deleted" % (what, "\\".join(path))))
    return faults


def check_state(state_path, before, after, figures, scratch, what):
    figures.checked += 1
    try:
        read_tree(state_path)
    except Exception as error:  # olefile's refusals are of many kinds
        figures.note("unreadable", "%s olefile: %s" % (what, error))
        return
    try:
        seen = module_tree(state_path, scratch)
    except RuntimeError as error:
        figures.note("unreadable", "%s module: %s" % (what, error))
        return
    faults = judge(seen, as_panel_tree(before), as_panel_tree(after), what)
    try:
        reopened = read_tree(state_path)
    except Exception as error:
        figures.note("unreadable", "%s olefile after the module's opening: %s" % (what, error))
        return
    faults += [f for f in judge(reopened, before, after, what + " (olefile)") if f[0] != "half" or "temporary" not in f[1]]
    for kind in ("lost", "half"):
        texts = [text for k, text in faults if k == kind]
        if texts:
            figures.note(kind, texts[0])
    left = [p for p in reopened if any(part.startswith(TEMPORARY_MARKS) for part in p)]
    if left:
        figures.note("leftovers", "%s %r" % (what, left[0]))


# The operations: each prepares the file and the sources in a folder and gives the front end's
# arguments (the file first after the verb).
def prepare_base(folder, extra_storage_files):
    document = os.path.join(folder, "report.doc")
    subprocess.run(["/usr/lib/wine/wine64", os.path.join(BUILD, "bin", "kelmora-fixture.exe"), "document",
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

    return [
        ("copy in a large file", 0, copy_large),
        ("copy in a folder of many files", 0, copy_folder),
        ("replace a stream", 0, replace),
        ("delete a stream", 0, lambda folder, document: ["delete", document, "WordDocument", "--yes"]),
        ("delete a storage of many streams", many, lambda folder, document: ["delete", document, "Many", "--yes"]),
        ("F7", 0, lambda folder, document: ["mkdir", document, "New storage"]),
        ("move in", 0, move_in),
    ]


TRACE_LINE = re.compile(r'^(?:\d+\s+)?(pwrite64|write|lseek|ftruncate|fallocate)\((\d+)<([^>]*)>, (.*)\) = (-?\d+)')


def unescape(text):
    """A string as strace -xx prints it, every byte as \\xNN, back to its bytes."""
    return bytes.fromhex(text.replace("\\x", ""))


def parse_writes(trace_prefix, target):
    """The file's writes in order: ("write", offset, bytes), ("truncate", size) or ("extend",
    size). strace -ff gives each thread a file of its own, so no call is split; the writes to the
    file must all come from one thread, or their order would be lost."""
    folder, base = os.path.split(trace_prefix)
    found = []
    for name in sorted(os.listdir(folder)):
        if name.startswith(base + "."):
            writes = parse_thread(os.path.join(folder, name), target)
            if writes:
                found.append(writes)
    if len(found) > 1:
        raise RuntimeError("more than one thread wrote to the file")
    return found[0] if found else []


def parse_thread(trace_path, target):
    writes = []
    position = {}
    with open(trace_path, "r", errors="replace") as trace:
        for line in trace:
            match = TRACE_LINE.match(line)
            if not match or unescape(match.group(3)).decode(errors="surrogateescape") != target:
                continue
            if int(match.group(5)) < 0:
                continue
            call, descriptor, rest, result = match.group(1), match.group(2), match.group(4), int(match.group(5))
            if call == "lseek":
                position[descriptor] = result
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
                writes.append(("write", offset, data[:result]))
            elif call == "ftruncate":
                writes.append(("truncate", int(rest)))
            elif call == "fallocate":
                mode, offset, length = (int(field, 0) if field.strip().isdigit() else field for field in rest.split(", "))
                if mode == 0:
                    writes.append(("extend", offset + length))
    return writes


def apply_write(handle, write):
    if write[0] == "write":
        handle.seek(write[1])
        handle.write(write[2])
    elif write[0] == "truncate":
        handle.truncate(write[1])
    elif handle.seek(0, os.SEEK_END) < write[1]:
        handle.truncate(write[1])


def sample(count, wanted):
    """Prefixes of 1 to count writes, every one where there are few, evenly spread otherwise."""
    if count <= wanted:
        return list(range(1, count + 1))
    return sorted({max(1, round(i * count / wanted)) for i in range(1, wanted + 1)})


def replay(name, prepare_extra, make_arguments, quick, figures):
    folder = tempfile.mkdtemp(prefix="kelmora-crash-")
    try:
        document = prepare_base(folder, prepare_extra)
        before = read_tree(document)
        with open(document, "rb") as handle:
            original = handle.read()
        arguments = make_arguments(folder, document)
        trace = os.path.join(folder, "trace")
        command = ["strace", "-ff", "-qq", "-y", "-xx", "-s", "1048576", "-o", trace,
                   "-e", "trace=write,pwrite64,lseek,ftruncate,fallocate", os.path.join(ROOT, "kelmora"), *arguments]
        result = subprocess.run(command, cwd=folder, capture_output=True,
                                env=dict(os.environ, KELMORA_BUILD=BUILD))
        if result.returncode != 0:
            raise RuntimeError("%s failed: %s" % (name, result.stderr.decode(errors="replace")))
        after = read_tree(document)
        writes = parse_writes(trace, os.path.realpath(document))
        if not writes:
            raise RuntimeError("%s: strace recorded no write to the file" % name)
        scratch = os.path.join(folder, "scratch")
        os.makedirs(scratch)
        state = os.path.join(scratch, "state.doc")
        applied = 0
        with open(state, "wb") as handle:
            handle.write(original)
        for prefix in sample(len(writes), 4 if quick else 60):
            with open(state, "r+b") as handle:
                for write in writes[applied:prefix]:
                    apply_write(handle, write)
            applied = prefix
            # The check opens the state for writing, so it works on a copy.
            checked = os.path.join(scratch, "checked.doc")
            shutil.copyfile(state, checked)
            check_state(checked, before, after, figures, scratch, "%s, after %d of %d writes:" % (name, prefix, len(writes)))
        print("  %s: %d writes" % (name, len(writes)), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def kill_trials(name, prepare_extra, make_arguments, trials, rng, figures):
    # The operation run whole once gives the tree it makes and how long it takes.
    reference_folder = tempfile.mkdtemp(prefix="kelmora-kill-reference-")
    try:
        reference = prepare_base(reference_folder, prepare_extra)
        started = time.monotonic()
        kelmora(*make_arguments(reference_folder, reference), folder=reference_folder)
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
    options = parser.parse_args()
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
    try:
        for name, extra, make_arguments in operations(options.quick):
            replay(name, extra, make_arguments, options.quick, figures)
        print("crash simulator, replayed writes: " + figures.line())
        if options.kill:
            killed = Figures()
            rng = random.Random(options.seed)
            for name, extra, make_arguments in operations(options.quick):
                kill_trials(name, extra, make_arguments, options.kill, rng, killed)
            print("crash simulator, killed: " + killed.line())
            figures.examples += killed.examples
            if killed.broken():
                figures.unreadable += killed.unreadable
                figures.lost += killed.lost
                figures.half += killed.half
                figures.leftovers += killed.leftovers
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        print("crash simulator: could not run: %s" % error)
        return 2
    for example in figures.examples:
        print("  " + example)
    return 1 if figures.broken() else 0


if __name__ == "__main__":
    sys.exit(main())
