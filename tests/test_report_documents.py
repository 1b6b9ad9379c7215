"""The JSON and YAML report documents of a task with one finished section, byte for byte."""

import datetime
import json

import pytest
import yaml

from orvex.framework import AttrDict
from orvex.reporter import runfold
from orvex.results import Passed, TestResult

# Every test runs on the native writers and on the reference path alike.
pytestmark = pytest.mark.usefixtures("document_path")


@pytest.fixture
def task_with_section():
    run = runfold.Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    section = task.add_section(id="s1", seq_num=2)
    section.starttime = datetime.datetime(2021, 6, 1, 10, 20, 30, 123456)
    section.stoptime = section.starttime + datetime.timedelta(seconds=1.23456)
    section.runtime = 1.23456
    section.description = "first  \nsecond"
    section.result = TestResult("failed", reason="timeout", data={})
    return task, section


def test_json_document_of_a_section(task_with_section):
    _, section = task_with_section
    assert section.dump_json() == (
        '{"version": "3.3", "report": {"type": "Section", "id": "s1", "fullid": "t1.s1", '
        '"idlist": ["t1", "s1"], "name": "s1", "starttime": "2021-06-01 10:20:30.123456", '
        '"stoptime": "2021-06-01 10:20:31.358016", "runtime": 1.23456, '
        '"description": "first  \\nsecond", "result": {"value": "failed", "reason": "timeout"}}}'
    )


def test_yaml_document_of_a_task(task_with_section):
    task, _ = task_with_section
    assert task.dump_yaml() == """\
report:
  type: Task
  id: t1
  fullid: t1
  idlist:
    - t1
  name: t1
  sections:
    - type: Section
      id: s1
      fullid: t1.s1
      idlist:
        - t1
        - s1
      name: s1
      starttime: 2021-06-01 10:20:30.123456
      stoptime: 2021-06-01 10:20:31.358016
      runtime: 1.23
      description: |-
        first
        second
      result:
        reason: timeout
        value: failed
version: '3.3'
"""


def test_reference_functions_write_the_same_documents(task_with_section):
    task, section = task_with_section
    for node in (task, section):
        assert runfold._reference_dump_json(node) == node.dump_json()
        assert runfold._reference_dump_yaml(node) == node.dump_yaml()


def walk(node):
    yield node
    for child in getattr(node, "tasks", None) or getattr(node, "sections", None) or []:
        yield from walk(child)


@pytest.fixture
def finished_run(tmp_path):
    """A finished job: run-level and task-level plugins, sections, steps, health entries."""
    log = tmp_path / "task.log"
    log.write_text("")
    zone = datetime.timezone(datetime.timedelta(hours=2))
    run = runfold.Runfold(id="job-7", seq_num=0)
    run.start(jobfile="/jobs/nightly.py", submitter="ana", host="lab-3", orvexversion="2.1",
              build={"branch": "main", "flags": AttrDict(fast=True, arch="x86")})
    monitor = run.add_plugin(id="monitor", seq_num=1)
    monitor.start()
    for t in range(2):
        task = run.add_task(id=f"t{t}", seq_num=10 + t)
        task.start(logfile=str(log), testscript=f"/scripts/s{t}.py", parameters={"n": t})
        hook = task.add_plugin(id="hook", seq_num=1)
        hook.start(logfile=str(log))
        log.write_text(log.read_text() + "hook\n")
        hook.stop()
        setup = task.add_section(id="common_setup", seq_num=2, type="CommonSetup")
        setup.start(logfile=str(log))
        setup.stop(result=Passed, description="prepare\nthe rig  ")
        case = task.add_section(id="tc1", seq_num=3, type="Testcase")
        case.start(xref={"file": "s.py", "line": 12})
        for s, outcome in enumerate(["passed", "failed"]):
            step = case.add_section(id=f"step{s}", seq_num=s, type="Step")
            step.start()
            step.update_extra({"health": [{"result": outcome, "name": "cpu"}]})
            step.stop(result=TestResult(outcome, reason="limit" if s else None,
                                        data={"value": 97.5} if s else None))
        case.stop(extra={"note": AttrDict(b=2, a=1), "at": datetime.datetime(2021, 6, 1, 8, tzinfo=zone)})
        task.stop()
    monitor.stop()
    run.stop(num_tasks=3)
    return run


def comparable(value):
    """A loaded document value as both documents write it: floats rounded, timestamps
    as text, multi-line texts without trailing whitespace on their lines."""
    if isinstance(value, dict):
        return {key: comparable(item) for key, item in value.items()}
    if isinstance(value, list):
        return [comparable(item) for item in value]
    if isinstance(value, float):
        return round(value, 2)
    if isinstance(value, datetime.datetime):
        return str(value)
    if isinstance(value, str) and "\n" in value:
        return "\n".join(line.rstrip() for line in value.split("\n"))
    return value


def test_json_and_yaml_documents_load_back_to_the_same_report(finished_run):
    before = [node.to_dict() for node in walk(finished_run)]
    from_json = json.loads(finished_run.dump_json())
    from_yaml = yaml.safe_load(finished_run.dump_yaml())
    assert comparable(from_json) == comparable(from_yaml)
    assert [node.to_dict() for node in walk(finished_run)] == before

    report = from_json["report"]
    assert report["jobfile"] == "/jobs/nightly.py" and report["totaltasks"] == 3
    assert report["extra"]["build"] == {"branch": "main", "flags": {"fast": True, "arch": "x86"}}
    assert [child["id"] for child in report["tasks"]] == ["monitor", "t0", "t1"]
    assert report["summary"] == {"passed": 2, "failed": 2, "total": 4, "success_rate": 50.0}
    assert "pluginsummary" not in report   # the monitor plugin counted nothing
    assert report["health_result"] == {"value": "failed"}
    task = report["tasks"][1]
    assert task["logfile"] == "task.log" and task["parameters"] == {"n": 0}
    hook, setup, case = task["sections"]
    assert hook["result"] == {"value": "passed"} and hook["logs"]["file"] == "task.log"
    assert setup["description"] == "prepare\nthe rig  " and setup["logs"]["begin"] >= 0
    assert case["result"] == {"value": "failed", "reason": "limit", "data": {"value": 97.5}}
    assert case["extra"]["at"] == "2021-06-01 08:00:00+02:00"
    assert case["health_summary"]["passed"] == case["health_summary"]["failed"] == 1
    assert [step["fullid"] for step in case["sections"]] == ["t0.tc1.step0", "t0.tc1.step1"]
    assert case["sections"][1]["extra"]["health"] == [{"result": "failed", "name": "cpu"}]
    assert isinstance(from_yaml["report"]["starttime"], datetime.datetime)

    yaml_case = from_yaml["report"]["tasks"][1]["sections"][2]
    assert yaml_case["extra"]["at"] == datetime.datetime(2021, 6, 1, 6, tzinfo=datetime.timezone.utc)
    assert from_yaml["report"]["tasks"][1]["sections"][1]["description"] == "prepare\nthe rig"


@pytest.mark.parametrize("writer", [runfold.ReportObjectBase.to_dict, runfold.ReportObjectBase.dump_json,
                                    runfold.ReportObjectBase.dump_yaml, runfold._reference_dump_json,
                                    runfold._reference_dump_yaml])
def test_writers_refuse_what_is_not_a_node(writer):
    with pytest.raises(TypeError, match="expected a report node"):
        writer({"id": "x"})
