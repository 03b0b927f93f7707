"""Speed and memory of the Python module beside numpy's own file transfers, in one process.

Usage: PYTHONPATH=<build>/python/module /usr/bin/python3 bench/python_bench.py [N] [FOLDER]

Writes N particles (default 10,000,000; 33-byte records: everything stored, one extra long)
with iaea_phsp.write and the same bytes with ndarray.tofile, reads them with iaea_phsp.read and
numpy.fromfile, and walks them with iaea_phsp.chunks, reporting the best of three runs (wall
time, and the process's CPU time, which a loaded machine disturbs less) and the growth of the
peak resident memory that the chunked walk causes.
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import iaea_phsp

RECORD = np.dtype([("type", "i1"), ("energy", "<f4"), ("x", "<f4"), ("y", "<f4"), ("z", "<f4"),
                   ("u", "<f4"), ("v", "<f4"), ("weight", "<f4"), ("latch", "<i4")])


def particles(n):
    rng = np.random.default_rng(1)
    u = rng.uniform(-0.6, 0.6, n).astype(np.float32)
    v = rng.uniform(-0.6, 0.6, n).astype(np.float32)
    w = np.sqrt(1 - u.astype(np.float64) ** 2 - v ** 2).astype(np.float32)
    return {"type": rng.integers(1, 4, n, dtype=np.int32),
            "energy": rng.uniform(0.01, 20, n).astype(np.float32),
            "weight": rng.uniform(0.5, 2, n).astype(np.float32),
            "x": rng.normal(0, 5, n).astype(np.float32), "y": rng.normal(0, 5, n).astype(np.float32),
            "z": np.full(n, 100.0, np.float32), "u": u, "v": v, "w": w,
            "history": (rng.random(n) < 0.5).astype(np.int32),
            "extra_longs": rng.integers(0, 2**31 - 1, (n, 1), dtype=np.int32)}


def best(function, runs=3):
    """The least wall time and the least CPU time of `runs` calls."""
    wall, cpu = [], []
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), time.process_time()
        function()
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return min(wall), min(cpu)


# Walks a phase space in chunks, each read into the arrays of the one before when the third
# argument is "reuse"; prints the particles seen and how far the peak resident memory (MiB) rose
# above what was resident before the walk.
CHUNK_WALK = """
import sys
import iaea_phsp
def status(field):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(field)) / 1024.0
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from what is resident now
before = status("VmRSS:")
total = 0
for piece in iaea_phsp.chunks(sys.argv[1], int(sys.argv[2]), reuse=sys.argv[3] == "reuse"):
    total += len(piece)
print(total, status("VmHWM:") - before)
"""


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    folder = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="python_bench.")
    base = os.path.join(folder, "bench")
    raw = os.path.join(folder, "raw.bin")
    data = particles(n)

    records = np.empty(n, RECORD)
    for name in ("type", "energy", "x", "y", "z", "u", "v", "weight"):
        records[name] = data[name]
    records["latch"] = data["extra_longs"][:, 0]

    # The chunked walk in a process of its own, so that its peak memory is its own.
    iaea_phsp.write(base, data, orig_histories=n)
    chunk = 1_000_000
    grown = {}
    for way in ("new", "reuse"):
        walk = subprocess.run([sys.executable, "-c", CHUNK_WALK, base, str(chunk), way],
                              check=True, capture_output=True, text=True).stdout.split()
        assert int(walk[0]) == n
        grown[way] = float(walk[1])

    t_write = best(lambda: iaea_phsp.write(base, data, orig_histories=n, overwrite=True))
    t_tofile = best(lambda: records.tofile(raw))
    t_read = best(lambda: iaea_phsp.read(base))
    t_fromfile = best(lambda: np.fromfile(raw, RECORD))
    chunk_mib = chunk * 44 / 2**20  # eleven 4-byte values per particle of a piece

    print("particles            %d (%d-byte records, %.0f MiB)" % (n, RECORD.itemsize,
                                                                n * RECORD.itemsize / 2**20))
    for what, mine, theirs, numpy_name in (("read", t_read, t_fromfile, "numpy.fromfile"),
                                           ("write", t_write, t_tofile, "ndarray.tofile")):
        print("%-6s wall %.3f s  %s %.3f s  ratio %.2f   cpu %.3f s  %.3f s  ratio %.2f"
              % (what, mine[0], numpy_name, theirs[0], mine[0] / theirs[0], mine[1], theirs[1],
                 mine[1] / theirs[1]))
    print("chunks of %d   peak memory grew %.1f MiB, with reuse=True %.1f MiB (one piece: "
          "%.1f MiB)" % (chunk, grown["new"], grown["reuse"], chunk_mib))
    for path in (base + ".IAEAheader", base + ".IAEAphsp", raw):
        os.remove(path)


if __name__ == "__main__":
    main()
