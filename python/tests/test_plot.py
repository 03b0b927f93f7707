"""The summary picture, from the command line and as a function."""

import os
import shutil
import struct
import subprocess
import sys

import pytest

import iaea_phsp
from conftest import SAMPLE, folder_bytes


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


def make_sample_copy():
    for extension in (".IAEAheader", ".IAEAphsp"):
        shutil.copy(SAMPLE + extension, "beam" + extension)


# (how the output is made, the output given) where the output is a file of the phase space.
OVER_INPUTS = {
    "link to the header": (lambda: os.symlink("beam.IAEAheader", "pic.png"), "pic.png"),
    "link to the particle file": (lambda: os.symlink("beam.IAEAphsp", "pic.png"), "pic.png"),
    "hard link to the particle file": (lambda: os.link("beam.IAEAphsp", "pic.png"), "pic.png"),
    "the header itself": (lambda: None, "beam.IAEAheader"),
}


@pytest.mark.parametrize("make,output", OVER_INPUTS.values(), ids=OVER_INPUTS.keys())
def test_plot_refuses_an_output_that_is_a_file_of_the_phase_space(make, output):
    make_sample_copy()
    make()
    before = folder_bytes()
    done = subprocess.run([sys.executable, "-m", "iaea_phsp", "plot", "beam", "-o", output],
                          capture_output=True, text=True)
    message = "%s is a file of the phase space beam: the picture would overwrite it" % output
    assert (done.returncode, done.stderr) == (1, "python3 -m iaea_phsp: %s\n" % message)
    with pytest.raises(ValueError) as error:
        iaea_phsp.plot("beam", output)
    assert str(error.value) == message
    assert folder_bytes() == before


def test_plot_replaces_a_link_given_as_output_and_leaves_no_temporary():
    with open("elsewhere.txt", "w") as f:
        f.write("kept")
    os.symlink("elsewhere.txt", "pic.png")
    done = subprocess.run([sys.executable, "-m", "iaea_phsp", "plot", SAMPLE, "-o", "pic.png",
                           "--max-particles", "100"], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    assert not os.path.islink("pic.png")
    assert png_size("pic.png") == (1200, 900)
    assert sorted(os.listdir()) == ["elsewhere.txt", "pic.png"]
    with open("elsewhere.txt") as f:
        assert f.read() == "kept"


def test_plot_refuses_a_folder_as_output():
    os.mkdir("pictures")
    with pytest.raises(IsADirectoryError):
        iaea_phsp.plot(SAMPLE, "pictures")
    assert os.listdir() == ["pictures"] and os.listdir("pictures") == []
