"""A user's script, type-checked with mypy --strict against the installed stubs."""

from __future__ import annotations

import json
import tempfile
from pathlib import Path
from typing import Any

from orvex.reporter.explorer import Explorer, ExplorerSections
from orvex.reporter.runfold import VERSION, Plugin, Runfold, Section, Task, load_json, load_yaml, merge
from orvex.reporter.vestrel import Vestrel, escape
from orvex.results import Failed, Passed, ResultCounter, TestResult


class Client:
    """Serves a live report tree the way a report server does."""

    def __init__(self, root: Runfold) -> None:
        self.root = root

    def get_runfold(self) -> dict[str, Any]:
        return self.root.to_dict()

    def get_section(self, id_list: list[str]) -> dict[str, Any] | None:
        children: list[Task | Plugin] | list[Section | Plugin] | list[Section] = self.root.tasks
        node: Task | Plugin | Section | None = None
        for wanted in id_list:
            node = next((child for child in children if child.id == wanted), None)
            if node is None:
                return None
            children = node.sections
        return None if node is None else node.to_dict()


def build() -> Runfold:
    run = Runfold(id="job-1", seq_num=0)
    run.start(host="lab-7", submitter="ci", jobfile="/jobs/nightly.py")
    task: Task = run.add_task(id="bgp", seq_num=1)
    task.start(testscript="/scripts/bgp.py", description="BGP checks")
    for number, outcome in enumerate((Passed, Failed), start=1):
        case: Section = task.add_section(id=f"tc{number}", seq_num=number, type="Testcase")
        case.start(xref={"file": "bgp.py", "line": 10 * number})
        step = case.add_section(id="step1", seq_num=1, type="Step")
        step.start()
        step.add_detail("sent the update")
        step.stop(result=outcome)
        case.stop(result=outcome)
    task.stop()
    run.stop(num_tasks=1)
    return run


def tallies(run: Runfold) -> dict[str, int | float]:
    summary: ResultCounter = run.summary
    worst: TestResult | None = run.tasks[0].sections[0].result if run.tasks else None
    print(worst, run.totaltasks, summary.weight)
    return dict(summary.items())


def walk(explorer: Explorer, depth: int = 0) -> int:
    seen = 1
    children: ExplorerSections | None = explorer.tasks or explorer.sections
    print("  " * depth, explorer.id, explorer["type"])
    for child in children or ():
        seen += walk(child, depth + 1)
    return seen


def with_blocks() -> str:
    run = Runfold(id="job-2", seq_num=0)
    with run.add_task(id="t", seq_num=1) as task:
        with task.add_section(id="tc", seq_num=1, type="Testcase") as case:
            case.update({"result": Passed})
        reached: TestResult | None = case.result
    return f"{task!r} {reached}"


def main() -> None:
    run = build()
    print(tallies(run))
    document = json.loads(run.dump_json())
    assert document["version"] == VERSION
    text: str = run.dump_yaml()
    with tempfile.TemporaryDirectory() as out:
        writer = Vestrel(out, run)
        writer.generate_xml(None, {})
        print(writer.logsdir, len(text), escape("bell \x07"))
        Vestrel(Path(out), run).generate_xml(None, {})
        (Path(out) / "report.json").write_text(run.dump_json())
        again = load_json(Path(out) / "report.json")
        assert isinstance(again, Runfold) and isinstance(load_yaml(text), Runfold)
        # expect= gives the class without an isinstance().
        read_back: Runfold = load_yaml(text, expect=Runfold)
        both = merge([read_back, load_json(Path(out) / "report.json", expect=Runfold)], mode="rerun",
                     rename="{id}@{run}")
        junit: str = run.dump_junit()
        parts: list[str] = run.dump_junit(max_cases=100)
        summary: ResultCounter = both.summary
        print(len(both.tasks), junit.startswith("<?xml"), len(parts), summary.total)
    print(walk(Explorer(Client(run))))
    print(with_blocks())


if __name__ == "__main__":
    main()
