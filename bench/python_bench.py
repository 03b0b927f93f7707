"""Speed and memory of the Python module beside numpy's own file transfers, in one process.

Usage: PYTHONPATH=<build>/python/module /usr/bin/python3 bench/python_bench.py [N] [FOLDER]

Writes N particles (default 10,000,000; 33-byte records: everything stored, one extra long)
with iaea_phsp.write and the same bytes with ndarray.tofile, reads them with iaea_phsp.read and
numpy.fromfile, and walks them with iaea_phsp.chunks, reporting the best of three runs and the
growth of the peak resident memory that the chunked walk causes.
"""

import os
import resource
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
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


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

    # The chunked walk first, while the peak resident memory is that of the arrays above.
    iaea_phsp.write(base, data)
    chunk = 100_000
    before = peak_rss_mib()
    total = 0
    for piece in iaea_phsp.chunks(base, chunk):
        total += len(piece)
    grown = peak_rss_mib() - before
    assert total == n

    t_write = best(lambda: iaea_phsp.write(base, data))
    t_tofile = best(lambda: records.tofile(raw))
    t_read = best(lambda: iaea_phsp.read(base))
    t_fromfile = best(lambda: np.fromfile(raw, RECORD))
    chunk_mib = chunk * 40 / 2**20  # ten 4-byte arrays per particle of a piece

    print("particles            %d (%d-byte records, %.0f MiB)" % (n, RECORD.itemsize,
                                                                n * RECORD.itemsize / 2**20))
    print("read                 %.3f s   numpy.fromfile %.3f s   ratio %.2f"
          % (t_read, t_fromfile, t_read / t_fromfile))
    print("write                %.3f s   ndarray.tofile %.3f s   ratio %.2f"
          % (t_write, t_tofile, t_write / t_tofile))
    print("chunks of %d   peak memory grew %.1f MiB (one piece: %.1f MiB)"
          % (chunk, grown, chunk_mib))
    for path in (base + ".IAEAheader", base + ".IAEAphsp", raw):
        os.remove(path)


if __name__ == "__main__":
    main()
