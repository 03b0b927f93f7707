"""Round trips through the module, checked against the C interface and the converter."""

import os
import subprocess
import sys

import numpy as np
import pytest

import iaea_phsp
from conftest import SAMPLE, assert_same_bits, c_interface_particles, random_particles

# Layouts: constants, meaning codes of the extra floats and longs, number of particles, and
# whether some (u, v) pairs lie outside the unit circle.
LAYOUTS = {
    "everything stored": ({}, [], [], 500, True),
    "default write layout": ({}, [], [0], 500, True),
    "z constant, LATCH": ({"z": 80.0}, [], [2], 500, True),
    "all seven constant": ({"x": 1.5, "y": -2.0, "z": 80.0, "u": 0.0, "v": 0.6, "w": -0.8,
                            "weight": 0.25}, [], [], 300, True),
    "w constant negative": ({"w": -1.0}, [1], [0, 3], 300, True),
    "u and v constant, not a direction": ({"u": 0.9, "v": 0.8}, [], [], 300, False),
    "directions off the unit circle": ({}, [2, 3], [], 500, False),
    "ten and ten extras": ({"weight": 1.0}, [0, 1, 2, 3, 0, 1, 2, 3, 0, 1],
                           [0, 1, 2, 3, 4, 5, 6, 7, 0, 1], 300, True),
    "incremental history number": ({}, [], [1], 500, True),
    "two history numbers, last wins": ({"y": 0.0}, [0], [1, 4, 1], 300, True),
    "more records than one block": ({"x": 0.0, "y": 0.0, "z": 0.0, "weight": 1.0}, [], [],
                                    250_000, True),
}


def random_layout(seed):
    rng = np.random.default_rng(seed)
    # The header keeps constants to four decimals.
    constants = {v: round(float(rng.uniform(-1, 1)), 4) for v in iaea_phsp.VARIABLES
                 if rng.random() < 0.3}
    floats = [int(c) for c in rng.integers(0, 4, rng.integers(0, 11))]
    longs = [int(c) for c in rng.integers(0, 8, rng.integers(0, 11))]
    return constants, floats, longs, int(rng.integers(1, 2000)), bool(rng.random() < 0.7)


CASES = [pytest.param(layout, id=name) for name, layout in LAYOUTS.items()] + [
    pytest.param(random_layout(seed), id="random layout %d" % seed) for seed in range(12)]


def checked(layout):
    """Whether the particles of a layout pass the checks of a write: random constants may be a
    negative weight, directions off the unit circle or a u and v that the w drawn does not go
    with, which a phase space should not hold; such layouts are written unchecked, to see how
    they read."""
    constants, _, _, _, directions = layout
    return directions and not {"u", "v"} & set(constants) and constants.get("weight", 0) >= 0


def write_case(name, layout, seed=5, zero_energy_histories=True):
    constants, floats, longs, n, directions = layout
    rng = np.random.default_rng(seed)
    data = random_particles(rng, n, len(floats), len(longs), directions=directions)
    if not zero_energy_histories:
        # A new history of energy 0 is stored as -0.0, which reads back as no new history, and
        # a w of -0.0 (u and v on the unit circle) travels as +0.
        data["history"][data["energy"] == 0] = 0
        data["w"][np.abs(data["w"]) < 1e-3] = 0.0
    if 1 in longs:
        # An incremental history number counts the histories since the particle before.
        counts = rng.integers(0, 3, n).astype(np.int32)
        for i, code in enumerate(longs):
            if code == 1:
                data["extra_longs"][:, i] = counts
        data["history"] = counts
    iaea_phsp.write(name, data, constants=constants, extra_floats=floats, extra_longs=longs,
                    header={"ORIG_HISTORIES": 1000}, validate=checked(layout))
    return data


@pytest.mark.parametrize("layout", CASES)
def test_arrays_are_what_the_c_interface_hands_out(layout):
    write_case("written", layout)
    read = iaea_phsp.read("written")
    expected, end = c_interface_particles("written")
    assert end == -1
    assert len(read) == layout[3]
    assert_same_bits(read, expected)


def decoded_by_the_format_rules(name):
    """The particles of `name` decoded from the bytes of its particle file, record after record,
    by the format's rules alone: a reference that shares no code with the library."""
    header = iaea_phsp.header(name)
    contents, kept = header["RECORD_CONTENTS"], header["RECORD_CONSTANT"]
    variables = ("x", "y", "z", "u", "v", "w", "weight")
    stored = [v for v in variables if contents[v] and v != "w"]
    n_floats, long_types = contents["extra_floats"], contents["extra_long_types"]
    raw = np.fromfile(name + ".IAEAphsp", np.uint8)
    length = 1 + 4 * (1 + len(stored) + n_floats + len(long_types))
    record = {v: np.float32(kept.get(v, 0.0)) for v in variables}  # what no record stores
    out = {c: [] for c in iaea_phsp.COLUMN_NAMES}
    for r in raw[:len(raw) // length * length].reshape(-1, length):
        type_byte = int(r[:1].view(np.int8)[0])
        floats = r[1:1 + 4 * (1 + len(stored) + n_floats)].view("<f4")
        longs = r[len(r) - 4 * len(long_types):].view("<i4")
        record.update(zip(stored, floats[1:]))
        if contents["w"]:
            u, v = record["u"], record["v"]
            s = float(u) * float(u) + float(v) * float(v)
            if s <= 1:
                root = np.float32(np.sqrt(np.float64(np.float32(1 - s))))
                record["w"] = -root if type_byte < 0 else root
            else:
                radius = np.float32(np.sqrt(np.float64(np.float32(s))))
                record["u"], record["v"], record["w"] = u / radius, v / radius, np.float32(0)
        history = 1 if floats[0] < 0 else 0
        for k, code in enumerate(long_types):
            if code == 1:
                history = int(longs[k])
        out["type"].append(abs(type_byte))
        out["energy"].append(abs(floats[0]))
        out["history"].append(history)
        for v in variables:
            out[v].append(record[v] if contents[v] else np.float32(kept.get(v, 0.0)))
        out["extra_floats"].append(floats[1 + len(stored):])
        out["extra_longs"].append(longs)
    n = len(out["type"])
    return {c: np.array(out[c], np.int32 if c in ("type", "history", "extra_longs")
                        else np.float32).reshape((n, -1) if c.startswith("extra") else n)
            for c in iaea_phsp.COLUMN_NAMES}


# The layouts small enough for a decoder in Python, a record at a time.
SMALL_CASES = [case for case in CASES if case.values[0][3] <= 5000]


@pytest.mark.parametrize("random_bytes", [False, True], ids=["particles", "random bytes"])
@pytest.mark.parametrize("layout", SMALL_CASES)
def test_arrays_follow_the_format_rules(layout, random_bytes):
    write_case("written", layout)
    if random_bytes:
        size = os.path.getsize("written.IAEAphsp")
        np.random.default_rng(size).integers(0, 256, size, np.uint8).tofile("written.IAEAphsp")
    with np.errstate(all="ignore"):
        expected = decoded_by_the_format_rules("written")
    assert_same_bits(iaea_phsp.read("written"), expected)


@pytest.mark.parametrize("layout", CASES)
def test_written_arrays_read_back(layout):
    constants, floats, longs, n, directions = layout
    data = write_case("first", layout, zero_energy_histories=False)
    read = iaea_phsp.read("first")
    header = read.header
    assert header["PARTICLES"] == n
    assert header["RECORD_CONSTANT"] == pytest.approx(constants)
    assert header["RECORD_CONTENTS"]["extra_float_types"] == floats
    assert header["RECORD_CONTENTS"]["extra_long_types"] == longs
    stored = [c for c in ("type", "energy", "x", "y", "z", "u", "v", "weight", "extra_floats",
                          "extra_longs") if c not in constants]
    # Directions off the unit circle read back scaled onto it.
    u = np.float32(constants["u"]) if "u" in constants else data["u"]
    v = np.float32(constants["v"]) if "v" in constants else data["v"]
    on_circle = np.broadcast_to(u.astype(np.float64) ** 2 + v.astype(np.float64) ** 2 <= 1, (n,))
    direction = [c for c in stored if c in ("u", "v")]
    stored = [c for c in stored if c not in ("u", "v")]
    assert_same_bits(read[on_circle], {c: data[c][on_circle] for c in direction}, direction)
    assert_same_bits(read, data, stored)
    for variable, value in constants.items():
        assert np.all(read[variable] == np.float32(value)), variable
    if "w" not in constants:
        circle = on_circle & (data["w"] != 0)
        assert np.array_equal(np.signbit(read.w[circle]), np.signbit(data["w"][circle]))
        if "u" not in constants and "v" not in constants:
            assert np.allclose(read.w[circle], data["w"][circle], atol=1e-3)
    if 1 in longs:
        last = len(longs) - 1 - longs[::-1].index(1)
        assert np.array_equal(read.history, data["extra_longs"][:, last])
    else:
        assert np.array_equal(read.history, data["history"])

    # What was read, written again, gives the same files byte for byte, unless directions off
    # the unit circle were scaled onto it.
    if not on_circle.all():
        return
    iaea_phsp.write("second", read, like=read, validate=checked(layout))
    for extension in (".IAEAheader", ".IAEAphsp"):
        with open("first" + extension, "rb") as a, open("second" + extension, "rb") as b:
            assert a.read() == b.read(), extension


def test_sample_reads_as_the_c_interface_hands_it_out():
    read = iaea_phsp.read(SAMPLE)
    expected, end = c_interface_particles(SAMPLE)
    assert len(read) == 3000 == read.header["PARTICLES"]
    assert_same_bits(read, expected)
    assert np.bincount(read.type).tolist() == [0, 2070, 631, 299]


# (size, start, count, share): pieces of the 1000 particles of a phase space.
RANGES = [(1000, 0, None, None), (7, 0, None, None), (1, 0, 5, None), (64, 10, 300, None),
          (333, 999, None, None), (50, 1000, None, None), (100, 0, 0, None),
          (10, 0, None, (0, 3)), (10, 0, None, (2, 3)), (1000, 0, None, (6, 7)),
          (5, 0, 4, (1, 2))]


@pytest.mark.parametrize("reuse", [False, True], ids=["new arrays", "arrays reused"])
@pytest.mark.parametrize("size,start,count,share", RANGES)
def test_chunks_and_ranges_are_slices_of_the_whole(size, start, count, share, reuse):
    write_case("whole", ({}, [0], [1, 0], 1000, True))
    whole = iaea_phsp.read("whole")
    if share is not None:
        per_share = 1000 // share[1]
        first, n = per_share * share[0], per_share if count is None else count
    else:
        first, n = start, 1000 - start if count is None else count
    # Each piece is copied as it comes, before the next can overwrite it.
    pieces, energies = [], []
    for piece in iaea_phsp.chunks("whole", size, start=start, count=count, share=share,
                                  reuse=reuse):
        energies.append(piece.energy)
        pieces.append(iaea_phsp.PhaseSpace({c: getattr(piece, c).copy()
                                            for c in iaea_phsp.COLUMN_NAMES}))
    assert [np.shares_memory(e, energies[0]) for e in energies[1:]] == [reuse] * (len(pieces) - 1)
    assert [len(p) for p in pieces] == [min(size, n - k) for k in range(0, n, size)]
    expected = whole[first:first + n]
    joined = {c: np.concatenate([getattr(p, c) for p in pieces] or [getattr(expected, c)[:0]])
              for c in iaea_phsp.COLUMN_NAMES}
    assert_same_bits(joined, expected)
    assert_same_bits(iaea_phsp.read("whole", start=start, count=count, share=share), expected)


# Arrays that no read of ten particles gave, each refused before anything is read.
SPOILED_ARRAYS = {
    "too few rows": lambda a: a.update(energy=a["energy"][:5]),
    "another type": lambda a: a.update(x=a["x"].astype(np.float64)),
    "read-only": lambda a: a["type"].setflags(write=False),
    "not contiguous": lambda a: a.update(y=np.empty(20, np.float32)[::2]),
    "extras of another width": lambda a: a.update(extra_longs=np.zeros((10, 1), np.int32)),
    "a column missing": lambda a: a.pop("w"),
    "not an array": lambda a: a.update(history=list(range(10))),
    "a view": lambda a: a.update(z=a["z"][:]),
    "one array for two columns": lambda a: a.update(v=a["u"]),
}


@pytest.mark.parametrize("spoil", SPOILED_ARRAYS.values(), ids=SPOILED_ARRAYS.keys())
def test_reading_into_arrays_no_read_gave_is_refused(spoil):
    write_case("whole", ({}, [0], [1, 0], 1000, True))
    whole = iaea_phsp.read("whole")
    source = iaea_phsp._core.Source("whole", iaea_phsp._core.READ)
    try:
        arrays = source.read(10)
        spoil(arrays)
        with pytest.raises(ValueError, match="cannot read into the arrays given"):
            source.read(10, arrays)
        assert_same_bits(source.read(10), whole[10:20])
    finally:
        source.close()


def test_chunks_keep_to_their_files_when_the_working_folder_changes(scratch):
    """After a change of folder the name leads to another phase space, whose particles must not
    come in: the pieces keep to the files opened."""
    write_case("same", ({}, [], [], 1000, True), seed=1)
    (scratch / "other").mkdir()
    os.chdir(scratch / "other")
    write_case("same", ({}, [], [], 1000, True), seed=2)
    os.chdir(scratch)
    whole = iaea_phsp.read("same")
    pieces = iaea_phsp.chunks("same", 400)
    first = next(pieces)
    os.chdir(scratch / "other")
    rest = list(pieces)
    joined = {c: np.concatenate([getattr(p, c) for p in [first] + rest])
              for c in iaea_phsp.COLUMN_NAMES}
    assert_same_bits(joined, whole)


@pytest.mark.parametrize("line,instead", [
    ("    1     // Z is stored ?", "    2     // Z is stored ?"),
], ids=["z entry 2"])
def test_a_record_length_apart_from_the_records_reads_alike_in_pieces(line, instead):
    """RECORD_CONTENTS entries other than 0 and 1 set RECORD_LENGTH apart from the bytes a record
    holds; the file still reads alike whole and in pieces."""
    write_case("edited", ({}, [], [0], 1000, True))
    with open("edited.IAEAheader") as f:
        header = f.read()
    assert line in header
    with open("edited.IAEAheader", "w") as f:
        f.write(header.replace(line, instead))
    end_to_end = iaea_phsp.read("edited", count=200)
    pieces = list(iaea_phsp.chunks("edited", 64, count=200))
    joined = {c: np.concatenate([getattr(p, c) for p in pieces]) for c in iaea_phsp.COLUMN_NAMES}
    assert_same_bits(joined, end_to_end)


def test_a_negative_extra_count_is_refused():
    """A negative count of extras describes no record: the file is refused, not read misaligned."""
    write_case("edited", ({}, [], [0], 1000, True))
    with open("edited.IAEAheader") as f:
        header = f.read()
    line = "    1     // Extra longs stored ?"
    assert line in header
    with open("edited.IAEAheader", "w") as f:
        f.write(header.replace(line, "   -1     // Extra longs stored ?"))
    with pytest.raises(ValueError, match="WRONG DEFINED HEADER BLOCK RECORD_CONTENTS"):
        iaea_phsp.read("edited", count=200)


def test_negative_history_numbers_read_wherever_they_fall():
    """A record whose incremental history number is -1 or -2 reads with that status, first in a
    piece or not."""
    numbers = [-1, 1, 0, 1, 0, -1, 1, 0, 2, 1, -2, 0]
    data = random_particles(np.random.default_rng(5), len(numbers), 0, 1)
    data["history"][:] = 0
    data["extra_longs"][:, 0] = numbers
    iaea_phsp.write("negative", data, extra_longs=[1])
    assert iaea_phsp.read("negative").history.tolist() == numbers
    pieces = list(iaea_phsp.chunks("negative", 5))
    assert np.concatenate([p.history for p in pieces]).tolist() == numbers


def test_chunks_written_piece_by_piece_equal_one_write():
    data = random_particles(np.random.default_rng(3), 1000, 2, 1)
    data["history"][data["energy"] == 0] = 0
    iaea_phsp.write("once", data)
    with iaea_phsp.Writer("pieces") as writer:
        for piece in iaea_phsp.chunks("once", 137):
            writer.write(piece)
    for extension in (".IAEAheader", ".IAEAphsp"):
        with open("once" + extension, "rb") as a, open("pieces" + extension, "rb") as b:
            assert a.read() == b.read(), extension


def test_append_adds_particles_and_counts():
    data = random_particles(np.random.default_rng(4), 600, 0, 1, types=(1, 2))
    first = {c: v[:200] for c, v in data.items()}
    rest = {c: v[200:] for c, v in data.items()}
    iaea_phsp.write("grown", first, constants={"z": 80.0})
    iaea_phsp.append("grown", rest)
    iaea_phsp.write("whole", data, constants={"z": 80.0})
    grown, whole = iaea_phsp.read("grown"), iaea_phsp.read("whole")
    assert_same_bits(grown, whole)
    assert grown.header["PARTICLES"] == 600
    assert grown.header["PHOTONS"] + grown.header["ELECTRONS"] == 600
    # The appended header goes on from the statistics its file gave, which are rounded.
    for name, row in whole.header["STATISTICAL_INFORMATION_PARTICLES"].items():
        assert grown.header["STATISTICAL_INFORMATION_PARTICLES"][name] == pytest.approx(
            row, rel=2e-3), name


def test_header_comes_from_the_template_and_the_keywords_given():
    data = random_particles(np.random.default_rng(6), 50, 0, 1)
    texts = {"TITLE": "Linac 6 MV", "MACHINE_TYPE": "Linac\nsecond line", "AUTHORS": "A. Author",
             "IAEA_INDEX": 1234, "ORIG_HISTORIES": 987654321012,
             "GLOBAL_PHOTON_ENERGY_CUTOFF": 0.01}
    iaea_phsp.write("template", data, constants={"z": 80.0}, extra_longs=[2], header=texts)
    template = iaea_phsp.read("template")
    for keyword, value in texts.items():
        assert template.header[keyword] == pytest.approx(value), keyword
    for like in ("template", template, template.header):
        iaea_phsp.write("copy", template[:10], like=like, title="A cut", overwrite=True)
        copy = iaea_phsp.read("copy")
        assert copy.header["TITLE"] == "A cut"
        assert copy.header["AUTHORS"] == "A. Author"
        assert copy.header["ORIG_HISTORIES"] == 987654321012
        assert copy.header["RECORD_CONSTANT"] == {"z": 80.0}
        assert copy.header["RECORD_CONTENTS"]["extra_long_types"] == [2]
        assert copy.header["PARTICLES"] == 10
    iaea_phsp.write("counted", template, orig_histories=5, header={"ORIG_HISTORIES": 7})
    assert iaea_phsp.header("counted")["ORIG_HISTORIES"] == 5


def test_header_statistics_are_those_of_the_particles():
    data = random_particles(np.random.default_rng(8), 400, 0, 0, types=(1, 3))
    data["history"][:] = 1
    iaea_phsp.write("counted", data)
    header = iaea_phsp.header("counted")
    for code, name in ((1, "photon"), (3, "positron")):
        mine = data["type"] == code
        row = header["STATISTICAL_INFORMATION_PARTICLES"][name]
        weight = data["weight"][mine].astype(np.float64)
        energy = data["energy"][mine].astype(np.float64)
        assert row["weight"] == pytest.approx(weight.sum(), rel=1e-5)
        assert row["mean_energy"] == pytest.approx((weight * energy).sum() / weight.sum(),
                                                   rel=1e-3)
        assert row["max_energy"] == pytest.approx(energy.max(), rel=1e-3)
        assert header[name.upper() + "S"] == mine.sum()
    assert "electron" not in header["STATISTICAL_INFORMATION_PARTICLES"]
    assert header["STATISTICAL_INFORMATION_GEOMETRY"]["x"] == pytest.approx(
        (data["x"].min(), data["x"].max()), rel=1e-3)


@pytest.mark.parametrize("encoding", [0])
def test_converter_reads_a_phase_space_written_from_python(encoding):
    data = random_particles(np.random.default_rng(9), 300, 0, 1, types=(1, 2, 3))
    iaea_phsp.write("from_python", data, constants={"y": 2.5})
    with open("tmp.inp", "w") as f:
        f.write("test\nconverter\ndump.bin\n1\n300\n%d\n" % encoding)
    subprocess.run([os.environ["KARDEL_BINARY"]], input="from_python\nscratch\n", text=True,
                   check=True, capture_output=True)
    entries = np.fromfile("dump.bin", np.float64).reshape(-1, 9)
    read = iaea_phsp.read("from_python")
    assert len(entries) == 300
    for k, column in enumerate(("x", "y", "z", "u", "v", "w", "energy", "weight")):
        assert np.array_equal(entries[:, k + 1], read[column].astype(np.float64)), column
    codes = {t: set(entries[read.type == t, 0]) for t in (1, 2, 3)}
    assert all(len(c) == 1 for c in codes.values()) and len(set.union(*codes.values())) == 3


def test_dataframe_has_a_column_per_variable_and_extra():
    pandas = pytest.importorskip("pandas")
    data = random_particles(np.random.default_rng(10), 20, 2, 1)
    iaea_phsp.write("frame", data)
    frame = iaea_phsp.read("frame").to_dataframe()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == ["type", "energy", "weight", "x", "y", "z", "u", "v", "w",
                                   "history", "extra_float_0", "extra_float_1", "extra_long_0"]
    assert np.array_equal(frame["extra_float_1"].to_numpy(), data["extra_floats"][:, 1])


@pytest.mark.parametrize("layout", CASES)
def test_bulk_write_makes_the_files_of_a_write_per_particle(layout):
    write_case("module", layout)
    # The C interface copies the phase space one iaea_get_particle and iaea_write_particle at a
    # time; the module writes what it read in one go: the same bytes, statistics included.
    subprocess.run([os.environ["KARDEL_DUMP_PARTICLES"], "copy", "module", "per_particle"],
                   check=True)
    iaea_phsp.write("in_one_go", iaea_phsp.read("module"), like="module",
                    validate=checked(layout))
    for extension in (".IAEAheader", ".IAEAphsp"):
        with open("per_particle" + extension, "rb") as a, open("in_one_go" + extension,
                                                               "rb") as b:
            assert a.read() == b.read(), extension


def test_module_shares_the_table_and_message_choice_of_the_shared_library_in_one_process():
    # The shared library, loaded first and for everyone, opens a source of its own; the module
    # reads beside it, finds room for the rest of the 29 sources, and from its import on the
    # library keeps the messages of its other caller too rather than print them.
    script = """
import ctypes, os, sys
library = ctypes.CDLL(os.environ["KARDEL_SHARED_LIBRARY"], mode=ctypes.RTLD_GLOBAL)

def open_source(base):
    name = ctypes.create_string_buffer(base.encode())
    source, access, result = ctypes.c_int32(-1), ctypes.c_int32(1), ctypes.c_int32(0)
    library.iaea_new_source(ctypes.byref(source), name, ctypes.byref(access),
                            ctypes.byref(result), ctypes.c_int32(len(name)))
    return source.value, result.value

assert open_source(sys.argv[1]) == (0, 1000)
import iaea_phsp
print(len(iaea_phsp.read(sys.argv[1])), len(iaea_phsp.read(sys.argv[1], share=(1, 2))))
opened = []
try:
    while True:
        opened.append(iaea_phsp._core.Source(sys.argv[1], iaea_phsp._core.READ))
except ValueError as error:
    print(len(opened), error)
for source in opened:
    source.close()
print(open_source("missing"))
text, length, result = ctypes.create_string_buffer(512), ctypes.c_int64(0), ctypes.c_int32(0)
library.iaea_get_messages(ctypes.byref(ctypes.c_int32(-1)), text,
                          ctypes.byref(ctypes.c_int64(512)), ctypes.byref(length),
                          ctypes.byref(result))
print(result.value, repr(text.value.decode()))
"""
    done = subprocess.run([sys.executable, "-c", script, SAMPLE], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, (
        "3000 1500\n"
        "28 no more than 29 phase spaces can be open at once\n"
        "(1, -96)\n"
        "0 '\\n ERROR OPENING FILE missing.IAEAheader (mode rb)'\n"), "")


def test_copies_write_the_records_of_phase_spaces_one_after_the_other():
    rng = np.random.default_rng(21)
    first, second = random_particles(rng, 300, 1, 1), random_particles(rng, 200, 1, 1)
    iaea_phsp.write("first", first, extra_floats=[1], extra_longs=[2], orig_histories=40)
    iaea_phsp.write("second", second, like="first", orig_histories=60)
    with iaea_phsp.Writer("both", orig_histories=100) as writer:
        writer.copy("first")
        writer.copy("second.IAEAheader")
    both = iaea_phsp.read("both")
    expected = {c: np.concatenate([getattr(iaea_phsp.read(n), c) for n in ("first", "second")])
                for c in iaea_phsp.COLUMN_NAMES}
    assert_same_bits(both, expected)
    assert both.header["RECORD_CONTENTS"] == iaea_phsp.header("first")["RECORD_CONTENTS"]
    assert both.orig_histories == 100
    # The records themselves: the copy decodes nothing.
    with open("both.IAEAphsp", "rb") as f, open("first.IAEAphsp", "rb") as a, \
            open("second.IAEAphsp", "rb") as b:
        assert f.read() == a.read() + b.read()


def test_a_copy_of_another_layout_leaves_nothing():
    rng = np.random.default_rng(22)
    iaea_phsp.write("first", random_particles(rng, 30, 0, 1), orig_histories=4)
    iaea_phsp.write("other", random_particles(rng, 30, 1, 1), orig_histories=4)
    writer = iaea_phsp.Writer("both", orig_histories=8)
    writer.copy("first")
    with pytest.raises(ValueError, match="^other differs from both in RECORD_CONTENTS "):
        writer.copy("other")
    assert sorted(os.listdir()) == ["first.IAEAheader", "first.IAEAphsp", "other.IAEAheader",
                                    "other.IAEAphsp"]
