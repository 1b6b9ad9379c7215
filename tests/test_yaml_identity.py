"""The native YAML writer against YAMLDumper: the same document, byte for byte,
or the same exception, for any value a report can hold."""

import datetime
import decimal
import math
import re
import sys
import threading

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from orvex.framework import AttrDict
from orvex.reporter import runfold
from orvex.results import ResultCounter, TestResult
from properties import examples

native_dump = runfold._native_dump_yaml


def reference_dump(value):
    return yaml.dump(value, Dumper=runfold.YAMLDumper, default_flow_style=False)


def outcome(dump, value):
    try:
        return "ok", dump(value)
    except Exception as error:  # the exception type is part of the outcome
        return "error", type(error)


def assert_same(value):
    expected = outcome(reference_dump, value)
    got = outcome(native_dump, value)
    assert got == expected
    if got[0] == "ok":
        assert got[1].isascii()


# ---- value strategies -------------------------------------------------------

SPECIAL_WORDS = [
    "", "~", "null", "Null", "NULL", "nULL", "yes", "No", "ON", "off", "True", "FALSE", "y", "n",
    "yEs", "tRUE", "oFF", "offf", "-.nan", ".Nan",
    "3.3", "1e3", "1.5e+3", "-1.0E-3", ".5", "+.5", "1_000", "0x1F", "0b101", "017", "09",
    "12:30", "1:20.5", "190:20:30", ".inf", "-.Inf", "+.INF", ".nan", ".NaN", "-", "+", ".",
    "2021-06-01", "2021-6-1", "2021-06-01 10:20:30", "2021-06-01T10:20:30.5Z",
    "2021-6-1 1:02:03.123 +05:30", "2021-06-01 10:20:30 -5", "<<", "=", "!", "&", "*",
    "- a", "-a", "? x", "?x", ": y", ":y", "---", "...", "--- x", "#c", "a #b", "a#b", "a: b",
    "a:b", "a:", "12:", "'q'", '"q"', "%x", "@x", "`x", "|", ">", "[a]", "{a}", "a,b", " lead", "trail ",
    "tab\tin", "cr\rin", "a\nb", "a\n", "a\n\n", "\n", "\na", " a\nb", "a  \nb\t\n", "\r\n",
    "x\x85y", "x\u2028y", "\ufeff", "\xa0", "\x00", "\x1b", "é", "\ud800", "\U0001f600",
]

characters = st.characters(blacklist_categories=())  # surrogates included
texts = st.one_of(
    st.sampled_from(SPECIAL_WORDS),
    st.text(characters, max_size=12),
    st.text(st.sampled_from("ab :#-?'\"\n\r\t\\é\x07"), max_size=30),
    st.lists(st.sampled_from(["word", "w", "longerword", " ", "x\n", "é", "'", '"']),
             min_size=10, max_size=80).map(" ".join),
    st.builds(lambda a, b: a + b, st.sampled_from(SPECIAL_WORDS), st.sampled_from(SPECIAL_WORDS)),
)

FLOAT_CASES = [1.23456, 3.0, 0.125, 0.375, 1.005, 2.675, -0.001, 1e16, 1.5e16, -1e22, 5e-324,
               2.2250738585072014e-308, 1.7976931348623157e308, 0.0, -0.0]
floats = st.one_of(st.floats(), st.sampled_from(FLOAT_CASES),
                   st.sampled_from([math.nan, math.inf, -math.inf]))
ints = st.one_of(st.integers(), st.integers(min_value=2**63 - 4, max_value=2**70),
                 st.sampled_from([4400, -4299]).map(lambda e: (10 ** abs(e)) * (1 if e > 0 else -1)))

zones = st.one_of(
    st.none(),
    st.just(datetime.timezone.utc),
    st.timedeltas(min_value=datetime.timedelta(hours=-23, minutes=-59),
                  max_value=datetime.timedelta(hours=23, minutes=59)).map(datetime.timezone),
)
timestamps = st.datetimes(timezones=zones)
dates = st.dates()


class TextSub(str):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    pass


class DictSub(dict):
    pass


class Opaque:
    """An unregistered type with a repr that a reader must see quoted."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


class BrokenRepr:
    def __repr__(self):
        raise ZeroDivisionError("no repr")


unregistered = st.one_of(
    st.timedeltas(),
    st.decimals(allow_nan=False),
    st.builds(complex, st.floats(), st.floats()),
    st.frozensets(st.integers(), max_size=3),
    texts.map(TextSub),
    st.integers().map(IntSub),
    st.floats().map(FloatSub),
    st.dictionaries(st.text(max_size=3), st.integers(), max_size=3).map(DictSub),
    texts.map(Opaque),
    st.sampled_from([int, TestResult, Opaque, decimal.Decimal]),
    st.builds(BrokenRepr),
)

SHARED_RESULTS = [TestResult("passed"), TestResult("failed", "shared reason", {"k": [1]})]

results = st.sampled_from(SHARED_RESULTS) | st.builds(
    TestResult,
    st.sampled_from(["passed", "failed", "errored", "aborted", "blocked", "skipped", "passx"]),
    st.one_of(st.none(), st.just(""), texts),
    st.one_of(st.none(), st.just({}), st.dictionaries(st.text(max_size=4), st.integers(), max_size=3)),
)


def make_tally(counts):
    tally = ResultCounter()
    for key, count in counts:
        tally[key] = count
    return tally


tallies = st.lists(st.tuples(st.sampled_from(["passed", "failed", "errored", "skipped", "passx"]),
                             st.integers(0, 50)), max_size=5).map(make_tally)

scalars = st.one_of(st.none(), st.booleans(), ints, floats, texts, timestamps, dates,
                    st.binary(max_size=130))
leaves = st.one_of(scalars, results, tallies, unregistered)
keys = st.one_of(texts, st.integers(), st.none(), st.booleans(), floats, timestamps, dates,
                 st.binary(max_size=60), st.text(st.sampled_from("kk é:\n"), min_size=120, max_size=130),
                 st.tuples(st.integers()), st.just(()), st.frozensets(st.integers(), max_size=2))


def containers(children):
    return st.one_of(
        st.lists(children, max_size=4),
        st.lists(children, max_size=3).map(tuple),
        st.dictionaries(texts, children, max_size=4),
        st.dictionaries(keys, children, max_size=4),
        st.dictionaries(st.text(max_size=6), children, max_size=4).map(AttrDict),
        st.sets(st.one_of(st.integers(), texts), max_size=4),
    )


values = st.recursive(leaves, containers, max_leaves=25)


@settings(max_examples=examples(400), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(values)
def test_any_value_is_written_as_the_reference_writes_it(value):
    assert_same(value)


@settings(max_examples=examples(200), deadline=None)
@given(st.dictionaries(keys, scalars, min_size=1, max_size=6))
def test_maps_with_keys_of_mixed_kinds(mapping):
    assert_same(mapping)


# ---- hand-picked cases -------------------------------------------------------

LONG_WORDS = " ".join(f"word{i}" for i in range(100))

REGRESSION_CASES = [
    pytest.param({"k": LONG_WORDS}, id="plain-folded-at-80"),
    pytest.param({"k": LONG_WORDS + " "}, id="single-quoted-folded"),
    pytest.param({"k": LONG_WORDS.replace("word5", "wé")}, id="double-quoted-folded"),
    pytest.param({"k": "é" * 200}, id="double-quoted-no-spaces"),
    pytest.param({"k": ("x" * 79 + "\t") * 3}, id="double-quoted-break-after-escape"),
    pytest.param({"k": "a" * 78 + "  " + "b" * 10}, id="two-spaces-never-fold"),
    pytest.param({"k" * 123: 1, "k" * 122: 2}, id="key-length-limit-counts-the-tag"),
    pytest.param({"k\nv": "x", "": "empty key"}, id="complex-keys"),
    pytest.param({(1, (2, 3)): "tuple key", (): "empty tuple key"}, id="collection-keys"),
    pytest.param({frozenset(): 1}, id="unregistered-key"),
    pytest.param({"k": "x\n\n", "j": "x\n"}, id="keep-and-clip-chomping"),
    pytest.param("x\n\n", id="keep-chomping-at-the-end-marks-document-end"),
    pytest.param(5, id="root-plain-scalar"),
    pytest.param({"k": " a\nb", "j": "\n\na", "l": "\n"}, id="indentation-indicator"),
    pytest.param({"k": "a \nb", "j": "a\n b", "l": "a\t\nb\r\n"}, id="stripped-line-ends"),
    pytest.param({"k": "é\nb"}, id="literal-gives-way-to-double-quotes"),
    pytest.param([[1, [2, []]], {}, [{}], {"a": [{"b": []}]}], id="nesting-layout"),
    pytest.param({"s": {3, 1, 2}, "e": set(), "m": {1, "a"}}, id="sets"),
    pytest.param({"b": b"", "c": b"\x00" * 100}, id="binary"),
    pytest.param({1: "a", "1": "b", None: "c", 1.5: "d"}, id="unorderable-keys"),
    pytest.param({1: "a", 2.5: "b", True: "c"}, id="orderable-mixed-keys"),
    pytest.param({"t": datetime.datetime(2021, 6, 1, 10, 20, 30,
                                         tzinfo=datetime.timezone(datetime.timedelta(seconds=5)))},
                 id="offset-with-seconds-takes-a-tag"),
    pytest.param({"x": "\ud83d\ude00", "y": "\U0001f600", "z": "\x85\u2028\u2029\xa0\ufeff"},
                 id="escapes-and-surrogates"),
    pytest.param([type, Opaque, TestResult], id="class-references"),
    pytest.param(Opaque("a\nb"), id="multi-line-repr"),
]


@pytest.mark.parametrize("value", REGRESSION_CASES)
def test_regression_cases(value):
    assert_same(value)


EXACT_CASES = [
    ({"k": [1, 2]}, "k:\n  - 1\n  - 2\n"),
    ([{"a": 1, "b": 2}], "- a: 1\n  b: 2\n"),
    ({"f": 1e16, "n": math.nan, "r": 1.23456, "t": 0.125}, "f: !!float '1e+16'\nn: !!float 'nan'\nr: 1.23\nt: 0.12\n"),
    ({"a": "3.3", "b": "", "c": "true"}, "a: '3.3'\nb: ''\nc: 'true'\n"),
    ({"d": "first  \nsecond"}, "d: |-\n  first\n  second\n"),
    ({"e": [], "m": {}}, "e: []\nm: {}\n"),
    ({"r": TestResult("failed", "timeout", {"k": 1})}, "r:\n  data:\n    k: 1\n  reason: timeout\n  value: failed\n"),
]


@pytest.mark.parametrize(("value", "expected"), EXACT_CASES)
def test_exact_documents(value, expected):
    assert native_dump(value) == expected


# ---- failures ------------------------------------------------------------------

def test_self_containing_data_raises_recursion_error():
    looped = []
    looped.append(looped)
    mapping = {}
    mapping["self"] = mapping
    for value in (looped, mapping):
        with pytest.raises(RecursionError):
            native_dump(value)


def test_deep_data_raises_recursion_error_and_the_writer_recovers():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(RecursionError):
        native_dump(deep)
    assert native_dump([[1]]) == "- - 1\n"


def test_deep_data_under_a_raised_recursion_limit_stops_before_the_stack_ends():
    deep = {}
    for _ in range(200_000):
        deep = {"k": deep}
    raised = []

    def dump_in_small_thread():
        try:
            native_dump(deep)
        except RecursionError as error:
            raised.append(error)

    limit, stack_size = sys.getrecursionlimit(), threading.stack_size()
    sys.setrecursionlimit(10_000_000)
    try:
        with pytest.raises(RecursionError):
            native_dump(deep)
        threading.stack_size(1 << 20)
        worker = threading.Thread(target=dump_in_small_thread)
        worker.start()
        worker.join()
    finally:
        sys.setrecursionlimit(limit)
        threading.stack_size(stack_size)
    assert len(raised) == 1


def test_a_failing_repr_passes_its_exception_on():
    with pytest.raises(ZeroDivisionError, match="no repr"):
        native_dump({"a": [1, BrokenRepr()]})


def test_digit_limit_of_big_integers_applies():
    with pytest.raises(ValueError):
        native_dump(10**5000)


# ---- report trees ------------------------------------------------------------

class DerivedSection(runfold.Section):
    pass


field_values = st.one_of(leaves, containers(scalars), st.just([]), st.just({}), st.just(None))
ids = st.one_of(st.text(max_size=8), st.integers(0, 99))


def fill_fields(draw, node):
    names = [name for name in type(node)._ARG_ORDER if name not in ("fullid", "idlist", "sections", "tasks")]
    for name in draw(st.lists(st.sampled_from(names), max_size=6, unique=True)):
        setattr(node, name, draw(field_values))
    if draw(st.booleans()):
        node.extra = draw(st.dictionaries(texts, field_values, max_size=3).map(
            lambda entries: AttrDict(entries) if len(entries) % 2 else entries))


def add_sections(draw, parent, depth):
    for _ in range(draw(st.integers(0, 2 if depth else 0))):
        section = parent.add_section(id=draw(ids), seq_num=0)
        fill_fields(draw, section)
        add_sections(draw, section, depth - 1)
    if draw(st.integers(0, 9)) == 0:
        parent.sections.append(DerivedSection(id="derived", seq_num=0, parent=parent))


@st.composite
def report_trees(draw):
    """A run with tasks, plugins and nested sections, and one of its nodes."""
    run = runfold.Runfold(id=draw(ids), seq_num=0)
    nodes = [run]
    fill_fields(draw, run)
    for _ in range(draw(st.integers(0, 3))):
        child = run.add_task(id=draw(ids), seq_num=1) if draw(st.booleans()) else \
            run.add_plugin(id=draw(ids), seq_num=1)
        fill_fields(draw, child)
        add_sections(draw, child, 2)
        nodes.append(child)
        nodes.extend(child.sections)
    return draw(st.sampled_from(nodes))


@settings(max_examples=examples(200), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(report_trees())
def test_report_trees_are_written_as_the_reference_writes_them(node):
    assert_outcomes_equal(node)


def assert_outcomes_equal(node):
    assert outcome(type(node).dump_yaml, node) == outcome(runfold._reference_dump_yaml, node)


def test_a_failed_dump_leaves_the_tree_unchanged():
    run = runfold.Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    task.extra = {"list": [1, 2], "broken": BrokenRepr()}
    before = (run.to_dict(), task.to_dict())
    with pytest.raises(ZeroDivisionError):
        run.dump_yaml()
    assert (run.to_dict(), task.to_dict()) == before
    del task.extra["broken"]
    assert run.dump_yaml() == runfold._reference_dump_yaml(run)


# ---- the native path is taken only while the dumper is as loaded ---------------

def dumper_calls(dump, node):
    """The document, and how many functions of the yaml package it called."""
    calls = []

    def count(frame, event, _arg):
        if event == "call" and "yaml" in frame.f_code.co_filename.split("/"):
            calls.append(frame.f_code.co_name)

    sys.setprofile(count)
    try:
        text = dump(node)
    finally:
        sys.setprofile(None)
    return text, len(calls)


@pytest.fixture
def small_run():
    run = runfold.Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    task.extra = {"wait": datetime.timedelta(seconds=3), "when": datetime.date(2021, 6, 1)}
    return run


def _add_representer(monkeypatch):
    dumper = runfold.YAMLDumper
    table = dict(dumper.yaml_representers)
    table[datetime.timedelta] = lambda d, x: d.represent_scalar("tag:yaml.org,2002:str", "custom")
    monkeypatch.setattr(dumper, "yaml_representers", table)


def _edit_table_in_place(monkeypatch):
    monkeypatch.setitem(runfold.YAMLDumper.yaml_representers, datetime.date,
                        lambda d, x: d.represent_scalar("tag:yaml.org,2002:str", "custom"))


def _add_multi_representer(monkeypatch):
    monkeypatch.setattr(yaml.SafeDumper, "yaml_multi_representers",
                        {object: lambda d, x: d.represent_scalar("tag:yaml.org,2002:str", "custom")},
                        raising=False)


def _wrap_emitter_method(monkeypatch):
    original = yaml.emitter.Emitter.write_plain
    monkeypatch.setattr(yaml.emitter.Emitter, "write_plain",
                        lambda self, text, split=True: original(self, text.upper(), split))


def _add_implicit_resolver(monkeypatch):
    resolvers = yaml.resolver.Resolver.yaml_implicit_resolvers
    monkeypatch.setitem(resolvers, "t", resolvers["t"] + [("tag:yaml.org,2002:x", re.compile("t1"))])


def _replace_header_as_dict(monkeypatch):
    original = runfold.ReportHeader.as_dict
    monkeypatch.setattr(runfold.ReportHeader, "as_dict", lambda self: {"wrapped": original(self)})


@pytest.mark.parametrize("change", [_add_representer, _edit_table_in_place, _add_multi_representer,
                                    _wrap_emitter_method, _add_implicit_resolver, _replace_header_as_dict])
def test_a_changed_dumper_takes_the_reference_path(small_run, monkeypatch, change):
    native_text, native_calls = dumper_calls(runfold.Runfold.dump_yaml, small_run)
    assert native_calls == 0
    change(monkeypatch)
    changed_text, changed_calls = dumper_calls(runfold.Runfold.dump_yaml, small_run)
    assert changed_calls > 0
    assert changed_text == runfold._reference_dump_yaml(small_run)
    assert changed_text != native_text
    monkeypatch.undo()
    assert dumper_calls(runfold.Runfold.dump_yaml, small_run) == (native_text, 0)
