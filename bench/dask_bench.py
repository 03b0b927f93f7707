"""Speed of iaea_phsp.dask: a weighted energy histogram and fluence map on W workers and on one,
against a plain iaea_phsp.chunks loop making the same histograms.

Usage: PYTHONPATH=<build>/python/module /usr/bin/python3 bench/dask_bench.py [N] [FOLDER]

Makes N particles (default 100,000,000) in 8 parts of N / 8 with build/bench/make_phsp (33-byte
records; MAKE_PHSP names another), unless FOLDER holds them from an earlier run, then reads them
once so that they are in the page cache. Each measure is the best wall time of three runs: the
energy histogram (200 bins, 0 to 20 MeV) and the fluence map (100 x 100 bins, -25 to 25 cm) in
one pass, with W = min(4, os.cpu_count()) single-threaded worker processes, with one, and with a
chunks loop of 1,000,000 particles in this process. Aims: W workers at least 0.6 W times faster
than one; one worker within 1.5 times the chunks loop.
"""

import os
import subprocess
import sys
import time

import dask
import distributed
import numpy as np

import iaea_phsp
import iaea_phsp.dask as ipd

FILES = 8
ENERGY = dict(bins=200, range=(0.0, 20.0))
FLUENCE = dict(bins=100, range=((-25.0, 25.0), (-25.0, 25.0)))
CHUNK = 1_000_000


def make_files(folder, n):
    tool = os.environ.get("MAKE_PHSP", os.path.join(os.path.dirname(__file__), "..", "build",
                                                    "bench", "make_phsp"))
    names = [os.path.join(folder, "bench_%d" % (i + 1)) for i in range(FILES)]
    for i, name in enumerate(names):
        share = n // FILES + (1 if i < n % FILES else 0)
        if (os.path.exists(name + ".IAEAphsp")
                and iaea_phsp.header(name)["PARTICLES"] == share):
            continue
        subprocess.run([tool, name, str(share), str(i + 1)], check=True,
                       stdout=subprocess.DEVNULL)
    return names


def warm(names):
    for name in names:
        with open(name + ".IAEAphsp", "rb") as f:
            while f.read(1 << 24):
                pass


def best(function, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def on_dask(names):
    frame = ipd.read(names, columns=["energy", "weight", "x", "y"])
    energies, _ = ipd.histogram(frame, "energy", compute=False, **ENERGY)
    fluence, _, _ = ipd.histogram2d(frame, "x", "y", compute=False, **FLUENCE)
    return dask.compute(energies, fluence)


def on_chunks(names):
    edges = np.histogram_bin_edges(np.empty(0), ENERGY["bins"], ENERGY["range"])
    # The edges of the map as the module's histogram2d gives them to numpy.
    map_edges = [np.histogram_bin_edges(np.empty(0), FLUENCE["bins"], r)
                 for r in FLUENCE["range"]]
    energies = np.zeros(ENERGY["bins"])
    fluence = np.zeros((FLUENCE["bins"], FLUENCE["bins"]))
    for name in names:
        for piece in iaea_phsp.chunks(name, CHUNK, reuse=True):
            w = piece.weight.astype(np.float64)
            energies += np.histogram(piece.energy.astype(np.float64), edges, weights=w)[0]
            fluence += np.histogram2d(piece.x.astype(np.float64), piece.y.astype(np.float64),
                                      map_edges, weights=w)[0]
    return energies, fluence


def with_workers(names, n_workers):
    with distributed.LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster):
        return best(lambda: on_dask(names))


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000_000
    folder = sys.argv[2] if len(sys.argv) > 2 else "."
    names = make_files(folder, n)
    warm(names)
    w = min(4, os.cpu_count() or 1)
    many, (energies, fluence) = with_workers(names, w)
    one, _ = with_workers(names, 1)
    loop, (loop_energies, loop_fluence) = best(lambda: on_chunks(names))
    assert np.allclose(energies, loop_energies, rtol=1e-12)
    assert np.allclose(fluence, loop_fluence, rtol=1e-12)
    print("%d particles in %d parts, energy histogram and fluence map in one pass, best of 3"
          % (n, FILES))
    print("%d workers: %.2f s   1 worker: %.2f s   speed-up %.2f (aim %.1f)"
          % (w, many, one, one / many, 0.6 * w))
    print("chunks loop: %.2f s   1 worker / loop: %.2f (aim 1.5 at most)" % (loop, one / loop))


if __name__ == "__main__":
    main()
