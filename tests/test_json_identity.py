"""The native JSON writer against JSONDumper: the same text, or the same failure.

`_native_dump_json(value)` must return exactly `json.dumps(value, cls=JSONDumper)`
and `node.dump_json()` exactly `_reference_dump_json(node)`, for any value; when
the reference raises, the native writer raises the same exception type (and
the same message where the reference's is deterministic).
"""

import datetime
import json
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from orvex.framework import AttrDict
from orvex.reporter import runfold
from orvex.reporter.runfold import JSONDumper, Runfold, Section, Task
from orvex.results import TestResult
from properties import (Color, Number, Opaque, OwnResult, Ratio, Renamed, Reversed, Text,
                        examples, json_keys, json_leaves, json_trees, json_values, tally)



def reference_text(value):
    return json.dumps(value, cls=JSONDumper)


def outcome(write, value):
    """("ok", text) or ("error", type, message) of one write."""
    try:
        return ("ok", write(value))
    except Exception as error:  # noqa: BLE001 - the failure itself is compared
        return ("error", type(error), str(error))


def assert_same_text(value):
    native = outcome(runfold._native_dump_json, value)
    assert native == outcome(reference_text, value)
    return native


def assert_same_document(node):
    native = outcome(lambda n: n.dump_json(), node)
    assert native == outcome(runfold._reference_dump_json, node)
    return native

@settings(max_examples=examples(400), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(json_values)
def test_any_value_is_written_as_json_dumps_writes_it(value):
    assert_same_text(value)


@settings(max_examples=examples(200), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.dictionaries(json_keys(), json_leaves(), min_size=1, max_size=8))
def test_maps_with_keys_of_mixed_kinds(mapping):
    assert_same_text(mapping)


# --- report trees with random field values ---------------------------------

@settings(max_examples=examples(200), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(json_trees())
def test_any_report_tree_is_written_as_jsondumper_writes_it(root):
    assert_same_document(root)
    for child in root.tasks if isinstance(root, Runfold) else root.sections:
        assert_same_document(child)


def test_a_realistic_job_is_written_identically():
    run = Runfold(id="job", seq_num=0)
    run.start(jobfile="/jobs/nightly.py", submitter="ci", release=AttrDict(train="r7"))
    setup = run.add_plugin(id="setup", seq_num=1)
    setup.start(description="prepare")
    setup.stop()
    for t in range(2):
        task = run.add_task(id=f"task{t}", seq_num=t + 2)
        task.start(testscript=f"/scripts/suite{t}.py", parameters={"device": "dut", 3: 1.5})
        for c in range(3):
            testcase = task.add_section(id=f"tc{c}", seq_num=c, type="Testcase")
            testcase.start(description="line one  \nline two \u00e9", xref={"line": c})
            step = testcase.add_section(id="step", seq_num=0, type="Step")
            step.start()
            step.stop(result=TestResult("failed", reason="timeout", data={"after": 3.5}),
                      health=[{"result": "passed", "name": "cpu"}])
            testcase.stop()
        task.stop()
    run.stop(num_tasks=3)
    run.extra["zoned"] = datetime.datetime(2021, 6, 1, 10, 20, 30, 5,
                                           tzinfo=datetime.timezone(datetime.timedelta(hours=-5)))
    status, text = assert_same_document(run)
    assert status == "ok" and json.loads(text)["report"]["tasks"][1]["id"] == "task0"
    for node in (run.tasks[1], run.tasks[1].sections[2], run.tasks[1].sections[2].sections[0]):
        assert assert_same_document(node)[0] == "ok"


# --- hand-picked cases -------------------------------------------------------

def looped_list():
    loop = [1]
    loop.append(loop)
    return loop


def looped_dict():
    loop = {"a": 1}
    loop["self"] = {"again": loop}
    return loop


def looped_result():
    data = []
    result = TestResult("failed", reason="r", data=data)
    data.append(result)
    return result


class FailingRepr(Exception):
    def __repr__(self):
        raise LookupError("no repr")


class Unlistable(tuple):
    def __iter__(self):
        raise TypeError("not today")


class BadItems(dict):
    def items(self):
        return [("only", 1, "three")]


class ClassName:
    """An object whose __class__ names another type in the TypeError."""

    @property
    def __class__(self):
        return Opaque


@pytest.mark.parametrize("value", [
    pytest.param(1e16, id="float-exponent-from-1e16"),
    pytest.param(9999999999999998.0, id="float-positional-below-1e16"),
    pytest.param(0.0001, id="float-positional-from-1e-4"),
    pytest.param(0.00009999, id="float-exponent-below-1e-4"),
    pytest.param([5e-324, 2.2250738585072014e-308, 1.7976931348623157e308], id="float-extremes"),
    pytest.param([0.1 + 0.2, 1.005, 2.0 ** 63, -0.0], id="float-shortest-digits"),
    pytest.param([float("nan"), float("inf"), -float("inf")], id="float-specials"),
    pytest.param({float("nan"): 1, float("inf"): 2, -0.0: 3, 1e16: 4}, id="float-keys"),
    pytest.param([2 ** 64, -(2 ** 63) - 1, 10 ** 4000], id="huge-ints"),
    pytest.param(10 ** 5000, id="int-beyond-digit-limit"),
    pytest.param({True: 1, False: 2, None: 3, 1: 4, Color.RED: 5}, id="const-and-int-keys"),
    pytest.param({1: "a", "1": "b", True: "c"}, id="keys-writing-the-same-text"),
    pytest.param({("a",): 1}, id="tuple-key"),
    pytest.param({Opaque(): 1}, id="object-key"),
    pytest.param("".join(map(chr, range(0x80))), id="every-ascii-character"),
    pytest.param("\ud800 \udfff \ud83d\ude00 \U0001F600 \U0010ffff", id="surrogates-and-pairs"),
    pytest.param("\u00e9" * 3000 + "x" * 5000, id="long-non-ascii"),
    pytest.param([Text("chars"), Number(5), Ratio(2.5), Color.RED], id="scalar-subclasses"),
    pytest.param(Reversed([1, 2, 3]), id="list-subclass-iterated"),
    pytest.param(Reversed(), id="empty-list-subclass"),
    pytest.param(Renamed({1: "a"}), id="dict-subclass-items"),
    pytest.param(Renamed(), id="empty-dict-subclass-skips-items"),
    pytest.param(BadItems(a=1), id="items-not-pairs"),
    pytest.param(Unlistable((1,)), id="tuple-subclass-not-iterable"),
    pytest.param(AttrDict(b=AttrDict(c=[])), id="attr-dicts"),
    pytest.param(looped_list(), id="circular-list"),
    pytest.param(looped_dict(), id="circular-dict"),
    pytest.param(looped_result(), id="circular-through-result-data"),
    pytest.param([looped_list()[0], [[]], [[]]], id="shared-not-circular"),
    pytest.param(FailingRepr("x"), id="repr-raises"),
    pytest.param(ClassName(), id="class-name-in-type-error"),
    pytest.param({"ok": 1, "bad": {1, 2}}, id="set-inside-map"),
    pytest.param(OwnResult("failed", reason="", data={}), id="result-subclass"),
    pytest.param(tally({"failed": 1, "passed": 3}), id="tally"),
    pytest.param(datetime.datetime(1, 1, 1), id="earliest-timestamp"),
    pytest.param(datetime.datetime(9999, 12, 31, 23, 59, 59, 999999,
                                   tzinfo=datetime.timezone(-datetime.timedelta(seconds=1))),
                 id="latest-timestamp-odd-zone"),
])
def test_hand_picked_values(value):
    assert_same_text(value)


def test_each_failure_kind_is_the_reference_one():
    # The cases above compare both sides; these pin down that the failures
    # really are failures, so that a shared mistake cannot pass as success.
    expected = [
        (10 ** 5000, ValueError, "Exceeds the limit"),
        ({("a",): 1}, TypeError, "keys must be str, int, float, bool or None, not tuple"),
        (BadItems(a=1), ValueError, "items must return 2-tuples"),
        (Unlistable((1,)), TypeError, "_iterencode_list needs a sequence"),
        (looped_list(), ValueError, "Circular reference detected"),
        (looped_result(), ValueError, "Circular reference detected"),
        (FailingRepr("x"), LookupError, "no repr"),
        (ClassName(), TypeError, "Object of type Opaque is not JSON serializable"),
        ({"ok": 1, "bad": {1, 2}}, TypeError, "Object of type set is not JSON serializable"),
    ]
    for value, kind, message in expected:
        with pytest.raises(kind, match=message):
            runfold._native_dump_json(value)


def test_strings_escape_as_ascii():
    assert runfold._native_dump_json("\x7f\x1f\u00e9\U0001F600\ud800/") == \
        '"\\u007f\\u001f\\u00e9\\ud83d\\ude00\\ud800/"'
    text = runfold._native_dump_json(["\u00e9" * 10, {"k": "\U0010ffff"}])
    assert text.isascii() and type(text) is str


@pytest.mark.parametrize("special", ["\x00", "\x1f", '"', "\\", "\x7f", "\n"])
def test_a_character_to_escape_is_found_at_any_place_in_plain_text(special):
    # Plain ASCII text is scanned several characters at a time: every length
    # and place around those steps, with neighbours just inside the plain range.
    for length in range(1, 35):
        for place in range(length):
            text = "".join(" ~!#["[(i + length) % 5] for i in range(length))
            text = text[:place] + special + text[place + 1:]
            assert_same_text([text, {text: text}])


def nested_lists(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


# Where deep data fails: past the recursion limit up to 3.11, past the
# interpreter's fixed C limit from 3.12 on (1,500 or 10,000 levels).
DEEPEST_TRIED = 1 << 16


def deepest_that_works(write, build):
    """The deepest data `write` takes, and how it fails one level deeper."""
    def failure(depth):  # every write from the same frame depth
        try:
            write(build(depth))
        except RecursionError as error:
            return str(error)
        return None

    low, high = 1, sys.getrecursionlimit()
    while high < DEEPEST_TRIED and failure(high) is None:
        low, high = high, 2 * high
    while low < high:
        middle = (low + high + 1) // 2
        if failure(middle) is None:
            low = middle
        else:
            high = middle - 1
    return low, failure(low + 1)


def section_holding(value):
    section = Task(id="t", seq_num=0).add_section(id="s", seq_num=1)
    section.extra = {"deep": value}
    return section


def section_chain(depth):
    node = root = Task(id="t", seq_num=0)
    for i in range(depth):
        node = node.add_section(id=f"s{i}", seq_num=i)
    return root


def results_chain(depth):
    value = "leaf"
    for _ in range(depth):
        value = TestResult("failed", reason="r", data=value)
    return value


# Both writers are called the same way, so that the frames above them match.
@pytest.mark.parametrize("native, reference, build", [
    (lambda v: runfold._native_dump_json(v), lambda v: json.dumps(v, cls=JSONDumper),
     nested_lists),
    (lambda v: runfold._native_dump_json(v), lambda v: json.dumps(v, cls=JSONDumper),
     results_chain),
    (lambda v: section_holding(v).dump_json(),
     lambda v: runfold._reference_dump_json(section_holding(v)), nested_lists),
    (lambda n: n.dump_json(), lambda n: runfold._reference_dump_json(n), section_chain),
], ids=["lists", "results", "lists-in-a-node", "nested-sections"])
def test_deep_data_fails_at_the_same_depth(native, reference, build):
    depth, failure = deepest_that_works(reference, build)
    assert depth < DEEPEST_TRIED and failure is not None
    assert deepest_that_works(native, build) == (depth, failure)


DEEP_DATA_PROBE = """
import sys, threading
from orvex.reporter import runfold
from orvex.reporter.runfold import Task

sys.setrecursionlimit(10 ** 6)   # far beyond what the C stack holds
value = []
for _ in range(300_000):
    value = [value]
section = Task(id="t", seq_num=0).add_section(id="s", seq_num=1)
section.extra = {"deep": value}

def attempt(write):
    try:
        write()
    except RecursionError:
        print("RecursionError")

attempt(lambda: runfold._native_dump_json(value))
attempt(section.dump_json)
threading.stack_size(1 << 20)
worker = threading.Thread(target=attempt, args=(section.dump_json,))
worker.start()
worker.join()
"""


def test_very_deep_data_raises_recursion_error_without_crashing(run_python):
    with pytest.raises(RecursionError):
        runfold._native_dump_json(nested_lists(100_000))
    # With the recursion limit raised, the C stack is what runs out first: in a
    # process of its own, so that a crash cannot take the test run with it.
    probe = run_python(code=DEEP_DATA_PROBE, timeout=120)
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.split() == ["RecursionError"] * 3


# --- node fields -----------------------------------------------------------------

def test_node_order_list_with_repeated_and_non_text_names():
    class Odd(Section):
        _ARG_ORDER = ["id", "name", "id", 3, 3.0, True, 1]

    node = Odd(id="x", seq_num=0)
    node.__dict__.update({3: "three", 1: "one"})
    status, text = assert_same_document(node)
    # one entry per key, as a map keeps them: 3.0 is 3, and 1 is True
    assert status == "ok" and '"report": {"id": "x", "name": "x", "3": "three", "true": "one"}' in text


def test_node_order_list_naming_an_unhashable_field():
    class Broken(Section):
        _ARG_ORDER = ["id", ["not", "a", "name"]]

    assert assert_same_document(Broken(id="x", seq_num=0))[1] is TypeError


def test_node_with_only_ignorable_fields_and_circular_node():
    class Bare(Section):
        _ARG_ORDER = ["details", "extra"]

    assert assert_same_document(Bare(id="b", seq_num=0))[1:] == (
        TypeError, "Object of type Bare is not JSON serializable")
    section = section_holding(None)
    section.extra = {"me": [section]}
    assert assert_same_document(section)[1:] == (ValueError, "Circular reference detected")


def test_a_field_read_that_raises_passes_through():
    class Failing(Section):
        @property
        def fullid(self):
            raise LookupError("no path")

    assert assert_same_document(Failing(id="f", seq_num=0))[1:] == (LookupError, "no path")


class Flaky(TestResult):
    """Equal to None on every other comparison with None, with a reason that
    changes on each read."""

    comparisons = reads = 0

    def __eq__(self, other):
        if other is not None:
            return False
        Flaky.comparisons += 1
        return Flaky.comparisons % 2 == 0

    __hash__ = TestResult.__hash__

    @property
    def reason(self):
        Flaky.reads += 1
        return f"read {Flaky.reads}"


def test_results_met_many_times_are_written_as_the_reference_writes_them():
    # One result object in many nodes: the exact class is asked once per
    # document, a derived class every time, as the reference asks it.
    shared = TestResult("failed", reason="timeout", data={"after": [1, 2]})
    flaky = Flaky("passed")
    task = Task(id="t", seq_num=0)
    for i in range(4):
        section = task.add_section(id=f"s{i}", seq_num=i)
        section.result = shared
        section.health_result = flaky
        section.extra = {"again": [shared, flaky]}

    def written(write):
        Flaky.comparisons = Flaky.reads = 0
        return outcome(write, task)

    native = written(lambda node: node.dump_json())
    assert native == written(runfold._reference_dump_json) and native[0] == "ok"
    sections = json.loads(native[1])["report"]["sections"]
    assert [s["result"]["reason"] for s in sections] == ["timeout"] * 4
    assert ["health_result" in s for s in sections] == [True, False, True, False]


def test_identifier_paths_that_are_not_the_bound_ones():
    class Renamed(Section):
        @property
        def fullid(self):
            return "renamed"

    task = Task(id="t", seq_num=0)
    parent = Renamed(id="r", seq_num=0, parent=task)
    task.sections.append(parent)
    child = parent.add_section(id="c", seq_num=0)
    pinned = child.add_section(id="p", seq_num=0)
    pinned.__dict__["fullid"] = ["pinned"]
    status, text = assert_same_document(task)
    steps = json.loads(text)["report"]["sections"][0]["sections"]
    assert (steps[0]["fullid"], steps[0]["sections"][0]["fullid"]) == ("renamed.c", ["pinned"])


def test_changes_made_while_writing_show_as_they_do_in_the_reference():
    # An error's repr runs while the document is written; what it changes in
    # the list or map being written shows (or not) exactly as in the reference.
    def case():
        listing, mapping = [1], {"a": 1}

        class Meddler(Exception):
            def __init__(self, change):
                self.change = change

            def __repr__(self):
                self.change()
                return "Meddler()"

        class Sub(dict):
            pass

        listing.append(Meddler(lambda: listing.append("appended")))
        mapping["m"] = Meddler(lambda: (mapping.pop("z"), mapping.update(late=2)))
        mapping["z"] = 3
        derived = Sub(a=1)
        derived["m"] = Meddler(lambda: (derived.pop("z"), derived.update(late=2)))
        derived["z"] = 3
        return {"list": listing, "map": mapping, "derived": derived}

    status, text = outcome(runfold._native_dump_json, case())
    assert (status, text) == outcome(reference_text, case())
    # A list is read live; a plain map's entries are taken before the first is
    # written up to 3.11 and read live from 3.12 on, as the host's encoder
    # does; a derived map's are always taken first.
    late = '"late": 2' if sys.version_info >= (3, 12) else '"z": 3'
    assert text == ('{"list": [1, "Meddler()", "appended"], "map": {"a": 1, "m": "Meddler()", %s}, '
                    '"derived": {"a": 1, "m": "Meddler()", "z": 3}}' % late)


def test_a_result_met_again_after_its_data_changed_shows_the_change():
    # A result's text is reused only while its members are plain scalars; a
    # container member is written afresh at each meeting, as the reference does.
    def case():
        data = ["before"]
        shared = TestResult("failed", reason="timeout", data=data)
        plain = TestResult("passed")

        class Meddler(Exception):
            def __repr__(self):
                data.append("after")
                return "Meddler()"

        return [shared, plain, Meddler(), shared, plain]

    status, text = outcome(runfold._native_dump_json, case())
    assert (status, text) == outcome(reference_text, case())
    written = json.loads(text)
    assert [written[0]["data"], written[3]["data"]] == [["before"], ["before", "after"]]
    assert written[1] == written[4] == {"value": "passed"}


# --- the native path is used only while the reference would write the same --------

@pytest.fixture
def section():
    return section_holding(TestResult("failed", reason="timeout"))


@pytest.mark.parametrize("owner, name, replacement", [
    (JSONDumper, "default", lambda self, obj: "replaced"),
    (json.JSONEncoder, "item_separator", ";"),
    (json.JSONEncoder, "encode", lambda self, obj: "replaced"),
    (runfold.ReportHeader, "as_dict", lambda self: {"version": "replaced"}),
])
def test_a_replaced_encoder_member_takes_the_reference_path(section, owner, name, replacement):
    before = section.dump_json()
    had = name in vars(owner)
    original = vars(owner).get(name)
    setattr(owner, name, replacement)
    try:
        changed = section.dump_json()
        assert changed == runfold._reference_dump_json(section) != before
    finally:
        if had:
            setattr(owner, name, original)
        else:
            delattr(owner, name)
    assert section.dump_json() == before == runfold._reference_dump_json(section)


def test_a_replaced_encoder_module_helper_takes_the_reference_path(section, monkeypatch):
    import json.encoder

    calls = []

    def counting(text):
        calls.append(text)
        return json.encoder.c_encode_basestring_ascii(text)

    before = section.dump_json()
    monkeypatch.setattr(json.encoder, "encode_basestring_ascii", counting)
    monkeypatch.setattr(json.encoder, "c_make_encoder", None)  # the pure-Python encoder
    assert section.dump_json() == before and "timeout" in calls
