"""Report nodes: fields, construction, options, timing, identity paths, children."""

import datetime

import pytest
from hypothesis import given
from hypothesis import strategies as st

from orvex.reporter import runfold
from orvex.reporter.runfold import (Plugin, ReportHeader, ReportObjectBase, Runfold, Section,
                                    Task)
from orvex.results import Failed, Passed, ResultCounter

BASE_FIELDS = ["type", "id", "seq_num", "_parent", "name", "starttime", "stoptime", "runtime",
               "details", "extra"]


# --- construction -------------------------------------------------------------------------

def test_base_node_fields_in_order():
    node = ReportObjectBase("n1", 7)
    assert list(vars(node)) == BASE_FIELDS
    assert node.type == "ReportObjectBase" and node.id == node.name == "n1"
    assert node.seq_num == 7 and node._parent is None
    assert node.starttime is node.stoptime is node.runtime is None
    assert node.details == [] and node.extra == {}


def test_base_constructor_by_position_or_name():
    parent = ReportObjectBase("p", 0)
    a = ReportObjectBase("n", 1, parent, "testcase")
    b = ReportObjectBase(type="testcase", parent=parent, seq_num=1, id="n")
    assert vars(a) == vars(b)
    assert a._parent is parent and a.type == "testcase"


@pytest.mark.parametrize("kind", [None, False, "", 0, [], {}])
def test_false_type_becomes_the_class_name(kind):
    for cls in (ReportObjectBase, Runfold, Task, Plugin, Section):
        assert cls(id="x", seq_num=1, type=kind).type == cls.__name__


@pytest.mark.parametrize("cls, fields, empty_tallies", [
    (Runfold, BASE_FIELDS + ["summary", "pluginsummary", "health_result", "health_summary",
                             "totaltasks", "tasks"], ["summary", "pluginsummary", "health_summary"]),
    (Task, BASE_FIELDS + ["logfile", "summary", "pluginsummary", "health_result",
                          "health_summary", "sections"],
     ["summary", "pluginsummary", "health_summary"]),
    (Plugin, BASE_FIELDS + ["sections", "result", "summary", "health_result", "health_summary",
                            "logs"], ["health_summary"]),
    (Section, BASE_FIELDS + ["result", "health_result", "health_summary", "sections",
                             "logfile", "logs"], ["health_summary"]),
])
def test_subclass_fields_in_order(cls, fields, empty_tallies):
    node = cls(id="x", seq_num=1)
    assert list(vars(node)) == fields
    for name in empty_tallies:
        assert isinstance(getattr(node, name), ResultCounter) and getattr(node, name) == {}
    a, b = cls(id="a", seq_num=1), cls(id="b", seq_num=2)
    # every node gets its own containers and tallies
    for name in fields:
        value = getattr(a, name)
        if isinstance(value, (list, dict, ResultCounter)):
            assert value is not getattr(b, name)


def test_plugin_and_run_defaults(run):
    plugin = Plugin(id="p", seq_num=1)
    assert plugin.summary is None and plugin.result is None and plugin.logs == {}
    assert "logfile" not in vars(plugin) and "logfile" in Plugin._ARG_ORDER
    assert "health_summary" not in Plugin._ARG_ORDER
    assert run.totaltasks == 0 and run.tasks == [] and run.health_result is None


@pytest.mark.parametrize("make", [
    lambda: ReportObjectBase("a"),
    lambda: ReportObjectBase(seq_num=1),
    lambda: ReportObjectBase("a", 1, None, None, "extra"),
    lambda: ReportObjectBase("a", 1, name="x"),
    lambda: Task(id="a"),
    lambda: Task(seq_num=1),
    lambda: Task("a", 1),
    lambda: Section(id="a", seq_num=1, name="x"),
    lambda: Runfold(id="a", seq_num=1, num_tasks=3),
])
def test_constructor_refuses_bad_arguments(make):
    with pytest.raises(TypeError):
        make()


def test_arg_order_lists():
    assert ReportObjectBase._ARG_ORDER == ["type", "id", "fullid", "idlist", "name", "starttime",
                                           "stoptime", "runtime", "details", "extra"]
    assert len(Runfold._ARG_ORDER) == 29 and Runfold._ARG_ORDER[:3] == ["job_type",
                                                                       "suite_name", "type"]
    assert Runfold._ARG_ORDER[-1] == "source_id"
    assert len(Task._ARG_ORDER) == 24 and Task._ARG_ORDER[5] == "script_type"
    assert len(Plugin._ARG_ORDER) == 17 and Plugin._ARG_ORDER[-1] == "health_result"
    assert len(Section._ARG_ORDER) == 22 and Section._ARG_ORDER[4] == "zarn_uid"
    for cls in (ReportObjectBase, Runfold, Task, Plugin, Section):
        assert type(cls._ARG_ORDER) is list and len(set(cls._ARG_ORDER)) == len(cls._ARG_ORDER)


def test_module_constants_and_header(run):
    assert runfold.VERSION == "3.3"
    assert list(runfold.TALLY_KEYS) == ["passed", "passx", "failed", "errored", "aborted",
                                        "blocked", "skipped", "total", "success_rate"]
    header = ReportHeader(run)
    data = header.as_dict()
    assert list(data.items()) == [("version", "3.3"), ("report", run)]
    assert data is header.data and data["report"] is run
    assert ReportHeader(report=42).as_dict()["report"] == 42


# --- identity paths -----------------------------------------------------------------------

def test_fullid_and_idlist_down_the_tree(run, task):
    section = task.add_section(id="s2", seq_num=1)
    step = section.add_section(id=3, seq_num=1)
    assert (run.fullid, run.idlist) == ("job", ["job"])
    assert (task.fullid, task.idlist) == ("t1", ["t1"])
    assert (section.fullid, section.idlist) == ("t1.s2", ["t1", "s2"])
    assert (step.fullid, step.idlist) == ("t1.s2.3", ["t1", "s2", 3])
    assert step.idlist is not step.idlist  # a new list on every read


def test_fullid_keeps_a_top_level_id_but_converts_nested_ones(run):
    task = run.add_task(id=5, seq_num=1)
    assert task.fullid == 5
    assert task.add_section(id=6, seq_num=1).fullid == "5.6"
    assert Section(id=(1, 2), seq_num=1).fullid == (1, 2)


def test_paths_follow_the_current_parent(task):
    section = task.add_section(id="s", seq_num=1)
    task.id = "renamed"
    assert section.fullid == "renamed.s"
    section._parent = None
    assert section.fullid == "s" and section.idlist == ["s"]


@given(st.lists(st.one_of(st.integers(), st.text(max_size=5)), min_size=1, max_size=6))
def test_fullid_joins_the_idlist(ids):
    node = Runfold(id="job", seq_num=0).add_task(id=ids[0], seq_num=0)
    for i, id_ in enumerate(ids[1:], 1):
        node = node.add_section(id=id_, seq_num=i)
    assert node.idlist == ids
    expected = ids[0] if len(ids) == 1 else ".".join(map(str, ids))
    assert node.fullid == expected and type(node.fullid) is type(expected)


@pytest.mark.parametrize("name", ["fullid", "idlist", "testscripts"])
def test_computed_fields_cannot_be_set(run, name):
    with pytest.raises(AttributeError):
        setattr(run, name, "x")


def test_testscripts_is_the_tasks_list(run):
    assert run.testscripts is run.tasks
    run.testscripts.append("extra entry")
    assert run.tasks[-1] == "extra entry"


def test_a_looping_parent_chain_raises_instead_of_crashing():
    a, b = Section(id="a", seq_num=1), Section(id="b", seq_num=2)
    a._parent, b._parent = b, a
    with pytest.raises(RecursionError):
        a.fullid
    with pytest.raises(RecursionError):
        a.idlist


# --- timing -------------------------------------------------------------------------------

def test_start_and_stop_record_times(task):
    task.start()
    assert isinstance(task.starttime, datetime.datetime) and task.stoptime is None
    task.stop()
    assert task.stoptime >= task.starttime
    assert task.runtime == (task.stoptime - task.starttime).total_seconds()
    assert isinstance(task.runtime, float)


def test_stop_without_start_records_no_times_but_rolls_up():
    calls = []

    class Counting(Section):
        def roll_up(self):
            calls.append(self.id)

    node = Counting(id="s", seq_num=1)
    node.stop(description="late")
    assert node.stoptime is None and node.runtime is None
    assert node.description == "late" and calls == ["s"]


def test_options_are_applied_after_the_times():
    fixed = datetime.datetime(2020, 1, 1)
    node = Section(id="s", seq_num=1)
    node.start(starttime=fixed)
    assert node.starttime == fixed
    node.stop(stoptime=fixed)
    assert node.stoptime == fixed
    assert node.runtime > 1e6  # measured from 2020 to now, not from the option


def test_restart_measures_again():
    node = Section(id="s", seq_num=1)
    node.start(starttime=datetime.datetime(2000, 1, 1))
    node.stop()
    first = node.runtime
    node.start()
    node.stop()
    assert node.runtime < first


# --- update, update_extra, add_detail -----------------------------------------------------

def test_update_stores_known_fields_and_merges_the_rest(task):
    task.update({"description": "d", "xref": {"a": 1}, "custom": 1, "seq_num": 9,
                 "logs": "not a task field"})
    assert task.description == "d" and task.xref == {"a": 1}
    assert task.extra == {"custom": 1, "seq_num": 9, "logs": "not a task field"}
    assert task.seq_num == 1
    task.update({"custom": 2, "nested": {"x": [1]}})
    task.update({"nested": {"x": [2], "y": 3}})
    assert task.extra == {"custom": 2, "seq_num": 9, "logs": "not a task field",
                          "nested": {"x": [1, 2], "y": 3}}


@pytest.mark.parametrize("value, expected", [
    (["a", "b"], ["old", "a", "b"]),
    ("text", ["old", "text"]),
    (("a", "b"), ["old", ("a", "b")]),
    ({"k": 1}, ["old", {"k": 1}]),
])
def test_update_grows_a_list_field(value, expected):
    node = Section(id="s", seq_num=1)
    node.add_detail("old")
    node.update({"details": value})
    assert node.details == expected


def test_update_replaces_extra_and_other_maps():
    node = Section(id="s", seq_num=1)
    node.update({"a": 1})
    node.update({"extra": {"b": 2}})
    assert node.extra == {"b": 2}
    node.update({"logs": {"file": "x"}})
    assert node.logs == {"file": "x"}


def test_update_processes_options_in_order():
    node = Section(id="s", seq_num=1)
    node.update({"description": "first", "extra": {"fresh": 1}, "later": 2})
    assert node.extra == {"fresh": 1, "later": 2}
    node.update({"later": 3, "extra": {}})  # the other names are merged in after
    assert node.extra == {"later": 3}


def test_update_matches_field_names_by_equality():
    class Name(str):
        pass

    built = "".join(["desc", "ription"])  # equal to the field name, not the same object
    node = Section(id="s", seq_num=1)
    node.update({built: "d", Name("xref"): "x", 3: "three"})
    assert node.description == "d" and node.xref == "x" and node.extra == {3: "three"}


def test_update_on_computed_fields():
    node = Task(id="t", seq_num=1)
    node.update({"idlist": ["x"]})  # appended to a fresh copy: no effect
    assert node.idlist == ["t"] and "idlist" not in node.extra
    with pytest.raises(AttributeError):
        node.update({"fullid": "other", "description": "d"})
    assert not hasattr(node, "description")


@pytest.mark.parametrize("data", [5, None, "text", [("a", 1)]])
def test_update_refuses_what_is_not_a_map(data):
    with pytest.raises(AttributeError):
        Section(id="s", seq_num=1).update(data)


def test_update_accepts_other_mappings():
    class Options:
        def items(self):
            return [("description", "d"), ("other", 1)]

    node = Section(id="s", seq_num=1)
    node.update(Options())
    assert node.description == "d" and node.extra == {"other": 1}


def python_output(run_python, script):
    done = run_python(code=script)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_update_always_calls_the_deep_merge(run_python):
    # The module binds the framework's function when it loads, so record it from the start.
    out = python_output(run_python, """
        import orvex.framework as framework
        calls = []
        real = framework.recursive_update
        def recording(target, source, list_extend=True):
            calls.append((dict(source), list_extend))
            return real(target, source, list_extend=list_extend)
        framework.recursive_update = recording
        from orvex.reporter.runfold import Section
        node = Section(id="s", seq_num=1)
        node.update({})
        node.start(description="d")
        node.update({"a": 1})
        node.update_extra({"b": [1]}, list_extend=False)
        print(calls)
    """)
    assert out.strip() == "[({}, True), ({}, True), ({'a': 1}, True), ({'b': [1]}, False)]"


def test_update_extra_and_list_extend():
    node = Section(id="s", seq_num=1)
    node.update_extra({"l": [1], "m": {"a": 1}})
    node.update_extra({"l": [2], "m": {"b": 2}})
    assert node.extra == {"l": [1, 2], "m": {"a": 1, "b": 2}}
    node.update_extra(data={"l": [3]}, list_extend=False)
    assert node.extra["l"] == [3]


def test_add_detail_appends_one_entry():
    node = Section(id="s", seq_num=1)
    node.add_detail(["a", "b"])
    node.add_detail(detail="c")
    assert node.details == [["a", "b"], "c"]


def test_fields_may_be_set_and_removed_freely():
    node = Section(id="s", seq_num=1)
    node.anything = 1
    node.description = None
    assert vars(node)["anything"] == 1 and node.description is None
    del node.extra
    with pytest.raises(AttributeError, match="extra"):
        node.update({})


# --- children -----------------------------------------------------------------------------

def test_child_creation(run, task):
    plugin = run.add_plugin(id="p", seq_num=2, type="RunPlugin")
    assert run.tasks == [task, plugin]
    assert type(task) is Task and type(plugin) is Plugin and plugin.type == "RunPlugin"
    assert task._parent is run and plugin._parent is run
    section = task.add_section(id="s", seq_num=1)
    tplugin = task.add_plugin(id="tp", seq_num=2)
    nested = section.add_section(id="n", seq_num=1)
    psection = plugin.add_section(id="ps", seq_num=1)
    assert task.sections == [section, tplugin]
    assert section.sections == [nested] and plugin.sections == [psection]
    assert type(nested) is Section and nested._parent is section
    assert nested.fullid == "t1.s.n"


@pytest.mark.parametrize("options", [
    {"id": "x", "seq_num": 1, "parent": None},
    {"id": "x", "seq_num": 1, "description": "d"},
    {"id": "x"},
    {"seq_num": 1},
])
def test_child_creation_refuses_bad_options(run, task, options):
    plugin = run.add_plugin(id="p", seq_num=2)
    section = task.add_section(id="s", seq_num=1)
    for add in (run.add_task, run.add_plugin, task.add_plugin, task.add_section,
                plugin.add_section, section.add_section):
        with pytest.raises(TypeError):
            add(**options)
    assert run.tasks == [task, plugin] and task.sections == [section]


@pytest.mark.parametrize("call", [
    lambda: Task.stop(5),
    lambda: Runfold.add_task(object(), id="t", seq_num=1),
    lambda: ReportObjectBase.fullid.fget("x"),
    lambda: Section.roll_up(None),
    lambda: ReportObjectBase.update([], {}),
])
def test_methods_refuse_a_stranger_as_self(call):
    with pytest.raises(TypeError):
        call()


# --- subclassing --------------------------------------------------------------------------

def test_python_subclass_replaces_arg_order_and_overrides():
    class Custom(Section):
        _ARG_ORDER = Section._ARG_ORDER + ["owner"]

        def __init__(self, **options):
            super().__init__(**options)
            self.made_here = True

    node = Custom(id="c", seq_num=1)
    assert node.type == "Custom" and node.made_here
    node.start(owner="me", other=1)
    assert node.owner == "me" and node.extra == {"other": 1}
    Custom._ARG_ORDER = ["type"]
    node.update({"owner": "you"})
    assert node.owner == "me" and node.extra == {"other": 1, "owner": "you"}


def test_overridden_update_and_roll_up_are_called():
    log = []

    class Traced(Task):
        def update(self, data):
            log.append(("update", dict(data)))
            super().update(data)

        def update_extra(self, data, list_extend=True):
            log.append(("update_extra", dict(data)))
            super().update_extra(data, list_extend)

        def roll_up(self):
            log.append(("roll_up",))
            super().roll_up()

    node = Traced(id="t", seq_num=1)
    node.start(description="d")
    node.stop(foo=1)
    assert log == [("update", {"description": "d"}), ("update_extra", {}),
                   ("update", {"foo": 1}), ("update_extra", {"foo": 1}), ("roll_up",)]
    assert node.extra == {"foo": 1} and node.summary == {}


def test_overridden_parent_identity_is_used():
    class Labelled(Section):
        @property
        def fullid(self):
            return "L"

    outer = Labelled(id="o", seq_num=1)
    inner = outer.add_section(id="i", seq_num=1)
    outer._parent = Task(id="t", seq_num=1)
    assert inner.fullid == "L.i"


def test_an_instance_attribute_shadows_a_method():
    node = Section(id="s", seq_num=1)
    called = []
    node.roll_up = lambda: called.append(True)
    node.stop()
    assert called == [True]


# --- loading ------------------------------------------------------------------------------

@pytest.mark.parametrize("setup, named", [
    ("sys.modules['orvex.results'] = None", "orvex.results"),
    ("import orvex.framework as f; del f.recursive_update", "recursive_update"),
    ("import orvex.results as r; del r.Passed", "Passed"),
    ("sys.modules['yaml'] = None", "yaml"),
])
def test_import_fails_naming_a_missing_outside_piece(run_python, setup, named):
    out = python_output(run_python, f"""
        import sys
        {setup}
        try:
            from orvex.reporter import runfold
        except ImportError as error:
            print("ImportError:", error)
        else:
            print("loaded")
    """)
    assert out.startswith("ImportError:") and named in out
