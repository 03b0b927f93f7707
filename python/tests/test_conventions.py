"""The module's conventions: names with an extension, particles counted from 0, its version."""

import os
import re
import shutil

import numpy as np
import pytest

import iaea_phsp
from conftest import SOURCE_DIR, assert_same_bits, folder_bytes, random_particles, tool_version

DATA = random_particles(np.random.default_rng(40), 50, 0, 1)


# Each entry of the module given the name "beam" in the spelling under test, and what it gives
# (that the same call with the base name gives too).
CALLS = {
    "read": lambda n: iaea_phsp.read(n).x,
    "header": lambda n: iaea_phsp.header(n)["PARTICLES"],
    "chunks": lambda n: np.concatenate([p.x for p in iaea_phsp.chunks(n, 20)]),
    "like=": lambda n: write_and_read("copy", DATA, like=n),
    "write": lambda n: write_and_read(n, DATA, overwrite=True),
    "Writer": lambda n: writer_and_read(n),
    "append": lambda n: (iaea_phsp.append(n, DATA, orig_histories=1), iaea_phsp.read("beam").x),
    "plot": lambda n: iaea_phsp.plot(n, "beam.png").axes[3].texts[0].get_text(),
}


def write_and_read(name, particles, **options):
    iaea_phsp.write(name, particles, orig_histories=3, **options)
    return folder_bytes()


def writer_and_read(name):
    with iaea_phsp.Writer(name, overwrite=True, orig_histories=3) as writer:
        writer.write(DATA)
    return folder_bytes()


@pytest.mark.parametrize("extension", [".IAEAheader", ".IAEAphsp"])
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_a_name_with_either_extension_is_the_base_name(call, extension, scratch):
    os.mkdir("base")
    os.mkdir("extended")
    results = []
    for folder, name in (("base", "beam"), ("extended", "beam" + extension)):
        os.chdir(scratch / folder)
        iaea_phsp.write("beam", DATA, orig_histories=3)
        results.append((call(name), folder_bytes()))
    os.chdir(scratch)
    (base, base_files), (extended, extended_files) = results
    assert sorted(extended_files) == sorted(base_files)
    assert not any(f.endswith(extension + extension) for f in extended_files)
    if isinstance(base, np.ndarray):
        assert np.array_equal(base, extended)
    elif isinstance(base, tuple):
        assert np.array_equal(base[1], extended[1])
    else:
        assert base == extended
    assert_same_bits(iaea_phsp.read("extended/beam"), iaea_phsp.read("base/beam"))


def test_a_name_that_is_only_an_extension_is_a_base_name():
    # ".IAEAheader" has nothing before its dot to be the base name of.
    with pytest.raises(FileNotFoundError) as error:
        iaea_phsp.read(".IAEAheader")
    assert error.value.filename == ".IAEAheader.IAEAheader"


# (a call on the 3000 particles of the sample copied as "beam", what it raises, the message):
# every particle, share and part a message names is counted from 0.
COUNTED_FROM_0 = {
    "start past the end": (lambda: iaea_phsp.read("beam", start=5000), IndexError,
                           "particle 5000 is outside the phase space (particles count from 0)"),
    "a range past the end": (lambda: iaea_phsp.read("beam", start=2999, count=5), ValueError,
                             "beam.IAEAphsp ends too soon: it holds 3000 particles, particles "
                             "2999 to 3003 (from 0) were asked for (ERROR: read_particle: Failed "
                             "to read particle type)"),
    "a negative start": (lambda: iaea_phsp.read("beam", start=-1), iaea_phsp.RangeError,
                         "start -1 is negative: particles count from 0"),
    "an index past the end": (lambda: iaea_phsp.read("beam")[3000], IndexError,
                              "particle 3000 is outside the 3000 particles (from -3000 to "
                              "2999)"),
    "a share past the last": (lambda: iaea_phsp.read("beam", share=(3, 3)), IndexError,
                              "share 3 of 3 does not exist (shares count from 0)"),
    "a part past the last": (lambda: iaea_phsp.read("beam", part=(3, 3)), IndexError,
                             "part 3 of 3 does not exist (parts count from 0)"),
    "a bad particle written": (lambda: iaea_phsp.write("out", dict(DATA, type=np.r_[
        DATA["type"][:7], 9, DATA["type"][8:]])), ValueError,
        "particle 7 (from 0), type: type 9 is not 1 to 5 (1 photon .. 5 proton); nothing was "
        "written (validate=False writes it as it is)"),
}


def copy_sample():
    for extension in (".IAEAheader", ".IAEAphsp"):
        shutil.copy(os.path.join(SOURCE_DIR, "sample", "sample" + extension), "beam" + extension)


@pytest.mark.parametrize("call,exception,message", COUNTED_FROM_0.values(),
                         ids=COUNTED_FROM_0.keys())
def test_messages_count_particles_from_0(call, exception, message):
    copy_sample()
    with pytest.raises(exception) as error:
        call()
    assert type(error.value) is exception
    assert str(error.value) == message


def test_starts_shares_and_parts_count_from_0():
    copy_sample()
    whole = iaea_phsp.read("beam")
    assert_same_bits(iaea_phsp.read("beam", start=1, count=2), whole[1:3])
    assert_same_bits(iaea_phsp.read("beam", share=(0, 3)), whole[:1000])
    assert_same_bits(iaea_phsp.read("beam", share=(2, 3)), whole[2000:])
    # Part 0 is split's first part (BEAM_1): it begins with the first particle.
    assert_same_bits(iaea_phsp.read("beam", part=(0, 1)), whole)
    first = iaea_phsp.read("beam", part=(0, 3))
    assert_same_bits(first, whole[:len(first)])


def library_version():
    """MAJOR.MINOR.PATCH from the macros of phsp/iaea_phsp.h, read from the source file."""
    with open(os.path.join(SOURCE_DIR, "phsp", "iaea_phsp.h")) as f:
        text = f.read()
    parts = [re.search(r"^#define IAEA_PHSP_VERSION_%s (\d+)$" % part, text, re.M).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


def test_version_is_the_library_header_s_and_the_tool_s():
    assert re.fullmatch(r"\d+\.\d+\.\d+", iaea_phsp.__version__)
    assert iaea_phsp.__version__ == library_version()
    assert tool_version() == "%s\n" % iaea_phsp.__version__
