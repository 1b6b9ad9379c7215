"""A job that records itself to a run journal, for the kill tests: after each
stop returns it appends the node's fullid and JSON document to an oracle file,
one JSON line each, so that the test knows which stops returned and what each
stopped node held.

    journal_job.py JOURNAL ORACLE MODE STOP_NUMBER

MODE "run" runs to the end (the test kills it), "exit" leaves the process with
os._exit inside stop number STOP_NUMBER, "tear" kills it halfway through the
write of that stop's records.
"""

import json
import os
import sys

from orvex.reporter.runfold import Runfold
from orvex.results import Blocked, Failed, Passed, Skipped, TestResult


class ExitingResult(TestResult):
    """A result that ends the process when the roll-up clones it into its parent."""

    def clone(self):
        os._exit(3)


def main(journal_path, oracle_path, mode, stop_number):
    stop_number = int(stop_number)
    run = Runfold(id="job", seq_num=0)
    journal = run.record_to(journal_path)
    oracle = open(oracle_path, "w", buffering=1)
    stops = 0

    def stop(node, **options):
        nonlocal stops
        stops += 1
        if stops == stop_number and mode == "exit":
            options["result"] = ExitingResult("failed", "never returns")
        if stops == stop_number and mode == "tear":
            journal._tear_next_write()
        node.stop(**options)
        oracle.write(json.dumps([node.fullid, node.dump_json()]) + "\n")

    run.start(host="lab-1", release={"train": "r7"})
    setup = run.add_plugin(id="setup", seq_num=0)
    setup.start(description="testbed")
    stop(setup)
    outcomes = [Passed, Failed, Passed, Skipped, Blocked]
    for t in range(4):
        task = run.add_task(id=f"t{t}", seq_num=t + 1)
        task.start(testscript=f"/scripts/s{t}.py", parameters={"dut": t})
        for c in range(12):
            case = task.add_section(id=f"tc{c}", seq_num=c, type="Testcase")
            case.start(description="check\none thing", uid=f"{t}-{c}")
            case.add_detail({"note": "é"})
            for s in range(2):
                step = case.add_section(id=f"step{s}", seq_num=s, type="Step")
                step.start()
                step.update_extra({"tries": [s]})
                stop(step, result=outcomes[(t + c + s) % len(outcomes)],
                     health=[{"result": "passed", "name": "cpu"}])
            stop(case)
        stop(task)
    stop(run, num_tasks=4)
    journal.close()


if __name__ == "__main__":
    main(*sys.argv[1:])
