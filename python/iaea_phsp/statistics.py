"""Weighted statistics of a phase space's particles, as ``iaea-phsp stats --json`` gives them."""

import json

import numpy as np

import iaea_phsp
from iaea_phsp import _core

# Particles taken at a time: a file is read, and arrays in memory are handed over, in pieces of
# this many.
_BLOCK = 1 << 16

_PASSES = (1, 2)


def stats(name_or_phase_space, type=None):
    """The weighted statistics of the particles of a phase space (a name, or a ``PhaseSpace`` in
    memory) as the dictionary of ``iaea-phsp stats --json``: per type that occurs and for
    ``"all"``, the count, the weight sum, and of energy, x, y, z and the angle to the z axis
    (degrees) the weighted mean, rms and 5, 50 and 95 % quantiles with their resolution; the
    histories begun and, where ORIG_HISTORIES is above 0, the particles, weight and weighted
    energy per original history with their standard errors.  ``type`` keeps only the particles
    of a type (a name such as "photon", or a code 1 to 5) or of several (a list of them); every
    particle still begins its histories.  A file is read twice, a piece at a time."""
    codes = _type_codes(type)
    if isinstance(name_or_phase_space, iaea_phsp.PhaseSpace):
        phase_space = name_or_phase_space
        header = phase_space.header
        def blocks():
            return _blocks_of(phase_space)
    else:
        name = name_or_phase_space
        header = iaea_phsp.header(name)
        def blocks():
            return _blocks_read(name)
    statistics = _core.Statistics(0)
    for number in _PASSES:
        for block in blocks():
            keep = None if codes is None else np.isin(block["type"], codes).astype(np.uint8)
            statistics.add(number, block["type"], block["energy"], block["weight"], block["x"],
                           block["y"], block["z"], block["w"], block["history"], keep)
    orig_histories = int(header.get("ORIG_HISTORIES", 0) or 0)
    return json.loads(statistics.report(True, orig_histories if orig_histories > 0 else -1))


def _type_codes(type):
    """The codes of the types kept, or None for every type."""
    if type is None:
        return None
    given = [type] if isinstance(type, (str, int, np.integer)) else list(type)
    by_name = {name: code for code, name in iaea_phsp.TYPE_NAMES.items()}
    codes = []
    for t in given:
        code = by_name.get(t) if isinstance(t, str) else int(t)
        if code not in iaea_phsp.TYPE_NAMES:
            raise ValueError("unknown particle type %r (photon, electron, positron, neutron or "
                             "proton, or 1 to 5)" % (t,))
        codes.append(code)
    return np.array(codes, np.int32)


_COLUMNS = ("type", "energy", "weight", "x", "y", "z", "w", "history")


def _blocks_read(name):
    for piece in iaea_phsp.chunks(name, _BLOCK, reuse=True):
        yield {c: getattr(piece, c) for c in _COLUMNS}


def _blocks_of(phase_space):
    """The arrays of a phase space in memory, a block at a time; a column of one value (a
    constant of the layout) stands for every particle."""
    n = len(phase_space)
    dtypes = {"type": np.int32, "history": np.int32}
    columns = {c: np.broadcast_to(np.asarray(getattr(phase_space, c), dtypes.get(c, np.float32)),
                                  (n,)) for c in _COLUMNS}
    for start in range(0, n, _BLOCK):
        yield {c: np.ascontiguousarray(a[start:start + _BLOCK]) for c, a in columns.items()}
