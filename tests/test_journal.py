"""The run journal: a tree recorded as it is built and read back, whole or cut
short, by load_journal(); real child processes killed at random moments, inside
a stop and halfway through a write; a disk that fills while the job runs."""

import json
import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from test_result_files import tiny_folder  # noqa: F401  (a fixture)

from orvex.reporter import runfold, vestrel
from orvex.reporter.runfold import Runfold
from orvex.results import Failed, Passed

JOB = Path(__file__).with_name("journal_job.py")
REASON = "the job ended before this node stopped"


def nodes_of(node):
    yield node
    for child in (node.tasks if isinstance(node, Runfold) else node.sections):
        yield from nodes_of(child)


def documents(run, folder):
    folder.mkdir()
    vestrel.Vestrel(str(folder), run).generate_xml(None, {})
    legacy = {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}
    return run.dump_json(), run.dump_yaml(), run.dump_junit(), legacy


def is_aborted(node):
    if isinstance(node, (runfold.Task, Runfold)):
        return REASON in node.details and node.summary["aborted"] > 0
    return node.result is not None and node.result.value == "aborted" and node.result.reason == REASON


def check_recovered(recovered, oracle, stopping=None):
    """Every node whose stop returned (`oracle`: fullid -> its JSON document) is
    there as it was; every other started node is aborted, `stopping` (the fullid
    whose stop never returned) among them."""
    seen = set()
    for node in nodes_of(recovered):
        fullid = node.fullid
        if fullid in oracle:
            assert node.dump_json() == oracle[fullid], fullid
            seen.add(fullid)
        elif node.starttime is not None and node.stoptime is not None and not is_aborted(node):
            # Its stop returned after the last oracle line was written: its stop
            # record must have been whole, so it was never aborted.
            assert stopping is None, fullid
        else:
            assert node.starttime is None or is_aborted(node), fullid
    assert seen == set(oracle)
    if stopping is not None:
        assert is_aborted(next(n for n in nodes_of(recovered) if n.fullid == stopping))
    if any(is_aborted(node) for node in nodes_of(recovered)):
        assert recovered.extra["incomplete"] is True
        assert recovered.summary["aborted"] > 0


def build(run, journal=None):
    """A small job of every node kind and event, with the dump of each node
    and the journal's size as each stop returns."""
    stops = []

    def stop(node, **options):
        node.stop(**options)
        stops.append((node.fullid, node.dump_json(), os.path.getsize(journal) if journal else 0))

    run.start(host="lab-1", release={"train": "r7"})
    plugin = run.add_plugin(id="setup", seq_num=0)
    plugin.start(description="testbed")
    stop(plugin)
    for t in range(2):
        task = run.add_task(id=f"t{t}", seq_num=t + 1)
        task.start(testscript=f"/scripts/s{t}.py", xref={"line": 1})
        collect = task.add_plugin(id="collect", seq_num=0)
        collect.start(logfile=str(JOB))
        stop(collect)
        for c in range(3):
            case = task.add_section(id=f"tc{c}", seq_num=c + 1, type="Testcase")
            case.start(description="two\nlines", uid=f"{t}-{c}", runtime_tag=1.5e-7)
            case.add_detail("a note")
            case.update({"xref": {"file": "x.py"}, "owner": "qa"})
            step = case.add_section(id="s", seq_num=0, type="Step")
            step.start()
            step.update_extra({"tries": [1]})
            step.update_extra({"tries": [2]})
            stop(step, result=Failed if c == 1 else Passed,
                 health=[{"result": "passed", "name": "cpu"}])
            stop(case)
        stop(task)
    stop(run, num_tasks=2)
    return stops


def test_a_closed_journal_gives_every_document_of_the_tree_built_in_memory(tmp_path):
    run = Runfold(id="job", seq_num=0)
    with run.record_to(tmp_path / "run.journal") as journal:
        build(run)
    assert journal.closed
    recovered = runfold.load_journal(tmp_path / "run.journal")
    assert "incomplete" not in recovered.extra
    assert documents(recovered, tmp_path / "a") == documents(run, tmp_path / "b")
    # The journal's source kinds are the documents' (bytes, a binary file).
    data = (tmp_path / "run.journal").read_bytes()
    with open(tmp_path / "run.journal", "rb") as file:
        assert runfold.load_journal(file).dump_json() == runfold.load_journal(data).dump_json() == run.dump_json()


def test_a_journal_begun_on_a_run_under_way_holds_what_it_had(tmp_path):
    run = Runfold(id="job", seq_num=0)
    run.start()
    early = run.add_task(id="early", seq_num=1)
    early.start()
    early.add_section(id="done", seq_num=0).stop(result=Passed)
    with run.record_to(str(tmp_path / "run.journal")):
        early.add_section(id="late", seq_num=1).stop(result=Failed)
        early.stop()
        run.stop()
    assert runfold.load_journal(tmp_path / "run.journal").dump_json() == run.dump_json()


def test_a_journal_cut_anywhere_holds_every_stopped_node_and_aborts_the_rest(tmp_path):
    path = tmp_path / "run.journal"
    run = Runfold(id="job", seq_num=0)
    journal = run.record_to(path)
    stops = build(run, path)
    journal.close()
    data = path.read_bytes()
    # Whole records only, and halfway through the record after each stop.
    cuts = [size for _, _, size in stops]
    cuts += [size + 7 for size in cuts if size + 7 < len(data)]
    for cut in cuts:
        oracle = {fullid: text for fullid, text, size in stops if size <= cut}
        check_recovered(runfold.load_journal(data[:cut]), oracle)


def test_an_unfinished_task_between_sections_still_counts_as_aborted(tmp_path):
    run = Runfold(id="job", seq_num=0)
    run.record_to(tmp_path / "run.journal")
    run.start()
    task = run.add_task(id="t", seq_num=1)
    task.start()
    ok = task.add_section(id="ok", seq_num=0)
    ok.start()
    ok.stop(result=Passed)
    # No close: the job "ends" here.
    recovered = runfold.load_journal((tmp_path / "run.journal").read_bytes())
    [recovered_task] = recovered.tasks
    assert recovered_task.summary.data == {"passed": 1, "aborted": 1}
    assert recovered.summary["aborted"] == 1 and recovered.extra["incomplete"] is True
    assert recovered_task.stoptime == recovered_task.sections[0].stoptime


HEADER = b"orvex-run-journal 1\n"


def frame(payload):
    import zlib
    data = payload.encode()
    return b"%x %08x " % (len(data), zlib.crc32(data)) + data + b"\n"


ADD_RUN = frame('["a", null, "job", 0, "Runfold"]')


@pytest.mark.parametrize("data, message", [
    (b'{"version": "3.3"}', "not a run journal"),
    (b"orvex-run-journal 9\n" + ADD_RUN, "unknown version '9'"),
    (HEADER + ADD_RUN + frame('["e", 4, {}]'), r"record 2 \(byte 65\): a stop of node 4, which was never added"),
    (HEADER + frame('["s", 0, {}]'), r"record 1 \(byte 20\): an event before the run was added"),
    (HEADER + ADD_RUN + frame('["a", 7, "x", 1, "Task"]'), "record 2 .*never added"),
    (HEADER + ADD_RUN.replace(b"job", b"jab") + frame('["c"]'), r"record 1 \(byte 20\): its checksum does not match"),
    (HEADER + ADD_RUN + b"zz 00000000 []\n" + frame('["c"]'), "record 2 .*not a journal record"),
    (HEADER + ADD_RUN + frame('["c"]') + frame('["c"]'), "record 3 .*after the journal was closed"),
    (HEADER + ADD_RUN + frame('["q", 0]'), "record 2 .*unknown kind"),
    (HEADER + ADD_RUN + frame('["a", 0, "x"'), "record 2 .*not JSON"),
    (HEADER, "holds no run"),
    (HEADER + ADD_RUN + frame('["a", 0, "t", 1, "Task"]') + frame('["a", 1, "tc", 1, "Testcase"]')
     + frame('["e", 2, {"type": "Testcase", "id": "tc", "result": 5}]') + frame('["c"]'),
     r"record 4 \(byte 144\), the last to change node 2: 'result' is no result"),
    (HEADER + ADD_RUN + frame('["x", 0, {"k": 1}]') + frame('["s", 0, {"type": "Runfold", "id": "job", "tasks": 3}]'),
     r"record 3 \(byte \d+\), the last to change node 0: .*tasks"),
])
def test_bad_journals_are_refused_naming_the_record(data, message):
    with pytest.raises(ValueError, match=message):
        runfold.load_journal(data)


def test_a_torn_or_unchecked_last_line_is_left_out():
    whole = HEADER + ADD_RUN + frame('["s", 0, {"type": "Runfold", "id": "job", "host": "h"}]')
    for tail in [b"1f 1234", frame('["c"]').replace(b"c", b"d")]:
        assert runfold.load_journal(whole + tail).dump_json() == runfold.load_journal(whole).dump_json()


def test_the_file_is_new_and_never_reached_through_a_link(tmp_path):
    existing = tmp_path / "existing"
    existing.write_text("keep")
    (tmp_path / "link").symlink_to(tmp_path / "elsewhere")
    run = Runfold(id="job", seq_num=0)
    for path in (existing, tmp_path / "link"):
        with pytest.raises(OSError) as raised:
            run.record_to(path)
        assert raised.value.filename == str(path)
    assert existing.read_text() == "keep" and not (tmp_path / "elsewhere").exists()
    with run.record_to(tmp_path / "one"):
        with pytest.raises(ValueError, match="recorded to .*one"):
            run.record_to(tmp_path / "two")


def test_a_full_disk_names_the_journal_and_keeps_what_was_written(tiny_folder):  # noqa: F811
    path = tiny_folder / "run.journal"
    run = Runfold(id="job", seq_num=0)
    journal = run.record_to(path)
    run.start()
    task = run.add_task(id="t", seq_num=1)
    task.start()
    oracle = {}
    with pytest.raises(OSError) as raised:
        for c in range(10_000):
            case = task.add_section(id=f"tc{c}", seq_num=c)
            case.start(description="x" * 200)
            case.stop(result=Passed)
            oracle[case.fullid] = case.dump_json()
    assert raised.value.filename == str(path) and raised.value.errno == 28
    assert oracle
    check_recovered(runfold.load_journal(path.read_bytes()), oracle)
    with pytest.raises(OSError):
        journal.close()  # its closing record does not fit either
    assert journal.closed


def start_job(tmp_path, mode, stop_number):
    journal, oracle = tmp_path / "run.journal", tmp_path / "oracle"
    process = subprocess.Popen([sys.executable, str(JOB), str(journal), str(oracle), mode, str(stop_number)],
                               stderr=subprocess.PIPE)
    return process, journal, oracle


def read_oracle(path):
    lines = path.read_text().splitlines() if path.exists() else []
    return dict(json.loads(line) for line in lines if line.endswith("]"))


def stopped_lines(path):
    try:
        return path.read_bytes().count(b"\n")
    except FileNotFoundError:
        return 0


# The soak script (benchmarks/journal_kill_soak.py) asks for many more.
KILL_TRIALS = int(os.environ.get("ORVEX_JOURNAL_KILL_TRIALS", "16"))
KILL_SEED = int(os.environ.get("ORVEX_JOURNAL_KILL_SEED", "0"))


@pytest.mark.parametrize("trial", range(KILL_TRIALS))
def test_a_job_killed_at_a_random_moment_loses_no_stopped_node(tmp_path, trial):
    # SIGKILL after a random number of stops (most trials), or the end inside
    # a random stop: os._exit in its roll-up, or a kill halfway through its write.
    rng = random.Random(KILL_SEED * 1_000_003 + trial)
    mode = rng.choice(["run", "run", "exit", "tear"])
    stop_number = rng.randrange(1, 151)
    process, journal, oracle = start_job(tmp_path, mode, stop_number)
    if mode == "run":
        while stopped_lines(oracle) < stop_number and process.poll() is None:
            time.sleep(0.001)
        process.send_signal(signal.SIGKILL)
    process.wait(timeout=120)
    check_recovered(runfold.load_journal(journal), read_oracle(oracle))


@pytest.mark.parametrize("mode, stop_number, stopping", [
    ("exit", 2, "t0.tc0.step0"),
    ("exit", 39, "t1.tc0.step0"),
    ("tear", 4, "t0.tc0"),
    ("tear", 38, "t0"),
    ("tear", 150, "job"),
])
def test_a_job_ended_inside_a_stop_aborts_that_node(tmp_path, mode, stop_number, stopping):
    process, journal, oracle = start_job(tmp_path, mode, stop_number)
    process.wait(timeout=120)
    assert process.returncode == (3 if mode == "exit" else -signal.SIGKILL), process.stderr.read()
    oracle = read_oracle(oracle)
    assert len(oracle) == stop_number - 1
    check_recovered(runfold.load_journal(journal), oracle, stopping)


# --- the command line and merge -----------------------------------------------------

def killed_worker(tmp_path, name, stop_after):
    """The journal of a worker whose job ended after `stop_after` stops, and the
    run as its journal holds it."""
    path = tmp_path / f"{name}.journal"
    run = Runfold(id=name, seq_num=0)
    run.record_to(path)
    run.start()
    for t in range(2):
        task = run.add_task(id=f"{name}-t{t}", seq_num=t + 1)
        task.start()
        for c in range(2):
            case = task.add_section(id=f"tc{c}", seq_num=c, type="Testcase")
            case.start()
            if stop_after == 0:
                return path
            stop_after -= 1
            case.stop(result=Passed)
        task.stop()
    run.stop(num_tasks=2)
    return path


def test_merge_takes_worker_journals_and_a_killed_worker_makes_the_run_incomplete(tmp_path):
    whole = tmp_path / "whole.journal"
    run = Runfold(id="w0", seq_num=0)
    with run.record_to(whole):
        build(run)
    killed = killed_worker(tmp_path, "w1", 3)
    merged = runfold.merge([whole, killed])
    assert [task.id for task in merged.tasks] == ["setup", "t0", "t1", "w1-t0", "w1-t1"]
    aborted = merged.tasks[-1].sections[-1]
    assert is_aborted(aborted) and merged.extra["incomplete"] is True
    assert merged.summary["aborted"] == 1
    assert "incomplete" not in runfold.merge([whole]).extra


def test_recover_convert_summary_and_merge_read_journals(tmp_path):
    from test_cli_reports import orvex_report

    killed = killed_worker(tmp_path, "w1", 1)
    recovered = runfold.load_journal(killed)
    out = tmp_path / "out"
    status, _, stderr = orvex_report("recover", killed, "-o", out)
    assert status == 0, stderr
    assert (out / "report.json").read_text() == recovered.dump_json()
    assert (out / "report.yaml").read_text() == recovered.dump_yaml()
    assert (out / "junit.xml").read_text() == recovered.dump_junit()
    assert documents(recovered, tmp_path / "legacy")[3] == {
        name: (out / name).read_bytes() for name in ("ResultsDetails.xml", "ResultsSummary.xml")}

    assert orvex_report("convert", killed, "--to", "json")[:2] == (0, recovered.dump_json() + "\n")
    status, stdout, _ = orvex_report("summary", killed, "--json", "--fail-on-failure")
    assert status == 1 and json.loads(stdout)["failures"]
    status, _, stderr = orvex_report("merge", killed, killed_worker(tmp_path, "w2", 9), "-o", tmp_path / "m.json")
    assert status == 0, stderr
    assert json.loads((tmp_path / "m.json").read_text())["report"]["extra"] == {"incomplete": True}

    status, _, stderr = orvex_report("recover", out / "report.json", "-o", tmp_path / "again")
    assert status == 2 and "not a run journal" in stderr


def test_a_summary_of_a_live_run_reads_its_journal_while_it_is_written(tmp_path):
    from test_cli_reports import orvex_report

    path = tmp_path / "live.journal"
    run = Runfold(id="live", seq_num=0)
    with run.record_to(path):
        run.start()
        task = run.add_task(id="t", seq_num=1)
        task.start()
        case = task.add_section(id="tc0", seq_num=0)
        case.start()
        case.stop(result=Failed)
        task.add_section(id="tc1", seq_num=1).start()
        status, stdout, stderr = orvex_report("summary", path, "--json")
        assert status == 0, stderr
        facts = json.loads(stdout)
        assert facts["run"]["summary"]["failed"] == facts["run"]["summary"]["aborted"] == 1
