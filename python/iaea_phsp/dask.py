"""Phase spaces as Dask data frames whose partitions begin at starts of histories.

``read`` gives one phase space, or the parts of one run, as a ``dask.dataframe.DataFrame``
whose partitions are cut as ``iaea_phsp.partitions`` cuts them, each read by its own task
through the library, with columns that number the histories; ``write`` writes a frame back,
one phase space per partition, or merged into one; ``histogram``, ``histogram2d`` and
``history_uncertainty`` are the sums a dose or fluence estimate needs.

The library runs one call at a time in a process, so a worker gains nothing from a second
thread: run workers of one thread each, as processes, e.g.
``distributed.LocalCluster(n_workers=W, threads_per_worker=1, processes=True)`` on one
machine, or ``dask-worker --nthreads 1`` on the nodes of a cluster that share the files.
"""

import glob
import math
import os
import secrets
import shutil
import time

import numpy as np

try:
    import dask
    import dask.dataframe as dd
    import pandas as pd
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError("iaea_phsp.dask needs Dask and pandas (%s); on Debian: apt install "
                      "python3-dask python3-distributed python3-pandas" % error) from error

import iaea_phsp

__all__ = ["read", "arrays", "headers", "write", "histogram", "histogram2d",
           "history_uncertainty", "PARTITION_SIZE", "ID_COLUMNS"]

# Particles per partition unless told otherwise: about 40 MB of columns.
PARTITION_SIZE = 1_000_000

# The columns that number the histories, after the particles' own.
ID_COLUMNS = ("partition", "history_local", "history_id")

_PARTICLE_COLUMNS = ("type", "energy", "weight", "x", "y", "z", "u", "v", "w", "history")
_GLOB_CHARACTERS = "*?["


def _names(names):
    """The base names given: one name, a list of them, or a glob pattern matching the files of
    the parts of one run (either extension), sorted."""
    if isinstance(names, (str, bytes, os.PathLike)):
        text = os.fsdecode(os.fspath(names))
        if not any(c in text for c in _GLOB_CHARACTERS):
            return [iaea_phsp._name(text)]
        found = sorted({iaea_phsp._name(path) for path in glob.glob(text)
                        if path.endswith((".IAEAheader", ".IAEAphsp"))})
        if not found:
            raise FileNotFoundError("no phase space matches %s" % text)
        return found
    found = [iaea_phsp._name(name) for name in names]
    if not found:
        raise ValueError("no phase space given")
    return found


def headers(names):
    """The headers of the phase spaces that ``read`` would read, in its order, as
    ``iaea_phsp.header`` gives them."""
    return [iaea_phsp.header(name) for name in _names(names)]


def _same_layout(names, found):
    """Refuses phase spaces of different layouts, which one frame (and a merge) cannot hold."""
    first = found[0]
    for name, header in zip(names[1:], found[1:]):
        for key in ("RECORD_CONTENTS", "RECORD_CONSTANT"):
            if header[key] != first[key]:
                raise ValueError("%s and %s differ in %s (%s against %s): one frame holds "
                                 "phase spaces of one layout" % (name, names[0], key,
                                                                 header[key], first[key]))


def _particles(name, header):
    """The particles a phase space holds: PARTICLES, or an event generator's whole records."""
    if header["FILE_TYPE"] == 1:
        size = os.path.getsize(iaea_phsp._file_name(name, ".IAEAphsp"))
        return size // header["RECORD_LENGTH"]
    return header["PARTICLES"]


def _meta(header, columns):
    """The empty frame with the columns and dtypes of every partition."""
    contents = header["RECORD_CONTENTS"]
    names = list(_PARTICLE_COLUMNS)
    dtypes = {"type": np.int32, "history": np.int32}
    for kind, dtype in (("float", np.float32), ("long", np.int32)):
        for i in range(len(contents["extra_%s_types" % kind])):
            names.append("extra_%s_%d" % (kind, i))
            dtypes[names[-1]] = dtype
    if columns is not None:
        unknown = [c for c in columns if c not in names]
        if unknown:
            raise ValueError("no such column: %s (columns: %s)" % (", ".join(unknown),
                                                                    ", ".join(names)))
        names = [c for c in names if c in columns]
    frame = {c: np.empty(0, dtypes.get(c, np.float32)) for c in names}
    frame.update((c, np.empty(0, np.int64)) for c in ID_COLUMNS)
    return pd.DataFrame(frame, index=pd.RangeIndex(0, 0))


# Particles a counting task reads at a time, into the same arrays each time.
_COUNTING_PIECE = 1 << 16


def _histories_in(name, start, count):
    """The histories that particles start to start + count of `name` hold, as _load numbers
    them: those their statuses begin, and one for particles that continue a history begun
    before them."""
    histories, first = 0, True
    for piece in iaea_phsp.chunks(name, _COUNTING_PIECE, start=start, count=count, reuse=True):
        if first and len(piece) and piece.history[0] <= 0:
            histories += 1
        first = False
        histories += int(np.maximum(piece.history, 0).sum(dtype=np.int64))
    return histories


def _load(name, start, count, first_number, partition, columns, first_history):
    """Partition `partition`: particles start to start + count of `name`, read by the library,
    numbered from `first_number` across the frame, its histories from `first_history`."""
    particles = iaea_phsp.read(name, start=start, count=count)
    data = {c: getattr(particles, c) for c in _PARTICLE_COLUMNS}
    for kind, extras in (("float", particles.extra_floats), ("long", particles.extra_longs)):
        data.update(("extra_%s_%d" % (kind, i), extras[:, i]) for i in range(extras.shape[1]))
    if columns is not None:
        data = {c: data[c] for c in data if c in columns}
    begun = np.cumsum(np.maximum(particles.history, 0), dtype=np.int64)
    # Particles that continue a history begun before the file count as one history of their own.
    lead = 1 if count and particles.history[0] <= 0 else 0
    local = begun - 1 + lead
    data["partition"] = np.full(count, partition, np.int64)
    data["history_local"] = local
    data["history_id"] = local + np.int64(first_history)
    # The columns stay the arrays read: a copy into one block would cost more than the read.
    return pd.DataFrame(data, index=pd.RangeIndex(first_number, first_number + count),
                        copy=False)


def read(names, partition_size=None, columns=None):
    """The particles of one phase space, of a list of them or of those a glob pattern matches
    (the parts of one run, sorted by name; all of one layout, else ValueError) as a Dask
    DataFrame, one task reading each partition through the library.

    Each file of N particles is cut into ceil(N / partition_size) partitions (partition_size in
    particles, PARTITION_SIZE by default) that begin at starts of histories, as
    ``iaea_phsp.partitions`` cuts them, so that no history spans two partitions.  The index is
    the particle's number across the files (from 0) and the divisions are known.  Columns:
    those of ``PhaseSpace.to_dataframe`` (type, energy, weight, x, y, z, u, v, w, history,
    extra_float_0.., extra_long_0..; a variable the layout holds as a constant has its value
    in every row), or those of them named in ``columns``, then ``partition`` (the partition's
    number), ``history_local`` (the particle's history within its partition, from 0, a history
    status above 1 counting that many) and ``history_id`` (the same across the frame).  The
    call counts the histories of each partition first, one task per partition reading its
    history statuses, and numbers them across the frame by a prefix sum of the counts.  A file
    whose first particles continue a history begun before it (one cut from a longer run by
    particle count) has those particles counted as one history of their own, the first of that
    file.

    The frame carries ``orig_histories`` (the files' ORIG_HISTORIES added up) and ``headers``
    (their headers) as attributes; a frame derived from it does not, so ``write`` takes them as
    arguments too.  ``arrays`` gives the columns as Dask arrays of known chunks, as does
    ``read(...).to_dask_array(lengths=True)``."""
    size = PARTITION_SIZE if partition_size is None else int(partition_size)
    if size < 1:
        raise ValueError("a partition holds 1 particle or more, not %d" % size)
    names = _names(names)
    found = [iaea_phsp.header(name) for name in names]
    _same_layout(names, found)
    meta = _meta(found[0], None if columns is None else list(columns))
    wanted = None if columns is None else list(meta.columns[:-len(ID_COLUMNS)])
    parts = []  # (name, first particle, particles) of each partition
    for name, header in zip(names, found):
        total = _particles(name, header)
        n_parts = max(1, -(-total // size))
        parts.extend((name, start, count) for start, count in iaea_phsp.partitions(name, n_parts)
                     if count > 0)
    # The histories of each partition, counted by tasks; their prefix sums number them across
    # the frame, so that each partition is then read by one task that depends on no other and
    # the frame has its divisions and metadata from the start.
    counts = dask.compute(*[dask.delayed(_histories_in, pure=False)(*part) for part in parts])
    firsts = np.concatenate([[0], np.cumsum(counts, dtype=np.int64)[:-1]]) if parts else []
    lengths = [count for _, _, count in parts]
    divisions = np.concatenate([[0], np.cumsum(lengths, dtype=np.int64)]) if parts else [0]
    # Each read has keys of its own: the files may have changed since the last.
    loaded = [dask.delayed(_load, pure=False)(name, start, count, int(divisions[i]), i, wanted,
                                              int(firsts[i]))
              for i, (name, start, count) in enumerate(parts)]
    if not loaded:
        frame = dd.from_pandas(meta, npartitions=1)
    else:
        frame = dd.from_delayed(loaded, meta=meta,
                                divisions=tuple(int(d) for d in divisions[:-1])
                                + (int(divisions[-1]) - 1,), verify_meta=False)
    frame.orig_histories = sum(max(h["ORIG_HISTORIES"], 0) for h in found)
    frame.headers = found
    frame.lengths = tuple(lengths)
    return frame


def arrays(names, partition_size=None, columns=None):
    """The columns of ``read`` with the same arguments as a dict of Dask arrays, one chunk per
    partition, their lengths known without a pass over the files."""
    frame = read(names, partition_size, columns)
    lengths = frame.lengths or None
    return {c: frame[c].to_dask_array(lengths=lengths if lengths else True)
            for c in frame.columns}


# ---- writing ---------------------------------------------------------------------------------


def _last_id(frame, before):
    """The history id of the partition's last particle, or `before` for an empty one."""
    return int(frame["history_id"].iloc[-1]) if len(frame) else before


def _columns_of(frame, header):
    """The frame's particles as the arrays ``iaea_phsp.Writer.write`` takes."""
    n = len(frame)
    contents = header["RECORD_CONTENTS"] if header else None
    counts = {}
    for kind in ("float", "long"):
        if contents is not None:
            counts[kind] = len(contents["extra_%s_types" % kind])
        else:
            counts[kind] = sum(1 for c in frame.columns if c.startswith("extra_%s_" % kind))
    particles = {c: frame[c].to_numpy() for c in _PARTICLE_COLUMNS if c in frame.columns}
    particles["extra_floats"] = np.column_stack(
        [frame["extra_float_%d" % i].to_numpy(np.float32) for i in range(counts["float"])]
    ) if counts["float"] else np.empty((n, 0), np.float32)
    particles["extra_longs"] = np.column_stack(
        [frame["extra_long_%d" % i].to_numpy(np.int32) for i in range(counts["long"])]
    ) if counts["long"] else np.empty((n, 0), np.int32)
    return particles


def _write_part(frame, before, last, orig, final, path, header):
    """Writes one partition as the phase space `path` (replacing what an earlier try of the task
    left there). A particle begins as many histories as its history id is above the one before
    it (for the first, above `before`, the last id of the partitions before), as
    ``PhaseSpace.select`` carries the histories of particles left out. The part's ORIG_HISTORIES
    is the histories its particles begin, the last part taking what the others leave of
    `orig`. Returns the particles written."""
    ids = frame["history_id"].to_numpy(np.int64)
    begun = np.diff(ids, prepend=np.int64(before))
    particles = _columns_of(frame, header)
    particles.setdefault("history", np.zeros(len(frame), np.int32))
    iaea_phsp._set_history_starts(particles, begun, header)
    given = min(before + 1, orig)
    share = orig - given if final else min(last + 1, orig) - given
    with iaea_phsp.Writer(path, like=header, orig_histories=max(share, 0),
                          overwrite=True) as writer:
        writer.write(particles)
    return len(frame)


def _part_names(prefix, n):
    digits = max(4, len(str(n)))
    return ["%s_%0*d" % (prefix, digits, i + 1) for i in range(n)]


def _existing(names):
    return [name + extension for name in names for extension in (".IAEAheader", ".IAEAphsp")
            if os.path.lexists(name + extension)]


def _run(tasks):
    """Computes the tasks, waiting on a distributed cluster for every one of them to end (so
    that none still writes once the run is given up); returns their results or raises the
    first failure."""
    try:
        from distributed import get_client, wait
        client = get_client()
    except (ImportError, ValueError):
        return dask.compute(*tasks)
    futures = client.compute(list(tasks))
    wait(futures)
    return client.gather(futures)


def write(frame, prefix, merge=False, orig_histories=None, like=None):
    """Writes each partition of `frame` as a phase space of its own, by the worker that holds
    it, and names them PREFIX_0001, PREFIX_0002, ... (more digits for more parts) once every
    task has succeeded; with ``merge=True`` they are merged into the one phase space PREFIX
    instead, by the library's record copy.  Returns the names written.

    The parts are written into a folder of their own for the run (PREFIX.dask-<random>), which
    goes when they have their names; a failed task (a worker that dies included) leaves no part
    and no folder, and its error is raised.  A task tried again replaces only its own part.

    The frame needs the ``history_id`` column of ``read``: a particle begins as many
    histories as its id is above that of the particle before it (the first of a partition:
    above the last id of the partitions before it), so that a filtered frame keeps its
    histories whole as ``PhaseSpace.select`` keeps them.  ORIG_HISTORIES: each part gets the
    histories its particles begin, the last part what the others leave of ``orig_histories``
    (by default the frame's ``orig_histories``, that of the files read), so that the parts add
    up to it.  The layout is that of ``like`` (a base name or a header), by default the first
    of the frame's ``headers``; without either it follows from the columns.  Existing files of
    the names are refused (FileExistsError)."""
    if "history_id" not in frame.columns:
        raise ValueError("the frame needs the history_id column of iaea_phsp.dask.read")
    if orig_histories is None:
        orig_histories = getattr(frame, "orig_histories", None)
    if orig_histories is None:
        raise ValueError("give orig_histories=: the histories simulated for the frame's "
                         "particles, which a frame not read by iaea_phsp.dask.read does not "
                         "carry")
    orig = int(orig_histories)
    if like is None:
        header = (getattr(frame, "headers", None) or [None])[0]
    else:
        header = iaea_phsp._template_header(like)
    prefix = os.fspath(prefix)
    n = frame.npartitions
    finals = [prefix] if merge else _part_names(prefix, n)
    taken = _existing(finals)
    if taken:
        raise FileExistsError("%s exists already: nothing is written over" % taken[0])
    run = "%s.dask-%s" % (prefix, secrets.token_hex(4))
    os.mkdir(run)
    try:
        paths = [os.path.join(run, "part_%d" % (i + 1)) for i in range(n)]
        before = -1
        tasks = []
        for i, part in enumerate(frame.to_delayed()):
            last = dask.delayed(_last_id, pure=True)(part, before)
            tasks.append(dask.delayed(_write_part, pure=False)(
                part, before, last, orig, i == n - 1, paths[i], header))
            before = last
        try:
            _run(tasks)
        except Exception as error:
            raise RuntimeError("the parts of %s could not be written, none is kept: %s: %s"
                               % (prefix, type(error).__name__, error)) from error
        if merge:
            with iaea_phsp.Writer(prefix, like=header or paths[0], orig_histories=orig) as out:
                for path in paths:
                    out.copy(path)
        else:
            taken = _existing(finals)
            if taken:
                raise FileExistsError("%s appeared while the parts were written: nothing is "
                                      "written over" % taken[0])
            for path, final in zip(paths, finals):
                for extension in (".IAEAphsp", ".IAEAheader"):
                    os.rename(path + extension, final + extension)
    except BaseException:
        _remove_run(run)
        raise
    shutil.rmtree(run)
    return finals


def _remove_run(run):
    """Removes the run's folder after a failure. A local scheduler gives up at the first failure
    while other tasks may still be writing, so a part that appears meanwhile is removed too."""
    for _ in range(50):
        shutil.rmtree(run, ignore_errors=True)
        if not os.path.lexists(run):
            return
        time.sleep(0.1)


# ---- sums ------------------------------------------------------------------------------------


def _edges(bins, range_):
    return np.histogram_bin_edges(np.empty(0), bins, range_)


def _histogram1(frame, column, edges, weights):
    values = frame[column].to_numpy(np.float64)
    w = None if weights is None else frame[weights].to_numpy(np.float64)
    return np.histogram(values, edges, weights=w)[0]


def _histogram2(frame, x, y, edges, weights):
    w = None if weights is None else frame[weights].to_numpy(np.float64)
    return np.histogram2d(frame[x].to_numpy(np.float64), frame[y].to_numpy(np.float64),
                          edges, weights=w)[0]


def _added(arrays):
    return np.sum(arrays, axis=0)


def histogram(frame, column, bins, range=None, weights="weight", compute=True):
    """The weighted histogram of one column (an energy distribution with column="energy"), as
    ``numpy.histogram`` gives it: (sums, edges), summed in double precision, each partition by
    its task.  ``weights=None`` counts particles.  With ``compute=False`` the sums are a
    ``dask.delayed`` value, so that ``dask.compute`` of several reads each partition once."""
    edges = _edges(bins, range)
    sums = [dask.delayed(_histogram1, pure=True)(part, column, edges, weights)
            for part in frame.to_delayed()]
    total = dask.delayed(_added, pure=True)(sums)
    return (total.compute() if compute else total), edges


def histogram2d(frame, x, y, bins, range=None, weights="weight", compute=True):
    """The weighted 2-D histogram of two columns (a fluence map with x="x", y="y"), as
    ``numpy.histogram2d`` gives it: (sums, x edges, y edges), in double precision;
    ``compute`` as for ``histogram``."""
    if isinstance(bins, (int, np.integer)):
        bins = (bins, bins)
    ranges = range if range is not None else (None, None)
    edges = [_edges(b, r) for b, r in zip(bins, ranges)]
    sums = [dask.delayed(_histogram2, pure=True)(part, x, y, edges, weights)
            for part in frame.to_delayed()]
    total = dask.delayed(_added, pure=True)(sums)
    return ((total.compute() if compute else total),) + tuple(edges)


def _history_sums(frame, value):
    values = value(frame) if callable(value) else frame[value]
    per_history = pd.Series(np.asarray(values, np.float64), index=frame.index).groupby(
        frame["history_id"].to_numpy()).sum().to_numpy()
    return np.array([per_history.sum(), np.square(per_history).sum()])


def history_uncertainty(frame, value, orig_histories):
    """The mean per original history of a quantity scored by the particles, and its standard
    error estimated history by history: `value` is a column name or a function of a
    partition's pandas frame giving one value per particle (e.g. ``lambda f: f.weight *
    f.energy``).  The particles' values are summed per history (a groupby on history_id within
    each partition: partitions of ``read`` begin at history starts, so nothing is shuffled);
    the orig_histories - H histories that left no particle score 0.  Returns (mean, standard
    error)."""
    n = int(orig_histories)
    if n < 2:
        raise ValueError("a standard error needs 2 original histories or more, not %d" % n)
    sums = [dask.delayed(_history_sums, pure=True)(part, value) for part in frame.to_delayed()]
    total, squares = dask.delayed(_added, pure=True)(sums).compute()
    mean = total / n
    variance = max(squares / n - mean * mean, 0.0) * n / (n - 1)
    return mean, math.sqrt(variance / n)
