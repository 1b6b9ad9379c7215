"""Each native writer is really the one that writes: while it is on, writing a
document calls no Python function of the reference it reproduces (PyYAML, the
host's JSON encoder, the host's XML writers); forced onto the reference path
with the module's private switch, the same document comes out through them."""

import datetime
import sys
from pathlib import Path

import pytest

from orvex.reporter import runfold, vestrel
from orvex.reporter.runfold import Runfold
from orvex.reporter.vestrel import Vestrel
from orvex.results import Failed, Passed


def small_job():
    run = Runfold(id="job", seq_num=0)
    run.start(host="lab-1")
    task = run.add_task(id="t1", seq_num=1)
    task.start(testscript="/scripts/t1.py")
    for number, outcome in enumerate([Passed, Failed], start=1):
        case = task.add_section(id=f"tc{number}", seq_num=number, type="Testcase")
        case.start(description="line one\nline two")
        case.update_extra({"when": datetime.datetime(2021, 6, 1, 8, 30), "ratio": 0.125})
        case.stop(result=outcome)
    task.stop()
    run.stop(num_tasks=1)
    return run


def package_calls(write, packages):
    """What `write()` returns, and the Python functions of `packages` it called."""
    calls = []

    def record(frame, event, _arg):
        parts = Path(frame.f_code.co_filename).parts
        if event == "call" and any(package in parts for package in packages):
            calls.append(frame.f_code.co_name)

    sys.setprofile(record)
    try:
        written = write()
    finally:
        sys.setprofile(None)
    return written, calls


def written_files(run, folder):
    Vestrel(str(folder), run).generate_xml(None, {})
    return {name: (folder / name).read_bytes() for name in ("ResultsDetails.xml", "ResultsSummary.xml")}


@pytest.mark.parametrize("write, packages, switch", [
    (lambda run, _: run.dump_json(), ["json"], runfold._set_native_documents),
    (lambda run, _: run.dump_yaml(), ["yaml"], runfold._set_native_documents),
    (written_files, ["xml"], vestrel._set_native_layout),
], ids=["json", "yaml", "legacy-xml"])
def test_the_native_path_calls_nothing_of_its_reference(write, packages, switch, tmp_path):
    run = small_job()
    (tmp_path / "native").mkdir()
    (tmp_path / "reference").mkdir()
    native, native_calls = package_calls(lambda: write(run, tmp_path / "native"), packages)
    before = switch(False)
    try:
        reference, reference_calls = package_calls(lambda: write(run, tmp_path / "reference"),
                                                   packages)
    finally:
        switch(before)
    assert native_calls == [] and reference_calls
    assert native == reference


@pytest.mark.parametrize("switch", [runfold._set_native_documents, vestrel._set_native_layout])
def test_each_switch_returns_the_setting_it_replaces(switch):
    assert switch(False) is True
    try:
        assert switch(False) is False
    finally:
        assert switch(True) is False
