"""History across the runs of a series, on both stores through the server as
``orvex-report serve`` runs it: the series of a run, a node's history, flaky
tests, the trend, the diff of two runs (also as ``orvex-report diff``)."""

import json
import subprocess
import time

import pytest

from orvex.reporter import runfold
from orvex.reportserver import Client
from orvex.reportserver.errors import ReportNotFound
from orvex.reportserver.outcomes import fingerprint, series_of
from orvex.results import TestResult

from services import ReportServer, orvex_report_command, program_env

RUNS = 8

# Each testcase's result in runs 0..7, by construction: "P" passed, "F" failed
# (its reason holding the run's number, so that every run's failure is "the
# same failure"), "X" failed for another reason, "-" not in that run.
PLAN = {
    "stable":  "PPPPPPPP",
    "flaky":   "PFPFPPFP",   # six turns, two in the last three runs
    "twice":   "PPFPPFPP",   # four turns, one in the last three runs
    "newfail": "PPPPPPPF",
    "fixed":   "FFFFFFFP",
    "broken":  "PPPPFFFF",   # failing since run 4, the same failure
    "changed": "PPPPPPFX",   # failing since run 6, another failure in run 7
    "added":   "-------P",
    "removed": "PPPPPPP-",
}


def run_document(number: int, *, runtime_of_slow: float = 1.0) -> str:
    run = runfold.Runfold(id=f"nightly-{number}", seq_num=0)
    run.start(jobfile="/jobs/nightly.py", host="lab-1")
    task = run.add_task(id="bgp", seq_num=1)
    task.start()
    for seq, (name, plan) in enumerate(PLAN.items()):
        letter = plan[number]
        if letter == "-":
            continue
        case = task.add_section(id=name, seq_num=seq, type="Testcase")
        case.start()
        if letter == "P":
            case.stop(result=TestResult("passed"))
        else:
            reason = (f"no BGP session after {30 + number} s on 0x7f{number:04x}" if letter == "F"
                      else "peer reset the connection")
            case.stop(result=TestResult("failed", reason))
    slow = task.add_section(id="slow", seq_num=99, type="Testcase")
    slow.start()
    slow.stop(result=TestResult("passed"))
    task.stop()
    run.stop(num_tasks=1)
    document = json.loads(run.dump_json())
    for section in document["report"]["tasks"][0]["sections"]:
        if section["id"] == "slow":
            section["runtime"] = runtime_of_slow
    return json.dumps(document)


def documents():
    return [run_document(n, runtime_of_slow=10.0 if n == RUNS - 1 else 1.0)
            for n in range(RUNS)]


@pytest.fixture(scope="module", params=["sqlite", "postgresql"])
def served(request, tmp_path_factory, token):
    """A server over a fresh store of each backend holding the series."""
    if request.param == "sqlite":
        url = f"sqlite:///{tmp_path_factory.mktemp('history')}/reports.db"
    else:
        url = request.getfixturevalue("postgres").new_database()
    with ReportServer(url, "--token-file", token[1]) as running:
        with Client(running.url, None, token[0]) as writer:
            for document in documents():
                writer.upload(document)
            # The same job, uploaded into a series of its own.
            other = run_document(0).replace('"nightly-0"', '"branch-0"')
            writer.upload(other, series="feature/x")
        yield running


def paths(entries):
    return {entry["path"][-1] for entry in entries}


def test_the_series_remembers_each_node_across_runs(served):
    with Client(served.url, None) as client:
        listed = {entry["series"]: entry for entry in client.series()}
        assert listed["nightly"]["runs"] == RUNS and listed["nightly"]["latest"] == "nightly-7"
        assert listed["feature-x"]["runs"] == 1
        with Client(served.url, "nightly-3") as one:
            assert one.info()["series"] == "nightly"

        outcomes = client.history("nightly", ["bgp", "broken"], limit=6)
        assert [o["run_id"] for o in outcomes] == [f"nightly-{n}" for n in range(7, 1, -1)]
        assert [o["result"] for o in outcomes] == ["failed"] * 4 + ["passed"] * 2
        prints = {o["fingerprint"] for o in outcomes}
        assert None in prints and len(prints - {None}) == 1  # one failure, seen four times
        assert len(client.history("nightly", ["bgp", "removed"], limit=100)) == RUNS - 1

        answer = client.flaky("nightly", runs=RUNS, min_flips=4)
        assert [entry["path"][-1] for entry in answer["flaky"]] == ["flaky", "twice"]
        assert answer["flaky"][0]["flips"] == 6 and answer["flaky"][0]["outcomes"] == RUNS
        assert paths(answer["new_failures"]) == {"newfail"}
        assert {(e["path"][-1], e["since"]) for e in answer["still_failing"]} == {
            ("broken", "nightly-4"), ("changed", "nightly-6")}
        # Judged on the last three runs only.
        assert paths(client.flaky("nightly", runs=3, min_flips=2)["flaky"]) == {"flaky"}

        trend = client.trend("nightly")
        assert [entry["run_id"] for entry in trend] == [f"nightly-{n}" for n in range(RUNS)]
        assert [entry["summary"]["failed"] for entry in trend] == [
            sum(plan[n] in "FX" for plan in PLAN.values()) for n in range(RUNS)]


def test_the_diff_of_two_stored_runs_sorts_every_change(served):
    with Client(served.url, None) as client:
        changes = client.diff("nightly-6", "nightly-7")
    expected = {"newly_failing": {"newfail"}, "fixed": {"fixed", "flaky"},
                "still_failing_same": {"broken"}, "still_failing_different": {"changed"},
                "added": {"added"}, "removed": {"removed"}, "slower": {"slow"}}
    assert {key: paths(changes[key]) for key in expected} == expected
    assert changes["a"] == {"run_id": "nightly-6", "series": "nightly"}


@pytest.mark.parametrize("call, missing", [
    (lambda c: c.history("nightly", ["bgp", "nothing"]), "node"),
    (lambda c: c.history("no-such", ["bgp", "stable"]), "series"),
    (lambda c: c.flaky("no-such"), "series"),
    (lambda c: c.trend("no-such"), "series"),
    (lambda c: c.diff("nightly-1", "no-such-run"), "report"),
])
def test_questions_about_what_is_not_stored_are_404(served, call, missing):
    with Client(served.url, None) as client, pytest.raises(ReportNotFound) as raised:
        call(client)
    assert raised.value.missing == missing


@pytest.mark.parametrize("root, series", [
    ({"jobfile": "/jobs/nightly.py", "name": "ignored"}, "nightly"),
    ({"jobfile": "C:\\jobs\\smoke.job.yaml"}, "smoke.job"),
    ({"jobfile": "", "name": "bgp suite"}, "bgp suite"),
    ({}, "run-17"),
    ({"name": "a/b"}, "a-b"),   # a "/" would split the series' URLs
])
def test_the_series_rule(root, series):
    assert series_of(root, "run-17") == series


@pytest.mark.parametrize("one, other, same", [
    ("timeout after 30 s", "timeout after 45.5 s", True),
    ("object at 0x7f3a2c10 freed", "object at 0x55d0 freed", True),
    ("job 3f2c9a1e-4b7d-4c2a-9e1f-0a1b2c3d4e5f lost", "job 00000000-0000-0000-0000-000000000001 lost",
     True),
    ("session  reset\n by peer", "session reset by peer", True),
    ("timeout after 30 s", "connection refused", False),
    ("deadbeef00 ok", "feedface99 ok", True),    # long hex ids
    ("retry", "Retry", False),
])
def test_the_failure_fingerprint_forgets_what_varies(one, other, same):
    assert (fingerprint("failed", one) == fingerprint("failed", other)) is same
    assert fingerprint("failed", one) != fingerprint("errored", one)
    assert fingerprint("passed", one) is None


def orvex_report(*args):
    return subprocess.run([*orvex_report_command(), *args], capture_output=True, text=True,
                          env=program_env(), timeout=120)


def test_orvex_report_diff_compares_two_documents_as_a_ci_gate(tmp_path):
    files = []
    for number in (6, 7):
        path = tmp_path / f"run{number}.json"
        path.write_text(run_document(number, runtime_of_slow=float(number)))
        files.append(str(path))
    yaml_copy = tmp_path / "run7.yaml"
    yaml_copy.write_text(runfold.load_json(open(files[1]).read()).dump_yaml())

    done = orvex_report("diff", *files)
    assert done.returncode == 1, done.stderr
    assert "Newly failing (1):" in done.stdout and "bgp.newfail" in done.stdout
    assert "Still failing, another failure (1):" in done.stdout

    as_json = orvex_report("diff", files[0], str(yaml_copy), "--json")
    assert as_json.returncode == 1
    assert paths(json.loads(as_json.stdout)["fixed"]) == {"fixed", "flaky"}

    unchanged = orvex_report("diff", files[1], str(yaml_copy))
    assert unchanged.returncode == 0 and "Newly failing" not in unchanged.stdout
    assert "Still failing, the same failure (3):" in unchanged.stdout

    missing = orvex_report("diff", files[0], str(tmp_path / "nothing.json"))
    assert missing.returncode == 2 and "nothing.json" in missing.stderr


def test_orvex_report_diff_asks_the_server(served):
    done = orvex_report("diff", "nightly-6", "nightly-7", "--server", served.url, "--json")
    assert done.returncode == 1, done.stderr
    assert paths(json.loads(done.stdout)["newly_failing"]) == {"newfail"}
    missing = orvex_report("diff", "nightly-6", "gone", "--server", served.url)
    assert missing.returncode == 2 and "gone" in missing.stderr


# --- retention -------------------------------------------------------------------------------

def test_retention_keeps_the_last_runs_and_the_pinned_ones(store_url, monkeypatch):
    from orvex.reportserver import history, open_store
    from orvex.reportserver.retention import sweep

    monkeypatch.setattr(history, "PARTITION_RUNS", 4)   # so that a few runs fill partitions
    with open_store(store_url) as store:
        for number in range(RUNS):
            store.ingest(run_document(number), pinned=number == 1)
        store.ingest(run_document(0).replace('"nightly-0"', '"other-0"'), series="other")
        for number in range(RUNS):   # the next uploads land beyond the first partitions
            store.ingest(run_document(number).replace('"nightly-', '"later-'), series="later")
        removed = sweep(store, keep_runs=2)
        assert removed["expired"] == (RUNS - 3) + (RUNS - 2)

        kept = {info.run_id for info in store.list_reports(0, 100)[1]}
        assert kept == {"nightly-1", "nightly-6", "nightly-7", "other-0", "later-6", "later-7"}
        outcomes = store.ask(history.ask_history, "nightly", '["bgp", "stable"]', 100)
        assert [o["run_id"] for o in outcomes] == ["nightly-7", "nightly-6", "nightly-1"]
        with store._reading() as cur:
            cur.execute("SELECT count(*) FROM outcomes o WHERE NOT EXISTS "
                        "(SELECT 1 FROM reports r WHERE r.report_key = o.report_key)")
            assert cur.fetchone()[0] == 0
            cur.execute("SELECT count(*) FROM nodes n WHERE NOT EXISTS "
                        "(SELECT 1 FROM reports r WHERE r.report_key = n.report_key)")
            assert cur.fetchone()[0] == 0
            cur.execute("SELECT count(*) FROM removals")
            assert cur.fetchone()[0] == 0
        if store_url.startswith("postgresql"):
            # Runs 1..4 hold pinned nightly-1; runs 5..8 all expired: dropped whole.
            assert removed["dropped_partitions"] >= 1
        # Nothing more to do; the kept runs stay.
        assert sweep(store, keep_runs=2)["expired"] == 0
        assert store.ingest(run_document(0).replace('"nightly-0"', '"nightly-8"')).series == \
            "nightly"


# --- the report page -------------------------------------------------------------------------

@pytest.fixture
def page(browser):
    """A fresh browser page; its script errors are in ``page.problems``."""
    context = browser.new_context()
    opened = context.new_page()
    opened.problems = []
    opened.on("pageerror", lambda error: opened.problems.append(str(error)))
    yield opened
    context.close()


def test_the_report_page_shows_each_failed_nodes_history_and_badge(served, page):
    from playwright.sync_api import expect

    page.goto(served.url + "/reports/nightly-6")
    expect(page.locator("dl.facts dd.series")).to_have_text("nightly")
    suite = page.locator('#tree > li.node[data-id="bgp"]')
    suite.locator(":scope > .row > .toggle").click()
    expect(suite.locator('li.node[data-id="broken"] .history-strip')).to_be_visible()
    for name, badge in [("flaky", "flaky"), ("changed", "new"),
                        ("broken", None)]:
        row = suite.locator(f'li.node[data-id="{name}"] > .row')
        cells = row.locator(".history-strip > .history-cell")
        expect(cells).to_have_count(7)   # runs 6 down to 0
        shown = [c.split()[-1].removeprefix("result-")
                 for c in cells.evaluate_all("cells => cells.map(c => c.className)")]
        assert shown == ["passed" if PLAN[name][n] == "P" else "failed"
                         for n in range(6, -1, -1)], name
        if badge is None:
            expect(row.locator(".history-badge")).to_have_count(0)
        else:
            expect(row.locator(".history-badge")).to_have_text(badge)
    # Passing nodes carry no history.
    expect(suite.locator('li.node[data-id="stable"] .history-strip')).to_have_count(0)
    assert page.problems == []


def test_serve_keep_runs_removes_older_runs_in_the_background(tmp_path):
    from orvex.reportserver import open_store

    url = f"sqlite:///{tmp_path}/reports.db"
    with open_store(url) as store:
        for number in range(4):
            store.ingest(run_document(number), pinned=number == 0)
    with ReportServer(url, "--keep-runs", "2") as running, Client(running.url, None) as client:
        deadline = time.monotonic() + 60
        while len(client.reports()["reports"]) > 3 and time.monotonic() < deadline:
            time.sleep(0.05)   # polling for the sweep's result, not waiting a fixed time
        kept = [report["run_id"] for report in client.reports()["reports"]]
    assert sorted(kept) == ["nightly-0", "nightly-2", "nightly-3"]
    bad = orvex_report("serve", "--keep-runs", "0")
    assert bad.returncode == 2 and "--keep-runs" in bad.stderr


def test_the_diff_page_shows_what_changed_between_two_runs(served, page):
    from playwright.sync_api import expect

    page.goto(served.url + "/diff?a=nightly-6&b=nightly-7")
    newly = page.locator('section[data-change="newly_failing"]')
    expect(newly.locator("h2")).to_have_text("Newly failing (1)")
    expect(newly.locator("td.diff-path")).to_have_text(["bgp.newfail"])
    expect(page.locator('section[data-change="fixed"] td.diff-path')).to_have_text(
        ["bgp.fixed", "bgp.flaky"])
    page.goto(served.url + "/diff?a=nightly-6&b=gone")
    expect(page.locator("#main .error")).to_contain_text("gone")
    assert page.problems == []


def test_the_series_page_charts_each_run_and_links_its_flaky_nodes(served, page):
    from playwright.sync_api import expect

    page.goto(served.url + "/reports/nightly-3")
    page.locator("dl.facts dd.series a").click()
    expect(page).to_have_url(served.url + "/series/nightly")
    expect(page.locator("#main h1")).to_have_text("nightly")

    bars = page.locator("svg.trend-chart g.trend-run")
    expect(bars).to_have_count(RUNS)
    drawn = bars.evaluate_all("""groups => groups.map(g => [g.dataset.run,
        Object.fromEntries([...g.querySelectorAll("rect")].map(
            r => [r.dataset.result, Number(r.dataset.count)])), Number(g.dataset.runtime)])""")
    expected = []
    for n in range(RUNS):
        letters = [plan[n] for plan in PLAN.values()]
        tally = {"passed": letters.count("P") + 1,   # and "slow"
                 "failed": sum(letter in "FX" for letter in letters)}
        expected.append((f"nightly-{n}", tally))
    assert [(run, tally) for run, tally, _ in drawn] == expected
    with Client(served.url, None) as client:
        assert [runtime for _, _, runtime in drawn] == [
            entry["runtime"] for entry in client.trend("nightly")]
    expect(page.locator("svg.trend-chart circle.trend-runtime-point")).to_have_count(RUNS)
    expect(page.locator("tr.series-run a").first).to_have_attribute("href", "/reports/nightly-7")
    assert page.locator("tr.series-run").evaluate_all(
        "rows => rows.map(r => r.dataset.run)") == [f"nightly-{n}" for n in range(RUNS - 1, -1, -1)]

    expect(page.locator('section[data-list="new_failures"] li')).to_have_text(["bgp.newfail"])
    page.locator('section[data-list="flaky"] a', has_text="bgp.flaky").click()
    expect(page).to_have_url(served.url + "/reports/nightly-7#node=bgp.flaky")
    flaky = page.locator('#tree li.node[data-id="bgp"] li.node[data-id="flaky"]')
    expect(flaky).to_be_focused()

    page.goto(served.url + "/series/no-such")
    expect(page.locator("#main .error")).to_contain_text("no-such")
    assert page.problems == []


def test_orvex_report_diff_reads_run_journals(tmp_path):
    for number, result in ((1, "passed"), (2, "failed")):
        run = runfold.Runfold(id=f"journaled-{number}", seq_num=0)
        run.record_to(str(tmp_path / f"run{number}.journal"))
        run.start()
        task = run.add_task(id="bgp", seq_num=1)
        task.start()
        case = task.add_section(id="tc1", seq_num=1, type="Testcase")
        case.start()
        case.stop(result=TestResult(result, "no route" if result == "failed" else None))
        task.stop()
        run.stop(num_tasks=1)
    done = orvex_report("diff", str(tmp_path / "run1.journal"), str(tmp_path / "run2.journal"),
                        "--json")
    assert done.returncode == 1, done.stderr
    assert [entry["path"] for entry in json.loads(done.stdout)["newly_failing"]] == [["bgp", "tc1"]]
