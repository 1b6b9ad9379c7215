"""A user's script with three mistakes mypy must find, each marked on its line."""

from __future__ import annotations

from orvex.reporter.runfold import Runfold


def expected_tasks(run: Runfold) -> str:
    return run.totaltasks  # expect: return-value


def record() -> Runfold:
    run = Runfold(id="job-2", seq_num=0)
    run.start(host="lab-7")
    task = run.add_tsk(id="bgp", seq_num=1)  # expect: attr-defined
    task.start()
    case = run.add_task(id="ospf", seq_num=2).add_section(id="tc1", type="Testcase")  # expect: call-arg
    case.start()
    case.stop()
    run.stop(num_tasks=2)
    print(expected_tasks(run))
    return run
