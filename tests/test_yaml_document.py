"""The YAML report document, YAMLDumper and the representers."""

import datetime
import math

import pytest
import yaml
from hypothesis import given, strategies as st

from orvex.framework import AttrDict
from orvex.reporter import runfold
from orvex.reporter.runfold import (Plugin, ReportHeader, Runfold, Section, Task, YAMLDumper)
from orvex.results import ResultCounter, TestResult

# Every test runs on the native writers and on the reference path alike.
pytestmark = pytest.mark.usefixtures("document_path")


def dump_value(value):
    """The lines YAMLDumper writes for `value` under the key k."""
    return yaml.dump({"k": value}, Dumper=YAMLDumper, default_flow_style=False)


@pytest.fixture
def section():
    return Task(id="t1", seq_num=1).add_section(id="s1", seq_num=2)


@pytest.mark.parametrize("value, text", [
    (1.23456, "1.23"), (3.0, "3.0"), (0.125, "0.12"), (1.005, "1.0"), (2.675, "2.67"),
    (-0.001, "-0.0"), (1e-7, "0.0"), (123456789.126, "123456789.13"),
    (1e16, "!!float '1e+16'"), (float("nan"), "!!float 'nan'"),
    (float("inf"), "!!float 'inf'"), (float("-inf"), "!!float '-inf'"),
])
def test_floats_are_rounded_to_two_decimals(value, text):
    assert dump_value(value) == f"k: {text}\n"


@given(st.floats(allow_nan=False, allow_infinity=False))
def test_float_text_is_the_rounded_float_repr(value):
    node = runfold.float_representer(YAMLDumper(None), value)
    assert node.tag == runfold.YAML_FLT
    assert node.value == repr(round(value, runfold.FLOAT_PRECISION))


@pytest.mark.parametrize("text, written", [
    ("plain words", "plain words"), ("3.3", "'3.3'"), ("1e3", "1e3"), ("012", "'012'"),
    ("", "''"), ("true", "'true'"), ("No", "'No'"), ("on", "'on'"), ("null", "'null'"),
    ("~", "'~'"), ("2021-06-01", "'2021-06-01'"), ("2021-06-01 10:20:30", "'2021-06-01 10:20:30'"),
    (" lead", "' lead'"), ("trail ", "'trail '"), ("- x", "'- x'"), ("? x", "'? x'"),
    (": x", "': x'"), ("[a", "'[a'"), ("{a", "'{a'"), (",a", "',a'"), ("#a", "'#a'"),
    ("&a", "'&a'"), ("*a", "'*a'"), ("!a", "'!a'"), ("|a", "'|a'"), (">a", "'>a'"),
    ("'a", "'''a'"), ('"a', "'\"a'"), ("%a", "'%a'"), ("@a", "'@a'"), ("`a", "'`a'"),
    ("---", "'---'"), ("...", "'...'"), ("a: b", "'a: b'"), ("a #b", "'a #b'"),
    ("tab\there", '"tab\\there"'), ("caf\u00e9", '"caf\\xE9"'), ("\u2028", '"\\L"'),
    ("\U0001F600", '"\\U0001F600"'), ("a\rb", '"a\\rb"'),
])
def test_single_line_texts(text, written):
    assert dump_value(text) == f"k: {written}\n"
    assert yaml.safe_load(dump_value(text)) == {"k": text}


@pytest.mark.parametrize("text, block", [
    ("a\nb", "|-\n  a\n  b\n"),
    ("a\nb\n", "|\n  a\n  b\n"),
    ("a\nb\n\n", "|+\n  a\n  b\n\n"),
    (" a\nb", "|2-\n   a\n  b\n"),
    ("\nb", "|2-\n\n  b\n"),
    ("a  \r\nb \t\r\n", "|\n  a\n  b\n"),
    ("  a\n    b", "|2-\n    a\n      b\n"),
    ("a\tb\nc", '"a\\tb\\nc"\n'),
    ("caf\u00e9\nb", '"caf\\xE9\\nb"\n'),
])
def test_multi_line_texts_become_literal_blocks(text, block):
    document = yaml.dump({"k": text, "z": 1}, Dumper=YAMLDumper, default_flow_style=False)
    assert document == f"k: {block}z: 1\n"
    stripped = "\n".join(line.rstrip() for line in text.split("\n"))
    assert yaml.safe_load(document)["k"] == stripped


@given(st.text())
def test_any_text_loads_back(text):
    expected = "\n".join(line.rstrip() for line in text.split("\n")) if "\n" in text else text
    assert yaml.safe_load(dump_value(text)) == {"k": expected}


def test_long_text_is_folded_at_eighty_columns():
    text = " ".join(f"word{i}" for i in range(100))
    lines = dump_value(text).splitlines()
    assert len(lines) > 5
    assert lines[0].startswith("k: word0 ") and all(line.startswith("  word") for line in lines[1:])
    assert all(len(line) <= 80 + len(" word99") for line in lines)
    assert yaml.safe_load(dump_value(text)) == {"k": text}
    # literal blocks are never folded
    long_lines = text + "\n" + text
    assert dump_value(long_lines) == f"k: |-\n  {text}\n  {text}\n"


def test_result_keys_are_sorted():
    assert dump_value(TestResult("failed", reason="timeout", data={"b": 2, "a": 1})) == (
        "k:\n  data:\n    a: 1\n    b: 2\n  reason: timeout\n  value: failed\n")
    assert dump_value(TestResult("passed", reason="", data={})) == "k:\n  value: passed\n"


def test_tally_keeps_its_order_then_total_and_success_rate():
    tally = ResultCounter()
    tally["skipped"] += 1
    tally["passed"] += 2
    assert dump_value(tally) == (
        "k:\n  skipped: 1\n  passed: 2\n  total: 3\n  success_rate: 66.67\n")
    assert dump_value(ResultCounter()) == "k:\n  total: 0\n  success_rate: 0.0\n"


def test_maps_and_attribute_maps_are_sorted_without_tags():
    value = {"z": AttrDict(b=1, a=AttrDict(d=[], c={})), "a": 0}
    assert dump_value(value) == "k:\n  a: 0\n  z:\n    a:\n      c: {}\n      d: []\n    b: 1\n"


def test_block_sequences_sit_under_their_key():
    assert dump_value([1, [2, 3], {"b": 1, "a": [4]}]) == (
        "k:\n  - 1\n  - - 2\n    - 3\n  - a:\n      - 4\n    b: 1\n")


def test_same_list_twice_is_written_twice_without_anchors(section):
    shared = ["x", {"y": 1}]
    section.details = shared
    section.extra = {"again": shared}
    document = section.dump_yaml()
    assert "&" not in document and "*" not in document
    report = yaml.safe_load(document)["report"]
    assert report["details"] == report["extra"]["again"] == shared


class Opaque:
    def __repr__(self):
        return "<opaque>"


class SubSection(Section):
    pass


class SubText(str):
    pass


@pytest.mark.parametrize("value, written", [
    (datetime.timedelta(seconds=3),
     "k:\n  repr: datetime.timedelta(seconds=3)\n  type: <class 'datetime.timedelta'>\n"),
    (Opaque(), f"k:\n  repr: <opaque>\n  type: <class '{__name__}.Opaque'>\n"),
    (SubText("x"), f"k:\n  repr: '''x'''\n  type: <class '{__name__}.SubText'>\n"),
    (ValueError("bad"), "k:\n  repr: ValueError('bad')\n  type: <class 'ValueError'>\n"),
    (int, "k: <class 'int'>\n"),
    (Section, "k: <class 'orvex.reporter.runfold.Section'>\n"),
    (SubSection, f"k: <class '{__name__}.SubSection'>\n"),
    (datetime.date(2021, 6, 1), "k: 2021-06-01\n"),
    (datetime.datetime(2021, 6, 1, 1, 2, 3, tzinfo=datetime.timezone.utc),
     "k: 2021-06-01 01:02:03+00:00\n"),
    ({2, 1}, "k: !!set\n  1: null\n  2: null\n"),
    (b"ab", "k: !!binary |\n  YWI=\n"),
    ((), "k: []\n"),
    (None, "k: null\n"), (True, "k: true\n"), (-7, "k: -7\n"),
])
def test_values_of_other_types(value, written):
    assert dump_value(value) == written


def test_derived_node_class_has_no_entry_of_its_own():
    node = SubSection(id="s", seq_num=1)
    loaded = yaml.safe_load(dump_value(node))["k"]
    assert list(loaded) == ["repr", "type"]
    assert loaded["type"] == f"<class '{__name__}.SubSection'>"
    assert loaded["repr"] == repr(node)


def test_node_with_only_ignorable_fields_is_an_empty_map():
    class Bare(Section):
        _ARG_ORDER = ["details", "extra", "result"]

    YAMLDumper.add_representer(Bare, Bare.to_yaml)
    try:
        assert dump_value(Bare(id="b", seq_num=0)) == "k: {}\n"
    finally:
        del YAMLDumper.yaml_representers[Bare]


def test_representer_table_is_yamldumpers_own():
    own = YAMLDumper.yaml_representers
    safe = yaml.SafeDumper.yaml_representers
    added = [kind for kind in own if kind not in safe]
    node_class_kind = type(Section)
    assert added == [type, ResultCounter, TestResult, AttrDict, Runfold, Task, Section, Plugin,
                     node_class_kind]
    assert own[node_class_kind] is runfold.type_representer
    assert own[str] is runfold.str_representer and own[float] is runfold.float_representer
    assert own[None] is runfold.unknown_representer and own[type] is runfold.type_representer
    assert own[ResultCounter] is runfold.ResultCounter_representer
    assert own[Task] == Task.to_yaml
    assert safe[str] is yaml.representer.SafeRepresenter.represent_str
    assert safe[None] is yaml.representer.SafeRepresenter.represent_undefined
    assert yaml.safe_dump({"f": 1.23456, "s": "a  \nb"}) == "f: 1.23456\ns: \"a  \\nb\"\n"
    with pytest.raises(yaml.representer.RepresenterError):
        yaml.safe_dump(TestResult("passed"))


def test_dumper_overrides():
    assert issubclass(YAMLDumper, yaml.SafeDumper)
    assert YAMLDumper.__module__ == "orvex.reporter.runfold"
    dumper = YAMLDumper(None)
    assert all(dumper.ignore_aliases(value) is True for value in (None, [], {}, object()))
    dumper.indent = 2
    dumper.increase_indent(flow=False, indentless=True)
    assert dumper.indent == 4 and dumper.indents == [2]
    dumper.increase_indent(True)
    assert dumper.indent == 6


def test_any_caller_can_use_the_dumper(section):
    header = ReportHeader(section).as_dict()
    assert yaml.dump(header, Dumper=YAMLDumper, default_flow_style=False) == section.dump_yaml()


def test_fresh_run_document_writes_zero_false_and_empty_text():
    run = Runfold(id="job", seq_num=0)
    run.update({"cli": "", "xref": False, "host": None, "job_type": [], "suite_name": {}})
    assert run.dump_yaml() == """\
report:
  type: Runfold
  id: job
  fullid: job
  idlist:
    - job
  name: job
  cli: ''
  xref: false
  totaltasks: 0
version: '3.3'
"""


def test_value_containing_itself_fails_with_recursion_error(section):
    looped = {"a": 1}
    looped["self"] = looped
    section.extra["loop"] = looped
    with pytest.raises(RecursionError):
        section.dump_yaml()
    section.extra = {"me": section}
    with pytest.raises(RecursionError):
        section.dump_yaml()
    assert section.extra["me"] is section
    section.extra = {}
    assert yaml.safe_load(section.dump_yaml())["report"]["id"] == "s1"


def test_error_in_a_representation_passes_through(section):
    class Unprintable:
        def __repr__(self):
            raise LookupError("no text")

    section.extra["bad"] = Unprintable()
    before = section.to_dict()
    with pytest.raises(LookupError, match="no text"):
        section.dump_yaml()
    assert section.to_dict() == before


def test_constants():
    assert runfold.VALUE_IGNORE == [None, [], {}]
    assert runfold.FLOAT_PRECISION == 2
    assert runfold.YAML_MAP == "tag:yaml.org,2002:map"
    assert runfold.YAML_STR == "tag:yaml.org,2002:str"
    assert runfold.YAML_FLT == "tag:yaml.org,2002:float"
    assert math.isnan(yaml.safe_load(dump_value(float("nan")))["k"])
