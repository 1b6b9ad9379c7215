"""The legacy report library stand-in: its objects and the documents it renders."""

import datetime
import sys
import xml.dom.minidom
import xml.etree.ElementTree as ET
from xml.parsers.expat import ExpatError

import pytest

from orvex.kelvar.runfold import Runfold
from orvex.kelvar.testscript import TestScript
from orvex.kelvar.toplevel.kelvar_top import Kelvar
from orvex.results import ResultCounter

T0 = datetime.datetime(2026, 1, 5, 10, 0, 0, 250000)


def at(seconds):
    return T0 + datetime.timedelta(seconds=seconds)


def fill_times(record, start, stop):
    record.starttime, record.stoptime = at(start), at(stop)
    record.runtime = datetime.timedelta(seconds=stop - start)


def tally(**counts):
    counter = ResultCounter()
    for name, count in counts.items():
        counter[name] = count
    return counter


@pytest.fixture
def kelvar():
    """A run with two scripts: a common setup (sub-section, nested steps) and a
    testcase (two test sections, nested steps) in the first, nothing in the second."""
    top = Kelvar()
    top.runfold = run = Runfold()
    fill_times(run, 0, 90)
    run.archivefile = "/arch/job.zip"
    info = run.initinfo
    info.jobid, info.name, info.testbed, info.release = "job-7", "nightly", "bed-a", "r1.2"
    info.image, info.submitter, info.user = "img-3", "ann", "bob"
    info.params.cli = "run job.py --x"
    info.olm.path, info.olm.version = "/opt/orvex", "4.1"
    info.hosts.append("host-1")
    info.hosts.append("host-2")
    run.summary.update(tally(passed=3, failed=1))
    run.runinfo.set_args(diag="run note")
    run.zarn.set_args(dnsname="zarn.example", post={"status": "done", "cmd": "go"})

    jobexc = run.jobexecution
    fill_times(jobexc, 0, 90)
    first = TestScript("job.log", None)
    assert jobexc.add_testscript(first, "task-1") is first
    fill_times(first, 1, 60)
    first.initinfo.pargs = "{'level': 2}"
    first.initinfo.description = "first script"
    first.initinfo.logfile.filepath = "job.log"
    first.initinfo.script.name, first.initinfo.script.path = "run1.py", "/a/b"
    first.summary.update(tally(passed=2, failed=1))
    first.runinfo.set_args(diag="script note")

    setup = first.add_testsection(sectionid="commonSetup")
    fill_times(setup, 1, 5)
    setup.extra["description"] = "setup desc"
    setup.xref.file, setup.xref.line = "run1.py", 10
    setup.logfile.filepath = "job.log"
    setup.logfile.attrs.update(begin=0, size=120)
    setup.result.value = "passed"
    sub = setup.add_commonsubsection(name="connect")
    fill_times(sub, 2, 4)
    sub.id.attrs["name"] = "connect"
    sub.id.idtypevalue = "connect"
    sub.description = "sub desc"
    sub_step = sub.add_teststep(id="s1", name="dial")
    sub_step.description = "dial out"
    sub_step.add_teststep(id="s1a", name="retry").result.value = "passed"

    testcase = first.add_testcase(tcid="tc-1", logfilepath="job.log")
    fill_times(testcase, 6, 50)
    tc_info = testcase.initinfo
    tc_info.id.attrs["name"] = "tc-1"
    tc_info.id.idtypevalue = "tc-1"
    tc_info.name = "Testcase One"
    tc_info.swversion = tc_info.hwversion = tc_info.fwversion = tc_info.tstversion = "None"
    tc_info.description = "tc desc"
    tc_info.xref.file, tc_info.xref.line = "run1.py", 40
    tc_info.logfile.filepath = "job.log"
    tc_info.logfile.attrs.update(begin=500, size=-1)
    testcase.result.value = "failed"
    testcase.runinfo.set_args(diag="tc note")
    testcase.extra.update({"owner": "qa", "tags": ["x", {"k": 1}], 7: None, None: False})

    test_a = testcase.add_testsection(sectionid="test_a")
    fill_times(test_a, 7, 20)
    test_a.extra["description"] = "a desc"
    step1 = test_a.add_teststep(id=1, name="outer")
    fill_times(step1, 8, 9)
    step1.description = ""
    step1.index, step1.continue_ = 2, True
    step1.xref.file, step1.xref.line = "run1.py", 55
    step1.logfile.attrs.update(begin=600, size=20)
    step1.extra["limit"] = 4.5
    middle = step1.add_teststep(id="1.1", name="middle")
    middle.add_teststep(id="1.1.1", name="inner").runinfo.set_args(diag="deep note")
    testcase.add_testsection(sectionid="test_b Processor").result.value = "failed"

    second = TestScript(None, None)
    jobexc.add_testscript(second, "task-2")
    second.summary.update(None)
    return top


def reparsed(element):
    """The element after a strict round trip through bytes, as the export does it."""
    rough = ET.tostring(element, encoding="utf-8")
    xml.dom.minidom.parseString(rough)
    return ET.fromstring(rough)


def test_details_document_reflects_every_written_value(kelvar):
    root = reparsed(kelvar.generate_dom())
    assert root.tag == "resultsDetails"
    run = root.find("runfold")
    assert run.findtext("starttime") == "2026-01-05 10:00:00.250000"
    assert run.findtext("stoptime") == "2026-01-05 10:01:30.250000"
    assert run.findtext("runtime") == "90"
    assert run.findtext("archivefile") == "/arch/job.zip"
    info = run.find("initinfo")
    assert [(child.tag, child.text) for child in info][:7] == [
        ("jobid", "job-7"), ("name", "nightly"), ("testbed", "bed-a"), ("release", "r1.2"),
        ("image", "img-3"), ("submitter", "ann"), ("user", "bob")]
    assert info.findtext("params/cli") == "run job.py --x"
    assert (info.findtext("olm/path"), info.findtext("olm/version")) == ("/opt/orvex", "4.1")
    assert [host.text for host in info.findall("hosts/host")] == ["host-1", "host-2"]
    assert run.find("summary/results").attrib["total"] == "4"
    assert [diag.text for diag in run.findall("runinfo/diag")] == ["run note"]
    zarn = run.find("zarn")
    assert zarn.findtext("dnsname") == "zarn.example"
    assert zarn.find("attributes") is None
    assert [(entry.get("key"), entry.text) for entry in zarn.findall("post/entry")] == [
        ("status", "done"), ("cmd", "go")]

    jobexc = run.find("jobexecution")
    assert jobexc.findtext("runtime") == "90"
    first, second = jobexc.findall("testscript")
    assert (first.get("id"), second.get("id")) == ("task-1", "task-2")
    assert first.findtext("runtime") == "59"
    assert first.findtext("initinfo/pargs") == "{'level': 2}"
    assert first.findtext("initinfo/description") == "first script"
    assert first.findtext("initinfo/logfile") == "job.log"
    assert first.find("initinfo/script").attrib == {"name": "run1.py", "path": "/a/b"}
    assert first.find("summary/results").get("failed") == "1"
    assert first.findtext("runinfo/diag") == "script note"
    assert [child.tag for child in first if child.tag in ("testsection", "testcase")] == [
        "testsection", "testcase"]

    setup = first.find("testsection")
    assert setup.get("sectionid") == "commonSetup"
    assert setup.findtext("runtime") == "4"
    assert setup.find("xref").attrib == {"file": "run1.py", "line": "10"}
    assert setup.find("logfile").attrib == {"begin": "0", "size": "120"}
    assert setup.findtext("logfile") == "job.log"
    assert setup.findtext("result") == "passed"
    assert setup.find("extra/entry").attrib == {"key": "description"}
    assert setup.findtext("extra/entry") == "setup desc"
    sub = setup.find("commonsubsection")
    assert sub.find("id").attrib == {"name": "connect"} and sub.findtext("id") == "connect"
    assert (sub.findtext("name"), sub.findtext("description")) == ("connect", "sub desc")
    sub_step = sub.find("teststep")
    assert sub_step.attrib == {"id": "s1", "name": "dial"}
    assert sub_step.findtext("description") == "dial out"
    assert sub_step.find("teststep").attrib == {"id": "s1a", "name": "retry"}
    assert sub_step.findtext("teststep/result") == "passed"

    testcase = first.find("testcase")
    assert testcase.attrib == {"tcid": "tc-1", "logfilepath": "job.log"}
    assert testcase.findtext("runtime") == "44"
    tc_info = testcase.find("initinfo")
    assert tc_info.find("id").attrib == {"name": "tc-1"} and tc_info.findtext("id") == "tc-1"
    assert [tc_info.findtext(name) for name in (
        "name", "swversion", "hwversion", "fwversion", "tstversion", "description")] == [
        "Testcase One", "None", "None", "None", "None", "tc desc"]
    assert tc_info.find("xref").attrib == {"file": "run1.py", "line": "40"}
    assert tc_info.find("logfile").attrib == {"begin": "500", "size": "-1"}
    assert testcase.findtext("result") == "failed"
    assert testcase.findtext("runinfo/diag") == "tc note"
    owner, tags, seven, none = testcase.findall("extra/entry")
    assert (owner.get("key"), owner.text) == ("owner", "qa")
    assert (seven.get("key"), seven.text, none.get("key"), none.text) == ("7", None, "None", "false")
    assert [item.text for item in tags.findall("item")] == ["x", None]
    assert tags.find("item/entry").attrib == {"key": "k"} and tags.findtext("item/entry") == "1"

    test_a, test_b = testcase.findall("testsection")
    assert (test_a.get("sectionid"), test_b.get("sectionid")) == ("test_a", "test_b Processor")
    assert test_a.findtext("extra/entry") == "a desc"
    assert test_b.findtext("result") == "failed"
    step1 = test_a.find("teststep")
    assert step1.attrib == {"id": "1", "name": "outer"}
    assert [step1.findtext(name) for name in ("runtime", "description", "index", "continue")] == [
        "1", "", "2", "true"]
    assert step1.find("xref").attrib == {"file": "run1.py", "line": "55"}
    assert step1.find("logfile").attrib == {"begin": "600", "size": "20"}
    assert step1.findtext("extra/entry") == "4.5"
    inner = step1.find("teststep/teststep")
    assert inner.attrib == {"id": "1.1.1", "name": "inner"}
    assert inner.findtext("runinfo/diag") == "deep note"


def test_every_text_and_attribute_is_str(kelvar):
    for element in kelvar.generate_dom().iter():
        assert element.text is None or type(element.text) is str, element.tag
        assert all(type(key) is str and type(value) is str
                   for key, value in element.attrib.items()), element.tag


@pytest.mark.parametrize("value, text", [
    (2, "2"),
    (-1.5, "-1.5"),
    (True, "true"),
    (False, "false"),
    (datetime.datetime(2026, 1, 5, 10, 0, 0, 250000), "2026-01-05 10:00:00.250000"),
    (datetime.datetime(2026, 1, 5, 10, 0), "2026-01-05 10:00:00"),
    (datetime.timedelta(minutes=2, seconds=1), "121"),
    (datetime.timedelta(seconds=-3), "-3"),
    (datetime.timedelta(days=1), "86400"),
    ("é <&> \\x1b", "é <&> \\x1b"),
    (None, None),
])
def test_field_values_become_texts(value, text):
    top = Kelvar()
    top.runfold = Runfold()
    script = top.runfold.jobexecution.add_testscript(TestScript(), "t")
    step = script.add_testcase(tcid="tc").add_testsection(sectionid="s") \
        .add_teststep(id="st", name=value)
    step.index = value
    rendered = reparsed(top.generate_dom()).find(".//testsection/teststep")
    assert rendered.findtext("index") == text
    assert rendered.get("name") == text


def test_text_is_written_as_it_stands_so_a_strict_reader_rejects_forbidden_characters(kelvar):
    testcase = kelvar.runfold.jobexecution.children[0].children[1]
    testcase.initinfo.description = "tab\there, vt\x0bthere"
    document = kelvar.generate_dom()
    rendered = document.find(".//testcase/initinfo/description")
    assert rendered.text == "tab\there, vt\x0bthere"
    with pytest.raises(ExpatError):
        xml.dom.minidom.parseString(ET.tostring(document, encoding="utf-8"))


def results_of(summary):
    parent = ET.Element("jobSummary")
    summary.generate_resultsonly_dom(parent)
    (results,) = list(parent)
    assert results.tag == "results"
    return results


def test_summary_gives_the_counts_of_the_tally():
    summary = Runfold().summary
    summary.update(tally(passed=3, passx=1, failed=2, skipped=1, none=1))
    results = results_of(summary)
    assert results.attrib == {"passed": "3", "passx": "1", "failed": "2", "errored": "0",
                              "aborted": "0", "blocked": "0", "skipped": "1", "total": "8",
                              "success_rate": "50.00"}
    assert [(count.get("name"), count.text) for count in results] == [("none", "1")]


def test_summary_update_replaces_the_counts_it_names_and_ignores_derived_ones():
    summary = TestScript().summary
    summary.update(tally(passed=3, failed=2))
    summary.update({"failed": 1, "total": 99, "success_rate": 1.0})
    results = results_of(summary)
    assert (results.get("passed"), results.get("failed"), results.get("total")) == ("3", "1", "4")
    assert results.get("success_rate") == "75.00"


def test_summary_of_a_none_tally_is_all_zero_and_a_non_tally_is_refused():
    summary = Runfold().summary
    summary.update(None)
    results = results_of(summary)
    assert set(results.attrib.values()) == {"0", "0.00"}
    assert len(results) == 0
    with pytest.raises(TypeError, match="result tally or None"):
        summary.update(5)


def test_host_list_appends_one_host_element_per_host():
    hosts = Runfold().initinfo.hosts
    parent = ET.Element("jobSummary")
    hosts.generate_dom(parent)
    assert len(hosts) == 0 and len(parent) == 0
    hosts.append("h1")
    hosts.append("h2")
    hosts.generate_dom(parent)
    assert len(hosts) == 2
    assert [(host.tag, host.text) for host in parent] == [("host", "h1"), ("host", "h2")]


def test_simple_elements_hold_one_field_each():
    run = Runfold()
    fill_times(run, 0, 3)
    run.initinfo.testbed, run.initinfo.user = "bed-a", "bob"
    parent = ET.Element("jobSummary")
    for name in ("starttime", "stoptime", "runtime"):
        run.generate_simple_elt_dom(parent, name)
    for name in ("testbed", "release", "submitter", "user"):
        run.initinfo.generate_simple_elt_dom(parent, name)
    assert [(child.tag, child.text) for child in parent] == [
        ("starttime", "2026-01-05 10:00:00.250000"), ("stoptime", "2026-01-05 10:00:03.250000"),
        ("runtime", "3"), ("testbed", "bed-a"), ("release", None), ("submitter", None),
        ("user", "bob")]
    with pytest.raises(ValueError, match="no simple field 'summary'"):
        run.generate_simple_elt_dom(parent, "summary")
    with pytest.raises(ValueError, match="no simple field 'hosts'"):
        run.initinfo.generate_simple_elt_dom(parent, "hosts")


def test_zarn_keeps_only_the_options_given():
    zarn = Runfold().zarn
    zarn.set_args()
    assert zarn.options == {}
    zarn.set_args(post={"cmd": "go"})
    zarn.set_args(attributes={"a": 1})
    assert zarn.options == {"post": {"cmd": "go"}, "attributes": {"a": 1}}
    assert (zarn.dnsname, zarn.attributes, zarn.post) == (None, {"a": 1}, {"cmd": "go"})
    with pytest.raises(TypeError, match="colour"):
        zarn.set_args(colour="red")
    assert "colour" not in zarn.options


def test_kelvar_without_a_run_record_renders_an_empty_document():
    assert ET.tostring(Kelvar().generate_dom()) == b"<resultsDetails />"


def test_steps_nested_past_the_recursion_limit_still_render():
    depth = sys.getrecursionlimit() + 200
    top = Kelvar()
    top.runfold = Runfold()
    script = top.runfold.jobexecution.add_testscript(TestScript(), "t")
    step = script.add_testcase(tcid="tc").add_testsection(sectionid="s").add_teststep(0, "s0")
    for level in range(1, depth):
        step = step.add_teststep(level, f"s{level}")
    step.description = "deepest"
    element = top.generate_dom().find(".//testsection/teststep")
    for level in range(1, depth):
        (element,) = element.findall("teststep")
        assert element.get("id") == str(level)
    assert element.findtext("description") == "deepest"
