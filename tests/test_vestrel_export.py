"""End-to-end export of report trees into ResultsDetails.xml and ResultsSummary.xml."""

import gc
import os
import weakref
import xml.etree.ElementTree as ET
from xml.dom import minidom
from xml.parsers.expat import ExpatError

import pytest

from orvex.reporter.runfold import Runfold
from orvex.reporter.vestrel import Vestrel
from orvex.results import Failed, Passed

# Every test runs on the native writers and on the reference path alike.
pytestmark = pytest.mark.usefixtures("document_path")

SUMMARY_CHILDREN = ["jobName", "image", "results", "starttime", "stoptime", "runtime",
                    "testbed", "release", "submitter", "user", "debugProfile", "host"]


def build_report(logdir, detail="all good"):
    """A finished job: two scripts and a run-level plugin, with common sections,
    testcases, processors and nested steps."""
    job_log = logdir / "job.log"
    job_log.write_text("job starts\n")
    run = Runfold(id="job-42", seq_num=0)
    run.start(name="nightly", host="lab-1", submitter="ci", user="tester",
              cli="orvex run job.py", orvexpath="/opt/orvex", orvexversion="3.3",
              archivefile="job-42.tgz", testbed="tb1", release="r1", image="img-7",
              zarn={"dnsname": "zarn.lab", "status": "done", "cmd": "post"})

    task = run.add_task(id="t1", seq_num=1)
    task.start(testscript="/scripts/net/ping.py", parameters={"count": 3},
               description="ping \x1b[1mhosts", logfile=str(job_log))
    setup = task.add_section(id="common_setup", seq_num=2, type="CommonSetup")
    setup.start(logfile=str(job_log), description="prepare")
    connect = setup.add_section(id="connect", seq_num=3, type="Subsection")
    connect.start()
    step = connect.add_section(id=1, seq_num=4, type="Step")
    step.start(description="log in \x1b[32m", index=1)
    substep = step.add_section(id="pw", seq_num=5, type="Step")
    substep.start()
    substep.stop(result=Passed)
    step.stop(result=Passed)
    config = connect.add_section(id="cfg", seq_num=6, type="ConfigProcessor")
    config.start()
    config.stop(result=Passed)
    connect.stop(result=Passed)
    with open(job_log, "a") as f:
        f.write("setup done\n")
    setup.stop(result=Passed)

    testcase = task.add_section(id="tc_ping", seq_num=7, type="Testcase")
    testcase.start(xref={"file": "ping.py", "line": 12})
    pre = testcase.add_section(id="pre", seq_num=8, type="PreProcessor")
    pre.start()
    pre.stop(result=Passed)
    test = testcase.add_section(id="test", seq_num=9, type="TestSection")
    test.start(description="the test")
    test.add_detail(detail)
    check = test.add_section(id=1, seq_num=10, type="Step")
    check.start()
    check.stop(result=Failed)
    test.stop(result=Failed)
    testcase.stop(result=Failed)
    cleanup = task.add_section(id="common_cleanup", seq_num=11, type="CommonCleanup")
    cleanup.start()
    cleanup.stop(result=Passed)
    task.stop()

    second = run.add_task(id="t2", seq_num=12)
    second.start(testscript="smoke.py")
    tc = second.add_section(id="tc_smoke", seq_num=13, type="Testcase")
    tc.start()
    tc.stop(result=Passed)
    second.stop()

    plugin = run.add_plugin(id="results_plugin", seq_num=14)
    plugin.start()
    plugin.stop()
    run.stop(num_tasks=2)
    return run


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8")


def pretty(element):
    return minidom.parseString(ET.tostring(element, encoding="utf-8")).toprettyxml(indent="  ")


@pytest.fixture
def report(tmp_path):
    logs = tmp_path / "logs"
    logs.mkdir()
    return build_report(logs)


@pytest.fixture
def out(tmp_path):
    path = tmp_path / "out"
    path.mkdir()
    return path


def test_export_writes_both_files(report, out):
    writer = Vestrel(str(out), report)
    assert writer.generate_xml(None, {}) is None
    assert sorted(os.listdir(out)) == ["ResultsDetails.xml", "ResultsSummary.xml"]

    details_text = read(out / "ResultsDetails.xml")
    assert details_text == pretty(writer.kelvar.generate_dom())
    details = ET.fromstring(details_text.encode("utf-8"))
    scripts = details.findall("runfold/jobexecution/testscript")
    assert [s.get("id") for s in scripts] == ["t1", "t2", "results_plugin"]
    t1 = scripts[0]
    assert [(c.tag, c.get("sectionid") or c.get("tcid")) for c in t1
            if c.tag in ("testsection", "testcase")] == [
        ("testsection", "commonSetup"), ("testcase", "tc_ping"), ("testsection", "commonCleanup")]
    assert t1.find("initinfo/script").attrib == {"name": "ping.py", "path": "/scripts/net"}
    assert t1.findtext("initinfo/description") == "ping \\x1b[1mhosts"
    sub = t1.find("testsection/commonsubsection")
    steps = sub.findall("teststep")
    assert [(s.get("id"), s.get("name")) for s in steps] == [("1", "1"), ("cfg cfg", "cfg")]
    assert steps[0].findtext("description") == "log in \\x1b[32m"
    assert steps[0].findtext("index") == "1"
    assert [s.get("id") for s in steps[0].findall("teststep")] == ["pw"]
    tc = t1.find("testcase")
    assert [s.get("sectionid") for s in tc.findall("testsection")] == ["pre pre", "test"]
    assert tc.find("initinfo/xref").attrib == {"file": "ping.py", "line": "12"}

    summary_text = read(out / "ResultsSummary.xml")
    summary = ET.fromstring(summary_text.encode("utf-8"))
    assert summary.tag == "jobSummary"
    assert list(summary.attrib.items()) == [("archiveFilename", "job-42.tgz"),
                                            ("olmTreePath", "/opt/orvex")]
    assert [c.tag for c in summary] == SUMMARY_CHILDREN
    assert [summary.findtext(tag) for tag in ("jobName", "image", "testbed", "release",
                                              "submitter", "user", "debugProfile", "host")] == [
        "nightly", "img-7", "tb1", "r1", "ci", "tester", "0", "lab-1"]
    results = summary.find("results")
    assert results.get("total") == details.find("runfold/summary/results").get("total")
    assert summary_text.startswith('<?xml version="1.0" ?>\n<jobSummary archiveFilename="job-42.tgz" '
                                   'olmTreePath="/opt/orvex">\n  <jobName>nightly</jobName>\n')
    assert summary_text.endswith("  <debugProfile>0</debugProfile>\n  <host>lab-1</host>\n</jobSummary>\n")


def test_summary_of_a_bare_run(out):
    run = Runfold(id="bare", seq_num=0)
    Vestrel(str(out), run).generate_xml(None, None)
    text = read(out / "ResultsSummary.xml")
    summary = ET.fromstring(text.encode("utf-8"))
    assert list(summary.attrib.items()) == [("archiveFilename", ""), ("olmTreePath", "")]
    assert [c.tag for c in summary] == SUMMARY_CHILDREN
    assert summary[-1].tag == "host" and len(summary.findall("host")) == 1
    assert "  <image/>\n" in text and "  <host/>\n" in text


def test_control_character_left_alone_takes_the_fallback(tmp_path, out):
    logs = tmp_path / "logs"
    logs.mkdir()
    Vestrel(str(out), build_report(logs)).generate_xml(None, {})
    before = {name: (out / name).read_bytes() for name in os.listdir(out)}

    bad = build_report(logs, detail="vertical\x0btab")
    writer = Vestrel(str(out), bad)
    with pytest.raises(ExpatError):
        writer.generate_xml(None, {})
    rough = (out / "xml_rough_string").read_bytes()
    assert rough == ET.tostring(writer.kelvar.generate_dom(), encoding="utf-8")
    assert rough.startswith(b"<resultsDetails>") and b"vertical\x0btab" in rough
    assert {name: (out / name).read_bytes() for name in before} == before


def test_logsdir_ending_in_a_separator(report, out):
    Vestrel(str(out) + os.sep, report).generate_xml(None, {})
    assert sorted(os.listdir(out)) == ["ResultsDetails.xml", "ResultsSummary.xml"]


def test_second_export_uses_a_new_run_record(report, out):
    writer = Vestrel(logsdir=str(out), runfold=report)
    kelvar = writer.kelvar
    writer.generate_xml(None, {})
    first_record = kelvar.runfold
    first = read(out / "ResultsDetails.xml"), read(out / "ResultsSummary.xml")

    writer.generate_xml(client=object(), kwargs={"ignored": True})
    assert writer.kelvar is kelvar and kelvar.runfold is not first_record
    assert (read(out / "ResultsDetails.xml"), read(out / "ResultsSummary.xml")) == first

    extra = report.add_task(id="t3", seq_num=20)
    extra.start()
    extra.stop()
    writer.generate_xml(None, {})
    details = ET.fromstring(read(out / "ResultsDetails.xml").encode("utf-8"))
    assert [s.get("id") for s in details.iter("testscript")] == ["t1", "t2", "results_plugin", "t3"]
    summary = ET.fromstring(read(out / "ResultsSummary.xml").encode("utf-8"))
    assert len(summary.findall("host")) == 1


def test_missing_logsdir_names_the_details_file(report, tmp_path):
    missing = tmp_path / "nowhere"
    with pytest.raises(FileNotFoundError) as caught:
        Vestrel(str(missing), report).generate_xml(None, {})
    # The file that could not be written, with the failed fallback copy noted.
    assert caught.value.filename == str(missing) + "/ResultsDetails.xml"
    (note,) = caught.value.__notes__
    assert "could not be kept either" in note and "/xml_rough_string" in note
    assert not missing.exists()


def test_summary_failure_leaves_the_previous_pair(report, out):
    Vestrel(str(out), report).generate_xml(None, {})
    before = {name: (out / name).read_bytes() for name in os.listdir(out)}
    run = Runfold(id=7, seq_num=0)  # the job name starts as the integer id
    with pytest.raises(TypeError):
        Vestrel(str(out), run).generate_xml(None, {})
    # The new details file was complete, but is not put in place alone.
    assert {name: (out / name).read_bytes() for name in os.listdir(out)} == before


def test_mapping_failure_writes_nothing(report, out):
    report.tasks[0].sections[1].sections[1].details.append(b"not text")
    with pytest.raises(TypeError):
        Vestrel(str(out), report).generate_xml(None, {})
    assert os.listdir(out) == []


def test_subclass_replaces_a_handler(report, out):
    class Renaming(Vestrel):
        def _handle_testcase(self, lgtc, testcase):
            super()._handle_testcase(lgtc, testcase)
            lgtc.initinfo.name = f"renamed {testcase.id}"
            return lgtc

    writer = Renaming(str(out), report)
    writer.generate_xml(None, {})
    assert writer.logsdir == str(out) and writer._runfold is report
    details = ET.fromstring(read(out / "ResultsDetails.xml").encode("utf-8"))
    assert [e.text for e in details.iter("name") if e.text.startswith("renamed")] == [
        "renamed tc_ping", "renamed tc_smoke"]


def test_dropped_writer_in_a_cycle_is_collected(report, out):
    class Marker:
        pass

    writer = Vestrel(str(out), report)
    marker = Marker()
    writer.marker, marker.writer = marker, writer
    ref = weakref.ref(marker)
    del writer, marker
    gc.collect()
    assert ref() is None


def test_files_are_utf8_whatever_the_locale(run_python, out):
    done = run_python(code=f"""
        import locale
        from orvex.reporter.runfold import Runfold
        from orvex.reporter.vestrel import Vestrel
        run = Runfold(id="job", seq_num=0)
        run.start(name="Z\\u00fcrich \\u2713")
        section = run.add_task(id="t", seq_num=1).add_section(id="s", seq_num=2)
        section.add_detail("caf\\u00e9")
        Vestrel({str(out)!r}, run).generate_xml(None, {{}})
        print(locale.getpreferredencoding(False))
        """, env={"LC_ALL": "C", "LANG": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0",
                 "PYTHONIOENCODING": "utf-8"})
    assert done.returncode == 0, done.stderr
    assert "utf" not in done.stdout.lower()  # the platform default really was not UTF-8
    assert "Z\u00fcrich \u2713".encode("utf-8") in (out / "ResultsSummary.xml").read_bytes()
    assert "caf\u00e9".encode("utf-8") in (out / "ResultsDetails.xml").read_bytes()


@pytest.mark.parametrize("module", ["orvex.kelvar.toplevel.kelvar_top", "orvex.kelvar.runfold",
                                    "orvex.kelvar.testscript", "orvex.framework", "orvex.results",
                                    "xml.dom.minidom"])
def test_module_does_not_load_without_its_outside_pieces(run_python, module):
    done = run_python(code=f"""
        import sys
        sys.modules[{module!r}] = None
        try:
            import orvex.reporter.vestrel
        except ImportError as e:
            print("ImportError:", e, "|", repr(e.__cause__))
        """)
    assert done.returncode == 0, done.stderr
    # The loader's ImportError carries ours, naming the missing piece, as its cause.
    assert done.stdout.startswith("ImportError:")
    needs = f"orvex.reporter.vestrel needs the module '{module}'"
    if module.startswith("orvex."):  # a piece of the framework: the error says what to install
        needs += "; install the orvex framework, or where it is absent the stand-ins: " \
                 "pip install orvex-framework-standins"
    assert f"ImportError(\"{needs}\")" in done.stdout
