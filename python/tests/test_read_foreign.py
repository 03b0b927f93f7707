"""iaea_phsp.read of MCPL, EGS and TOPAS phase spaces: what a conversion into IAEA reads back."""

import numpy as np
import pytest

import iaea_phsp
from conftest import assert_same_bits, random_particles
from independent_codecs import encode_egs, encode_mcpl
from test_convert import egs_particles, mcpl_particles, put

ORIG_HISTORIES = 5000
# The header keys whose values are summed from the particles in double precision by read.
STATISTICS = ("STATISTICAL_INFORMATION_PARTICLES", "STATISTICAL_INFORMATION_GEOMETRY")


def iaea_made(name, to, n_longs=0, types=(1, 2, 3, 4, 5), constant_z=False):
    """`name` converted from an IAEA phase space of random particles."""
    particles = random_particles(np.random.default_rng(7), 900, 1, n_longs, types)
    if constant_z:
        particles["z"][:] = np.float32(12.3456789)
    iaea_phsp.write("a", particles, orig_histories=ORIG_HISTORIES,
                    constants={"z": float(particles["z"][0])} if constant_z else None)
    iaea_phsp.convert("a", name, to=to)


def native_mcpl(name):
    put(name, encode_mcpl(mcpl_particles(3)))


def native_egs(name):
    put(name, encode_egs(egs_particles(4, 500, 2), 2, original=4321))


# (id, input name, how it is made, read's and convert's options, format= for read or None)
CASES = [
    ("mcpl", "m.mcpl", lambda n: iaea_made(n, "mcpl"), {}, None),
    ("mcpl_gz_latch", "m.mcpl.gz", lambda n: iaea_made(n, "mcpl", n_longs=1), {}, "mcpl"),
    ("mcpl_foreign_codes", "m.mcpl", native_mcpl, {"orig_histories": 77}, None),
    ("egs_from_iaea", "e.egsphsp1",
     lambda n: iaea_made(n, "egs", types=(1, 2, 3), constant_z=True), {"z": 12.3456789}, None),
    ("egs_mode2", "e.egsphsp1", native_egs, {"z": -3.25}, "egs"),
    ("topas", "t.phsp", lambda n: iaea_made(n, "topas"), {}, None),
    ("topas_ascii", "t.header", lambda n: iaea_made(n, "topas-ascii"), {}, "topas-ascii"),
]


@pytest.mark.parametrize("name, make, options, format_name",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_read_gives_what_the_conversion_into_iaea_reads_back(name, make, options, format_name):
    make(name)
    iaea_phsp.convert(name, "conv", to="iaea",
                      **({"from_format": format_name} if format_name else {}), **options)
    expected = iaea_phsp.read("conv")
    got = iaea_phsp.read(name, format=format_name, **options)
    assert len(got) == len(expected)
    assert_same_bits(got, expected)
    assert got.name == name
    assert list(got.header) == list(expected.header)
    for key, value in expected.header.items():
        if key in STATISTICS:
            continue
        assert got.header[key] == value, key
        assert type(got.header[key]) is type(value), key
    # The converted header gives its statistics to a few digits.
    for key in STATISTICS:
        assert got.header[key].keys() == expected.header[key].keys(), key
        for part, value in expected.header[key].items():
            numbers = list(value.values()) if isinstance(value, dict) else list(value)
            given = got.header[key][part]
            given = list(given.values()) if isinstance(given, dict) else list(given)
            assert np.allclose(given, numbers, rtol=1e-3, atol=1e-4), (key, part)


def test_messages_say_what_the_reading_skipped():
    native_mcpl("m.mcpl")
    got = iaea_phsp.read("m.mcpl", orig_histories=77)
    assert "skipped" in got.messages


def test_egs_without_z_is_refused_naming_z():
    native_egs("e.egsphsp1")
    with pytest.raises(ValueError, match="z="):
        iaea_phsp.read("e.egsphsp1")


@pytest.mark.parametrize("arguments", [{"start": 3}, {"count": 10}, {"share": (0, 2)},
                                       {"part": (0, 2)}], ids=["start", "count", "share", "part"])
def test_ranges_are_refused_for_foreign_inputs(arguments):
    iaea_made("m.mcpl", "mcpl")
    with pytest.raises(ValueError, match="read whole"):
        iaea_phsp.read("m.mcpl", **arguments)


@pytest.mark.parametrize("arguments, error", [
    ({"format": "nonsense"}, ValueError),
    ({"format": "mcpl", "orig_histories": -2}, ValueError),
    ({"format": "mcpl", "orig_histories": 1, "orig_histories_from": "n"}, ValueError),
    ({"z": 1.0}, ValueError),  # an IAEA phase space takes no z
], ids=["unknown format", "negative histories", "both histories", "z for iaea"])
def test_arguments_that_cannot_be_taken_are_refused(arguments, error):
    iaea_made("m.mcpl", "mcpl")
    name = "a" if "z" in arguments else "m.mcpl"
    with pytest.raises(error):
        iaea_phsp.read(name, **arguments)


def test_a_missing_foreign_input_is_not_found():
    with pytest.raises(FileNotFoundError):
        iaea_phsp.read("missing.mcpl")
