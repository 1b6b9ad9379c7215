"""Dropped report trees are freed by the garbage collector despite their cycles."""

import gc
import weakref

from orvex.reporter.runfold import Runfold
from orvex.results import Failed, Passed


def build(tag):
    run = Runfold(id=f"job{tag}", seq_num=0)
    run.start()
    plugin = run.add_plugin(id="p", seq_num=1)
    plugin.start()
    plugin.add_section(id="ps", seq_num=1).stop(result=Passed)
    plugin.stop()
    task = run.add_task(id="t", seq_num=2)
    task.start()
    testcase = task.add_section(id="tc", seq_num=1, type="Testcase")
    step = testcase.add_section(id="s", seq_num=1)
    step.start()
    step.stop(result=Failed, health=[{"result": "passed"}])
    step.extra["self"] = step  # a caller's own cycle through a field
    testcase.stop()
    task.stop()
    run.stop(num_tasks=1)
    return run, [weakref.ref(node) for node in (run, plugin, task, testcase, step)]


def test_a_dropped_tree_is_collected():
    run, refs = build(0)
    del run
    gc.collect()
    assert [ref() for ref in refs] == [None] * len(refs)


def test_a_subtree_kept_alive_keeps_its_ancestors():
    run, refs = build(1)
    step = refs[-1]()
    del run
    gc.collect()
    assert all(ref() is not None for ref in refs)  # reachable through step._parent
    del step
    gc.collect()
    assert all(ref() is None for ref in refs)


def test_repeated_build_and_drop_leaves_no_nodes_behind():
    live = weakref.WeakSet()
    for i in range(200):
        run, refs = build(i)
        live.update(ref() for ref in refs)
        del run, refs
    gc.collect()
    assert len(live) == 0
