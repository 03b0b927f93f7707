"""Bad input raises Python exceptions with the library's messages and never leaves a file."""

import glob
import os
import shutil
import threading
import warnings

import numpy as np
import pytest

import iaea_phsp
from conftest import DATA_DIR, SOURCE_DIR, assert_same_bits, random_particles

EXAMPLE = os.path.join(DATA_DIR, "headers", "example.IAEAheader")

with open(EXAMPLE) as f:
    EXAMPLE_TEXT = f.read()

MANDATORY = ["FILE_TYPE", "CHECKSUM", "RECORD_LENGTH", "BYTE_ORDER", "RECORD_CONTENTS",
             "RECORD_CONSTANT", "COORDINATE_SYSTEM_DESCRIPTION", "ORIG_HISTORIES", "PARTICLES",
             "IAEA_INDEX", "TITLE", "MACHINE_TYPE", "MONTE_CARLO_CODE_VERSION",
             "GLOBAL_PHOTON_ENERGY_CUTOFF", "GLOBAL_PARTICLE_ENERGY_CUTOFF",
             "TRANSPORT_PARAMETERS"]


def without_block(text, keyword):
    """The header text with the block of `keyword` renamed, so that it is missing."""
    assert "$%s:" % keyword in text
    return text.replace("$%s:" % keyword, "$GONE_%s:" % keyword, 1)


def phase_space(name, header_text, particle_bytes=b"\0" * 87):
    with open(name + ".IAEAheader", "w") as f:
        f.write(header_text)
    with open(name + ".IAEAphsp", "wb") as f:
        f.write(particle_bytes)


# (header text, the library's message) for headers the library refuses.
REFUSED = [pytest.param(without_block(EXAMPLE_TEXT, k),
                        "Mandatory keyword %s is not defined in input" % k, id="no " + k)
           for k in MANDATORY] + [
    pytest.param(EXAMPLE_TEXT.replace("    0     // Extra floats", "   11     // Extra floats"),
                 "RECORD_CONTENTS: 11 extra floats declared, a record holds at most 10",
                 id="eleven extra floats"),
    pytest.param(EXAMPLE_TEXT.replace("    1     // X is", "   -9     // X is"),
                 "WRONG DEFINED HEADER BLOCK RECORD_CONTENTS", id="negative record length"),
    pytest.param(EXAMPLE_TEXT.replace("$FILE_TYPE:\n0", "$FILE_TYPE:\n1"),
                 "Mandatory keyword INPUT_FILE_FOR_EVENT_GENERATOR is not defined in input",
                 id="event generator without input file"),
    pytest.param("", "Mandatory keyword FILE_TYPE is not defined in input", id="empty header"),
]


@pytest.mark.parametrize("text,message", REFUSED)
def test_refused_headers_raise_value_error_with_the_library_message(text, message, capfd):
    phase_space("bad", text)
    for call in (lambda: iaea_phsp.read("bad"), lambda: iaea_phsp.header("bad"),
                 lambda: list(iaea_phsp.chunks("bad", 10)),
                 lambda: iaea_phsp.write("copy", {"type": [1], "energy": [1.0]}, like="bad")):
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == "bad.IAEAheader: " + message
    assert sorted(os.listdir()) == ["bad.IAEAheader", "bad.IAEAphsp"]
    assert capfd.readouterr() == ("", "")


ZERO_HISTORIES = "The number of primary particles (ORIG_HISTORIES) is zero in the HEADER !"

# (header text, the messages the library gives while it opens it) for headers it reads.
WARNED = [
    pytest.param(EXAMPLE_TEXT, "", id="nothing to tell"),
    pytest.param(without_block(EXAMPLE_TEXT, "BEAM_NAME"), "ERROR reading BEAM_NAME",
                 id="an optional keyword missing"),
    pytest.param(EXAMPLE_TEXT.replace("$ORIG_HISTORIES:\n100\n", "$ORIG_HISTORIES:\n0\n"),
                 ZERO_HISTORIES, id="no original histories"),
    pytest.param(without_block(EXAMPLE_TEXT, "BEAM_NAME").replace(
        "$ORIG_HISTORIES:\n100\n", "$ORIG_HISTORIES:\n0\n"),
                 ZERO_HISTORIES + "; ERROR reading BEAM_NAME", id="two, in the order read"),
]


@pytest.mark.parametrize("text,messages", WARNED)
def test_the_library_s_messages_are_kept_and_not_printed(text, messages, capfd):
    phase_space("warned", text, b"\x01" + b"\0" * 86)
    assert iaea_phsp.read("warned").messages == messages
    assert [piece.messages for piece in iaea_phsp.chunks("warned", 2)] == [messages, messages]
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("missing", [".IAEAheader", ".IAEAphsp"])
def test_missing_files_raise_file_not_found(missing):
    phase_space("half", EXAMPLE_TEXT)
    os.remove("half" + missing)
    with pytest.raises(FileNotFoundError) as error:
        iaea_phsp.read("half")
    assert error.value.filename == "half" + missing
    assert str(error.value) == "[Errno 2] ERROR OPENING FILE half%s (mode rb): 'half%s'" % (
        missing, missing)


# (bytes kept of the 87 of three 29-byte records, the library's message for the missing rest)
CUTS = [(0, "ERROR: read_particle: Failed to read particle type"),
        (58, "ERROR: read_particle: Failed to read particle type"),
        (59, "ERROR: read_particle: Failed to read FLOATs"),
        (82, "ERROR: read_particle: Failed to read FLOATs"),
        (83, "ERROR: read_particle: Failed to read LONGS"),
        (86, "ERROR: read_particle: Failed to read LONGS")]


@pytest.mark.parametrize("kept,message", CUTS)
def test_short_particle_files_raise_value_error(kept, message, capfd):
    phase_space("short", EXAMPLE_TEXT, b"\x01" + b"\0" * 86)
    whole = iaea_phsp.read("short")
    with open("short.IAEAphsp", "r+b") as f:
        f.truncate(kept)
    held = "%d particles%s" % (kept // 29, " and part of one" if kept % 29 else "")
    expected = ("short.IAEAphsp ends too soon: it holds %s, particles 0 to 2 (from 0) were asked "
                "for (%s)" % (held, message))
    for call in (lambda: iaea_phsp.read("short"), lambda: list(iaea_phsp.chunks("short", 1))):
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == expected
    # The library's message is the exception's, and not printed besides.
    assert capfd.readouterr() == ("", "")
    # What the file does hold can still be read.
    if kept >= 29:
        assert_same_bits(iaea_phsp.read("short", count=kept // 29), whole[:kept // 29])


@pytest.mark.parametrize("counted", [0, 3, 5, 7])
def test_header_counting_other_than_the_file_holds(counted):
    data = random_particles(np.random.default_rng(2), 5, 0, 1)
    iaea_phsp.write("counted", data)
    with open("counted.IAEAheader") as f:
        text = f.read()
    with open("counted.IAEAheader", "w") as f:
        f.write(text.replace("$PARTICLES:\n5\n", "$PARTICLES:\n%d\n" % counted))
    if counted > 5:
        with pytest.raises(ValueError) as error:
            iaea_phsp.read("counted")
        assert str(error.value) == (
            "counted.IAEAphsp ends too soon: it holds 5 particles, particles 0 to 6 (from 0) were "
            "asked for "
            "(ERROR: read_particle: Failed to read particle type)")
        return
    if counted < 5:
        with pytest.warns(UserWarning) as caught:
            read = iaea_phsp.read("counted")
        assert [str(w.message) for w in caught] == [
            "counted.IAEAphsp holds 5 particles, its header counts %d: the first %d are read"
            % (counted, counted)]
        # A count given is read as given, with nothing to warn of.
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert len(iaea_phsp.read("counted", count=counted)) == counted
    else:
        read = iaea_phsp.read("counted")
    assert len(read) == counted
    assert np.array_equal(read.x, data["x"][:counted])


CORPUS = sorted(glob.glob(os.path.join(SOURCE_DIR, "fuzz", "corpus", "header", "*")) +
                glob.glob(os.path.join(DATA_DIR, "headers", "*.IAEAheader")))


RECORDS = sorted(glob.glob(os.path.join(SOURCE_DIR, "fuzz", "corpus", "record", "*")))


def particle_file(source):
    if isinstance(source, bytes):
        return source
    with open(source, "rb") as f:
        return f.read()


@pytest.mark.filterwarnings("ignore:fuzzed.IAEAphsp holds")
@pytest.mark.parametrize("path", CORPUS, ids=os.path.basename)
@pytest.mark.parametrize("particles", [b"", b"\x02" * 200] + RECORDS,
                         ids=["empty", "200 bytes"] + [os.path.basename(r) for r in RECORDS])
def test_header_corpus_reads_or_raises(path, particles):
    particle_bytes = particle_file(particles)
    shutil.copy(path, "fuzzed.IAEAheader")
    with open("fuzzed.IAEAphsp", "wb") as f:
        f.write(particle_bytes)
    try:
        read = iaea_phsp.read("fuzzed")
    except (ValueError, OSError, IndexError):
        return
    assert len(read) == len(read.energy) == len(read.extra_longs)
    assert read.header["RECORD_LENGTH"] * len(read) <= len(particle_bytes)


def test_names_the_library_cannot_take_raise_value_error():
    for name in ("", "a\0b", "n" * 511):
        with pytest.raises(ValueError):
            iaea_phsp.read(name)
        with pytest.raises(ValueError):
            iaea_phsp.write(name, {"type": [1], "energy": [1.0]}, constants={
                v: 0.0 for v in iaea_phsp.VARIABLES})
    assert os.listdir() == []


GOOD = {"type": [1, 2], "energy": [1.0, 2.0], "weight": [1.0, 1.0], "x": [0, 0], "y": [0, 0],
        "z": [0, 0], "u": [0, 0], "v": [0, 0], "w": [1, -1]}

# (particles, options of write, exception) that write must refuse.
BAD_WRITES = [
    pytest.param({k: v for k, v in GOOD.items() if k != "x"}, {}, ValueError, id="x missing"),
    pytest.param(dict(GOOD, y=[0.0]), {}, ValueError, id="y too short"),
    pytest.param(dict(GOOD, type=[1.5, 2.0]), {}, TypeError, id="type not integer"),
    pytest.param(dict(GOOD, energy=["a", "b"]), {}, TypeError, id="energy text"),
    pytest.param(dict(GOOD, history=[2**40, 0]), {}, ValueError, id="history beyond 32 bits"),
    pytest.param(dict(GOOD, type=[1, 300]), {}, ValueError, id="type beyond the type byte"),
    pytest.param(dict(GOOD, type=[128, 1]), {}, ValueError, id="type 128"),
    pytest.param(dict(GOOD, type=[1, -1]), {}, ValueError, id="type negative"),
    pytest.param(dict(GOOD, type=np.array([1, -2**31], np.int64)), {}, ValueError,
                 id="type the least int32"),
    pytest.param(dict(GOOD, energy=[1.0, -2.0]), {}, ValueError, id="negative energy"),
    pytest.param(GOOD, {"extra_longs": [0]}, ValueError, id="extra long missing"),
    pytest.param(dict(GOOD, extra_floats=np.zeros((2, 3))), {"extra_floats": 2}, ValueError,
                 id="three extra floats for two"),
    pytest.param(GOOD, {"extra_longs": [8]}, ValueError, id="extra long code 8"),
    pytest.param(GOOD, {"extra_floats": [0] * 11}, ValueError, id="eleven extra floats"),
    pytest.param(GOOD, {"constants": {"q": 1.0}}, ValueError, id="no such variable"),
    pytest.param(GOOD, {"header": {"TITLE": "a\n$PARTICLES:"}}, ValueError,
                 id="title with a block name"),
    pytest.param(GOOD, {"header": {"AUTHORS": "x" * 20000}}, ValueError, id="text too long"),
]


def test_every_type_the_type_byte_carries_is_written_unchecked():
    iaea_phsp.write("edges", dict(GOOD, type=[0, 127]), validate=False)
    assert iaea_phsp.read("edges").type.tolist() == [0, 127]


@pytest.mark.parametrize("particles,options,exception", BAD_WRITES)
def test_refused_writes_leave_nothing_and_keep_what_was_there(particles, options, exception):
    iaea_phsp.write("kept", GOOD)
    before = {f: open(f, "rb").read() for f in os.listdir()}
    with pytest.raises(exception):
        iaea_phsp.write("kept", particles, overwrite=True, **options)
    with pytest.raises(exception):
        iaea_phsp.write("new", particles, **options)
    assert {f: open(f, "rb").read() for f in os.listdir()} == before


def test_an_exception_in_a_writer_block_leaves_nothing():
    with pytest.raises(KeyError):
        with iaea_phsp.Writer("unfinished") as writer:
            writer.write(GOOD)
            raise KeyError("stop")
    assert os.listdir() == []


def test_a_failed_append_leaves_the_phase_space_as_it_was():
    iaea_phsp.write("grown", GOOD)
    before = {f: open(f, "rb").read() for f in os.listdir()}
    with pytest.raises(ValueError):
        with iaea_phsp.Writer("grown", append=True) as writer:
            writer.write(GOOD)
            writer.write({"type": [1]})
    assert {f: open(f, "rb").read() for f in os.listdir()} == before


def test_writing_into_a_missing_folder_raises_file_not_found():
    with pytest.raises(FileNotFoundError):
        iaea_phsp.write(os.path.join("no", "such", "folder"), GOOD)
    assert os.listdir() == []


def test_threads_read_and_write_different_phase_spaces_at_once():
    rng = np.random.default_rng(12)
    inputs = [random_particles(rng, 20_000, k % 3, k % 2) for k in range(6)]
    for k, data in enumerate(inputs):
        data["history"][data["energy"] == 0] = 0
    results, errors = {}, []

    def work(k):
        try:
            for _ in range(3):
                iaea_phsp.write("thread%d" % k, inputs[k], overwrite=True)
                results[k] = iaea_phsp.read("thread%d" % k)
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    for k, data in enumerate(inputs):
        assert_same_bits(results[k], data, ("type", "energy", "x", "weight", "extra_floats",
                                            "extra_longs", "history"))


def test_an_index_outside_the_particles_raises_index_error():
    ps = iaea_phsp.read(os.path.join(SOURCE_DIR, "sample", "sample"))
    assert len(ps) == 3000
    for index in (5000, 3000, -3001, np.int64(2**40)):
        with pytest.raises(IndexError) as error:
            ps[index]
        assert str(error.value) == ("particle %d is outside the 3000 particles (from -3000 to "
                                    "2999)" % index)
    for index, expected in ((2999, 2999), (-1, 2999), (-3000, 0), (np.int32(7), 7)):
        one = ps[index]
        assert len(one) == 1
        assert_same_bits(one, ps[expected:expected + 1])


# (keyword, value, exception, message) for header numbers the files cannot hold.
BAD_NUMBERS = [
    ("ORIG_HISTORIES", 2**70, OverflowError,
     "ORIG_HISTORIES 1180591620717411303424 is outside what the header holds, 0 to "
     "9223372036854775807"),
    ("ORIG_HISTORIES", 2**63, OverflowError,
     "ORIG_HISTORIES 9223372036854775808 is outside what the header holds, 0 to "
     "9223372036854775807"),
    ("ORIG_HISTORIES", -1, ValueError, "ORIG_HISTORIES cannot be negative: -1"),
    ("ORIG_HISTORIES", 1.5, TypeError, "ORIG_HISTORIES needs a whole number, not float"),
    ("IAEA_INDEX", 2**31, OverflowError,
     "IAEA_INDEX 2147483648 is outside what the header holds, -2147483648 to 2147483647"),
    ("GLOBAL_PHOTON_ENERGY_CUTOFF", 1e300, OverflowError,
     "GLOBAL_PHOTON_ENERGY_CUTOFF 1e+300 is outside what the header holds, a 32-bit float"),
    ("GLOBAL_PHOTON_ENERGY_CUTOFF", "hot", TypeError,
     "GLOBAL_PHOTON_ENERGY_CUTOFF needs a number, not str"),
]


@pytest.mark.parametrize("keyword,value,exception,message", BAD_NUMBERS)
def test_header_numbers_the_files_cannot_hold_are_refused(keyword, value, exception, message):
    for call in (lambda: iaea_phsp.write("big", GOOD, header={keyword: value}),
                 lambda: iaea_phsp.Writer("big", header={keyword: value}).close()):
        with pytest.raises(exception) as error:
            call()
        assert type(error.value) is exception
        assert str(error.value) == message
    assert os.listdir() == []
    iaea_phsp.write("big", GOOD, header={"ORIG_HISTORIES": 2**63 - 1})
    assert iaea_phsp.header("big")["ORIG_HISTORIES"] == 2**63 - 1


# (keyword, text, message) for header texts that the header file could not hold as they are.
BAD_TEXTS = [
    pytest.param("AUTHORS", "x" * 15361, "AUTHORS: a text holds at most 15360 characters",
                 id="text too long"),
    pytest.param("AUTHORS", "x\0" * 7681, "AUTHORS: a text holds at most 15360 characters",
                 id="text too long with a NUL"),
    pytest.param("TITLE", "a\0b", "TITLE: a text cannot hold a NUL character", id="NUL"),
    pytest.param("MACHINE_TYPE", "short\n" + "x" * 511,
                 "MACHINE_TYPE: a line of a text holds at most 510 characters", id="line too long"),
    pytest.param("TITLE", "a\n$PARTICLES:", "TITLE: a line of a text cannot begin with $",
                 id="block name"),
    pytest.param("BEAM_NAME", "6 MV // flattened", "BEAM_NAME: a text cannot hold // or /*",
                 id="line comment"),
    pytest.param("BEAM_NAME", "6 MV\nsee /* below", "BEAM_NAME: a text cannot hold // or /*",
                 id="block comment"),
    pytest.param("AUTHORS", "$A\n" + "x" * 511, "AUTHORS: a line of a text cannot begin with $",
                 id="first line at fault first"),
]


@pytest.mark.parametrize("keyword,text,message", BAD_TEXTS)
def test_header_texts_the_file_cannot_hold_are_refused(keyword, text, message):
    for call in (lambda: iaea_phsp.write("told", GOOD, header={keyword: text}),
                 lambda: iaea_phsp.Writer("told", header={keyword: text}).close()):
        with pytest.raises(ValueError) as error:
            call()
        assert type(error.value) is ValueError
        assert str(error.value) == message
    assert os.listdir() == []


def test_a_header_text_at_the_longest_line_is_kept():
    line = "x" * 510
    iaea_phsp.write("long", GOOD, header={"AUTHORS": line + "\n" + line})
    assert iaea_phsp.header("long")["AUTHORS"] == line + "\n" + line


# (arguments of read, exception, message) for a start or count outside what a file can count.
BAD_RANGES = [
    ({"start": 2**63}, OverflowError,
     "start 9223372036854775808 is beyond what a phase space holds (at most 9223372036854775807)"),
    ({"count": 2**64}, OverflowError,
     "count 18446744073709551616 is beyond what a phase space holds (at most "
     "9223372036854775807)"),
    ({"start": -1}, iaea_phsp.RangeError, "start -1 is negative: particles count from 0"),
    ({"count": -2}, iaea_phsp.RangeError, "count -2 is negative"),
    ({"share": (0, 2**31)}, OverflowError, "share 0 of 2147483648: at most 2147483647 shares"),
]


@pytest.mark.parametrize("arguments,exception,message", BAD_RANGES)
def test_ranges_beyond_what_the_files_count_are_refused(arguments, exception, message):
    iaea_phsp.write("few", GOOD)
    for call in (lambda: iaea_phsp.read("few", **arguments),
                 lambda: iaea_phsp.chunks("few", 10, **arguments)):
        with pytest.raises(exception) as error:
            call()
        assert type(error.value) is exception
        assert str(error.value) == message
    if exception is iaea_phsp.RangeError:
        # Callers that catch either keep working.
        assert issubclass(exception, IndexError) and issubclass(exception, ValueError)


def make_irregular(kind, path):
    if kind == "FIFO":
        os.mkfifo(path)
    elif kind == "link to /dev/zero":
        os.symlink("/dev/zero", path)
    else:
        os.mkdir(path)


IRREGULAR = {"FIFO": "a FIFO", "link to /dev/zero": "a character device", "folder": "a folder"}


@pytest.mark.parametrize("kind", IRREGULAR)
@pytest.mark.parametrize("extension", [".IAEAheader", ".IAEAphsp"])
def test_files_that_are_not_regular_are_refused_without_waiting(kind, extension):
    """A FIFO without a writer would make any open of it wait for ever; nothing may open it."""
    iaea_phsp.write("odd", GOOD)
    os.remove("odd" + extension)
    make_irregular(kind, "odd" + extension)
    message = ("odd%s is %s, not a regular file: a phase space is kept in regular files"
               % (extension, IRREGULAR[kind]))
    calls = [lambda: iaea_phsp.read("odd"), lambda: iaea_phsp.header("odd"),
             lambda: iaea_phsp.chunks("odd", 10), lambda: iaea_phsp.append("odd", GOOD),
             lambda: iaea_phsp.write("copy", GOOD, like="odd"),
             lambda: iaea_phsp.plot("odd", "odd.png")]
    for call in calls:
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == message
    assert sorted(os.listdir()) == ["odd.IAEAheader", "odd.IAEAphsp"]
