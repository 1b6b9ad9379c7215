"""The conventions orvex-report keeps as a user meets them through the installed
command: stdin as "-", XML refused by name, summary limits and colour, the
Markdown step summary within its byte bound, the JUnit totals of a job."""

import os
import pathlib
import subprocess
import sys

import junitparser
import pytest

from orvex.reporter import runfold

ENTRY_POINT = pathlib.Path(sys.executable).with_name("orvex-report")
NOT_A_REPORT = "JUnit XML is not a report document this tool reads"


def orvex_report(*args, stdin=None, cwd=None, env=None):
    done = subprocess.run([str(ENTRY_POINT), *map(str, args)], input=stdin, capture_output=True,
                          text=True, cwd=cwd, timeout=120, env=env)
    return done.returncode, done.stdout, done.stderr


def test_version_and_whole_sentence_help():
    status, out, _ = orvex_report("--version")
    assert (status, out.split()[0]) == (0, "orvex-report")
    for command in ("convert", "summary", "merge", "html", "serve"):
        status, out, _ = orvex_report(command, "--help")
        description = out.split("\n\n")[1]
        assert status == 0 and " ".join(description.split()).endswith("."), (command, description)


def test_stdin_is_read_as_a_report(job):
    status, out, err = orvex_report("convert", "-", "--to", "json", stdin=job.dump_yaml())
    assert status == 0 and runfold.load_json(out).dump_yaml() == job.dump_yaml()
    assert err.startswith("warning: stdin is a YAML document, whose runtimes are rounded")
    status, out, _ = orvex_report("summary", "-", "--format", "json", stdin=job.dump_json())
    assert status == 0 and '"failures"' in out


def test_xml_input_is_named_as_what_it_is(job, tmp_path):
    junit = tmp_path / "junit.xml"
    junit.write_text(job.dump_junit())
    for args, stdin in ((["summary", junit], None), (["convert", "-", "--to", "json"], junit.read_text()),
                        (["merge", junit, junit, "-o", tmp_path / "m.json"], None)):
        status, out, err = orvex_report(*args, stdin=stdin)
        assert status == 2 and NOT_A_REPORT in err and err.count("\n") == 1, args


@pytest.mark.parametrize("args, error", [
    (["convert", "missing.json", "--to", "json"], "missing.json: no such file or directory"),
    (["convert", ".", "--to", "json"], ".: is a directory"),
])
def test_operating_system_errors_are_one_readable_line(tmp_path, args, error):
    status, _, err = orvex_report(*args, cwd=tmp_path)
    assert (status, err) == (2, f"orvex-report: {error}\n")


def test_summary_failure_limit_and_colour(job, tmp_path):
    report = tmp_path / "job.json"
    report.write_text(job.dump_json())
    failures = len(runfold_failures(job))
    assert failures > 2
    _, out, _ = orvex_report("summary", report, "--max-failures", "2")
    assert f"... {failures - 2} more (--max-failures all lists every one)" in out
    _, all_out, _ = orvex_report("summary", report, "--max-failures", "all")
    assert "more (--max-failures" not in all_out and all_out.count("\n") == out.count("\n") + failures - 3
    # Not a terminal: no colour unless asked for; NO_COLOR does not stop an explicit request.
    assert "\x1b[" not in all_out
    env = {**os.environ, "NO_COLOR": "1"}
    _, coloured, _ = orvex_report("summary", report, "--color", "always", env=env)
    assert "\x1b[31m" in coloured
    assert orvex_report("summary", report, "--max-failures", "-1")[0] == 2


def runfold_failures(run):
    from orvex.reporter.cli.summary import failures
    return failures(run, [])


def test_markdown_summary_of_the_large_job_keeps_within_its_bound(build_job, tmp_path):
    report = tmp_path / "big.json"
    run = build_job()
    report.write_text(run.dump_json())
    found = len(runfold_failures(run))
    status, out, err = orvex_report("summary", report, "--format", "markdown")
    assert (status, err) == (0, "")
    assert len(out.encode()) <= 65_535
    # Failures first, and the last line says what was left out.
    assert "#### Failed" in out and ("#### Tasks" not in out or out.index("#### Failed") < out.index("#### Tasks"))
    shown = out.count("\n| `")
    assert 0 < shown < found
    assert f"_Left out: {found - shown} of {found} failures" in out.splitlines()[-1]
    status, small, _ = orvex_report("summary", report, "--format", "markdown", "--max-bytes", "4000")
    assert status == 0 and len(small.encode()) <= 4000 and "4000 bytes" in small


def test_the_jobs_junit_totals_are_its_tallies(job, tmp_path):
    report = tmp_path / "job.yaml"
    report.write_text(job.dump_yaml())
    assert orvex_report("convert", report, "--to", "junit", "-o", tmp_path / "junit.xml")[0] == 0
    xml = junitparser.JUnitXml.fromfile(str(tmp_path / "junit.xml"))
    tally = job.summary
    assert (xml.tests, xml.failures, xml.errors, xml.skipped) == (
        tally.total, tally["failed"], tally["errored"] + tally["aborted"], tally["skipped"] + tally["blocked"])


def test_convert_to_junit_split_into_files(job, tmp_path):
    report = tmp_path / "job.json"
    report.write_text(job.dump_json())
    status, out, err = orvex_report("convert", report, "--to", "junit", "--split", "5", "-o", tmp_path / "junit.xml")
    assert (status, out, err) == (0, "", "")
    files = sorted(tmp_path.glob("junit-*.xml"))
    assert [path.read_text() for path in files] == job.dump_junit(max_cases=5) and len(files) > 1
    assert sum(junitparser.JUnitXml.fromfile(str(path)).tests for path in files) == job.summary.total
    for args in (["--split", "5"], ["--to", "json", "--split", "5", "-o", tmp_path / "x.json"]):
        status, _, err = orvex_report("convert", report, *(["--to", "junit"] if "--to" not in args else []), *args)
        assert status == 2 and "--split is for --to junit" in err


def on_a_terminal(args, env):
    """The output of the command run on a pseudo-terminal, as a user at one sees it."""
    import pty
    import select

    leader, follower = pty.openpty()
    with subprocess.Popen([str(ENTRY_POINT), *map(str, args)], stdin=follower, stdout=follower,
                          stderr=follower, env=env) as process:
        os.close(follower)
        chunks = []
        while True:
            ready, _, _ = select.select([leader], [], [], 60)
            assert ready, "the command wrote nothing for a minute"
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the terminal is closed once the command has ended
                break
            if not chunk:
                break
            chunks.append(chunk)
        assert process.wait(timeout=60) == 0
    os.close(leader)
    return b"".join(chunks).decode()


def test_on_a_terminal_colour_honours_no_color_and_failures_are_limited(build_job, tmp_path):
    report = tmp_path / "big.json"
    report.write_text(build_job(2, 40, 4).dump_json())
    env = {key: value for key, value in os.environ.items() if key != "NO_COLOR"}
    coloured = on_a_terminal(["summary", report], env)
    assert "\x1b[31m" in coloured
    assert "more (--max-failures all lists every one)" in coloured
    plain = on_a_terminal(["summary", report], {**env, "NO_COLOR": "1"})
    assert "\x1b[" not in plain and plain.count("\n") == coloured.count("\n")
