"""The commissioning panels of iaea_phsp.plot: numbers, CSV files, command line and pictures."""

import csv
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import iaea_phsp
from iaea_phsp.plot import spectrum  # the panels import as functions of the module

ORIG_HISTORIES = 1000
# The square field of 8 cm, off the axis so that a map drawn transposed or flipped shows.
FIELD = (-2.0, 6.0, -6.0, 2.0)  # x from, x to, y from, y to (cm)
SCATTER = (-15.0, 15.0, -15.0, 15.0)
# (type, particles, where, energies (MeV), largest angle to z (degrees), weights in turn)
GROUPS = [
    (iaea_phsp.PHOTON, 20000, FIELD, (0.1, 6.0), 10.0, (1.0, 0.5)),
    (iaea_phsp.PHOTON, 2000, SCATTER, (0.1, 2.0), 60.0, (0.1,)),
    (iaea_phsp.ELECTRON, 3000, SCATTER, (0.5, 10.0), 40.0, (0.2,)),
    (iaea_phsp.POSITRON, 500, FIELD, (0.5, 8.0), 20.0, (2.0,)),
]
# Photons crossing almost in the plane (|w| below 0.01): 40 in the field, 10 at x = 12 cm.
GRAZING_IN_FIELD, GRAZING_AWAY = 40, 10
ROUND_ANGLES = (1, 2, 5, 10, 15, 20, 30, 45, 60, 90, 120, 150, 180)


@pytest.fixture(autouse=True)
def closed_figures():
    """The figures a test draws are closed after it, as pyplot keeps them otherwise."""
    yield
    import matplotlib.pyplot as plt
    plt.close("all")


def field_columns():
    rng = np.random.default_rng(2027)
    parts = []
    for code, n, (x0, x1, y0, y1), (e0, e1), largest, weights in GROUPS:
        theta = np.radians(rng.uniform(0, largest, n))
        phi = rng.uniform(0, 2 * np.pi, n)
        parts.append({"type": np.full(n, code), "x": rng.uniform(x0, x1, n),
                      "y": rng.uniform(y0, y1, n), "energy": rng.uniform(e0, e1, n),
                      "weight": np.resize(np.array(weights), n), "theta": theta, "phi": phi})
    n = GRAZING_IN_FIELD + GRAZING_AWAY
    theta = np.radians(np.where(np.arange(n) % 2 == 0, 89.7, 90.2))
    x = np.concatenate((rng.uniform(-1, 4, GRAZING_IN_FIELD), np.full(GRAZING_AWAY, 12.0)))
    parts.append({"type": np.full(n, iaea_phsp.PHOTON), "x": x, "y": rng.uniform(-4, 0, n),
                  "energy": rng.uniform(1, 3, n), "weight": np.full(n, 0.2), "theta": theta,
                  "phi": rng.uniform(0, 2 * np.pi, n)})
    joined = {key: np.concatenate([p[key] for p in parts]) for key in parts[0]}
    n = len(joined["type"])
    theta, phi = joined.pop("theta"), joined.pop("phi")
    columns = {"type": joined["type"].astype(np.int32), "z": np.full(n, 80.0, np.float32),
               "u": (np.sin(theta) * np.cos(phi)).astype(np.float32),
               "v": (np.sin(theta) * np.sin(phi)).astype(np.float32),
               "w": np.cos(theta).astype(np.float32), "history": np.ones(n, np.int32)}
    for key in ("x", "y", "energy", "weight"):
        columns[key] = joined[key].astype(np.float32)
    return columns


def write_field(name="field", orig_histories=ORIG_HISTORIES):
    """Writes the field with the module's Writer and gives the particles as read back."""
    with iaea_phsp.Writer(name, orig_histories=orig_histories, title="square field") as writer:
        writer.write(field_columns())
    return iaea_phsp.read(name)


# ---- the expected numbers, from plain numpy histograms of the particles ----------------------


class Particles:
    """The particles of the chosen types as float64 columns."""

    def __init__(self, ps, types=None):
        if isinstance(types, str):
            types = [types]
        codes = {v: k for k, v in iaea_phsp.TYPE_NAMES.items()}
        mask = (np.ones(len(ps), bool) if types is None
                else np.isin(ps.type, [codes[t] for t in types]))
        self.type = ps.type[mask]
        for key in ("energy", "weight", "x", "y", "w"):
            setattr(self, key, ps[key][mask].astype(np.float64))
        self.angle = np.degrees(np.arccos(np.clip(self.w, -1, 1)))
        self.r = np.sqrt(self.x ** 2 + self.y ** 2)
        self.types = sorted(set(codes[t] for t in types)) if types else sorted(set(self.type))

    def limits(self, given):
        """The axis limits: those given, else those the panels take from the particles."""
        span = (min(self.x.min(), self.y.min()), max(self.x.max(), self.y.max()))
        order = np.argsort(self.angle)
        total = np.cumsum(self.weight[order])
        reach = self.angle[order][np.searchsorted(total, 0.999 * total[-1])]
        found = {"energy": (0.0, self.energy.max()), "x": span, "y": span,
                 "r": (0.0, self.r.max()),
                 "angle": (0.0, float(next(a for a in ROUND_ANGLES if a >= reach)))}
        found.update(given)
        return found


def given_limits(options, horizontal):
    given = options.get("range")
    if given is None:
        return {}
    return dict(given) if isinstance(given, dict) else {a: given for a in horizontal}


def per_particle(p, quantity):
    value = p.weight.copy()
    if quantity in ("planar_energy_fluence", "energy_fluence"):
        value *= p.energy
    if quantity in ("fluence", "energy_fluence"):
        value /= np.maximum(np.abs(p.w), 0.01)
    return value


def expected(ps, panel, options):
    """(edges by axis, values by label) of a panel, computed here."""
    p = Particles(ps, options.get("type"))
    bins = options.get("bins", 100)
    scale = 1.0 / ORIG_HISTORIES if options.get("per_history") else 1.0
    horizontal = {"spectrum": ["energy"], "fluence": ["x", "y"], "profile": ["x", "y"],
                  "mean_energy_radius": ["r"], "angles": ["angle"],
                  "energy_angle": ["angle"]}[panel]
    limits = p.limits(given_limits(options, horizontal))

    def edges(axis):
        return np.linspace(limits[axis][0], limits[axis][1], bins + 1)

    names = iaea_phsp.TYPE_NAMES
    if panel in ("spectrum", "angles", "mean_energy_radius"):
        axis = {"spectrum": "energy", "angles": "angle", "mean_energy_radius": "r"}[panel]
        e = edges(axis)
        values = {}
        for code in p.types:
            mine = p.type == code
            weight = np.histogram(getattr(p, axis)[mine], e, weights=p.weight[mine])[0]
            if panel == "spectrum":
                values[names[code]] = weight / np.diff(e) * scale
            elif panel == "angles":
                a = np.radians(e)
                values[names[code]] = weight / (2 * np.pi * (np.cos(a[:-1]) - np.cos(a[1:]))) \
                    * scale
            else:
                energy = np.histogram(p.r[mine], e, weights=(p.weight * p.energy)[mine])[0]
                with np.errstate(invalid="ignore", divide="ignore"):
                    values[names[code]] = np.where(weight > 0, energy / weight, np.nan)
        return {axis: e}, values
    label = "all" if options.get("type") is None else "+".join(
        names[c] for c in p.types)
    if panel == "fluence":
        ex, ey = edges("x"), edges("y")
        value = per_particle(p, options.get("quantity", "planar_fluence"))
        sums = np.histogram2d(p.x, p.y, (ex, ey), weights=value)[0]
        return {"x": ex, "y": ey}, {label: sums / np.outer(np.diff(ex), np.diff(ey)) * scale}
    if panel == "profile":
        ex, ey = edges("x"), edges("y")
        value = per_particle(p, options.get("quantity", "planar_fluence"))
        at, band = options.get("at", (0.0, 0.0)), options.get("band", 1.0)
        along_x = np.abs(p.y - at[1]) <= band / 2
        along_y = np.abs(p.x - at[0]) <= band / 2
        return {"x": ex, "y": ey}, {
            "x": np.histogram(p.x[along_x], ex, weights=value[along_x])[0] / (
                np.diff(ex) * band) * scale,
            "y": np.histogram(p.y[along_y], ey, weights=value[along_y])[0] / (
                np.diff(ey) * band) * scale}
    ea, ee = edges("angle"), edges("energy")
    sums = np.histogram2d(p.angle, p.energy, (ea, ee), weights=p.weight)[0]
    return {"angle": ea, "energy": ee}, {label: sums / np.outer(np.diff(ea), np.diff(ee)) * scale}


# (panel, its options as the function takes them, as the command line takes them)
CASES = {
    "spectrum of every type": ("spectrum", {}, []),
    "spectrum of photons and positrons per history, in a range": (
        "spectrum", {"type": ["photon", "positron"], "range": (0, 4), "bins": 8,
                     "per_history": True},
        ["--type", "photon,positron", "--range", "energy=0,4", "--bins", "8", "--per-history"]),
    "planar fluence": ("fluence", {"bins": 20}, ["--bins", "20"]),
    "fluence of photons in a range": (
        "fluence", {"type": "photon", "quantity": "fluence",
                    "range": {"x": (-10, 10), "y": (-10, 10)}, "bins": 16},
        ["--type", "photon", "--quantity", "fluence", "--range", "x=-10,10", "--range",
         "y=-10,10", "--bins", "16"]),
    "energy fluence per history": (
        "fluence", {"quantity": "energy_fluence", "per_history": True, "bins": 12},
        ["--quantity", "energy_fluence", "--per-history", "--bins", "12"]),
    "fluence of electrons and positrons": (
        "fluence", {"type": ["positron", "electron"], "quantity": "fluence", "bins": 14},
        ["--type", "positron", "--type", "electron", "--quantity", "fluence", "--bins", "14"]),
    "planar energy fluence of electrons": (
        "fluence", {"type": "electron", "quantity": "planar_energy_fluence", "bins": 10},
        ["--type", "electron", "--quantity", "planar_energy_fluence", "--bins", "10"]),
    "profiles through the axis": (
        "profile", {"range": {"x": (-10, 10), "y": (-10, 10)}, "bins": 40},
        ["--range", "x=-10,10", "--range", "y=-10,10", "--bins", "40"]),
    "fluence profiles of photons through a point, wide band": (
        "profile", {"type": "photon", "quantity": "fluence", "at": (1.0, -2.0), "band": 2.0,
                    "bins": 30},
        ["--type", "photon", "--quantity", "fluence", "--at", "1,-2", "--band", "2", "--bins",
         "30"]),
    "mean energy against radius": ("mean_energy_radius", {"bins": 15}, ["--bins", "15"]),
    "mean energy of electrons within 10 cm": (
        "mean_energy_radius", {"type": "electron", "range": (0, 10), "bins": 20},
        ["--type", "electron", "--range", "r=0,10", "--bins", "20"]),
    "angles, range from the weight": ("angles", {"bins": 45}, ["--bins", "45"]),
    "angles of electrons per history, in a range": (
        "angles", {"type": "electron", "range": (0, 30), "bins": 15, "per_history": True},
        ["--type", "electron", "--range", "angle=0,30", "--bins", "15", "--per-history"]),
    "energy against angle": ("energy_angle", {"bins": 10}, ["--bins", "10"]),
    "energy against angle of photons, in ranges": (
        "energy_angle", {"type": "photon", "range": {"angle": (0, 10), "energy": (0, 6)},
                         "bins": 12},
        ["--type", "photon", "--range", "angle=0,10", "--range", "energy=0,6", "--bins", "12"]),
}


def assert_numbers(numbers, edges, values, rtol=1e-12):
    assert list(numbers.edges) == list(edges)
    for axis in edges:
        np.testing.assert_allclose(numbers.edges[axis], edges[axis], rtol=rtol)
    assert list(numbers.values) == list(values)
    for label in values:
        np.testing.assert_allclose(numbers.values[label], values[label], rtol=rtol,
                                   equal_nan=True)


@pytest.mark.parametrize("panel,options,_", CASES.values(), ids=CASES.keys())
def test_panel_numbers_are_the_histograms_of_the_particles(panel, options, _):
    ps = write_field()
    numbers = getattr(iaea_phsp.plot, panel)("field", **options)
    assert numbers.panel == panel
    assert_numbers(numbers, *expected(ps, panel, options))


@pytest.mark.parametrize("panel,options,_", CASES.values(), ids=CASES.keys())
def test_a_phase_space_in_memory_gives_the_numbers_of_its_name(panel, options, _):
    ps = write_field()
    by_name = getattr(iaea_phsp.plot, panel)("field.IAEAphsp", **options)
    in_memory = getattr(iaea_phsp.plot, panel)(ps, **options)
    first = getattr(iaea_phsp.plot, panel)("field", max_particles=5000, **options)
    of_first = getattr(iaea_phsp.plot, panel)(ps[:5000], **options)
    for got, want in ((in_memory, by_name), (of_first, first)):
        assert_numbers(got, want.edges, want.values)


@pytest.mark.parametrize("panel,options,_", CASES.values(), ids=CASES.keys())
def test_pieces_of_a_name_add_up_to_the_whole(panel, options, _, monkeypatch):
    ps = write_field()
    whole = getattr(iaea_phsp.plot, panel)(ps, **options)
    monkeypatch.setattr(iaea_phsp.plotting, "CHUNK", 997)
    in_pieces = getattr(iaea_phsp.plot, panel)("field", **options)
    # Sums over 26 pieces are added in another order than over one.
    assert_numbers(in_pieces, whole.edges, whole.values, rtol=1e-10)
    assert in_pieces.clamped == whole.clamped


def test_progress_tells_each_piece_read(monkeypatch, capsys):
    write_field()
    n = len(field_columns()["type"])
    monkeypatch.setattr(iaea_phsp.plotting, "CHUNK", 10000)
    iaea_phsp.plot.angles("field", progress=True)
    iaea_phsp.plot.angles("field", progress=False)
    lines = ["angles, %s of field: %d of %d particles\n" % (what, done, n)
             for what in ("finding the ranges", "histograms") for done in (10000, 20000, n)]
    assert capsys.readouterr() == ("", "".join(lines))


def unit_words(panel, options):
    per = " per original history" if options.get("per_history") else ""
    if panel in ("fluence", "profile"):
        quantity = options.get("quantity", "planar_fluence")
        unit = "MeV" if "energy" in quantity else "weight"
        return quantity.replace("_", " ") + " (%s per cm^2%s)" % (unit, per)
    return {"spectrum": "(weight per MeV%s)", "angles": "(weight per steradian%s)",
            "mean_energy_radius": "mean energy (MeV)%s",
            "energy_angle": "(weight per MeV per degree%s)"}[panel] % (
                "" if panel == "mean_energy_radius" else per)


def expected_table(panel, options, edges, values):
    """The header and rows a CSV of the panel holds, made here from the expected numbers."""
    words = unit_words(panel, options)
    units = {"energy": "MeV", "x": "cm", "y": "cm", "r": "cm", "angle": "degrees"}
    if panel == "profile":
        header = "direction,low (cm),high (cm)," + words
        rows = [[axis, low, high, value] for axis in "xy"
                for low, high, value in zip(edges[axis][:-1], edges[axis][1:], values[axis])]
        return header, rows
    names = []
    for axis in edges:
        names += ["%s_low (%s)" % (axis, units[axis]), "%s_high (%s)" % (axis, units[axis])]
    names += ["%s %s" % (label, words) for label in values]
    axes = list(edges)
    if len(axes) == 1:
        e = edges[axes[0]]
        rows = [[e[i], e[i + 1]] + [values[k][i] for k in values] for i in range(len(e) - 1)]
    else:
        e1, e2 = edges[axes[0]], edges[axes[1]]
        rows = [[e1[i], e1[i + 1], e2[j], e2[j + 1]] + [values[k][i, j] for k in values]
                for i in range(len(e1) - 1) for j in range(len(e2) - 1)]
    return ",".join(names), rows


def plot_command(*arguments):
    return subprocess.run([sys.executable, "-m", "iaea_phsp", "plot"] + list(arguments),
                          capture_output=True, text=True)


def read_csv(path):
    with open(path, newline="") as f:
        lines = list(csv.reader(f))
    return ",".join(lines[0]), lines[1:]


def assert_rows(got, want):
    assert len(got) == len(want)
    for got_row, want_row in zip(got, want):
        assert len(got_row) == len(want_row)
        for g, w in zip(got_row, want_row):
            if isinstance(w, str):
                assert g == w
            else:
                np.testing.assert_allclose(float(g), w, rtol=1e-12, equal_nan=True)


@pytest.mark.parametrize("panel,options,arguments", CASES.values(), ids=CASES.keys())
def test_csv_holds_the_numbers_of_the_panel(panel, options, arguments):
    ps = write_field()
    done = plot_command("field", "-o", "p.png", "--panel", panel, "--csv", "n.csv", *arguments)
    assert (done.returncode, done.stdout, done.stderr) == (
        0, "written to p.png\nwritten to n.csv\n", "")
    header, rows = read_csv("n.csv")
    want_header, want_rows = expected_table(panel, options, *expected(ps, panel, options))
    assert header == want_header
    assert_rows(rows, want_rows)
    assert sorted(os.listdir()) == ["field.IAEAheader", "field.IAEAphsp", "n.csv", "p.png"]


def test_several_panels_go_into_one_picture_and_a_csv_each():
    ps = write_field()
    done = plot_command("field", "-o", "all.png", "--csv", "numbers.csv", "--bins", "12",
                        *sum((["--panel", p] for p in iaea_phsp.plot.PANELS), []))
    files = ["numbers_%s.csv" % p for p in iaea_phsp.plot.PANELS]
    assert (done.returncode, done.stdout, done.stderr) == (
        0, "".join("written to %s\n" % f for f in ["all.png"] + files), "")
    for panel, path in zip(iaea_phsp.plot.PANELS, files):
        header, rows = read_csv(path)
        options = {"bins": 12}
        want_header, want_rows = expected_table(panel, options, *expected(ps, panel, options))
        assert header == want_header
        assert_rows(rows, want_rows)


# (options, particles counted at |w| = 0.01): those of the map only
CLAMPS = {
    "every particle in the map": ({"quantity": "fluence"}, GRAZING_IN_FIELD + GRAZING_AWAY),
    "a range leaves ten out": ({"quantity": "energy_fluence", "range": (-10, 10)},
                               GRAZING_IN_FIELD),
    "electrons have none": ({"quantity": "fluence", "type": "electron"}, 0),
    "a planar fluence raises none": ({"quantity": "planar_fluence"}, 0),
}


@pytest.mark.parametrize("options,count", CLAMPS.values(), ids=CLAMPS.keys())
def test_fluence_counts_the_particles_whose_w_it_raised(options, count):
    ps = write_field()
    p = Particles(ps, options.get("type"))
    low, high = options.get("range", (-math.inf, math.inf))
    inside = (p.x >= low) & (p.x <= high) & (p.y >= low) & (p.y <= high)
    divides = options["quantity"] in ("fluence", "energy_fluence")
    assert divides * np.count_nonzero(inside & (np.abs(p.w) < 0.01)) == count
    numbers = iaea_phsp.plot.fluence("field", **options)
    assert numbers.clamped == count
    texts = [t.get_text() for t in numbers.ax.texts]
    if options["quantity"].startswith("planar"):
        assert texts == []
    else:
        assert texts == ["%d particles with |w| < 0.01 counted at 0.01" % count]


@pytest.mark.parametrize("panel", iaea_phsp.plot.PANELS)
def test_per_history_divides_by_the_original_histories(panel):
    write_field()
    panel_function = getattr(iaea_phsp.plot, panel)
    plain = panel_function("field", bins=10)
    per = panel_function("field", bins=10, per_history=True)
    divisor = 1 if panel == "mean_energy_radius" else ORIG_HISTORIES
    for label in plain.values:
        np.testing.assert_allclose(per.values[label], plain.values[label] / divisor,
                                   rtol=1e-12, equal_nan=True)
    label = per.ax.get_ylabel() if panel not in ("fluence", "energy_angle") else \
        per.ax.figure.axes[-1].get_ylabel()
    assert label.rstrip(")").endswith(" per original history") == (divisor != 1)


@pytest.mark.parametrize("panel", iaea_phsp.plot.PANELS)
def test_per_history_needs_original_histories(panel):
    write_field(orig_histories=0)
    with pytest.raises(ValueError) as error:
        getattr(iaea_phsp.plot, panel)("field", per_history=True)
    assert str(error.value) == "per_history needs ORIG_HISTORIES above 0; field has 0"
    done = plot_command("field", "-o", "p.png", "--panel", panel, "--per-history")
    assert (done.returncode, done.stdout, done.stderr) == (
        1, "", "python3 -m iaea_phsp: per_history needs ORIG_HISTORIES above 0; field has 0\n")
    assert sorted(os.listdir()) == ["field.IAEAheader", "field.IAEAphsp"]


# (arguments after the name, the message) that the command refuses with status 1
REFUSALS = {
    "a type of no particle": (["--panel", "spectrum", "--type", "muon"],
                              "'muon' is no particle type; the types are photon, electron, "
                              "positron, neutron, proton"),
    "an axis of none": (["--panel", "fluence", "--range", "z=0,1"],
                        "--range needs AXIS=LOW,HIGH with AXIS one of energy, x, y, r, angle, "
                        "not 'z=0,1'"),
    "a range of one number": (["--panel", "angles", "--range", "angle=5"],
                              "--range angle needs 2 numbers separated by commas, not '5'"),
    "a range high below low": (["--panel", "spectrum", "--range", "energy=5,1"],
                               "the range of energy must be two finite numbers, low below "
                               "high, not [5.0, 1.0]"),
    "no bins": (["--panel", "spectrum", "--bins", "0"],
                "--bins must be a whole number of at least 1, not 0"),
    "a band of no width": (["--panel", "profile", "--band", "0"],
                           "band must be a width above 0 cm, not 0.0"),
    "a point of one number": (["--panel", "profile", "--at", "3"],
                              "--at needs 2 numbers separated by commas, not '3'"),
    "a panel option for the summary": (["--type", "photon"],
                                       "--type is for the panels: give --panel"),
    "a csv of the summary": (["--csv", "n.csv"], "--csv is for the panels: give --panel"),
    "the picture as the csv": (["--panel", "spectrum", "--csv", "p.png"],
                               "p.png is given for two of the files written"),
    "the csv over the header": (["--panel", "spectrum", "--csv", "field.IAEAheader"],
                                "field.IAEAheader is a file of the phase space field: the "
                                "numbers would overwrite it"),
    "the picture over the particle file": (["--panel", "spectrum", "-o", "field.IAEAphsp"],
                                           "field.IAEAphsp is a file of the phase space field: "
                                           "the picture would overwrite it"),
    "a csv over a folder": (["--panel", "angles", "--csv", "."],
                            "[Errno 21] the numbers cannot be written over a folder: '.'"),
    "a profile's option for a spectrum": (["--panel", "spectrum", "--at", "1,2"],
                                          "--at is for the panels profile"),
    "a log scale's option for a profile": (["--panel", "profile", "--linear"],
                                           "--linear is for the panels spectrum, fluence, "
                                           "angles, energy_angle"),
}


@pytest.mark.parametrize("arguments,message", REFUSALS.values(), ids=REFUSALS.keys())
def test_the_command_refuses_what_it_cannot_draw(arguments, message):
    write_field()
    before = sorted(os.listdir())
    done = plot_command("field", "-o", "p.png", *arguments)
    assert (done.returncode, done.stdout, done.stderr) == (
        1, "", "python3 -m iaea_phsp: %s\n" % message)
    assert sorted(os.listdir()) == before


def test_a_missing_phase_space_is_reported_as_for_the_summary():
    done = plot_command("absent", "-o", "p.png", "--panel", "fluence")
    assert (done.returncode, done.stdout, done.stderr) == (
        1, "", "python3 -m iaea_phsp: [Errno 2] ERROR OPENING FILE absent.IAEAheader "
        "(mode rb): 'absent.IAEAheader'\n")


def test_progress_tells_each_pass_on_standard_error():
    write_field()
    n = len(field_columns()["type"])
    done = plot_command("field", "-o", "p.png", "--panel", "spectrum", "--panel", "fluence",
                        "--range", "x=-10,10", "--range", "y=-10,10", "--progress")
    assert (done.returncode, done.stdout) == (0, "written to p.png\n")
    assert done.stderr == (
        "spectrum, finding the ranges of field: %d of %d particles\n"
        "spectrum, histograms of field: %d of %d particles\n"
        "fluence, the map of field: %d of %d particles\n" % ((n, n) * 3))


def test_the_module_is_called_for_the_summary_and_holds_the_panels():
    import types
    assert isinstance(iaea_phsp.plot, types.ModuleType)
    assert spectrum is iaea_phsp.plot.spectrum
    write_field()
    figure = iaea_phsp.plot("field", "s.png", bins=20)
    assert [ax.get_xlabel() for ax in figure.axes[:3]] == [
        "Energy (MeV)", "x (cm)", "Angle to the z axis (degrees)"]


@pytest.mark.parametrize("panel", iaea_phsp.plot.PANELS)
def test_a_phase_space_without_particles_draws_no_particles(panel):
    columns = {key: value[:0] for key, value in field_columns().items()}
    iaea_phsp.write("empty", columns, orig_histories=0)
    numbers = getattr(iaea_phsp.plot, panel)("empty", bins=4)
    assert "no particles" in [t.get_text() for t in numbers.ax.texts]
    for values in numbers.values.values():
        assert not np.any(np.nan_to_num(values))


# ---- the pictures ----------------------------------------------------------------------------

# (panel, horizontal label, vertical label, label of the colour bar or the vertical scale)
LABELS = {
    "spectrum": ("Energy (MeV)", "Weight per MeV", "log"),
    "fluence": ("x (cm)", "y (cm)", "Planar fluence (weight per cm²)"),
    "profile": ("Position (cm)", "Planar fluence (weight per cm²)", "linear"),
    "mean_energy_radius": ("Radius r = √(x² + y²) (cm)", "Weighted mean energy (MeV)",
                           "linear"),
    "angles": ("Angle to the z axis (degrees)", "Weight per steradian", "log"),
    "energy_angle": ("Angle to the z axis (degrees)", "Energy (MeV)",
                     "Weight per MeV per degree"),
}


@pytest.mark.parametrize("panel", LABELS)
def test_panels_label_their_axes_with_units(panel):
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm
    write_field()
    figure, (_, ax) = plt.subplots(1, 2)
    numbers = getattr(iaea_phsp.plot, panel)("field", bins=20, ax=ax)
    assert numbers.ax is ax
    horizontal, vertical, scale = LABELS[panel]
    assert (ax.get_xlabel(), ax.get_ylabel()) == (horizontal, vertical)
    if panel in ("fluence", "energy_angle"):
        image = ax.images[0]
        assert isinstance(image.norm, LogNorm)
        assert ax.figure.axes[-1].get_ylabel() == scale
        assert ax.get_aspect() == (1.0 if panel == "fluence" else "auto")
    else:
        assert ax.get_yscale() == scale
    figure.savefig("panel.png", dpi=50)
    with open("panel.png", "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    assert (int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")) == (320, 240)


@pytest.mark.parametrize("panel", ["spectrum", "fluence", "angles", "energy_angle"])
def test_log_false_draws_linear_scales(panel):
    from matplotlib.colors import LogNorm, Normalize
    write_field()
    numbers = getattr(iaea_phsp.plot, panel)("field", bins=20, log=False)
    if panel in ("fluence", "energy_angle"):
        norm = numbers.ax.images[0].norm
        assert isinstance(norm, Normalize) and not isinstance(norm, LogNorm)
        assert (norm.vmin, norm.vmax) == (0.0, np.max(next(iter(numbers.values.values()))))
    else:
        assert numbers.ax.get_yscale() == "linear"


def brightness(figure, ax, x0, x1, y0, y1):
    """The mean grey of the picture's pixels over data coordinates x0..x1, y0..y1."""
    figure.canvas.draw()
    pixels = np.asarray(figure.canvas.buffer_rgba())[:, :, :3].astype(float)
    height = pixels.shape[0]
    (left, bottom), (right, top) = ax.transData.transform([(x0, y0), (x1, y1)])
    block = pixels[int(height - top):int(height - bottom), int(left):int(right)]
    assert block.size > 0
    return block.mean()


def test_the_fluence_map_is_bright_in_the_field_and_drawn_as_it_lies():
    write_field()
    numbers = iaea_phsp.plot.fluence("field", range=(-14, 14), bins=28, type="photon")
    figure, ax = numbers.ax.figure, numbers.ax
    corner = brightness(figure, ax, 3, 5, -5, -3)
    # Where that corner of the field would be were the map transposed, or flipped in x or y,
    # and a corner away from the field, lit by the scattered photons alone.
    elsewhere = [brightness(figure, ax, *region) for region in (
        (-5, -3, 3, 5), (-5, -3, -5, -3), (3, 5, 3, 5), (-13, -7, 7, 13))]
    assert corner > max(elsewhere)
    assert brightness(figure, ax, 0, 4, -4, 0) > max(elsewhere)


# Photons left out of the field, by x: none, or a stripe inside it that dips the x profile
# below half, which must not cut the field short.
DIPS = {"an even field": None, "a dip inside the field": (3.0, 3.5)}


@pytest.mark.parametrize("dip", DIPS.values(), ids=DIPS.keys())
def test_profiles_mark_the_field_edges(dip):
    columns = field_columns()
    if dip is not None:
        kept = ~((columns["x"] > dip[0]) & (columns["x"] < dip[1]))
        columns = {key: value[kept] for key, value in columns.items()}
    iaea_phsp.write("field", columns, orig_histories=ORIG_HISTORIES)
    numbers = iaea_phsp.plot.profile("field", type="photon", range=(-10, 10), bins=80,
                                     at=(2.0, -2.0), band=2.0)
    if dip is not None:
        assert numbers.values["x"][52] < numbers.central["x"] / 2
    width = 20 / 80
    for axis, (low, high) in (("x", FIELD[:2]), ("y", FIELD[2:])):
        left, right = numbers.field[axis]
        assert abs(left - low) < 2 * width and abs(right - high) < 2 * width
        assert numbers.field_size[axis] == right - left
    legend = [t.get_text() for t in numbers.ax.get_legend().get_texts()]
    assert legend == ["along x (y = -2 cm): field size %.2f cm" % numbers.field_size["x"],
                      "along y (x = 2 cm): field size %.2f cm" % numbers.field_size["y"]]
    edges = sorted(line.get_xdata()[0] for line in numbers.ax.lines
                   if line.get_linestyle() == "--")
    assert edges == sorted(numbers.field["x"] + numbers.field["y"])
