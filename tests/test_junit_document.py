"""Runfold.dump_junit(): the JUnit XML document, checked the way CI servers meet it.

Every document is validated against the schema kept beside the writer (lxml)
and read back with junitparser, the reader Python's CI tooling uses; counts,
classnames, names, outcomes and messages are compared with what the tree holds.
"""

import datetime
import sys
import types
from pathlib import Path

import junitparser
import pytest
from hypothesis import given
from hypothesis import strategies as st
from lxml import etree

from orvex.reporter import runfold, vestrel
from orvex.reporter.runfold import Runfold, Task
from orvex.results import Aborted, Passed, TestResult

SCHEMA_PATH = Path(__file__).resolve().parents[1] / "reporter/runfold/documents/junit/junit.xsd"
SCHEMA = etree.XMLSchema(etree.parse(str(SCHEMA_PATH)))

RESULT_NAMES = ["passed", "passx", "failed", "errored", "aborted", "blocked", "skipped"]


def validated(text):
    """The parsed document, after checking it against the schema both as a str
    and as the UTF-8 bytes of a file."""
    for source in (text, text.encode("utf-8")):
        document = etree.fromstring(source)
        SCHEMA.assertValid(document)
    return document


def read_back(text):
    validated(text)
    return junitparser.JUnitXml.fromstring(text)


def outcome_of(case):
    """(element name, message, type) of a junitparser testcase; None for a pass."""
    if not case.result:
        return None
    (result,) = case.result
    return (result._tag, result.message, result.type)


def cases_of(xml):
    return [(case.classname, case.name, outcome_of(case)) for suite in xml for case in suite]


def suite_counts(suite):
    return (suite.tests, suite.failures, suite.errors, suite.skipped)


# --- a run holding every result kind ---------------------------------------------------------

def every_kind_run():
    run = Runfold(id="job", seq_num=0)
    run.start(host="lab-3")
    run_setup = run.add_plugin(id="run_setup", seq_num=0)
    run_setup.start()
    run_setup.add_section(id="load", seq_num=0).stop(result=TestResult("failed", reason="no testbed"))
    run_setup.stop()

    task = run.add_task(id="t1", seq_num=1)
    task.start(description="regression suite", logfile="/logs/t1.log")
    collect = task.add_plugin(id="collect", seq_num=0)
    collect.start()
    collect.stop(result=TestResult("aborted", reason="disk full"))
    setup = task.add_section(id="common_setup", seq_num=1, type="CommonSetup")
    setup.start()
    setup.stop(result=Passed)
    for seq, name in enumerate(RESULT_NAMES, start=2):
        testcase = task.add_section(id=f"tc_{name}", seq_num=seq, type="Testcase")
        testcase.start()
        step = testcase.add_section(id="step", seq_num=0, type="Step")
        step.start()
        reason = f"{name} reason" if name != "skipped" else None
        step.stop(result=TestResult(name, reason=reason))
        testcase.stop()
    task.add_section(id="tc_unfinished", seq_num=10, type="Testcase").start()
    preprocessor = task.add_section(id="prepare", seq_num=11, type="PreProcessor")
    preprocessor.start()
    preprocessor.stop(result=Passed)
    cleanup = task.add_section(id="common_cleanup", seq_num=12, type="CommonCleanup")
    cleanup.start()
    cleanup.stop(result=Passed)
    task.stop()

    run_teardown = run.add_plugin(id="run_teardown", seq_num=2)
    run_teardown.start()
    run_teardown.stop()
    run.stop(num_tasks=1)
    return run


# The testcases are the sections the tallies count: plugins and a section without
# a result are written in their suite's output instead.
EVERY_KIND_CASES = [
    ("t1", "common_setup", None),
    ("t1", "tc_passed", None),
    ("t1", "tc_passx", None),
    ("t1", "tc_failed", ("failure", "failed reason", "failed")),
    ("t1", "tc_errored", ("error", "errored reason", "errored")),
    ("t1", "tc_aborted", ("error", "aborted reason", "aborted")),
    ("t1", "tc_blocked", ("skipped", "blocked reason", None)),
    ("t1", "tc_skipped", ("skipped", "skipped", None)),
    ("t1", "prepare", None),
    ("t1", "common_cleanup", None),
]


def test_every_result_kind_reads_back_as_its_ci_outcome():
    run = every_kind_run()
    xml = read_back(run.dump_junit())

    assert cases_of(xml) == EVERY_KIND_CASES
    assert [(suite.name, suite_counts(suite)) for suite in xml] == [
        ("run_setup", (0, 0, 0, 0)),
        ("t1", (10, 1, 2, 2)),
        ("run_teardown", (0, 0, 0, 0)),
    ]
    tally = run.summary
    assert (xml.name, xml.tests, xml.failures, xml.errors, xml.skipped) == (
        "job", tally.total, tally["failed"], tally["errored"] + tally["aborted"],
        tally["skipped"] + tally["blocked"]) == ("job", 10, 1, 2, 2)
    assert {suite.hostname for suite in xml} == {"lab-3"}
    # junitparser's own recount from the testcases agrees with what was written.
    written = (xml.tests, xml.failures, xml.errors, xml.skipped)
    xml.update_statistics()
    assert (xml.tests, xml.failures, xml.errors, xml.skipped) == written
    # What is not a testcase is still shown, with its result, in its suite's output.
    outputs = {suite.name: validated(run.dump_junit()).find(f"testsuite[@name='{suite.name}']/system-out")
               for suite in xml}
    assert outputs["run_setup"].text.startswith("Plugin run_setup: failed: no testbed, ")
    assert "  Section load: failed: no testbed\n" in outputs["run_setup"].text
    assert "Plugin collect: aborted: disk full, " in outputs["t1"].text
    assert "Testcase tc_unfinished: no result" in outputs["t1"].text
    assert outputs["run_teardown"].text.startswith("Plugin run_teardown: passed")


def test_a_written_file_is_read_by_junitparser(tmp_path):
    path = tmp_path / "junit.xml"
    path.write_text(every_kind_run().dump_junit(), encoding="utf-8")
    xml = junitparser.JUnitXml.fromfile(str(path))
    assert cases_of(xml) == EVERY_KIND_CASES


def test_an_exception_gives_the_error_its_class_and_traceback():
    run = Runfold(id="job", seq_num=0)
    with run.add_task(id="t1", seq_num=1) as task:
        with pytest.raises(TimeoutError):
            with task.add_section(id="tc1", seq_num=1, type="Testcase"):
                raise TimeoutError("no session")
        task.add_section(id="tc2", seq_num=2, type="Testcase").stop(
            result=TestResult("failed", "plain", {"traceback": 7}))
    xml = read_back(run.dump_junit())
    errored, failed = [case.result[0] for suite in xml for case in suite]
    assert (errored._tag, errored.message, errored.type) == ("error", "no session", "TimeoutError")
    assert errored.text.startswith("Traceback (most recent call last):")
    assert errored.text.endswith("TimeoutError: no session\n")
    # data that is not an exception's keeps the result's name as the type, and no body
    assert (failed._tag, failed.type, failed.text) == ("failure", "failed", None)


def cycled_run(num_tasks=3, testcases=14):
    """Tasks shaped like a real job, step results cycling through every kind."""
    run = Runfold(id="job", seq_num=0)
    run.start()
    tally = 0
    for t in range(num_tasks):
        task = run.add_task(id=f"task{t}", seq_num=t)
        task.start()
        plugin = task.add_plugin(id="collect", seq_num=0)
        plugin.start()
        plugin.add_section(id="fetch", seq_num=0).stop(
            result=TestResult(RESULT_NAMES[t % len(RESULT_NAMES)]))
        plugin.stop()
        for c in range(testcases):
            testcase = task.add_section(id=f"tc{c}", seq_num=c + 1, type="Testcase")
            testcase.start()
            for s in range(2):
                step = testcase.add_section(id=f"step{s}", seq_num=s, type="Step")
                step.start()
                step.stop(result=TestResult(RESULT_NAMES[tally % len(RESULT_NAMES)]))
                tally += 3
            testcase.stop()
        task.stop()
    run.stop(num_tasks=num_tasks)
    return run


def test_suite_counts_agree_with_the_rolled_up_tallies():
    run = cycled_run()
    xml = read_back(run.dump_junit())
    for task, suite in zip(run.tasks, xml):
        tally = task.summary
        assert suite_counts(suite) == (
            tally.total, tally["failed"], tally["errored"] + tally["aborted"],
            tally["skipped"] + tally["blocked"])
    assert xml.tests == run.summary.total == sum(len(task.sections) - 1 for task in run.tasks)


# --- the readable output of a testcase ----------------------------------------------------

def test_steps_results_details_and_log_positions_go_into_system_out():
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    testcase = task.add_section(id="tc1", seq_num=0, type="Testcase")
    testcase.update({"description": "check the link\nboth ways", "details": ["first try"]})
    testcase.runtime = 2.5
    testcase.logs = {"file": "t1.log", "begin": 1000, "size": 500}
    step = testcase.add_section(id="step0", seq_num=0, type="Step")
    step.update({"details": ["sent 3 packets", 42]})
    step.logs = {"file": "t1.log", "begin": 1200, "size": -1}
    step.runtime = 0.25
    step.stop(result=TestResult("failed", reason="lost 1", data={"lost": 1}))
    nested = step.add_section(id="retry", seq_num=0, type="Step")
    nested.stop(result=TestResult("passx", reason="known flake"))

    (case,) = [case for suite in read_back(run.dump_junit()) for case in suite]
    assert case.system_out == (
        "Testcase tc1: failed: lost 1, 2.500 s\n"
        "  description: check the link\n"
        "               both ways\n"
        "  detail: first try\n"
        "  result data: {'lost': 1}\n"
        "  log: t1.log, from byte 1000, 500 bytes\n"
        "  Step step0: failed: lost 1, 0.250 s\n"
        "    detail: sent 3 packets\n"
        "    detail: 42\n"
        "    result data: {'lost': 1}\n"
        "    log: t1.log, from byte 1200, to its end\n"
        "    Step retry: passx: known flake\n"
    )


def test_the_whole_document_of_a_small_run():
    run = Runfold(id="job", seq_num=0)
    run.update({"host": "lab-3", "runtime": 3.0})
    task = run.add_task(id="t1", seq_num=1)
    task.starttime = datetime.datetime(2021, 6, 1, 10, 20, 30, 123456)
    task.runtime = 1.0005
    task.add_detail("seed 7")
    testcase = task.add_section(id="tc1", seq_num=0, type="Testcase")
    testcase.runtime = 0.5
    testcase.stop(result=TestResult("failed", reason='said "no" & <quit>'))
    assert run.dump_junit() == (
        '<?xml version="1.0"?>\n'
        '<testsuites name="job" tests="1" failures="1" errors="0" skipped="0" time="3.000">\n'
        '  <testsuite name="t1" tests="1" failures="1" errors="0" skipped="0" time="1.000"'
        ' timestamp="2021-06-01T10:20:30" hostname="lab-3">\n'
        '    <testcase classname="t1" name="tc1" time="0.500">\n'
        '      <failure message="said &quot;no&quot; &amp; &lt;quit&gt;" type="failed"/>\n'
        '      <system-out>Testcase tc1: failed: said "no" &amp; &lt;quit&gt;, 0.500 s\n'
        '</system-out>\n'
        '    </testcase>\n'
        '    <system-out>detail: seed 7\n'
        '</system-out>\n'
        '  </testsuite>\n'
        '</testsuites>\n'
    )


# --- hostile text ---------------------------------------------------------------------------

LEGACY_CONTROLS = "".join(map(chr, range(9))) + "\x1b"
# Characters XML cannot hold beyond the legacy set, with the escape written for each.
OTHER_UNHOLDABLE = [("\x0b", "\\x0b"), ("\x0c", "\\x0c"), ("\x0e", "\\x0e"), ("\x1f", "\\x1f"),
                    ("\ufffe", "\\ufffe"), ("\uffff", "\\uffff")]
MARKUP = ' ]]> "double" \'single\' <tag a="1"> &amp; tab\there cr\rlf\n '
NON_ASCII = "é 中文 😀 \x7f \x85"


def hostile_run(text):
    run = Runfold(id="job", seq_num=0)
    run.update({"name": text, "host": text})
    task = run.add_task(id=text, seq_num=1)
    task.update({"name": text})
    testcase = task.add_section(id="tc", seq_num=0, type="Testcase")
    testcase.update({"name": text})
    testcase.stop(result=TestResult("failed", reason=text))
    return run


@pytest.mark.parametrize("text, expected", [
    pytest.param(LEGACY_CONTROLS + "\ud800\udfff", vestrel.escape(LEGACY_CONTROLS + "\ud800\udfff"),
                 id="the legacy escapes"),
    *[pytest.param(f"a{ch}b", f"a{escaped}b", id=f"U+{ord(ch):04X}") for ch, escaped in OTHER_UNHOLDABLE],
    pytest.param(MARKUP, MARKUP, id="markup and white space"),
    pytest.param(NON_ASCII, NON_ASCII, id="non-ASCII"),
])
def test_hostile_text_in_attributes_reads_back_escaped_the_legacy_way(text, expected):
    xml = read_back(hostile_run(text).dump_junit())
    (suite,) = xml
    (case,) = suite
    assert (xml.name, suite.name, suite.hostname) == (expected, expected, expected)
    assert (case.classname, case.name, case.result[0].message) == (expected, expected, expected)


def as_shown(text):
    """`text` as the document shows it: escaped by the legacy escape(), and the
    other characters XML cannot hold in the same form."""
    unholdable = {chr(c) for c in range(0x20) if chr(c) not in "\t\n\r"} | {"\ufffe", "\uffff"}
    return "".join(ch if ch not in unholdable else
                   f"\\x{ord(ch):02x}" if ord(ch) < 0x100 else f"\\u{ord(ch):04x}"
                   for ch in vestrel.escape(text))


@given(st.text(st.characters(exclude_categories=()), min_size=1))
def test_any_text_reads_back_as_shown(text):
    xml = read_back(hostile_run(text).dump_junit())
    (case,) = [case for suite in xml for case in suite]
    assert (xml.name, case.classname, case.name, case.result[0].message) == (as_shown(text),) * 4


def test_hostile_text_in_system_out_reads_back_escaped():
    text = LEGACY_CONTROLS + "\x0b ]]> <&> \"q\" é 😀 \ud800 cr\r end"
    run = hostile_run("tc")
    testcase = run.tasks[0].sections[0]
    testcase.update({"details": [text, "two\nlines"]})
    (case,) = [case for suite in read_back(run.dump_junit()) for case in suite]
    detail_lines = [line for line in case.system_out.split("\n") if line.startswith("  detail")]
    assert detail_lines[0] == "  detail: " + vestrel.escape(text).replace("\x0b", "\\x0b")
    assert case.system_out.endswith("  detail: two\n          lines\n")


# --- an empty run and other shapes -----------------------------------------------------------

def test_an_empty_run_is_a_valid_document_without_suites():
    run = Runfold(id="job", seq_num=0)
    text = run.dump_junit()
    assert text == ('<?xml version="1.0"?>\n'
                    '<testsuites name="job" tests="0" failures="0" errors="0" skipped="0"/>\n')
    xml = read_back(text)
    assert (list(xml), xml.tests) == ([], 0)


def test_a_task_without_sections_is_an_empty_suite():
    run = Runfold(id="job", seq_num=0)
    run.add_task(id="t1", seq_num=1)
    xml = read_back(run.dump_junit())
    assert [(suite.name, suite_counts(suite), list(suite)) for suite in xml] == [("t1", (0, 0, 0, 0), [])]


@pytest.mark.parametrize("runtime, time", [
    (1.23456, "1.235"), (0, "0.000"), (2, "2.000"), (1e-05, "0.000"), (1e17, "100000000000000000.000"),
    (True, None), (float("nan"), None), (float("inf"), None), (10 ** 400, None), ("fast", None),
    (None, None),
])
def test_time_is_a_decimal_of_seconds_or_left_out(runtime, time):
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    testcase = task.add_section(id="tc", seq_num=0)
    testcase.result, testcase.runtime = Passed, runtime
    case = validated(run.dump_junit()).find("testsuite/testcase")
    assert case.get("time") == time


@pytest.mark.parametrize("starttime, timestamp", [
    (datetime.datetime(2021, 6, 1, 10, 20, 30, 123456), "2021-06-01T10:20:30"),
    (datetime.datetime(2021, 6, 1, 10, 20, 30,
                       tzinfo=datetime.timezone(datetime.timedelta(hours=-5, minutes=-30))),
     "2021-06-01T10:20:30-05:30"),
    (datetime.datetime(999, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc), "0999-01-02T03:04:05+00:00"),
    (datetime.date(2021, 6, 1), None),
    ("2021-06-01", None),
    (None, None),
])
def test_timestamp_is_iso_8601_to_the_second_or_left_out(starttime, timestamp):
    run = Runfold(id="job", seq_num=0)
    run.add_task(id="t1", seq_num=1).starttime = starttime
    assert validated(run.dump_junit()).find("testsuite").get("timestamp") == timestamp


def test_ids_names_and_results_of_any_kind_are_written_by_their_text():
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id=7, seq_num=1)
    stand_in = types.SimpleNamespace(id="tc", name=8, result="FAILED", sections=[])
    task.sections.append(stand_in)
    task.add_section(id="weird", seq_num=1).result = types.SimpleNamespace(value="odd")
    xml = read_back(run.dump_junit())
    assert cases_of(xml)[0] == ("7", "8", ("failure", "failed", "failed"))
    # A result the framework does not name never passes.
    assert cases_of(xml)[1][2][0] == "error"


@pytest.mark.parametrize("number", [1.5, 0.1, -0.0, 1e16, 1e-5, 1.2345678901234568e+17, 5e-324,
                                    float("nan"), float("inf"), -float("inf")])
def test_float_ids_are_written_as_str_writes_them(number):
    run = Runfold(id="job", seq_num=0)
    run.add_task(id=number, seq_num=1).add_section(id=number, seq_num=1).result = Passed
    suite = validated(run.dump_junit()).find("testsuite")
    assert suite.get("name") == suite.find("testcase").get("name") == str(number)


def test_counts_describe_the_testcases_written_even_if_writing_changes_the_tree():
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)

    class Meddling:
        def __str__(self):
            task.sections.clear()
            return "meddled"

    first = task.add_section(id="tc1", seq_num=0)
    first.add_detail(Meddling())
    first.result = Passed
    task.add_section(id="tc2", seq_num=1).stop(result=TestResult("failed"))
    (suite,) = read_back(run.dump_junit())
    assert ([case.name for case in suite], suite_counts(suite)) == (["tc1", "tc2"], (2, 1, 0, 0))


# --- where the method lives and how it fails ---------------------------------------------------

def test_only_the_run_root_offers_dump_junit():
    run = Runfold(id="job", seq_num=0)
    task = run.add_task(id="t1", seq_num=1)
    assert not hasattr(task, "dump_junit")
    assert not hasattr(task.add_section(id="s", seq_num=0), "dump_junit")
    with pytest.raises(TypeError, match="needs a Runfold"):
        Runfold.dump_junit(task)

    class NightlyRun(Runfold):
        pass

    assert "<testsuites" in NightlyRun(id="job", seq_num=0).dump_junit()


def test_a_child_without_name_or_id_is_refused_with_attribute_error():
    run = Runfold(id="job", seq_num=0)
    run.add_task(id="t1", seq_num=1).sections.append(object())
    with pytest.raises(AttributeError, match="id"):
        run.dump_junit()


@pytest.mark.parametrize("shape", ["deep", "cycle"])
def test_too_deep_or_circular_sections_raise_recursion_error(shape):
    run = Runfold(id="job", seq_num=0)
    section = run.add_task(id="t1", seq_num=1).add_section(id="tc", seq_num=0)
    if shape == "cycle":
        section.sections.append(section)
    else:
        # Past the recursion limit, and past the fixed C limit that counts
        # native levels from 3.12 on (10,000 on 3.13).
        for level in range(sys.getrecursionlimit() + 10_000):
            section = section.add_section(id=f"s{level}", seq_num=0)
    with pytest.raises(RecursionError):
        run.dump_junit()


def test_dumping_leaves_the_tree_as_it_was():
    run = every_kind_run()
    before = run.dump_json()
    run.dump_junit()
    assert run.dump_json() == before
    assert run.tasks[1].sections[0].result == TestResult("aborted", reason="disk full")
    assert Aborted.reason is None


# --- what CI servers show beside the outcomes -------------------------------------------------

@pytest.mark.parametrize("xref, attributes", [
    ({"file": "/scripts/bgp.py", "line": 42}, {"file": "/scripts/bgp.py", "line": "42"}),
    ({"file": "/scripts/bgp.py"}, {"file": "/scripts/bgp.py"}),
    ({"file": "/scripts/bgp.py", "line": -1}, {"file": "/scripts/bgp.py"}),  # the legacy "no line"
    ({"file": "/scripts/bgp.py", "line": "42"}, {"file": "/scripts/bgp.py"}),
    ({"file": "", "line": 3}, {}),
    ({"line": 3}, {}),
    (None, {}),
])
def test_a_testcase_names_its_source_from_its_xref(xref, attributes):
    run = Runfold(id="job", seq_num=0)
    testcase = run.add_task(id="t1", seq_num=1).add_section(id="tc", seq_num=0)
    testcase.update({"xref": xref})
    testcase.result = Passed
    case = validated(run.dump_junit()).find("testsuite/testcase")
    assert {key: case.get(key) for key in ("file", "line") if case.get(key) is not None} == attributes


def test_properties_are_the_runs_extra_and_the_tasks_parameters_and_the_run_has_a_timestamp():
    run = Runfold(id="job", seq_num=0)
    run.start(testbed="lab-3", release={"train": "r7"})
    run.starttime = datetime.datetime(2021, 6, 1, 10, 20, 30, 5)
    task = run.add_task(id="t1", seq_num=1)
    task.start(parameters={"vlan": 10, "peer": "a&b"})
    bare = run.add_task(id="t2", seq_num=2)
    bare.start()
    document = validated(run.dump_junit())
    assert document.get("timestamp") == "2021-06-01T10:20:30"
    properties = [[(p.get("name"), p.get("value")) for p in suite.iterfind("properties/property")]
                  for suite in document.iterfind("testsuite")]
    run_extra = [("testbed", "lab-3"), ("release", "{'train': 'r7'}")]
    assert properties == [run_extra + [("vlan", "10"), ("peer", "a&b")], run_extra]
    # junitparser reads them as the suite's properties.
    (first, _) = read_back(run.dump_junit())
    assert {p.name: p.value for p in first.properties()}["peer"] == "a&b"


# --- documents split for CI limits ----------------------------------------------------------

@pytest.mark.parametrize("bounds", [
    {"max_cases": 1}, {"max_cases": 7}, {"max_cases": 14}, {"max_cases": 10 ** 30},
    {"max_bytes": 4000}, {"max_bytes": 20000}, {"max_cases": 5, "max_bytes": 6000},
])
def test_split_documents_hold_the_run_within_their_bounds(bounds):
    run = cycled_run()
    whole = read_back(run.dump_junit())
    parts = [read_back(text) for text in run.dump_junit(**bounds)]
    texts = run.dump_junit(**bounds)
    # Together they hold every testcase once, in order, and their counts add up to the tallies.
    assert [case for part in parts for case in cases_of(part)] == cases_of(whole)
    totals = [sum(getattr(part, key) for part in parts) for key in ("tests", "failures", "errors", "skipped")]
    assert totals == [whole.tests, whole.failures, whole.errors, whole.skipped]
    for part in parts:
        assert [sum(suite_counts(suite)[i] for suite in part) for i in range(4)] == \
               [part.tests, part.failures, part.errors, part.skipped]
    # Each within its bounds (every testcase here is far smaller than the byte bound).
    assert all(part.tests <= bounds.get("max_cases", part.tests) for part in parts)
    assert all(len(text.encode()) <= bounds.get("max_bytes", len(text.encode())) for text in texts)
    needs_parts = (bounds.get("max_cases", whole.tests) < whole.tests
                   or bounds.get("max_bytes", 10 ** 9) < len(run.dump_junit().encode()))
    assert (len(parts) > 1) == needs_parts


def test_a_split_without_bounds_is_the_one_document():
    run = every_kind_run()
    assert run.dump_junit(max_cases=None, max_bytes=None) == run.dump_junit()
    assert run.dump_junit(max_cases=100) == [run.dump_junit()]
    empty = Runfold(id="job", seq_num=0)
    assert empty.dump_junit(max_cases=1) == [empty.dump_junit()]


@pytest.mark.parametrize("bounds, error", [
    ({"max_cases": 0}, ValueError), ({"max_bytes": -5}, ValueError), ({"max_cases": 2.5}, TypeError),
    ({"max_cases": True}, TypeError), ({"max_bytes": "1M"}, TypeError),
])
def test_bad_split_bounds_are_refused(bounds, error):
    with pytest.raises(error, match="dump_junit"):
        every_kind_run().dump_junit(**bounds)
