"""What a write checks before it writes: particles a phase space must not hold, ORIG_HISTORIES."""

import math
import warnings

import numpy as np
import pytest

import iaea_phsp
from conftest import folder_bytes, random_particles

GOOD = random_particles(np.random.default_rng(60), 8, 0, 0)


def spoiled(column, index, value, particles=GOOD):
    """The particles with `column` of particle `index` set to `value`."""
    data = {c: np.array(v) for c, v in particles.items()}
    data[column][index] = value
    return data


def with_direction(index, u, v, w):
    data = spoiled("u", index, u)
    data["v"][index], data["w"][index] = v, w
    return data


# (particles, options, the message after "particle ") for each kind of bad value; the first bad
# particle is named, here 3 (particle 5 is bad too where a second one is spoiled).
BAD = {
    "type 7": (spoiled("type", 5, 0, spoiled("type", 3, 7)), {},
               "3 (from 0), type: type 7 is not 1 to 5 (1 photon .. 5 proton)"),
    "type 0": (spoiled("type", 3, 0), {}, "3 (from 0), type: type 0 is not 1 to 5 (1 photon .. "
                                          "5 proton)"),
    "energy NaN": (spoiled("energy", 3, math.nan), {}, "3 (from 0), energy: energy nan is not "
                                                        "finite"),
    "energy infinite": (spoiled("energy", 3, math.inf), {},
                        "3 (from 0), energy: energy inf is not finite"),
    "weight NaN": (spoiled("weight", 3, math.nan), {},
                   "3 (from 0), weight: weight nan is negative or not finite"),
    "weight negative": (spoiled("weight", 3, -0.5), {},
                        "3 (from 0), weight: weight -0.5 is negative or not finite"),
    "weight constant negative": (GOOD, {"constants": {"weight": -1.0}},
                                 "0 (from 0), weight: weight -1 is negative or not finite"),
    "x infinite": (spoiled("x", 3, -math.inf), {}, "3 (from 0), x: x -inf is not finite"),
    "y NaN": (spoiled("y", 3, math.nan), {}, "3 (from 0), y: y nan is not finite"),
    "z infinite": (spoiled("z", 3, math.inf), {}, "3 (from 0), z: z inf is not finite"),
    "u = v = 1": (with_direction(3, 1.0, 1.0, 0.0), {},
                  "3 (from 0), u, v: u 1 and v 1: u^2 + v^2 = 2 is above 1 + 1e-06"),
    "u NaN": (with_direction(3, math.nan, 0.0, 1.0), {},
              "3 (from 0), u, v: u nan and v 0: u^2 + v^2 = nan is above 1 + 1e-06"),
    "u and v constant, no direction": (GOOD, {"constants": {"u": 0.9, "v": 0.8}},
                                       "0 (from 0), u, v: u 0.899999976 and v 0.800000012: "
                                       "u^2 + v^2 = 1.44999998 is above 1 + 1e-06"),
    "w too short": (with_direction(3, 0.6, 0.0, 0.5), {},
                    "3 (from 0), w: w 0.5 does not go with u 0.600000024 and v 0: w^2 + u^2 + "
                    "v^2 = 0.610000029, not 1 within 1e-06"),
    "w NaN": (with_direction(3, 0.0, 0.0, math.nan), {},
              "3 (from 0), w: w nan does not go with u 0 and v 0: w^2 + u^2 + v^2 = nan, not 1 "
              "within 1e-06"),
}

WAYS = {
    "write": lambda p, o: iaea_phsp.write("out", p, orig_histories=1, **o),
    "Writer, second piece": lambda p, o: two_pieces(p, o),
    "append": lambda p, o: iaea_phsp.append("kept", p, orig_histories=1, **o),
}


def two_pieces(particles, options):
    with iaea_phsp.Writer("out", orig_histories=1, **options) as writer:
        writer.write(GOOD)
        writer.write(particles)


@pytest.mark.parametrize("way", WAYS, ids=WAYS.keys())
@pytest.mark.parametrize("particles,options,message", BAD.values(), ids=BAD.keys())
def test_bad_particles_are_refused_before_anything_is_written(particles, options, message, way):
    if way == "append" and options:
        pytest.skip("an append keeps the phase space's own layout")
    iaea_phsp.write("kept", GOOD, orig_histories=5)
    before = folder_bytes()
    with pytest.raises(ValueError) as error:
        WAYS[way](particles, options)
    assert str(error.value) == ("particle %s; nothing was written (validate=False writes it as "
                                "it is)" % message)
    assert folder_bytes() == before
    # Told not to check, the write takes them as they are.
    WAYS[way](particles, dict(options, validate=False))
    written = iaea_phsp.read("kept" if way == "append" else "out", count=None)
    assert len(written) == (8 if way == "write" else 16)


def test_directions_within_the_tolerance_of_check_are_written():
    # u^2 + v^2 up to 1 + 1e-6, and w^2 + u^2 + v^2 within 1e-6 of 1, as float32 rounding makes
    # them.
    u = np.float32(0.6)
    v = np.float32(np.sqrt(np.float32(1 + 5e-7) - np.float64(u) ** 2))
    data = with_direction(2, u, v, 0.0)
    data["w"][4], data["u"][4], data["v"][4] = np.float32(0.8), np.float32(0.6), 0.0
    iaea_phsp.write("edge", data, orig_histories=1)
    assert iaea_phsp.DIRECTION_TOLERANCE == 1e-6
    assert len(iaea_phsp.read("edge")) == 8


def test_a_new_phase_space_without_orig_histories_warns():
    with pytest.warns(iaea_phsp.OrigHistoriesMissingWarning) as caught:
        iaea_phsp.write("uncounted", GOOD)
    assert [str(w.message) for w in caught] == [
        "no ORIG_HISTORIES for uncounted: its header will count 0 original histories; give "
        "orig_histories="]
    assert caught[0].filename == __file__
    assert issubclass(iaea_phsp.OrigHistoriesMissingWarning, UserWarning)
    # Given, by the keyword, the header or a template, there is nothing to warn of.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        iaea_phsp.write("counted", GOOD, orig_histories=10)
        iaea_phsp.write("by_header", GOOD, header={"ORIG_HISTORIES": 0})
        iaea_phsp.write("by_template", GOOD, like="counted")
        iaea_phsp.write("read", iaea_phsp.read("counted"))
        iaea_phsp.append("counted", GOOD)
    assert iaea_phsp.header("by_template")["ORIG_HISTORIES"] == 10


def test_append_adds_its_orig_histories():
    iaea_phsp.write("grown", GOOD, orig_histories=1000)
    iaea_phsp.append("grown", GOOD, orig_histories=250)
    assert iaea_phsp.header("grown")["ORIG_HISTORIES"] == 1250
    iaea_phsp.append("grown", GOOD)
    with iaea_phsp.Writer("grown", append=True, orig_histories=5) as writer:
        writer.write(GOOD)
    header = iaea_phsp.header("grown")
    assert (header["ORIG_HISTORIES"], header["PARTICLES"]) == (1255, 32)


@pytest.mark.parametrize("value,exception,message", [
    (-1, ValueError, "orig_histories cannot be negative: -1"),
    (2.5, TypeError, "orig_histories needs a whole number, not float"),
])
def test_append_refuses_orig_histories_that_are_no_count(value, exception, message):
    iaea_phsp.write("grown", GOOD, orig_histories=1000)
    before = folder_bytes()
    with pytest.raises(exception) as error:
        iaea_phsp.append("grown", GOOD, orig_histories=value)
    assert str(error.value) == message
    assert folder_bytes() == before


# The first particle at fault is named, whatever column its fault is in, and counted among all the
# particles given, also far into a large write.
@pytest.mark.parametrize("n,at", [(8, 6), (3_000_001, 0), (3_000_001, 2_999_999)])
def test_the_first_particle_at_fault_is_named_by_its_place_among_all(n, at):
    many = random_particles(np.random.default_rng(61), n, 0, 0)
    with pytest.raises(ValueError) as error:
        iaea_phsp.write("out", spoiled("weight", at + 1, -1.0, spoiled("z", at, math.nan, many)))
    assert str(error.value).startswith("particle %d (from 0), z: z nan is not finite;" % at)
    assert folder_bytes() == {}
