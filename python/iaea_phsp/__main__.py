"""Command line of the module: python3 -m iaea_phsp plot NAME -o summary.png"""

import argparse
import sys

import iaea_phsp


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m iaea_phsp",
                                     description="IAEA phase spaces from the command line.")
    commands = parser.add_subparsers(dest="command", required=True)
    plot = commands.add_parser("plot", help="draw the summary picture of a phase space")
    plot.add_argument("name", help="base name of the phase space (NAME.IAEAheader, NAME.IAEAphsp)")
    plot.add_argument("-o", "--output", default="summary.png", help="picture file (summary.png)")
    plot.add_argument("--bins", type=int, default=100, help="bins per axis (100)")
    plot.add_argument("--max-particles", type=int, default=None,
                      help="draw only the first N particles")
    arguments = parser.parse_args(argv)
    try:
        iaea_phsp.plot(arguments.name, arguments.output, bins=arguments.bins,
                       max_particles=arguments.max_particles)
    except (OSError, ValueError) as error:
        print("python3 -m iaea_phsp: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
