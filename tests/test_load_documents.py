"""Report documents read back: load_json() and load_yaml() give a live tree
whose documents are the ones read, or a ValueError that says where."""

import datetime
import gc
import io
import json
import math

import pytest
import yaml
from hypothesis import HealthCheck, assume, given, settings

from orvex.framework import AttrDict
from orvex.reporter import _yaml_reading, runfold
from orvex.reporter.explorer import Explorer
from orvex.reporter.runfold import Plugin, Runfold, Section, Task
from orvex.reporter.vestrel import Vestrel
from orvex.results import Failed, Passed, ResultCounter, TestResult
from properties import examples, json_trees, yaml_trees, yaml_values
from tree import nodes_bottom_up  # benchmarks/tree.py, on the path through conftest.py

MODEL_TYPES = {"Runfold", "Task", "Plugin", "Section", "ReportObjectBase"}
RESULT_FIELDS = ("result", "health_result")


def walk(node):
    yield node
    for child in getattr(node, "tasks", None) or getattr(node, "sections", None) or ():
        yield from walk(child)


def keep_identity(root):
    """The random trees set any field to any value, `type` and `id` included.  The
    loader needs an id and takes the class from the type: give every node an id and
    a type that names its class, or (for a task under the run and for a section) a
    text the model does not name.  An id that is not a plain text or number (a
    text whose str() is not its characters, an error value) puts into the
    identifier paths another text than it writes itself: it becomes a text.  A
    result field holds a result (or nothing): the loader refuses any other
    value there."""
    for node in walk(root):
        for name in RESULT_FIELDS:
            if name in type(node)._ARG_ORDER and type(getattr(node, name, None)) is not TestResult:
                setattr(node, name, None)
        kind = type(node).__name__
        own_kind_may_vary = kind == "Section" or (kind == "Task" and isinstance(node._parent, Runfold))
        if not (node.type == kind or (own_kind_may_vary and isinstance(node.type, str) and node.type
                                      and node.type not in MODEL_TYPES)):
            node.type = kind
        if type(node.id) not in (str, int, float, bool):
            node.id = "id"
    return root


def dumped(dump, node):
    try:
        return dump(node)
    except (TypeError, ValueError, RecursionError, ZeroDivisionError):
        return None


def written_tallies(node):
    """The tally fields of the node that the documents hold (a plugin's health
    tally is not among them)."""
    return [name for name in ("summary", "pluginsummary", "health_summary") if name in type(node)._ARG_ORDER]


# --- the round trips -----------------------------------------------------------------------

def host_parsed(text):
    """load_json() of `text` through the host's JSON parser alone."""
    before = runfold._set_native_loaders(False)
    try:
        return runfold.load_json(text)
    finally:
        runfold._set_native_loaders(before)


def assert_json_round_trip(root):
    text = dumped(Task.dump_json, root)
    assume(text is not None)
    own = runfold._read_json_tree(text)
    assert own is not None, "the loader's own parser left a written document to the host's"
    for loaded in (own, host_parsed(text), runfold.load_json(text.encode())):
        assert loaded.dump_json() == text
        assert runfold._reference_dump_json(loaded) == text


json_round_trip_trees = json_trees().map(keep_identity)


@settings(max_examples=examples(200), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(json_round_trip_trees)
def test_any_json_document_reads_back_to_itself(root):
    assert_json_round_trip(root)


def yaml_run_of(node):
    """The run of a random tree of the YAML writer's tests, identities kept; a
    float id is written rounded (the identifier paths in full), so it becomes a
    text."""
    while node._parent is not None:
        node = node._parent
    for each in walk(node):
        if type(each.id) is float:
            each.id = repr(each.id)
    return keep_identity(node)


def has_derived_nodes(root):
    return any(type(node) not in (Runfold, Task, Plugin, Section) for node in walk(root))


def is_trimmed_when_written(value):
    """Whether a value is a multi-line text with whitespace ending a line, which the
    YAML document writes with each line trimmed."""
    return (isinstance(value, str) and "\n" in value
            and "\n".join(line.rstrip() for line in value.split("\n")) != value)


def has_trimmed_id(root):
    """Whether an id is trimmed when written: the id read back no longer spells the
    full ids written from the one in the tree."""
    return any(is_trimmed_when_written(node.id) for node in walk(root))


def has_trimmed_set_member(root):
    """Whether a set in a node's fields holds a member trimmed when written: a set is
    written in its members' order, which the trimmed members read back need not keep."""
    seen = set()

    def holds_one(value):
        if id(value) in seen:
            return False
        seen.add(id(value))
        if isinstance(value, (set, frozenset)):
            return any(is_trimmed_when_written(member) or holds_one(member) for member in value)
        if isinstance(value, dict):
            return any(holds_one(key) or holds_one(item) for key, item in value.items())
        if isinstance(value, (list, tuple)):
            return any(holds_one(item) for item in value)
        if isinstance(value, TestResult):
            return holds_one(value.data)
        return False

    return any(holds_one(value) for node in walk(root) for value in vars(node).values())


def assert_yaml_round_trip(root):
    # A node of a Python subclass is written as its repr, not as a node.
    assume(not has_derived_nodes(root))
    assume(not has_trimmed_id(root))
    text = dumped(Runfold.dump_yaml, root)
    assume(text is not None)
    try:
        loaded = runfold.load_yaml(text)
    except ValueError as error:
        # A map key of a type without a representer is written as a map.
        assume("cannot be read back" not in str(error))
        raise
    # Floats are written rounded: two keys of one map may have come out as one.
    # A set of members that cannot be ordered is written in its own order, which
    # a set built afresh need not keep.
    assume(not has_repeated_keys(text) and not has_unordered_set(text))
    assume(not has_trimmed_set_member(root))
    assert loaded.dump_yaml() == text
    assert runfold._reference_dump_yaml(loaded) == text


yaml_round_trip_trees = yaml_trees().map(yaml_run_of)


@settings(max_examples=examples(100), deadline=None, suppress_health_check=list(HealthCheck))
@given(yaml_round_trip_trees)
def test_any_yaml_document_reads_back_to_itself(root):
    assert_yaml_round_trip(root)


def test_a_map_keyed_by_a_timestamp_of_an_odd_zone_reads_back():
    # Found by the property above: a zone a microsecond off UTC is written with
    # its tag in the writer's own form, which PyYAML's loader cannot read.
    zone = datetime.timezone(datetime.timedelta(microseconds=1))
    at = datetime.datetime(2000, 1, 1, tzinfo=zone)
    run = Runfold(id="r", seq_num=0)
    run.extra = {"at": {at: 1}, "later": {at + datetime.timedelta(seconds=1): 2, at: 3}}
    text = run.dump_yaml()
    assert "!!timestamp '2000-01-01 00:00:00+00:00:00.000001'" in text
    assert not has_repeated_keys(text)
    loaded = runfold.load_yaml(text)
    assert loaded.extra == run.extra and loaded.dump_yaml() == text
    (key,) = loaded.extra["at"]
    assert key.utcoffset() == datetime.timedelta(microseconds=1)


def yaml_nodes(node):
    yield node
    if isinstance(node, yaml.MappingNode):
        for key, value in node.value:
            yield from yaml_nodes(key)
            yield from yaml_nodes(value)
    elif isinstance(node, yaml.SequenceNode):
        for item in node.value:
            yield from yaml_nodes(item)


def has_unordered_set(text):
    return any(node.tag == "tag:yaml.org,2002:set" and len({key.tag for key, _ in node.value}) > 1
               for node in yaml_nodes(yaml.compose(text, Loader=yaml.SafeLoader)))


def has_repeated_keys(text):
    """Whether a map of the document has two scalar keys that read back equal
    (rounded floats: 1.001 and 1.0, or -0.001 and false).  The keys are read as
    load_yaml() reads them: the safe loader alone cannot read every timestamp
    the writer writes (a zone offset with seconds or microseconds)."""
    reader = _yaml_reading.make_loader(yaml.SafeLoader, runfold._parse_timestamp)(text)
    try:
        for node in yaml_nodes(reader.get_single_node()):
            if isinstance(node, yaml.MappingNode):
                keys = [reader.construct_object(key, deep=True) for key, _ in node.value
                        if isinstance(key, yaml.ScalarNode)]
                if len(set(keys)) != len(keys):
                    return True
    finally:
        reader.dispose()
    return False


def test_the_benchmark_job_reads_back_to_itself(build_job):
    run = build_job()
    text = run.dump_json()
    loaded = runfold.load_json(text)
    assert len(nodes_bottom_up(loaded)) == len(nodes_bottom_up(run)) > 50_000
    assert loaded.dump_json() == text


def test_a_job_reads_back_from_yaml(job):
    text = job.dump_yaml()
    assert runfold.load_yaml(text).dump_yaml() == text


# --- a loaded tree is a tree like a built one -------------------------------------------

@pytest.mark.parametrize("load, dump", [(runfold.load_json, Runfold.dump_json),
                                        (runfold.load_yaml, Runfold.dump_yaml)])
def test_a_loaded_tree_has_the_model_kinds(job, load, dump):
    loaded = load(dump(job))
    pairs = list(zip(walk(job), walk(loaded)))
    assert len(pairs) == len(list(walk(job)))
    for original, again in pairs:
        assert type(again) is type(original)
        assert (again.id, again.type, again.fullid, again.idlist) == \
            (original.id, original.type, original.fullid, original.idlist)
        assert again.starttime == original.starttime and again.stoptime == original.stoptime
        parent = original._parent
        assert (again._parent is None) == (parent is None)
        for child in getattr(again, "tasks", None) or getattr(again, "sections", None) or ():
            assert child._parent is again
        if getattr(original, "result", None) is not None:
            assert type(again.result) is TestResult and again.result == original.result
        if getattr(original, "health_result", None) is not None:
            assert again.health_result == original.health_result
        for tally in written_tallies(original):
            if isinstance(getattr(original, tally, None), ResultCounter):
                assert type(getattr(again, tally)) is ResultCounter
                assert getattr(again, tally) == getattr(original, tally)
    assert loaded.totaltasks == job.totaltasks == 3
    assert loaded.summary.weight == job.summary.weight == 1.0


def test_the_run_weight_is_the_share_of_tasks_that_ran():
    run = Runfold(id="job", seq_num=0)
    run.start()
    for i in range(3):
        task = run.add_task(id=f"t{i}", seq_num=i)
        if i < 2:
            task.start()
            task.add_section(id="s", seq_num=0).stop(result=Passed)
            task.stop()
    run.stop(num_tasks=4)
    assert run.summary.weight == 0.5
    assert runfold.load_json(run.dump_json()).summary.weight == 0.5
    assert runfold.load_yaml(run.dump_yaml()).summary.weight == 0.5


def test_a_loaded_tree_rolls_up_to_the_same_tallies(job):
    loaded = runfold.load_json(job.dump_json())
    for node in nodes_bottom_up(loaded):
        if isinstance(node, (Task, Runfold)):
            node.roll_up()
    for original, again in zip(walk(job), walk(loaded)):
        for tally in written_tallies(original):
            if isinstance(getattr(original, tally, None), ResultCounter):
                assert getattr(again, tally) == getattr(original, tally), (original.fullid, tally)


def test_a_loaded_tree_takes_new_nodes_and_stops(job):
    loaded = runfold.load_json(job.dump_json())
    task = loaded.add_task(id="late", seq_num=9)
    task.start()
    task.add_section(id="s", seq_num=0).stop(result=Failed)
    task.stop()
    loaded.stop(num_tasks=4)
    assert loaded.summary["failed"] == job.summary["failed"] + 1
    assert loaded.summary.weight == 1.0
    assert runfold.load_json(loaded.dump_json()).dump_json() == loaded.dump_json()


def test_a_loaded_tree_exports_the_same_legacy_files(job, tmp_path):
    for name, tree in (("built", job), ("loaded", runfold.load_json(job.dump_json()))):
        (tmp_path / name).mkdir()
        Vestrel(str(tmp_path / name), tree).generate_xml(None, {})
    for file in ("ResultsDetails.xml", "ResultsSummary.xml"):
        assert (tmp_path / "loaded" / file).read_bytes() == (tmp_path / "built" / file).read_bytes()


class TreeClient:
    """A report server holding one tree: node maps by identifier path."""

    def __init__(self, root):
        self.root = root

    def get_runfold(self):
        return self.root.to_dict()

    def get_section(self, id_list):
        node = self.root
        for node_id in id_list:
            node = next(child for child in (getattr(node, "tasks", None) or node.sections)
                        if child.id == node_id)
        return node.to_dict()


def test_the_explorer_walks_a_loaded_tree(job):
    loaded = runfold.load_yaml(job.dump_yaml())
    explorer = Explorer(TreeClient(loaded))
    task = explorer.tasks[1]
    testcase = task.sections[3]
    assert (task.id, task.type, testcase.fullid, testcase.sections[1].result) == \
        (job.tasks[1].id, "Task", job.tasks[1].sections[3].fullid, job.tasks[1].sections[3].sections[1].result)
    assert [child.id for child in explorer.tasks] == [child.id for child in job.tasks]


# --- what a document cannot carry back as it went ------------------------------------------

def section_with_extra(extra):
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id="t", seq_num=3)
    section = task.add_section(id="s", seq_num=7, type="Testcase")
    section.extra = extra
    section.logfile = "/logs/t.log"
    return run


def test_what_json_brings_back_in_its_own_kinds():
    when = datetime.datetime(2021, 6, 1, 10, 20, 30, 5)
    run = section_with_extra({"pair": (1, 2), "keys": {1: "one", None: "none"}, "when": when,
                              "result": TestResult("failed", "r"), "attrs": AttrDict(a=1)})
    loaded = runfold.load_json(run.dump_json())
    section = loaded.tasks[0].sections[0]
    assert section.extra == {"pair": [1, 2], "keys": {"1": "one", "null": "none"},
                             "when": "2021-06-01 10:20:30.000005",
                             "result": {"value": "failed", "reason": "r"}, "attrs": {"a": 1}}
    assert type(section.extra["attrs"]) is dict
    assert (loaded.seq_num, loaded.tasks[0].seq_num, section.seq_num, section.logfile) == (0, 0, 0, None)


def test_what_yaml_brings_back_in_its_own_kinds():
    when = datetime.datetime(2021, 6, 1, 10, 20, 30, tzinfo=datetime.timezone(datetime.timedelta(seconds=5)))
    tally = ResultCounter()
    tally["failed"] = 2
    run = section_with_extra({"pair": (1, 2), "keys": {(1, (2, 3)): "tuple", 4: "four"}, "when": when,
                              "day": datetime.date(2021, 6, 1), "set": {1, 2}, "raw": b"\x00",
                              "tally": tally, "gap": datetime.timedelta(seconds=3)})
    text = run.dump_yaml()
    loaded = runfold.load_yaml(text)
    extra = loaded.tasks[0].sections[0].extra
    assert extra["pair"] == [1, 2]
    assert extra["keys"] == {(1, (2, 3)): "tuple", 4: "four"}
    assert extra["when"] == when and extra["when"].utcoffset() == when.utcoffset()
    assert (extra["day"], extra["set"], extra["raw"]) == (datetime.date(2021, 6, 1), {1, 2}, b"\x00")
    assert type(extra["tally"]) is ResultCounter and extra["tally"] == tally
    assert extra["gap"] == {"repr": "datetime.timedelta(seconds=3)", "type": "<class 'datetime.timedelta'>"}
    assert loaded.dump_yaml() == text


def test_node_kinds_come_from_the_type_and_the_place():
    run = Runfold(id="job", seq_num=0)
    custom_task = run.add_task(id="t", seq_num=1, type="RegressionScript")
    custom_task.add_section(id="s", seq_num=2, type="Testcase").stop(result=Passed)
    custom_task.add_plugin(id="p", seq_num=3)
    run.add_plugin(id="rp", seq_num=4).start()
    run.roll_up()
    loaded = runfold.load_json(run.dump_json())
    kinds = [(type(node).__name__, node.type) for node in walk(loaded)]
    assert kinds == [("Runfold", "Runfold"), ("Task", "RegressionScript"), ("Section", "Testcase"),
                     ("Plugin", "Plugin"), ("Plugin", "Plugin")]
    loaded.roll_up()  # a run's entry of its own kind is a task, and rolls up as one
    assert loaded.dump_json() == run.dump_json()


def test_a_document_of_a_subtree_is_a_tree_of_its_own(job):
    testcase = job.tasks[1].sections[3]
    loaded = runfold.load_json(testcase.dump_json())
    assert type(loaded) is Section and loaded._parent is None
    assert (loaded.fullid, loaded.sections[0].fullid) == (testcase.id, f"{testcase.id}.{testcase.sections[0].id}")
    task = runfold.load_json(job.tasks[1].dump_json())
    assert task.dump_json() == job.tasks[1].dump_json()


# --- sources ------------------------------------------------------------------------------

@pytest.mark.parametrize("load, dump", [(runfold.load_json, Runfold.dump_json),
                                        (runfold.load_yaml, Runfold.dump_yaml)])
def test_every_kind_of_source(job, tmp_path, load, dump, document_path):
    text = dump(job)
    path = tmp_path / "report"
    path.write_text(text)
    sources = [text, text.encode(), bytearray(text.encode()), memoryview(text.encode()), path,
               io.BytesIO(text.encode()), open(path, "rb")]
    for source in sources:
        assert dump(load(source)) == text
    sources[-1].close()
    with pytest.raises(TypeError, match="text, bytes, a path or a binary file"):
        load(42)
    with pytest.raises(FileNotFoundError):
        load(tmp_path / "missing")


# --- the loader's own JSON parser against the host's ---------------------------------------

def task_document(parameters_text):
    return '{"version": "3.3", "report": {"type": "Task", "id": "t", "parameters": %s}}' % parameters_text


@pytest.mark.parametrize("value_text", [
    r'"plain", "\u00e9\u20ac", "\ud83d\ude00", "\ud800", "\udc00\ud800x", "\ud800\u0041", "\/\b\f\n\r\t\"\\"',
    '"é€😀", "\u00e9 é", "\x7f"',
    "0, -0, 123456789012345678, 1234567890123456789, -98765432109876543210987654321",
    "1.5, -0.0, 1e400, -1E-400, 2.5e+3, 1e5, 0.1, 123456789.123456789e-3, NaN, Infinity, -Infinity",
    'true, false, null, [], {}, [[[]]], {"a": {"a": 1}, "a": 2}, {"": [null]}',
])
def test_the_own_parser_makes_the_values_the_host_parser_makes(value_text):
    text = task_document("[" + value_text + "]")
    expected = json.loads(text)["report"]["parameters"]
    for source in (text, text.encode()):
        node = runfold._read_json_tree(source)
        assert node is not None and same_data(node.parameters, expected)
        assert node.dump_json() == host_parsed(text).dump_json()


@pytest.mark.parametrize("text", [
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t", "name": "a", "name": "b"}}',
                 id="a-key-twice"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t", "sections": [{"type": "S", "id": 1}],'
                 ' "sections": [{"type": "S", "id": 2}]}}', id="children-twice"),
    pytest.param('{"report": {"type": "Task", "id": "t"}, "version": "3.3"}', id="version-last"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t", "parameters": ' + "[" * 450 + "]" * 450
                 + "}}", id="deep-value"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t"}}'.encode("utf-8-sig"), id="utf-8-bom"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t"}}'.encode("utf-16"), id="utf-16"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t"}}'.encode("utf-32-le"), id="utf-32"),
])
def test_shapes_the_own_parser_leaves_to_the_host_parser(text):
    assert runfold._read_json_tree(text) is None
    assert runfold.load_json(text).dump_json() == host_parsed(text).dump_json()


def test_a_replaced_default_decoder_is_the_one_that_parses(monkeypatch):
    import decimal
    text = task_document("[1.5]")
    monkeypatch.setattr(json, "_default_decoder", json.JSONDecoder(parse_float=decimal.Decimal))
    assert runfold.load_json(text).parameters == [decimal.Decimal("1.5")]
    monkeypatch.undo()
    assert type(runfold.load_json(text).parameters[0]) is float


def test_a_node_whose_children_come_before_its_id_reads_as_the_host_parser_reads_it():
    text = ('{"version": "3.3", "report": {"type": "Task", "sections": [{"type": "S", "id": 1, "sections": '
            '[{"id": 2, "type": "S"}]}], "id": "t"}}')
    own = runfold._read_json_tree(text)
    assert own.sections[0].sections[0].fullid == "t.1.2"
    assert own.dump_json() == host_parsed(text).dump_json()


# --- bad input ----------------------------------------------------------------------------

def document(report, version="3.3"):
    return json.dumps({"version": version, "report": report})


TASK = {"type": "Task", "id": "t1", "sections": [{"type": "Testcase", "id": "tc1", "result": {"value": "passed"}}]}


def run_with(**task_fields):
    task = dict(TASK, **task_fields)
    return document({"type": "Runfold", "id": "job", "tasks": [{"type": "Plugin", "id": "p"}, task]})


BAD_JSON = [
    pytest.param("{\"version\": \"3.3\", \"report\": {\"type\": \"Run", r"not a JSON report document: .*line 1 column",
                 id="truncated"),
    pytest.param("", "not a JSON report document: Expecting value: line 1 column 1", id="empty"),
    pytest.param("[1, 2]", "not a report document: a map .* not list", id="not-a-map"),
    pytest.param(json.dumps({"version": "3.3"}), "not a report document: it has no \"report\"", id="no-report"),
    pytest.param(json.dumps({"report": {}}), "it has no \"version\"", id="no-version"),
    pytest.param(json.dumps({"version": "3.3", "report": TASK, "more": 1}), "unexpected key 'more'",
                 id="another-key"),
    pytest.param(document(TASK, version="2.0"), r"unknown report version '2.0' \(this reader knows '3.3'\)",
                 id="unknown-version"),
    pytest.param(document(TASK, version=3.3), "unknown report version 3.3", id="version-not-text"),
    pytest.param(run_with(sections=[{"id": "tc1"}]), r"report.tasks\[1\].sections\[0\] \(id 'tc1'\): .*no \"type\"",
                 id="node-without-type"),
    pytest.param(run_with(sections=[{"type": "Step"}]), r"report.tasks\[1\].sections\[0\]: the node has no \"id\"",
                 id="node-without-id"),
    pytest.param(run_with(sections={"tc1": {}}), r"report.tasks\[1\] \(id 't1'\): 'sections' holds dict, not a list",
                 id="children-not-a-list"),
    pytest.param(run_with(sections=["tc1"]), r"sections\[0\]: not a node: .* not str", id="child-not-a-map"),
    pytest.param(run_with(sections=[{"type": "Step", "id": "s", "result": {"value": "great"}}]),
                 r"sections\[0\] \(id 's'\): 'result' is no result: unknown test result 'great'",
                 id="unknown-result-name"),
    pytest.param(run_with(summary={"passed": 2, "total": 3, "success_rate": 100.0}),
                 r"tasks\[1\] \(id 't1'\): 'summary' is no tally: it has a total that is not the sum",
                 id="tally-total"),
    pytest.param(run_with(summary={"passed": "2", "total": 2, "success_rate": 100.0}),
                 "it has a count that is not an integer", id="tally-count"),
    pytest.param(run_with(zarn_uid="x"), r"tasks\[1\] \(id 't1'\): 'zarn_uid' is not a field of a Task node",
                 id="field-of-another-class"),
    pytest.param(run_with(sections=[{"type": "Runfold", "id": "r"}]),
                 "a run root .* can only be the report itself", id="nested-run"),
]


@pytest.mark.parametrize("text, message", BAD_JSON + [
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t", "name": "a\tb"}}',
                 "Invalid control character at: line 1 column 68", id="control-character"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t", "name": "\\x"}}',
                 r"Invalid \\escape: line 1 column 67", id="bad-escape"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t", "name": 01}}',
                 "Expecting ',' delimiter: line 1 column 67", id="leading-zero"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t"}} x', "Extra data: line 1 column 59",
                 id="extra-data"),
    pytest.param(b'{"version": "3.3", "report": {"type": "Task", "id": "\xff"}}',
                 "can't decode byte 0xff in position 53", id="not-utf-8"),
    pytest.param('{"version": "3.3", "report": {"type": "Task", "id": "t", "x": 1, "sections": ["s"]}}',
                 "'x' is not a field of a Task node", id="an-error-before-a-later-one"),
])
def test_bad_json_documents_are_refused_saying_where(text, message):
    for native in (True, False):
        before = runfold._set_native_loaders(native)
        try:
            with pytest.raises(ValueError, match=message):
                runfold.load_json(text)
        finally:
            runfold._set_native_loaders(before)


def test_a_truncated_document_names_the_place_it_ends(job):
    text = job.dump_json()
    for cut in (len(text) // 3, len(text) - 1):
        with pytest.raises(ValueError, match=rf"line 1 column \d+ \(char \d+\)"):
            runfold.load_json(text[:cut])
    yaml_text = job.dump_yaml()
    lines = yaml_text.splitlines(keepends=True)
    broken = "".join(lines[:40]) + "  - [unclosed\n"
    with pytest.raises(ValueError, match=r"(?s)not a YAML report document: .*line 41, column 3"):
        runfold.load_yaml(broken)


BAD_YAML = [
    pytest.param("report:\n  type: Task\n", "it has no \"version\"", id="no-version"),
    pytest.param("just text\n", "not a report document: a map .* not str", id="scalar"),
    pytest.param("report:\n  type: Task\n  id: t\n  sections:\n  - type: Step\n    id: s\n"
                 "    result:\n      value: gone\nversion: '3.3'\n",
                 r"report.sections\[0\] \(id 's'\): 'result' is no result", id="unknown-result"),
    pytest.param("report:\n  type: Task\n  id: t\n  extra:\n    ? {a: 1}\n    : x\nversion: '3.3'\n",
                 "found a key that cannot be read back", id="map-key"),
    pytest.param("report: {}\nversion: '3.3'\n---\nreport: {}\n", "expected a single document", id="two-documents"),
    pytest.param(b"report: \xff\n", "not a YAML report document", id="not-utf8"),
]


@pytest.mark.parametrize("text, message", BAD_YAML)
def test_bad_yaml_documents_are_refused_saying_where(text, message):
    with pytest.raises(ValueError, match=message):
        runfold.load_yaml(text)


def test_deep_documents_are_refused_not_crashed():
    # 40,000 levels of JSON: deeper than the host's decoder reads on any
    # version (3.13's reads 3,000 sections, 6,000 levels).
    deep_json = '{"version": "3.3", "report": ' + '{"type": "S", "id": 1, "sections": [' * 20_000 + \
        '{"type": "S", "id": 1}' + ']}' * 20_000 + '}'
    with pytest.raises(ValueError, match="not a JSON report document: maximum recursion depth"):
        runfold.load_json(deep_json)
    deep_yaml = "report:\n" + "".join("  " * i + "  sections:\n" + "  " * i + "  - type: S\n" +
                                        "  " * i + "    id: 1\n" for i in range(2000)) + "version: '3.3'\n"
    with pytest.raises(ValueError, match="nested too deeply|not a YAML report document"):
        runfold.load_yaml(deep_yaml)


def test_loading_leaves_the_collector_as_it_was(job):
    text = job.dump_json()
    assert gc.isenabled()
    runfold.load_json(text)
    with pytest.raises(ValueError):
        runfold.load_json(text[:-1])
    assert gc.isenabled()
    gc.disable()
    try:
        runfold.load_json(text)
        assert not gc.isenabled()
    finally:
        gc.enable()


# --- the native maker of YAML data against the safe loader's own ------------------------------

REPORT_LOADER = _yaml_reading.make_loader(getattr(yaml, "CSafeLoader", yaml.SafeLoader), runfold._parse_timestamp)


def natively_made(text):
    reader = REPORT_LOADER(text)
    try:
        return runfold._yaml_node_data(reader, reader.get_single_node())
    finally:
        reader.dispose()


def same_data(a, b):
    """Equal, of the same kinds all the way down (NaN equal to NaN, dicts in the
    same order)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return math.copysign(1, a) == math.copysign(1, b) and (a == b or (math.isnan(a) and math.isnan(b)))
    if isinstance(a, dict):
        return len(a) == len(b) and all(same_data(ka, kb) and same_data(va, vb)
                                        for (ka, va), (kb, vb) in zip(a.items(), b.items()))
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same_data(x, y) for x, y in zip(a, b))
    if isinstance(a, datetime.datetime):
        return a == b and a.utcoffset() == b.utcoffset()
    return a == b


def assert_made_alike(text):
    assert same_data(natively_made(text), yaml.load(text, Loader=REPORT_LOADER))


@settings(max_examples=examples(300), deadline=None, suppress_health_check=list(HealthCheck))
@given(yaml_values)
def test_the_native_maker_makes_what_the_loader_makes(value):
    text = dumped(runfold._native_dump_yaml, value)
    assume(text is not None)
    try:
        expected = yaml.load(text, Loader=REPORT_LOADER)
    except (yaml.YAMLError, ValueError):
        with pytest.raises((yaml.YAMLError, ValueError)):
            natively_made(text)
        return
    assert same_data(natively_made(text), expected)


@pytest.mark.parametrize("text", [
    "a: 0x1F\nb: 0o17\nc: 017\nd: 1_000\ne: 190:20:30\nf: -0\ng: +7\nh: 0b101\n",
    "a: 1.5e+3\nb: .5\nc: -.inf\nd: .NaN\ne: 1_0.5\nf: 190:20:30.15\ng: 5.\nh: !!float '1e+16'\n",
    "a: yes\nb: Off\nc: ~\nd: null\ne: ''\nf: 'true'\n=: value key\n",
    "a: 2021-06-01\nb: 2021-06-01 10:20:30.5Z\nc: 2021-6-1 1:02:03 -5\nd: 2021-06-01 10:20:30.123456+05:30\n"
    "e: !!timestamp '2021-06-01 10:20:30+00:00:05'\n",
    "base: {x: 1, y: 2}\nmerged:\n  <<: {x: 1, y: 2}\n  y: 3\n",
    "s: !!set {1: null, 2: null}\nb: !!binary AAEC\no: !!omap [{a: 1}, {b: 2}]\n",
    "? - 1\n  - - 2\n    - 3\n: tuple key\n? [a, [b]]\n: flow tuple key\n",
    "dup: 1\ndup: 2\n",
])
def test_the_native_maker_on_forms_a_writer_does_not_write(text):
    assert_made_alike(text)


def test_expect_returns_the_tree_only_when_its_report_is_of_that_class():
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    for load, dump in ((runfold.load_json, "dump_json"), (runfold.load_yaml, "dump_yaml")):
        assert type(load(getattr(run, dump)(), expect=Runfold)) is Runfold
        assert type(load(getattr(task, dump)(), expect=runfold.Task)) is runfold.Task
        assert type(load(getattr(task, dump)(), expect=runfold.ReportObjectBase)) is runfold.Task
        with pytest.raises(ValueError, match=r"the document's report is a Task, not a Runfold"):
            load(getattr(task, dump)(), expect=Runfold)
        for wrong in (int, "Runfold", Runfold(id="x", seq_num=0)):
            with pytest.raises(TypeError, match="expect must be Runfold, Task, Plugin or Section"):
                load(getattr(run, dump)(), expect=wrong)
