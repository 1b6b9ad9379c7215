"""The job's log files on the report server, on each database: stored
compressed with a report, a node's part read back cut to its bound, gone with
the report; sent by ``orvex-report upload`` and served to a node's details."""

import subprocess

import httpx
import pytest

from orvex.reportserver import open_store

from services import ReportServer, orvex_report_command, program_env

BIG = bytes(range(256)) * 10_000 + "the end: failed \u00e9\n".encode()  # beyond two chunks


@pytest.fixture
def store(store_url, sample_json):
    with open_store(store_url) as opened:
        opened.ingest(sample_json)
        yield opened


def test_a_stored_log_gives_back_any_part_of_itself(store, tmp_path):
    (tmp_path / "big.log").write_bytes(BIG)
    with open(tmp_path / "big.log", "rb") as file:
        assert store.put_log("job-4711", "big.log", file) == len(BIG)
    end = len(BIG)
    for begin, size, limit in [(0, 10, 100), ((1 << 20) - 3, 8, 100), (end - 19, -1, 1000),
                               (100, end, 50), (end + 5, 10, 100), (2_000_000, 600_000, 1 << 20)]:
        portion = store.log_portion("job-4711", "big.log", begin, size, limit)
        stop = end if size < 0 else min(end, begin + size)
        kept = BIG[max(min(begin, end), stop - limit):stop]
        assert portion.text == kept.decode("utf-8", errors="replace"), (begin, size)
        assert (portion.size, portion.truncated) == (max(0, stop - min(begin, end)),
                                                     len(kept) < stop - min(begin, end))
    assert store.log_portion("job-4711", "other.log", 0, 10) is None
    assert store.log_portion("no-run", "big.log", 0, 10) is None


def test_a_log_is_replaced_by_its_name_and_goes_with_its_report(store, tmp_path):
    for text in (b"first\n", b"second\n"):
        (tmp_path / "a.log").write_bytes(text)
        with open(tmp_path / "a.log", "rb") as file:
            store.put_log("job-4711", "a.log", file)
    assert store.log_portion("job-4711", "a.log", 0, -1).text == "second\n"
    with open(tmp_path / "a.log", "rb") as file:
        with pytest.raises(ValueError):
            store.put_log("job-4711", "../a.log", file)
        assert store.put_log("no-run", "a.log", file) is None
    store.delete_report("job-4711")
    assert store.log_portion("job-4711", "a.log", 0, -1) is None


def test_upload_sends_the_report_and_the_logs_it_names(tmp_path, sample_run, sample_json):
    token = tmp_path / "token"
    token.write_text("logs-token-" + "y" * 24 + "\n")
    report = tmp_path / "report.json"
    report.write_bytes(sample_json)
    # The tasks record their logs' base names: found beside the report.
    logs = tmp_path / "logs"
    logs.mkdir()
    (tmp_path / "bgp_basic.log").write_bytes(b"x" * 55 + b"beside: tc3 failed\n")
    (logs / "interfaces.log").write_bytes(b"x" * 37 + b"folder: tc2 errored\n")
    with ReportServer(f"sqlite:///{tmp_path / 'reports.db'}", "--token-file", str(token)) as server:
        def upload(*options):
            return subprocess.run([*orvex_report_command(), "upload", str(report), "--url", server.url,
                                   "--token-file", str(token), *options],
                                  capture_output=True, text=True, env=program_env(), timeout=120)

        done = upload()
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == "uploaded job-4711 (47 nodes) and 1 log files (74 bytes)"
        assert upload().returncode == 2  # stored already
        done = upload("--replace", "--logs", str(logs))
        assert done.returncode == 0, done.stderr

        def log_of(*path):
            return httpx.get(server.url + "/api/reports/job-4711/log",
                             params=[("path", part) for part in path]).json()

        assert log_of("interfaces", "tc2") == {"held": True, "text": "folder: tc2 errored\n",
                                               "size": 20, "truncated": False}
        assert log_of("bgp_basic", "tc3") == {"held": False}  # replaced with the report
        assert log_of("interfaces") == {"held": False}        # a task names no part
        api = server.url + "/api/reports/job-4711"
        assert httpx.put(api + "/logs/a.log", content=b"x").status_code == 401
        headers = {"Authorization": "Bearer " + token.read_text().strip()}
        assert httpx.put(api + "/logs/a%5Cb.log", content=b"x", headers=headers).status_code == 400
        assert httpx.put(server.url + "/api/reports/none/logs/a.log", content=b"x",
                         headers=headers).status_code == 404
        assert httpx.get(api + "/log", params={"path": "nowhere"}).status_code == 404
