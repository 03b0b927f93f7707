"""The steps of PhaseSpace's transform methods and their run through the library's calls."""

import math
import numbers
import os

import numpy as np

from . import _core

_AXES = ("x", "y", "z")
_ROTATIONS = (_core.STEP_ROTATE_X, _core.STEP_ROTATE_Y, _core.STEP_ROTATE_Z)
_FLIPS = (_core.STEP_FLIP_X, _core.STEP_FLIP_Y, _core.STEP_FLIP_Z)
_RECYCLE_MODES = {None: _core.RECYCLE_IN_PLACE, "random": _core.RECYCLE_ROTATE_RANDOM,
                  "uniform": _core.RECYCLE_ROTATE_UNIFORM}
_N_TYPES = 5


def _step(kind, values=(), mode=0, factors=(1.0,) * _N_TYPES, seed=0):
    return (kind, mode, tuple(values) + (0.0,) * (3 - len(values)), tuple(factors), seed)


def _number(value, what):
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, np.floating)):
        raise ValueError("%s must be a number, not %r" % (what, value))
    number = float(value)
    if not math.isfinite(number):
        raise ValueError("%s must be finite, not %r" % (what, value))
    return number


def _axis(axis):
    if not isinstance(axis, str) or axis not in _AXES:
        raise ValueError('the axis is "x", "y" or "z", not %r' % (axis,))
    return _AXES.index(axis)


def _seed(seed):
    """The seed given, or 64 bits of os.urandom for None."""
    if seed is None:
        return int.from_bytes(os.urandom(8), "little")
    if isinstance(seed, bool) or not isinstance(seed, numbers.Integral) or not 0 <= seed < 2**64:
        raise ValueError("a seed is a whole number from 0 to 2**64 - 1, not %r" % (seed,))
    return int(seed)


def translation(dx, dy, dz):
    return _step(_core.STEP_TRANSLATE, (_number(dx, "dx"), _number(dy, "dy"), _number(dz, "dz")))


def rotation(axis, degrees):
    return _step(_ROTATIONS[_axis(axis)], (_number(degrees, "the angle"),))


def flip(axis):
    return _step(_FLIPS[_axis(axis)])


def projection(z):
    return _step(_core.STEP_PROJECT, (_number(z, "the plane's z"),))


def recycling(k, rotate_z, seed):
    if isinstance(k, bool) or not isinstance(k, numbers.Integral) or \
            not 1 <= k <= _core.MAX_RECYCLE:
        raise ValueError("recycle takes a whole number of copies from 1 to %d, not %r"
                         % (_core.MAX_RECYCLE, k))
    if not isinstance(rotate_z, (str, type(None))) or rotate_z not in _RECYCLE_MODES:
        raise ValueError('rotate_z is None, "random" or "uniform", not %r' % (rotate_z,))
    mode = _RECYCLE_MODES[rotate_z]
    # Copies in place draw nothing: their seed does not matter.
    given = _seed(seed) if mode != _core.RECYCLE_IN_PLACE or seed is not None else 0
    return _step(_core.STEP_RECYCLE, (float(k),), mode, seed=given)


def roulette(below, survival, seed):
    below = _number(below, "the weight below which particles play")
    survival = _number(survival, "the survival chance")
    if below <= 0:
        raise ValueError("roulette plays below a weight above 0, not %r" % below)
    if not 0 < survival <= 1:
        raise ValueError("the survival chance is above 0 and at most 1, not %r" % survival)
    return _step(_core.STEP_ROULETTE, (below, survival), seed=_seed(seed))


def reweighting(factor, type_names):
    """`factor` a number for every type, or a dict of type (number or name) to factor; the
    types it leaves out keep their weights."""
    if isinstance(factor, dict):
        factors = [1.0] * _N_TYPES
        names = {name: code for code, name in type_names.items()}
        for key, value in factor.items():
            code = names.get(key, key) if isinstance(key, str) else key
            if isinstance(code, bool) or not isinstance(code, numbers.Integral) or \
                    not 1 <= code <= _N_TYPES:
                raise ValueError("no particle type %r (types: 1 to 5, or %s)"
                                 % (key, ", ".join(type_names.values())))
            factors[int(code) - 1] = _number(value, "the factor of %s" % type_names[int(code)])
    else:
        factors = [_number(factor, "the factor")] * _N_TYPES
    for f in factors:
        if math.copysign(1.0, f) < 0:
            raise ValueError("a factor cannot be negative: %r" % f)
    return _step(_core.STEP_REWEIGHT, factors=factors)


def _extra_codes(contents, kind, width):
    given = list(contents.get("extra_%s_types" % kind, ())) if contents else []
    return [int(c) for c in (given + [0] * width)[:width]]


def apply(phase_space, steps, variables, columns, numbered_code):
    """The columns and header the steps give of `phase_space`, and the histories carried past
    its last particle: (columns, header, carried)."""
    header = phase_space.header
    contents = header.get("RECORD_CONTENTS")
    constants = header.get("RECORD_CONSTANT", {})
    n = len(phase_space)
    stored = [int(contents.get(v, 1)) if contents else 1 for v in variables]
    constant_in = [float(constants[v]) if stored[k] <= 0 and v in constants else _core.NO_CONSTANT
                   for k, v in enumerate(variables)]
    given = {c: getattr(phase_space, c) for c in columns}
    # A constant's column holds the constant for the call.
    for k, v in enumerate(variables):
        if stored[k] <= 0 and v in constants:
            given[v] = np.full(n, constants[v], np.float32)
    float_types = _extra_codes(contents, "float", np.shape(given["extra_floats"])[1])
    long_types = _extra_codes(contents, "long", np.shape(given["extra_longs"])[1])
    out, carried = _core.transform_columns(steps, float_types, long_types, given)
    if numbered_code not in long_types:
        # As select has it: 1 where a history starts, however many it begins.
        out["history"] = (out["history"] > 0).astype(np.int32)
    stored_out, constant_out = _core.transform_layout(steps, stored, constant_in)
    new_header = dict(header)
    if contents:
        new_contents = dict(contents)
        for k, v in enumerate(variables):
            new_contents[v] = int(stored_out[k])
        new_header["RECORD_CONTENTS"] = new_contents
        new_header["RECORD_CONSTANT"] = {v: float(constant_out[k])
                                         for k, v in enumerate(variables) if stored_out[k] == 0}
    return out, new_header, int(carried)
