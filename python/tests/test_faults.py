"""Every file call failed in turn, a full disk and a file size limit: an OSError and the files
as they were, or success and the files of a run without faults; never a short file."""

import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import iaea_phsp
from conftest import folder_bytes, random_particles

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

# Runs the cases that pytest names on its standard input, one a line as JSON [case, n, folder],
# with the module whose file calls fail: in `folder`, the n-th counted call failing (0: none).
# Answers each with [outcome, message, calls counted]. A file size limit comes from
# FAULTS_FILE_SIZE_LIMIT, with SIGXFSZ ignored so that a write past it fails with EFBIG.
WORKER = """
import json, os, resource, signal, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import iaea_phsp
from conftest import random_particles

limit = int(os.environ.get("FAULTS_FILE_SIZE_LIMIT", "0"))
if limit:
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
new = random_particles(np.random.default_rng(31), 2100, 0, 1)
pieces = [{c: v[k:k + 700] for c, v in new.items()} for k in range(0, 2100, 700)]

def in_pieces(name, **options):
    with iaea_phsp.Writer(name, **options) as writer:
        for piece in pieces:
            writer.write(piece)

cases = {
    "write a new name": lambda: iaea_phsp.write("out", new),
    "write over a phase space": lambda: iaea_phsp.write("old", new, overwrite=True),
    "append": lambda: iaea_phsp.append("old", new),
    "Writer of pieces, a new name": lambda: in_pieces("out"),
    "Writer of pieces over a phase space": lambda: in_pieces("old", overwrite=True),
    "Writer appending pieces": lambda: in_pieces("old", append=True),
}
for line in sys.stdin:
    case, fail_at, folder = json.loads(line)
    os.chdir(folder)
    iaea_phsp._core.restart_faults(fail_at)
    try:
        cases[case]()
        outcome, message = "done", ""
    except OSError as error:
        outcome, message = "OSError", str(error)
    except Exception as error:
        outcome, message = type(error).__name__, str(error)
    calls = iaea_phsp._core.counted_calls()
    iaea_phsp._core.restart_faults(0)
    print(json.dumps([outcome, message, calls]), flush=True)
"""

CASES = ["write a new name", "write over a phase space", "append", "Writer of pieces, a new name",
         "Writer of pieces over a phase space", "Writer appending pieces"]

# The calls that writing, appending, cutting back and renaming must reach: the module's own
# (the copy of a header, the renames, the removals), and those of the library and of the
# module's cut-back after an append the library failed.
MODULE_CALLS = {"write", "exchange", "rename", "unlink"}
LIBRARY_CALLS = {"fwrite", "fflush", "fclose", "fallocate", "ftruncate"}
# What the clean-up after a failure reaches: the cut-back of an append, the removal of the
# temporary files of a new phase space.
CLEAN_UP_CALLS = {"append": {"ftruncate"}, "Writer appending pieces": {"ftruncate"}}


class Worker:
    """The process that runs the cases with the failing module, and the trace of its calls."""

    def __init__(self, trace, env):
        self.trace = trace
        environment = dict(os.environ, PYTHONPATH=os.environ["KARDEL_FAILING_PYTHONPATH"],
                           KARDEL_FAIL_TRACE=str(trace), **env)
        self.process = subprocess.Popen([sys.executable, "-c", WORKER, TESTS_DIR], text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment)
        self.read = 0

    def run(self, case, fail_at, folder):
        """Runs one case; returns its outcome, message and the calls it traced."""
        self.process.stdin.write(json.dumps([case, fail_at, str(folder)]) + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            self.process.wait()
            pytest.fail("the module's process ended (status %d) in %s, call %d failing:\n%s"
                        % (self.process.returncode, case, fail_at, self.process.stderr.read()))
        outcome, message, counted = json.loads(answer)
        lines = self.trace.read_text().splitlines() if self.trace.exists() else []
        calls, self.read = lines[self.read:], len(lines)
        assert len(calls) == counted
        return outcome, message, calls

    def close(self):
        self.process.stdin.close()
        self.process.wait()
        assert self.process.returncode == 0, self.process.stderr.read()


def before_files(folder):
    """Puts the phase space `old` into an empty `folder`; returns what the folder holds."""
    for entry in os.listdir(folder):
        os.remove(os.path.join(folder, entry))
    here = os.getcwd()
    os.chdir(folder)
    try:
        iaea_phsp.write("old", random_particles(np.random.default_rng(30), 40, 0, 1))
        return folder_bytes()
    finally:
        os.chdir(here)


def sweep(worker, folder, case, expected_done):
    """Fails the calls of `case` one after the other, until a run fails none. Each run must end
    with an OSError and the folder as it was, or with success and the files `expected_done`
    (None: success is not possible there). Returns the calls traced."""
    reached = set()
    fail_at = 1
    while True:
        before = before_files(folder)
        outcome, message, calls = worker.run(case, fail_at, folder)
        reached.update(c.split()[0] for c in calls)
        injected = any(c.endswith(" failed") for c in calls)
        where = "%s, call %d failing (%s)" % (case, fail_at, ", ".join(calls))
        assert outcome in ("done", "OSError"), "%s: %s %s" % (where, outcome, message)
        if outcome == "OSError":
            assert folder_bytes(folder) == before, where + ": " + message
        else:
            assert expected_done is not None, where + ": success where the files cannot fit"
            assert folder_bytes(folder) == expected_done, where
        if not injected:
            return reached
        fail_at += 1


@pytest.fixture
def worker(tmp_path):
    workers = []

    def start(**env):
        workers.append(Worker(tmp_path / "trace", {k: str(v) for k, v in env.items()}))
        return workers[-1]

    yield start
    for w in workers:
        w.close()


def test_every_failed_file_call_leaves_the_files_as_they_were(worker, tmp_path):
    folder = tmp_path / "files"
    folder.mkdir()
    w = worker()
    reached = set()
    for case in CASES:
        before_files(folder)
        outcome, message, _ = w.run(case, 0, folder)
        assert (outcome, message) == ("done", ""), case
        done = folder_bytes(folder)
        reached |= sweep(w, folder, case, done)
    missing = MODULE_CALLS - reached
    assert not missing, "never reached: %s" % ", ".join(sorted(missing))
    if LIBRARY_CALLS - reached:
        pytest.skip("the library's own writes do not go through util/file_io.h yet: %s never "
                    "reached" % ", ".join(sorted(LIBRARY_CALLS - reached)))


@pytest.fixture
def small_disk(tmp_path):
    """A tmpfs of 64 KiB, too small for the particles that the cases write."""
    folder = tmp_path / "small"
    folder.mkdir()
    if shutil.which("mount") is None:
        pytest.skip("no mount program")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip("a tmpfs cannot be mounted here: " + done.stderr.strip())
    yield folder
    subprocess.run(["umount", str(folder)], check=True)


@pytest.mark.parametrize("case", CASES)
def test_on_a_full_disk_every_case_raises_and_leaves_the_files(small_disk, worker, case):
    w = worker()
    before = before_files(small_disk)
    outcome, message, _ = w.run(case, 0, small_disk)
    assert outcome == "OSError", message
    assert folder_bytes(small_disk) == before
    reached = sweep(w, small_disk, case, None)
    assert CLEAN_UP_CALLS.get(case, {"unlink"}) <= reached


@pytest.mark.parametrize("case", CASES)
def test_past_a_file_size_limit_every_case_raises_and_leaves_the_files(worker, tmp_path, case):
    folder = tmp_path / "files"
    folder.mkdir()
    w = worker(FAULTS_FILE_SIZE_LIMIT=16384)
    before = before_files(folder)
    outcome, message, _ = w.run(case, 0, folder)
    assert outcome == "OSError", message
    assert "[Errno 27]" in message, message
    assert folder_bytes(folder) == before
    reached = sweep(w, folder, case, None)
    assert CLEAN_UP_CALLS.get(case, {"unlink"}) <= reached
