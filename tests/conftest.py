"""Fixtures shared by the suites: a run root, and the two document paths.

Every report document has a native writer and a reference path (the host's
JSON encoder, PyYAML, the host's XML writers) that it must match byte for
byte. A suite of document behaviour asks for `document_path` (usually through
`pytestmark`), and each of its tests then runs once on each path, the way
CPython's own JSON tests run every case against the C and the Python encoder.

Hypothesis runs the `ci` profile unless ORVEX_HYPOTHESIS_PROFILE names
another; `soak` multiplies every property's examples by ten
(`examples(n)` in `properties.py`).
"""

import pytest
from hypothesis import settings
from properties import PROFILE

from orvex.reporter import runfold, vestrel
from orvex.reporter.runfold import Runfold

settings.register_profile("ci", settings())
settings.register_profile("soak", settings(deadline=None))
settings.load_profile(PROFILE)


@pytest.fixture
def run():
    return Runfold(id="job", seq_num=0)


@pytest.fixture(params=["native", "reference"])
def document_path(request):
    """Runs the test with the native writers on, or with every module forced
    onto its reference path; the setting before is restored afterwards."""
    native = request.param == "native"
    before_documents = runfold._set_native_documents(native)
    before_layout = vestrel._set_native_layout(native)
    try:
        yield request.param
    finally:
        runfold._set_native_documents(before_documents)
        vestrel._set_native_layout(before_layout)
