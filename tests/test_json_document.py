"""The JSON report document and JSONDumper's conversions and failures."""

import datetime
import json

import pytest
from hypothesis import given, strategies as st

from orvex.framework import AttrDict
from orvex.reporter import runfold
from orvex.reporter.runfold import JSONDumper, ReportHeader, Runfold, Section, Task
from orvex.results import ResultCounter, TestResult

# Every test runs on the native writers and on the reference path alike.
pytestmark = pytest.mark.usefixtures("document_path")

UTC = datetime.timezone.utc


def report_of(node):
    document = node.dump_json()
    assert "\n" not in document
    loaded = json.loads(document)
    assert list(loaded) == ["version", "report"] and loaded["version"] == "3.3"
    return loaded["report"]


@pytest.fixture
def section():
    return Task(id="t1", seq_num=1).add_section(id="s1", seq_num=2)


def test_fresh_node_leaves_out_nulls_and_empties(section):
    assert report_of(section) == {"type": "Section", "id": "s1", "fullid": "t1.s1",
                                  "idlist": ["t1", "s1"], "name": "s1"}
    # a fresh run's tallies equal {} and are left out as well
    assert list(report_of(Runfold(id="job", seq_num=0))) == [
        "type", "id", "fullid", "idlist", "name", "totaltasks"]


@pytest.mark.parametrize("value, written", [
    (0, 0), (False, False), ("", ""), (0.0, 0.0), ((), []), ((1, "a"), [1, "a"]),
    (None, None), ([], None), ({}, None), (AttrDict(), None), (ResultCounter(), None),
    ([None], [None]), ({"k": None}, {"k": None}),
])
def test_only_null_empty_list_and_empty_map_are_ignorable(section, value, written):
    section.description = value
    report = report_of(section)
    if written is None:
        assert "description" not in report
    else:
        assert report["description"] == written


@pytest.mark.parametrize("result, written", [
    (TestResult("passed"), {"value": "passed"}),
    (TestResult("failed", reason="", data={}), {"value": "failed"}),
    (TestResult("failed", reason=0, data=[]), {"value": "failed"}),
    (TestResult("errored", data={"code": 3}), {"value": "errored", "data": {"code": 3}}),
    (TestResult("failed", reason="timeout", data=[1, 2]),
     {"value": "failed", "reason": "timeout", "data": [1, 2]}),
])
def test_results_keep_value_reason_data_order(section, result, written):
    section.result = result
    converted = report_of(section)["result"]
    assert converted == written and list(converted) == list(written)


def test_tally_entries_then_total_then_success_rate(section):
    tally = ResultCounter()
    tally["failed"] += 1
    tally["passed"] += 3
    section.extra["tally"] = tally
    converted = report_of(section)["extra"]["tally"]
    assert list(converted.items()) == [("failed", 1), ("passed", 3), ("total", 4),
                                       ("success_rate", 75.0)]
    assert tally.data == {"failed": 1, "passed": 3}   # the tally itself is not changed


class Stamp(datetime.datetime):
    def __str__(self):
        return "not the standard form"


@pytest.mark.parametrize("value, text", [
    (datetime.datetime(2021, 6, 1, 10, 20, 30), "2021-06-01 10:20:30"),
    (datetime.datetime(2021, 6, 1, 10, 20, 30, 1), "2021-06-01 10:20:30.000001"),
    (datetime.datetime(999, 1, 2, 3, 4, 5, tzinfo=UTC), "0999-01-02 03:04:05+00:00"),
    (datetime.datetime(2021, 6, 1, tzinfo=datetime.timezone(-datetime.timedelta(hours=5, minutes=30))),
     "2021-06-01 00:00:00-05:30"),
    (datetime.datetime(2021, 6, 1, 0, 0, 0, 120000,
                       tzinfo=datetime.timezone(datetime.timedelta(hours=1, seconds=7, microseconds=5))),
     "2021-06-01 00:00:00.120000+01:00:07.000005"),
    (Stamp(2021, 6, 1, 10, 20, 30, 5), "2021-06-01 10:20:30.000005"),
])
def test_timestamps_in_standard_text_form(section, value, text):
    section.starttime = value
    assert report_of(section)["starttime"] == text
    if type(value) is datetime.datetime:
        assert text == str(value)


ZONES = st.none() | st.builds(datetime.timezone, st.timedeltas(
    min_value=datetime.timedelta(hours=-23, minutes=-59), max_value=datetime.timedelta(hours=23, minutes=59)))


@given(st.datetimes(timezones=ZONES))
def test_any_timestamp_is_written_as_its_standard_text(value):
    assert JSONDumper().default(value) == str(value)


class OwnError(KeyError):
    pass


class SubResult(TestResult):
    pass


@pytest.mark.parametrize("value, written", [
    (ValueError("bad", 3), "ValueError('bad', 3)"),
    (OwnError("k"), "OwnError('k')"),
    (SubResult("skipped", reason="later"), {"value": "skipped", "reason": "later"}),
    (1.23456, 1.23456),
    ("caf\u00e9 \U0001F600 a/b", "caf\u00e9 \U0001F600 a/b"),
])
def test_other_converted_values(section, value, written):
    section.extra["value"] = value
    assert report_of(section)["extra"]["value"] == written


def test_text_rules_of_the_encoder(section):
    section.description = "caf\u00e9\t\"q\" \U0001F600 a/b\x01"
    section.runtime = float("nan")
    section.extra = {"inf": float("inf"), "big": 1e16, "small": 1e-5, "whole": 3.0,
                     2: "int key", None: "null key", 2.5: "float key", False: "bool key"}
    document = section.dump_json()
    assert '"description": "caf\\u00e9\\t\\"q\\" \\ud83d\\ude00 a/b\\u0001"' in document
    assert '"runtime": NaN' in document
    assert ('"extra": {"inf": Infinity, "big": 1e+16, "small": 1e-05, "whole": 3.0, '
            '"2": "int key", "null": "null key", "2.5": "float key", "false": "bool key"}') in document


def test_subtree_only_and_children_embedded():
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    section = task.add_section(id="s1", seq_num=2)
    section.add_section(id="step1", seq_num=3)
    report = report_of(task)
    assert report["id"] == "t1"
    assert [s["id"] for s in report["sections"]] == ["s1"]
    assert [s["fullid"] for s in report["sections"][0]["sections"]] == ["t1.s1.step1"]
    assert [t["id"] for t in report_of(run)["tasks"]] == ["t1"]


def test_any_caller_can_use_the_encoder(section):
    assert issubclass(JSONDumper, json.JSONEncoder)
    assert JSONDumper.__module__ == "orvex.reporter.runfold"
    header = ReportHeader(section).as_dict()
    assert json.dumps(header, cls=JSONDumper) == section.dump_json()
    # the pure-Python encoder path reaches the same hook
    indented = json.dumps(header, cls=JSONDumper, indent=2)
    assert json.loads(indented) == json.loads(section.dump_json())
    assert JSONDumper().default(TestResult("passed")) == {"value": "passed"}

    class Tolerant(JSONDumper):
        def default(self, obj):
            if isinstance(obj, set):
                return sorted(obj)
            return super().default(obj)

    section.extra["tags"] = {"b", "a"}
    assert json.loads(json.dumps(header, cls=Tolerant))["report"]["extra"] == {"tags": ["a", "b"]}


class Opaque:
    pass


@pytest.mark.parametrize("value, type_name", [
    (datetime.date(2021, 6, 1), "date"),
    (datetime.timedelta(seconds=1), "timedelta"),
    ({1, 2}, "set"),
    (int, "type"),
    (Opaque(), "Opaque"),
    (KeyboardInterrupt(), "KeyboardInterrupt"),   # not an Exception
])
def test_unconvertible_value_fails_and_leaves_the_tree(section, value, type_name):
    section.extra["value"] = value
    before = section.to_dict()
    with pytest.raises(TypeError, match=f"Object of type {type_name} is not JSON serializable"):
        section.dump_json()
    assert section.to_dict() == before and section.extra == {"value": value}


def test_node_with_only_ignorable_fields_is_not_serialisable():
    class Bare(Section):
        _ARG_ORDER = ["details", "extra"]

    with pytest.raises(TypeError, match="Object of type Bare is not JSON serializable"):
        Bare(id="b", seq_num=0).dump_json()


def test_value_containing_itself_fails_with_value_error(section):
    looped = [1]
    looped.append(looped)
    section.extra["loop"] = looped
    with pytest.raises(ValueError, match="Circular reference"):
        section.dump_json()
    section.extra = {"me": section}
    with pytest.raises(ValueError, match="Circular reference"):
        section.dump_json()
    assert section.extra["me"] is section


def test_map_key_of_another_kind_fails(section):
    section.extra = {("a", "b"): 1}
    with pytest.raises(TypeError, match="keys must be str, int, float, bool or None"):
        section.dump_json()


def test_error_inside_a_result_passes_through(section):
    class Broken(TestResult):
        @property
        def reason(self):
            raise LookupError("no reason")

    section.result = Broken("failed")
    with pytest.raises(LookupError, match="no reason"):
        section.dump_json()

