"""orvex-report convert, summary and merge, run through the installed entry point."""

import datetime
import json
import os
import pathlib
import subprocess
import sys

import junitparser
import pytest
from lxml import etree

from orvex.reporter import runfold
from orvex.reporter.cli import _progress
from orvex.reporter.vestrel import Vestrel
from test_merge import run_of

ENTRY_POINT = pathlib.Path(sys.executable).with_name("orvex-report")
JUNIT_SCHEMA = pathlib.Path(__file__).resolve().parents[1] / "reporter/runfold/documents/junit/junit.xsd"


def orvex_report(*args, cwd=None):
    """(exit status, stdout, stderr) of one run of the installed command."""
    done = subprocess.run([str(ENTRY_POINT), *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=120)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture
def reports(job, tmp_path):
    json_path, yaml_path = tmp_path / "job.json", tmp_path / "job.yaml"
    json_path.write_text(job.dump_json())
    yaml_path.write_text(job.dump_yaml())
    return json_path, yaml_path


def test_the_command_is_installed():
    status, out, _ = orvex_report("--help")
    assert status == 0 and all(name in out for name in ("convert", "summary", "merge"))


# --- convert ------------------------------------------------------------------------------

def test_convert_between_json_and_yaml(job, reports, tmp_path):
    json_path, yaml_path = reports
    status, out, err = orvex_report("convert", json_path, "--to", "yaml")
    assert (status, out, err) == (0, job.dump_yaml(), "")
    status, out, err = orvex_report("convert", yaml_path, "--to", "json", "-o", tmp_path / "again.json")
    # JSON keeps runtimes exactly, YAML to two decimals: the user is told what was lost.
    assert (status, out) == (0, "") and err.count("\n") == 1
    assert err.startswith(f"warning: {yaml_path} is a YAML document, whose runtimes are rounded to two decimals")
    assert (tmp_path / "again.json").read_text() == runfold.load_yaml(job.dump_yaml()).dump_json()
    status, out, _ = orvex_report("convert", json_path, "--to", "json")
    assert (status, out) == (0, job.dump_json() + "\n")


def test_convert_to_junit_for_a_ci_reader(job, reports, tmp_path):
    status, out, err = orvex_report("convert", reports[0], "--to", "junit", "-o", tmp_path / "junit.xml")
    assert (status, out, err) == (0, "", "")
    assert (tmp_path / "junit.xml").read_text() == job.dump_junit()
    etree.XMLSchema(etree.parse(str(JUNIT_SCHEMA))).assertValid(etree.parse(str(tmp_path / "junit.xml")))
    suites = list(junitparser.JUnitXml.fromfile(str(tmp_path / "junit.xml")))
    assert [suite.name for suite in suites] == [task.id for task in job.tasks]
    failing = {(suite.name, case.name, type(case.result[0]).__name__) for suite in suites for case in suite
               if case.result and isinstance(case.result[0], (junitparser.Failure, junitparser.Error))}
    assert failing == {("task1", "tc0", "Failure"), ("task1", "tc2", "Error"),
                       ("task2", "tc3", "Failure"), ("task2", "tc5", "Error")}


def test_a_document_of_a_task_has_no_junit_document(job, tmp_path):
    (tmp_path / "task.json").write_text(job.tasks[1].dump_json())
    status, _, err = orvex_report("convert", tmp_path / "task.json", "--to", "junit")
    assert status == 2 and err == "orvex-report: JUnit XML is written for a run report; this one is a 'Task' node\n"


def test_convert_to_the_legacy_files(job, reports, tmp_path):
    status, _, err = orvex_report("convert", reports[0], "--to", "legacy-xml", "-o", tmp_path / "xml")
    assert (status, err) == (0, "")
    (tmp_path / "direct").mkdir()
    Vestrel(str(tmp_path / "direct"), job).generate_xml(None, {})
    for name in ("ResultsDetails.xml", "ResultsSummary.xml"):
        assert (tmp_path / "xml" / name).read_bytes() == (tmp_path / "direct" / name).read_bytes()


def test_a_document_of_a_task_has_no_legacy_files(job, tmp_path):
    (tmp_path / "task.json").write_text(job.tasks[1].dump_json())
    status, _, err = orvex_report("convert", tmp_path / "task.json", "--to", "legacy-xml", "-o", tmp_path)
    assert status == 2 and err == "orvex-report: the legacy XML files are written for a run report; " \
                                  "this one is a 'Task' node\n"


# --- summary ------------------------------------------------------------------------------

def test_summary_table(job, reports):
    status, out, err = orvex_report("summary", reports[1])
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert lines[1] == "tasks: 3 of 3 expected"
    assert lines[2] == "results: 24 (passed 19, blocked 1, failed 2, errored 2), 79.17% passed"
    task_row = next(line for line in lines if line.startswith("task1 ")).split()
    # The job ran on the clock: its runtime is whatever the machine took.
    runtime = next(task.runtime for task in job.tasks if task.id == "task1")
    assert task_row == ["task1", "Task", "8", "5", "1", "1", "1", "62.50", f"{runtime:.2f}", "s"]
    failures = lines[lines.index("FAILED, ERRORED AND ABORTED (4)") + 1:]
    assert [line.split()[:2] for line in failures] == [
        ["task1.tc0.step0", "failed"], ["task1.tc2.step0", "errored"],
        ["task2.tc3.step1", "failed"], ["task2.tc5.step1", "errored"]]


def test_summary_as_json_and_its_exit_status(job, reports, tmp_path):
    status, out, _ = orvex_report("summary", reports[0], "--json")
    facts = json.loads(out)
    assert status == 0
    assert facts["run"]["summary"] == {**job.summary.data, "total": 24, "success_rate": job.summary.success_rate}
    assert [task["id"] for task in facts["tasks"]] == [task.id for task in job.tasks]
    assert facts["tasks"][0]["result"] == "passed"
    assert len(facts["failures"]) == 4
    assert orvex_report("summary", reports[0], "--fail-on-failure")[0] == 1

    passing = run_of(["t0"])
    (tmp_path / "passing.json").write_text(passing.dump_json())
    status, out, _ = orvex_report("summary", tmp_path / "passing.json", "--fail-on-failure")
    assert status == 0 and out.endswith("no failed, errored or aborted results\n")


def test_summary_of_a_report_with_odd_fields(tmp_path):
    # An id of another kind and a tally field holding a map of its own still
    # summarize; a result field holding something else is refused, naming the
    # file and the field.
    run = run_of(["t3"])
    run.tasks[0].summary = {"by hand": 1}
    run.tasks[0].id = datetime.date(2021, 6, 1)
    (tmp_path / "odd.yaml").write_text(run.dump_yaml())
    status, out, err = orvex_report("summary", tmp_path / "odd.yaml", "--json")
    facts = json.loads(out)
    assert (status, err) == (0, "")
    assert facts["tasks"][0]["id"] == "2021-06-01" and facts["tasks"][0]["summary"] is None
    assert [failure["fullid"] for failure in facts["failures"]] == ["2021-06-01.tc1.step"]
    assert orvex_report("summary", tmp_path / "odd.yaml")[0] == 0

    run.tasks[0].sections[0].result = {"note": "not a result"}
    (tmp_path / "odd.yaml").write_text(run.dump_yaml())
    status, out, err = orvex_report("summary", tmp_path / "odd.yaml")
    assert (status, out) == (2, "")
    assert err.startswith(f"orvex-report: {tmp_path / 'odd.yaml'}: ") and "'result' is no result" in err
    assert err.count("\n") == 1


def test_a_failure_gives_its_reason(tmp_path):
    (tmp_path / "run.yaml").write_text(run_of(["t3"]).dump_yaml())
    _, out, _ = orvex_report("summary", tmp_path / "run.yaml")
    assert out.splitlines()[-1].split(None, 2) == ["t3.tc1.step", "failed", "timeout"]


# --- merge --------------------------------------------------------------------------------

def test_merge_workers_and_reruns(tmp_path):
    whole = run_of(["t0", "t1", "t2", "t3"], setup=True, teardown=True)
    (tmp_path / "a.json").write_text(run_of(["t0", "t1"], setup=True, end=30).dump_json())
    (tmp_path / "b.yaml").write_text(run_of(["t2", "t3"], teardown=True, begin=20).dump_yaml())
    status, out, err = orvex_report("merge", "a.json", "b.yaml", "-o", "job.yaml", cwd=tmp_path)
    assert (status, out, err) == (0, "", "")
    assert (tmp_path / "job.yaml").read_text() == whole.dump_yaml()

    (tmp_path / "fixed.json").write_text(run_of(["t1"], results={"t1": []}).dump_json())
    status, _, _ = orvex_report("merge", "a.json", "fixed.json", "--rerun", "-o", "rerun.json", cwd=tmp_path)
    merged = runfold.load_json(tmp_path / "rerun.json")
    assert status == 0 and [task.id for task in merged.tasks] == ["run_setup", "t0", "t1"]
    assert merged.tasks[2].sections == []


def test_merge_refuses_or_renames_colliding_ids(tmp_path):
    (tmp_path / "a.json").write_text(run_of(["t0"]).dump_json())
    (tmp_path / "b.json").write_text(run_of(["t0"]).dump_json())
    status, _, err = orvex_report("merge", "a.json", "b.json", "-o", "out.json", cwd=tmp_path)
    assert status == 2 and err == "orvex-report: task id 't0' is in run 1 and in run 2; give --rename to merge them\n"
    assert not (tmp_path / "out.json").exists()
    status, _, _ = orvex_report("merge", "a.json", "b.json", "-o", "out.json", "--rename", "{id}@{file}",
                                cwd=tmp_path)
    assert status == 0
    assert [task.id for task in runfold.load_json(tmp_path / "out.json").tasks] == ["t0", "t0@b"]


# --- bad input ----------------------------------------------------------------------------

def test_bad_input_is_one_line_and_status_2(job, tmp_path):
    (tmp_path / "cut.json").write_text(job.dump_json()[:500])
    (tmp_path / "cut.yaml").write_text(job.dump_yaml()[:700] + "\n  - [x\n")
    (tmp_path / "task.json").write_text(job.tasks[0].dump_json())
    cases = [
        (("convert", "missing.json", "--to", "yaml"), "orvex-report: missing.json: no such file or directory"),
        (("convert", "cut.json", "--to", "yaml"), "cut.json: not a JSON report document: Unterminated string"),
        (("summary", "cut.yaml"), "cut.yaml: not a YAML report document: while parsing"),
        (("merge", "task.json", "task.json", "-o", "out.json"), "task.json: a run report is needed to merge"),
    ]
    for args, message in cases:
        status, out, err = orvex_report(*args, cwd=tmp_path)
        assert status == 2 and out == "", args
        assert err.startswith("orvex-report: ") and message in err and err.count("\n") == 1, err
    status, _, err = orvex_report("convert", "cut.json", cwd=tmp_path)
    assert status == 2 and "the following arguments are required: --to" in err


# --- the progress bar ---------------------------------------------------------------------

class Clock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


class Screen:
    def __init__(self):
        self.text = ""

    def write(self, text):
        self.text += text

    def flush(self):
        pass

    def isatty(self):
        return False


def test_the_bar_shows_only_work_over_a_second(monkeypatch):
    clock = Clock()
    monkeypatch.setattr(_progress.time, "monotonic", clock)
    quick, screen = Screen(), Screen()
    with _progress.Progress("always", total=10, stream=quick) as progress:
        progress.advance(10)
        clock.now += 0.5
    assert quick.text == ""
    with _progress.Progress("always", total=10, stream=screen) as progress:
        progress.step("reading big.yaml")
        progress.advance(2)
        clock.now += 1.5
        progress.advance(3)
        assert screen.text.endswith("[##############--------------]  50%   1.5s reading big.yaml" + " " * 24)
        progress.advance(1)  # within a tenth of a second: no redraw
        assert screen.text.count("\r") == 1
    assert screen.text.endswith("100%   1.5s done" + " " * 36 + "\n")
    assert _progress.Progress("auto", stream=Screen()).enabled is False


# The command's own main, its bar's clock a second further on at each look, so
# that the load is "long" however fast this machine reads.
SLOW_CLOCK_MAIN = """
import itertools, sys
from orvex.reporter.cli import _progress, main

ticks = itertools.count(100)
_progress.time.monotonic = lambda: float(next(ticks))
sys.exit(main(sys.argv[1:]))
"""


def test_the_bar_on_a_long_load(job, tmp_path, run_python):
    (tmp_path / "big.yaml").write_text(job.dump_yaml())
    done = run_python("convert", "big.yaml", "--to", "yaml", "-o", "again.yaml", "--progress", "always",
                      code=SLOW_CLOCK_MAIN, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    # Redrawn as the document is read, then finished on a line of its own (the
    # carriage returns between redraws read as line breaks here).
    draws = [line for line in done.stderr.splitlines() if line]
    assert len(draws) >= 3 and all(line.startswith("[") for line in draws)
    assert "reading big.yaml" in draws[0] and draws[-1].startswith("[" + "#" * 28 + "] 100%")
    assert any("100%" in line and "reading big.yaml" in line for line in draws)  # counted as read
    assert done.stderr.endswith("done" + " " * 36 + "\n")
    assert runfold.load_yaml((tmp_path / "again.yaml").read_text()).to_dict() == \
        runfold.load_yaml((tmp_path / "big.yaml").read_text()).to_dict()
    status, _, err = orvex_report("convert", "big.yaml", "--to", "yaml", "-o", "again.yaml", cwd=tmp_path)
    assert (status, err) == (0, "")
