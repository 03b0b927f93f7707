"""iaea_phsp.dask on a cluster of two worker processes: frames against a serial walk of the
same particles, partitions, writes back, failures, and the core module without Dask."""

import os
import subprocess
import sys

import numpy as np
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
pytest.importorskip("pandas")

import cloudpickle  # noqa: E402

import iaea_phsp  # noqa: E402
import iaea_phsp.dask as ipd  # noqa: E402
from conftest import assert_same_bits, random_particles, run_tool  # noqa: E402

# The partition functions of this file go to the workers by value: they cannot import it.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

N = 3000
ORIG = 5000


@pytest.fixture(scope="module")
def client():
    # A worker that dies is not given its task again, so that the test of one fails at once.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=":0")
        with distributed.Client(cluster) as c:
            yield c
        cluster.close()


def statuses(kind, rng):
    """History statuses of N particles: histories of random lengths, a file whose first
    particles continue a history, starts far apart, several histories begun at once."""
    if kind == "random":
        s = (rng.random(N) < 0.4).astype(np.int32)
        s[0] = 1
    elif kind == "continued":
        s = (rng.random(N) < 0.4).astype(np.int32)
        s[:3] = 0
    elif kind == "sparse":
        s = np.zeros(N, np.int32)
        s[[0, 1700, 2950]] = 1
    else:
        s = np.where(rng.random(N) < 0.3, rng.integers(1, 4, N), 0).astype(np.int32)
        s[0] = 2
    return s


KINDS = ["random", "continued", "sparse", "numbered"]


def make(path, kind, seed=7):
    """The phase space `path` of N random particles with the statuses of `kind`; "numbered"
    keeps them in an incremental history number."""
    rng = np.random.default_rng(seed)
    data = random_particles(rng, N, 1, 1)
    data["history"] = statuses(kind, rng)
    codes = [2]
    if kind == "numbered":
        data["extra_longs"][:, 0] = data["history"]
        codes = [iaea_phsp.INCREMENTAL_HISTORY_NUMBER]
    iaea_phsp.write(path, data, extra_longs=codes, orig_histories=ORIG)
    return path


def split_rule(history, n):
    """Split's parts, found one particle after the other."""
    total = len(history)
    begins = [0]
    for i in range(1, n):
        at = i * total // n
        while at < total and history[at] <= 0:
            at += 1
        begins.append(at)
    ends = begins[1:] + [total]
    return [(b, e - b) for b, e in zip(begins, ends)]


def serial_ids(history):
    """The history of each particle counted from 0, leading continuations a history of their
    own, one particle after the other."""
    ids, current = [], -1
    for i, status in enumerate(history):
        if status > 0:
            current += int(status)
        elif i == 0:
            current = 0
        ids.append(current)
    return np.array(ids, np.int64)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("n_parts", [1, 4, 7, 40, 5000])
def test_partitions_follow_splits_rule(scratch, kind, n_parts):
    name = make(str(scratch / "in"), kind)
    history = iaea_phsp.read(name).history
    parts = iaea_phsp.partitions(name, n_parts)
    assert parts == split_rule(history, n_parts)


@pytest.mark.parametrize("kind", KINDS)
def test_one_file_against_a_serial_walk(client, scratch, kind):
    name = make(str(scratch / "in"), kind)
    serial = iaea_phsp.read(name)
    frame = ipd.read(name, partition_size=500)
    got = frame.compute()
    # Every particle once, in order, each partition beginning a history (but for leading
    # continuations of the file).
    assert list(got.index) == list(range(N))
    assert frame.known_divisions
    for column in ("energy", "weight", "x", "history"):
        assert np.array_equal(got[column].to_numpy(), serial[column])
    firsts = got.groupby("partition").head(1)
    assert (firsts["history"].to_numpy()[1:] > 0).all()
    assert list(got["partition"].drop_duplicates()) == list(range(frame.npartitions))
    assert np.array_equal(got["history_id"].to_numpy(), serial_ids(serial.history))
    local = []
    for _, part in got.groupby("partition"):
        local.extend(serial_ids(part["history"].to_numpy()) if part["history"].iloc[0] <= 0
                     else np.cumsum(np.maximum(part["history"].to_numpy(), 0)) - 1)
    assert np.array_equal(got["history_local"].to_numpy(), np.array(local))
    assert frame.orig_histories == ORIG
    expected = sum(float(w) * float(e) for w, e in zip(serial.weight, serial.energy))
    total = (got.weight.astype(np.float64) * got.energy.astype(np.float64)).sum()
    assert total == pytest.approx(expected, rel=1e-12)


def test_parts_of_a_run_against_a_serial_walk(client, scratch):
    name = make(str(scratch / "in"), "random")
    parts = run_tool("split", name, str(scratch / "run"), parts=3)
    serial = iaea_phsp.read(name)
    frame = ipd.read(str(scratch / "run_*"), partition_size=400)
    assert [h["ORIG_HISTORIES"] for h in frame.headers] == [
        iaea_phsp.header(p)["ORIG_HISTORIES"] for p in parts]
    assert frame.orig_histories == ORIG
    got = frame.compute()
    assert len(got) == N
    assert np.array_equal(got["energy"].to_numpy(), serial.energy)
    assert got["history_id"].nunique() == len(set(serial_ids(serial.history)))
    assert np.array_equal(got["history_id"].to_numpy(), serial_ids(serial.history))
    energies, edges = ipd.histogram(frame, "energy", 20, (0, 20))
    expected, _ = np.histogram(serial.energy.astype(np.float64), edges,
                               weights=serial.weight.astype(np.float64))
    assert energies == pytest.approx(expected, rel=1e-12)


def test_a_list_of_files_of_other_layouts_is_refused(scratch):
    make(str(scratch / "a"), "random")
    make(str(scratch / "b"), "numbered")
    with pytest.raises(ValueError, match="differ in RECORD_CONTENTS"):
        ipd.read([str(scratch / "a"), str(scratch / "b")])


def test_helpers_against_numpy(client, scratch):
    name = make(str(scratch / "in"), "random")
    serial = iaea_phsp.read(name)
    frame = ipd.read(name, partition_size=700)
    w = serial.weight.astype(np.float64)
    fluence, xe, ye = ipd.histogram2d(frame, "x", "y", 8, ((-20, 20), (-20, 20)))
    expected = np.histogram2d(serial.x.astype(np.float64), serial.y.astype(np.float64), 8,
                              ((-20, 20), (-20, 20)), weights=w)
    assert fluence == pytest.approx(expected[0], rel=1e-12)
    assert np.array_equal(xe, expected[1]) and np.array_equal(ye, expected[2])
    # The mean per history and its standard error, history by history.
    per_history = {}
    for i, value in zip(serial_ids(serial.history), w * serial.energy.astype(np.float64)):
        per_history[i] = per_history.get(i, 0.0) + value
    sums = np.array(list(per_history.values()) + [0.0] * (ORIG - len(per_history)))
    mean, error = ipd.history_uncertainty(
        frame, lambda f: f.weight.astype(np.float64) * f.energy.astype(np.float64), ORIG)
    assert mean == pytest.approx(sums.mean(), rel=1e-12)
    assert error == pytest.approx(sums.std(ddof=1) / np.sqrt(ORIG), rel=1e-9)
    # Computed together, they read each partition once and give the same sums.
    energies, _ = ipd.histogram(frame, "energy", 10, (0, 20), compute=False)
    together = dask.compute(energies, ipd.histogram2d(frame, "x", "y", 8, ((-20, 20), (-20, 20)),
                                                      compute=False)[0])
    assert np.array_equal(together[0], ipd.histogram(frame, "energy", 10, (0, 20))[0])
    assert np.array_equal(together[1], fluence)
    energies = ipd.arrays(name, 700)["energy"]
    assert energies.chunks[0] == frame.lengths
    assert np.array_equal(energies.compute(), serial.energy)


def read_all(names):
    pieces = [iaea_phsp.read(n) for n in names]
    columns = {c: np.concatenate([getattr(p, c) for p in pieces]) for c in
               iaea_phsp.COLUMN_NAMES}
    return columns, [p.orig_histories for p in pieces]


@pytest.mark.parametrize("kind", ["random", "sparse", "numbered"])
def test_write_then_read_back(client, scratch, kind):
    name = make(str(scratch / "in"), kind)
    serial = iaea_phsp.read(name)
    frame = ipd.read(name, partition_size=600)
    names = ipd.write(frame, str(scratch / "out"))
    assert names == [str(scratch / ("out_%04d" % (i + 1))) for i in range(frame.npartitions)]
    columns, shares = read_all(names)
    assert_same_bits(columns, {c: getattr(serial, c) for c in iaea_phsp.COLUMN_NAMES})
    assert sum(shares) == ORIG
    assert ipd.write(frame, str(scratch / "merged"), merge=True) == [str(scratch / "merged")]
    merged = iaea_phsp.read(str(scratch / "merged"))
    assert_same_bits(merged, serial)
    assert merged.orig_histories == ORIG
    assert sorted(os.listdir(scratch)) == sorted(
        ["in.IAEAheader", "in.IAEAphsp", "merged.IAEAheader", "merged.IAEAphsp"]
        + [os.path.basename(n) + e for n in names for e in (".IAEAheader", ".IAEAphsp")])


@pytest.mark.parametrize("kind", ["random", "numbered"])
def test_a_filtered_frame_keeps_the_histories_as_select_does(client, scratch, kind):
    name = make(str(scratch / "in"), kind)
    serial = iaea_phsp.read(name)
    frame = ipd.read(name, partition_size=300)
    kept = frame[(frame.energy > 12) | (frame.type == 1)]
    ipd.write(kept, str(scratch / "kept"), merge=True, orig_histories=ORIG, like=name)
    # What select writes: a history carried to a particle of energy 0 is lost in the file,
    # whose new-history flag is the sign of the energy.
    iaea_phsp.write(str(scratch / "selected"), serial.select((serial.energy > 12) |
                                                             (serial.type == 1)))
    selected = iaea_phsp.read(str(scratch / "selected"))
    got = iaea_phsp.read(str(scratch / "kept"))
    assert_same_bits(got, selected)
    assert got.orig_histories == ORIG
    parts = ipd.write(kept, str(scratch / "part"), orig_histories=ORIG, like=name)
    columns, shares = read_all(parts)
    assert_same_bits(columns, {c: getattr(selected, c) for c in iaea_phsp.COLUMN_NAMES})
    assert sum(shares) == ORIG


def fail_in_third(frame):
    if len(frame) and frame["partition"].iloc[0] == 2:
        raise RuntimeError("partition 2 refused")
    return frame


def die_in_third(frame):
    if len(frame) and frame["partition"].iloc[0] == 2:
        os._exit(3)
    return frame


def leftovers(folder, prefix):
    return sorted(p for p in os.listdir(folder) if p.startswith(prefix))


@pytest.mark.parametrize("merge", [False, True])
def test_a_task_that_fails_leaves_nothing(client, scratch, merge):
    name = make(str(scratch / "in"), "random")
    frame = ipd.read(name, partition_size=500)
    broken = frame.map_partitions(fail_in_third, meta=frame._meta)
    with pytest.raises(RuntimeError, match="the parts of .*out could not be written, none is "
                       "kept: RuntimeError: partition 2 refused"):
        ipd.write(broken, str(scratch / "out"), merge=merge, orig_histories=ORIG)
    assert leftovers(scratch, "out") == []


def test_existing_parts_are_not_written_over(client, scratch):
    name = make(str(scratch / "in"), "random")
    frame = ipd.read(name, partition_size=1000)
    (scratch / "out_0002.IAEAphsp").write_bytes(b"kept")
    with pytest.raises(FileExistsError, match="out_0002.IAEAphsp exists already"):
        ipd.write(frame, str(scratch / "out"))
    assert leftovers(scratch, "out") == ["out_0002.IAEAphsp"]


def test_the_core_module_imports_without_dask():
    script = ("import sys\n"
              "sys.modules['dask'] = None\n"
              "import iaea_phsp\n"
              "assert 'dask' not in sys.modules or sys.modules['dask'] is None\n"
              "assert 'pandas' not in sys.modules\n"
              "try:\n"
              "    import iaea_phsp.dask\n"
              "except ImportError as error:\n"
              "    print(error)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          check=True)
    assert done.stderr == ""
    assert done.stdout.startswith("iaea_phsp.dask needs Dask and pandas (")
    assert done.stdout.endswith("on Debian: apt install python3-dask python3-distributed "
                                "python3-pandas\n")


# Last: it costs a worker, which its nanny starts again.
def test_a_worker_that_dies_leaves_nothing(client, scratch):
    name = make(str(scratch / "in"), "random")
    frame = ipd.read(name, partition_size=500)
    broken = frame.map_partitions(die_in_third, meta=frame._meta)
    with pytest.raises(RuntimeError, match="the parts of .*out could not be written, none is "
                       "kept: KilledWorker"):
        ipd.write(broken, str(scratch / "out"), orig_histories=ORIG)
    assert leftovers(scratch, "out") == []
