"""Commissioning panels of a phase space, one function each; calling the module draws the summary.

``iaea_phsp.plot(name, output)`` draws the summary picture, as ``iaea_phsp.plotting.summary``
does.  Each panel function takes a phase space (a base name, read in pieces so that memory stays
bounded, or a ``PhaseSpace`` in memory), draws on a matplotlib Axes (``ax=``, else on a new
figure) and returns a ``Numbers`` with the numbers it drew:

- ``spectrum``: the weighted energy spectrum of each type, weight per MeV;
- ``fluence``: a map of the planar fluence (weight per cm^2), the fluence (weight / |w| per
  cm^2, |w| below 0.01 counted as 0.01) or the energy fluence of either (MeV per cm^2);
- ``profile``: x and y profiles of one of those through a point, with the 50 % points of the
  central value and the field size between them;
- ``mean_energy_radius``: the weighted mean energy of each type against r = sqrt(x^2 + y^2);
- ``angles``: the weight per steradian against the angle to the z axis, per type;
- ``energy_angle``: the weight per MeV per degree over energy and angle.

Options they share: ``type`` (a type's name as ``iaea_phsp.TYPE_NAMES`` gives it, its code, or
a list of them; all types when None), ``range`` (axis limits: a (low, high) pair for the
panel's horizontal axis, or a dict of pairs by axis: "energy" in MeV, "x", "y" and "r" in cm,
"angle" in degrees), ``bins`` (per axis), ``per_history`` (divided by ORIG_HISTORIES, which
must be above 0), ``max_particles`` (the first particles only) and ``progress`` (a line on
standard error after each piece of a phase space read by name).  Limits not given come from the
particles, in a first pass over them.
"""

import math
import os
import sys
import types as _module_types

import numpy as np

import iaea_phsp
from iaea_phsp import plotting

PANELS = ("spectrum", "fluence", "profile", "mean_energy_radius", "angles", "energy_angle")

# Units of the axes that ranges are given for.
AXIS_UNITS = {"energy": "MeV", "x": "cm", "y": "cm", "r": "cm", "angle": "degrees"}

# Below this |w|, a particle counts as crossing at |w| = 0.01 in a fluence: one crossing almost
# in the plane would otherwise weigh without bound.
SMALLEST_W = 0.01

# What each quantity of a map or profile sums per cm^2: its words, the unit of the sum, and
# whether it divides by |w| and multiplies by the energy.
QUANTITIES = {
    "planar_fluence": ("Planar fluence", "weight", False, False),
    "fluence": ("Fluence", "weight", True, False),
    "planar_energy_fluence": ("Planar energy fluence", "MeV", False, True),
    "energy_fluence": ("Energy fluence", "MeV", True, True),
}

# The upper limits an automatic angular range is rounded up to (degrees).
ROUND_ANGLES = (1, 2, 5, 10, 15, 20, 30, 45, 60, 90, 120, 150, 180)
# The share of the weight an automatic angular range holds, and the step it is found in.
ANGLE_SHARE = 0.999
ANGLE_STEP = 0.01

_CODES = {name: code for code, name in iaea_phsp.TYPE_NAMES.items()}


class Numbers:
    """The numbers a panel drew.

    ``panel`` is its name; ``edges`` maps each axis ("energy", "x", "y", "r", "angle") to its
    bin edges, in the units of ``units``; ``values`` maps each curve or map (a type's name, the
    names of the types summed joined by "+", "all", or for a profile "x" and "y") to its numpy
    array (a map indexed [horizontal bin, vertical bin]); ``quantity`` is the unit of the values
    and ``what`` names them where the unit does not (a fluence, a mean energy); ``clamped``
    counts the particles drawn whose |w| was raised to 0.01 (0 where the panel divides by no
    |w|); ``ax`` is the Axes drawn on.  A profile also has ``field`` ({"x": (left, right),
    ...}, the 50 % points, NaN where none is found), ``field_size`` and ``central`` (the central
    value of each profile).  ``csv()`` gives them as the text of a CSV file."""

    def __init__(self, panel, edges, units, values, quantity, ax, clamped=0, what="", **more):
        self.panel = panel
        self.what = what
        self.edges = edges
        self.units = units
        self.values = values
        self.quantity = quantity
        self.ax = ax
        self.clamped = clamped
        for key, value in more.items():
            setattr(self, key, value)

    def __repr__(self):
        return "<Numbers of %s: %s>" % (self.panel, ", ".join(self.values))

    def table(self):
        """The numbers as named columns: a list of column names (with units) and a list of the
        columns, one row per bin (for a map, the vertical bin running fastest)."""
        unit = _ascii(self.quantity)
        if self.panel == "profile":
            names = ["direction", "low (cm)", "high (cm)", "%s (%s)" % (self.what, unit)]
            columns = [[], [], [], []]
            for axis in ("x", "y"):
                edges = self.edges[axis]
                columns[0] += [axis] * (len(edges) - 1)
                columns[1] += list(edges[:-1])
                columns[2] += list(edges[1:])
                columns[3] += list(self.values[axis])
            return names, columns
        axes = list(self.edges)
        names, columns = [], []
        if len(axes) == 1:
            edges = self.edges[axes[0]]
            grids = [(edges[:-1], edges[1:])]
        else:
            first, second = (self.edges[a] for a in axes)
            low_1, low_2 = np.meshgrid(first[:-1], second[:-1], indexing="ij")
            high_1, high_2 = np.meshgrid(first[1:], second[1:], indexing="ij")
            grids = [(low_1.ravel(), high_1.ravel()), (low_2.ravel(), high_2.ravel())]
        for axis, (low, high) in zip(axes, grids):
            names += ["%s_low (%s)" % (axis, self.units[axis]),
                      "%s_high (%s)" % (axis, self.units[axis])]
            columns += [list(low), list(high)]
        for label, values in self.values.items():
            names.append("%s (%s)" % (" ".join(filter(None, (label, self.what))), unit))
            columns.append(list(np.ravel(values)))
        return names, columns

    def csv(self):
        """The numbers as the text of a CSV file: a header line naming the columns and their
        units, then one line per bin, numbers as Python writes floats (read back exactly)."""
        names, columns = self.table()
        lines = [",".join(names)]
        for row in zip(*columns):
            lines.append(",".join(c if isinstance(c, str) else repr(float(c)) for c in row))
        return "\n".join(lines) + "\n"


def _ascii(words):
    return words.replace("²", "^2")


# ---- the options ----------------------------------------------------------------------------


def type_codes(type):
    """The codes of the types `type` names (a name of TYPE_NAMES, a code, or a list of them);
    None for all types. ValueError for anything else."""
    if type is None:
        return None
    given = [type] if isinstance(type, (str, int, np.integer)) else list(type)
    codes = set()
    for entry in given:
        if isinstance(entry, str) and entry in _CODES:
            codes.add(_CODES[entry])
        elif (isinstance(entry, (int, np.integer)) and not isinstance(entry, (bool, np.bool_))
              and int(entry) in iaea_phsp.TYPE_NAMES):
            codes.add(int(entry))
        else:
            raise ValueError("%r is no particle type; the types are %s" % (
                entry, ", ".join(iaea_phsp.TYPE_NAMES.values())))
    if not codes:
        raise ValueError("type names no particle type; give one of %s, or None for all"
                         % ", ".join(iaea_phsp.TYPE_NAMES.values()))
    return tuple(sorted(codes))


def _limits(range, horizontal):
    """The limits `range` gives, by axis: a (low, high) pair stands for the axes `horizontal`,
    a dict names them."""
    if range is None:
        return {}
    if isinstance(range, dict):
        given = dict(range)
    else:
        given = {axis: range for axis in horizontal}
    limits = {}
    for axis, pair in given.items():
        if axis not in AXIS_UNITS:
            raise ValueError("range has no axis %r; the axes are %s" % (axis,
                                                                         ", ".join(AXIS_UNITS)))
        try:
            low, high = (float(v) for v in pair)
        except (TypeError, ValueError):
            raise ValueError("the range of %s must be two numbers, low and high, not %r"
                             % (axis, pair)) from None
        if not (math.isfinite(low) and math.isfinite(high) and low < high):
            raise ValueError("the range of %s must be two finite numbers, low below high, not "
                             "%r" % (axis, pair))
        limits[axis] = (low, high)
    return limits


def _quantity(quantity):
    if quantity not in QUANTITIES:
        raise ValueError("quantity=%r is none of %s" % (quantity, ", ".join(QUANTITIES)))
    return QUANTITIES[quantity]


class _Source:
    """The particles of the chosen types of a phase space given by name (read in pieces) or in
    memory, as float64 columns."""

    def __init__(self, phase_space, codes, max_particles, progress, panel):
        if max_particles is not None:
            max_particles = plotting.whole_number(max_particles, "max_particles")
        if isinstance(phase_space, iaea_phsp.PhaseSpace):
            self.memory = phase_space
            self.name = phase_space.name or "(arrays)"
            self.header = phase_space.header
            total = len(phase_space)
        else:
            self.memory = None
            self.name = iaea_phsp._name(phase_space)
            self.header = iaea_phsp.header(self.name)
            total = self.header["PARTICLES"]
        self.count = total if max_particles is None else min(max_particles, total)
        self.codes = codes
        self.progress = bool(progress)
        self.panel = panel

    def pieces(self, what):
        """Yields dicts of the columns type, energy, weight, x, y and w of the particles of the
        chosen types, piece after piece; `what` names the pass in the progress lines."""
        if self.memory is not None:
            yield self._columns(self.memory, self.count)
            return
        done = 0
        for piece in iaea_phsp.chunks(self.name, plotting.CHUNK, count=self.count, reuse=True):
            done += len(piece)
            yield self._columns(piece, len(piece))
            if self.progress:
                sys.stderr.write("%s, %s of %s: %d of %d particles\n" % (
                    self.panel, what, self.name, done, self.count))

    def _columns(self, piece, n):
        kinds = np.asarray(piece.type[:n])
        keep = slice(None) if self.codes is None else np.isin(kinds, self.codes)
        columns = {"type": kinds[keep]}
        for name in ("energy", "weight", "x", "y", "w"):
            columns[name] = np.asarray(getattr(piece, name)[:n])[keep].astype(np.float64)
        return columns

    def scale(self, per_history):
        """The factor of a per-history value (1 without `per_history`) and the words that
        follow the unit."""
        if not per_history:
            return 1.0, ""
        histories = self.header.get("ORIG_HISTORIES", 0)
        if not histories > 0:
            raise ValueError("per_history needs ORIG_HISTORIES above 0; %s has %d"
                             % (self.name, histories))
        return 1.0 / histories, " per original history"


def _angle(w):
    """The angle to the z axis in degrees."""
    return np.degrees(np.arccos(np.clip(w, -1.0, 1.0)))


def _rounded_angle(angle):
    """The first of ROUND_ANGLES at or above `angle`."""
    for limit in ROUND_ANGLES:
        if angle <= limit:
            return float(limit)
    return 180.0


def _automatic(source, limits, needed):
    """The limits of `needed` axes that `limits` does not give, from a pass over the particles:
    energy from 0 to the highest, x and y both over the span of x and y together (square bins),
    r from 0 to the largest, the angle from 0 to the one below which 99.9 % of the weight lies,
    rounded up."""
    missing = [axis for axis in needed if axis not in limits]
    if not missing:
        return dict(limits)
    low = {"energy": np.inf, "xy": np.inf}
    high = {"energy": -np.inf, "xy": -np.inf, "r": -np.inf}
    steps = int(round(180.0 / ANGLE_STEP))
    spread = np.zeros(steps)
    for columns in source.pieces("finding the ranges"):
        energy = columns["energy"][np.isfinite(columns["energy"])]
        if energy.size:
            low["energy"] = min(low["energy"], energy.min())
            high["energy"] = max(high["energy"], energy.max())
        xy = np.concatenate((columns["x"], columns["y"]))
        xy = xy[np.isfinite(xy)]
        if xy.size:
            low["xy"] = min(low["xy"], xy.min())
            high["xy"] = max(high["xy"], xy.max())
        r = np.hypot(columns["x"], columns["y"])
        r = r[np.isfinite(r)]
        if r.size:
            high["r"] = max(high["r"], r.max())
        if "angle" in missing:
            spread += np.histogram(_angle(columns["w"]), steps, (0.0, 180.0),
                                   weights=columns["weight"])[0]
    found = dict(limits)
    if "energy" in missing:
        top = high["energy"]
        found["energy"] = (0.0, top if np.isfinite(top) and top > 0 else 1.0)
    for axis in ("x", "y"):
        if axis in missing:
            if np.isfinite(low["xy"]) and high["xy"] > low["xy"]:
                found[axis] = (float(low["xy"]), float(high["xy"]))
            elif np.isfinite(low["xy"]):
                found[axis] = (float(low["xy"]) - 0.5, float(low["xy"]) + 0.5)
            else:
                found[axis] = (-1.0, 1.0)
    if "r" in missing:
        top = high["r"]
        found["r"] = (0.0, float(top) if np.isfinite(top) and top > 0 else 1.0)
    if "angle" in missing:
        total = spread.sum()
        top = 180.0
        if total > 0:
            reached = np.flatnonzero(np.cumsum(spread) >= ANGLE_SHARE * total)
            if reached.size:
                top = (reached[0] + 1) * ANGLE_STEP
        found["angle"] = (0.0, _rounded_angle(top))
    return found


def _edges(limits, axis, bins):
    return np.linspace(limits[axis][0], limits[axis][1], bins + 1)


def _prepare(phase_space, type, range, bins, max_particles, progress, panel, horizontal,
             needed):
    """The source, the chosen codes, the bins and the limits of the axes `needed`."""
    bins = plotting.whole_number(bins, "bins")
    codes = type_codes(type)
    limits = _limits(range, horizontal)
    source = _Source(phase_space, codes, max_particles, progress, panel)
    return source, codes, bins, _automatic(source, limits, needed)


# ---- drawing ---------------------------------------------------------------------------------


def _new_axes(ax):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt
    return plt.subplots(figsize=(6.4, 4.8), dpi=100)[1]


def _plural(code):
    return iaea_phsp.TYPE_NAMES.get(code, "type %d" % code) + "s"


def _chosen_label(codes):
    """The key of a sum over the chosen types, and its words in a title."""
    if codes is None:
        return "all", "all particles"
    names = [iaea_phsp.TYPE_NAMES[c] for c in codes]
    words = [_plural(c) for c in codes]
    title = words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]
    return "+".join(names), title


def _say_empty(ax):
    ax.text(0.5, 0.5, "no particles", ha="center", va="center", fontsize=14,
            transform=ax.transAxes)


def _per_type(source, codes, edges, value_of, what):
    """Per type, the weighted histograms over `edges` of value_of(columns), and of the energy
    times the weight when `what` asks for means: {code: (sums, energy sums)}."""
    sums = {} if codes is None else {c: [np.zeros(len(edges) - 1)] * 2 for c in codes}
    for columns in source.pieces(what):
        value = value_of(columns)
        for code in np.unique(columns["type"]):
            mine = columns["type"] == code
            weight = columns["weight"][mine]
            counted = np.histogram(value[mine], edges, weights=weight)[0]
            energy = np.histogram(value[mine], edges, weights=weight * columns["energy"][mine])[0]
            before = sums.get(int(code), [0.0, 0.0])
            sums[int(code)] = [before[0] + counted, before[1] + energy]
    return {code: sums[code] for code in sorted(sums)}


def _log_norm(values, vmin=None):
    """A logarithmic colour scale from the smallest positive value (not below a millionth of the
    largest) to the largest; None when no value is positive."""
    from matplotlib.colors import LogNorm
    positive = values[np.isfinite(values) & (values > 0)]
    if not positive.size:
        return None
    top = positive.max()
    return LogNorm(vmin=max(positive.min(), top * 1e-6), vmax=top)


def _map(ax, values, edges_1, edges_2, log, label, equal):
    """Draws a map of values[i, j] over bins i of edges_1 (horizontal) and j of edges_2, with a
    labelled colour bar; empty bins take the lowest colour."""
    import matplotlib
    from matplotlib.colors import LogNorm, Normalize
    from matplotlib.ticker import LogFormatterSciNotation
    colours = matplotlib.colormaps["viridis"].with_extremes(bad=matplotlib.colormaps[
        "viridis"](0.0), under=matplotlib.colormaps["viridis"](0.0))
    norm = _log_norm(values) if log else None
    if norm is None:
        top = float(np.nanmax(values)) if values.size else 0.0
        norm = Normalize(vmin=0.0, vmax=top if top > 0 else 1.0)
    image = ax.imshow(values.T, origin="lower", cmap=colours, norm=norm, interpolation="nearest",
                      extent=(edges_1[0], edges_1[-1], edges_2[0], edges_2[-1]),
                      aspect="equal" if equal else "auto")
    bar = ax.figure.colorbar(image, ax=ax, label=label)
    if isinstance(norm, LogNorm) and norm.vmax < 100 * norm.vmin:
        # Less than two decades show no power of ten or one: the steps between get numbers.
        bar.ax.yaxis.set_minor_formatter(LogFormatterSciNotation(labelOnlyBase=False,
                                                                 minor_thresholds=(2, 0.5)))
    return image



def _draw_per_type(ax, sums, edges, values, log, xlabel, ylabel, title):
    """Draws one histogram a type over `edges` on `ax` (or a new one) and returns the axes; a log
    scale when asked and something is above 0, the legend when anything is drawn."""
    ax = _new_axes(ax)
    for code in sums:
        ax.stairs(values[iaea_phsp.TYPE_NAMES[code]], edges, label=_plural(code),
                  color=plotting.TYPE_COLOURS.get(code))
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    ax.set_xlim(edges[0], edges[-1])
    if log and any(np.any(v > 0) for v in values.values()):
        ax.set_yscale("log")
    if any(np.any(v != 0) for v in values.values()):
        ax.legend()
    else:
        _say_empty(ax)
    return ax

def spectrum(phase_space, *, type=None, range=None, bins=100, per_history=False, log=True,
             ax=None, max_particles=None, progress=False):
    """Draws the weighted energy spectrum of each type, weight per MeV (per original history
    with `per_history`), on a logarithmic weight axis (linear with `log` false). Numbers:
    edges {"energy"}, values {type name: weight per MeV of each bin}."""
    source, codes, bins, limits = _prepare(phase_space, type, range, bins, max_particles,
                                           progress, "spectrum", ("energy",), ("energy",))
    scale, per = source.scale(per_history)
    edges = _edges(limits, "energy", bins)
    sums = _per_type(source, codes, edges, lambda c: c["energy"], "histograms")
    quantity = "weight per MeV" + per
    values = {iaea_phsp.TYPE_NAMES[c]: s[0] / np.diff(edges) * scale for c, s in sums.items()}
    ax = _draw_per_type(ax, sums, edges, values, log, "Energy (MeV)", "Weight per MeV" + per,
                        "Energy spectra, weighted")
    return Numbers("spectrum", {"energy": edges}, {"energy": "MeV"}, values, quantity, ax)


def _fluence_sums(source, quantity, edges_x, edges_y, what, band=None, at=None):
    """The sums of the quantity's per-particle values over x-y bins (or, with `band`, over x
    bins in the band about at[1] and y bins in the band about at[0]), and the particles counted
    whose |w| was raised to SMALLEST_W."""
    _, _, over_w, times_energy = _quantity(quantity)
    clamped = 0
    if band is None:
        sums = np.zeros((len(edges_x) - 1, len(edges_y) - 1))
    else:
        sums = (np.zeros(len(edges_x) - 1), np.zeros(len(edges_y) - 1))
    for columns in source.pieces(what):
        value = columns["weight"].copy()
        if times_energy:
            value *= columns["energy"]
        raised = np.zeros(value.shape, bool)
        if over_w:
            size = np.abs(columns["w"])
            raised = size < SMALLEST_W
            value /= np.maximum(size, SMALLEST_W)
        x, y = columns["x"], columns["y"]
        if band is None:
            sums += np.histogram2d(x, y, (edges_x, edges_y), weights=value)[0]
            inside = ((x >= edges_x[0]) & (x <= edges_x[-1]) & (y >= edges_y[0])
                      & (y <= edges_y[-1]))
        else:
            in_x = (np.abs(y - at[1]) <= band / 2) & (x >= edges_x[0]) & (x <= edges_x[-1])
            in_y = (np.abs(x - at[0]) <= band / 2) & (y >= edges_y[0]) & (y <= edges_y[-1])
            sums[0][:] += np.histogram(x[in_x], edges_x, weights=value[in_x])[0]
            sums[1][:] += np.histogram(y[in_y], edges_y, weights=value[in_y])[0]
            inside = in_x | in_y
        clamped += int(np.count_nonzero(raised & inside))
    return sums, clamped


def fluence(phase_space, *, type=None, range=None, bins=100, per_history=False,
            quantity="planar_fluence", log=True, ax=None, max_particles=None, progress=False):
    """Draws an x-y map of the chosen types together: `quantity` is "planar_fluence" (the sum of
    the weights per cm^2), "fluence" (the sum of weight / |w| per cm^2, |w| below 0.01 counted as
    0.01), "planar_energy_fluence" or "energy_fluence" (the same with the weights times the
    energy, MeV per cm^2); per original history with `per_history`. Equal axes, a logarithmic
    colour scale (linear with `log` false). Without limits, x and y both span the positions of
    x and y together, so that bins are square. Numbers: edges {"x", "y"}, values {label: map},
    and ``clamped``, the particles in the map whose |w| was raised to 0.01 (the picture says
    how many)."""
    words, unit, over_w, _ = _quantity(quantity)
    source, codes, bins, limits = _prepare(phase_space, type, range, bins, max_particles,
                                           progress, "fluence", ("x", "y"), ("x", "y"))
    scale, per = source.scale(per_history)
    edges_x, edges_y = _edges(limits, "x", bins), _edges(limits, "y", bins)
    sums, clamped = _fluence_sums(source, quantity, edges_x, edges_y, "the map")
    area = np.diff(edges_x)[:, None] * np.diff(edges_y)[None, :]
    values = sums / area * scale
    key, title = _chosen_label(codes)
    ax = _new_axes(ax)
    _map(ax, values, edges_x, edges_y, log, "%s (%s per cm²%s)" % (words, unit, per), True)
    ax.set_xlabel("x (cm)")
    ax.set_ylabel("y (cm)")
    ax.set_title("%s, %s" % (words, title))
    if not np.any(sums != 0):
        _say_empty(ax)
    if over_w:
        ax.text(0.02, 0.02, "%d particles with |w| < %g counted at %g" % (
            clamped, SMALLEST_W, SMALLEST_W), transform=ax.transAxes, fontsize=8, color="white",
            ha="left", va="bottom")
    quantity_text = "%s per cm²%s" % (unit, per)
    return Numbers("fluence", {"x": edges_x, "y": edges_y}, {"x": "cm", "y": "cm"},
                   {key: values}, quantity_text, ax, clamped, words.lower())


def _half_points(centres, values, at, band):
    """The central value (the mean of the bins whose centres lie within band / 2 of `at`, else of
    the bin nearest it: the square of the band about the point) and the field's edges: on each
    side of `at`, the point where the profile rises to half of the central value for the last
    time seen from that side, found linearly between the bin centres, so that a dip of noise
    inside the field does not cut it short. NaN where the outermost bin on that side is at half
    or above, or where no bin between it and the point is."""
    if not len(values):
        return 0.0, (math.nan, math.nan)
    middle = int(np.argmin(np.abs(centres - at)))
    near = np.abs(centres - at) <= band / 2
    central = float(values[near].mean() if near.any() else values[middle])
    half = central / 2
    high = np.flatnonzero(values >= half) if central > 0 else np.zeros(0, int)
    points = []
    for found, step in ((high[high <= middle][:1], -1), (high[high >= middle][-1:], 1)):
        point = math.nan
        if found.size and 0 <= found[0] + step < len(values):
            # The outermost bin at half or above on this side, and the one beyond it, below.
            inner, outer = values[found[0]], values[found[0] + step]
            point = centres[found[0]] + step * (centres[1] - centres[0]) * (inner - half) / (
                inner - outer)
        points.append(float(point))
    return central, tuple(points)


def profile(phase_space, *, type=None, range=None, bins=100, per_history=False,
            quantity="planar_fluence", at=(0.0, 0.0), band=1.0, ax=None, max_particles=None,
            progress=False):
    """Draws the x profile (the particles with |y - at[1]| at most band / 2) and the y profile
    (|x - at[0]| at most band / 2) of `quantity` (as for ``fluence``) per cm^2, through the point
    `at` (cm, the z axis by default), in a band `band` cm wide. The 50 % points of each
    profile's central value (the mean of its bins within band / 2 of the point, else of the bin
    nearest it), the outermost points on either side where the profile crosses half of it, are
    marked and the field size between
    them is in the legend. Numbers: edges {"x", "y"}, values {"x": x profile, "y": y profile},
    ``field`` (the 50 % points), ``field_size`` and ``central``."""
    words, unit, _, _ = _quantity(quantity)
    try:
        at = tuple(float(v) for v in at)
        band = float(band)
    except (TypeError, ValueError):
        raise ValueError("at must be two numbers (cm) and band one, not %r and %r"
                         % (at, band)) from None
    if len(at) != 2 or not all(math.isfinite(v) for v in at):
        raise ValueError("at must be two finite numbers, x and y in cm, not %r" % (at,))
    if not (math.isfinite(band) and band > 0):
        raise ValueError("band must be a width above 0 cm, not %r" % band)
    source, codes, bins, limits = _prepare(phase_space, type, range, bins, max_particles,
                                           progress, "profile", ("x", "y"), ("x", "y"))
    scale, per = source.scale(per_history)
    edges = {"x": _edges(limits, "x", bins), "y": _edges(limits, "y", bins)}
    sums, clamped = _fluence_sums(source, quantity, edges["x"], edges["y"], "the profiles",
                                  band, at)
    values = {axis: s / (np.diff(edges[axis]) * band) * scale for axis, s in zip("xy", sums)}
    ax = _new_axes(ax)
    field, size, central = {}, {}, {}
    colours = {"x": "tab:blue", "y": "tab:red"}
    for k, axis in enumerate("xy"):
        centres = (edges[axis][:-1] + edges[axis][1:]) / 2
        central[axis], field[axis] = _half_points(centres, values[axis], at[k], band)
        size[axis] = field[axis][1] - field[axis][0]
        other = "yx"[k]
        told = ("field size %.2f cm" % size[axis] if math.isfinite(size[axis])
                else "no 50 % points")
        ax.stairs(values[axis], edges[axis], color=colours[axis],
                  label="along %s (%s = %g cm): %s" % (axis, other, at[1 - k], told))
        for point in field[axis]:
            if math.isfinite(point):
                ax.axvline(point, color=colours[axis], linestyle="--", linewidth=0.8)
                ax.plot([point], [central[axis] / 2], "o", color=colours[axis], markersize=4)
    ax.set_xlabel("Position (cm)")
    ax.set_ylabel("%s (%s per cm²%s)" % (words, unit, per))
    ax.set_title("Profiles, %s, band %g cm, 50 %% points marked" % (_chosen_label(codes)[1],
                                                                   band))
    ax.set_xlim(min(edges["x"][0], edges["y"][0]), max(edges["x"][-1], edges["y"][-1]))
    if any(np.any(v != 0) for v in values.values()):
        ax.legend(fontsize=8)
    else:
        _say_empty(ax)
    return Numbers("profile", edges, {"x": "cm", "y": "cm"}, values,
                   "%s per cm²%s" % (unit, per), ax, clamped, words.lower(), field=field,
                   field_size=size, central=central)


def mean_energy_radius(phase_space, *, type=None, range=None, bins=100, per_history=False,
                       ax=None, max_particles=None, progress=False):
    """Draws the weighted mean energy of each type against the radius r = sqrt(x^2 + y^2)
    (MeV against cm); NaN in bins without weight. A mean is the same per original history, so
    `per_history` changes nothing. Numbers: edges {"r"}, values {type name: mean energy}."""
    source, codes, bins, limits = _prepare(phase_space, type, range, bins, max_particles,
                                           progress, "mean_energy_radius", ("r",), ("r",))
    source.scale(per_history)
    edges = _edges(limits, "r", bins)
    sums = _per_type(source, codes, edges, lambda c: np.hypot(c["x"], c["y"]), "the means")
    values = {}
    for code, (weight, energy) in sums.items():
        mean = np.full(len(weight), np.nan)
        np.divide(energy, weight, out=mean, where=weight > 0)
        values[iaea_phsp.TYPE_NAMES[code]] = mean
    ax = _new_axes(ax)
    for code in sums:
        ax.stairs(values[iaea_phsp.TYPE_NAMES[code]], edges, label=_plural(code),
                  color=plotting.TYPE_COLOURS.get(code))
    ax.set_xlabel("Radius r = √(x² + y²) (cm)")
    ax.set_ylabel("Weighted mean energy (MeV)")
    ax.set_title("Mean energy against radius")
    ax.set_xlim(edges[0], edges[-1])
    if any(np.any(np.isfinite(v)) for v in values.values()):
        ax.legend()
    else:
        _say_empty(ax)
    return Numbers("mean_energy_radius", {"r": edges}, {"r": "cm"}, values, "MeV", ax,
                   what="mean energy")


def angles(phase_space, *, type=None, range=None, bins=100, per_history=False, log=True,
           ax=None, max_particles=None, progress=False):
    """Draws the weight per steradian (per original history with `per_history`) of each type
    against the angle to the z axis: bins equal in angle, each bin's weight divided by its solid
    angle 2 pi (cos a - cos b). Without limits the angles run from 0 to the angle below which
    99.9 % of the weight lies, rounded up to 1, 2, 5, 10, 15, 20, 30, 45, 60, 90, 120, 150 or 180
    degrees. Numbers: edges {"angle"} (degrees), values {type name: weight per steradian}."""
    source, codes, bins, limits = _prepare(phase_space, type, range, bins, max_particles,
                                           progress, "angles", ("angle",), ("angle",))
    scale, per = source.scale(per_history)
    edges = _edges(limits, "angle", bins)
    sums = _per_type(source, codes, edges, lambda c: _angle(c["w"]), "histograms")
    radians = np.radians(edges)
    solid = 2 * np.pi * (np.cos(radians[:-1]) - np.cos(radians[1:]))
    values = {iaea_phsp.TYPE_NAMES[c]: s[0] / solid * scale for c, s in sums.items()}
    ax = _draw_per_type(ax, sums, edges, values, log, "Angle to the z axis (degrees)",
                        "Weight per steradian" + per, "Angular distribution, weighted")
    return Numbers("angles", {"angle": edges}, {"angle": "degrees"}, values,
                   "weight per steradian" + per, ax)


def energy_angle(phase_space, *, type=None, range=None, bins=100, per_history=False, log=True,
                 ax=None, max_particles=None, progress=False):
    """Draws the weighted histogram of the chosen types together over the angle to the z axis
    (horizontal, degrees) and the energy (MeV): weight per MeV per degree (per original history
    with `per_history`), a logarithmic colour scale (linear with `log` false). A pair given as
    `range` limits the angle. Numbers: edges {"angle", "energy"}, values {label: map indexed
    [angle bin, energy bin]}."""
    source, codes, bins, limits = _prepare(phase_space, type, range, bins, max_particles,
                                           progress, "energy_angle", ("angle",),
                                           ("angle", "energy"))
    scale, per = source.scale(per_history)
    edges_angle, edges_energy = _edges(limits, "angle", bins), _edges(limits, "energy", bins)
    sums = np.zeros((bins, bins))
    for columns in source.pieces("the map"):
        sums += np.histogram2d(_angle(columns["w"]), columns["energy"],
                               (edges_angle, edges_energy), weights=columns["weight"])[0]
    values = sums / (np.diff(edges_angle)[:, None] * np.diff(edges_energy)[None, :]) * scale
    key, title = _chosen_label(codes)
    ax = _new_axes(ax)
    quantity = "weight per MeV per degree" + per
    _map(ax, values, edges_angle, edges_energy, log, "Weight per MeV per degree" + per, False)
    ax.set_xlabel("Angle to the z axis (degrees)")
    ax.set_ylabel("Energy (MeV)")
    ax.set_title("Energy against angle, %s, weighted" % title)
    if not np.any(sums != 0):
        _say_empty(ax)
    return Numbers("energy_angle", {"angle": edges_angle, "energy": edges_energy},
                   {"angle": "degrees", "energy": "MeV"}, {key: values}, quantity, ax)


# The options each panel takes beyond those they share.
_SHARED = ("type", "range", "bins", "per_history", "max_particles", "progress")
PANEL_OPTIONS = {"spectrum": _SHARED + ("log",), "fluence": _SHARED + ("quantity", "log"),
                 "profile": _SHARED + ("quantity", "at", "band"),
                 "mean_energy_radius": _SHARED, "angles": _SHARED + ("log",),
                 "energy_angle": _SHARED + ("log",)}


def panels(phase_space, names, **options):
    """Draws the panels `names` side by side on one new figure (three to a row, four as two by
    two), each given the options it takes of `options`; returns the figure and the Numbers of
    each panel."""
    import matplotlib.pyplot as plt
    for name in names:
        if name not in PANELS:
            raise ValueError("%r is no panel; the panels are %s" % (name, ", ".join(PANELS)))
    if not names:
        raise ValueError("panels needs at least one panel name")
    columns = 2 if len(names) == 4 else min(len(names), 3)
    rows = -(-len(names) // columns)
    figure, grid = plt.subplots(rows, columns, figsize=(6.4 * columns, 5.2 * rows), dpi=100,
                                squeeze=False)
    numbers = []
    try:
        for k, name in enumerate(names):
            mine = {key: value for key, value in options.items() if key in PANEL_OPTIONS[name]}
            numbers.append(globals()[name](phase_space, ax=grid.flat[k], **mine))
        for ax in grid.flat[len(names):]:
            ax.axis("off")
        if isinstance(phase_space, iaea_phsp.PhaseSpace):
            figure.suptitle(os.path.basename(phase_space.name or "(arrays)"))
        else:
            figure.suptitle(os.path.basename(iaea_phsp._name(phase_space)))
        figure.tight_layout()
    except BaseException:
        plt.close(figure)
        raise
    return figure, numbers


def save_picture(figure, output, name):
    """Writes the figure to `output` as the summary writes its picture: beside it, then renamed
    over it, refused when it is a file of the phase space `name` or a folder."""
    plotting._save(figure, output, plotting._picture_path(name, output))


def save_csv(numbers, output, name):
    """Writes the CSV text of `numbers` to the file `output` the way a picture is written."""
    path = plotting._picture_path(name, output, "the numbers")

    def write(temporary):
        with open(temporary, "w", encoding="utf-8", newline="") as f:
            f.write(numbers.csv())
    plotting.write_replacing(path, write)


class _CallableModule(_module_types.ModuleType):
    """The module, which called draws the summary picture, as iaea_phsp.plot did before it held
    the panels."""

    def __call__(self, name, output=None, bins=100, max_particles=None):
        """Draws the summary picture of a phase space (see ``iaea_phsp.plotting.summary``)."""
        return plotting.summary(name, output, bins=bins, max_particles=max_particles)


sys.modules[__name__].__class__ = _CallableModule
