"""iaea_phsp.stats against numpy computations of the same figures, and against iaea-phsp stats."""

import numpy as np
import pytest

import iaea_phsp
from conftest import random_particles, tool_stats

TYPES = {"photon": 1, "electron": 2, "positron": 3, "proton": 5}
BINS = 10000
QUANTILES = {"q05": 0.05, "q50": 0.50, "q95": 0.95}


def write_random(name, seed, n, orig_histories, constants=None):
    """A phase space of n random particles of four types and random weights, written by the
    Writer in two pieces; returns it as read back (the values as the file holds them)."""
    rng = np.random.default_rng(seed)
    data = random_particles(rng, n, types=tuple(TYPES.values()))
    data["weight"] = rng.uniform(0.01, 5, n).astype(np.float32)
    if constants:
        for variable, value in constants.items():
            data[variable] = np.full(n, value, np.float32)
    half = n // 2
    with iaea_phsp.Writer(name, orig_histories=orig_histories, constants=constants) as writer:
        writer.write({k: v[:half] for k, v in data.items()})
        writer.write({k: v[half:] for k, v in data.items()})
    return iaea_phsp.read(name)


def quantities(ps):
    """Energy, x, y, z and the angle to the z axis (degrees) of every particle, as float64."""
    w = np.clip(ps.w.astype(np.float64), -1, 1)
    return {"energy": ps.energy.astype(np.float64), "x": ps.x.astype(np.float64),
            "y": ps.y.astype(np.float64), "z": ps.z.astype(np.float64),
            "angle": np.degrees(np.arccos(w))}


def weighted_quantile(values, weights, q):
    """The smallest value at which the weighted cumulative distribution reaches q."""
    order = np.argsort(values, kind="stable")
    cumulative = np.cumsum(weights[order])
    return values[order][np.searchsorted(cumulative, q * cumulative[-1])]


def expected_group(values, weights):
    """Count, weight sum, and per quantity the mean, the rms and the quantiles, by numpy."""
    group = {"count": len(weights), "weight": weights.sum()}
    for quantity, v in values.items():
        mean = np.average(v, weights=weights)
        group[quantity] = {
            "mean": mean,
            "rms": np.sqrt(np.average((v - mean) ** 2, weights=weights)),
            "resolution": (v.max() - v.min()) / BINS,
            **{key: weighted_quantile(v, weights, q) for key, q in QUANTILES.items()}}
    return group


def expected_per_history(ps, mask, orig_histories):
    """Per original history: the mean and standard error of the particles, weight and weighted
    energy of the kept particles. A history runs from a particle that starts one to the next;
    those before the first start form one of their own; histories without particles count 0."""
    history = np.cumsum(ps.history > 0)
    weight = ps.weight.astype(np.float64) * mask
    sums = {"particles": np.bincount(history, mask.astype(np.float64)),
            "weight": np.bincount(history, weight),
            "energy": np.bincount(history, weight * ps.energy)}
    n = orig_histories
    figures = {}
    for key, s in sums.items():
        mean = s.sum() / n
        figures[key] = {"mean": mean,
                        "se": np.sqrt((np.sum(s ** 2) / n - mean ** 2) / (n - 1))}
    return figures


def check_against_numpy(got, ps, kept_types, orig_histories):
    values = quantities(ps)
    weights = ps.weight.astype(np.float64)
    kept = np.isin(ps.type, [TYPES[t] for t in kept_types])
    groups = {t: ps.type == TYPES[t] for t in kept_types}
    groups["all"] = kept
    assert sorted(got["types"]) == sorted(groups)
    assert got["particles"] == len(ps)
    assert got["histories_begun"] == int(np.sum(ps.history > 0))
    assert got["bins"] == BINS and got["complete"] is True
    for name, mask in groups.items():
        expected = expected_group({q: v[mask] for q, v in values.items()}, weights[mask])
        figures = got["types"][name]
        assert figures["count"] == expected["count"], name
        assert figures["weight"] == pytest.approx(expected["weight"], rel=1e-9)
        for quantity in values:
            g, e = figures[quantity], expected[quantity]
            assert g["resolution"] == pytest.approx(e["resolution"], rel=1e-9, abs=1e-300)
            for key in ("mean", "rms"):
                assert g[key] == pytest.approx(e[key], rel=1e-9, abs=1e-12), (name, quantity, key)
            for key in QUANTILES:
                # The quantiles come from a histogram: within one of its bins of numpy's.
                assert abs(g[key] - e[key]) <= e["resolution"] * (1 + 1e-9) + 1e-12, (
                    name, quantity, key, g[key], e[key])
        per_history = expected_per_history(ps, mask, orig_histories)
        for key, e in per_history.items():
            g = got["per_history"][name][key]
            assert g["mean"] == pytest.approx(e["mean"], rel=1e-9)
            assert g["se"] == pytest.approx(e["se"], rel=1e-9)


@pytest.mark.parametrize("seed, n, kept_types", [
    (1, 5000, tuple(TYPES)),
    (2, 20000, ("photon", "proton")),
    (3, 70000, ("electron",)),
])
def test_stats_of_file_and_arrays_agree_with_numpy(seed, n, kept_types):
    orig_histories = n  # above the histories begun (about half the particles): some are empty
    ps = write_random("random", seed, n, orig_histories)
    type_filter = None if kept_types == tuple(TYPES) else list(kept_types)
    of_file = iaea_phsp.stats("random", type=type_filter)
    check_against_numpy(of_file, ps, kept_types, orig_histories)
    assert iaea_phsp.stats(ps, type=type_filter) == of_file


@pytest.mark.parametrize("options, type_filter", [
    ((), None),
    (("--type", "photon", "--type", "positron"), ["photon", "positron"]),
])
def test_tool_gives_the_same_dictionary(options, type_filter):
    write_random("random", 4, 3000, 2000)
    assert tool_stats("random", options) == iaea_phsp.stats("random.IAEAphsp", type=type_filter)


def test_constant_of_one_value_stands_for_every_particle():
    ps = write_random("flat", 5, 2000, 1500, constants={"z": 80.0})
    columns = {c: getattr(ps, c) for c in iaea_phsp.COLUMN_NAMES}
    columns["z"] = np.array([80.0], np.float32)
    one_value = iaea_phsp.PhaseSpace(columns, ps.header)
    assert iaea_phsp.stats(one_value) == iaea_phsp.stats("flat")
    assert iaea_phsp.stats("flat")["types"]["all"]["z"] == {
        "mean": 80.0, "rms": 0.0, "q05": 80.0, "q50": 80.0, "q95": 80.0, "resolution": 0.0}


def test_no_spread_where_the_weight_sum_is_not_positive():
    n = 4
    columns = {"type": np.array([1, 1, 2, 2], np.int32),
               "energy": np.array([1, 3, 1, 3], np.float32),
               "weight": np.array([1, -3, 1, 3], np.float32),
               "x": np.zeros(n, np.float32), "y": np.zeros(n, np.float32),
               "z": np.zeros(n, np.float32), "u": np.zeros(n, np.float32),
               "v": np.zeros(n, np.float32), "w": np.ones(n, np.float32),
               "history": np.ones(n, np.int32),
               "extra_floats": np.zeros((n, 0), np.float32),
               "extra_longs": np.zeros((n, 0), np.int32)}
    got = iaea_phsp.stats(iaea_phsp.PhaseSpace(columns))
    photon = got["types"]["photon"]["energy"]
    # (1 * 1 - 3 * 3) / (1 - 3) = 4; no distribution to take an rms or quantiles of.
    assert photon == {"mean": 4.0, "rms": None, "q05": None, "q50": None, "q95": None,
                      "resolution": 2 / BINS}
    assert got["types"]["electron"]["energy"]["q50"] is not None
    assert got["per_history"] is None


@pytest.mark.parametrize("type_filter", ["muon", 0, 6, ["photon", "kaon"]])
def test_unknown_type_refused(type_filter):
    write_random("random", 6, 10, 10)
    with pytest.raises(ValueError, match="unknown particle type"):
        iaea_phsp.stats("random", type=type_filter)
