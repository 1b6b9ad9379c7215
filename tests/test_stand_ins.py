"""The stand-ins for the framework's results library and helpers."""

import datetime
import itertools

import pytest

from orvex import framework, results
from orvex.results import (Aborted, Blocked, Errored, Failed, Passed, Passx, ResultCounter,
                           Skipped, TestResult)

ALL = [Skipped, Passed, Passx, Blocked, Failed, Errored, Aborted]


@pytest.mark.parametrize("text, expected", [("passed", Passed), ("FAILED", Failed),
                                            ("PassX", Passx), ("aborted", Aborted)])
def test_from_str_is_case_insensitive(text, expected):
    assert TestResult.from_str(text) == expected
    assert str(TestResult.from_str(text)) == expected.value == text.lower()


@pytest.mark.parametrize("bad", ["pass", "", "none"])
def test_from_str_rejects_unknown_names(bad):
    with pytest.raises(ValueError, match="unknown test result"):
        TestResult.from_str(bad)


def test_combination_is_a_severity_maximum():
    for a, b, c in itertools.product(ALL, repeat=3):
        assert a + a == a
        assert a + b == b + a
        assert (a + b) + c == a + (b + c)
    assert Passed + Failed == Failed
    assert Failed + Aborted == Aborted
    assert Skipped + Passed == Passed
    with_reason = TestResult("failed", reason="timeout")
    assert with_reason + Failed == Failed + with_reason


def test_results_are_immutable_and_combining_changes_no_operand():
    shared = Passed
    acc = shared
    acc += Failed
    assert acc == Failed and Passed.value == "passed" and shared is Passed
    with pytest.raises(AttributeError):
        Passed.reason = "x"
    clone = Failed.clone()
    assert clone == Failed and clone is not Failed


def test_counter_reads_zero_and_derives_total_and_success_rate():
    counter = ResultCounter()
    assert counter == {} and counter["passed"] == 0 and counter.total == 0
    assert counter.success_rate == 0.0
    counter["passed"] += 3
    counter["failed"] += 1
    counter["total"] = 99          # derived: a write stores no count
    counter["success_rate"] = 1.0
    assert list(counter.items()) == [("passed", 3), ("failed", 1)]
    assert counter.data == {"passed": 3, "failed": 1}
    assert counter["total"] == counter.total == 4
    assert counter["success_rate"] == counter.success_rate == 75.0
    counter.weight = 0.5
    assert counter.weight == 0.5
    assert not isinstance(counter, (dict, list))
    copy = ResultCounter()
    for key in ("passed", "passx", "failed", "errored", "aborted", "blocked", "skipped",
                "total", "success_rate"):
        copy[key] = counter[key]
    assert copy.total == counter.total and copy.success_rate == counter.success_rate
    assert copy == {"passed": 3, "passx": 0, "failed": 1, "errored": 0, "aborted": 0,
                    "blocked": 0, "skipped": 0}


def test_recursive_update_merges_in_place():
    target = {"a": {"x": 1, "l": [1]}, "b": 2}
    framework.recursive_update(target, {"a": {"y": 2, "l": [2]}, "c": 3})
    assert target == {"a": {"x": 1, "y": 2, "l": [1, 2]}, "b": 2, "c": 3}
    framework.recursive_update(target, {"a": {"l": [9]}}, list_extend=False)
    assert target["a"]["l"] == [9]


def test_attr_dict_and_time():
    d = framework.AttrDict(a=1)
    d.b = 2
    assert d.a == 1 and d["b"] == 2 and isinstance(d, dict)
    with pytest.raises(AttributeError):
        d.missing
    now = framework.get_time()
    assert isinstance(now, datetime.datetime)
    assert isinstance((framework.get_time() - now).total_seconds(), float)
    assert results.Passed is Passed


def test_reprs_say_what_a_result_and_a_tally_are():
    assert repr(Passed) == "<TestResult passed>"
    assert repr(TestResult("FAILED", reason="timeout")) == "<TestResult failed: timeout>"
    assert repr(TestResult("errored", data={"rc": 2})) == "<TestResult errored data={'rc': 2}>"
    counter = ResultCounter()
    assert repr(counter) == "<ResultCounter empty>"
    counter["passed"] += 3
    counter["failed"] += 1
    assert repr(counter) == "<ResultCounter 3 passed, 1 failed: total 4, success rate 75.00%>"
    counter.weight = 0.75
    assert repr(counter).endswith("success rate 75.00%, weight 0.75>")
