"""The JSON and YAML report documents of a task with one finished section, byte for byte."""

import datetime

import pytest

from orvex.reporter import runfold
from orvex.results import TestResult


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
