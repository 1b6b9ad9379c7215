"""A user's script with mistakes mypy must find, each marked on its line."""

from __future__ import annotations

from orvex.reporter.runfold import Runfold, Task, load_json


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


def read_back(text: str) -> Runfold:
    return load_json(text)  # expect: return-value


def read_task(text: str) -> Runfold:
    return load_json(text, expect=Task)  # expect: return-value


def junit_parts(run: Runfold) -> str:
    return run.dump_junit(max_bytes=30_000_000)  # expect: return-value
