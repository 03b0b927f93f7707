"""The module's conventions: names with an extension, particles counted from 0, its version."""

import os
import re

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
    assert tool_version() == "iaea-phsp %s\n" % iaea_phsp.__version__
