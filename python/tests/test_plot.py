"""The summary picture, from the command line and as a function."""

import struct
import subprocess
import sys

import pytest

import iaea_phsp
from conftest import SAMPLE


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


@pytest.mark.parametrize("extra", [[], ["--bins", "20", "--max-particles", "500"]],
                         ids=["whole sample", "first 500 in 20 bins"])
def test_plot_command_draws_a_png_of_the_sample(extra):
    done = subprocess.run([sys.executable, "-m", "iaea_phsp", "plot", SAMPLE, "-o", "s.png"] +
                          extra, capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    assert png_size("s.png") == (1200, 900)


def test_plot_command_reports_a_missing_phase_space():
    done = subprocess.run([sys.executable, "-m", "iaea_phsp", "plot", "absent", "-o", "s.png"],
                          capture_output=True, text=True)
    assert done.returncode == 1
    assert done.stderr == ("python3 -m iaea_phsp: [Errno 2] ERROR OPENING FILE absent.IAEAheader "
                           "(mode rb): 'absent.IAEAheader'\n")


def test_plot_function_labels_its_axes_with_units():
    figure = iaea_phsp.plot(SAMPLE, "f.png")
    labels = [(ax.get_xlabel(), ax.get_ylabel()) for ax in figure.axes[:3]]
    assert labels == [("Energy (MeV)", "Weight per MeV"), ("x (cm)", "y (cm)"),
                      ("Angle to the z axis (degrees)", "Weight per 2 degrees")]
    assert png_size("f.png") == (1200, 900)
