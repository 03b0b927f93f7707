"""IAEA phase spaces as numpy arrays, and conversions to and from MCPL, EGS and TOPAS.

``read`` gives a whole phase space (``.IAEAheader`` and ``.IAEAphsp``) as a ``PhaseSpace`` of
arrays, or a part of it cut at starts of histories as ``iaea-phsp split`` cuts it; ``chunks``
gives it in pieces of bounded size, ``PhaseSpace.select`` keeps particles with their histories
whole as ``iaea-phsp select`` does, ``write`` and ``Writer`` create a phase space from arrays
(never over an existing one unless told to), ``append`` adds particles to one, ``convert``
converts a phase space between the IAEA, MCPL, EGS and TOPAS formats, ``partitions`` gives the
parts cut at starts of histories that ``iaea_phsp.dask`` reads in parallel.  Particles,
shares and parts count from 0; a name may be given with either extension.

Every particle is decoded and encoded by the iaea_phsp library itself, with its rules: the
constants of the header fill the variables a record does not store, w takes its sign from the
type byte, the new-history flag travels in the sign of the energy, and an extra long labelled
"incremental history number" becomes the history status.

Threads: the library keeps one table of open phase spaces for the whole process, and the module
lets one library call run at a time.  Several threads may read and write different phase spaces
at once; their calls take turns (the interpreter lock is released while particles move).  One
``PhaseSpace`` result, ``chunks`` iterator or ``Writer`` belongs to one thread at a time.  At
most 29 phase spaces are open at once, open iterators and writers included.
"""

import errno
import json
import operator
import os
import re
import stat
import sys
import warnings

import numpy as np

from . import _core
from . import _transforms

__all__ = [
    "PhaseSpace", "Writer", "read", "chunks", "header", "partitions", "write", "append", "plot",
    "COLUMN_NAMES",
    "PHOTON", "ELECTRON", "POSITRON", "NEUTRON", "PROTON", "TYPE_NAMES", "VARIABLES",
    "EXTRA_FLOAT_MEANINGS", "EXTRA_LONG_MEANINGS", "INCREMENTAL_HISTORY_NUMBER", "RangeError",
    "PhaseSpaceWarning", "HistoriesNotCarriedWarning", "OrigHistoriesMissingWarning",
    "DIRECTION_TOLERANCE", "convert", "FORMATS", "__version__",
    "stats",
]

# The library's version, MAJOR.MINOR.PATCH, as its header gave it to the core at build time.
__version__ = _core.LIBRARY_VERSION

PHOTON, ELECTRON, POSITRON, NEUTRON, PROTON = 1, 2, 3, 4, 5
TYPE_NAMES = {PHOTON: "photon", ELECTRON: "electron", POSITRON: "positron",
              NEUTRON: "neutron", PROTON: "proton"}

# The seven variables of a record, in the library's index order.
VARIABLES = ("x", "y", "z", "u", "v", "w", "weight")

# Meaning codes of the extra numbers, as the header labels them.
EXTRA_FLOAT_MEANINGS = {0: "generic", 1: "XLAST", 2: "YLAST", 3: "ZLAST"}
EXTRA_LONG_MEANINGS = {0: "generic", 1: "incremental history number", 2: "LATCH (EGS)",
                       3: "ILB5 (PENELOPE)", 4: "ILB4 (PENELOPE)", 5: "ILB3 (PENELOPE)",
                       6: "ILB2 (PENELOPE)", 7: "ILB1 (PENELOPE)"}
INCREMENTAL_HISTORY_NUMBER = 1

# The arrays of a phase space: name, dtype, dimensions.
COLUMNS = (("type", np.int32, 1), ("energy", np.float32, 1), ("weight", np.float32, 1),
           ("x", np.float32, 1), ("y", np.float32, 1), ("z", np.float32, 1),
           ("u", np.float32, 1), ("v", np.float32, 1), ("w", np.float32, 1),
           ("history", np.int32, 1), ("extra_floats", np.float32, 2),
           ("extra_longs", np.int32, 2))
COLUMN_NAMES = tuple(name for name, _, _ in COLUMNS)

_HEADER_EXTENSION = ".IAEAheader"
_PARTICLE_EXTENSION = ".IAEAphsp"


def _set_history_starts(columns, begun, header):
    """Sets the history statuses of `columns` (a dict of the PhaseSpace's arrays) from `begun`,
    the histories each particle begins: with an incremental history number as many as it
    begins (at most the int32 maximum), in the status and in every such extra long, a
    continuation keeping its own; otherwise 1 where a history begins and 0 elsewhere."""
    starts = begun > 0
    contents = (header or {}).get("RECORD_CONTENTS", {})
    numbers = [k for k, code in enumerate(contents.get("extra_long_types", ()))
               if code == INCREMENTAL_HISTORY_NUMBER and k < columns["extra_longs"].shape[1]]
    if numbers:
        status = np.where(starts, np.minimum(begun, _INT32_MAX), columns["history"])
        columns["history"] = status.astype(np.int32)
        for k in numbers:
            columns["extra_longs"][:, k] = np.where(starts, columns["history"],
                                                    columns["extra_longs"][:, k])
    else:
        columns["history"] = starts.astype(np.int32)


class PhaseSpace:
    """Particles of a phase space as numpy arrays, with the header they came with.

    Arrays (one entry per particle): ``type`` (1 photon .. 5 proton), ``energy`` (MeV),
    ``weight``, ``x``, ``y``, ``z`` (cm), ``u``, ``v``, ``w`` (direction cosines), ``history``
    (1 a new history, 0 not, or the incremental history number when the layout has one);
    ``extra_floats`` and ``extra_longs`` have one column per extra number.

    ``header`` maps every keyword of the header to its value; RECORD_CONTENTS, RECORD_CONSTANT
    and the two statistics blocks map to dictionaries.  ``len()`` is the number of particles;
    indexing with a column name gives that array.

    ``select(mask)`` gives the particles where a boolean mask is true with their histories kept
    whole, as ``iaea-phsp select`` keeps them.  Indexing with a slice, a boolean mask or an index
    array gives a plain copy of those particles with the same header and their history status
    as it was: a kept particle whose history began with a particle left out then continues the
    history before it.  Such a copy has ``histories_carried`` false (unless it only leaves out
    particles at the end), and writing it warns (``HistoriesNotCarriedWarning``).
    """

    def __init__(self, columns, header=None, name=None, messages="", files=(),
                 histories_carried=True):
        for column, _, _ in COLUMNS:
            setattr(self, column, columns[column])
        self.header = header if header is not None else {}
        self.name = name
        self.messages = messages
        # (device, inode) of the header and particle file read, so that no write replaces them.
        self._files = frozenset(files)
        self._histories_carried = bool(histories_carried)
        # Histories begun after the last particle, which a selection could not carry to one.
        self.carried = 0

    @property
    def histories_carried(self):
        """Whether each particle's history status is that of its history in the phase space:
        true for what ``read``, ``chunks`` and ``select`` give, false for a copy made by
        indexing that left out particles before others."""
        return getattr(self, "_histories_carried", True)

    def __len__(self):
        return len(self.type)

    def __getitem__(self, key):
        if isinstance(key, str):
            if key not in COLUMN_NAMES:
                raise KeyError(key)
            return getattr(self, key)
        n = len(self)
        if isinstance(key, (int, np.integer)):
            index = int(key)
            if not -n <= index < n:
                raise IndexError("particle %d is outside the %d particles (from %d to %d)"
                                 % (index, n, -n, n - 1))
            index %= n
            key = slice(index, index + 1)
        # Only a run of particles from the first on leaves no history without its beginning.
        carried = self.histories_carried and isinstance(key, slice) and (
            key.indices(n)[0] == 0 and key.indices(n)[2] == 1)
        return PhaseSpace({c: getattr(self, c)[key] for c in COLUMN_NAMES}, self.header,
                          self.name, self.messages, getattr(self, "_files", ()), carried)

    def select(self, mask, carried=0):
        """The particles where the boolean array `mask` is true, their histories kept whole as
        ``iaea-phsp select`` keeps them: the histories begun by particles left out are carried
        to the next particle kept, which then begins a history; with an incremental history
        number (an extra long of meaning code 1) it counts as many histories as were carried.
        A kept particle that goes on with a history whose earlier kept particles came before it
        stays a continuation.  ORIG_HISTORIES stays that of the phase space.

        Histories begun after the last particle kept have no particle to go to; the result's
        ``carried`` counts them.  A selection made piece by piece (of ``chunks``) gives those to
        the next piece as its ``carried``, and writes the same particles as one selection of the
        whole.  Vectorised: one cumulative sum over the particles."""
        mask = np.asarray(mask)
        n = len(self)
        if mask.dtype != np.bool_ or mask.shape != (n,):
            raise ValueError("select needs a boolean mask of one entry per particle (%d), not "
                             "an array of %s of shape %s" % (n, mask.dtype, mask.shape))
        carried_in = int(carried)
        if carried_in < 0:
            raise ValueError("carried histories cannot be negative: %d" % carried_in)
        kept = np.flatnonzero(mask)
        # The histories begun up to each particle, then up to each kept one since the one before.
        begun = np.cumsum(np.maximum(self.history, 0), dtype=np.int64)
        through = begun[kept]
        histories = np.diff(through, prepend=np.int64(-carried_in))
        columns = {c: getattr(self, c)[kept] for c in COLUMN_NAMES}
        _set_history_starts(columns, histories, self.header)
        selection = PhaseSpace(columns, self.header, self.name, self.messages,
                               getattr(self, "_files", ()), self.histories_carried)
        total = int(begun[-1]) if n else 0
        selection.carried = total - (int(through[-1]) if kept.size else -carried_in)
        return selection

    # ---- Transforms: each gives a new PhaseSpace, computed by the library's transform calls,
    # and leaves this one as it is. The new header's RECORD_CONTENTS and RECORD_CONSTANT are the
    # layout the library gives (a constant stays one where the header's text keeps its value);
    # ORIG_HISTORIES stays. Histories of particles dropped go to the next particle kept, those
    # past the last to ``carried``, as ``select`` has them.

    def _transformed(self, step):
        columns, header, carried = _transforms.apply(self, [step], VARIABLES, COLUMN_NAMES,
                                                     INCREMENTAL_HISTORY_NUMBER)
        result = PhaseSpace(columns, header, self.name, self.messages,
                            getattr(self, "_files", ()), self.histories_carried)
        result.carried = self.carried + carried
        return result

    def translate(self, dx=0.0, dy=0.0, dz=0.0):
        """The particles moved by (dx, dy, dz) cm, their last positions (XLAST .. ZLAST) too."""
        return self._transformed(_transforms.translation(dx, dy, dz))

    def rotate(self, axis, degrees):
        """The particles turned by `degrees` about the axis "x", "y" or "z" through the origin
        (right-handed: about z a positive angle turns x toward y); positions, directions and
        last positions. Multiples of 90 degrees are exact."""
        return self._transformed(_transforms.rotation(axis, degrees))

    def flip(self, axis):
        """The particles mirrored in the plane across `axis` ("x", "y" or "z"): that
        coordinate, its direction cosine and last position change sign."""
        return self._transformed(_transforms.flip(axis))

    def project(self, z):
        """The particles moved along their directions to the plane at `z` cm; those moving away
        from it or parallel to it, not on it, are dropped."""
        return self._transformed(_transforms.projection(z))

    def recycle(self, k, rotate_z=None, seed=None):
        """Each particle `k` times in a row, each copy of weight / k, the first with its history
        status. rotate_z "random" turns copy j of a history's particles about z by one random
        angle, "uniform" by a + j * 360 / k; `seed` None draws one from os.urandom."""
        return self._transformed(_transforms.recycling(k, rotate_z, seed))

    def roulette(self, below, survival, seed=None):
        """Russian roulette: a particle of weight below `below` survives with chance
        `survival`, its weight then divided by it; `seed` None draws one from os.urandom."""
        return self._transformed(_transforms.roulette(below, survival, seed))

    def reweight(self, factor):
        """The weights times `factor`: a number, or a dict of particle type (1 to 5, or a name
        of TYPE_NAMES) to factor, the types left out kept as they are."""
        return self._transformed(_transforms.reweighting(factor, TYPE_NAMES))

    def keys(self):
        return COLUMN_NAMES

    def __repr__(self):
        return "<PhaseSpace %s: %d particles, %d extra floats, %d extra longs>" % (
            self.name or "(arrays)", len(self), self.extra_floats.shape[1],
            self.extra_longs.shape[1])

    @property
    def constants(self):
        """The variables the layout does not store, with their constant values."""
        return dict(self.header.get("RECORD_CONSTANT", {}))

    @property
    def orig_histories(self):
        """ORIG_HISTORIES: the histories simulated to make the phase space."""
        return self.header.get("ORIG_HISTORIES", 0)

    def to_dataframe(self):
        """The particles as a pandas DataFrame, one column per variable and extra number."""
        import pandas
        data = {c: getattr(self, c) for c in COLUMN_NAMES[:10]}
        for i in range(self.extra_floats.shape[1]):
            data["extra_float_%d" % i] = self.extra_floats[:, i]
        for i in range(self.extra_longs.shape[1]):
            data["extra_long_%d" % i] = self.extra_longs[:, i]
        return pandas.DataFrame(data)


def _name(name):
    """The base name of a phase space given by its base name, by the name of either of its files
    (``NAME.IAEAheader``, ``NAME.IAEAphsp``: what tab completion gives), or as what ``read``
    gave."""
    if isinstance(name, PhaseSpace):
        name = name.name
    name = os.fspath(name)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    for extension in (_HEADER_EXTENSION, _PARTICLE_EXTENSION):
        # As the library takes an extension: after a '.' that does not lead the name.
        if name.endswith(extension) and len(name) > len(extension):
            name = name[:-len(extension)]
            break
    if not name:
        raise ValueError("a phase space needs a name")
    return name


class RangeError(IndexError, ValueError):
    """A start or a count outside what a phase space can hold: an IndexError and a ValueError
    alike."""


class PhaseSpaceWarning(UserWarning):
    """What the module warns of."""


class HistoriesNotCarriedWarning(PhaseSpaceWarning):
    """Particles picked by indexing are written: the histories of those left out were not
    carried to the next particle kept (``PhaseSpace.select`` carries them)."""


class OrigHistoriesMissingWarning(PhaseSpaceWarning):
    """A new phase space is written without ORIG_HISTORIES, which its header then counts as 0."""


_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _warn(message, category):
    """Warns of `message`, told at the caller's line outside the package."""
    frame, level = sys._getframe(1), 2
    while frame is not None and os.path.dirname(
            os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_DIR:
        frame, level = frame.f_back, level + 1
    warnings.warn(message, category, stacklevel=level)


# The largest particle number and count the files can hold.
_INT64_MAX = 2**63 - 1
_INT32_MAX = 2**31 - 1


def _particle_number(value, what, most=_INT64_MAX):
    """A start, count or share given, as a whole number from 0 to `most`."""
    number = int(value)
    if number > most:
        raise OverflowError("%s %d is beyond what a phase space holds (at most %d)"
                            % (what, number, most))
    if number < 0:
        raise RangeError("%s %d is negative%s" % (
            what, number, ": particles count from 0" if what == "start" else ""))
    return number


def _not_regular(path, mode):
    """The refusal of a file that is not a regular file, which a phase space cannot be in (and
    whose opening, for a FIFO, would wait for a writer)."""
    kind = "not a regular file"
    for is_kind, name in ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
                          (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                          (stat.S_ISSOCK, "a socket")):
        if is_kind(mode):
            kind = name
    return ValueError("%s is %s, not a regular file: a phase space is kept in regular files"
                      % (path, kind))


def _regular_status(path):
    """os.stat of the file `path` (which waits on nothing), refused unless regular."""
    status = os.stat(path)
    if not stat.S_ISREG(status.st_mode):
        raise _not_regular(path, status.st_mode)
    return status


def _refuse_irregular(name):
    """Refuses a phase space whose existing files are not regular files, before any of them is
    opened. Files that cannot be looked at are left to the library, which says why."""
    for extension in (_HEADER_EXTENSION, _PARTICLE_EXTENSION):
        path = _file_name(name, extension)
        try:
            mode = os.stat(path).st_mode
        except (OSError, ValueError):
            continue
        if not stat.S_ISREG(mode):
            raise _not_regular(path, mode)


def _read_regular(path):
    """The bytes and permission bits of the regular file `path`, opened without waiting."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    try:
        status = os.fstat(fd)
        if not stat.S_ISREG(status.st_mode):
            raise _not_regular(path, status.st_mode)
        with os.fdopen(os.dup(fd), "rb") as f:
            return f.read(), stat.S_IMODE(status.st_mode)
    finally:
        os.close(fd)


class _Reading:
    """An open source being read: the header, and the range of particles chosen."""

    def __init__(self, name, start, count, share, part=None):
        self.name = _name(name)
        _refuse_irregular(self.name)
        self.source = _core.Source(self.name, _core.READ)
        try:
            self.files = [tuple(f) for f in self.source.files()]
            self.header = self.source.header()
            if part is not None:
                if share is not None or start or count is not None:
                    raise ValueError("give a part alone, without a share, a start or a count")
                self.first, self.count = self._part(part)
            else:
                self.first, self.count = self._select(start, count, share)
        except BaseException:
            self.source.close()
            raise

    # Particles looked at at a time while a part's bounds and histories are found.
    _SCAN = 1 << 16

    def _part(self, part):
        """First particle and count of part i of n, cut as iaea-phsp split cuts them, and the
        part's ORIG_HISTORIES put into the header."""
        index, n_parts = (operator.index(p) for p in part)
        if not 0 <= index < n_parts:
            raise IndexError("part %d of %d does not exist (parts count from 0)"
                             % (index, n_parts))
        header = self.header
        whole, partial = divmod(self.source.particle_file_size(), header["RECORD_LENGTH"])
        total = whole if header["FILE_TYPE"] == 1 else header["PARTICLES"]
        if total > whole:
            self._fail_at_end(whole, partial, 0, total)
        last = index == n_parts - 1
        # Each part is meant to begin at floor(i * N / n) and begins at the first particle from
        # there that begins a history, so that no history is cut in two.
        first = 0 if index == 0 else self._history_start(index * total // n_parts, total)
        end = total if last else self._history_start((index + 1) * total // n_parts, total)
        histories = max(header["ORIG_HISTORIES"], 0)
        numbered = INCREMENTAL_HISTORY_NUMBER in header["RECORD_CONTENTS"]["extra_long_types"]
        if numbered:
            # The histories its particles count, as far as ORIG_HISTORIES goes; the last part
            # takes what the others leave. Both need the counts of the particles before.
            before, through = self._histories_begun(first, first if last else end)
            given = min(before, histories)
            share = histories - given if last else min(through, histories) - given
        else:
            # The histories its particles begin, and its share, in proportion to its particles,
            # of those that left no particle; an input whose particles begin more histories than
            # it counts has them shared in proportion to the particles alone. The last part takes
            # what the others leave. Both need the histories begun in the whole file: a pass.
            before, through, begun = self._histories_begun(first, end, total)

            def scaled(h, k):
                return h * k // total if total else 0
            if begun <= histories:
                unseen = histories - begun
                if last:
                    share = histories - before - scaled(unseen, first)
                else:
                    share = through - before + scaled(unseen, end) - scaled(unseen, first)
            else:
                share = (histories - scaled(histories, first) if last
                         else scaled(histories, end) - scaled(histories, first))
        self.header = dict(header, ORIG_HISTORIES=share)
        self.source.set_record(first + 1)
        return first, end - first

    def _history_statuses(self, begin, end):
        """The history statuses of particles begin to end, a piece at a time, from a read of the
        whole particles into the same arrays."""
        self.source.set_record(begin + 1)
        arrays = None
        while begin < end:
            n = min(self._SCAN, end - begin)
            arrays = self.source.read(n, arrays)
            yield arrays["history"][:n]
            begin += n

    def _history_start(self, at, total):
        """The first particle from `at` on that begins a history, or `total`."""
        done = at
        for statuses in self._history_statuses(at, total):
            starts = np.flatnonzero(statuses > 0)
            if starts.size:
                return done + int(starts[0])
            done += len(statuses)
        return total

    def _histories_begun(self, first, end, total=None):
        """The histories begun before particle `first`, before `end`, and before `total` (when
        given, else `end`): a pass over the particles up to the last of those."""
        before = through = every = 0
        done = 0
        for statuses in self._history_statuses(0, end if total is None else total):
            begun = np.maximum(statuses, 0)
            n = len(statuses)
            before += int(begun[:min(max(first - done, 0), n)].sum(dtype=np.int64))
            through += int(begun[:min(max(end - done, 0), n)].sum(dtype=np.int64))
            every += int(begun.sum(dtype=np.int64))
            done += n
        return (before, through) if total is None else (before, through, every)

    def _select(self, start, count, share):
        header = self.header
        generator = header["FILE_TYPE"] == 1
        counted_by_header = count is None  # the particles to read are those PARTICLES counts
        whole, partial = divmod(self.source.particle_file_size(), header["RECORD_LENGTH"])
        if share is not None:
            if start:
                raise ValueError("give either a share or a start, not both")
            index, n_shares = (int(s) for s in share)
            if index > _INT32_MAX or n_shares > _INT32_MAX:
                raise OverflowError("share %d of %d: at most %d shares" % (index, n_shares,
                                                                          _INT32_MAX))
            if not 0 <= index < n_shares:
                raise IndexError("share %d of %d does not exist (shares count from 0)"
                                 % (index, n_shares))
            self.source.set_parallel(index + 1, n_shares)
            size = (whole if generator else header["PARTICLES"]) // n_shares
            first = 0 if generator else size * index
            count = size if count is None else _particle_number(count, "count")
            if not 0 <= count <= size:
                raise ValueError("a share holds %d particles, %d asked for" % (size, count))
        else:
            first = _particle_number(start, "start")
            if first > 0:
                self.source.set_record(first + 1)
            if count is None:
                count = (whole if generator else header["PARTICLES"]) - first
                if count < 0:
                    raise IndexError("start %d lies past the last particle" % first)
            count = _particle_number(count, "count")
        if first + count > whole:
            self._fail_at_end(whole, partial, first, count)
        if (counted_by_header and not generator and share is None and start == 0
                and whole > header["PARTICLES"]):
            warnings.warn("%s.IAEAphsp holds %d particles, its header counts %d: the first %d "
                          "are read" % (self.name, whole, header["PARTICLES"],
                                        header["PARTICLES"]), stacklevel=4)
        return first, count

    def _fail_at_end(self, whole, partial, first, count):
        # What the library says at the end of the file, for the message.
        reason = ""
        try:
            self.source.set_record(whole + 1)
            self.source.read(1)
        except (ValueError, IndexError) as error:
            reason = str(error).split("could not be read: ", 1)[-1]
        held = "%d particles" % whole + (" and part of one" if partial else "")
        raise ValueError("%s.IAEAphsp ends too soon: it holds %s, particles %d to %d (from 0) "
                         "were asked for%s" % (self.name, held, first, first + count - 1,
                                               " (" + reason + ")" if reason else ""))

    def phase_space(self, n, into=None):
        """The next n particles; with ``into``, the arrays of a piece of n particles or more read
        before, read into those arrays, which the piece then shares."""
        columns = self.source.read(n, into)
        if into is not None:
            columns = {c: array[:n] for c, array in columns.items()}
        return PhaseSpace(columns, self.header, self.name, self.source.messages, self.files)

    def close(self):
        self.source.close()


def read(name, start=0, count=None, share=None, part=None, *, format=None, z=None,
         orig_histories=None, orig_histories_from=None, strict=False):
    """Reads a phase space: the base name, as the library takes it, gives ``name.IAEAheader``
    and ``name.IAEAphsp`` (a name given with either extension is taken as the base name).

    An MCPL, EGS or TOPAS phase space (told by its name as ``convert`` tells it, or by
    ``format=`` with the names of ``FORMATS``) is read whole as the library's conversion into
    IAEA reads it: the arrays are bit for bit those a ``convert`` into IAEA and a ``read`` of
    the result give, the header has the same keys (its layout and texts the library's; its
    counts, CHECKSUM and statistics those of the particles read, the statistics summed here in
    double precision), and ``messages`` says what the reading lost.  ``z``,
    ``orig_histories``, ``orig_histories_from`` and ``strict`` are taken as ``convert`` takes
    them (``z`` is required from EGS); ``start``, ``count``, ``share`` and ``part`` are refused
    for such an input (ValueError).

    Reads all PARTICLES of the header, or ``count`` particles from particle ``start``, or part
    ``part=(i, n)`` of n, or share ``share=(i, n)`` of n; particles, parts and shares count
    from 0.  Returns a ``PhaseSpace``.

    A part is cut as ``iaea-phsp split`` cuts it, so that no history is cut in two: part i is
    meant to begin at particle floor(i * N / n) of the N particles and begins at the first
    particle from there that begins a history (part 0 at particle 0), running to where part
    i + 1 begins; together the n parts hold every particle once, and ``part=(i, n)`` is the
    tool's part i + 1.  Its header's ORIG_HISTORIES is the part's, as split gives it: with an
    incremental history number the histories its particles count; without one the histories
    its particles begin and, of the E histories of the header's H that left no particle, its
    share in proportion to its particles, floor(E * end / N) - floor(E * start / N) (a header
    counting fewer histories than the particles begin has its H shared in proportion to the
    particles alone); the last part takes what the others leave of H.  Finding the bounds reads
    from the particle meant to begin the part to the first that begins a history; the
    histories need counts of other particles too, which costs a pass over the file (up to the
    part's end with an incremental history number, the whole file without one).

    A share is cut as the library's ``iaea_set_parallel`` cuts it, by particle count alone:
    share i holds particles i * s to (i + 1) * s - 1, s = N // n; the remainder of the division
    falls into no share, and a share may begin in the middle of a history.

    Raises FileNotFoundError (or another OSError) for a file that cannot be opened, ValueError
    for a header the library refuses, for a particle file that ends too soon and for a file that
    is not a regular file (a FIFO, a device), IndexError for a range outside the phase space
    (``RangeError``, an IndexError and a ValueError, for a negative start or count),
    OverflowError for a start or count beyond 2**63 - 1.  Messages are the library's.
    """
    code = _core.FORMAT_IAEA if format is None else _format_code(format, "format", False)
    if format is None:
        told = _core.format_of_name(_path_text(name), True)
        if told != 0:
            code = told
    if code != _core.FORMAT_IAEA:
        if start or count is not None or share is not None or part is not None:
            raise ValueError("an MCPL, EGS or TOPAS phase space is read whole: start, count, "
                             "share and part are for IAEA phase spaces")
        return _read_foreign(_path_text(name), code, z, orig_histories, orig_histories_from,
                             strict)
    for given, keyword in ((z, "z"), (orig_histories, "orig_histories"),
                           (orig_histories_from, "orig_histories_from")):
        if given is not None:
            raise ValueError("%s= is for MCPL, EGS and TOPAS phase spaces, not IAEA ones"
                             % keyword)
    reading = _Reading(name, start, count, share, part)
    try:
        return reading.phase_space(reading.count)
    finally:
        reading.close()


_TYPE_KEYS = ("PHOTONS", "ELECTRONS", "POSITRONS", "NEUTRONS", "PROTONS")
_TYPE_NAMES = ("photon", "electron", "positron", "neutron", "proton")


def _read_foreign(name, code, z, orig_histories, orig_histories_from, strict):
    """A PhaseSpace of the MCPL, EGS or TOPAS phase space `name`, of format `code`."""
    if not name:
        raise ValueError("a phase space needs a name")
    z_value, histories = _input_options(code, z, orig_histories, orig_histories_from)
    for path in _format_files(name, code):
        try:
            mode = os.stat(path).st_mode
        except (OSError, ValueError):
            continue
        if not stat.S_ISREG(mode):
            raise _not_regular(path, mode)
    source = _core.Foreign(name, code, z_value, histories, orig_histories_from, bool(strict))
    try:
        header = source.header()
        columns = source.read_all()
        report = source.report(False)
    finally:
        source.close()
    types = columns["type"]
    header["PARTICLES"] = int(types.size)
    header["CHECKSUM"] = int(types.size) * header["RECORD_LENGTH"]
    stats = {}
    weight = columns["weight"].astype(np.float64)
    energy = np.abs(columns["energy"].astype(np.float64))
    for t, (key, type_name) in enumerate(zip(_TYPE_KEYS, _TYPE_NAMES), 1):
        of_type = types == t
        header[key] = int(np.count_nonzero(of_type))
        if not header[key]:
            continue
        w, e = weight[of_type], energy[of_type]
        total = float(w.sum())
        stats[type_name] = {"weight": total, "min_weight": float(w.min()),
                            "max_weight": float(w.max()),
                            "mean_energy": float((w * e).sum()) / total if total > 0 else 0.0,
                            "min_energy": float(e.min()), "max_energy": float(e.max())}
    header["STATISTICAL_INFORMATION_PARTICLES"] = stats
    geometry = {}
    for coordinate in ("x", "y", "z"):
        if header["RECORD_CONTENTS"][coordinate] == 1 and types.size:
            values = columns[coordinate].astype(np.float64)
            geometry[coordinate] = (float(values.min()), float(values.max()))
    header["STATISTICAL_INFORMATION_GEOMETRY"] = geometry
    messages = "" if report == "nothing lost\n" else report
    return PhaseSpace(columns, header, name, messages)


def _input_options(code, z, orig_histories, orig_histories_from):
    """The z and ORIG_HISTORIES of an input of format `code` as the library takes them (-1:
    none given), the arguments checked as ``convert`` checks them."""
    if code == _core.FORMAT_EGS and z is None:
        raise ValueError("an EGS phase space holds no z: give z=, the plane of its particles "
                         "(cm)")
    z_value = None
    if z is not None:
        z_value = float(z)
        if not np.isfinite(z_value) or abs(z_value) > np.finfo(np.float32).max:
            raise ValueError("z=%r is not a finite 32-bit number" % (z,))
    histories = -1 if orig_histories is None else _whole_number(orig_histories,
                                                                "orig_histories")
    if histories > _INT64_MAX:
        raise OverflowError("orig_histories %d is beyond what a phase space holds (at most %d)"
                            % (histories, _INT64_MAX))
    if orig_histories is not None and orig_histories_from is not None:
        raise ValueError("give orig_histories or orig_histories_from, not both: the number "
                         "given is the output's original histories, whatever the input says")
    if orig_histories_from is not None and not isinstance(orig_histories_from, str):
        raise TypeError("orig_histories_from needs the text of a stat:sum key, not %s"
                        % type(orig_histories_from).__name__)
    if orig_histories_from is not None and not _STAT_SUM_KEY.fullmatch(orig_histories_from):
        raise ValueError("orig_histories_from=%r: a stat:sum key is 1 to 64 letters, digits and _ "
                         "beginning with a letter" % (orig_histories_from,))
    return z_value, histories


def chunks(name, size, start=0, count=None, share=None, reuse=False, part=None):
    """Yields the particles that ``read`` with the same arguments gives, as ``PhaseSpace``
    pieces of at most ``size`` particles, reading each piece when it is asked for. The phase
    space is opened (and its errors raised) at the call; it is closed when the pieces are all
    taken or the iterator is dropped.

    A loop over the pieces holds two of them at a time: the one it still holds while the next is
    read. With ``reuse`` true, each piece is read into the arrays of the piece before, which it
    overwrites, so that the walk holds one piece's memory; a piece is then good until the next
    is asked for, and one to keep must be copied."""
    size = int(size)
    if size <= 0:
        raise ValueError("chunks need a positive size")
    return _pieces(_Reading(name, start, count, share, part), size, bool(reuse))


def _pieces(reading, size, reuse):
    try:
        left = reading.count
        arrays = None  # of the first piece, which later ones reuse
        while left > 0:
            n = min(size, left)
            left -= n
            if not reuse:
                # No reference is kept here: while the next piece is read, only the caller's
                # holds the one before.
                yield reading.phase_space(n)
                continue
            piece = reading.phase_space(n, arrays)
            if arrays is None:
                arrays = {c: getattr(piece, c) for c in COLUMN_NAMES}
            yield piece
    finally:
        reading.close()


def header(name):
    """The header of a phase space as ``read`` gives it, without reading particles."""
    name = _name(name)
    _refuse_irregular(name)
    source = _core.Source(name, _core.READ)
    try:
        return source.header()
    finally:
        source.close()


def partitions(name, n):
    """The n parts of a phase space cut at starts of histories as ``read(part=(i, n))`` and
    ``iaea-phsp split`` cut them, as a list of (first particle, particles) pairs found by the
    library: only the records from each part's nominal start to the next start of a history are
    read, so the call costs little however large the file.  A part whose range holds no start
    of a history is empty; together the parts hold every particle once, in order."""
    n_parts = operator.index(n)
    if n_parts < 1:
        raise ValueError("a phase space is cut into 1 part or more, not %d" % n_parts)
    name = _name(name)
    _refuse_irregular(name)
    source = _core.Source(name, _core.READ)
    try:
        return [tuple(p) for p in source.partitions(n_parts)]
    finally:
        source.close()


# ---- writing ---------------------------------------------------------------------------------


def _file_name(name, extension):
    # The library appends the extension unless the name ends with it after a '.' that does not
    # lead the name.
    dot = name.rfind(".", 1)
    return name if dot > 0 and name[dot:] == extension else name + extension


# What a temporary name adds to the part it takes from the final name.
_NAME_MAX = 255  # bytes of a file name, where the file system does not tell


def _temporary_name(name, extensions=(_HEADER_EXTENSION, _PARTICLE_EXTENSION)):
    """A name beside `name` for files that take `name` once they are whole: a dot, the final
    name's last part, the process and a random tag. The part of the final name is shortened
    where the temporary name, with any of `extensions`, would not fit the file system or the
    library."""
    directory, base = os.path.split(name)
    tag = ".%d.%s.tmp" % (os.getpid(), os.urandom(4).hex())
    longest_extension = max(len(os.fsencode(e)) for e in extensions)
    try:
        name_max = os.pathconf(directory or ".", "PC_NAME_MAX")
    except (OSError, ValueError):
        name_max = _NAME_MAX

    def fits(stem):
        part = os.fsencode("." + stem + tag)
        whole = os.fsencode(os.path.join(directory, "." + stem + tag))
        return (len(part) + longest_extension <= name_max
                and len(whole) + longest_extension <= _core.MAX_FILE_NAME)

    stem = base
    while stem and not fits(stem):
        stem = stem[:-1]
    return os.path.join(directory, "." + stem + tag)


def _cleaning(operation, *args):
    """Runs a step of the clean-up after a failure, once more when it fails: it follows a failure
    already, and a file left behind or uncut is worse than a second try."""
    try:
        operation(*args)
    except OSError:
        operation(*args)


def _check_output_names(*paths):
    """Refuses, before anything is written, file names that the library or the file system
    cannot take."""
    for path in paths:
        if "\0" in path:
            raise ValueError("a phase-space name cannot hold a NUL character")
        if len(os.fsencode(path)) > _core.MAX_FILE_NAME:
            raise ValueError("phase-space file name longer than %d bytes: %s"
                             % (_core.MAX_FILE_NAME, path))
        directory, part = os.path.split(path)
        try:
            name_max = os.pathconf(directory or ".", "PC_NAME_MAX")
        except (OSError, ValueError):
            name_max = _NAME_MAX
        if len(os.fsencode(part)) > name_max:
            raise OSError(errno.ENAMETOOLONG, os.strerror(errno.ENAMETOOLONG), path)


def _files_of(phase_space):
    """(device, inode) of the files of a phase space given as a base name or read into a
    ``PhaseSpace``; none for a header dictionary or arrays."""
    if isinstance(phase_space, PhaseSpace):
        return getattr(phase_space, "_files", frozenset())
    if phase_space is None or isinstance(phase_space, dict):
        return frozenset()
    name = _name(phase_space)
    files = set()
    for extension in (_HEADER_EXTENSION, _PARTICLE_EXTENSION):
        try:
            status = os.stat(_file_name(name, extension))
        except (OSError, ValueError):
            continue
        files.add((status.st_dev, status.st_ino))
    return frozenset(files)


def _described(phase_space):
    if isinstance(phase_space, PhaseSpace):
        return phase_space.name or "(arrays)"
    if phase_space is None or isinstance(phase_space, dict):
        return "(a header)"
    return _name(phase_space)


def _template_header(like):
    if like is None:
        return None
    if isinstance(like, PhaseSpace):
        return like.header
    if isinstance(like, dict):
        return like
    return header(like)


def _layout(template, particles, constants, extra_floats, extra_longs):
    """The constants and extra meaning codes of a new phase space."""
    if constants is None:
        constants = dict(template["RECORD_CONSTANT"]) if template else {}
    constants = {str(k): float(v) for k, v in constants.items()}
    unknown = set(constants) - set(VARIABLES)
    if unknown:
        raise ValueError("no such variable: %s (variables: %s)"
                         % (", ".join(sorted(unknown)), ", ".join(VARIABLES)))
    contents = template["RECORD_CONTENTS"] if template else None

    def codes(given, kind):
        if given is None:
            if contents is not None:
                return list(contents["extra_%s_types" % kind])
            column = _get(particles, "extra_" + kind + "s")
            if column is None:
                return []
            column = np.asarray(column)
            return [0] * (column.shape[1] if column.ndim == 2 else 1)
        if isinstance(given, (int, np.integer)):
            return [0] * int(given)
        return [int(c) for c in given]

    return constants, codes(extra_floats, "float"), codes(extra_longs, "long")


def _get(particles, column):
    if isinstance(particles, dict):
        return particles.get(column)
    value = getattr(particles, column, None)
    if value is None and hasattr(particles, "keys") and column in particles.keys():
        value = particles[column]
    return value


def _int32_column(value, column):
    array = np.asarray(value)
    if array.dtype.kind not in "iub":
        raise TypeError("%s needs integers, not %s" % (column, array.dtype))
    if array.size and array.dtype.itemsize >= 4 and array.dtype != np.int32:
        if array.min() < -2**31 or array.max() >= 2**31:
            raise ValueError("%s holds values beyond the 32-bit range" % column)
    return array.astype(np.int32, copy=False)


def _float32_column(value, column):
    array = np.asarray(value)
    if array.dtype.kind not in "fiub":
        raise TypeError("%s needs numbers, not %s" % (column, array.dtype))
    return array.astype(np.float32, copy=False)


def _columns(particles, constants, n_floats, n_longs):
    """The arrays the library's writer takes, checked and converted."""
    type_ = _get(particles, "type")
    energy = _get(particles, "energy")
    if type_ is None or energy is None:
        raise ValueError("particles need at least a type and an energy")
    type_ = _int32_column(type_, "type")
    if type_.ndim != 1:
        raise ValueError("type needs one entry per particle")
    n = len(type_)
    if n and np.bitwise_or.reduce(type_) & ~127:
        # The type byte carries 0 to 127; its sign is the sign of w. Any other int32 sets a bit
        # above those seven, and one pass finds it.
        raise ValueError("type holds values outside 0 to 127 (1 photon .. 5 proton)")
    out = {"type": type_}

    def one_per_particle(array, column):
        if array.ndim == 0:
            array = np.broadcast_to(array, (n,))
        if array.shape != (n,):
            raise ValueError("%s has %s entries, type %d" % (column, array.shape, n))
        return np.ascontiguousarray(array)

    out["energy"] = one_per_particle(_float32_column(energy, "energy"), "energy")
    if np.any(out["energy"] < 0):
        # The sign of the stored energy marks a new history.
        raise ValueError("energy holds negative values")
    for variable in VARIABLES:
        value = _get(particles, variable)
        if value is None:
            if variable not in constants:
                raise ValueError("the layout stores %s, but the particles have none; make it a "
                                 "constant or give it" % variable)
            value = np.float32(constants[variable])
        out[variable] = one_per_particle(_float32_column(value, variable), variable)
    history = _get(particles, "history")
    history = np.int32(1) if history is None else _int32_column(history, "history")
    out["history"] = one_per_particle(history, "history")
    for column, width, convert in (("extra_floats", n_floats, _float32_column),
                                   ("extra_longs", n_longs, _int32_column)):
        value = _get(particles, column)
        if value is None:
            if width:
                raise ValueError("the layout has %d %s, the particles have none"
                                 % (width, column.replace("_", " ")))
            value = np.zeros((n, 0), np.int32)
        array = convert(value, column)
        if array.ndim == 1 and width == 1:
            array = array.reshape(n, 1) if array.shape == (n,) else array
        if array.shape != (n, width):
            raise ValueError("%s needs %d columns and one row per particle, not shape %s"
                             % (column, width, array.shape))
        out[column] = np.ascontiguousarray(array)
    return out


def _refuse_over_inputs(paths, inputs):
    """Refuses an output, of `paths`, that is one of the files `inputs` maps (device and inode)
    to what they belong to."""
    for path in paths:
        try:
            status = os.stat(path)
        except (OSError, ValueError):
            continue
        what = inputs.get((status.st_dev, status.st_ino))
        if what is not None:
            raise ValueError("%s is a file of %s: a phase space cannot be written over what it "
                             "is made from" % (path, what))


def _whole_number(value, what):
    """A count of histories given, as a whole number not below 0."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s needs a whole number, not %s" % (what, type(value).__name__)) from None
    if number < 0:
        raise ValueError("%s cannot be negative: %d" % (what, number))
    return number


# u^2 + v^2 of float32 cosines of a unit vector may pass 1 by a few units of rounding: the
# tolerance of iaea-phsp check.
DIRECTION_TOLERANCE = 1e-6


def _check_particles(c, constants, w_given):
    """Raises ValueError, naming the first particle (from 0) and column, for what a phase space
    must not hold: a type other than 1 to 5, an energy, weight or position that is not finite, a
    negative weight, u^2 + v^2 above 1 + DIRECTION_TOLERANCE, or a given w whose magnitude does
    not go with u and v.  The variables a layout keeps constant are checked as the constant."""
    def column(v):
        return np.array([constants[v]], np.float32) if v in constants else c[v]
    w = column("w") if w_given and "w" not in constants else None
    i, _ = _core.first_fault(c["type"], c["energy"], column("weight"), column("x"), column("y"),
                             column("z"), column("u"), column("v"), w, DIRECTION_TOLERANCE)
    if i >= 0:
        # The particle at fault alone, for the words of its first fault.
        _check_block({k: c[k][i:i + 1] for k in ("type", "energy") + VARIABLES}, i, constants,
                     w_given)


def _check_block(c, first, constants, w_given):
    """The checks of _check_particles on the particles `c`, which begin at particle `first`."""
    n = len(c["type"])
    value = {v: np.broadcast_to(np.float32(constants[v]) if v in constants else c[v], (n,))
             for v in VARIABLES}
    u, v = value["u"].astype(np.float64), value["v"].astype(np.float64)
    across = u * u + v * v
    # (the particles at fault, column, what is wrong with particle i), in the order a
    # particle's faults are told.
    checks = [
        ((c["type"] < 1) | (c["type"] > len(TYPE_NAMES)), "type",
         lambda i: "type %d is not 1 to 5 (1 photon .. 5 proton)" % c["type"][i]),
        (~np.isfinite(c["energy"]), "energy",
         lambda i: "energy %.9g is not finite" % c["energy"][i]),
        (~(np.isfinite(value["weight"]) & (value["weight"] >= 0)), "weight",
         lambda i: "weight %.9g is negative or not finite" % value["weight"][i]),
    ]
    for position in ("x", "y", "z"):
        checks.append((~np.isfinite(value[position]), position,
                       lambda i, p=position: "%s %.9g is not finite" % (p, value[p][i])))
    checks.append((~(across <= 1 + DIRECTION_TOLERANCE), "u, v",
                   lambda i: "u %.9g and v %.9g: u^2 + v^2 = %.9g is above 1 + %g"
                   % (u[i], v[i], across[i], DIRECTION_TOLERANCE)))
    if w_given and "w" not in constants:
        w = c["w"].astype(np.float64)
        whole = w * w + across
        checks.append((~(np.abs(whole - 1) <= DIRECTION_TOLERANCE), "w",
                       lambda i: "w %.9g does not go with u %.9g and v %.9g: w^2 + u^2 + v^2 "
                       "= %.9g, not 1 within %g" % (w[i], u[i], v[i], whole[i],
                                                    DIRECTION_TOLERANCE)))
    # The first particle at fault, and its first fault.
    firsts = [int(bad.argmax()) if bad.any() else n for bad, _, _ in checks]
    i = min(firsts)
    if i < n:
        _, column, told = checks[firsts.index(i)]
        raise ValueError("particle %d (from 0), %s: %s; nothing was written (validate=False "
                         "writes it as it is)" % (first + i, column, told(i)))


class Writer:
    """Writes a phase space piece by piece in constant memory; a context manager.

    ``Writer(name, like=None, constants=None, extra_floats=None, extra_longs=None,
    header=None, append=False, orig_histories=None, title=None, overwrite=False,
    validate=True)``.  The layout comes from the template ``like`` (a base name, a
    ``PhaseSpace`` or a header dictionary), else from a ``PhaseSpace`` given to the first
    ``write``, else from the particles of the first ``write`` (every variable stored, as many
    extra numbers as they carry, meaning code 0).  Given
    explicitly: ``constants`` ({"z": 80.0} makes z a constant of the header), ``extra_floats``
    and ``extra_longs`` (lists of meaning codes, or counts), and ``header``, a dictionary of
    descriptive keywords (TITLE, IAEA_INDEX, ORIG_HISTORIES, the cut-offs and the texts) over
    those of the template (``orig_histories`` and ``title`` are short for two of them).  The
    statistics are computed by the library as it writes.  A new phase space whose
    ORIG_HISTORIES neither these nor the template give warns (``OrigHistoriesMissingWarning``):
    its header would count 0 histories.

    Each ``write`` checks its particles before any of them is written (unless ``validate`` is
    false): types 1 to 5, energies, weights and positions finite, weights not negative,
    u^2 + v^2 at most 1 + 1e-6 (the tolerance of ``iaea-phsp check``) and a given w whose
    w^2 + u^2 + v^2 is 1 within the same (the file keeps only w's sign).  A failure raises
    ValueError naming the first bad particle (from 0 among those given) and its column, and the
    writer is dropped.  Writing a copy made by indexing (``ps[mask]``) warns
    (``HistoriesNotCarriedWarning``): ``ps.select(mask)`` keeps the histories whole.

    An existing phase space of the name (either of its files) is not replaced unless
    ``overwrite`` is true: FileExistsError at the Writer's making, and again at ``close`` should
    one have appeared meanwhile.

    A new phase space is written under a temporary name beside the final one.  At ``close`` both
    files take their final names as one step: where a phase space of that name exists, its two
    files are kept until both renames have succeeded, and a failed rename gives both back.  A
    crash of the process (or of the machine) between the two renames can still leave, for that
    instant, the new particle file under the old header; ``iaea-phsp check`` reports such a pair.
    If anything fails, or the ``with`` block raises, nothing is left and an existing phase space
    of that name is untouched.  An existing phase space is not replaced while another process
    writes it, nor by a user whom its files' permissions do not let write them; and no output
    may be a file of the template or of the phase space the particles were read from.

    With ``append=True`` particles go to the end of an existing phase space, in its layout, and
    ``orig_histories`` is added to its ORIG_HISTORIES (the histories simulated for the
    particles added); a failure cuts its particle file back and gives its header back its
    bytes.  The header is kept in a copy beside it while the append lasts, so that it can be
    given back even when the disk is full.

    Failures raise OSError with the error number and the library's words, also when a file
    could not be written in full only at its last flush.
    """

    def __init__(self, name, like=None, constants=None, extra_floats=None, extra_longs=None,
                 header=None, append=False, orig_histories=None, title=None, overwrite=False,
                 validate=True):
        self._closed = True  # nothing to drop until there is something
        self.name = _name(name)
        self._header_file = _file_name(self.name, _HEADER_EXTENSION)
        self._particle_file = _file_name(self.name, _PARTICLE_EXTENSION)
        _check_output_names(self._header_file, self._particle_file)
        self._inputs = {}  # (device, inode) of each file read: what it belongs to
        self._template = _template_header(like)
        self._template_given = like is not None
        self._options = (constants, extra_floats, extra_longs)
        self._descriptions = dict(header or {})
        self._added_histories = None  # what an append adds to ORIG_HISTORIES
        if orig_histories is not None and append:
            self._added_histories = _whole_number(orig_histories, "orig_histories")
        elif orig_histories is not None:
            self._descriptions["ORIG_HISTORIES"] = orig_histories
        if title is not None:
            self._descriptions["TITLE"] = title
        self._append = append
        self._overwrite = bool(overwrite)
        self._validate = bool(validate)
        self._source = None
        self._temporary = None
        self._header_copy = None
        self._saved_size = None  # of an appended particle file, once the library has it
        self._layout = None
        self._codes = None  # the meaning codes of the extra numbers of a new phase space
        self._take_inputs(_files_of(like), "the template %s" % _described(like))
        if not append:
            self._refuse_existing()
        self._closed = False
        if append:
            try:
                self._open_append()
            except BaseException:
                self.abort()
                raise

    # -- what may be written over

    def _take_inputs(self, files, what):
        """Counts `files` among the files read, and refuses an output that is one of them."""
        if not files:
            return
        for file in files:
            self._inputs.setdefault(file, what)
        _refuse_over_inputs((self._header_file, self._particle_file), self._inputs)

    def _refuse_existing(self):
        """Refuses to replace an existing phase space (either file, a link too) unless told to."""
        if self._overwrite:
            return
        for path in (self._header_file, self._particle_file):
            if os.path.lexists(path):
                raise FileExistsError(errno.EEXIST, "it exists; nothing was replaced "
                                      "(overwrite=True replaces it)", path)

    def _refuse_replacing(self):
        """Refuses existing outputs that another process writes or the user may not write."""
        for path in (self._particle_file, self._header_file):
            refusal = _core.may_replace(path)
            if refusal == _core.LOCKED:
                raise OSError(errno.EBUSY, "another process is writing it; nothing was replaced",
                              path)
            if refusal == _core.NOT_WRITABLE:
                raise OSError(errno.EACCES, "its permissions do not let you write it; nothing "
                              "was replaced", path)

    # -- opening

    def _open_append(self):
        if self._template_given or any(o is not None for o in self._options):
            raise ValueError("particles are appended in the phase space's own layout")
        saved, mode = _read_regular(self._header_file)
        _regular_status(self._particle_file)
        # The header's bytes, kept beside it, can be given back even on a full disk.
        copy = _temporary_name(self.name) + _HEADER_EXTENSION
        _core.create_file(copy, saved, mode)
        self._header_copy = copy
        self._saved_header = saved
        self._source = _core.Source(self.name, _core.APPEND)
        # What the append starts from, read under the library's lock.
        self._saved_size = _regular_status(self._particle_file).st_size
        current, _ = _read_regular(self._header_file)
        if current != saved:
            # Another process changed the header between the copy and the lock: keep its bytes.
            self._saved_header = current
            self._header_copy = None
            _core.remove_file(copy)
            _core.create_file(copy, current, mode)
            self._header_copy = copy
        current = self._source.header()
        self._layout = (current["RECORD_CONSTANT"],
                        len(current["RECORD_CONTENTS"]["extra_float_types"]),
                        len(current["RECORD_CONTENTS"]["extra_long_types"]))
        if self._added_histories is not None:
            self._descriptions["ORIG_HISTORIES"] = (current["ORIG_HISTORIES"]
                                                    + self._added_histories)
        if self._descriptions:
            self._source.set_descriptions(self._descriptions)

    def _plan_new(self, particles):
        """The layout of a new phase space, from the template, the options or the particles."""
        if self._template is None and isinstance(particles, PhaseSpace) and particles.header:
            # What read gave keeps its own layout and header unless told otherwise.
            self._template = particles.header
        constants, float_types, long_types = _layout(self._template, particles, *self._options)
        self._codes = (float_types, long_types)
        self._layout = (constants, len(float_types), len(long_types))

    def _open_new(self):
        """Opens the new phase space under its temporary name, once its first particles passed
        their checks."""
        self._refuse_replacing()
        constants = self._layout[0]
        float_types, long_types = self._codes
        descriptions = {}
        if self._template:
            descriptions.update((k, v) for k, v in self._template.items()
                                if not isinstance(v, dict))
        descriptions.update(self._descriptions)
        self._temporary = _temporary_name(self.name)
        source = _core.Source(self._temporary, _core.WRITE)
        self._source = source
        source.set_layout([(VARIABLES.index(k), v) for k, v in constants.items()],
                          float_types, long_types)
        source.set_descriptions(descriptions)
        if not descriptions.get("ORIG_HISTORIES"):
            if "ORIG_HISTORIES" not in self._descriptions:
                _warn("no ORIG_HISTORIES for %s: its header will count 0 original histories; "
                      "give orig_histories=" % self.name, OrigHistoriesMissingWarning)

    # -- writing

    def write(self, particles):
        """Writes the particles (anything with the array names of a ``PhaseSpace``, as
        attributes or keys) after those written before, once they passed their checks."""
        if self._closed:
            raise ValueError("the writer of %s is closed" % self.name)
        try:
            if isinstance(particles, PhaseSpace):
                self._take_inputs(getattr(particles, "_files", ()), "the phase space %s, which "
                                  "the particles were read from" % particles.name)
                if not particles.histories_carried:
                    _warn("the particles of %s were picked by indexing, which leaves the "
                          "histories of the particles left out uncarried: a particle whose "
                          "history began with one of them joins the history before; "
                          "PhaseSpace.select(mask) carries them" % (particles.name or "arrays"),
                          HistoriesNotCarriedWarning)
            if self._layout is None:
                self._plan_new(particles)
            constants, n_floats, n_longs = self._layout
            c = _columns(particles, constants, n_floats, n_longs)
            if self._validate:
                _check_particles(c, constants, _get(particles, "w") is not None)
            if self._source is None:
                self._open_new()
            self._source.write(c["history"], c["type"], c["energy"], c["weight"], c["x"],
                               c["y"], c["z"], c["u"], c["v"], c["w"], c["extra_floats"],
                               c["extra_longs"])
        except OSError as error:
            self.abort()
            raise self._about_final_names(error) from None
        except BaseException:
            self.abort()
            raise

    def copy(self, name):
        """Writes the particles of the phase space `name` after those written before, its
        records as they stand (the library's record copy, nothing decoded), with their history
        statuses; its layout must be the writer's (ValueError), which a writer that has written
        nothing yet takes from it unless a template gave one."""
        if self._closed:
            raise ValueError("the writer of %s is closed" % self.name)
        try:
            name = _name(name)
            _refuse_irregular(name)
            source = _core.Source(name, _core.READ)
            try:
                self._take_inputs([tuple(f) for f in source.files()],
                                  "the phase space %s, which is copied" % name)
                part = source.header()
                if self._layout is None:
                    if self._template is None:
                        self._template = part
                    self._plan_new({})
                if self._source is None:
                    self._open_new()
                written = self._source.header()
                for key in ("RECORD_CONTENTS", "RECORD_CONSTANT"):
                    if part[key] != written[key]:
                        raise ValueError("%s differs from %s in %s (%s against %s): records are "
                                         "copied between phase spaces of one layout"
                                         % (name, self.name, key, part[key], written[key]))
                self._source.copy_from(source, part["PARTICLES"])
            finally:
                source.close()
        except OSError as error:
            self.abort()
            raise self._about_final_names(error) from None
        except BaseException:
            self.abort()
            raise

    def close(self):
        """Writes the header and gives the files their names. Raises OSError, leaving nothing
        behind, when a file could not be written in full or the names cannot be given."""
        if self._closed:
            return
        try:
            if self._source is None:
                if self._layout is None:
                    self._plan_new({})
                self._open_new()
            self._source.close()
            if not self._append:
                self._refuse_existing()
                self._refuse_replacing()
                _core.replace_all([
                    (self._temporary + _PARTICLE_EXTENSION, self._particle_file),
                    (self._temporary + _HEADER_EXTENSION, self._header_file)])
                # An old file whose removal failed is left under the temporary name.
                self._closed = True
                self._remove_temporaries()
            self._closed = True
        except OSError as error:
            self.abort()
            raise self._about_final_names(error) from None
        except BaseException:
            self.abort()
            raise
        if self._header_copy is not None:
            try:
                _cleaning(_core.remove_file, self._header_copy)
            except OSError as error:
                warnings.warn("the append is done, but the copy of the header before it is "
                              "left: %s" % error, stacklevel=2)

    def _remove_temporaries(self):
        for extension in (_PARTICLE_EXTENSION, _HEADER_EXTENSION):
            try:
                _cleaning(_core.remove_file, self._temporary + extension)
            except OSError as error:
                warnings.warn("%s is left: %s" % (self._temporary + extension, error),
                              stacklevel=3)

    def _about_final_names(self, error):
        """The OSError `error` with the temporary names in it told as the final ones, which are
        the names the caller knows."""
        if self._temporary is None or not isinstance(error.filename, str):
            return error
        names = {self._temporary + _PARTICLE_EXTENSION: self._particle_file,
                 self._temporary + _HEADER_EXTENSION: self._header_file,
                 self._temporary: self.name}
        if error.filename not in names:
            return error
        told = OSError(error.errno, (error.strerror or "").replace(self._temporary, self.name),
                       names[error.filename])
        told.__traceback__ = error.__traceback__
        return told

    def abort(self):
        """Drops what was written: removes a new phase space, cuts an appended one back."""
        if self._closed:
            return
        self._closed = True
        if self._source is not None:
            try:
                self._source.close()
            except OSError:
                pass
        if self._append:
            self._restore()
        elif self._temporary is not None:
            self._remove_temporaries()

    def _restore(self):
        """Gives an appended phase space back what it held before the append; raises OSError,
        naming the copy of the header kept, when it cannot."""
        copy = self._header_copy
        if self._saved_size is not None:
            _cleaning(_core.truncate_file, self._particle_file, self._saved_size)
            if _read_regular(self._header_file)[0] != self._saved_header:
                try:
                    _core.overwrite_file(self._header_file, self._saved_header)
                except OSError:
                    if copy is None:
                        raise
                    # On a full disk the header's old bytes come back with the copy's name.
                    try:
                        _core.replace_all([(copy, self._header_file)])
                    except OSError as error:
                        raise OSError(error.errno, "the header could not be given back its "
                                      "bytes; they are kept in %s" % copy,
                                      self._header_file) from error
        if copy is not None:
            try:
                _cleaning(_core.remove_file, copy)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self.abort()

    def __del__(self):
        if not getattr(self, "_closed", True):
            self.abort()


def write(name, particles, like=None, constants=None, extra_floats=None, extra_longs=None,
          header=None, orig_histories=None, title=None, overwrite=False, validate=True):
    """Creates the phase space ``name`` from arrays (a ``PhaseSpace``, a dict of arrays, or
    anything with those attribute names); layout and header as ``Writer`` takes them, with the
    template ``like`` (a base name or what ``read`` gave).  A missing ``history`` makes every
    particle a new history; ``orig_histories`` and ``title`` are short for those keywords of
    ``header`` (a new phase space without ORIG_HISTORIES warns).  The particles are checked
    first, as ``Writer.write`` checks them (``validate=False`` skips it).  An existing phase
    space of that name raises FileExistsError unless ``overwrite`` is true; none is replaced
    that is a file of an input, that another process writes or that the user may not write.
    Nothing is left under the name when the write fails."""
    if isinstance(particles, PhaseSpace):
        # An output that is a file of the particles' phase space is refused as such, before
        # it is refused for existing.
        base = _name(name)
        _refuse_over_inputs(
            (_file_name(base, _HEADER_EXTENSION), _file_name(base, _PARTICLE_EXTENSION)),
            dict.fromkeys(getattr(particles, "_files", ()), "the phase space %s, which the "
                          "particles were read from" % particles.name))
    with Writer(name, like, constants, extra_floats, extra_longs, header,
                orig_histories=orig_histories, title=title, overwrite=overwrite,
                validate=validate) as writer:
        writer.write(particles)


def append(name, particles, orig_histories=None, validate=True):
    """Adds particles to the end of an existing phase space, in its layout, and updates its
    header; ``orig_histories`` (the histories simulated for the particles added) is added to
    its ORIG_HISTORIES.  The particles are checked first, as ``Writer.write`` checks them.  A
    failure (an OSError) leaves the phase space as it was, byte for byte. Particles read from
    the phase space itself are refused (ValueError)."""
    with Writer(name, append=True, orig_histories=orig_histories, validate=validate) as writer:
        writer.write(particles)


# ---- pictures --------------------------------------------------------------------------------

# iaea_phsp.plot(name, output) draws the summary picture; iaea_phsp.plot.spectrum and the other
# panels draw one picture each (matplotlib is imported only when one is drawn).
from . import plot  # noqa: E402


# ---- converting ------------------------------------------------------------------------------

# The formats a conversion reads and writes, by the names iaea-phsp convert gives them; the last
# is read only.
FORMATS = {"iaea": _core.FORMAT_IAEA, "mcpl": _core.FORMAT_MCPL, "egs": _core.FORMAT_EGS,
           "topas": _core.FORMAT_TOPAS, "topas-ascii": _core.FORMAT_TOPAS_ASCII,
           "topas-limited": _core.FORMAT_TOPAS_LIMITED}

# The files of a phase space of each format that has two: the extensions its base name takes.
_PAIR_EXTENSIONS = {_core.FORMAT_IAEA: (_HEADER_EXTENSION, _PARTICLE_EXTENSION),
                    _core.FORMAT_TOPAS: (".header", ".phsp"),
                    _core.FORMAT_TOPAS_ASCII: (".header", ".phsp"),
                    _core.FORMAT_TOPAS_LIMITED: (".header", ".phsp")}
# The extensions that a name of a one-file format keeps on its temporary name, longest first;
# ".egsphsp" keeps what follows it too.
_SINGLE_EXTENSIONS = {_core.FORMAT_MCPL: (".mcpl.gz", ".mcpl"), _core.FORMAT_EGS: (".egsphsp",)}

# A key of an MCPL stat:sum comment.
_STAT_SUM_KEY = re.compile(r"[A-Za-z][A-Za-z0-9_]{0,63}")

# Particles converted at a time: the interpreter lock is released around each block.
_CONVERSION_BLOCK = 1 << 16


def _format_code(format_name, keyword, writing):
    """The library's code of the format named `format_name`, given as `keyword`."""
    if not isinstance(format_name, str) or format_name not in FORMATS:
        raise ValueError("%s=%r is no format; the formats are %s" % (
            keyword, format_name, ", ".join(repr(f) for f in FORMATS)))
    if writing and FORMATS[format_name] == _core.FORMAT_TOPAS_LIMITED:
        raise ValueError("%s='topas-limited': TOPAS Limited is read, never written" % keyword)
    return FORMATS[format_name]


def _path_text(name):
    name = os.fspath(name)
    return os.fsdecode(name) if isinstance(name, bytes) else name


def _split_extension(name, format_code):
    """The name of a phase space of format `format_code` cut into the part before its
    extension and the extension (empty when it has none)."""
    if format_code in _PAIR_EXTENSIONS:
        for extension in _PAIR_EXTENSIONS[format_code]:
            if name.endswith(extension) and len(name) > len(extension):
                return name[:-len(extension)], extension
        return name, ""
    base = os.path.basename(name)
    for extension in _SINGLE_EXTENSIONS[format_code]:
        at = base.find(extension, 1) if extension == ".egsphsp" else (
            len(base) - len(extension) if base.endswith(extension) else -1)
        if at > 0:
            cut = len(name) - len(base) + at
            return name[:cut], name[cut:]
    return name, ""


def _format_files(name, format_code):
    """The files a phase space of format `format_code` named `name` is kept in."""
    stem, extension = _split_extension(name, format_code)
    if format_code in _PAIR_EXTENSIONS:
        return [stem + e for e in _PAIR_EXTENSIONS[format_code]]
    return [stem + extension]


def _identities(paths):
    """(device, inode) of each existing file of `paths`, mapped to its name."""
    found = {}
    for path in paths:
        try:
            status = os.stat(path)
        except (OSError, ValueError):
            continue
        found[(status.st_dev, status.st_ino)] = path
    return found


def _refuse_existing_outputs(paths):
    for path in paths:
        if os.path.lexists(path):
            raise FileExistsError(errno.EEXIST, "it exists; nothing was replaced "
                                  "(overwrite=True replaces it)", path)


def _refuse_replacing_outputs(paths):
    """Refuses existing outputs that another process writes or the user may not write."""
    for path in paths:
        refusal = _core.may_replace(path)
        if refusal == _core.LOCKED:
            raise OSError(errno.EBUSY, "another process is writing it; nothing was replaced",
                          path)
        if refusal == _core.NOT_WRITABLE:
            raise OSError(errno.EACCES, "its permissions do not let you write it; nothing was "
                          "replaced", path)


def _userflags(userflags):
    """The library's convention code and extra long of the ``userflags`` keyword."""
    if userflags is None:
        return _core.USERFLAGS_DEFAULT, 0
    if userflags == "history":
        return _core.USERFLAGS_HISTORY, 0
    if userflags == "latch31":
        return _core.USERFLAGS_LATCH31, 0
    if isinstance(userflags, str) and userflags.startswith("extralong:"):
        index = userflags[len("extralong:"):]
        if index.isdigit() and len(index) == 1:
            return _core.USERFLAGS_EXTRALONG, int(index)
    raise ValueError("userflags=%r: give 'history', 'latch31' or 'extralong:I' with I the extra "
                     "long, 0 to 9" % (userflags,))


def convert(src, dst, *, to=None, from_format=None, z=None, orig_histories=None,
            orig_histories_from=None, userflags=None, strict=False, overwrite=False, quiet=True):
    """Converts the phase space ``src`` into ``dst``, between the formats of ``FORMATS``:
    "iaea", "mcpl" (``.mcpl``, ``.mcpl.gz``), "egs" (``.egsphsp1``, MODE0 and MODE2),
    "topas", "topas-ascii" and "topas-limited" (read only).  Each format is told by its name's
    extension (and, reading, by its files), or given: ``to`` for the output, ``from_format``
    for the input.  Returns the report of what did not carry over as a dictionary (the keys of
    ``iaea-phsp convert --json``); ``quiet=False`` also prints it in words on standard error.

    Options, as ``iaea-phsp convert`` takes them: ``z`` the plane (cm) of the particles of an
    EGS input, which holds none (required from EGS); ``orig_histories`` the original histories
    of the output, over what the input says; ``orig_histories_from`` the ``stat:sum`` key of an
    MCPL input that counts them (else ``iaea_orig_histories``); ``userflags`` how an MCPL
    output carries the history starts: "history", "latch31" or "extralong:I"; ``strict``
    refuses a particle the output cannot hold instead of skipping and counting it.

    Written as ``write`` writes: an existing output is not replaced unless ``overwrite`` is
    true (FileExistsError), nor one that another process writes or the user may not write; no
    output may be a file of the input (ValueError); the output is written under temporary names
    beside the final ones and takes them when whole; on any failure nothing is left.  Raises
    FileNotFoundError for a missing input, ValueError with the library's words for an input
    that is refused, OSError with the error number for a file that cannot be read or written.
    """
    src, dst = _path_text(src), _path_text(dst)
    if not src or not dst:
        raise ValueError("a conversion needs the names of its input and its output")
    from_code = (_format_code(from_format, "from_format", False) if from_format is not None
                 else _core.format_of_name(src, True))
    to_code = (_format_code(to, "to", True) if to is not None
               else _core.format_of_name(dst, False))
    if from_code == 0:
        candidates = [src] + [src + e for pair in _PAIR_EXTENSIONS.values() for e in pair]
        if not any(os.path.lexists(c) for c in candidates):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), src)
        raise ValueError("%s: its name tells no format; give from_format= (%s)"
                         % (src, ", ".join(repr(f) for f in FORMATS)))
    z_value, histories = _input_options(from_code, z, orig_histories, orig_histories_from)
    convention, extralong = _userflags(userflags)

    inputs = _format_files(src, from_code)
    for path in inputs:
        try:
            mode = os.stat(path).st_mode
        except (OSError, ValueError):
            continue
        if not stat.S_ISREG(mode):
            raise _not_regular(path, mode)
    stem, extension = _split_extension(dst, to_code)
    outputs = _format_files(dst, to_code)
    _check_output_names(*outputs)
    input_files = _identities(inputs)
    for path in outputs:
        try:
            status = os.stat(path)
        except (OSError, ValueError):
            continue
        if (status.st_dev, status.st_ino) in input_files:
            raise ValueError("%s is a file of %s, the input: a phase space cannot be written "
                             "over what it is made from" % (path, src))
    if not overwrite:
        _refuse_existing_outputs(outputs)
    _refuse_replacing_outputs(outputs)

    if to_code in _PAIR_EXTENSIONS:
        extensions = _PAIR_EXTENSIONS[to_code]
        temporary = _temporary_name(stem, extensions)
        written = temporary
        temporaries = [temporary + e for e in extensions]
    else:
        temporary = _temporary_name(stem, (extension or ".",))
        written = temporary + extension
        temporaries = [written]
    finals = dict(zip(temporaries, outputs))
    finals[written] = dst
    conversion = None
    try:
        conversion = _core.Conversion(src, written, from_code, to_code, z_value, histories,
                                      orig_histories_from, convention, extralong, bool(strict))
        while True:
            _, ended = conversion.step(_CONVERSION_BLOCK)
            if ended:
                break
        conversion.finish()
        report = json.loads(conversion.report(True))
        words = conversion.report(False)
        conversion.close()
        if not overwrite:
            _refuse_existing_outputs(outputs)
        _refuse_replacing_outputs(outputs)
        _core.replace_all(list(zip(temporaries, outputs)))
    except OSError as error:
        _drop_conversion(conversion, temporaries)
        raise _told_as_final(error, finals) from None
    except BaseException:
        _drop_conversion(conversion, temporaries)
        raise
    for path in temporaries:
        # An old file whose removal failed is left under the temporary name.
        try:
            _cleaning(_core.remove_file, path)
        except OSError as error:
            warnings.warn("%s is left: %s" % (path, error), stacklevel=2)
    if not quiet:
        sys.stderr.write(words if words.endswith("\n") else words + "\n")
    return report


def _drop_conversion(conversion, temporaries):
    """Frees a conversion that failed and removes what it wrote."""
    if conversion is not None:
        conversion.close()
    for path in temporaries:
        try:
            _cleaning(_core.remove_file, path)
        except OSError:
            pass


def _told_as_final(error, finals):
    """The OSError `error` with a temporary name in it told as its final one, the name the
    caller knows."""
    if not isinstance(error.filename, str) or error.filename not in finals:
        return error
    message = error.strerror or ""
    for temporary, final in finals.items():
        message = message.replace(temporary, final)
    told = OSError(error.errno, message, finals[error.filename])
    told.__traceback__ = error.__traceback__
    return told


# Weighted statistics of the particles (its own module: it reads through chunks and header).
from .statistics import stats  # noqa: E402
