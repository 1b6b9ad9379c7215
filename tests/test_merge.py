"""runfold.merge(): parallel workers' halves of a job make the job run whole; a
re-run's tasks replace the first run's; the inputs are never changed."""

import datetime

import pytest

from orvex.reporter import runfold
from orvex.reporter.runfold import Runfold
from orvex.results import Errored, Failed, Passed, Skipped, TestResult

T0 = datetime.datetime(2021, 6, 1, 10, 0, 0)


def at(seconds):
    return T0 + datetime.timedelta(seconds=seconds)


def timed(node, begin, end, **stop_options):
    """Starts and stops `node` as if at the given seconds after T0."""
    node.start(starttime=at(begin))
    node.stop(stoptime=at(end), runtime=(at(end) - at(begin)).total_seconds(), **stop_options)


TASK_RESULTS = {"t0": [Passed, Passed], "t1": [Failed, Passed], "t2": [Passed, Errored],
                "t3": [Skipped, TestResult("failed", reason="timeout")]}


def add_task(run, task_id, results, begin):
    task = run.add_task(id=task_id, seq_num=begin)
    task.start(starttime=at(begin), testscript=f"/scripts/{task_id}.py")
    for i, result in enumerate(results):
        testcase = task.add_section(id=f"tc{i}", seq_num=i, type="Testcase")
        testcase.start(starttime=at(begin + i))
        step = testcase.add_section(id="step", seq_num=0, type="Step")
        health = [{"result": "passed" if i else "failed", "name": "cpu"}]
        timed(step, begin + i, begin + i + 0.5, result=result, health=health)
        testcase.stop(stoptime=at(begin + i + 1), runtime=1.0)
    task.stop(stoptime=at(begin + 5), runtime=5.0)
    return task


def run_of(task_ids, *, setup=False, teardown=False, begin=0, end=100, expected=None,
           results=TASK_RESULTS):
    run = Runfold(id="job", seq_num=0)
    run.start(starttime=at(begin), jobfile="/jobs/nightly.py", submitter="ci", release={"train": "r7"})
    if setup:
        timed(run.add_plugin(id="run_setup", seq_num=0), begin, begin + 1)
    for task_id in task_ids:
        add_task(run, task_id, results[task_id], 10 * int(task_id[1:]) + 2)
    if teardown:
        timed(run.add_plugin(id="run_teardown", seq_num=99), end - 1, end)
    run.stop(stoptime=at(end), runtime=(at(end) - at(begin)).total_seconds(),
             num_tasks=len(task_ids) if expected is None else expected)
    return run


def nodes_of(node):
    """The node and every node below it, parents first."""
    yield node
    for child in getattr(node, "tasks", None) or getattr(node, "sections", None) or ():
        yield from nodes_of(child)


def test_each_rerun_adds_an_attempt_oldest_first():
    first = run_of(["t3"])
    second = run_of(["t3"], results={"t3": [Skipped, Failed]})
    third = run_of(["t3"], results={"t3": [Skipped, Passed]})
    merged = runfold.merge([first, second, third], mode="rerun")
    testcase = merged.tasks[0].sections[1]
    assert testcase.result == Passed
    assert [(a["result"], a["reason"]) for a in testcase.extra["attempts"]] == \
        [("failed", "timeout"), ("failed", None)]
    assert merged.tasks[0].extra["attempts"][0]["summary"] == {"skipped": 1, "failed": 1}
    assert merged.summary["passed"] == 1 and "failed" not in merged.summary
    document = runfold.load_json(merged.dump_json())
    assert document.tasks[0].sections[1].extra["attempts"][1]["result"] == "failed"


def state_of(run):
    """Everything the merge must leave as it was: every node's document, flat
    map and parent."""
    nodes, pending = [], [run]
    while pending:
        node = pending.pop()
        nodes.append(node)
        pending.extend(getattr(node, "tasks", None) or getattr(node, "sections", None) or ())
    return run.dump_json(), [(node.to_dict(), node._parent) for node in nodes]


def test_two_workers_halves_make_the_job_run_whole():
    whole = run_of(["t0", "t1", "t2", "t3"], setup=True, teardown=True)
    first = run_of(["t0", "t1"], setup=True, end=30)
    second = run_of(["t2", "t3"], teardown=True, begin=20)
    before = [state_of(first), state_of(second)]

    merged = runfold.merge([first, second])

    assert merged.dump_json() == whole.dump_json()
    assert merged.dump_yaml() == whole.dump_yaml()
    assert (merged.totaltasks, merged.summary.weight) == (4, 1.0)
    assert merged.summary == whole.summary and merged.summary["failed"] == 2
    assert merged.health_result == whole.health_result
    assert [state_of(first), state_of(second)] == before
    assert all(task._parent is merged for task in merged.tasks)


def test_the_run_weight_follows_the_merged_tasks():
    first = run_of(["t0"], expected=2)
    second = run_of(["t1"], expected=3)
    merged = runfold.merge([first, second])
    assert (merged.totaltasks, merged.summary.weight) == (5, 2 / 5)


def test_a_rerun_that_passes_replaces_the_failure():
    first = run_of(["t0", "t1", "t2"], end=50)
    fixed = dict(TASK_RESULTS, t1=[Passed, Passed])
    again = run_of(["t1"], begin=60, end=80, results=fixed)
    before = [state_of(first), state_of(again)]

    merged = runfold.merge([first, again], mode="rerun")

    assert [task.id for task in merged.tasks] == ["t0", "t1", "t2"]
    assert [s.result for s in merged.tasks[1].sections] == [Passed, Passed]
    # The replaced task and its sections are kept as earlier attempts, and
    # are all that tells the new task from the re-run's.
    kept = {node.fullid: [(a["result"], a["stoptime"]) for a in node.extra.pop("attempts")]
            for node in nodes_of(merged.tasks[1])}
    assert kept == {"t1": [(None, at(17))], "t1.tc0": [("failed", at(13))],
                    "t1.tc0.step": [("failed", at(12.5))], "t1.tc1": [("passed", at(14))],
                    "t1.tc1.step": [("passed", at(13.5))]}
    assert merged.tasks[1].dump_json() == again.tasks[0].dump_json()
    assert merged.summary == {"passed": 5, "errored": 1}
    assert first.summary["failed"] == 1
    assert (merged.starttime, merged.stoptime, merged.runtime) == (at(0), at(80), 80.0)
    assert (merged.totaltasks, merged.summary.weight) == (3, 1.0)
    assert [state_of(first), state_of(again)] == before


def test_the_merged_tree_shares_nothing_with_its_inputs():
    first = run_of(["t0"])
    first.tasks[0].extra["notes"] = ["kept"]
    merged = runfold.merge([first, run_of(["t1"])])
    merged.tasks[0].extra["notes"].append("changed")
    merged.extra["release"]["train"] = "r8"
    merged.tasks[0].sections[0].sections[0].health_summary["passed"] = 9
    assert first.tasks[0].extra["notes"] == ["kept"]
    assert first.extra["release"] == {"train": "r7"}
    assert first.tasks[0].sections[0].sections[0].health_summary["passed"] == 0


def test_colliding_task_ids_are_refused_or_renamed():
    first, second = run_of(["t0", "t1"]), run_of(["t1"])
    with pytest.raises(ValueError, match="task id 't1' is in run 1 and in run 2; give rename= "):
        runfold.merge([first, second])
    # A callable gets the run's index from 0; a pattern's {run} counts from 1, as the CLI's does.
    for rename in (lambda task_id, run: f"{task_id}.w{run + 1}", "{id}.w{run}"):
        merged = runfold.merge([first, second], rename=rename)
        assert [task.id for task in merged.tasks] == ["t0", "t1", "t1.w2"]
        assert merged.tasks[2].sections[0].fullid == "t1.w2.tc0"
    for rename in (lambda task_id, run: "t0", "t0"):
        with pytest.raises(ValueError, match=r"rename= gave 't0' for task 't1' of run 2, an id that is taken"):
            runfold.merge([first, second], rename=rename)


@pytest.mark.parametrize("runs, options, error, message", [
    ([], {}, ValueError, "at least one run"),
    (["not a run"], {}, TypeError, "run 0 is a str"),
    ("run", {"mode": "join"}, ValueError, "mode must be 'combine' or 'rerun'"),
    ("run", {"rename": b"{id}"}, TypeError, "rename must be a format string .* or a callable"),
    ("twice", {"rename": "{id}@{file}"}, ValueError, r"rename= '\{id\}@\{file\}': KeyError\('file'\)"),
])
def test_bad_arguments(runs, options, error, message):
    if isinstance(runs, str):
        runs = [run_of(["t0"])] * (2 if runs == "twice" else 1)
    with pytest.raises(error, match=message):
        runfold.merge(runs, **options)


def test_runs_read_back_from_documents_merge_like_built_ones():
    whole = run_of(["t0", "t1", "t2", "t3"], setup=True, teardown=True)
    first = runfold.load_json(run_of(["t0", "t1"], setup=True, end=30).dump_json())
    second = runfold.load_yaml(run_of(["t2", "t3"], teardown=True, begin=20).dump_yaml())
    # YAML gives maps back with their keys sorted: compare the YAML documents.
    assert runfold.merge([first, second]).dump_yaml() == whole.dump_yaml()
