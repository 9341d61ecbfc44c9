#!/usr/bin/env python3
"""tools/run-test-program, the way CTest starts every test program under the Windows layer: the
program's output and exit status are handed on whole, a process the program leaves running with
its output open does not keep the caller waiting for the end of that output, and a run that CTest
kills (SIGKILL, to the wrapper and all it started) has handed on what the program wrote and leaves
nothing in the temporary folder. And tools/wine64, the loader it is given for every 64-bit
program: the program's process starts with the address layout the Windows layer needs."""
import os
import select
import signal
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN_TEST_PROGRAM = os.path.join(ROOT, "tools", "run-test-program")
WINE64 = os.path.join(ROOT, "tools", "wine64")
LOADER = "/usr/lib/wine/wine64"
# The kernel's flag for a process whose addresses are not randomised.
ADDR_NO_RANDOMIZE = 0x0040000
# Far above the second that a run here takes, far below the ten minutes a left process lives.
BOUND = 60


class RunTestProgram(unittest.TestCase):
    def setUp(self):
        # The caller's input stays open for the whole run, as a terminal's would.
        self.input, self.input_writer = os.pipe()

    def tearDown(self):
        os.close(self.input)
        os.close(self.input_writer)

    def run_program(self, script):
        return subprocess.run([RUN_TEST_PROGRAM, "sh", "-c", script], stdin=self.input,
                              capture_output=True, timeout=BOUND)

    def start_program(self, script, **options):
        """The wrapper started in the background; waits until the program has written its first
        line and gives the process."""
        run = subprocess.Popen([RUN_TEST_PROGRAM, "sh", "-c", script], stdin=self.input,
                               stdout=subprocess.PIPE, **options)
        self.addCleanup(run.wait)
        self.addCleanup(run.kill)
        self.addCleanup(run.stdout.close)
        return run

    def first_line(self, run):
        """The first line the caller gets, while the program still runs."""
        ready, _, _ = select.select([run.stdout], [], [], BOUND)
        self.assertTrue(ready, "no output reached the caller while the program ran")
        return run.stdout.readline()

    def test_output_and_status_are_handed_on(self):
        cases = [
            ("passed", "echo one; echo two >&2; exit 0", 0, b"one\ntwo\n"),
            ("failed", "echo err:heap >&2; exit 1", 1, b"err:heap\n"),
            ("no output", "exit 7", 7, b""),
        ]
        for name, script, status, output in cases:
            with self.subTest(name):
                result = self.run_program(script)
                self.assertEqual((result.returncode, result.stdout), (status, output))

    def test_a_process_left_running_does_not_hold_the_callers_output(self):
        # What a restarted service does: it outlives the program with the program's output open.
        with tempfile.TemporaryDirectory() as folder:
            left = os.path.join(folder, "left")
            try:
                result = self.run_program(f"sleep 600 & echo $! >{left}; echo ended; exit 3")
                self.assertEqual((result.returncode, result.stdout), (3, b"ended\n"))
            finally:
                if os.path.exists(left):
                    with open(left) as pid:
                        try:
                            os.kill(int(pid.read()), signal.SIGKILL)
                        except ProcessLookupError:
                            pass

    def test_the_program_reads_no_input(self):
        result = self.run_program("cat; echo after")
        self.assertEqual((result.returncode, result.stdout), (0, b"after\n"))

    def test_a_stopped_run_ends_the_program_and_hands_on_its_output(self):
        # An interrupt, or a SIGTERM to the wrapper alone.
        with tempfile.TemporaryDirectory() as folder:
            started = os.path.join(folder, "started")
            run = self.start_program(f"echo so far; : >{started}; exec sleep 600")
            try:
                while not os.path.exists(started):
                    self.assertIsNone(run.poll())
                    time.sleep(0.05)
                run.terminate()
                output, _ = run.communicate(timeout=BOUND)
                self.assertEqual((run.returncode, output), (143, b"so far\n"))
            finally:
                run.kill()

    def test_a_run_killed_as_ctest_does_has_handed_on_the_output_and_leaves_no_file(self):
        # CTest's time-out: SIGKILL to the wrapper and to everything it started, at once.
        with tempfile.TemporaryDirectory() as temporary, tempfile.TemporaryDirectory() as folder:
            pid = os.path.join(folder, "pid")
            run = self.start_program(f"echo $$ >{pid}; echo so far; exec sleep 600",
                                     env=dict(os.environ, TMPDIR=temporary), start_new_session=True)
            try:
                # The line reaches the caller while the program still runs.
                self.assertEqual(self.first_line(run), b"so far\n")
                with open(pid) as file:
                    program = int(file.read())
                os.killpg(run.pid, signal.SIGKILL)
                self.assertEqual(run.stdout.read(), b"")
                run.wait(timeout=BOUND)
                self.assertEqual(os.listdir(temporary), [])
                deadline = time.monotonic() + BOUND
                while os.path.exists(f"/proc/{program}") and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(os.path.exists(f"/proc/{program}"), "the program outlived the kill")
            finally:
                try:
                    os.killpg(run.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def test_the_program_ends_with_the_wrapper_killed_alone(self):
        # Nothing here runs after a SIGKILL: the program must go by itself, and its output still
        # reaches the caller whole.
        with tempfile.TemporaryDirectory() as folder:
            pid = os.path.join(folder, "pid")
            run = self.start_program(f"echo $$ >{pid}; echo so far; exec sleep 600")
            self.assertEqual(self.first_line(run), b"so far\n")
            with open(pid) as file:
                program = int(file.read())
            run.kill()
            self.assertEqual(run.stdout.read(), b"")
            deadline = time.monotonic() + BOUND
            while os.path.exists(f"/proc/{program}") and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(os.path.exists(f"/proc/{program}"), "the program outlived the wrapper")


class Wine64Launcher(unittest.TestCase):
    def test_a_windows_program_starts_without_address_randomisation(self):
        # A randomised heap now and then takes the page that the Windows layer maps at a fixed
        # address as the process starts, and the start fails. The launcher becomes the layer's
        # loader in the same process, whose flags are read while the program waits for its input;
        # where a sandbox refuses the setting, the program still starts.
        refused = subprocess.run(["setarch", "-R", "true"], capture_output=True).returncode != 0
        program = subprocess.Popen([WINE64, "cmd", "/c", "set", "/p", "line="], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(program.kill)
        deadline = time.monotonic() + BOUND
        while os.readlink("/proc/%d/exe" % program.pid) != LOADER:
            self.assertIsNone(program.poll(), "the program ended before it was seen")
            self.assertLess(time.monotonic(), deadline, "the launcher never became the loader")
            time.sleep(0.01)
        with open("/proc/%d/personality" % program.pid) as flags:
            personality = int(flags.read(), 16)
        program.communicate(b"\r\n", timeout=BOUND)
        self.assertEqual(program.returncode, 0)
        self.assertEqual(personality & ADDR_NO_RANDOMIZE, 0 if refused else ADDR_NO_RANDOMIZE)


if __name__ == "__main__":
    unittest.main()
