"""MCPL and EGS files made and read by the tests with struct alone, apart from the library."""

import gzip
import math
import struct

import numpy as np

# pdgcodes of the IAEA types 1 photon .. 5 proton.
PDGCODE_OF_TYPE = {1: 22, 2: 11, 3: -11, 4: 2112, 5: 2212}
TYPE_OF_PDGCODE = {code: kind for kind, code in PDGCODE_OF_TYPE.items()}

# Rest mass of the electron and the positron (MeV), which an EGS energy includes.
ELECTRON_MASS = 0.5109989461

# ---- MCPL ------------------------------------------------------------------------------------

# The arrays of an MCPL particle: position (cm), direction, kinetic energy (MeV), time (ms),
# weight, pdgcode, user flags, polarisation.
MCPL_COLUMNS = ("x", "y", "z", "ux", "uy", "uz", "ekin", "time", "weight", "pdgcode",
                "userflags", "polx", "poly", "polz")


def pack_direction(ux, uy, uz, ekin):
    """The three values an MCPL record keeps of a unit direction and a kinetic energy: the two
    smallest components (1/uz in place of the largest of ux and uy) and the energy with the
    sign of the component left out."""
    if abs(uz) >= max(abs(ux), abs(uy)):
        a, b, sign_of = ux, uy, uz
    else:
        inverse = 1.0 / uz if uz != 0 else math.copysign(math.inf, uz)
        if abs(ux) >= abs(uy):
            a, b, sign_of = inverse, uy, ux
        else:
            a, b, sign_of = ux, inverse, uy
    return a, b, math.copysign(ekin, math.copysign(1.0, sign_of))


def unpack_direction(a, b, c):
    """(ux, uy, uz, ekin) of the three packed values, in double precision."""
    a, b, c = float(a), float(b), float(c)
    sign = math.copysign(1.0, c)
    ekin = abs(c)
    if abs(a) > 1:
        uz = 1.0 / a
        return sign * math.sqrt(max(0.0, 1.0 - b * b - uz * uz)), b, uz, ekin
    if abs(b) > 1:
        uz = 1.0 / b
        return a, sign * math.sqrt(max(0.0, 1.0 - a * a - uz * uz)), uz, ekin
    return a, b, sign * math.sqrt(max(0.0, 1.0 - a * a - b * b)), ekin


def encode_mcpl(particles, *, double=False, polarisation=False, universal_weight=None,
                universal_pdgcode=0, userflags=False, comments=(), blobs=(),
                source_name="independent test encoder", count=None, big_endian=False):
    """The bytes of an MCPL file of `particles` (a dict of MCPL_COLUMNS arrays; those the
    options leave out need not be there). `count` is the particle count the header states
    (default: the particles given); `blobs` is a sequence of (key, bytes)."""
    order = ">" if big_endian else "<"
    fp = "d" if double else "f"
    fp_size = 8 if double else 4
    n = len(particles["x"])
    values = (3 if polarisation else 0) + 7 + (0 if universal_weight is not None else 1)
    record_size = values * fp_size + (4 if universal_pdgcode == 0 else 0) + (4 if userflags else 0)
    head = b"MCPL003" + (b"B" if big_endian else b"L")
    head += struct.pack(order + "QIIIIIiII", n if count is None else count, len(comments),
                        len(blobs), 1 if userflags else 0, 1 if polarisation else 0,
                        0 if double else 1, universal_pdgcode, record_size,
                        0 if universal_weight is None else 1)
    if universal_weight is not None:
        head += struct.pack(order + "d", universal_weight)

    def chunk(data):
        data = data.encode() if isinstance(data, str) else bytes(data)
        return struct.pack(order + "I", len(data)) + data
    head += chunk(source_name)
    for comment in comments:
        head += chunk(comment)
    for key, _ in blobs:
        head += chunk(key)
    for _, data in blobs:
        head += chunk(data)
    records = []
    for i in range(n):
        record = b""
        if polarisation:
            record += struct.pack(order + fp * 3, particles["polx"][i], particles["poly"][i],
                                  particles["polz"][i])
        packed = pack_direction(float(particles["ux"][i]), float(particles["uy"][i]),
                                float(particles["uz"][i]), float(particles["ekin"][i]))
        record += struct.pack(order + fp * 7, particles["x"][i], particles["y"][i],
                              particles["z"][i], *packed, particles["time"][i])
        if universal_weight is None:
            record += struct.pack(order + fp, particles["weight"][i])
        if universal_pdgcode == 0:
            record += struct.pack(order + "i", int(particles["pdgcode"][i]))
        if userflags:
            record += struct.pack(order + "I", int(particles["userflags"][i]))
        assert len(record) == record_size
        records.append(record)
    return head + b"".join(records)


def decode_mcpl(data):
    """The header (a dict) and the particles (a dict of MCPL_COLUMNS arrays, in double
    precision where the file holds floats) of the bytes of an MCPL file, gzipped or not."""
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    assert data[:7] == b"MCPL003", data[:8]
    order = {b"L": "<", b"B": ">"}[data[7:8]]
    (count, n_comments, n_blobs, has_userflags, has_polarisation, single, universal_pdgcode,
     record_size, has_universal_weight) = struct.unpack_from(order + "QIIIIIiII", data, 8)
    at = 48
    universal_weight = None
    if has_universal_weight:
        universal_weight, = struct.unpack_from(order + "d", data, at)
        at += 8

    def chunk():
        nonlocal at
        length, = struct.unpack_from(order + "I", data, at)
        at += 4 + length
        return data[at - length:at]
    source_name = chunk().decode()
    comments = [chunk().decode() for _ in range(n_comments)]
    keys = [chunk().decode() for _ in range(n_blobs)]
    blobs = {key: chunk() for key in keys}
    header = {"count": count, "userflags": bool(has_userflags),
              "polarisation": bool(has_polarisation), "single": bool(single),
              "universal_pdgcode": universal_pdgcode, "record_size": record_size,
              "universal_weight": universal_weight, "source_name": source_name,
              "comments": comments, "blobs": blobs}
    fp, fp_size = ("f", 4) if single else ("d", 8)
    values = (3 if has_polarisation else 0) + 7 + (0 if has_universal_weight else 1)
    expected_size = (fp_size * values + (0 if universal_pdgcode else 4)
                     + (4 if has_userflags else 0))
    assert record_size == expected_size, (record_size, expected_size)
    assert len(data) - at == count * record_size, (len(data) - at, count, record_size)
    columns = {c: np.zeros(count, np.float64) for c in MCPL_COLUMNS}
    columns["pdgcode"] = np.full(count, universal_pdgcode, np.int64)
    columns["userflags"] = np.zeros(count, np.uint32)
    columns["weight"][:] = universal_weight if has_universal_weight else 0
    for i in range(count):
        if has_polarisation:
            (columns["polx"][i], columns["poly"][i],
             columns["polz"][i]) = struct.unpack_from(order + fp * 3, data, at)
            at += 3 * fp_size
        x, y, z, a, b, c, time = struct.unpack_from(order + fp * 7, data, at)
        at += 7 * fp_size
        columns["x"][i], columns["y"][i], columns["z"][i], columns["time"][i] = x, y, z, time
        (columns["ux"][i], columns["uy"][i], columns["uz"][i],
         columns["ekin"][i]) = unpack_direction(a, b, c)
        if not has_universal_weight:
            columns["weight"][i], = struct.unpack_from(order + fp, data, at)
            at += fp_size
        if not universal_pdgcode:
            columns["pdgcode"][i], = struct.unpack_from(order + "i", data, at)
            at += 4
        if has_userflags:
            columns["userflags"][i], = struct.unpack_from(order + "I", data, at)
            at += 4
    return header, columns


def stat_sum(key, value):
    """The comment that sums `value` under `key`, the value printed in 24 characters."""
    return "stat:sum:%s:%s" % (key, ("%.17g" % value).rjust(24))


# ---- EGS -------------------------------------------------------------------------------------

# The fields of an EGS particle record: LATCH bits, total energy (negative where a history
# starts), position and direction cosines, weight with the sign of w, z of the last interaction.
EGS_COLUMNS = ("latch", "energy", "x", "y", "u", "v", "weight", "zlast")
EGS_ELECTRON_BIT = 1 << 30
EGS_POSITRON_BIT = 1 << 29


def encode_egs(particles, mode, original=None):
    """The bytes of an EGS phase space (mode 0 or 2) of `particles`, a dict of EGS_COLUMNS
    arrays (zlast for mode 2 only), with `original` histories (default: the particles). The
    header's counts and extremes are those of the particles, the kinetic energies taken from
    the total ones in double precision."""
    record_size = 28 if mode == 0 else 32
    n = len(particles["latch"])
    latch = np.asarray(particles["latch"], np.uint32)
    charged = (latch & (EGS_ELECTRON_BIT | EGS_POSITRON_BIT)) != 0
    total = np.abs(np.asarray(particles["energy"], np.float32)).astype(np.float64)
    kinetic = np.where(charged, total - ELECTRON_MASS, total)
    header = (n, int((~charged).sum()), float(kinetic.max()) if n else 0.0,
              float(kinetic[charged].min()) if charged.any() else 0.0,
              float(n if original is None else original))
    first = b"MODE%d" % mode + struct.pack("<iifff", *header)
    out = [first.ljust(record_size, b"\0")]
    for i in range(n):
        record = struct.pack("<I" + "f" * (7 if mode == 2 else 6), int(particles["latch"][i]),
                             particles["energy"][i], particles["x"][i], particles["y"][i],
                             particles["u"][i], particles["v"][i], particles["weight"][i],
                             *((particles["zlast"][i],) if mode == 2 else ()))
        out.append(record)
    return b"".join(out)


def decode_egs(data):
    """The header (a dict) and the particles (a dict of EGS_COLUMNS arrays) of the bytes of an
    EGS phase space."""
    mode_text = data[:5]
    assert mode_text in (b"MODE0", b"MODE2"), mode_text
    mode = int(mode_text[4:5])
    record_size = 28 if mode == 0 else 32
    n, n_photons, ekmax, ekmin, original = struct.unpack_from("<iifff", data, 5)
    assert data[25:record_size] == b"\0" * (record_size - 25)
    assert len(data) == (n + 1) * record_size, (len(data), n, record_size)
    fields = [("latch", "<u4"), ("energy", "<f4"), ("x", "<f4"), ("y", "<f4"), ("u", "<f4"),
              ("v", "<f4"), ("weight", "<f4")] + ([("zlast", "<f4")] if mode == 2 else [])
    records = np.frombuffer(data, np.dtype(fields), count=n, offset=record_size)
    header = {"mode": mode, "particles": n, "photons": n_photons, "ekmax": ekmax,
              "ekmin_charged": ekmin, "original": original}
    return header, {name: records[name].copy() for name, _ in fields}
