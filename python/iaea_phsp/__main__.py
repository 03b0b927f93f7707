"""Command line of the module: python3 -m iaea_phsp plot NAME -o summary.png"""

import argparse
import os
import sys

import iaea_phsp
from iaea_phsp import plot as panels_module
from iaea_phsp.plotting import _picture_path, whole_number


def whole_option(text, option):
    """The whole number of at least 1 that the option's text gives; ValueError naming it."""
    try:
        value = int(text, 10)
    except ValueError:
        raise ValueError("%s must be a whole number of at least 1, not %r" % (option, text))
    return whole_number(value, option)


def numbers_option(text, option, count):
    """The `count` numbers, separated by commas, that the option's text gives."""
    try:
        numbers = [float(part) for part in text.split(",")]
    except ValueError:
        numbers = []
    if len(numbers) != count:
        raise ValueError("%s needs %d numbers separated by commas, not %r" % (option, count, text))
    return numbers


def range_options(texts):
    """The limits of the --range options, AXIS=LOW,HIGH each, by axis."""
    limits = {}
    for text in texts:
        axis, equals, pair = text.partition("=")
        if not equals or axis not in panels_module.AXIS_UNITS:
            raise ValueError("--range needs AXIS=LOW,HIGH with AXIS one of %s, not %r"
                             % (", ".join(panels_module.AXIS_UNITS), text))
        limits[axis] = numbers_option(pair, "--range " + axis, 2)
    return limits


def csv_names(csv, panels):
    """The CSV file of each panel: `csv` itself for one panel, else `csv` with _PANEL put before
    its extension."""
    if len(panels) == 1:
        return [csv]
    stem, extension = os.path.splitext(csv)
    return ["%s_%s%s" % (stem, panel, extension) for panel in panels]


# The options that only the panels take, with what their absence looks like.
PANEL_ONLY = (("--type", "type", None), ("--range", "range", None), ("--csv", "csv", None),
              ("--per-history", "per_history", False), ("--progress", "progress", False),
              ("--quantity", "quantity", None), ("--at", "at", None), ("--band", "band", None),
              ("--linear", "linear", False))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m iaea_phsp",
                                     description="IAEA phase spaces from the command line.")
    commands = parser.add_subparsers(dest="command", required=True)
    plot = commands.add_parser(
        "plot", help="draw the summary picture of a phase space, or commissioning panels",
        description="Draws the summary picture of a phase space (spectra, fluence map, "
        "directions, counts), or with --panel the commissioning panels named, side by side "
        "in one picture. Prints 'written to FILE' for each file a panel drawing writes.")
    plot.add_argument("name", help="base name of the phase space (NAME.IAEAheader, NAME.IAEAphsp)")
    plot.add_argument("-o", "--output", default="summary.png", help="picture file (summary.png)")
    plot.add_argument("--bins", default="100", help="bins per axis, at least 1 (100)")
    plot.add_argument("--max-particles", default=None,
                      help="draw only the first N particles, N at least 1")
    plot.add_argument("--panel", action="append", choices=panels_module.PANELS, default=[],
                      metavar="PANEL", help="draw this panel instead of the summary: %s; given "
                      "more than once, the panels go into one picture"
                      % ", ".join(panels_module.PANELS))
    plot.add_argument("--type", action="append", default=None, metavar="TYPE",
                      help="particles of this type only (photon, electron, positron, neutron, "
                      "proton); several with commas or the option repeated (all types)")
    plot.add_argument("--range", action="append", default=None, metavar="AXIS=LOW,HIGH",
                      help="limits of an axis: energy (MeV), x, y, r (cm) or angle (degrees); "
                      "repeated for several (from the particles)")
    plot.add_argument("--per-history", action="store_true", default=False,
                      help="divide by ORIG_HISTORIES, which must be above 0")
    plot.add_argument("--quantity", default=None, choices=tuple(panels_module.QUANTITIES),
                      metavar="QUANTITY", help="what fluence and profile sum per cm^2: %s "
                      "(planar_fluence)" % ", ".join(panels_module.QUANTITIES))
    plot.add_argument("--at", default=None, metavar="X,Y",
                      help="the point the profiles go through, in cm (0,0); --at=-1,2 for a "
                      "negative x")
    plot.add_argument("--band", default=None, metavar="WIDTH",
                      help="width of the band of a profile, in cm (1)")
    plot.add_argument("--linear", action="store_true", default=False,
                      help="linear scales where the panels draw logarithmic ones")
    plot.add_argument("--csv", default=None, metavar="FILE",
                      help="also write the numbers behind the panels as CSV, a header line "
                      "naming the columns and their units: into FILE for one panel, for several "
                      "one file per panel, FILE with _PANEL before its extension "
                      "(numbers.csv: numbers_spectrum.csv, numbers_fluence.csv, ...)")
    plot.add_argument("--progress", action="store_true", default=False,
                      help="a line on standard error after each million particles read")
    arguments = parser.parse_args(argv)
    try:
        bins = whole_option(arguments.bins, "--bins")
        most = arguments.max_particles
        most = None if most is None else whole_option(most, "--max-particles")
        if not arguments.panel:
            for option, key, absent in PANEL_ONLY:
                if getattr(arguments, key) != absent:
                    raise ValueError("%s is for the panels: give --panel" % option)
            iaea_phsp.plot(arguments.name, arguments.output, bins=bins, max_particles=most)
            return 0
        draw_panels(arguments, bins, most)
    except (OSError, ValueError) as error:
        print("python3 -m iaea_phsp: %s" % error, file=sys.stderr)
        return 1
    return 0


# The options of some panels only: the option, its keyword, what its absence looks like.
SOME_PANELS = (("--quantity", "quantity", None), ("--at", "at", None), ("--band", "band", None),
               ("--linear", "log", False))


def draw_panels(arguments, bins, most):
    """Draws the panels the arguments name and writes the picture, then the CSV files, telling
    each file when it is written."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    for option, key, absent in SOME_PANELS:
        takers = [p for p in panels_module.PANELS if key in panels_module.PANEL_OPTIONS[p]]
        given = getattr(arguments, "linear" if key == "log" else key)
        if given != absent and not set(takers) & set(arguments.panel):
            raise ValueError("%s is for the panels %s" % (option, ", ".join(takers)))
    options = {"bins": bins, "max_particles": most, "per_history": arguments.per_history,
               "progress": arguments.progress}
    if arguments.linear:
        options["log"] = False
    if arguments.type is not None:
        options["type"] = [t for text in arguments.type for t in text.split(",")]
    if arguments.range is not None:
        options["range"] = range_options(arguments.range)
    if arguments.quantity is not None:
        options["quantity"] = arguments.quantity
    if arguments.at is not None:
        options["at"] = numbers_option(arguments.at, "--at", 2)
    if arguments.band is not None:
        options["band"] = numbers_option(arguments.band, "--band", 1)[0]
    name = iaea_phsp._name(arguments.name)
    outputs = [arguments.output]
    if arguments.csv is not None:
        outputs += csv_names(arguments.csv, arguments.panel)
    for k, output in enumerate(outputs):
        _picture_path(name, output, "the picture" if k == 0 else "the numbers")
    for k, output in enumerate(outputs):
        if os.path.abspath(output) in (os.path.abspath(o) for o in outputs[:k]):
            raise ValueError("%s is given for two of the files written" % output)
    figure, numbers = panels_module.panels(name, arguments.panel, **options)
    try:
        panels_module.save_picture(figure, arguments.output, name)
    finally:
        plt.close(figure)
    print("written to %s" % arguments.output, flush=True)
    for panel_numbers, path in zip(numbers, outputs[1:]):
        panels_module.save_csv(panel_numbers, path, name)
        print("written to %s" % path, flush=True)


if __name__ == "__main__":
    sys.exit(main())
