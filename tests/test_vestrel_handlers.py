"""The mapping handlers, run against duck-typed nodes and a recording legacy fake."""

from datetime import datetime, timedelta, timezone
from types import SimpleNamespace
from zoneinfo import ZoneInfo

import pytest
from hypothesis import given, settings, strategies as st

from orvex.kelvar.testscript import TestScript as LegacyScript
from orvex.reporter.vestrel import Vestrel
from orvex.results import Failed, Passed
from properties import examples

T0 = datetime(2026, 1, 1, 10, 0, 0, 900000)
T1 = datetime(2026, 1, 1, 10, 0, 1, 100000)
ABSENT = object()


class Recorder:
    """Legacy object stand-in: logs every attribute write, item write and call
    in order, and creates a member on its first read."""

    def __init__(self, log, path="L"):
        object.__setattr__(self, "_log", log)
        object.__setattr__(self, "_path", path)
        object.__setattr__(self, "_calls", 0)

    def __getattr__(self, name):
        child = Recorder(self._log, f"{self._path}.{name}")
        object.__setattr__(self, name, child)
        return child

    def __setattr__(self, name, value):
        self._log.append(("set", f"{self._path}.{name}", value))
        object.__setattr__(self, name, value)

    def __setitem__(self, key, value):
        self._log.append(("setitem", self._path, key, value))

    def __call__(self, *args, **kwargs):
        count = self._calls
        object.__setattr__(self, "_calls", count + 1)
        self._log.append(("call", self._path, args, list(kwargs.items())))
        return Recorder(self._log, f"{self._path}[{count}]")


def node(**fields):
    """A section-like node; a field given as ABSENT is left out."""
    base = dict(type="Section", id="n", name="n", starttime=None, stoptime=None,
                details=[], extra={}, sections=[])
    base.update(fields)
    return SimpleNamespace(**{k: v for k, v in base.items() if v is not ABSENT})


def task_node(**fields):
    base = dict(starttime=None, stoptime=None, summary=None, details=[], sections=[])
    base.update(fields)
    return SimpleNamespace(**{k: v for k, v in base.items() if v is not ABSENT})


def root_node(**fields):
    base = dict(id="job", name="job", starttime=None, stoptime=None, extra={},
                summary=None, details=[], tasks=[])
    base.update(fields)
    return SimpleNamespace(**{k: v for k, v in base.items() if v is not ABSENT})


@pytest.fixture
def writer(tmp_path):
    return Vestrel(str(tmp_path), None)


class CallLog(Vestrel):
    """Replaces the child handlers: records what it is handed instead of filling."""

    def __init__(self, logsdir, runfold):
        super().__init__(logsdir, runfold)
        self.handled = []

    def _record(self, name, legacy, node):
        self.handled.append((name, getattr(legacy, "_path", legacy), node))
        return legacy

    def _handle_subsection(self, lgsubsect, subsection):
        return self._record("subsection", lgsubsect, subsection)

    def _handle_testsection(self, lgtest, testsection):
        return self._record("testsection", lgtest, testsection)

    def _handle_step(self, lgstep, step):
        return self._record("step", lgstep, step)

    def _handle_commonsection(self, lgcommsect, commonsection):
        return self._record("commonsection", lgcommsect, commonsection)

    def _handle_testcase(self, lgtc, testcase):
        return self._record("testcase", lgtc, testcase)

    def _handle_testscript(self, lgscript, task):
        return self._record("testscript", lgscript, task)

    def _handle_jobexecution(self, lgjobexc, runfold):
        return self._record("jobexecution", lgjobexc, runfold)


@pytest.fixture
def call_log(tmp_path):
    return CallLog(str(tmp_path), None)


def run(writer, handler, n):
    """The native handler on `writer` (whatever a subclass put in its place)."""
    log = []
    legacy = Recorder(log)
    assert getattr(Vestrel, handler)(writer, legacy, n) is legacy
    return log


# -- full step order of each handler -----------------------------------------

FULL = dict(starttime=T0, stoptime=T1, xref={"file": "f.py", "line": 3},
            logs={"file": "job.log", "begin": 10, "size": 20}, result=Passed,
            details=["x\x00", "y"])

TIMES = [("set", "L.starttime", T0), ("set", "L.stoptime", T1),
         ("set", "L.runtime", timedelta(seconds=1))]
CORE_LOCATION = [
    ("set", "L.xref.file", "f.py"), ("set", "L.xref.line", 3),
    ("set", "L.logfile.filepath", "job.log"),
    ("setitem", "L.logfile.attrs", "begin", 10), ("setitem", "L.logfile.attrs", "size", 20),
]
CORE_RESULT_DETAILS = [
    ("set", "L.result.value", "passed"),
    ("call", "L.runinfo.set_args", (), [("diag", "x\\x00")]),
    ("call", "L.runinfo.set_args", (), [("diag", "y")]),
]


def test_step_order(call_log):
    child = node(type="Step", id=7, name="go\x1b")
    step = node(type="Step", id=1, name="one", description="d\x1b",
                extra={"index": 2, "k\x01": ["v\x02"], "continue_": True},
                sections=[child], **FULL)
    log = run(call_log, "_handle_step", step)
    assert log == TIMES + [("set", "L.description", "d\\x1b")] + CORE_LOCATION + CORE_RESULT_DETAILS + [
        ("set", "L.index", 2), ("set", "L.continue_", True),
        ("call", "L.extra.update", ({"k\\x01": ["v\\x02"]},), []),
        ("call", "L.add_teststep", (), [("id", 7), ("name", "go\\x1b")]),
    ]
    assert call_log.handled == [("step", "L.add_teststep[0]", child)]
    assert step.extra == {"index": 2, "k\x01": ["v\x02"], "continue_": True}


@pytest.mark.parametrize("handler", ["_handle_testsection", "_handle_commonsection"])
def test_description_in_extra_then_extra_merged(call_log, handler):
    child = node(type="Step", id="c", name="c")
    section = node(description="mine\x1b", extra={"description": "theirs\x00"},
                   sections=[child], **FULL)
    log = run(call_log, handler, section)
    if handler == "_handle_testsection":
        children = [("call", "L.add_teststep", (), [("id", "c"), ("name", "c")])]
        handled = [("step", "L.add_teststep[0]", child)]
    else:
        children = [("call", "L.add_commonsubsection", (), [("name", "c")])]
        handled = [("subsection", "L.add_commonsubsection[0]", child)]
    assert log == TIMES + [("setitem", "L.extra", "description", "mine\\x1b")] + CORE_LOCATION \
        + CORE_RESULT_DETAILS + [
            ("call", "L.extra.update", ({"description": "theirs\\x00"},), []),
        ] + children
    assert call_log.handled == handled


def test_commonsection_hands_the_raw_name_to_the_sub_section(call_log):
    child = node(type="Step", id=4, name=4)
    log = run(call_log, "_handle_commonsection", node(sections=[child, node(name="n\x1b")]))
    calls = [entry for entry in log if entry[1] == "L.add_commonsubsection"]
    assert calls == [("call", "L.add_commonsubsection", (), [("name", 4)]),
                     ("call", "L.add_commonsubsection", (), [("name", "n\x1b")])]


def test_subsection_order(call_log):
    child = node(type="Step", id=5, name=6)
    sub = node(type="SetupProcessor", id=3, name="sub\x1b", description="about\x1b",
               extra={"k": "v\x1b"}, sections=[child], **FULL)
    log = run(call_log, "_handle_subsection", sub)
    assert log == TIMES + [
        ("setitem", "L.id.attrs", "name", "3 sub\x1b"), ("set", "L.id.idtypevalue", "3 sub\x1b"),
        ("set", "L.name", "sub\x1b"),
        ("set", "L.description", "about\\x1b"),
    ] + CORE_LOCATION + CORE_RESULT_DETAILS + [
        ("call", "L.extra.update", ({"k": "v\\x1b"},), []),
        ("call", "L.add_teststep", (), [("id", 5), ("name", "6")]),
    ]
    assert call_log.handled == [("step", "L.add_teststep[0]", child)]


def test_testcase_order(call_log):
    children = [node(type="Section", id="s1", name="x"), node(type="MyProcessor", id=2, name="p")]
    tc = node(type="TestProcessor", id="tc1", name="first\x1b", description="about\x1b",
              extra={"k": 1}, sections=children, **FULL)
    log = run(call_log, "_handle_testcase", tc)
    location = [(kind, path.replace("L.", "L.initinfo.", 1), *rest)
                for kind, path, *rest in CORE_LOCATION]
    assert log == TIMES + [
        ("setitem", "L.initinfo.id.attrs", "name", "tc1"), ("set", "L.initinfo.id.idtypevalue", "tc1"),
        ("set", "L.initinfo.name", "first\x1b"),
        ("set", "L.initinfo.swversion", "None"), ("set", "L.initinfo.hwversion", "None"),
        ("set", "L.initinfo.fwversion", "None"), ("set", "L.initinfo.tstversion", "None"),
        ("set", "L.initinfo.description", "about\\x1b"),
    ] + location + CORE_RESULT_DETAILS + [
        ("call", "L.extra.update", ({"k": 1},), []),
        ("call", "L.add_testsection", (), [("sectionid", "s1")]),
        ("call", "L.add_testsection", (), [("sectionid", "2 p")]),
    ]
    assert call_log.handled == [("testsection", "L.add_testsection[0]", children[0]),
                                ("testsection", "L.add_testsection[1]", children[1])]


def test_testscript_order(call_log):
    tally = object()
    sections = [node(type="CommonSetup", id="cs"),
                node(type="Testcase", id="tc", logs={"file": "tc.log", "begin": 0}),
                node(type="CommonCleanup", id="cc"),
                node(type="commonsetup", id="lower")]
    task = task_node(starttime=T0, stoptime=T1, parameters={"p": "\x1b"}, description="about\x1b",
                     logfile="task.log", testscript="/a/b/run1", summary=tally,
                     details=["d\x08"], sections=sections)
    log = run(call_log, "_handle_testscript", task)
    assert log == TIMES + [
        ("set", "L.initinfo.pargs", "{'p': '\\x1b'}"),
        ("set", "L.initinfo.description", "about\\x1b"),
        ("set", "L.initinfo.logfile.filepath", "task.log"),
        ("set", "L.initinfo.script.name", "run1"), ("set", "L.initinfo.script.path", "/a/b"),
        ("call", "L.summary.update", (tally,), []),
        ("call", "L.runinfo.set_args", (), [("diag", "d\\x08")]),
        ("call", "L.add_testsection", (), [("sectionid", "commonSetup")]),
        ("call", "L.add_testcase", (), [("tcid", "tc"), ("logfilepath", "tc.log")]),
        ("call", "L.add_testsection", (), [("sectionid", "commonCleanup")]),
        ("call", "L.add_testcase", (), [("tcid", "lower"), ("logfilepath", "")]),
    ]
    assert call_log.handled == [
        ("commonsection", "L.add_testsection[0]", sections[0]),
        ("testcase", "L.add_testcase[0]", sections[1]),
        ("commonsection", "L.add_testsection[1]", sections[2]),
        ("testcase", "L.add_testcase[1]", sections[3]),
    ]


def test_runfold_order(call_log):
    tally = object()
    root = root_node(starttime=T0, stoptime=T1, id="job1", name="nightly", archivefile="a.tgz",
                     extra={"testbed": "tb", "image": None, "zarn": {"cmd": "c", "dnsname": "d"}},
                     submitter="me", user="you", host="h1", cli="run it", orvexpath="/olm",
                     orvexversion="1.2", summary=tally, details=["line\x1b"])
    log = run(call_log, "_handle_runfold", root)
    assert log == TIMES + [
        ("set", "L.initinfo.jobid", "job1"), ("set", "L.initinfo.name", "nightly"),
        ("set", "L.archivefile", "a.tgz"),
        ("set", "L.initinfo.testbed", "tb"), ("set", "L.initinfo.image", None),
        ("set", "L.initinfo.submitter", "me"), ("set", "L.initinfo.user", "you"),
        ("call", "L.initinfo.hosts.append", ("h1",), []),
        ("set", "L.initinfo.params.cli", "run it"),
        ("set", "L.initinfo.olm.path", "/olm"), ("set", "L.initinfo.olm.version", "1.2"),
        ("call", "L.summary.update", (tally,), []),
        ("call", "L.runinfo.set_args", (), [("diag", "line\\x1b")]),
        ("call", "L.zarn.set_args", (), [("dnsname", "d"), ("post", {"cmd": "c"})]),
    ]
    assert call_log.handled == [("jobexecution", "L.jobexecution", root)]


def test_runfold_skips_fields_that_are_absent_or_empty(call_log):
    root = root_node(archivefile="", submitter=None, host="", extra={"release": ""})
    log = run(call_log, "_handle_runfold", root)
    assert log == [
        ("set", "L.starttime", None), ("set", "L.stoptime", None),
        ("set", "L.initinfo.jobid", "job"), ("set", "L.initinfo.name", "job"),
        ("set", "L.initinfo.release", ""),
        ("call", "L.summary.update", (None,), []),
    ]


def test_jobexecution_registers_each_script_before_filling_it(call_log):
    tasks = [task_node(id="t1", logfile="t1.log"), task_node(id="plug"), task_node(id="t2", logfile="")]
    root = root_node(starttime=T0, stoptime=T1, tasks=tasks)
    log = []
    lgjobexc = Recorder(log)
    seen_at_fill = []
    call_log._record = lambda name, legacy, n: seen_at_fill.append((len(log), legacy, n))
    assert Vestrel._handle_jobexecution(call_log, lgjobexc=lgjobexc, runfold=root) is lgjobexc
    assert log[:3] == TIMES
    registered = log[3:]
    assert [(entry[1], entry[2][1]) for entry in registered] == [("L.add_testscript", "t1"),
                                                               ("L.add_testscript", "plug"),
                                                               ("L.add_testscript", "t2")]
    assert [count for count, _, _ in seen_at_fill] == [4, 5, 6]
    for (_, script, task), entry in zip(seen_at_fill, registered):
        assert isinstance(script, LegacyScript)
        assert entry[2][0] is script
        assert script.initinfo.logfile.filepath == getattr(task, "logfile", None)


# -- tables of rules ---------------------------------------------------------

def at(hour_min_sec, micro):
    h, m, s = hour_min_sec
    return datetime(2026, 1, 1, h, m, s, micro)


UTC = timezone.utc
PLUS_ONE = timezone(timedelta(hours=1))


@pytest.mark.parametrize("start, stop, runtime", [
    (datetime(2026, 1, 1, 10, 0, 0, 900000, PLUS_ONE), datetime(2026, 1, 1, 9, 0, 1, 100000, UTC),
     timedelta(seconds=1)),
    (datetime(2026, 1, 1, 10, 0, 0, 0, UTC), datetime(2026, 1, 1, 10, 0, 2, 999999, UTC),
     timedelta(seconds=2)),
    # The second 01:30 of the night the clocks go back: fold must survive.
    (datetime(2026, 11, 1, 5, 30, 0, 200000, UTC),
     datetime(2026, 11, 1, 1, 30, 0, 500000, ZoneInfo("America/New_York"), fold=1),
     timedelta(hours=1)),
])
def test_runtime_of_aware_and_folded_times(call_log, start, stop, runtime):
    log = run(call_log, "_handle_step", node(starttime=start, stoptime=stop))
    assert [entry[2] for entry in log if entry[1] == "L.runtime"] == [runtime]


def test_runtime_asks_a_derived_time_for_its_replacement(call_log):
    asked = []

    class Stamp(datetime):
        def replace(self, **fields):
            asked.append(fields)
            return datetime(2000, 1, 1, 0, 0, 5 if self.second else 0)

    log = run(call_log, "_handle_testsection", node(starttime=Stamp(2026, 1, 1, 0, 0, 0, 1),
                                                     stoptime=Stamp(2026, 1, 1, 0, 0, 1, 2)))
    assert asked == [{"microsecond": 0}, {"microsecond": 0}]
    assert [entry[2] for entry in log if entry[1] == "L.runtime"] == [timedelta(seconds=5)]


@pytest.mark.parametrize("handler, make", [
    ("_handle_step", node), ("_handle_testsection", node), ("_handle_testcase", node),
    ("_handle_testscript", task_node), ("_handle_jobexecution", root_node),
])
@pytest.mark.parametrize("start, stop, runtime", [
    (at((10, 0, 0), 900000), at((10, 0, 1), 100000), timedelta(seconds=1)),
    (at((10, 0, 0), 100000), at((10, 0, 0), 900000), timedelta(0)),
    (at((10, 0, 1), 100000), at((10, 0, 0), 900000), timedelta(seconds=-1)),
    (at((10, 0, 0), 0), None, ABSENT),
    (None, at((10, 0, 0), 0), ABSENT),
])
def test_runtime_in_whole_seconds(call_log, handler, make, start, stop, runtime):
    log = run(call_log, handler, make(starttime=start, stoptime=stop))
    written = [entry[2] for entry in log if entry[1] == "L.runtime"]
    assert log[:2] == [("set", "L.starttime", start), ("set", "L.stoptime", stop)]
    assert written == ([] if runtime is ABSENT else [runtime])


@pytest.mark.parametrize("xref, logs, expected", [
    (ABSENT, ABSENT, ["", -1, "", -1, -1]),
    ({"file": "f"}, {}, ["f", -1, "", -1, -1]),
    ({"line": 0}, {"file": "x.log", "begin": 5}, ["", 0, "x.log", 5, -1]),
    ({"file": None, "line": None}, {"size": 0}, [None, None, "", -1, 0]),
])
@pytest.mark.parametrize("handler, prefix", [
    ("_handle_step", "L"), ("_handle_subsection", "L"), ("_handle_testcase", "L.initinfo"),
])
def test_xref_and_log_defaults(call_log, handler, prefix, xref, logs, expected):
    log = run(call_log, handler, node(xref=xref, logs=logs))
    picked = [entry[-1] for entry in log
              if entry[1] in (f"{prefix}.xref.file", f"{prefix}.xref.line",
                              f"{prefix}.logfile.filepath", f"{prefix}.logfile.attrs")]
    assert picked == expected
    if prefix == "L.initinfo":
        # The testcase record's own members are not touched by these steps.
        assert not [entry for entry in log if entry[1].startswith(("L.xref", "L.logfile"))]


DESCRIPTION_TARGET = {
    "_handle_commonsection": ("setitem", "L.extra"),
    "_handle_testsection": ("setitem", "L.extra"),
    "_handle_subsection": ("set", "L.description"),
    "_handle_testcase": ("set", "L.initinfo.description"),
    "_handle_step": ("set", "L.description"),
}


@pytest.mark.parametrize("handler", sorted(DESCRIPTION_TARGET))
@pytest.mark.parametrize("description", [ABSENT, None, "", "a\x1bb", 0])
def test_description_rules(call_log, handler, description):
    log = run(call_log, handler, node(description=description))
    kind, path = DESCRIPTION_TARGET[handler]
    written = [entry[-1] for entry in log if entry[0] == kind and entry[1] == path]
    if description == "a\x1bb":
        assert written == ["a\\x1bb"]
    elif handler == "_handle_step":
        assert written == [""]  # always written
    else:
        assert written == []


@pytest.mark.parametrize("value, expected", [(5, "5"), (["a\x1b"], "['a\\x1b']")])
def test_step_description_that_is_not_text_is_written_as_its_text_form(call_log, value, expected):
    log = run(call_log, "_handle_step", node(description=value))
    assert ("set", "L.description", expected) in log


@pytest.mark.parametrize("result, expected", [(ABSENT, []), (None, []), (Failed, ["failed"]), ("text", ["text"])])
def test_result_text(call_log, result, expected):
    log = run(call_log, "_handle_testsection", node(result=result))
    assert [entry[2] for entry in log if entry[1] == "L.result.value"] == expected


@pytest.mark.parametrize("type_, id_, name, expected", [
    ("ConfigProcessor", 3, "n", "3 n"),
    ("Processor", "p", 9, "p 9"),
    ("ConfigProcessors", 3, "n", 3),
    ("Configprocessor", 3, "n", 3),
    ("Step", "s", "n", "s"),
])
def test_child_identifier_rule(call_log, type_, id_, name, expected):
    child = node(type=type_, id=id_, name=name)
    for handler, factory, key in [("_handle_step", "L.add_teststep", "id"),
                                  ("_handle_subsection", "L.add_teststep", "id"),
                                  ("_handle_testsection", "L.add_teststep", "id"),
                                  ("_handle_testcase", "L.add_testsection", "sectionid")]:
        log = run(call_log, handler, node(sections=[child]))
        calls = [entry[3] for entry in log if entry[1] == factory]
        assert calls[0][0] == (key, expected)
    log = run(call_log, "_handle_subsection", node(type=type_, id=id_, name=name))
    assert ("set", "L.id.idtypevalue", expected) in log
    log = run(call_log, "_handle_testcase", node(type=type_, id=id_, name=name))
    assert ("set", "L.initinfo.id.idtypevalue", id_) in log


@pytest.mark.parametrize("name, expected", [("a\x1b", "a\\x1b"), (7, "7"), (None, "None")])
def test_step_names_are_escaped_text(call_log, name, expected):
    log = run(call_log, "_handle_testsection", node(sections=[node(type="Step", id=1, name=name)]))
    assert [entry[3] for entry in log if entry[1] == "L.add_teststep"] == [[("id", 1), ("name", expected)]]


@pytest.mark.parametrize("extra, fields, merged", [
    ({"index": 2, "continue_": True, "other": "x\x1b"}, [("L.index", 2), ("L.continue_", True)], {"other": "x\\x1b"}),
    ({"index": None}, [("L.index", None)], {}),
    ({"continue_": 0, "a": 1}, [("L.continue_", 0)], {"a": 1}),
    ({"a": {"b\x00": ("c",)}}, [], {"a": {"b\\x00": ("c",)}}),
])
def test_step_extra(call_log, extra, fields, merged):
    original = dict(extra)
    log = run(call_log, "_handle_step", node(extra=extra))
    assert [(entry[1], entry[2]) for entry in log if entry[1] in ("L.index", "L.continue_")] == fields
    assert [entry[2] for entry in log if entry[1] == "L.extra.update"] == [(merged,)]
    assert extra == original


@pytest.mark.parametrize("zarn, options", [
    ({"cmd": "c"}, [("post", {"cmd": "c"})]),
    ({"error": "e", "cmd": "c", "attributes": [1], "status": "s", "dnsname": "d", "other": 1},
     [("dnsname", "d"), ("attributes", [1]), ("post", {"status": "s", "cmd": "c", "error": "e"})]),
    ({}, []),
    ({"dnsname": None}, [("dnsname", None)]),
    (ABSENT, None),
])
def test_zarn_options(call_log, zarn, options):
    extra = {} if zarn is ABSENT else {"zarn": zarn}
    log = run(call_log, "_handle_runfold", root_node(extra=extra))
    calls = [entry[3] for entry in log if entry[1] == "L.zarn.set_args"]
    assert calls == ([] if options is None else [options])
    if options:
        post = dict(options).get("post")
        if post is not None:
            assert list(post) == [k for k in ("status", "cmd", "error") if k in zarn]


@pytest.mark.parametrize("testscript, name, path", [
    ("/a/b/run1", "run1", "/a/b"),
    ("run1", "run1", ""),
    ("/run1", "run1", "/"),
    ("a//run2", "run2", "a"),
    ("dir/", "", "dir"),
    ("//x", "x", "//"),
    (b"/p/q", b"q", b"/p"),
])
def test_script_path_split(call_log, testscript, name, path):
    import pathlib
    cases = [testscript] + ([pathlib.PurePosixPath(testscript)] if testscript in ("/a/b/run1", "run1") else [])
    for value in cases:
        log = run(call_log, "_handle_testscript", task_node(testscript=value))
        assert [entry[2] for entry in log if entry[1].startswith("L.initinfo.script")] == [name, path]


@pytest.mark.parametrize("parameters, expected", [
    ({}, None), (None, None), ("", None),
    ("a\x1bb", "a\\x1bb"),
    ({"k": "v\x00", "n": 1}, "{'k': 'v\\x00', 'n': 1}"),
    (["\ud800"], "['\\ud800']"),
])
def test_script_parameters(call_log, parameters, expected):
    log = run(call_log, "_handle_testscript", task_node(parameters=parameters))
    written = [entry[2] for entry in log if entry[1] == "L.initinfo.pargs"]
    assert written == ([] if expected is None else [expected])


@pytest.mark.parametrize("logs, expected", [
    (ABSENT, ""), ({}, ""), ({"begin": 1}, ""), ({"file": "x.log"}, "x.log"), ({"file": None}, None),
])
def test_testcase_registration_log_file(call_log, logs, expected):
    log = run(call_log, "_handle_testscript", task_node(sections=[node(type="Testcase", id=4, logs=logs)]))
    assert [entry[3] for entry in log if entry[1] == "L.add_testcase"] == [[("tcid", 4), ("logfilepath", expected)]]


def test_details_are_passed_on_in_order_until_one_is_not_text(call_log):
    log = []
    with pytest.raises(TypeError):
        Vestrel._handle_testsection(call_log, Recorder(log), node(details=["a", "b\x1b", 3, "never"]))
    assert [entry[3] for entry in log if entry[1] == "L.runinfo.set_args"] == [
        [("diag", "a")], [("diag", "b\\x1b")]]


def drop(field):
    return lambda fields: {**fields, field: ABSENT}


def with_value(field, value):
    return lambda fields: {**fields, field: value}


@pytest.mark.parametrize("handler, make, change, error", [
    ("_handle_step", node, drop("starttime"), AttributeError),
    ("_handle_step", node, drop("extra"), AttributeError),
    ("_handle_step", node, with_value("extra", None), AttributeError),
    ("_handle_testsection", node, drop("details"), AttributeError),
    ("_handle_testsection", node, drop("sections"), AttributeError),
    ("_handle_testsection", node, with_value("xref", None), AttributeError),
    ("_handle_subsection", node, with_value("logs", None), AttributeError),
    ("_handle_subsection", node, drop("type"), AttributeError),
    ("_handle_testcase", node, drop("name"), AttributeError),
    ("_handle_testcase", node, with_value("description", 5), TypeError),
    ("_handle_commonsection", node, with_value("details", [None]), TypeError),
    ("_handle_testsection", node, with_value("sections", [SimpleNamespace(type="Step", id=1)]), AttributeError),
    ("_handle_testcase", node, with_value("starttime", 5), AttributeError),
    ("_handle_step", node, with_value("starttime", "10:00"), TypeError),
    ("_handle_testscript", task_node, with_value("testscript", 42), TypeError),
    ("_handle_testscript", task_node, with_value("description", ["x"]), TypeError),
    ("_handle_testscript", task_node, drop("summary"), AttributeError),
    ("_handle_testscript", task_node, with_value("sections", [SimpleNamespace(id=1)]), AttributeError),
    ("_handle_testscript", task_node,
     with_value("sections", [SimpleNamespace(type="T", id=1, logs=["file"])]), AttributeError),
    ("_handle_runfold", root_node, with_value("extra", None), TypeError),
    ("_handle_runfold", root_node, drop("id"), AttributeError),
    ("_handle_runfold", root_node, drop("tasks"), AttributeError),
    ("_handle_jobexecution", root_node, with_value("tasks", [SimpleNamespace()]), AttributeError),
])
def test_bad_nodes_fail_with_the_named_error(writer, handler, make, change, error):
    fields = change({})
    n = make(**fields)
    if fields.get("starttime") not in (None, ABSENT):
        n.stoptime = T1
    with pytest.raises(error):
        getattr(writer, handler)(Recorder([]), n)


def test_missing_zarn_keys_never_fail(call_log):
    log = run(call_log, "_handle_runfold", root_node(extra={"zarn": {"unrelated": 1}}))
    assert [entry[3] for entry in log if entry[1] == "L.zarn.set_args"] == [[]]


def test_steps_are_filled_depth_first_through_the_writer(tmp_path):
    order = []

    class Tracing(Vestrel):
        def _handle_step(self, lgstep, step):
            order.append((lgstep._path, step.id))
            return super()._handle_step(lgstep, step)

    grandchild = node(type="Step", id="1.1.1", name="c")
    tree = node(sections=[node(type="Step", id="1", name="a",
                               sections=[node(type="Step", id="1.1", name="b", sections=[grandchild])]),
                          node(type="Step", id="2", name="d")])
    log = run(Tracing(str(tmp_path), None), "_handle_subsection", tree)
    assert order == [("L.add_teststep[0]", "1"),
                     ("L.add_teststep[0].add_teststep[0]", "1.1"),
                     ("L.add_teststep[0].add_teststep[0].add_teststep[0]", "1.1.1"),
                     ("L.add_teststep[1]", "2")]
    creations = [entry[1] for entry in log if entry[0] == "call" and entry[1].endswith("add_teststep")]
    assert creations == ["L.add_teststep", "L.add_teststep[0].add_teststep",
                         "L.add_teststep[0].add_teststep[0].add_teststep", "L.add_teststep"]


def test_deeply_nested_steps_raise_recursion_error(writer):
    leaf = node(type="Step", id=0, name="0")
    for i in range(1, 100_000):
        leaf = node(type="Step", id=i, name="x", sections=[leaf])

    class Sink:
        def __getattr__(self, name):
            return self

        def __call__(self, *args, **kwargs):
            return self

        def __setitem__(self, key, value):
            pass

    with pytest.raises(RecursionError):
        writer._handle_step(Sink(), leaf)


def test_handlers_take_their_documented_parameter_names(writer):
    step, script = Recorder([]), Recorder([])
    assert writer._handle_step(lgstep=step, step=node()) is step
    assert writer._handle_testscript(lgscript=script, task=task_node()) is script
    with pytest.raises(TypeError):
        writer._handle_step(Recorder([]))
    with pytest.raises(TypeError):
        writer._handle_step(Recorder([]), node(), None)


class Hostile:
    """A value that fails at every use but lookup."""

    def __bool__(self):
        raise ValueError("bool")

    def __str__(self):
        raise ValueError("str")

    def __eq__(self, other):
        raise ValueError("eq")

    __hash__ = object.__hash__

    def __iter__(self):
        raise ValueError("iter")

    def __contains__(self, key):
        raise ValueError("contains")

    def get(self, *args):
        raise ValueError("get")

    def replace(self, **fields):
        raise ValueError("replace")

    def endswith(self, suffix):
        raise ValueError("endswith")


class FailingNode:
    """A node whose every field lookup fails with something other than AttributeError."""

    def __getattr__(self, name):
        raise RuntimeError(f"lookup of {name}")


def test_failing_lookup_is_not_taken_for_an_absent_field(writer):
    for handler in ("_handle_step", "_handle_testscript", "_handle_runfold"):
        with pytest.raises(RuntimeError, match="lookup of"):
            getattr(writer, handler)(Recorder([]), FailingNode())


odd_values = st.sampled_from([None, 0, 1, -1, "", "x\x1b", b"b", [], [1, "a"], {}, {"file": 1},
                              ("t",), T0, 2.5, True]) | st.builds(Hostile)
FIELDS = ["type", "id", "name", "starttime", "stoptime", "description", "xref", "logs", "result",
          "details", "extra", "sections", "parameters", "logfile", "testscript", "summary",
          "tasks", "archivefile", "host", "submitter"]


@settings(max_examples=examples(300), deadline=None)
@given(st.sampled_from(["_handle_runfold", "_handle_jobexecution", "_handle_testscript",
                        "_handle_commonsection", "_handle_testcase", "_handle_subsection",
                        "_handle_testsection", "_handle_step"]),
       st.dictionaries(st.sampled_from(FIELDS), odd_values),
       st.lists(st.dictionaries(st.sampled_from(FIELDS), odd_values), max_size=3))
def test_odd_nodes_end_in_an_exception_or_a_result(handler, fields, children):
    """Whatever a node holds, a handler returns its legacy object or raises one of
    the ordinary errors of bad input; a crash, a SystemError (an error set
    wrongly at C level) or any other exception fails here."""
    kids = [SimpleNamespace(**c) for c in children]
    n = SimpleNamespace(**fields)
    if "sections" not in fields:
        n.sections = kids
    if "tasks" not in fields:
        n.tasks = kids
    writer = Vestrel("/nonexistent", None)
    legacy = Recorder([])
    try:
        assert getattr(writer, handler)(legacy, n) is legacy
    except (TypeError, AttributeError, ValueError, KeyError, IndexError):
        pass
