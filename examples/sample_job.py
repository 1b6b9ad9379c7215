"""Main job: records a small sample job's report, writes it as YAML, JSON, JUnit XML
and the legacy XML result files, then walks it back through the lazy explorer.

    python examples/sample_job.py OUT_DIR [LOG_DIR]

The report files go to OUT_DIR; the scripts' log files, which the report points
into by name and byte offsets, to LOG_DIR (a new temporary folder by default),
never among the report files.
"""

from __future__ import annotations

import os
import sys
import tempfile

from orvex.results import Errored, Failed, Passed, Skipped
from orvex.reporter.runfold import Plugin, Runfold

SCRIPTS = {
    "bgp_basic": [Passed, Passed, Failed],
    "ospf_neighbors": [Passed, Skipped],
    "interfaces": [Passed, Errored, Passed, Passed],
}


def record_job(log_dir: str) -> Runfold:
    """Builds the report the job runner would record for a three-script job."""
    run = Runfold(id="job-4711", seq_num=0)
    run.start(jobfile="/jobs/nightly.py", submitter="ci", user="ci", host="runner-07",
              cli="orvex run nightly.py", orvexversion="1.0", testbed="lab-3", release="r42")

    monitor = run.add_plugin(id="health-monitor", seq_num=0)
    monitor.start()

    for script_no, (script, outcomes) in enumerate(SCRIPTS.items(), start=1):
        log_file = os.path.join(log_dir, f"{script}.log")
        with open(log_file, "w") as log:
            log.write(f"log of {script}\n")
        task = run.add_task(id=script, seq_num=script_no)
        task.start(testscript=f"/scripts/{script}.py", logfile=log_file,
                   description=f"Checks {script.replace('_', ' ')}.")

        setup = task.add_section(id="common_setup", seq_num=0, type="CommonSetup")
        setup.start(logfile=log_file)
        connect = setup.add_section(id="connect", seq_num=0, type="Subsection")
        connect.start()
        connect.stop(result=Passed)
        setup.stop(result=Passed)

        for case_no, outcome in enumerate(outcomes, start=1):
            case = task.add_section(id=f"tc{case_no}", seq_num=case_no, type="Testcase")
            case.start(logfile=log_file, description=f"Testcase {case_no} of {script}",
                       xref={"file": f"/scripts/{script}.py", "line": 10 * case_no})
            with open(log_file, "a") as log:
                log.write(f"testcase {case_no}: {outcome}\n")
            test = case.add_section(id="test", seq_num=0, type="TestSection")
            test.start()
            for step_no in range(2):
                step = test.add_section(id=f"step{step_no}", seq_num=step_no, type="Step")
                step.start()
                step.add_detail(f"step {step_no} ran")
                step.stop(result=outcome if step_no else Passed)
            test.stop(result=outcome,
                      extra={"health": [{"result": "passed"}], "index": case_no})
            case.stop(result=outcome)
        task.stop()

    monitor.stop()
    run.stop(num_tasks=len(SCRIPTS) + 1)
    return run


def tally_text(tally) -> str:
    """ "2 passed, 1 failed" for a result tally (counts of 0 left out)."""
    return ", ".join(f"{count} {name}" for name, count in tally.items() if count) or "no results"


def outcome_text(entry) -> str:
    """A task's summary of results; a plugin's own result."""
    return str(entry.result) if isinstance(entry, Plugin) else tally_text(entry.summary)


def main(out_dir: str, log_dir: str | None = None) -> None:
    os.makedirs(out_dir, exist_ok=True)
    if log_dir is None:
        log_dir = tempfile.mkdtemp(prefix="orvex-sample-logs-")
    os.makedirs(log_dir, exist_ok=True)
    run = record_job(log_dir)

    written = []
    for name, text in [("report.yaml", run.dump_yaml()), ("report.json", run.dump_json()),
                       ("junit.xml", run.dump_junit())]:
        written.append(os.path.join(out_dir, name))
        with open(written[-1], "w", encoding="utf-8") as f:
            f.write(text)

    from orvex.reporter.vestrel import Vestrel
    Vestrel(out_dir, run).generate_xml(None, {})
    written += [os.path.join(out_dir, name) for name in ("ResultsDetails.xml", "ResultsSummary.xml")]

    print(f"report of {run.id}: {len(run.tasks)} entries, totaltasks {run.totaltasks}")
    ran = sum(1 for entry in run.tasks if not isinstance(entry, Plugin) and entry.starttime)
    print(f"  summary       {tally_text(run.summary)} "
          f"(weight {run.summary.weight:.2f}: {ran} of {run.totaltasks} expected tasks ran)")
    print(f"  pluginsummary {tally_text(run.pluginsummary)}")
    print(f"  health        {tally_text(run.health_summary)}")
    for entry in run.tasks:
        print(f"  {entry.type} {entry.id}: {outcome_text(entry)}")
    for path in written:
        print(f"  wrote {os.path.abspath(path)} ({os.path.getsize(path)} bytes)")
    for name in sorted(os.listdir(log_dir)):
        path = os.path.join(log_dir, name)
        print(f"  log   {os.path.abspath(path)} ({os.path.getsize(path)} bytes)")

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from report_server import ReportServerClient, walk
    from orvex.reporter.explorer import Explorer
    print("walked back through the explorer:")
    walk(Explorer(ReportServerClient(run)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out", sys.argv[2] if len(sys.argv) > 2 else None)
