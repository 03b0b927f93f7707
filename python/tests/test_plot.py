"""The summary picture, from the command line and as a function."""

import os
import shutil
import struct
import subprocess
import sys

import numpy as np
import pytest

import iaea_phsp
from conftest import SAMPLE, folder_bytes, random_particles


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


# (option, its text, the function's keyword and value) that are no whole number of at least 1.
BAD_OPTIONS = [
    ("--bins", "0", "bins", 0), ("--bins", "-5", "bins", -5),
    ("--bins", "2.5", "bins", 2.5), ("--bins", "many", "bins", "many"),
    ("--max-particles", "0", "max_particles", 0), ("--max-particles", "-1", "max_particles", -1),
    ("--max-particles", "1e3", "max_particles", 1e3),
]


@pytest.mark.parametrize("option,text,keyword,value", BAD_OPTIONS)
def test_plot_refuses_options_that_are_no_whole_number_of_at_least_1(option, text, keyword,
                                                                     value):
    done = subprocess.run([sys.executable, "-m", "iaea_phsp", "plot", SAMPLE, "-o", "s.png",
                           option, text], capture_output=True, text=True)
    told = text if text.lstrip("-").isdigit() else repr(text)
    assert (done.returncode, done.stdout, done.stderr) == (
        1, "", "python3 -m iaea_phsp: %s must be a whole number of at least 1, not %s\n"
        % (option, told))
    with pytest.raises(ValueError) as error:
        iaea_phsp.plot(SAMPLE, "s.png", **{keyword: value})
    assert str(error.value) == "%s must be a whole number of at least 1, not %r" % (keyword,
                                                                                   value)
    assert os.listdir() == []


def test_plot_of_an_empty_phase_space_says_no_particles():
    empty = {c: v[:0] for c, v in random_particles(np.random.default_rng(70), 1, 0, 1).items()}
    iaea_phsp.write("empty", empty, orig_histories=0)
    done = subprocess.run([sys.executable, "-W", "error", "-m", "iaea_phsp", "plot", "empty",
                           "-o", "e.png"], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert png_size("e.png") == (1200, 900)
    figure = iaea_phsp.plot("empty", "f.png")
    assert [[t.get_text() for t in ax.texts] for ax in figure.axes[:3]] == [["no particles"]] * 3
    assert "Particles read: 0 of 0" in figure.axes[3].texts[0].get_text()
