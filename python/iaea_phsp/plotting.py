"""The summary picture of a phase space: spectra, fluence map, directions and the counts."""

import errno
import os

import numpy as np

import iaea_phsp
from iaea_phsp import _core

# Colours of the particle types, photons first.
TYPE_COLOURS = {1: "tab:orange", 2: "tab:blue", 3: "tab:red", 4: "tab:green", 5: "tab:purple"}
CHUNK = 1_000_000


def whole_number(value, what):
    """`value` as a whole number of at least 1; ValueError naming `what` for anything else (a
    bool, a fraction, a text)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise ValueError("%s must be a whole number of at least 1, not %r" % (what, value))
    if value < 1:
        raise ValueError("%s must be a whole number of at least 1, not %d" % (what, value))
    return int(value)


def _ranges(name, count):
    """Energy, x and y ranges of the particles, found in one pass over them."""
    low = np.full(3, np.inf)
    high = np.full(3, -np.inf)
    for piece in iaea_phsp.chunks(name, CHUNK, count=count, reuse=True):
        for k, column in enumerate((piece.energy, piece.x, piece.y)):
            finite = column[np.isfinite(column)]
            if finite.size:
                low[k] = min(low[k], finite.min())
                high[k] = max(high[k], finite.max())
    low[~np.isfinite(low)] = 0.0
    high = np.where(np.isfinite(high) & (high > low), high, low + 1.0)
    return low, high


def _picture_path(name, output, what="the picture"):
    """The output as a path, or None for a file object; refuses a path that is a file of the
    phase space drawn (by device and inode: a link to one too) or a folder. `what` names what
    would be written in the refusal."""
    if not isinstance(output, (str, bytes, os.PathLike)):
        return None
    path = os.fsdecode(os.fspath(output))
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return path
    if (status.st_dev, status.st_ino) in iaea_phsp._files_of(name):
        raise ValueError("%s is a file of the phase space %s: %s would overwrite it"
                         % (path, iaea_phsp._described(name), what))
    if os.path.isdir(path):
        raise IsADirectoryError(errno.EISDIR, "%s cannot be written over a folder"
                                % ("a picture" if what == "the picture" else what), path)
    return path


def _save(figure, output, path):
    """Writes the picture under a temporary name beside `path` and renames it over `path`, so
    that a link given as the output is replaced, never written through, and a failed write
    leaves what was there."""
    import matplotlib
    if path is None:
        figure.savefig(output)
        return
    kind = os.path.splitext(path)[1][1:].lower() or matplotlib.rcParams["savefig.format"]
    write_replacing(path, lambda temporary: figure.savefig(temporary, format=kind))


def write_replacing(path, write):
    """Calls write(temporary) for a temporary name beside `path` and renames what it wrote over
    `path`; on any failure the temporary file goes and `path` stays as it was."""
    temporary = iaea_phsp._temporary_name(path)
    try:
        write(temporary)
        _core.replace_all([(temporary, path)])
    except BaseException:
        try:
            _core.remove_file(temporary)
        except OSError:
            pass
        raise


def summary(name, output=None, bins=100, max_particles=None):
    """Draws the weighted energy spectrum of each particle type, the weighted x-y fluence map,
    the weighted distribution of the angle to the z axis and the counts of the phase space
    `name`, reading it in pieces. Writes the picture to `output` (a PNG of 1200 by 900 pixels
    for a name ending in .png) when given; returns the matplotlib figure. `bins` (per axis) and
    `max_particles` (the first particles drawn, all when None) are whole numbers of at least 1
    (ValueError otherwise). A phase space without particles gives a picture that says so. An
    output that is a file of the phase space (a link to one too) is refused with ValueError;
    the picture is written beside the output and takes its name when whole, so a link given as
    the output is replaced by the picture, not written through."""
    import matplotlib
    if output is not None:
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    bins = whole_number(bins, "bins")
    if max_particles is not None:
        max_particles = whole_number(max_particles, "max_particles")
    name = iaea_phsp._name(name)
    path = None if output is None else _picture_path(name, output)
    header = iaea_phsp.header(name)
    count = None if max_particles is None else min(max_particles, header["PARTICLES"])
    low, high = _ranges(name, count)
    energy_edges = np.linspace(0.0, high[0], bins + 1)
    x_edges = np.linspace(low[1], high[1], bins + 1)
    y_edges = np.linspace(low[2], high[2], bins + 1)
    angle_edges = np.linspace(0.0, 180.0, 91)

    spectra, angles, counts, weights = {}, {}, {}, {}
    fluence = np.zeros((bins, bins))
    n_read = histories = 0
    for piece in iaea_phsp.chunks(name, CHUNK, count=count, reuse=True):
        n_read += len(piece)
        histories += int(np.clip(piece.history, 0, None).sum())
        fluence += np.histogram2d(piece.x, piece.y, (x_edges, y_edges), weights=piece.weight)[0]
        angle = np.degrees(np.arccos(np.clip(piece.w, -1.0, 1.0)))
        for code in np.unique(piece.type):
            mine = piece.type == code
            code = int(code)
            weight = piece.weight[mine]
            spectrum = np.histogram(piece.energy[mine], energy_edges, weights=weight)[0]
            spread = np.histogram(angle[mine], angle_edges, weights=weight)[0]
            spectra[code] = spectra.get(code, 0) + spectrum
            angles[code] = angles.get(code, 0) + spread
            counts[code] = counts.get(code, 0) + int(mine.sum())
            weights[code] = weights.get(code, 0.0) + float(weight.sum(dtype=np.float64))

    figure, axes = plt.subplots(2, 2, figsize=(12, 9), dpi=100)
    figure.suptitle(os.path.basename(name) + " — " + (header.get("TITLE") or ""))

    def label(code):
        return iaea_phsp.TYPE_NAMES.get(code, "type %d" % code) + "s"

    def say_empty(ax):
        ax.text(0.5, 0.5, "no particles", ha="center", va="center", fontsize=14,
                transform=ax.transAxes)

    ax = axes[0, 0]
    width = np.diff(energy_edges)
    for code in sorted(spectra):
        ax.step(energy_edges[:-1], spectra[code] / width, where="post", label=label(code),
                color=TYPE_COLOURS.get(code))
    ax.set_xlabel("Energy (MeV)")
    ax.set_ylabel("Weight per MeV")
    ax.set_title("Energy spectra")
    if any(np.any(s > 0) for s in spectra.values()):
        ax.set_yscale("log")
    if spectra:
        ax.legend()
    else:
        say_empty(ax)

    ax = axes[0, 1]
    if n_read:
        area = np.diff(x_edges)[:, None] * np.diff(y_edges)[None, :]
        image = ax.imshow((fluence / area).T, origin="lower", aspect="auto", cmap="viridis",
                          extent=(x_edges[0], x_edges[-1], y_edges[0], y_edges[-1]))
        figure.colorbar(image, ax=ax, label="Weight per cm²")
    else:
        say_empty(ax)
    ax.set_xlabel("x (cm)")
    ax.set_ylabel("y (cm)")
    ax.set_title("Fluence in the x-y plane")

    ax = axes[1, 0]
    for code in sorted(angles):
        ax.step(angle_edges[:-1], angles[code], where="post", label=label(code),
                color=TYPE_COLOURS.get(code))
    ax.set_xlabel("Angle to the z axis (degrees)")
    ax.set_ylabel("Weight per 2 degrees")
    ax.set_title("Directions")
    if angles:
        ax.legend()
    else:
        say_empty(ax)

    ax = axes[1, 1]
    ax.axis("off")
    lines = ["Phase space: %s" % name,
             "Particles read: %d of %d" % (n_read, header["PARTICLES"]),
             "Original histories (ORIG_HISTORIES): %d" % header["ORIG_HISTORIES"],
             "New histories among the particles read: %d" % histories, ""]
    for code in sorted(counts):
        lines.append("%-10s %12d particles, total weight %.6g" % (label(code), counts[code],
                                                                 weights[code]))
    ax.text(0.0, 1.0, "\n".join(lines), va="top", ha="left", family="monospace", fontsize=10,
            transform=ax.transAxes)

    figure.tight_layout()
    if output is not None:
        try:
            _save(figure, output, path)
        finally:
            plt.close(figure)
    return figure
