"""``orvex-report summary REPORT [--format text|json|markdown] [--max-failures N]
[--fail-on-failure]``: a report's tallies, each task's summary, and the sections
that failed, errored or aborted with their reasons."""

from __future__ import annotations

import argparse
import json
import os
import sys

from orvex.reporter import runfold

from ._progress import Progress, add_progress_option
from ._reports import input_size, load_report_file, write_text
from ._summary_markdown import DEFAULT_MAX_BYTES, markdown

__all__ = ["register", "run"]

# Result names in the order the table shows them, most severe last.
RESULT_NAMES = ("passed", "passx", "skipped", "blocked", "failed", "errored", "aborted")
FAILING = {"failed", "errored", "aborted"}
# Failures the text lists on a terminal unless --max-failures says otherwise.
TERMINAL_MAX_FAILURES = 20
ON_A_TERMINAL = object()  # --max-failures not given
RED, GREEN, BOLD, RESET = "\x1b[31m", "\x1b[32m", "\x1b[1m", "\x1b[0m"


def register(subparsers):
    parser = subparsers.add_parser(
        "summary", help="show a report's tallies, its tasks and its failures",
        description="Shows a report's tallies, each task's summary and the sections that failed, "
                    "errored or aborted with their reasons: as a table, as JSON, or as Markdown "
                    "for the step summary of a CI job.")
    parser.add_argument("report", help="the report document (JSON or YAML); - reads it from stdin")
    parser.add_argument("--format", choices=("text", "json", "markdown"), default="text",
                        help="text (the default), json, or markdown for a CI step summary")
    parser.add_argument("--json", action="store_const", const="json", dest="format",
                        help="the same as --format json")
    parser.add_argument("--max-failures", type=failure_limit, default=ON_A_TERMINAL, metavar="N",
                        help=f"list at most N failures (default: {TERMINAL_MAX_FAILURES} for text on "
                             "a terminal, else all; 'all' lists every one)")
    parser.add_argument("--max-bytes", type=int, default=DEFAULT_MAX_BYTES, metavar="BYTES",
                        help=f"the size the markdown summary keeps within (default {DEFAULT_MAX_BYTES}, "
                             "the cap CI servers put on a step summary)")
    parser.add_argument("--color", choices=("auto", "always", "never"), default="auto",
                        help="colour the text (auto: on a terminal, unless NO_COLOR is set)")
    parser.add_argument("--fail-on-failure", action="store_true",
                        help="exit with status 1 when a result failed, errored or aborted")
    add_progress_option(parser)
    parser.set_defaults(handler=run)


def failure_limit(text: str) -> int | None:
    if text == "all":
        return None
    try:
        limit = int(text)
    except ValueError:
        limit = -1
    if limit < 0:
        raise argparse.ArgumentTypeError(f"not a number of failures: {text!r} (a number from 0, or all)")
    return limit


def coloured(mode: str, stream) -> bool:
    if mode != "auto":
        return mode == "always"
    return stream.isatty() and not os.environ.get("NO_COLOR")


def run(args) -> int:
    with Progress.from_args(args, total=input_size(args.report)) as progress:
        tree = load_report_file(args.report, progress)
    facts = summarize(tree)
    failed = bool(facts["failures"])
    limit = args.max_failures
    if limit is ON_A_TERMINAL:
        limit = TERMINAL_MAX_FAILURES if args.format == "text" and sys.stdout.isatty() else None
    if args.format == "json":
        if limit is not None:
            facts = {**facts, "failures": facts["failures"][:limit]}
        text = json.dumps(facts, indent=2, default=str)
    elif args.format == "markdown":
        text = markdown(facts, max_failures=limit, max_bytes=args.max_bytes)
    else:
        text = table(facts, max_failures=limit, colour=coloured(args.color, sys.stdout))
    write_text(text, None)
    return 1 if args.fail_on_failure and failed else 0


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


def table(facts, *, max_failures=None, colour=False) -> str:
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
    failures = facts["failures"]
    if failures:
        shown = failures if max_failures is None else failures[:max_failures]
        heading = f"FAILED, ERRORED AND ABORTED ({len(failures)})"
        lines.append(f"{BOLD}{RED}{heading}{RESET}" if colour else heading)
        if shown:
            # Coloured after aligning, so that the escapes take no width.
            paint = (lambda text: f"{RED}{text}{RESET}") if colour else None
            lines.extend(aligned([[f["fullid"], f["result"], f["reason"] or ""] for f in shown],
                                 numeric_from=None, paint={1: paint} if paint else {}))
        if len(shown) < len(failures):
            lines.append(f"... {len(failures) - len(shown)} more (--max-failures all lists every one)")
    else:
        text = "no failed, errored or aborted results"
        lines.append(f"{GREEN}{text}{RESET}" if colour else text)
    return "\n".join(lines) + "\n"


def aligned(rows, numeric_from, paint=None):
    """`rows` of cells as lines of aligned columns; `paint` maps a column to a
    function that decorates its padded cells (colour)."""
    paint = paint or {}
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for row in rows:
        cells = [cell.rjust(width) if numeric_from is not None and i >= numeric_from else cell.ljust(width)
                 for i, (cell, width) in enumerate(zip(row, widths))]
        line = "  ".join(paint[i](c) if i in paint else c for i, c in enumerate(cells)).rstrip()
        lines.append(line)
    return lines
