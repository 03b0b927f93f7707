"""What a write may replace: both names at once, never a file in use, unwritable or read."""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import iaea_phsp
from conftest import folder_bytes, random_particles, run_module

OLD = random_particles(np.random.default_rng(20), 40, 0, 1)
NEW = random_particles(np.random.default_rng(21), 70, 1, 0)

# Writes NEW (as the tests' random particles, rebuilt in the child) to argv[1], in pieces with
# a Writer when argv[2] is "pieces", and prints the OSError it ends with, or "done".
WRITE_SCRIPT = """
import sys
import numpy as np
import iaea_phsp
sys.path.insert(0, sys.argv[3])
from conftest import random_particles
new = random_particles(np.random.default_rng(21), 70, 1, 0)
try:
    if sys.argv[2] == "pieces":
        with iaea_phsp.Writer(sys.argv[1], overwrite=True) as writer:
            for start in range(0, 70, 30):
                writer.write({c: v[start:start + 30] for c, v in new.items()})
    else:
        iaea_phsp.write(sys.argv[1], new, overwrite=True)
    print("done")
except OSError as error:
    print("%s %s" % (type(error).__name__, error))
"""
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def written_bytes(particles):
    """The files that writing `particles` alone makes, as folder_bytes gives them."""
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as folder:
        os.chdir(folder)
        try:
            iaea_phsp.write("k", particles)
            return folder_bytes()
        finally:
            os.chdir(here)


@pytest.mark.parametrize("way", ["write", "pieces"])
@pytest.mark.parametrize("fail_at", [1, 2])
@pytest.mark.parametrize("existing", [False, True], ids=["new name", "replacing"])
def test_a_failed_rename_of_either_file_leaves_the_old_pair(fail_at, existing, way, scratch):
    if existing:
        iaea_phsp.write("k", OLD)
    before = folder_bytes()
    trace = scratch / "trace"
    done = run_module(WRITE_SCRIPT, "k", way, TESTS_DIR, failing=True,
                      env={"KARDEL_FAIL_AT": str(fail_at), "KARDEL_FAIL_CALLS": "rename,exchange",
                           "KARDEL_FAIL_TRACE": str(trace)})
    assert done.returncode == 0, done.stderr
    calls = trace.read_text().splitlines()
    os.remove(trace)
    assert calls[fail_at - 1].endswith(" failed")
    assert done.stdout == "OSError [Errno 5] the new files could not take their names; the old " \
                          "ones are kept: 'k.IAEAheader'\n"
    assert folder_bytes() == before


# Ways of writing NEW over the phase space "k": told whether they may overwrite.
OVER_EXISTING = {
    "write": lambda o: iaea_phsp.write("k", NEW, overwrite=o),
    "write, extension given": lambda o: iaea_phsp.write("k.IAEAphsp", NEW, overwrite=o),
    "Writer of no particles": lambda o: iaea_phsp.Writer("k", overwrite=o).close(),
    "Writer of pieces": lambda o: in_pieces("k", overwrite=o),
}


def in_pieces(name, **options):
    with iaea_phsp.Writer(name, **options) as writer:
        for start in range(0, 70, 30):
            writer.write({c: v[start:start + 30] for c, v in NEW.items()})


def made_alone(way):
    """The files that `way` makes in an empty folder, as folder_bytes gives them."""
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as folder:
        os.chdir(folder)
        try:
            way(False)
            return folder_bytes()
        finally:
            os.chdir(here)


def old_header(name):
    with open(name, "wb") as f:
        f.write(written_bytes(OLD)["k.IAEAheader"])


# What stands under the name written: both files of a phase space, one of them, or a link.
EXISTING = {
    "both files": lambda: iaea_phsp.write("k", OLD),
    "the header alone": lambda: old_header("k.IAEAheader"),
    "the particle file alone": lambda: open("k.IAEAphsp", "wb").close(),
    "a link leading nowhere": lambda: os.symlink("nowhere", "k.IAEAheader"),
}


@pytest.mark.parametrize("existing", EXISTING.values(), ids=EXISTING.keys())
@pytest.mark.parametrize("way", OVER_EXISTING.values(), ids=OVER_EXISTING.keys())
def test_an_existing_output_is_replaced_only_when_overwrite_is_given(way, existing):
    existing()
    before = folder_bytes()
    path = "k.IAEAheader" if os.path.lexists("k.IAEAheader") else "k.IAEAphsp"
    with pytest.raises(FileExistsError) as error:
        way(False)
    assert str(error.value) == ("[Errno 17] it exists; nothing was replaced (overwrite=True "
                                "replaces it): '%s'" % path)
    assert folder_bytes() == before
    way(True)
    assert folder_bytes() == made_alone(way)


def test_a_phase_space_that_appears_while_a_writer_writes_is_not_replaced():
    writer = iaea_phsp.Writer("k")
    writer.write(NEW)
    iaea_phsp.write("k", OLD)
    with pytest.raises(FileExistsError):
        writer.close()
    # The writer's temporary files are gone, the phase space that appeared is left as it was.
    assert folder_bytes() == written_bytes(OLD)


def test_a_write_over_a_phase_space_replaces_both_files(scratch):
    iaea_phsp.write("k", OLD)
    os.link("k.IAEAheader", "kept.IAEAheader")
    iaea_phsp.write("k", NEW, overwrite=True)
    files = folder_bytes()
    assert files == dict(written_bytes(NEW), **{"kept.IAEAheader": files["kept.IAEAheader"]})
    # The old header is a file of its own again, not written through.
    assert files["kept.IAEAheader"] == written_bytes(OLD)["k.IAEAheader"]


# Holds the library's locks on phase space argv[1] as an append source does, until its standard
# input closes.
HOLD_SCRIPT = """
import sys
import iaea_phsp
source = iaea_phsp._core.Source(sys.argv[1], iaea_phsp._core.APPEND)
print("holding", flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("when", ["before", "while writing"])
@pytest.mark.parametrize("way", ["write", "pieces"])
def test_a_phase_space_another_process_writes_is_not_replaced(when, way):
    iaea_phsp.write("k2", OLD)
    before = folder_bytes()
    holder = None
    try:
        if when == "before":
            holder = subprocess.Popen([sys.executable, "-c", HOLD_SCRIPT, "k2"], text=True,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            assert holder.stdout.readline() == "holding\n"
        with pytest.raises(OSError) as error:
            with iaea_phsp.Writer("k2", overwrite=True) as writer:
                writer.write({c: v[:30] for c, v in NEW.items()})
                if when != "before":
                    holder = subprocess.Popen([sys.executable, "-c", HOLD_SCRIPT, "k2"],
                                              text=True, stdin=subprocess.PIPE,
                                              stdout=subprocess.PIPE)
                    assert holder.stdout.readline() == "holding\n"
                if way == "pieces":
                    writer.write({c: v[30:] for c, v in NEW.items()})
        assert str(error.value) == ("[Errno 16] another process is writing it; nothing was "
                                    "replaced: 'k2.IAEAphsp'")
        assert folder_bytes() == before
    finally:
        if holder is not None:
            holder.communicate("")


def test_as_another_user_files_without_write_permission_are_not_replaced():
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root and setpriv to run as another user")
    folder = tempfile.mkdtemp(prefix="iaea_phsp_permissions_")
    try:
        os.chmod(folder, 0o777)
        os.chdir(folder)
        iaea_phsp.write("k", OLD)
        for name in ("k.IAEAheader", "k.IAEAphsp"):
            os.chmod(name, 0o444)
        before = folder_bytes()
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        for name, way in (("k", "write"), ("k", "pieces"), ("mine", "write")):
            done = run_module(WRITE_SCRIPT, name, way, TESTS_DIR, prefix=as_nobody)
            assert done.returncode == 0, done.stderr
            if name == "k":
                assert done.stdout == ("PermissionError [Errno 13] its permissions do not let "
                                       "you write it; nothing was replaced: 'k.IAEAphsp'\n")
                assert folder_bytes() == before
            else:
                # The folder is the other user's to write in: a new phase space is written.
                assert done.stdout == "done\n"
        # Root's permissions let it replace them, as every front end may.
        iaea_phsp.write("k", NEW, overwrite=True)
        assert folder_bytes()["k.IAEAphsp"] == written_bytes(NEW)["k.IAEAphsp"]
    finally:
        os.chdir("/")
        shutil.rmtree(folder)


def make_inputs():
    """Phase spaces a and t, a link b to a's particle file and a hard link h to t's header."""
    iaea_phsp.write("a", OLD)
    iaea_phsp.write("t", OLD, title="template")
    os.symlink("a.IAEAphsp", "b.IAEAphsp")
    os.link("t.IAEAheader", "h.IAEAheader")


# (what is written, told whether it may overwrite, the refusal) where an output is a file of
# an input.
OVER_INPUTS = [
    pytest.param(lambda o: iaea_phsp.write("t", NEW, like="t", overwrite=o),
                 "t.IAEAheader is a file of the template t", id="over the template by name"),
    pytest.param(lambda o: iaea_phsp.write("h", NEW, like=iaea_phsp.read("t"), overwrite=o),
                 "h.IAEAheader is a file of the template t", id="a hard link to the template"),
    pytest.param(lambda o: iaea_phsp.write("a.IAEAheader", iaea_phsp.read("a")[:5],
                                           overwrite=o),
                 "a.IAEAheader is a file of the phase space a, which the particles were read "
                 "from", id="over its source, an extension given"),
    pytest.param(lambda o: iaea_phsp.write("b", iaea_phsp.read("a"), overwrite=o),
                 "b.IAEAphsp is a file of the phase space a, which the particles were read from",
                 id="a link to its source"),
    pytest.param(lambda o: iaea_phsp.append("a", iaea_phsp.read("a")),
                 "a.IAEAheader is a file of the phase space a, which the particles were read "
                 "from", id="appended to itself"),
]


@pytest.mark.parametrize("overwrite", [False, True], ids=["", "overwrite=True"])
@pytest.mark.parametrize("call,message", OVER_INPUTS)
def test_outputs_that_are_files_of_an_input_are_refused(call, message, overwrite):
    make_inputs()
    before = folder_bytes()
    with pytest.raises(ValueError) as error:
        call(overwrite)
    assert str(error.value) == message + ": a phase space cannot be written over what it is " \
                                         "made from"
    assert folder_bytes() == before


# The pieces are copies made by indexing, which warn of it.
@pytest.mark.filterwarnings("ignore::iaea_phsp.HistoriesNotCarriedWarning")
def test_a_later_piece_read_from_the_output_is_refused():
    make_inputs()
    before = folder_bytes()
    with pytest.raises(ValueError):
        with iaea_phsp.Writer("b", overwrite=True) as writer:
            writer.write(NEW)
            writer.write(iaea_phsp.read("a"))
    assert folder_bytes() == before
    # Written elsewhere, the same pieces make a phase space.
    with iaea_phsp.Writer("c") as writer:
        writer.write(iaea_phsp.read("a")[:10])
        writer.write(iaea_phsp.read("t")[10:])
    assert len(iaea_phsp.read("c")) == len(OLD["type"])


@pytest.mark.parametrize("length", [200, 230, 244])
def test_long_names_that_fit_are_written(length, scratch):
    name = "n" * length
    iaea_phsp.write(name, NEW)
    assert sorted(os.listdir()) == [name + ".IAEAheader", name + ".IAEAphsp"]
    iaea_phsp.append(name, NEW)
    assert len(iaea_phsp.read(name)) == 140
    assert sorted(os.listdir()) == [name + ".IAEAheader", name + ".IAEAphsp"]


def test_a_name_too_long_for_the_folder_is_refused_before_anything_is_written():
    with pytest.raises(OSError) as error:
        iaea_phsp.write("n" * 245, NEW)
    assert error.value.errno == 36
    assert os.listdir() == []
