"""Result roll-up: sections into their parents, plugin, task and run tallies, weight."""

import pytest

from orvex.reporter.runfold import TALLY_KEYS, Plugin, Runfold, Section, Task
from orvex.results import (Aborted, Blocked, Errored, Failed, Passed, ResultCounter, Skipped,
                           TestResult)

RESULT_KEYS = TALLY_KEYS[:7]


def counts(tally):
    """The non-zero counts of a tally (copies of the nine keys write zeros)."""
    return {key: count for key, count in tally.items() if count}


def health(*names):
    return [{"result": name, "name": f"check {i}"} for i, name in enumerate(names)]


@pytest.fixture
def testcase(task):
    return task.add_section(id="tc", seq_num=1, type="Testcase")


# --- base roll-up -------------------------------------------------------------------------

def test_a_section_without_result_changes_nothing(testcase):
    step = testcase.add_section(id="s", seq_num=1)
    step.update({"health": health("failed")})
    calls = []
    testcase.roll_up = lambda: calls.append(True)
    step.roll_up()
    assert step.health_result is None and step.health_summary == {}
    assert testcase.result is None and testcase.health_result is None
    assert testcase.health_summary == {} and calls == []


def test_a_section_under_a_task_is_counted_by_the_task_only(task, testcase):
    testcase.stop(result=Failed, health=health("aborted"))
    assert testcase.health_result is None and testcase.health_summary == {}
    assert task.summary == {}
    task.roll_up()
    assert counts(task.summary) == {"failed": 1}
    assert task.health_result is None and task.health_summary == {}


def test_a_step_result_reaches_its_testcase_as_a_copy(task, testcase):
    step = testcase.add_section(id="s1", seq_num=1)
    step.stop(result=Passed)
    assert testcase.result == Passed and testcase.result is not step.result
    other = testcase.add_section(id="s2", seq_num=2)
    other.stop(result=Failed)
    assert testcase.result == Failed and step.result is Passed
    assert task.summary == {}  # the task is recounted by its own roll-up only


def test_health_entries_are_combined_and_counted_on_both_levels(testcase):
    step = testcase.add_section(id="s", seq_num=1)
    testcase.health_summary["errored"] = 4
    step.stop(result=Passed, health=health("passed", "FAILED"))
    assert step.health_result == Failed
    assert counts(step.health_summary) == {"passed": 1, "failed": 1}
    assert testcase.health_result == Failed
    assert counts(testcase.health_summary) == {"errored": 4, "passed": 1, "failed": 1}


def test_without_health_entries_the_counts_are_copied_over_the_parent(testcase):
    step = testcase.add_section(id="s", seq_num=1)
    testcase.health_summary["failed"] = 3
    step.health_summary["passed"] = 2
    step.stop(result=Passed)
    assert step.health_result is Passed
    assert testcase.health_result is None  # only the node's own health is defaulted
    assert [testcase.health_summary[k] for k in RESULT_KEYS] == [2, 0, 0, 0, 0, 0, 0]


def test_a_set_health_result_is_pushed_into_the_parent_as_a_copy(testcase):
    step = testcase.add_section(id="s", seq_num=1)
    step.health_result = Blocked
    step.stop(result=Passed)
    assert testcase.health_result == Blocked and testcase.health_result is not Blocked
    step.health_result = Aborted
    step.roll_up()
    assert testcase.health_result == Aborted


def test_results_climb_through_nested_sections_to_a_plugin(task):
    plugin = task.add_plugin(id="p", seq_num=1)
    outer = plugin.add_section(id="o", seq_num=1)
    inner = outer.add_section(id="i", seq_num=1)
    inner.stop(result=Errored, health=health("blocked"))
    assert outer.result == Errored and plugin.result == Errored
    assert outer.health_result == Blocked and plugin.health_result == Blocked
    assert counts(plugin.summary) == {"errored": 1}
    assert counts(outer.health_summary) == counts(plugin.health_summary) == {"blocked": 1}


@pytest.mark.parametrize("entries, error", [
    ([{"result": "passed"}, {"name": "no result"}, {"result": "failed"}], KeyError),
    ([{"result": "passed"}, {"result": "bogus"}], ValueError),
])
def test_a_bad_health_entry_fails_after_the_entries_before_it(testcase, entries, error):
    step = testcase.add_section(id="s", seq_num=1)
    step.update({"result": Failed, "health": entries})
    with pytest.raises(error):
        step.roll_up()
    assert testcase.result == Failed and step.health_result == Passed
    assert counts(testcase.health_summary) == {"passed": 1}


# --- plugin roll-up -----------------------------------------------------------------------

def test_a_plugin_without_sections_keeps_its_summary(task):
    plugin = task.add_plugin(id="p", seq_num=1)
    plugin.roll_up()
    assert plugin.summary is None
    run_plugin = Runfold(id="r", seq_num=0).add_plugin(id="rp", seq_num=1)
    run_plugin.start()
    started = run_plugin.summary
    run_plugin.stop()
    assert run_plugin.summary is started and run_plugin.result is Passed


def test_a_plugin_counts_its_sections_results(task):
    plugin = task.add_plugin(id="p", seq_num=1)
    for i, result in enumerate([Passed, Failed, None]):
        plugin.add_section(id=f"s{i}", seq_num=i).result = result
    plugin.roll_up()
    assert plugin.summary == {"passed": 1, "failed": 1}
    assert plugin.result is None  # only its sections' roll-ups set it
    plugin.stop()
    assert plugin.result is Passed


# --- task roll-up -------------------------------------------------------------------------

def test_task_counts_sections_and_plugins(task):
    counted = task.add_plugin(id="p1", seq_num=1)
    counted.summary = ResultCounter()
    counted.summary["passed"] = 3
    counted.summary["failed"] = 1
    alone = task.add_plugin(id="p2", seq_num=2)
    alone.result = TestResult("Skipped")
    healthy = task.add_section(id="s1", seq_num=3)
    healthy.update({"result": Passed, "health_result": Failed})
    healthy.health_summary["failed"] = 2
    plain = task.add_section(id="s2", seq_num=4)
    plain.result = Failed
    task.add_section(id="s3", seq_num=5)  # no result yet
    counted.health_result = Aborted  # plugins add nothing to the task's health

    task.roll_up()
    assert task.summary == {"passed": 1, "failed": 1}
    assert task.pluginsummary == {"passed": 3, "failed": 1, "skipped": 1}
    assert task.health_result is Failed
    assert counts(task.health_summary) == {"failed": 2}

    first = (task.summary, task.pluginsummary, task.health_summary)
    task.roll_up()
    assert task.summary == first[0] and task.summary is not first[0]
    assert task.pluginsummary == first[1] and task.health_summary == first[2]
    assert task.health_result is Failed


def test_a_plugin_without_summary_or_result_is_counted_under_none(task):
    task.add_plugin(id="p", seq_num=1)
    task.roll_up()
    assert task.pluginsummary == {"none": 1}


# --- run roll-up and stop -----------------------------------------------------------------

def test_run_adds_tasks_and_run_level_plugins_separately(run):
    plugin = run.add_plugin(id="p", seq_num=1)
    plugin.start()
    plugin.summary["passed"] = 2
    plugin.health_result = Blocked
    plugin.health_summary["blocked"] = 1
    task = run.add_task(id="t", seq_num=2)
    section = task.add_section(id="s", seq_num=1)
    section.update({"result": Failed, "health_result": Passed})
    section.health_summary["passed"] = 1
    task.add_plugin(id="tp", seq_num=2).result = Errored
    task.roll_up()

    run.roll_up()
    assert run.summary == {"failed": 1}
    assert run.pluginsummary == {"passed": 2}  # a task's plugin summary stays with the task
    assert run.health_result is Blocked
    assert counts(run.health_summary) == {"passed": 1, "blocked": 1}


def test_run_roll_up_refuses_a_plugin_that_was_never_started(run):
    first = run.add_task(id="t1", seq_num=1)
    first.summary["passed"] = 1
    run.add_plugin(id="p", seq_num=2)
    run.add_task(id="t2", seq_num=3).summary["failed"] = 1
    with pytest.raises(AttributeError, match="summary"):
        run.roll_up()
    assert run.summary == {"passed": 1}


def test_stop_records_the_share_of_tasks_that_ran(run):
    for i in range(3):
        run.add_task(id=f"t{i}", seq_num=i).start()
    run.add_task(id="never", seq_num=3)
    run.add_plugin(id="p", seq_num=4).start()
    run.stop(num_tasks=4)
    assert run.totaltasks == 4 and run.summary.weight == 0.75
    assert "num_tasks" not in run.extra and "num_tasks" not in vars(run)
    run.roll_up()
    assert run.summary.weight == ResultCounter().weight


@pytest.mark.parametrize("options, totaltasks", [({}, 0), ({"num_tasks": 0}, 0),
                                                 ({"num_tasks": -2}, -2)])
def test_stop_without_expected_tasks_leaves_the_weight(run, options, totaltasks):
    run.add_task(id="t", seq_num=1).start()
    run.stop(**options)
    assert run.totaltasks == totaltasks and run.summary.weight == ResultCounter().weight


def test_stop_with_a_non_numeric_task_count(run):
    run.start()
    with pytest.raises(TypeError):
        run.stop(num_tasks="4")
    assert run.totaltasks == "4" and run.stoptime is not None


# --- a whole job --------------------------------------------------------------------------

def test_roll_up_across_a_realistic_job():
    run = Runfold(id="job", seq_num=0)
    run.start(jobfile="job.py", host="h1")

    prep = run.add_plugin(id="prep", seq_num=1)
    prep.start()
    prep.add_section(id="check", seq_num=1).stop(result=Passed)
    prep.add_section(id="probe", seq_num=2).stop(result=Passed, health=health("Blocked"))
    prep.stop()

    t1 = run.add_task(id="t1", seq_num=2)
    t1.start(testscript="t1.py")
    tp1 = t1.add_plugin(id="tp1", seq_num=1)
    tp1.start()
    tp1.stop()
    setup = t1.add_section(id="common_setup", seq_num=2, type="CommonSetup")
    setup.start()
    setup.add_section(id="connect", seq_num=1).stop(result=Passed, health=health("passed"))
    setup.stop()
    tc1 = t1.add_section(id="tc1", seq_num=3, type="Testcase")
    tc1.start()
    tc1.add_section(id="s1", seq_num=1, type="Step").stop(result=Failed)
    tc1.add_section(id="s2", seq_num=2, type="Step").stop(result=Passed,
                                                          health=health("passed", "failed"))
    tc1.stop()
    tc2 = t1.add_section(id="tc2", seq_num=4, type="Testcase")
    tc2.start()
    step = tc2.add_section(id="s1", seq_num=1, type="Step")
    step.start()
    step.add_section(id="ss1", seq_num=1, type="Step").stop(result=Errored)
    step.stop(result=Passed)
    tc2.stop()
    t1.add_section(id="common_cleanup", seq_num=5, type="CommonCleanup").stop(result=Passed)
    t1.stop()

    t2 = run.add_task(id="t2", seq_num=3)
    t2.start()
    t2.add_section(id="tc1", seq_num=1, type="Testcase").stop(result=Skipped)
    tp2 = t2.add_plugin(id="tp2", seq_num=2)
    tp2.start()
    tp2.add_section(id="ps", seq_num=1).stop(result=Failed)
    tp2.stop()
    t2.stop()

    teardown = run.add_plugin(id="teardown", seq_num=4)
    teardown.start()
    teardown.stop()
    run.stop(num_tasks=3)

    assert prep.result == Passed and counts(prep.summary) == {"passed": 2}
    assert prep.health_result == Blocked and counts(prep.health_summary) == {"blocked": 1}
    assert tp1.result is Passed and tp1.summary is None
    assert setup.result == Passed and setup.health_result == Passed
    assert tc1.result == Failed and tc1.health_result == Failed
    assert counts(tc1.health_summary) == {"passed": 1, "failed": 1}
    assert step.result == Passed  # its own stop option replaced what ss1 pushed up
    assert tc2.result == Errored and tc2.health_result == Passed
    assert tp2.result == Failed and tp2.summary == {"failed": 1}

    assert t1.summary == {"passed": 2, "failed": 1, "errored": 1}
    assert t1.pluginsummary == {"passed": 1}
    assert t1.health_result == Failed and counts(t1.health_summary) == {"passed": 2, "failed": 1}
    assert t2.summary == {"skipped": 1} and t2.pluginsummary == {"failed": 1}
    assert t2.health_result is None and counts(t2.health_summary) == {}

    assert run.summary == {"passed": 2, "failed": 1, "errored": 1, "skipped": 1}
    assert run.pluginsummary == {"passed": 2}
    assert run.health_result == Failed
    assert counts(run.health_summary) == {"passed": 2, "failed": 1, "blocked": 1}
    assert run.totaltasks == 3 and run.summary.weight == pytest.approx(2 / 3)
    assert run.summary.total == 5 and run.summary.success_rate == 40.0


def test_a_looping_parent_chain_raises_instead_of_crashing():
    a, b = Section(id="a", seq_num=1), Section(id="b", seq_num=2)
    a._parent, b._parent = b, a
    a.result = b.result = Passed
    with pytest.raises(RecursionError):
        a.roll_up()
