"""The native YAML writer against YAMLDumper: the same document, byte for byte,
or the same exception, for any value a report can hold."""

import datetime
import math
import re
import sys
import threading

import pytest
import yaml
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from orvex.reporter import runfold
from orvex.results import TestResult
from properties import BrokenRepr, ShownByRepr, examples, yaml_keys, yaml_scalars, yaml_trees, yaml_values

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


# ---- random values ----------------------------------------------------------

@settings(max_examples=examples(400), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(yaml_values)
def test_any_value_is_written_as_the_reference_writes_it(value):
    assert_same(value)


@settings(max_examples=examples(200), deadline=None)
@given(st.dictionaries(yaml_keys, yaml_scalars, min_size=1, max_size=6))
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
    pytest.param([type, ShownByRepr, TestResult], id="class-references"),
    pytest.param(ShownByRepr("a\nb"), id="multi-line-repr"),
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

@settings(max_examples=examples(200), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(yaml_trees())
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
