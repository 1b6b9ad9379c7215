"""``orvex-report summary REPORT [--json] [--fail-on-failure]``: a report's
tallies, each task's summary, and the sections that failed, errored or aborted
with their reasons."""

from __future__ import annotations

import json

from orvex.reporter import runfold

from ._progress import Progress, add_progress_option
from ._reports import input_size, load_report_file, write_text

__all__ = ["register", "run"]

# Result names in the order the table shows them, most severe last.
RESULT_NAMES = ("passed", "passx", "skipped", "blocked", "failed", "errored", "aborted")
FAILING = {"failed", "errored", "aborted"}


def register(subparsers):
    parser = subparsers.add_parser(
        "summary", help="show a report's tallies, its tasks and its failures",
        description=__doc__.splitlines()[0].replace("``", ""))
    parser.add_argument("report", help="the report document (JSON or YAML)")
    parser.add_argument("--json", action="store_true", help="write the summary as JSON")
    parser.add_argument("--fail-on-failure", action="store_true",
                        help="exit with status 1 when a result failed, errored or aborted")
    add_progress_option(parser)
    parser.set_defaults(handler=run)


def run(args) -> int:
    with Progress.from_args(args, total=input_size(args.report)) as progress:
        tree = load_report_file(args.report, progress)
    facts = summarize(tree)
    write_text(json.dumps(facts, indent=2, default=str) if args.json else table(facts), None)
    return 1 if args.fail_on_failure and facts["failures"] else 0


# --- the facts ------------------------------------------------------------------------------

def counts(tally) -> dict | None:
    """The counts of a tally, then its total and success rate; None for a field
    that holds no tally."""
    if not all(hasattr(tally, member) for member in ("items", "total", "success_rate")):
        return None
    facts = {str(key): count for key, count in tally.items()}
    facts["total"] = tally.total
    facts["success_rate"] = tally.success_rate
    return facts


def result_value(result):
    """The name of a result; None for a field that holds no result."""
    value = getattr(result, "value", None)
    return value if isinstance(value, str) else None


def children(node):
    return list(getattr(node, "tasks", None) or getattr(node, "sections", None) or ())


def entry_facts(node) -> dict:
    facts = {"id": node.id, "type": node.type, "kind": type(node).__name__,
             "summary": counts(getattr(node, "summary", None)), "runtime": node.runtime}
    if isinstance(node, runfold.Plugin):
        facts["result"] = result_value(node.result)
    return facts


def failures(node, found):
    """The nodes whose own result failed, errored or aborted, and did not just
    come up from a child (a step's failure is its testcase's result too)."""
    kids = children(node)
    result = getattr(node, "result", None)
    if result_value(result) in FAILING and not any(getattr(child, "result", None) == result for child in kids):
        reason = getattr(result, "reason", None)
        found.append({"fullid": str(node.fullid), "type": node.type, "result": result_value(result),
                      "reason": None if reason is None else str(reason)})
    for child in kids:
        failures(child, found)
    return found


def summarize(tree) -> dict:
    run = {"id": tree.id, "type": tree.type, "kind": type(tree).__name__,
           "starttime": None if tree.starttime is None else str(tree.starttime), "runtime": tree.runtime,
           "summary": counts(getattr(tree, "summary", None)),
           "pluginsummary": counts(getattr(tree, "pluginsummary", None)),
           "health": result_value(getattr(tree, "health_result", None)),
           "health_summary": counts(getattr(tree, "health_summary", None))}
    if isinstance(tree, runfold.Runfold):
        run["totaltasks"] = tree.totaltasks
        entries = [entry_facts(child) for child in tree.tasks]
    else:
        entries = [entry_facts(tree)]
    return {"run": run, "tasks": entries, "failures": failures(tree, [])}


# --- the table ------------------------------------------------------------------------------

def tally_line(label, facts) -> str:
    if not facts or not facts["total"]:
        return f"{label}: none"
    parts = [f"{name} {facts[name]}" for name in RESULT_NAMES if facts.get(name)]
    return f"{label}: {facts['total']} ({', '.join(parts)}), {facts['success_rate']:.2f}% passed"


def runtime_text(runtime) -> str:
    return f"{runtime:.2f} s" if isinstance(runtime, (int, float)) else "-"


def table(facts) -> str:
    run = facts["run"]
    lines = [f"{run['kind']} {run['id']} ({run['type']})"
             + (f", started {run['starttime']}" if run["starttime"] else "")
             + f", runtime {runtime_text(run['runtime'])}"]
    if "totaltasks" in run:
        ran = sum(1 for task in facts["tasks"] if task["kind"] != "Plugin")
        lines.append(f"tasks: {ran}" + (f" of {run['totaltasks']} expected" if run["totaltasks"] else ""))
    lines.append(tally_line("results", run["summary"]))
    lines.append(tally_line("plugins", run["pluginsummary"]))
    lines.append(tally_line(f"health {run['health'] or '-'}", run["health_summary"]))

    names = [name for name in RESULT_NAMES
             if any((task["summary"] or {}).get(name) for task in facts["tasks"])]
    header = ["TASK", "TYPE", "TOTAL", *(name.upper() for name in names), "PASSED%", "RUNTIME"]
    rows = []
    for task in facts["tasks"]:
        tally = task["summary"] or {}
        rate = f"{tally['success_rate']:.2f}" if tally.get("total") else "-"
        first = str(task["id"]) + (f" [{task['result']}]" if task.get("result") else "")
        rows.append([first, str(task["type"]), str(tally.get("total", 0)),
                     *(str(tally.get(name, 0)) for name in names), rate, runtime_text(task["runtime"])])
    lines.append("")
    lines.extend(aligned([header, *rows], numeric_from=2))

    lines.append("")
    if facts["failures"]:
        lines.append(f"FAILED, ERRORED AND ABORTED ({len(facts['failures'])})")
        lines.extend(aligned([[f["fullid"], f["result"], f["reason"] or ""] for f in facts["failures"]],
                             numeric_from=None))
    else:
        lines.append("no failed, errored or aborted results")
    return "\n".join(lines) + "\n"


def aligned(rows, numeric_from):
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for row in rows:
        cells = [cell.rjust(width) if numeric_from is not None and i >= numeric_from else cell.ljust(width)
                 for i, (cell, width) in enumerate(zip(row, widths))]
        lines.append("  ".join(cells).rstrip())
    return lines
