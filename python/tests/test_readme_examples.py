"""Every Python example of README.md and python/README.md runs as written, beside the sample."""

import importlib.util
import os
import re
import shutil
import textwrap

import pytest

from conftest import SOURCE_DIR, run_module

READMES = [os.path.join(SOURCE_DIR, "README.md"), os.path.join(SOURCE_DIR, "python", "README.md")]


def examples():
    """(readme, the example's number in it, its code) for each ```python block, indented ones
    (in a list) too."""
    found = []
    for readme in READMES:
        with open(readme) as f:
            text = f.read()
        blocks = re.findall(r"^([ \t]*)```python\n(.*?)^\1```$", text, re.M | re.S)
        for k, (indent, code) in enumerate(blocks, 1):
            found.append(pytest.param(code, id="%s example %d" % (
                os.path.relpath(readme, SOURCE_DIR), k)))
            assert textwrap.dedent(code).strip(), readme
    return found


EXAMPLES = examples()


def test_the_readmes_have_examples():
    assert len(EXAMPLES) >= 4


@pytest.mark.parametrize("code", EXAMPLES)
def test_an_example_runs_as_written(code, scratch):
    if "to_dataframe" in code and importlib.util.find_spec("pandas") is None:
        pytest.skip("pandas is not installed")
    os.mkdir("sample")
    for extension in (".IAEAheader", ".IAEAphsp"):
        shutil.copy(os.path.join(SOURCE_DIR, "sample", "sample" + extension),
                    os.path.join("sample", "sample" + extension))
    done = run_module(textwrap.dedent(code), env={"MPLBACKEND": "Agg"})
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
