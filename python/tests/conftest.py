"""Shared helpers of the module's tests: scratch folders, random particles, the C interface, the
iaea-phsp tool."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import iaea_phsp

SOURCE_DIR = os.environ.get("KARDEL_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
DATA_DIR = os.path.join(SOURCE_DIR, "tests", "data")
SAMPLE = os.path.join(SOURCE_DIR, "sample", "sample")


def pytest_configure(config):
    # Most tests write phase spaces without ORIG_HISTORIES; those that test the warning catch it
    # with pytest.warns, which sees it all the same.
    config.addinivalue_line("filterwarnings",
                            "ignore::iaea_phsp.OrigHistoriesMissingWarning")


@pytest.fixture(autouse=True)
def scratch(tmp_path, monkeypatch):
    """Every test runs in a folder of its own."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def random_particles(rng, n, n_floats=0, n_longs=0, types=(1, 2, 3, 4, 5), directions=True):
    """n particles with every variable drawn at random; with `directions` false, some (u, v)
    pairs lie outside the unit circle. History: half the particles start one."""
    u = rng.uniform(-1, 1, n).astype(np.float32)
    v = rng.uniform(-1, 1, n).astype(np.float32)
    if directions:
        inside = u.astype(np.float64) ** 2 + v.astype(np.float64) ** 2 <= 1
        u, v = np.where(inside, u, u * 0.5), np.where(inside, v, v * 0.5)
    w = np.sqrt(np.clip(1 - u.astype(np.float64) ** 2 - v.astype(np.float64) ** 2, 0, 1))
    w = np.where(rng.random(n) < 0.5, -w, w).astype(np.float32)
    energy = rng.uniform(0, 20, n).astype(np.float32)
    energy[::7] = 0.0
    return {
        "type": rng.choice(np.array(types, np.int32), n),
        "energy": energy,
        "weight": rng.uniform(0.01, 3, n).astype(np.float32),
        "x": rng.normal(0, 10, n).astype(np.float32),
        "y": rng.normal(0, 10, n).astype(np.float32),
        "z": rng.normal(50, 10, n).astype(np.float32),
        "u": u, "v": v, "w": w,
        "history": (rng.random(n) < 0.5).astype(np.int32),
        "extra_floats": rng.normal(0, 100, (n, n_floats)).astype(np.float32),
        "extra_longs": rng.integers(-2**31, 2**31 - 1, (n, n_longs), dtype=np.int32),
    }


def c_interface_particles(name):
    """The particles of `name` as the C interface's iaea_get_particle hands them out, as arrays
    of the module's names (floats compared by their bits), and the status that ended the walk."""
    helper = os.environ["KARDEL_DUMP_PARTICLES"]
    out = subprocess.run([helper, name], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    assert lines[-1].startswith("end ")
    rows = [line.split() for line in lines[:-1]]
    header = iaea_phsp.header(name)
    n_floats = header["RECORD_CONTENTS"]["extra_floats"]
    n = len(rows)

    def float_column(k):
        return np.array([int(r[k], 16) for r in rows], np.uint32).view(np.float32)

    columns = {"history": np.array([int(r[0]) for r in rows], np.int32),
               "type": np.array([int(r[1]) for r in rows], np.int32)}
    for k, column in enumerate(("energy", "weight", "x", "y", "z", "u", "v", "w")):
        columns[column] = float_column(2 + k) if n else np.zeros(0, np.float32)
    columns["extra_floats"] = np.array(
        [[int(f, 16) for f in r[10:10 + n_floats]] for r in rows], np.uint32
    ).view(np.float32).reshape(n, n_floats)
    columns["extra_longs"] = np.array(
        [[int(f) for f in r[10 + n_floats:]] for r in rows], np.int64
    ).astype(np.int32).reshape(n, -1 if n else 0)
    return columns, int(lines[-1].split()[1])


def column(particles, name):
    return np.asarray(particles[name] if isinstance(particles, dict) else getattr(particles, name))


def assert_same_bits(got, expected, columns=iaea_phsp.COLUMN_NAMES):
    """Equal arrays, floats compared bit for bit (so -0.0 and NaN count as themselves)."""
    for name in columns:
        a, b = column(got, name), column(expected, name)
        assert a.shape == b.shape, name
        if a.size == 0:
            continue
        if a.dtype.kind == "f":
            a, b = a.view(np.uint32), b.view(np.uint32)
        differ = np.flatnonzero((a != b).reshape(len(a), -1).any(axis=1))
        assert differ.size == 0, "%s differs first at particle %d: %r, expected %r" % (
            name, differ[0], column(got, name)[differ[0]], column(expected, name)[differ[0]])


def run_module(script, *args, failing=False, env=None, prefix=()):
    """Runs `script` in a Python process of its own, with the module of this build (or, with
    `failing`, the build whose file calls fail as KARDEL_FAIL_AT asks); `prefix` runs the
    interpreter under another program. Returns the finished process."""
    environment = dict(os.environ)
    if failing:
        environment["PYTHONPATH"] = os.environ["KARDEL_FAILING_PYTHONPATH"]
    environment.update(env or {})
    return subprocess.run(list(prefix) + [sys.executable, "-c", script] + list(args),
                          capture_output=True, text=True, env=environment)


def folder_bytes(folder="."):
    """Every file of a folder (hidden ones too) with its bytes; links as where they lead."""
    found = {}
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.islink(path):
            found[entry] = ("link", os.readlink(path))
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                found[entry] = f.read()
        else:
            found[entry] = "folder"
    return found


def run_tool(command, source, output, options=(), parts=None):
    """Runs iaea-phsp's `command` ("select" or "split") on the phase space `source`, into
    `output` (for split the prefix of the parts, cut into `parts`), with `options` (select's
    filters, as its command line takes them); fails the test unless it succeeds. Returns the
    base names written. The one place that knows the tool's command line."""
    tool = os.environ.get("IAEA_PHSP_TOOL")
    if not tool:
        pytest.skip("iaea-phsp is not built")
    if command == "select":
        arguments, names = [source, "-o", output] + list(options), [output]
    elif command == "split":
        arguments = [source, str(parts), "-o", output]
        # The parts are numbered with as many digits as their count has.
        names = ["%s_%0*d" % (output, len(str(parts)), k) for k in range(1, parts + 1)]
    else:
        raise ValueError("no helper for iaea-phsp %s" % command)
    done = subprocess.run([tool, command, "-q"] + arguments, capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    return names


def tool_stats(source, options=()):
    """What ``iaea-phsp stats --json`` prints for the phase space `source` with `options` (its
    filters), as a dictionary; fails the test unless it succeeds."""
    tool = os.environ.get("IAEA_PHSP_TOOL")
    if not tool:
        pytest.skip("iaea-phsp is not built")
    done = subprocess.run([tool, "stats", "-q", "--json", source] + list(options),
                          capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    return json.loads(done.stdout)


def tool_version():
    """What `iaea-phsp --version` prints."""
    tool = os.environ.get("IAEA_PHSP_TOOL")
    if not tool:
        pytest.skip("iaea-phsp is not built")
    return subprocess.run([tool, "--version"], check=True, capture_output=True,
                          text=True).stdout
