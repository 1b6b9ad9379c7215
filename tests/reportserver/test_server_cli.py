"""``orvex-report html``, ``convert --to html`` and ``orvex-report serve`` through
the installed entry point: the page file, the commands' refusals, and the
README's server command."""

import base64
import hashlib
import re
import subprocess
import sys

import httpx
import pytest

from orvex.reportserver.page import page_data
from services import REPO_ROOT, ReportServer, orvex_report_command, program_env


def orvex_report(*args, cwd=None):
    return subprocess.run([*orvex_report_command(), *args], capture_output=True, text=True,
                          env=program_env(), cwd=cwd, timeout=120)


def sha256(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


@pytest.mark.parametrize("kind", ["json", "yaml"])
def test_html_writes_one_page_whose_policy_allows_only_its_own_script(tmp_path, sample_run, kind):
    report = tmp_path / f"report.{kind}"
    report.write_text(sample_run.dump_json() if kind == "json" else sample_run.dump_yaml())
    done = orvex_report("html", str(report))
    assert done.returncode == 0, done.stderr
    page = (tmp_path / "report.html").read_text()
    assert done.stdout == ""  # as convert --to html: a written file is not announced
    policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]+)"', page).group(1)
    scripts = re.findall(r"<script>(.*?)</script>", page, re.DOTALL)
    styles = re.findall(r"<style>(.*?)</style>", page, re.DOTALL)
    assert len(scripts) == 1 and len(styles) == 1
    assert f"script-src '{sha256(scripts[0])}'" in policy
    assert f"style-src '{sha256(styles[0])}'" in policy and "default-src 'none'" in policy
    data = page_data(page)
    paths = [path for path, _, _ in data["rows"]]
    assert paths[0] == [] and ["bgp_basic", "tc3", "test"] in paths


def test_convert_to_html_writes_the_same_page_to_a_file_or_stdout(tmp_path, sample_run):
    report = tmp_path / "report.yaml"
    report.write_text(sample_run.dump_yaml())
    assert orvex_report("html", str(report)).returncode == 0
    page = (tmp_path / "report.html").read_text()
    positional = orvex_report("convert", "--to", "html", str(report), str(tmp_path / "out.html"))
    assert positional.returncode == 0, positional.stderr
    assert (tmp_path / "out.html").read_text() == page
    optional = orvex_report("convert", str(report), "--to", "html", "-o", str(tmp_path / "o.html"))
    assert optional.returncode == 0 and (tmp_path / "o.html").read_text() == page
    to_stdout = orvex_report("convert", "--to", "html", str(report))
    assert to_stdout.returncode == 0 and to_stdout.stdout == page


def test_the_page_holds_failures_log_lines_from_the_folder_given(tmp_path, sample_run):
    report = tmp_path / "report.json"
    report.write_text(sample_run.dump_json())
    logs = tmp_path / "logs"
    logs.mkdir()
    # a task records its log file's base name: found beside the report, or in the folder given
    (tmp_path / "bgp_basic.log").write_bytes(b"x" * 55 + b"beside: tc3 failed\n")
    (logs / "bgp_basic.log").write_bytes(b"x" * 55 + b"copied: tc3 failed\n")
    (logs / "interfaces.log").write_bytes(b"x" * 37 + b"copied: tc2 errored\n")
    for options, held in [
        ([], {"bgp_basic.tc3": "beside: tc3 failed\n"}),
        (["--logs", str(logs)], {"bgp_basic.tc3": "copied: tc3 failed\n",
                                 "interfaces.tc2": "copied: tc2 errored\n"}),
    ]:
        done = orvex_report("convert", "--to", "html", str(report), "-o", str(tmp_path / "p.html"),
                            *options)
        assert done.returncode == 0, done.stderr
        data = page_data((tmp_path / "p.html").read_text())
        assert {key: portion["text"] for key, portion in data["logs"].items()} == held

    everything = orvex_report("html", str(report), "-o", str(tmp_path / "all.html"),
                              "--logs", str(logs), "--all-logs", "--no-passed-details")
    assert everything.returncode == 0, everything.stderr
    data = page_data((tmp_path / "all.html").read_text())
    assert data["logs"]["bgp_basic.tc1"]["text"] == "x" * 19
    details = {".".join(path): flat for path, _, flat in data["rows"]}
    assert details["bgp_basic.tc1"] is None and details["bgp_basic.tc3"]["result"]["value"] == "failed"
    assert details[""]["id"] == "job-4711" and details["bgp_basic"]["id"] == "bgp_basic"


def test_convert_to_html_refuses_a_report_the_page_cannot_hold(tmp_path):
    report = tmp_path / "report.json"
    report.write_text('{"version": "3.3", "report": {"type": "Runfold", "id": "r", "tasks": ['
                      '{"type": "Task", "id": "t"}, {"type": "Plugin", "id": "t"}]}}')
    done = orvex_report("convert", "--to", "html", str(report), str(tmp_path / "r.html"))
    assert done.returncode == 2 and "two nodes share the identifier path t" in done.stderr
    assert "Traceback" not in done.stderr and not (tmp_path / "r.html").exists()


@pytest.mark.parametrize("args, message", [
    (["html", "missing.json"], "missing.json: no such file or directory"),
    (["html", "corrupt.json"], "corrupt.json: not a JSON report document"),
    (["convert", "--to", "html", "corrupt.json", "page.html"],
     "corrupt.json: not a JSON report document"),
    (["convert", "--to", "html", "corrupt.json", "a.html", "-o", "b.html"], "two outputs given"),
    (["convert", "--to", "html", "corrupt.json", "-o", "corrupt.json"],
     "would overwrite the report"),
    (["html", "corrupt.json", "-o", "corrupt.json"], "would overwrite the report"),
    (["serve", "--read-token"], "--read-token needs the token"),
    (["serve", "--token-file", "short-token"], "shorter than 16 characters"),
    (["serve", "--db", "mysql://db/reports"], "unknown database URL 'mysql'"),
    (["serve", "--db", "postgresql://orvex@127.0.0.1:1/reports"], "unavailable"),
    (["serve", "--max-upload", "lots"], "not a size: 'lots'"),
])
def test_bad_input_is_one_line_and_status_2(tmp_path, args, message):
    (tmp_path / "corrupt.json").write_text('{"version": "3.3", "report": ')
    (tmp_path / "short-token").write_text("abc\n")
    done = orvex_report(*args, cwd=tmp_path)
    assert done.returncode == 2 and message in done.stderr, done.stderr
    assert "Traceback" not in done.stderr


_WITHOUT_SERVER_EXTRA = """
import sys
for name in ("starlette", "uvicorn", "httpx", "psycopg", "orjson", "playwright"):
    sys.modules[name] = None  # as if not installed
from orvex.reporter.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_without_the_server_extra_serve_says_what_to_install_and_html_still_works(
        tmp_path, sample_json):
    (tmp_path / "report.json").write_bytes(sample_json)
    command = [sys.executable, "-c", _WITHOUT_SERVER_EXTRA]
    serve = subprocess.run([*command, "serve"], capture_output=True, text=True, cwd=tmp_path,
                           env=program_env())
    assert serve.returncode == 2
    assert "pip install 'orvex-reporter[server]'" in serve.stderr and "(missing: " in serve.stderr
    html = subprocess.run([*command, "html", "report.json"], capture_output=True, text=True,
                          cwd=tmp_path, env=program_env())
    assert html.returncode == 0, html.stderr
    assert (tmp_path / "report.html").stat().st_size > len(sample_json)


def test_the_readmes_server_command_serves_the_sample_job(tmp_path):
    job = subprocess.run([sys.executable, str(REPO_ROOT / "examples" / "sample_job.py"),
                          str(tmp_path / "out")], capture_output=True, text=True,
                         env=program_env(), timeout=120)
    assert job.returncode == 0, job.stderr
    token = tmp_path / "token"
    token.write_text("a-token-that-others-can-read\n")
    token.chmod(0o644)
    with ReportServer(f"sqlite:///{tmp_path}/out/reports.db", "--token-file", str(token),
                      "--load", str(tmp_path / "out" / "report.json")) as running:
        assert any("the token file" in line and "can be read by other users" in line
                   for line in running.output)
        address = running.process.stdout.readline().strip()
        assert address == f"report job-4711: {running.url}/reports/job-4711"
        page = httpx.get(address.split(": ", 1)[1])
        assert page.status_code == 200 and "report.js" in page.text
        root = httpx.get(running.url + "/api/reports/job-4711").json()
        assert root["id"] == "job-4711" and root["totaltasks"] == 4
    assert running.process.returncode == 0  # Ctrl-C ends it cleanly
