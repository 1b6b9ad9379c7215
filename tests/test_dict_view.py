"""The flat map of one node: present ordered fields, children as ids, seq_num, logfile."""

import pytest

from orvex.reporter.runfold import Plugin, ReportObjectBase, Runfold, Section, Task
from orvex.results import ResultCounter

TIMES = ["starttime", "stoptime", "runtime"]


@pytest.mark.parametrize("make, keys", [
    (lambda: ReportObjectBase("n", 3),
     ["type", "id", "fullid", "idlist", "name", *TIMES, "details", "extra", "seq_num"]),
    (lambda: Runfold(id="n", seq_num=3),
     ["type", "id", "fullid", "idlist", "name", *TIMES, "summary", "pluginsummary", "details",
      "extra", "totaltasks", "tasks", "health_result", "health_summary", "seq_num"]),
    # a task's logfile keeps its place in the class order
    (lambda: Task(id="n", seq_num=3),
     ["type", "id", "fullid", "idlist", "name", *TIMES, "logfile", "summary", "pluginsummary",
      "details", "extra", "sections", "health_result", "health_summary", "seq_num"]),
    # a plugin has no logfile until one is given
    (lambda: Plugin(id="n", seq_num=3),
     ["type", "id", "fullid", "idlist", "name", *TIMES, "logs", "summary", "result", "details",
      "extra", "sections", "health_result", "seq_num"]),
    # a section's logfile is in no order list: it follows seq_num
    (lambda: Section(id="n", seq_num=3),
     ["type", "id", "fullid", "idlist", "name", *TIMES, "logs", "result", "details", "extra",
      "sections", "health_result", "health_summary", "seq_num", "logfile"]),
])
def test_fresh_node_keeps_nulls_and_empties_in_class_order(make, keys):
    node = make()
    view = node.to_dict()
    assert list(view) == keys
    assert view["id"] == view["name"] == view["fullid"] == "n" and view["idlist"] == ["n"]
    assert view["seq_num"] == 3
    assert all(view[name] is None for name in TIMES)
    assert view["details"] == [] and view["extra"] == {}
    for name in ("summary", "health_summary"):
        if name in view and view[name] is not None:
            assert isinstance(view[name], ResultCounter)


def test_fields_are_read_not_copied_and_presence_decides():
    task = Task(id="t1", seq_num=1)
    task.description = None          # present with null: kept
    task.testscript = "/x/t.py"
    task.unknown_field = 1           # in no order list: left out
    view = task.to_dict()
    assert view["details"] is task.details and view["extra"] is task.extra
    assert view["summary"] is task.summary
    assert "description" in view and view["description"] is None
    keys = list(view)
    assert keys.index("runtime") < keys.index("description") < keys.index("logfile") \
        < keys.index("testscript") < keys.index("summary")
    assert "unknown_field" not in view and "script_type" not in view


def test_child_lists_become_id_lists_in_place():
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    run.add_plugin(id="p0", seq_num=2)
    s1 = task.add_section(id="s1", seq_num=3)
    task.add_section(id=7, seq_num=4)
    task.add_plugin(id="p1", seq_num=5)
    s1.add_section(id="step", seq_num=6)

    run_view, task_view, section_view = run.to_dict(), task.to_dict(), s1.to_dict()
    assert run_view["tasks"] == ["t1", "p0"]
    assert task_view["sections"] == ["s1", 7, "p1"]
    assert section_view["sections"] == ["step"]
    assert section_view["fullid"] == "t1.s1" and section_view["idlist"] == ["t1", "s1"]
    keys = list(task_view)
    assert keys.index("extra") < keys.index("sections") < keys.index("health_result")
    # the node's own lists still hold the nodes
    assert task.sections[0] is s1 and run.tasks[0] is task


def test_plugin_logfile_takes_its_class_place(tmp_path):
    log = tmp_path / "plugin.log"
    log.write_text("x" * 10)
    task = Task(id="t", seq_num=0)
    plugin = task.add_plugin(id="p", seq_num=1)
    plugin.start(logfile=str(log))
    plugin.stop()
    view = plugin.to_dict()
    keys = list(view)
    assert view["logfile"] == "plugin.log"
    assert keys.index("runtime") < keys.index("logfile") < keys.index("logs") < keys.index("seq_num")
    assert view["logs"] == {"file": "plugin.log", "begin": 10, "size": 0}


def test_python_subclass_uses_its_own_order():
    class Step(Section):
        _ARG_ORDER = ["id", "result", "type"]

    step = Step(id="s", seq_num=2, type="step")
    assert step.to_dict() == {"id": "s", "result": None, "type": "step", "seq_num": 2,
                              "logfile": None}
    assert list(step.to_dict()) == ["id", "result", "type", "seq_num", "logfile"]


def test_child_without_id_fails_and_changes_nothing():
    task = Task(id="t", seq_num=0)
    task.sections.append(object())
    with pytest.raises(AttributeError, match="id"):
        task.to_dict()
    assert len(task.sections) == 1
