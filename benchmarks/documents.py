"""Time and size of the JSON and YAML report documents of a large tree.

Builds the 50,000-node job of ``tree.build_tree()`` once and prints, for every
measured writer, the best wall time of ``repeat`` runs, the time per node and the
size of the document it returns.  Writers are rows of a table: add one with
``measure(label, fn)`` in ``rows()`` (a native writer beside its reference, a
speed anchor on the same data), so that rows measured in the same run can be
set side by side.

    python benchmarks/documents.py [num_tasks testcases steps] [--yaml-repeat N]
"""

from __future__ import annotations

import argparse
import gc
import os
import sys
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from orvex.reporter import runfold  # noqa: E402

try:
    from tree import build_tree  # noqa: E402
except ImportError:  # the shared tree builder is not there yet
    build_tree = None


@dataclass
class Row:
    label: str
    seconds: float
    size: int          # characters of the returned document


def measure(label: str, fn, repeat: int = 3) -> Row:
    """Best wall time of `repeat` calls of fn(), and the size of what it returned."""
    best = None
    result = None
    for _ in range(repeat):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return Row(label, best, len(result))


def local_tree(num_tasks, testcases, steps):
    """A stand-in job of the same shape, used only when tree.py is missing."""
    from orvex.results import Failed, Passed
    run = runfold.Runfold(id="job", seq_num=0)
    run.start(jobfile="/jobs/nightly.py", submitter="ci", host="lab-3")
    for t in range(num_tasks):
        task = run.add_task(id=f"task{t}", seq_num=t + 1)
        task.start(testscript=f"/scripts/suite{t}.py", parameters={"device": f"dut{t}"})
        for c in range(testcases):
            testcase = task.add_section(id=f"tc{c}", seq_num=c, type="Testcase")
            testcase.start(description="check one feature")
            for s in range(steps):
                step = testcase.add_section(id=f"step{s}", seq_num=s, type="Step")
                step.start(description=f"step {s}")
                step.stop(result=Failed if (c + s) % 7 == 0 else Passed, details=[f"checked {s}"])
            testcase.stop()
        task.stop()
    run.stop(num_tasks=num_tasks)
    return run


def count_nodes(run):
    count, pending = 0, [run]
    while pending:
        node = pending.pop()
        count += 1
        pending.extend(getattr(node, "tasks", None) or getattr(node, "sections", None) or ())
    return count


def rows(run, args) -> list[tuple[str, list[Row]]]:
    """The measured rows, grouped by document kind."""
    json_rows = [measure("dump_json() (reference)", run.dump_json, args.json_repeat)]
    yaml_rows = [measure("dump_yaml() (reference)", run.dump_yaml, args.yaml_repeat)]
    return [("JSON", json_rows), ("YAML", yaml_rows)]


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", nargs="*", type=int, default=[20, 500, 4],
                        help="num_tasks testcases steps (default 20 500 4)")
    parser.add_argument("--json-repeat", type=int, default=3)
    parser.add_argument("--yaml-repeat", type=int, default=1)
    args = parser.parse_args(argv)

    builder = build_tree or local_tree
    run = builder(*args.sizes)
    nodes = count_nodes(run)
    source = "tree.build_tree" if build_tree else "local stand-in tree"
    print(f"tree: {source}{tuple(args.sizes)}, {nodes} nodes")
    print(f"{'writer':<34}{'best s':>10}{'us/node':>10}{'size MB':>10}{'MB/s':>9}")
    for kind, measured in rows(run, args):
        print(f"-- {kind}")
        for row in measured:
            mb = row.size / 1e6
            print(f"{row.label:<34}{row.seconds:>10.3f}{row.seconds / nodes * 1e6:>10.2f}"
                  f"{mb:>10.2f}{mb / row.seconds:>9.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
