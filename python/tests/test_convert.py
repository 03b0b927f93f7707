"""iaea_phsp.convert: MCPL and EGS files of every kind in, the sample out and back, refusals."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import iaea_phsp
from conftest import SAMPLE, folder_bytes
from independent_codecs import (ELECTRON_MASS, EGS_ELECTRON_BIT, EGS_POSITRON_BIT,
                                PDGCODE_OF_TYPE, TYPE_OF_PDGCODE, decode_egs, decode_mcpl,
                                encode_egs, encode_mcpl, stat_sum)

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


def f32(values):
    return np.asarray(values, np.float64).astype(np.float32)


def same_bits(got, expected, what):
    got, expected = np.asarray(got), np.asarray(expected)
    assert got.shape == expected.shape, what
    if got.dtype.kind == "f":
        got, expected = got.astype(np.float32).view(np.uint32), f32(expected).view(np.uint32)
    differ = np.flatnonzero(got != expected)
    assert differ.size == 0, "%s differs first at particle %d: %r, expected %r" % (
        what, differ[0], got[differ[0]], expected[differ[0]])


def w_of(u, v):
    """|w| of float u and v, as a phase space rebuilds it."""
    u, v = np.asarray(u, np.float64), np.asarray(v, np.float64)
    return np.sqrt(np.maximum(0.0, 1.0 - u * u - v * v))


# ---- MCPL in -----------------------------------------------------------------------------------

# Directions that take each branch of the packing: uz largest, ux largest, uy largest, uz 0 with
# ux or uy largest (1/uz infinite), and the signs of each.
BRANCH_DIRECTIONS = [(0.36, -0.48, 0.8), (-0.6, 0.0, -0.8), (0.8, 0.36, 0.48), (-0.8, 0.36, -0.48),
                     (0.36, 0.8, 0.48), (0.48, -0.8, -0.36), (1.0, 0.0, 0.0), (0.0, -1.0, 0.0),
                     (-0.6, 0.8, 0.0), (0.0, 0.0, -1.0), (0.0, 0.0, 1.0)]
# Codes outside the five types: a muon, an alpha, a pion.
FOREIGN_PDGCODES = (13, 1000020040, -211)


def mcpl_particles(seed, n=400, pdgcodes=(22, 11, -11, 2112, 2212) + FOREIGN_PDGCODES):
    """n MCPL particles of every pdgcode given, directions of every packing branch (and random
    ones), a kinetic energy of 0 among them, times and polarisations other than 0."""
    rng = np.random.default_rng(seed)
    direction = rng.normal(size=(n, 3))
    direction /= np.linalg.norm(direction, axis=1)[:, None]
    direction[:len(BRANCH_DIRECTIONS)] = BRANCH_DIRECTIONS
    ekin = rng.uniform(0, 20, n)
    ekin[::9] = 0.0
    codes = rng.choice(np.array(pdgcodes), n)
    # The directions of each branch go to particles that are kept.
    known = [c for c in pdgcodes if c in TYPE_OF_PDGCODE]
    if known:
        codes[:len(BRANCH_DIRECTIONS)] = np.resize(known, len(BRANCH_DIRECTIONS))
    return {"x": rng.normal(0, 10, n), "y": rng.normal(0, 10, n), "z": rng.normal(50, 5, n),
            "ux": direction[:, 0], "uy": direction[:, 1], "uz": direction[:, 2], "ekin": ekin,
            "time": rng.uniform(0, 1e-6, n), "weight": rng.uniform(0.1, 2, n),
            "pdgcode": codes,
            "userflags": rng.integers(0, 2**32, n, dtype=np.uint64).astype(np.uint32),
            "polx": rng.uniform(-1, 1, n), "poly": rng.uniform(-1, 1, n),
            "polz": rng.uniform(-1, 1, n)}


HISTORIES = stat_sum("iaea_orig_histories", 123456)

# MCPL files the toolkit does not write itself: the options of the encoder.
MCPL_FIXTURES = {
    "float, weights and pdgcodes per particle": {},
    "double precision": {"double": True},
    "polarisation": {"polarisation": True},
    "universal weight": {"universal_weight": 0.625},
    "universal pdgcode": {"universal_pdgcode": 11},
    "universal pdgcode outside the five": {"universal_pdgcode": 13},
    "user flags of another meaning": {"userflags": True},
    "big-endian": {"big_endian": True},
    "everything at once": {"double": True, "polarisation": True, "universal_weight": 2.5,
                           "universal_pdgcode": -11, "userflags": True},
}


def expected_from_mcpl(data):
    """What an IAEA phase space made from the MCPL bytes `data`, whose user flags mark no
    history, holds by the mapping: the particles of the five pdgcodes, rounded to float32, each
    beginning a history (those of skipped particles go to the next one kept). A history begun
    at a kinetic energy of 0 is stored as the energy -0.0, which the format reads as no new
    history (the report counts it among the history starts lost)."""
    _, p = decode_mcpl(data)
    kept = np.isin(p["pdgcode"], list(TYPE_OF_PDGCODE))
    p = {c: v[kept] for c, v in p.items()}
    return {"type": np.array([TYPE_OF_PDGCODE[int(c)] for c in p["pdgcode"]], np.int32),
            "energy": f32(p["ekin"]), "x": f32(p["x"]), "y": f32(p["y"]), "z": f32(p["z"]),
            "u": f32(p["ux"]), "v": f32(p["uy"]), "uz": p["uz"], "weight": f32(p["weight"]),
            "history": (p["ekin"] != 0).astype(np.int32)}


def assert_holds(ps, expected):
    for column in ("type", "energy", "x", "y", "z", "u", "v", "weight", "history"):
        same_bits(getattr(ps, column), expected[column], column)
    # w: the sign of the third cosine, its size rebuilt from u and v.
    same_bits(np.signbit(ps.w), np.signbit(expected["uz"]), "sign of w")
    np.testing.assert_allclose(np.abs(ps.w), w_of(ps.u, ps.v), rtol=0, atol=2e-7)


# The report of a conversion that loses nothing, but for its counts.
LOSSLESS_REPORT = {
    "nothing_lost": True, "particles_read": 0, "particles_written": 0, "particles_skipped": 0,
    "skipped_pdgcodes": {}, "skipped_neutrons": 0, "skipped_protons": 0,
    "skipped_both_charge_bits": 0, "skipped_type_codes": {}, "extra_floats_dropped": 0,
    "extra_longs_dropped": 0, "times_dropped": 0, "polarisations_dropped": 0,
    "userflags_dropped": 0, "columns_dropped": 0, "z_dropped": False,
    "dropped_z": None, "negative_weights": 0, "doubles_rounded": 0,
    "kinetic_energies_rounded": 0, "energies_below_rest_mass": 0, "directions_beyond_unit": 0,
    "directions_rescaled": 0,
    "histories_fraction_rounded": False, "orig_histories_rounded": False,
    "photon_count_disagrees": False, "histories_lost": 0, "histories_passed_on": 0,
    "histories_merged": 0, "history_starts_lost": 0, "each_particle_starts_history": False,
    "history_structure_lost": False, "orig_histories": -1}


def report_of(**facts):
    return dict(LOSSLESS_REPORT, **facts)


def expected_mcpl_report(data, options):
    """The report of a conversion to IAEA of the MCPL bytes `data`, made with the encoder's
    `options`, whose user flags mark no history."""
    _, p = decode_mcpl(data)
    n = len(p["x"])
    kept = np.isin(p["pdgcode"], list(TYPE_OF_PDGCODE))
    codes, counts = np.unique(p["pdgcode"][~kept], return_counts=True)
    # The histories of skipped particles go to the next one kept, which begins its own anyway;
    # those after the last one kept are lost.
    trailing = n - (int(np.flatnonzero(kept)[-1]) + 1 if kept.any() else 0)
    rounded = 0
    if options.get("double"):
        rounded = sum(int((f32(p[c][kept]) != p[c][kept]).sum())
                      for c in ("x", "y", "z", "ux", "uy", "ekin", "weight"))
    return report_of(
        nothing_lost=False, particles_read=n, particles_written=int(kept.sum()),
        particles_skipped=int((~kept).sum()),
        skipped_pdgcodes={str(int(c)): int(k) for c, k in zip(codes, counts)},
        times_dropped=int((p["time"][kept] != 0).sum()),
        polarisations_dropped=int(kept.sum()) if options.get("polarisation") else 0,
        userflags_dropped=int((p["userflags"][kept] != 0).sum()),
        doubles_rounded=rounded, histories_lost=trailing,
        histories_merged=int((~kept).sum()) - trailing, each_particle_starts_history=True,
        # Each kept particle begins a history; one of kinetic energy 0 cannot mark it.
        history_starts_lost=int((p["ekin"][kept] == 0).sum()), orig_histories=123456)


@pytest.mark.parametrize("options", MCPL_FIXTURES.values(), ids=MCPL_FIXTURES.keys())
def test_mcpl_files_of_every_kind_convert_by_the_mapping(options):
    data = encode_mcpl(mcpl_particles(1), comments=[HISTORIES], **options)
    put("in.mcpl", data)
    report = iaea_phsp.convert("in.mcpl", "out")
    ps = iaea_phsp.read("out")
    assert_holds(ps, expected_from_mcpl(data))
    assert report == expected_mcpl_report(data, options)
    header = ps.header
    assert header["ORIG_HISTORIES"] == 123456
    assert header["PARTICLES"] == report["particles_written"]
    assert header["RECORD_CONSTANT"] == {}
    assert header["RECORD_CONTENTS"]["extra_float_types"] == []
    assert header["RECORD_CONTENTS"]["extra_long_types"] == []
    assert "each particle is taken as starting a history" in header["ADDITIONAL_NOTES"]


def test_a_gzipped_mcpl_file_converts_as_the_plain_one():
    import gzip
    data = encode_mcpl(mcpl_particles(2), comments=[HISTORIES])
    put("plain.mcpl", data)
    put("packed.mcpl.gz", gzip.compress(data))
    iaea_phsp.convert("plain.mcpl", "plain")
    iaea_phsp.convert("packed.mcpl.gz", "packed")
    assert file_bytes("packed.IAEAphsp") == file_bytes("plain.IAEAphsp")
    assert iaea_phsp.header("packed") == iaea_phsp.header("plain")


@pytest.mark.parametrize("comments, options, histories", [
    ([stat_sum("histories", 777)], {"orig_histories_from": "histories"}, 777),
    ([stat_sum("iaea_orig_histories", -1)], {"orig_histories": 55}, 55),
    ([], {"orig_histories": 2**40}, 2**40),
    ([HISTORIES], {"orig_histories": 9}, 9),
], ids=["another key", "-1 and the number given", "none and the number given",
        "the number over the file's"])
def test_orig_histories_of_an_mcpl_input(comments, options, histories):
    put("in.mcpl", encode_mcpl(mcpl_particles(3, 20, (22,)), comments=comments))
    iaea_phsp.convert("in.mcpl", "out", **options)
    assert iaea_phsp.header("out")["ORIG_HISTORIES"] == histories


@pytest.mark.parametrize("comments, options", [
    ([stat_sum("iaea_orig_histories", -1)], {}),
    ([], {}),
    ([HISTORIES], {"orig_histories_from": "histories"}),
], ids=["-1", "none", "a key the file lacks"])
def test_an_mcpl_input_without_orig_histories_is_refused(comments, options):
    put("in.mcpl", encode_mcpl(mcpl_particles(3, 20, (22,)), comments=comments))
    with pytest.raises(ValueError):
        iaea_phsp.convert("in.mcpl", "out", **options)
    assert sorted(os.listdir()) == ["in.mcpl"]


def test_strict_refuses_a_pdgcode_outside_the_five():
    put("in.mcpl", encode_mcpl(mcpl_particles(4, 50), comments=[HISTORIES]))
    with pytest.raises(ValueError):
        iaea_phsp.convert("in.mcpl", "out", strict=True)
    assert sorted(os.listdir()) == ["in.mcpl"]
    put("five.mcpl", encode_mcpl(mcpl_particles(4, 50, (22, 11)), comments=[HISTORIES]))
    iaea_phsp.convert("five.mcpl", "out", strict=True)
    assert len(iaea_phsp.read("out")) == 50


def test_mcpl_history_flags_of_the_toolkit_s_convention_mark_the_histories():
    p = mcpl_particles(5, 60, (22, 11))
    p["userflags"] = (np.arange(60) % 3 == 0).astype(np.uint32)
    put("in.mcpl", encode_mcpl(p, userflags=True,
                               comments=[HISTORIES, "iaea-phsp userflags: history"]))
    iaea_phsp.convert("in.mcpl", "out")
    # A history begun at a kinetic energy of 0 reads as none (see expected_from_mcpl).
    same_bits(iaea_phsp.read("out").history, p["userflags"] * (p["ekin"] != 0), "history")


# ---- MCPL out ----------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def sample():
    return iaea_phsp.read(SAMPLE)


LATCH_BITS = 0x7FFFFFFF


@pytest.mark.parametrize("userflags, expected", [
    (None, lambda ps: (ps.extra_longs[:, 0].view(np.uint32) & LATCH_BITS)
     | (ps.history.astype(np.uint32) << 31)),
    ("latch31", lambda ps: (ps.extra_longs[:, 0].view(np.uint32) & LATCH_BITS)
     | (ps.history.astype(np.uint32) << 31)),
    ("history", lambda ps: ps.history.astype(np.uint32)),
    ("extralong:0", lambda ps: ps.extra_longs[:, 0].view(np.uint32)),
])
@pytest.mark.parametrize("name", ["out.mcpl", "out.mcpl.gz"])
def test_the_sample_in_mcpl_decodes_by_the_mapping(sample, name, userflags, expected):
    iaea_phsp.convert(SAMPLE, name, userflags=userflags)
    header, p = decode_mcpl(file_bytes(name))
    assert header["single"] and not header["polarisation"] and header["userflags"]
    assert header["count"] == len(sample)
    convention = userflags or "latch31"
    assert "iaea-phsp userflags: %s" % convention in header["comments"]
    sums = [c for c in header["comments"] if c.startswith("stat:sum:iaea_orig_histories:")]
    assert len(sums) == 1 and len(sums[0].rsplit(":", 1)[1]) == 24
    assert float(sums[0].rsplit(":", 1)[1]) == sample.header["ORIG_HISTORIES"]
    assert header["source_name"].startswith("iaea-phsp")
    assert "iaea_header" in header["blobs"]
    pdgcodes = p["pdgcode"] if header["universal_pdgcode"] == 0 else np.full(
        len(sample), header["universal_pdgcode"])
    same_bits(pdgcodes, [PDGCODE_OF_TYPE[int(t)] for t in sample.type], "pdgcode")
    same_bits(f32(p["ekin"]), sample.energy, "ekin")
    for got, column in (("x", "x"), ("y", "y"), ("z", "z"), ("ux", "u"), ("uy", "v"),
                        ("weight", "weight")):
        same_bits(f32(p[got]), getattr(sample, column), got)
    same_bits(np.signbit(p["uz"]), np.signbit(sample.w), "sign of uz")
    np.testing.assert_allclose(np.abs(p["uz"]), w_of(sample.u, sample.v), rtol=0, atol=2e-7)
    same_bits(p["time"], np.zeros(len(sample)), "time")
    same_bits(p["userflags"], expected(sample), "userflags")


def test_a_latch_with_bit_31_cannot_carry_the_history_starts():
    ps = iaea_phsp.read(SAMPLE)
    ps.extra_longs[5, 0] |= np.int32(-2**31)
    iaea_phsp.write("latch", ps, like=SAMPLE)
    with pytest.raises(ValueError, match="userflags"):
        iaea_phsp.convert("latch", "out.mcpl")
    assert not os.path.exists("out.mcpl")
    iaea_phsp.convert("latch", "out.mcpl", userflags="extralong:0")
    assert decode_mcpl(file_bytes("out.mcpl"))[1]["userflags"][5] >> 31 == 1


# ---- round trips -------------------------------------------------------------------------------

@pytest.mark.parametrize("via", ["back.mcpl", "back.mcpl.gz"])
def test_iaea_to_mcpl_and_back_gives_the_same_files(via):
    iaea_phsp.convert(SAMPLE, via)
    report = iaea_phsp.convert(via, "again")
    assert file_bytes("again.IAEAphsp") == file_bytes(SAMPLE + ".IAEAphsp")
    assert iaea_phsp.header("again") == iaea_phsp.header(SAMPLE)
    assert isinstance(report, dict)


def rounded_through_total_energy(ps):
    """The electrons and positrons of `ps` whose kinetic energy a float32 total energy does not
    give back."""
    charged = ps.type != 1
    kinetic = ps.energy[charged].astype(np.float64)
    back = f32(f32(kinetic + ELECTRON_MASS).astype(np.float64) - ELECTRON_MASS)
    return int((back != f32(kinetic)).sum())


def test_iaea_to_egs_and_back_keeps_what_egs_holds(sample):
    report = iaea_phsp.convert(SAMPLE, "first.egsphsp1")
    assert report == report_of(
        nothing_lost=False, particles_read=3000, particles_written=3000, z_dropped=True,
        dropped_z=100, kinetic_energies_rounded=rounded_through_total_energy(sample),
        orig_histories=1473)
    first = file_bytes("first.egsphsp1")
    header, p = decode_egs(first)
    check_egs_of(sample, header, p)
    report = iaea_phsp.convert("first.egsphsp1", "back", z=100.0)
    assert report == report_of(particles_read=3000, particles_written=3000, orig_histories=1473)
    back = iaea_phsp.read("back")
    assert back.header["RECORD_CONSTANT"] == {"z": 100.0}
    assert back.header["ORIG_HISTORIES"] == sample.header["ORIG_HISTORIES"]
    for column in ("type", "x", "y", "z", "u", "v", "w", "weight", "history", "extra_longs"):
        same_bits(getattr(back, column), getattr(sample, column), column)
    # Kinetic energies of electrons and positrons may round through the total energy.
    charged = sample.type != 1
    same_bits(back.energy[~charged], sample.energy[~charged], "photon energy")
    kinetic = sample.energy[charged].astype(np.float64)
    same_bits(back.energy[charged],
              f32(f32(kinetic + ELECTRON_MASS).astype(np.float64) - ELECTRON_MASS), "energy")
    # The records come back byte for byte; the smallest kinetic energy of the header is that
    # of the particles as they are now.
    iaea_phsp.convert("back", "second.egsphsp1")
    second = file_bytes("second.egsphsp1")
    assert second[28:] == first[28:]
    assert decode_egs(second)[0] == dict(
        header, ekmin_charged=float(back.energy[charged].min()))
    # And from there on EGS to IAEA to EGS gives back the same bytes.
    iaea_phsp.convert("second.egsphsp1", "back_again", z=100.0)
    iaea_phsp.convert("back_again", "third.egsphsp1")
    assert file_bytes("third.egsphsp1") == second


def check_egs_of(ps, header, p):
    """The EGS file of header and particles `p` holds the phase space `ps` as the mapping
    says."""
    charged = ps.type != 1
    kinetic = ps.energy.astype(np.float64)
    assert header == {
        "mode": 0, "particles": len(ps), "photons": int((~charged).sum()),
        "ekmax": float(np.float32(kinetic.max())),
        "ekmin_charged": float(np.float32(kinetic[charged].min())),
        "original": float(np.float32(ps.header["ORIG_HISTORIES"]))}
    bits = np.where(ps.type == 2, EGS_ELECTRON_BIT, np.where(ps.type == 3, EGS_POSITRON_BIT, 0))
    latch = (ps.extra_longs[:, 0].view(np.uint32) & ~np.uint32(3 << 29)) | bits.astype(np.uint32)
    same_bits(p["latch"], latch, "LATCH")
    total = f32(np.where(charged, kinetic + ELECTRON_MASS, kinetic))
    same_bits(p["energy"], np.where(ps.history > 0, -total, total), "E")
    for column in ("x", "y", "u", "v"):
        same_bits(p[column], getattr(ps, column), column)
    same_bits(p["weight"], np.where(np.signbit(ps.w), -ps.weight, ps.weight), "WT")


# ---- EGS in ------------------------------------------------------------------------------------

def egs_particles(seed, n=300, mode=2):
    """EGS particles of the three kinds, new histories among them, negative weights for w < 0,
    LATCH bits of regions and of crossings."""
    rng = np.random.default_rng(seed)
    kind = rng.integers(0, 3, n)
    latch = rng.integers(0, 2**29, n).astype(np.uint32)
    latch |= np.where(kind == 1, EGS_ELECTRON_BIT, np.where(kind == 2, EGS_POSITRON_BIT, 0)
                      ).astype(np.uint32)
    latch[::5] |= np.uint32(1 << 31)
    kinetic = rng.uniform(0.001, 20, n)
    total = f32(np.where(kind > 0, kinetic + ELECTRON_MASS, kinetic))
    starts = rng.random(n) < 0.4
    starts[0] = True
    u = rng.uniform(-0.7, 0.7, n).astype(np.float32)
    v = rng.uniform(-0.7, 0.7, n).astype(np.float32)
    weight = rng.uniform(0.1, 3, n).astype(np.float32)
    particles = {"latch": latch, "energy": np.where(starts, -total, total), "x": f32(rng.normal(
        0, 10, n)), "y": f32(rng.normal(0, 10, n)), "u": u, "v": v,
        "weight": np.where(rng.random(n) < 0.5, -weight, weight)}
    if mode == 2:
        particles["zlast"] = f32(rng.uniform(0, 100, n))
    return particles


@pytest.mark.parametrize("mode", [0, 2])
def test_egs_files_convert_by_the_mapping(mode):
    p = egs_particles(7, mode=mode)
    data = encode_egs(p, mode, original=4321)
    put("in.egsphsp1", data)
    report = iaea_phsp.convert("in.egsphsp1", "out", z=78.5)
    assert report == report_of(particles_read=300, particles_written=300, orig_histories=4321)
    ps = iaea_phsp.read("out")
    h = ps.header
    assert h["ORIG_HISTORIES"] == 4321
    assert h["RECORD_CONSTANT"] == {"z": 78.5}
    assert h["RECORD_CONTENTS"]["extra_long_types"] == [2]
    assert h["RECORD_CONTENTS"]["extra_float_types"] == ([3] if mode == 2 else [])
    bits = (p["latch"] >> 29) & 3
    same_bits(ps.type, np.where(bits == 2, 2, np.where(bits == 1, 3, 1)), "type")
    total = np.abs(p["energy"]).astype(np.float64)
    same_bits(ps.energy, f32(np.where(bits > 0, total - ELECTRON_MASS, total)), "energy")
    same_bits(ps.history, (p["energy"] < 0).astype(np.int32), "history")
    for column in ("x", "y", "u", "v"):
        same_bits(getattr(ps, column), p[column], column)
    same_bits(ps.z, np.full(len(ps), 78.5), "z")
    same_bits(ps.weight, np.abs(p["weight"]), "weight")
    same_bits(np.signbit(ps.w), np.signbit(p["weight"]), "sign of w")
    same_bits(ps.extra_longs[:, 0].view(np.uint32), p["latch"] & ~np.uint32(3 << 29), "LATCH")
    if mode == 2:
        same_bits(ps.extra_floats[:, 0], p["zlast"], "ZLAST")
    # And back: the same bytes.
    report = iaea_phsp.convert("out", "again.egsphsp1")
    assert report == report_of(nothing_lost=False, particles_read=300, particles_written=300,
                               z_dropped=True, dropped_z=78.5, orig_histories=4321)
    assert file_bytes("again.egsphsp1") == data


def test_an_egs_input_needs_z():
    put("in.egsphsp1", encode_egs(egs_particles(8, 10, 0), 0))
    with pytest.raises(ValueError, match=r"\bz="):
        iaea_phsp.convert("in.egsphsp1", "out")
    assert sorted(os.listdir()) == ["in.egsphsp1"]


def test_an_egs_output_refuses_neutrons_unless_skipped():
    ps = iaea_phsp.read(SAMPLE)
    ps.type[[3, 9]] = iaea_phsp.NEUTRON
    iaea_phsp.write("neutrons", ps, like=SAMPLE)
    with pytest.raises(ValueError):
        iaea_phsp.convert("neutrons", "out.egsphsp1", strict=True)
    assert not os.path.exists("out.egsphsp1")
    iaea_phsp.convert("neutrons", "out.egsphsp1")
    assert decode_egs(file_bytes("out.egsphsp1"))[0]["particles"] == len(ps) - 2


def test_an_egs_output_refuses_a_z_that_varies():
    ps = iaea_phsp.read(SAMPLE)
    ps.z[7] = 12.0
    iaea_phsp.write("varies", ps, like=SAMPLE)
    with pytest.raises(ValueError):
        iaea_phsp.convert("varies", "out.egsphsp1")
    assert not os.path.exists("out.egsphsp1")


# ---- names, formats, refusals ------------------------------------------------------------------

def test_formats_given_by_keyword_where_the_names_tell_none():
    iaea_phsp.convert(SAMPLE, "plain", to="mcpl")
    iaea_phsp.convert("plain", "back", from_format="mcpl", to="iaea")
    assert file_bytes("back.IAEAphsp") == file_bytes(SAMPLE + ".IAEAphsp")


@pytest.mark.parametrize("options, word", [
    ({"to": "root"}, "to="), ({"to": "topas-limited"}, "to="), ({"from_format": "Mcpl"},
                                                               "from_format="),
    ({"userflags": "latch"}, "userflags"), ({"userflags": "extralong:10"}, "userflags"),
    ({"orig_histories": -1}, "orig_histories"), ({"z": float("nan")}, "z="),
    ({"orig_histories": 5, "orig_histories_from": "histories"}, "not both"),
    ({"orig_histories_from": "9lives"}, "orig_histories_from"),
    ({"orig_histories_from": "a" * 65}, "orig_histories_from"),
])
def test_options_that_mean_nothing_are_refused(options, word):
    with pytest.raises(ValueError, match=word):
        iaea_phsp.convert(SAMPLE, "out.mcpl", **options)
    assert os.listdir() == []


def test_a_missing_input_raises_file_not_found():
    for name in ("missing", "missing.mcpl", "missing.egsphsp1"):
        with pytest.raises(FileNotFoundError):
            iaea_phsp.convert(name, "out", z=1.0)
    assert os.listdir() == []


@pytest.mark.parametrize("output", ["nofolder/out.mcpl", "nofolder/out", "nofolder/out.egsphsp1"])
def test_an_output_in_a_missing_folder_raises_file_not_found_naming_it(output):
    with pytest.raises(FileNotFoundError) as raised:
        iaea_phsp.convert(SAMPLE, output)
    assert raised.value.filename == output
    assert ".tmp" not in str(raised.value)
    assert os.listdir() == []


@pytest.mark.parametrize("source, fifo", [("in.mcpl", "in.mcpl"), ("in", "in.IAEAphsp"),
                                          ("in.egsphsp1", "in.egsphsp1")])
def test_an_input_that_is_no_regular_file_is_refused_without_waiting(source, fifo):
    if fifo.endswith(".IAEAphsp"):
        put("in.IAEAheader", file_bytes(SAMPLE + ".IAEAheader"))
    os.mkfifo(fifo)
    with pytest.raises(ValueError, match="FIFO"):
        iaea_phsp.convert(source, "out.mcpl", z=1.0)
    assert not os.path.exists("out.mcpl")


@pytest.mark.parametrize("output, replaced", [
    ("out.mcpl", ["out.mcpl"]), ("out", ["out.IAEAheader", "out.IAEAphsp"]),
    ("out.IAEAheader", ["out.IAEAheader", "out.IAEAphsp"]), ("out.egsphsp1", ["out.egsphsp1"]),
])
def test_an_existing_output_is_kept_unless_overwrite(output, replaced):
    for old in ("out.mcpl", "out.IAEAphsp", "out.egsphsp1"):
        put(old, b"old")
    before = folder_bytes()
    with pytest.raises(FileExistsError, match="overwrite=True"):
        iaea_phsp.convert(SAMPLE, output)
    assert folder_bytes() == before
    iaea_phsp.convert(SAMPLE, output, overwrite=True)
    after = folder_bytes()
    assert sorted(after) == sorted(set(before) | set(replaced))
    assert {name for name in after if after[name] != before.get(name)} == set(replaced)


@pytest.mark.parametrize("source, output", [
    ("in.mcpl", "linked.mcpl"), ("in.mcpl", "in.mcpl"), ("copy", "copy"),
    ("copy", "copy.IAEAphsp"), ("copy.IAEAheader", "header.mcpl"), ("copy", "particles.egsphsp1"),
])
def test_an_output_that_is_a_file_of_the_input_is_refused(source, output):
    iaea_phsp.write("copy", iaea_phsp.read(SAMPLE), like=SAMPLE)
    iaea_phsp.convert(SAMPLE, "in.mcpl")
    os.link("in.mcpl", "linked.mcpl")
    os.link("copy.IAEAheader", "header.mcpl")
    os.link("copy.IAEAphsp", "particles.egsphsp1")
    before = folder_bytes()
    with pytest.raises(ValueError, match="input"):
        iaea_phsp.convert(source, output, overwrite=True)
    assert folder_bytes() == before


def test_a_refused_input_leaves_nothing_and_says_why():
    data = encode_mcpl(mcpl_particles(9, 40), comments=[HISTORIES])
    put("short.mcpl", data[:-7])
    with pytest.raises(ValueError):
        iaea_phsp.convert("short.mcpl", "out")
    put("version.mcpl", data[:4] + b"002" + data[7:])
    with pytest.raises(ValueError):
        iaea_phsp.convert("version.mcpl", "out")
    assert sorted(os.listdir()) == ["short.mcpl", "version.mcpl"]


def test_the_report_is_printed_unless_quiet(capfd):
    report = iaea_phsp.convert(SAMPLE, "out.mcpl")
    assert capfd.readouterr() == ("", "")
    iaea_phsp.convert(SAMPLE, "again.mcpl", quiet=False)
    out, err = capfd.readouterr()
    assert out == "" and err.strip() and err.endswith("\n")
    assert isinstance(report, dict)


@pytest.mark.parametrize("interrupted", ["step", "finish"])
@pytest.mark.parametrize("output", ["out.mcpl", "out"])
def test_an_exception_during_a_conversion_leaves_nothing(monkeypatch, interrupted, output):
    class Interrupted(iaea_phsp._core.Conversion):
        def step(self, n):
            if interrupted == "step":
                raise KeyboardInterrupt
            return super().step(n)

        def finish(self):
            raise KeyboardInterrupt

    put("out.mcpl", b"old")
    before = folder_bytes()
    monkeypatch.setattr(iaea_phsp._core, "Conversion", Interrupted)
    with pytest.raises(KeyboardInterrupt):
        iaea_phsp.convert(SAMPLE, output, overwrite=True)
    assert folder_bytes() == before


def test_conversions_in_threads_give_what_one_alone_gives():
    import threading
    iaea_phsp.convert(SAMPLE, "alone.mcpl")
    failures = []

    def run(k):
        try:
            iaea_phsp.convert(SAMPLE, "thread_%d.mcpl" % k)
            iaea_phsp.convert("thread_%d.mcpl" % k, "thread_%d" % k)
        except Exception as error:  # told in the main thread
            failures.append(error)
    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for k in range(4):
        assert file_bytes("thread_%d.mcpl" % k) == file_bytes("alone.mcpl")
        assert file_bytes("thread_%d.IAEAphsp" % k) == file_bytes(SAMPLE + ".IAEAphsp")


# ---- failing file calls ------------------------------------------------------------------------

# Runs the conversions that pytest names on its standard input, one a line as JSON
# [source, output, options, n, folder], with the module whose file calls fail, the n-th counted
# call failing (0: none). Answers each with [outcome, message, calls counted].
WORKER = """
import json, os, sys
import iaea_phsp
for line in sys.stdin:
    source, output, options, fail_at, folder = json.loads(line)
    os.chdir(folder)
    iaea_phsp._core.restart_faults(fail_at)
    try:
        iaea_phsp.convert(source, output, **options)
        outcome, message = "done", ""
    except OSError as error:
        outcome, message = "OSError", str(error)
    except Exception as error:
        outcome, message = type(error).__name__, str(error)
    calls = iaea_phsp._core.counted_calls()
    iaea_phsp._core.restart_faults(0)
    print(json.dumps([outcome, message, calls]), flush=True)
"""

FAULT_CASES = {
    "IAEA to MCPL": (SAMPLE, "out.mcpl", {}),
    "IAEA to gzipped MCPL": (SAMPLE, "out.mcpl.gz", {}),
    "IAEA to EGS": (SAMPLE, "out.egsphsp1", {}),
    "IAEA to IAEA": (SAMPLE, "out", {}),
    "MCPL to IAEA": ("in.mcpl", "out", {}),
    "EGS to IAEA": ("in.egsphsp1", "out", {"z": 100.0}),
    "IAEA to MCPL over an old file": (SAMPLE, "old.mcpl", {"overwrite": True}),
    "MCPL to IAEA over an old pair": ("in.mcpl", "old", {"overwrite": True}),
}


def fault_folder(folder):
    """Puts the inputs and the old outputs into an empty `folder`; returns what it holds."""
    for entry in os.listdir(folder):
        os.remove(os.path.join(folder, entry))
    put(os.path.join(folder, "in.mcpl"), encode_mcpl(mcpl_particles(11, 300),
                                                     comments=[HISTORIES]))
    put(os.path.join(folder, "in.egsphsp1"), encode_egs(egs_particles(12, 300, 2), 2))
    for old in ("old.mcpl", "old.IAEAheader", "old.IAEAphsp"):
        put(os.path.join(folder, old), b"old bytes of " + old.encode())
    return folder_bytes(folder)


@pytest.mark.parametrize("case", FAULT_CASES, ids=FAULT_CASES.keys())
def test_every_failed_file_call_leaves_no_output_or_the_whole_one(case, tmp_path):
    source, output, options = FAULT_CASES[case]
    folder = tmp_path / "files"
    folder.mkdir()
    trace = tmp_path / "trace"
    environment = dict(os.environ, PYTHONPATH=os.environ["KARDEL_FAILING_PYTHONPATH"],
                       KARDEL_FAIL_TRACE=str(trace))
    worker = subprocess.Popen([sys.executable, "-c", WORKER], text=True, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    read = 0

    def run(fail_at):
        nonlocal read
        worker.stdin.write(json.dumps([source, output, options, fail_at, str(folder)]) + "\n")
        worker.stdin.flush()
        answer = worker.stdout.readline()
        if not answer:
            worker.wait()
            pytest.fail("the module's process ended in %s, call %d failing:\n%s"
                        % (case, fail_at, worker.stderr.read()))
        outcome, message, counted = json.loads(answer)
        lines = trace.read_text().splitlines() if trace.exists() else []
        calls, read = lines[read:], len(lines)
        assert len(calls) == counted
        return outcome, message, calls

    try:
        fault_folder(folder)
        assert run(0)[:2] == ("done", ""), case
        whole = folder_bytes(folder)
        reached = set()
        fail_at = 1
        while True:
            before = fault_folder(folder)
            outcome, message, calls = run(fail_at)
            reached.update(c.split()[0] for c in calls)
            where = "%s, call %d failing (%s)" % (case, fail_at, ", ".join(calls))
            assert outcome in ("done", "OSError"), "%s: %s %s" % (where, outcome, message)
            if outcome == "OSError":
                assert folder_bytes(folder) == before, where + ": " + message
                assert ".tmp" not in message, where + ": " + message
            else:
                assert folder_bytes(folder) == whole, where
            if not any(c.endswith(" failed") for c in calls):
                break
            fail_at += 1
        # The library's writes were failed, and the module's renames.
        assert {"fwrite", "fclose"} <= reached and {"rename", "exchange"} & reached, reached
    finally:
        worker.stdin.close()
        worker.wait()
