"""PhaseSpace's transforms against numpy computations: moves, turns, projection, recycling,
roulette and re-weighting, with their layouts and histories, written and read back."""

import copy
import math

import numpy as np
import pytest

import iaea_phsp
from conftest import assert_same_bits, random_particles

N = 2000
LAST = [1, 2, 3]  # XLAST, YLAST, ZLAST


def source(constants=None, longs=(0,), n=N, seed=11, name="source"):
    """A phase space written and read back: extra floats the last position, the constants
    given."""
    data = random_particles(np.random.default_rng(seed), n, 3, len(longs))
    # Energies rising, one per particle, tell which particle an output one comes from.
    data["energy"] = ((np.arange(n) + 1) * 0.001).astype(np.float32)
    for variable, value in (constants or {}).items():
        data[variable] = np.full(n, value, np.float32)
    u, v = f64(data["u"]), f64(data["v"])
    data["w"] = (np.sign(data["w"]) * np.sqrt(np.clip(1 - u * u - v * v, 0, 1))).astype(np.float32)
    if iaea_phsp.INCREMENTAL_HISTORY_NUMBER in longs:
        numbers = np.random.default_rng(seed).integers(-1, 4, n).astype(np.int32)
        data["history"] = numbers
        data["extra_longs"][:, list(longs).index(iaea_phsp.INCREMENTAL_HISTORY_NUMBER)] = numbers
    iaea_phsp.write(name, data, constants=constants or {}, extra_floats=LAST,
                    extra_longs=list(longs), orig_histories=98765)
    return iaea_phsp.read(name)


def f64(a):
    return np.asarray(a, np.float64)


def positions(ps):
    return np.stack([f64(ps.x), f64(ps.y), f64(ps.z)])


def directions(ps):
    return np.stack([f64(ps.u), f64(ps.v), f64(ps.w)])


def lasts(ps):
    return f64(ps.extra_floats).T


def rotation_matrix(axis, degrees):
    """The active right-handed turn about the axis, as a 3 by 3 matrix."""
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return {"x": np.array([[1, 0, 0], [0, c, -s], [0, s, c]]),
            "y": np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]]),
            "z": np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])}[axis]


def copies(ps):
    """The arrays of a PhaseSpace, copied."""
    return {c: np.array(getattr(ps, c)) for c in iaea_phsp.COLUMN_NAMES}


@pytest.mark.parametrize("axis", ["x", "y", "z"])
@pytest.mark.parametrize("degrees", [30.0, -123.4, 1000.0])
def test_rotate_turns_positions_directions_and_last_positions_as_the_matrix(axis, degrees):
    ps = source()
    before = copies(ps)
    turned = ps.rotate(axis, degrees)
    r = rotation_matrix(axis, degrees)
    # Each value rounded to float once: within half a unit in its last place, and the matrix's.
    for got, start in ((positions, positions), (directions, directions), (lasts, lasts)):
        expected = r @ start(ps)
        scale = np.abs(expected) + np.abs(start(ps)).max(axis=0)
        assert np.all(np.abs(got(turned) - expected) <= 2 ** -23 * scale + 1e-30)
    assert_same_bits(turned, ps, ("type", "energy", "weight", "history", "extra_longs"))
    assert_same_bits(ps, before)


@pytest.mark.parametrize("axis,order", [("x", (0, 2, 1)), ("y", (2, 1, 0)), ("z", (1, 0, 2))])
def test_a_quarter_turn_exchanges_coordinates_exactly(axis, order):
    ps = source()
    turned = ps.rotate(axis, 90)
    r = np.rint(rotation_matrix(axis, 90))
    for got, start in ((positions, positions), (directions, directions), (lasts, lasts)):
        expected = (r @ start(ps)).astype(np.float32)
        # Each new coordinate is one old one, its sign changed or not.
        assert np.array_equal(np.abs(got(turned)), np.abs(start(ps))[list(order)])
        assert np.array_equal(got(turned).astype(np.float32), expected)


@pytest.mark.parametrize("axis", ["x", "y", "z"])
def test_four_quarter_turns_and_two_flips_give_the_same_bits(axis):
    ps = source()
    assert_same_bits(ps.rotate(axis, 90).rotate(axis, 90).rotate(axis, 90).rotate(axis, 90), ps)
    assert_same_bits(ps.rotate(axis, -90).rotate(axis, 270).rotate(axis, 180), ps)
    assert_same_bits(ps.flip(axis).flip(axis), ps)


@pytest.mark.parametrize("axis", ["x", "y", "z"])
def test_a_turn_and_its_opposite_give_the_particles_back_within_rounding(axis):
    ps = source()
    back = ps.rotate(axis, 37.5).rotate(axis, -37.5)
    for get in (positions, directions, lasts):
        assert np.all(np.abs(get(back) - get(ps)) <= 2 ** -21 * np.abs(get(ps)).max(axis=0))


@pytest.mark.parametrize("axis", ["x", "y", "z"])
def test_flip_changes_the_sign_of_one_coordinate(axis):
    ps = source()
    flipped = ps.flip(axis)
    k = "xyz".index(axis)
    for get in (positions, directions, lasts):
        expected = get(ps).copy()
        expected[k] = -expected[k]
        assert np.array_equal(get(flipped).astype(np.float32).view(np.uint32),
                              expected.astype(np.float32).view(np.uint32))


def test_translate_moves_positions_and_last_positions_not_directions():
    ps = source()
    moved = ps.translate(1.5, -2.25, 100)
    d = np.array([[1.5], [-2.25], [100.0]])
    assert np.array_equal(positions(moved), (positions(ps) + d).astype(np.float32))
    assert np.array_equal(lasts(moved), (lasts(ps) + d).astype(np.float32))
    assert_same_bits(moved, ps, ("u", "v", "w", "weight", "history", "type", "energy"))


def history_starts_kept(history, keep):
    """1 where a kept particle begins a history, the histories of those left out carried to the
    next kept; and the histories past the last kept."""
    begun = np.cumsum(np.maximum(history, 0), dtype=np.int64)
    through = begun[keep]
    histories = np.diff(through, prepend=np.int64(0))
    return histories, int(begun[-1] - (through[-1] if through.size else 0))


def test_project_moves_those_toward_the_plane_and_drops_the_others():
    ps = source()
    plane = 55.0
    z, w = f64(ps.z), f64(ps.w)
    with np.errstate(divide="ignore", invalid="ignore"):
        t = (plane - z) / w
    keep = (z == plane) | ((w != 0) & (t > 0) & np.isfinite(t))
    assert 0 < keep.sum() < N
    projected = ps.project(plane)
    t = np.where(z == plane, 0.0, t)[keep]
    assert np.array_equal(projected.x, (f64(ps.x)[keep] + t * f64(ps.u)[keep]).astype(np.float32))
    assert np.array_equal(projected.y, (f64(ps.y)[keep] + t * f64(ps.v)[keep]).astype(np.float32))
    assert np.array_equal(projected.z, np.full(keep.sum(), plane, np.float32))
    assert_same_bits(projected, ps[keep], ("type", "energy", "weight", "u", "v", "w",
                                           "extra_floats", "extra_longs"))
    histories, carried = history_starts_kept(ps.history, keep)
    assert np.array_equal(projected.history, (histories > 0).astype(np.int32))
    assert projected.carried == carried
    assert projected.header["RECORD_CONSTANT"]["z"] == plane
    assert projected.header["RECORD_CONTENTS"]["z"] == 0
    assert projected.header["ORIG_HISTORIES"] == 98765


def test_project_counts_the_histories_carried_in_an_incremental_history_number():
    ps = source(longs=(0, iaea_phsp.INCREMENTAL_HISTORY_NUMBER))
    projected = ps.project(50)
    z, w = f64(ps.z), f64(ps.w)
    keep = (z == 50) | ((50 - z) * w > 0)
    histories, _ = history_starts_kept(ps.history, keep)
    expected = np.where(histories > 0, np.minimum(histories, 2**31 - 1),
                        ps.history[keep]).astype(np.int32)
    assert histories.max() > 1
    assert np.array_equal(projected.history, expected)
    assert np.array_equal(projected.extra_longs[:, 1], expected)
    assert np.array_equal(projected.extra_longs[:, 0], ps.extra_longs[keep, 0])


# 20000 particles of 4 copies each: more than the core's block of 65536 output particles.
@pytest.mark.parametrize("n", [N, 20000])
def test_recycle_gives_k_copies_of_weight_over_k_the_first_with_the_history(n):
    ps = source(n=n)
    k = 4
    recycled = ps.recycle(k)
    assert len(recycled) == k * n
    expected = {c: np.repeat(getattr(ps, c), k, axis=0) for c in iaea_phsp.COLUMN_NAMES}
    expected["weight"] = (np.repeat(f64(ps.weight), k) / k).astype(np.float32)
    expected["history"] = np.zeros(k * n, np.int32)
    expected["history"][::k] = ps.history
    assert_same_bits(recycled, expected)
    assert recycled.header["ORIG_HISTORIES"] == 98765


def test_recycle_by_three_keeps_the_total_weight_within_rounding():
    ps = source()
    total = f64(ps.weight).sum()
    recycled = f64(ps.recycle(3).weight).sum()
    assert abs(recycled - total) <= total * 2 ** -24
    assert recycled != total


def copy_angles(recycled, n, k):
    """The angle (degrees) of each copy's position about z, particle by particle."""
    return np.degrees(np.arctan2(f64(recycled.y), f64(recycled.x))).reshape(n, k)


def on_the_x_axis(starts):
    n = len(starts)
    one, zero = np.ones(n, np.float32), np.zeros(n, np.float32)
    x = np.arange(1, n + 1, dtype=np.float32)
    columns = {"type": np.ones(n, np.int32), "energy": one, "weight": one, "x": x, "y": zero,
               "z": zero, "u": one, "v": zero, "w": zero,
               "history": np.array(starts, np.int32),
               "extra_floats": np.stack([x, zero, zero], axis=1), "extra_longs": np.zeros((n, 0),
                                                                                         np.int32)}
    header = {"RECORD_CONTENTS": {**{v: 1 for v in iaea_phsp.VARIABLES}, "extra_floats": 3,
                                  "extra_longs": 0, "extra_float_types": LAST,
                                  "extra_long_types": []},
              "RECORD_CONSTANT": {}, "ORIG_HISTORIES": 4}
    return iaea_phsp.PhaseSpace(columns, header)


@pytest.mark.parametrize("mode", ["uniform", "random"])
def test_recycle_turns_copy_j_of_a_history_by_one_angle(mode):
    ps = on_the_x_axis([1, 0, 1, 0])
    k = 6
    recycled = ps.recycle(k, rotate_z=mode, seed=2024)
    angles = copy_angles(recycled, 4, k)
    # Directions and last positions turn with the positions; the distances stay.
    assert np.allclose(np.degrees(np.arctan2(f64(recycled.v), f64(recycled.u))).reshape(4, k),
                       angles, atol=1e-4)
    assert np.allclose(np.degrees(np.arctan2(recycled.extra_floats[:, 1],
                                             recycled.extra_floats[:, 0])).reshape(4, k),
                       angles, atol=1e-4)
    assert np.allclose(np.hypot(f64(recycled.x), f64(recycled.y)), np.repeat(f64(ps.x), k))
    assert np.allclose(angles[1], angles[0], atol=1e-4)
    assert np.allclose(angles[3], angles[2], atol=1e-4)
    assert np.all(np.abs(angles[2] - angles[0]) > 1e-3)
    if mode == "uniform":
        steps = np.mod(angles - angles[:, :1], 360)
        steps = np.where(steps > 359.999, steps - 360, steps)
        assert np.allclose(steps, np.arange(k) * 360 / k, atol=1e-4)
    assert np.array_equal(recycled.history, np.repeat([1, 0, 1, 0], k) * np.tile(
        [1] + [0] * (k - 1), 4))
    assert_same_bits(ps.recycle(k, rotate_z=mode, seed=2024), recycled)


def origins(ps, out):
    """The input particle each output particle comes from, by its energy."""
    index = np.searchsorted(ps.energy, out.energy)
    assert np.array_equal(ps.energy[index], out.energy)
    return index


def test_roulette_keeps_survivors_in_order_with_their_weight_over_the_chance():
    ps = source(n=50000)
    below, survival = 1.0, 0.25
    played = ps.roulette(below, survival, seed=77)
    index = origins(ps, played)
    assert np.all(np.diff(index) > 0)
    keep = np.zeros(len(ps), bool)
    keep[index] = True
    low = ps.weight < below
    assert keep[~low].all()
    expected = np.where(low, (f64(ps.weight) / survival).astype(np.float32), ps.weight)
    assert np.array_equal(played.weight, expected[index])
    assert_same_bits(played, ps[index], ("type", "x", "y", "z", "u", "v", "w", "extra_floats",
                                         "extra_longs"))
    histories, carried = history_starts_kept(ps.history, keep)
    assert np.array_equal(played.history, (histories > 0).astype(np.int32))
    assert played.carried == carried
    # Survivors below: a binomial of chance P; the total weight as it was within a few standard
    # deviations (each particle below gives w / P with chance P: variance w^2 (1 - P) / P).
    n_low = int(low.sum())
    spread = math.sqrt(n_low * survival * (1 - survival))
    assert abs(keep[low].sum() - survival * n_low) < 5 * spread
    deviation = math.sqrt(float((f64(ps.weight[low]) ** 2).sum()) * (1 - survival) / survival)
    assert abs(f64(played.weight).sum() - f64(ps.weight).sum()) < 5 * deviation
    assert_same_bits(ps.roulette(below, survival, seed=77), played)


def test_a_seed_of_none_draws_one():
    ps = source()
    a, b = ps.roulette(2.0, 0.5), ps.roulette(2.0, 0.5)
    assert len(a) != len(b) or not np.array_equal(a.weight, b.weight)


def test_reweight_multiplies_each_type_by_its_factor():
    ps = source()
    factors = {"photon": 2.0, iaea_phsp.ELECTRON: 0.5, "proton": 0}
    f = np.array([2.0, 0.5, 1.0, 1.0, 0.0])
    expected = (f64(ps.weight) * f[ps.type - 1]).astype(np.float32)
    assert np.array_equal(ps.reweight(factors).weight, expected)
    assert np.array_equal(ps.reweight(3).weight, (f64(ps.weight) * 3).astype(np.float32))


CONSTANTS = {"x": 1.5, "z": 80.0, "u": 0.0, "weight": 1.0}


@pytest.mark.parametrize("transform,constants", [
    (lambda p: p.translate(0.5, 0, 0), {"x": 2.0, "z": 80.0, "u": 0.0, "weight": 1.0}),
    (lambda p: p.rotate("z", 90), {"y": 1.5, "z": 80.0, "v": 0.0, "weight": 1.0}),
    (lambda p: p.rotate("z", 30), {"z": 80.0, "weight": 1.0}),
    (lambda p: p.recycle(4), {"x": 1.5, "z": 80.0, "u": 0.0, "weight": 0.25}),
    (lambda p: p.recycle(3), {"x": 1.5, "z": 80.0, "u": 0.0}),
    (lambda p: p.reweight(2), {"x": 1.5, "z": 80.0, "u": 0.0, "weight": 2.0}),
    (lambda p: p.reweight({"photon": 2}), {"x": 1.5, "z": 80.0, "u": 0.0}),
    (lambda p: p.roulette(0.5, 0.5, seed=1), CONSTANTS),
    (lambda p: p.project(100), {"z": 100.0, "u": 0.0, "weight": 1.0}),
], ids=["translate", "quarter_turn", "turn", "recycle_4", "recycle_3", "reweight",
        "reweight_by_type", "roulette_above", "project"])
def test_the_layout_follows_the_library_and_writes_and_reads_back(transform, constants):
    ps = source(CONSTANTS)
    result = transform(ps)
    assert result.header["RECORD_CONSTANT"] == constants
    for v in iaea_phsp.VARIABLES:
        assert result.header["RECORD_CONTENTS"][v] == (0 if v in constants else 1), v
        if v in constants:
            assert np.all(getattr(result, v) == np.float32(constants[v])), v
    iaea_phsp.write("out", result, like=result)
    back = iaea_phsp.read("out")
    # The file keeps w's sign; reading makes w again from u and v.
    assert_same_bits(back, result, [c for c in iaea_phsp.COLUMN_NAMES if c != "w"])
    assert np.allclose(back.w, result.w, rtol=0, atol=1e-6)
    assert back.constants == constants
    assert back.orig_histories == 98765


def test_the_histories_carried_past_the_last_particle_add_to_those_of_the_input():
    ps = on_the_x_axis([1, 1, 1, 1])
    ps.carried = 2
    # The particles lie at z 0 pointing along x: parallel to any other plane, all dropped.
    gone = ps.project(5)
    assert len(gone) == 0
    assert gone.carried == 6


@pytest.mark.parametrize("call", [
    lambda p: p.translate(1, 2, 3), lambda p: p.rotate("y", 45), lambda p: p.flip("z"),
    lambda p: p.project(90), lambda p: p.recycle(3, rotate_z="random", seed=1),
    lambda p: p.roulette(1, 0.5, seed=1), lambda p: p.reweight({"photon": 2}),
], ids=["translate", "rotate", "flip", "project", "recycle", "roulette", "reweight"])
def test_every_transform_leaves_the_phase_space_as_it_was(call):
    ps = source({"z": 80.0})
    before, header = copies(ps), copy.deepcopy(ps.header)
    call(ps)
    assert_same_bits(ps, before)
    assert ps.header == header


BAD = [
    (lambda p: p.rotate("w", 10), "axis"),
    (lambda p: p.rotate("z", float("nan")), "finite"),
    (lambda p: p.flip(0), "axis"),
    (lambda p: p.translate(1, "2", 3), "dy must be a number"),
    (lambda p: p.project(float("inf")), "finite"),
    (lambda p: p.recycle(0), "whole number of copies"),
    (lambda p: p.recycle(2.5), "whole number of copies"),
    (lambda p: p.recycle(2, rotate_z="spiral"), "rotate_z"),
    (lambda p: p.recycle(2, rotate_z="random", seed=-1), "seed"),
    (lambda p: p.roulette(0, 0.5), "above 0"),
    (lambda p: p.roulette(1, 0), "survival"),
    (lambda p: p.roulette(1, 1.5), "survival"),
    (lambda p: p.reweight(-1), "negative"),
    (lambda p: p.reweight({"muon": 2}), "no particle type"),
    (lambda p: p.reweight({6: 2}), "no particle type"),
    (lambda p: p.reweight({"photon": float("inf")}), "finite"),
]


@pytest.mark.parametrize("call,words", BAD, ids=[w for _, w in BAD])
def test_bad_arguments_raise_value_error(call, words):
    ps = on_the_x_axis([1, 0])
    with pytest.raises(ValueError, match=words):
        call(ps)


def test_a_turn_of_one_last_coordinate_without_its_pair_is_refused():
    ps = on_the_x_axis([1, 0])
    ps.header["RECORD_CONTENTS"]["extra_float_types"] = [1, 0, 3]
    with pytest.raises(ValueError, match="last-position"):
        ps.rotate("z", 30)
    # A half turn mixes nothing.
    assert np.array_equal(ps.rotate("z", 180).extra_floats[:, 0], -ps.extra_floats[:, 0])
