"""Fixtures shared by the suites: a run root and a task under it, a small
finished job of every node kind, one runner of this interpreter in a process of
its own, and the two document paths.

Every report document has a native writer and a reference path (the host's
JSON encoder, PyYAML, the host's XML writers) that it must match byte for
byte. A suite of document behaviour asks for `document_path` (usually through
`pytestmark`), and each of its tests then runs once on each path, the way
CPython's own JSON tests run every case against the C and the Python encoder.

Hypothesis runs the `ci` profile unless ORVEX_HYPOTHESIS_PROFILE names
another; `soak` multiplies every property's examples by ten
(`examples(n)` in `properties.py`).
"""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest
from hypothesis import settings
from properties import PROFILE

from orvex.reporter import runfold, vestrel
from orvex.reporter.runfold import Runfold

# The job builder of the benchmarks, so that the suites test the trees they time.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "benchmarks"))
from tree import build_tree  # noqa: E402

settings.register_profile("ci", settings())
settings.register_profile("soak", settings(deadline=None))
settings.load_profile(PROFILE)


@pytest.fixture
def run():
    return Runfold(id="job", seq_num=0)


@pytest.fixture
def task(run):
    return run.add_task(id="t1", seq_num=1)


@pytest.fixture(scope="module")
def job():
    """A small finished job of every node kind, with results, health and tallies;
    shared by a module's tests, which must leave it as they found it."""
    return build_tree(3, 6, 2)


@pytest.fixture(scope="session")
def build_job():
    """The builder behind `job`, for a job of another size:
    build_job(num_tasks, testcases, steps)."""
    return build_tree


def _run_python(*arguments, code=None, cwd=None, env=None, timeout=300):
    """The finished process of this interpreter run with `arguments` (a script
    and its arguments, or `code`, dedented, for -c), with its output as UTF-8
    text; `env` adds to this process's environment."""
    command = [sys.executable, *(("-c", textwrap.dedent(code)) if code is not None else ()), *arguments]
    return subprocess.run(command, capture_output=True, text=True, encoding="utf-8", cwd=cwd,
                          env=None if env is None else {**os.environ, **env}, timeout=timeout)


@pytest.fixture(scope="session")
def run_python():
    """Runs Python in a process of its own: for what must start from a fresh
    interpreter, or may crash it. See `_run_python`."""
    return _run_python


@pytest.fixture(params=["native", "reference"])
def document_path(request):
    """Runs the test with the native writers on, or with every module forced
    onto its reference path; the setting before is restored afterwards."""
    native = request.param == "native"
    before_documents = runfold._set_native_documents(native)
    before_layout = vestrel._set_native_layout(native)
    before_loaders = runfold._set_native_loaders(native)
    try:
        yield request.param
    finally:
        runfold._set_native_documents(before_documents)
        vestrel._set_native_layout(before_layout)
        runfold._set_native_loaders(before_loaders)
