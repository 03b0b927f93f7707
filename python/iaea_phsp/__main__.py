"""Command line of the module: python3 -m iaea_phsp plot NAME -o summary.png"""

import argparse
import sys

import iaea_phsp
from iaea_phsp.plotting import whole_number


def whole_option(text, option):
    """The whole number of at least 1 that the option's text gives; ValueError naming it."""
    try:
        value = int(text, 10)
    except ValueError:
        raise ValueError("%s must be a whole number of at least 1, not %r" % (option, text))
    return whole_number(value, option)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m iaea_phsp",
                                     description="IAEA phase spaces from the command line.")
    commands = parser.add_subparsers(dest="command", required=True)
    plot = commands.add_parser("plot", help="draw the summary picture of a phase space")
    plot.add_argument("name", help="base name of the phase space (NAME.IAEAheader, NAME.IAEAphsp)")
    plot.add_argument("-o", "--output", default="summary.png", help="picture file (summary.png)")
    plot.add_argument("--bins", default="100", help="bins per axis, at least 1 (100)")
    plot.add_argument("--max-particles", default=None,
                      help="draw only the first N particles, N at least 1")
    arguments = parser.parse_args(argv)
    try:
        bins = whole_option(arguments.bins, "--bins")
        most = arguments.max_particles
        most = None if most is None else whole_option(most, "--max-particles")
        iaea_phsp.plot(arguments.name, arguments.output, bins=bins, max_particles=most)
    except (OSError, ValueError) as error:
        print("python3 -m iaea_phsp: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
