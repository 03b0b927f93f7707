"""History bookkeeping: selections that carry histories and parts cut at history starts, as
iaea-phsp select and split make them."""

import shutil

import numpy as np
import pytest

import iaea_phsp
from conftest import SAMPLE, assert_same_bits, random_particles, run_tool

N = 3000


def make_source(layout):
    """The phase space "source" of a layout: the new-history flag of the energy's sign (with a
    LATCH extra long), an incremental history number (extra long of meaning code 1, some
    numbers 0 or -1), or the bundled sample."""
    if layout == "sample":
        for extension in (".IAEAheader", ".IAEAphsp"):
            shutil.copy(SAMPLE + extension, "source" + extension)
        return
    rng = np.random.default_rng(50)
    data = random_particles(rng, N, 1, 1)
    if layout == "incremental history number":
        numbers = rng.integers(-1, 4, N).astype(np.int32)
        data["extra_longs"][:, 0] = numbers
        data["history"] = numbers
        codes = [iaea_phsp.INCREMENTAL_HISTORY_NUMBER]
    else:
        codes = [2]
    iaea_phsp.write("source", data, extra_longs=codes, orig_histories=123457)


LAYOUTS = ["new-history flag", "incremental history number", "sample"]


def float64(column):
    return column.astype(np.float64)


# (iaea-phsp select's options, the same cut as a mask over a PhaseSpace)
CUTS = {
    "photons of 5 MeV or more": (["--type", "photon", "--emin", "5"],
                                 lambda p: (p.type == iaea_phsp.PHOTON) & (float64(p.energy) >= 5)),
    "within 8 cm of the axis": (["--radius", "8"],
                                lambda p: float64(p.x) ** 2 + float64(p.y) ** 2 <= 64),
    "charged below 3 MeV": (["--type", "electron", "--type", "positron", "--emax", "3"],
                            lambda p: np.isin(p.type, (2, 3)) & (float64(p.energy) <= 3)),
    "nothing": (["--emin", "1000"], lambda p: float64(p.energy) >= 1000),
}


def same_files(a, b):
    for extension in (".IAEAheader", ".IAEAphsp"):
        with open(a + extension, "rb") as f, open(b + extension, "rb") as g:
            assert f.read() == g.read(), extension


@pytest.mark.parametrize("cut", CUTS.values(), ids=CUTS.keys())
@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_selection_writes_the_files_of_iaea_phsp_select(layout, cut):
    options, mask = cut
    make_source(layout)
    run_tool("select", "source", "by_tool", options)
    ps = iaea_phsp.read("source")
    selection = ps.select(mask(ps))
    iaea_phsp.write("by_module", selection)
    same_files("by_module", "by_tool")
    # Read back, it holds the selection as it was given (but for the new histories of energy 0,
    # which the file cannot tell: -0.0 begins none), and the original ORIG_HISTORIES.
    back = iaea_phsp.read("by_module")
    told = selection.energy != 0
    assert_same_bits(back[told], selection[told])
    assert back.header["ORIG_HISTORIES"] == ps.header["ORIG_HISTORIES"]


@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_selection_made_piece_by_piece_is_the_selection_of_the_whole(layout):
    options, mask = CUTS["photons of 5 MeV or more"]
    make_source(layout)
    run_tool("select", "source", "by_tool", options)
    carried = 0
    with iaea_phsp.Writer("by_pieces") as writer:
        for piece in iaea_phsp.chunks("source", 277):
            selection = piece.select(mask(piece), carried=carried)
            carried = selection.carried
            writer.write(selection)
    same_files("by_pieces", "by_tool")
    whole = iaea_phsp.read("source")
    assert carried == whole.select(mask(whole)).carried


def test_histories_begun_by_particles_left_out_go_to_the_next_one_kept():
    # Particles: history status, and whether each is kept.
    flags = np.array([1, 0, 1, 0, 0, 1, 1, 0, 1], np.int32)
    keep = np.array([0, 1, 0, 1, 1, 0, 0, 0, 1], bool)
    numbers = np.array([2, 0, 3, 0, -1, 1, 4, 0, 0], np.int32)
    for history, codes, expected, left in (
            (flags, [0], [1, 1, 0, 1], 0),
            (numbers, [1], [2, 3, -1, 5], 0)):
        data = random_particles(np.random.default_rng(51), len(keep), 0, 1)
        data["energy"] = np.arange(1, len(keep) + 1, dtype=np.float32)
        data["history"], data["extra_longs"][:, 0] = history, history
        iaea_phsp.write("small", data, extra_longs=codes, orig_histories=10, overwrite=True)
        ps = iaea_phsp.read("small")
        selection = ps.select(keep)
        assert selection.history.tolist() == expected
        assert selection.carried == left
        assert ps.select(~keep).carried == (1 if codes == [0] else 0)
        if codes == [1]:
            assert selection.extra_longs[:, 0].tolist() == expected
        # The copy by indexing keeps the statuses as they were, and says so.
        copy = ps[keep]
        assert copy.history.tolist() == history[keep].tolist()
        assert not copy.histories_carried and selection.histories_carried


def test_writing_a_copy_by_indexing_warns_that_histories_were_not_carried():
    make_source("new-history flag")
    ps = iaea_phsp.read("source")
    mask = ps.type == iaea_phsp.PHOTON
    with pytest.warns(iaea_phsp.HistoriesNotCarriedWarning) as caught:
        iaea_phsp.write("copy", ps[mask])
    assert [str(w.message) for w in caught] == [
        "the particles of source were picked by indexing, which leaves the histories of the "
        "particles left out uncarried: a particle whose history began with one of them joins "
        "the history before; PhaseSpace.select(mask) carries them"]
    assert caught[0].filename == __file__
    assert issubclass(iaea_phsp.HistoriesNotCarriedWarning, UserWarning)
    # The copy counts fewer histories than the selection, which counts those of select.
    copied = iaea_phsp.header("copy")
    iaea_phsp.write("selected", ps.select(mask))
    assert (np.count_nonzero(iaea_phsp.read("copy").history)
            < np.count_nonzero(iaea_phsp.read("selected").history))
    assert copied["PARTICLES"] == np.count_nonzero(mask)


@pytest.mark.parametrize("key", [slice(0, 100), slice(None), slice(0, 3000, 1)],
                         ids=["first 100", "all", "all, step 1"])
def test_a_run_from_the_first_particle_is_no_copy_that_loses_histories(key):
    make_source("new-history flag")
    ps = iaea_phsp.read("source")
    assert ps[key].histories_carried
    assert not ps[10:20].histories_carried and not ps[::2].histories_carried
    assert not ps[[0, 1]].histories_carried and not ps[5].histories_carried


@pytest.mark.parametrize("mask", [np.ones(5, np.int32), np.ones(4, bool), [True] * 5],
                         ids=["integers", "too short", "a list"])
def test_select_needs_a_boolean_array_of_one_entry_per_particle(mask):
    ps = iaea_phsp.read(SAMPLE, count=5)
    if isinstance(mask, list):
        assert len(ps.select(mask)) == 5
        return
    with pytest.raises(ValueError) as error:
        ps.select(mask)
    assert str(error.value) == (
        "select needs a boolean mask of one entry per particle (5), not an array of %s of shape "
        "%s" % (np.asarray(mask).dtype, np.asarray(mask).shape))


def make_split_source(layout, orig_histories):
    """A phase space of 1000 particles, few of which begin a history, in a layout of LAYOUTS
    (the sample as it is)."""
    if layout == "sample":
        make_source(layout)
        return
    rng = np.random.default_rng(52)
    data = random_particles(rng, 1000, 0, 1)
    # A new history of energy 0 is stored as -0.0, which reads as none: the tool's copy keeps
    # the bit, which a read and a write of the part cannot.
    data["energy"][data["energy"] == 0] = 1.0
    starts = rng.random(1000) < 0.05
    data["history"] = starts.astype(np.int32)
    codes = [2]
    if layout == "incremental history number":
        data["history"] = np.where(starts, rng.integers(1, 4, 1000), 0).astype(np.int32)
        data["extra_longs"][:, 0] = data["history"]
        codes = [iaea_phsp.INCREMENTAL_HISTORY_NUMBER]
    iaea_phsp.write("source", data, extra_longs=codes, orig_histories=orig_histories)


@pytest.mark.parametrize("orig_histories", [4321, 60], ids=["many histories", "few histories"])
@pytest.mark.parametrize("parts", [1, 3, 7, 150])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_parts_are_the_parts_of_iaea_phsp_split(layout, parts, orig_histories):
    make_split_source(layout, orig_histories)
    names = run_tool("split", "source", "cut", parts=parts)
    read = [iaea_phsp.read("source", part=(i, parts)) for i in range(parts)]
    for i, (name, part) in enumerate(zip(names, read)):
        expected = iaea_phsp.read(name)
        assert_same_bits(part, expected)
        assert part.header["ORIG_HISTORIES"] == expected.header["ORIG_HISTORIES"], i
        assert part.orig_histories == expected.header["ORIG_HISTORIES"]
        # Written, a part gives the particle file of the tool's part.
        iaea_phsp.write("written", part, overwrite=True)
        with open("written.IAEAphsp", "rb") as f, open(name + ".IAEAphsp", "rb") as g:
            assert f.read() == g.read(), i
        pieces = list(iaea_phsp.chunks("source", 50, part=(i, parts)))
        assert sum(len(p) for p in pieces) == len(part)
        if pieces:
            assert_same_bits({c: np.concatenate([p[c] for p in pieces])
                              for c in iaea_phsp.COLUMN_NAMES}, part)
            assert pieces[0].orig_histories == part.orig_histories
    header = iaea_phsp.header("source")
    assert sum(len(p) for p in read) == header["PARTICLES"]
    assert sum(p.orig_histories for p in read) == header["ORIG_HISTORIES"]


@pytest.mark.parametrize("arguments,exception,message", [
    ({"part": (3, 3)}, IndexError, "part 3 of 3 does not exist (parts count from 0)"),
    ({"part": (-1, 3)}, IndexError, "part -1 of 3 does not exist (parts count from 0)"),
    ({"part": (0, 2), "start": 5}, ValueError,
     "give a part alone, without a share, a start or a count"),
    ({"part": (0, 2), "share": (0, 2)}, ValueError,
     "give a part alone, without a share, a start or a count"),
], ids=["past the last", "negative", "with a start", "with a share"])
def test_a_part_that_is_not_there_is_refused(arguments, exception, message):
    make_source("sample")
    for call in (lambda: iaea_phsp.read("source", **arguments),
                 lambda: iaea_phsp.chunks("source", 10, **arguments)):
        with pytest.raises(exception) as error:
            call()
        assert str(error.value) == message


def test_shares_cut_by_count_alone_unlike_parts():
    make_split_source("new-history flag", 100)
    whole = iaea_phsp.read("source")
    shares = [iaea_phsp.read("source", share=(i, 3)) for i in range(3)]
    # 333 particles each: the last particle falls into none, and a share may begin within a
    # history, where a part never does.
    assert [len(s) for s in shares] == [333, 333, 333]
    assert_same_bits(shares[1], whole[333:666])
    parts = [iaea_phsp.read("source", part=(i, 3)) for i in range(3)]
    assert sum(len(p) for p in parts) == 1000
    assert all(p.history[0] == 1 for p in parts[1:])
