"""The summary as Markdown, for the step summaries CI servers show beside a job.

CI servers cap a step summary (65,535 bytes is the tightest common cap), so the
text is built to a byte budget: the totals first, then the failures, then the
tasks, each row only while it fits, and a last line that says what was left out.
"""

from __future__ import annotations

__all__ = ["markdown", "DEFAULT_MAX_BYTES"]

DEFAULT_MAX_BYTES = 65_535
# A reason is cut to this many characters; a summary is no place for a traceback.
REASON_CHARS = 300
RESULT_NAMES = ("passed", "passx", "skipped", "blocked", "failed", "errored", "aborted")


def cell(text) -> str:
    """`text` as one table cell: one line, its pipes escaped."""
    text = " ".join(str(text).split())
    if len(text) > REASON_CHARS:
        text = text[:REASON_CHARS - 1] + "…"
    return text.replace("\\", "\\\\").replace("|", "\\|")


def row(cells) -> str:
    return "| " + " | ".join(cells) + " |\n"


def tally_text(facts) -> str:
    if not facts or not facts["total"]:
        return "none"
    parts = [f"{facts[name]} {name}" for name in RESULT_NAMES if facts.get(name)]
    return f"{facts['total']} ({', '.join(parts)}), {facts['success_rate']:.2f}% passed"


def markdown(facts, *, max_failures=None, max_bytes=DEFAULT_MAX_BYTES) -> str:
    """The Markdown summary of `facts` (as ``summary.summarize`` gives them) in at
    most `max_bytes` bytes of UTF-8, showing at most `max_failures` failures."""
    run = facts["run"]
    failures = facts["failures"]
    mark = "❌" if failures else "✅"
    head = [f"### {mark} {cell(run['kind'])} {cell(run['id'])}\n\n",
            f"- results: {tally_text(run['summary'])}\n",
            f"- plugins: {tally_text(run['pluginsummary'])}\n"]
    if "totaltasks" in run and run["totaltasks"]:
        ran = sum(1 for task in facts["tasks"] if task["kind"] != "Plugin")
        head.append(f"- tasks: {ran} of {run['totaltasks']} expected\n")
    head.append("\n")

    parts = list(head)
    # Room kept for the closing line that says what was left out.
    budget = max_bytes - 200
    used = sum(len(p.encode()) for p in parts)
    if budget < used:
        raise ValueError(f"--max-bytes {max_bytes} leaves no room for the totals")

    def add(lines):
        """Adds as many of `lines` as fit; returns how many did."""
        nonlocal used
        added = 0
        for line in lines:
            size = len(line.encode())
            if used + size > budget:
                break
            parts.append(line)
            used += size
            added += 1
        return added

    shown_failures = failures if max_failures is None else failures[:max_failures]
    failures_left = len(failures)
    if failures:
        table = [f"#### Failed, errored and aborted ({len(failures)})\n\n",
                 row(["node", "result", "reason"]), row(["---"] * 3)]
        rows = (row([f"`{cell(f['fullid'])}`", cell(f["result"]), cell(f["reason"] or "")])
                for f in shown_failures)
        if add(table) == len(table):
            failures_left -= add(rows)
        add(["\n"])

    tasks = facts["tasks"]
    tasks_left = len(tasks)
    names = [name for name in RESULT_NAMES if any((t["summary"] or {}).get(name) for t in tasks)]
    table = ["#### Tasks\n\n", row(["task", "type", "total", *names, "passed %"]),
             row(["---"] * (4 + len(names)))]
    if tasks and add(table) == len(table):
        task_rows = []
        for task in tasks:
            tally = task["summary"] or {}
            rate = f"{tally['success_rate']:.2f}" if tally.get("total") else "-"
            first = cell(task["id"]) + (f" [{cell(task['result'])}]" if task.get("result") else "")
            task_rows.append(row([first, cell(task["type"]), str(tally.get("total", 0)),
                                  *(str(tally.get(name, 0)) for name in names), rate]))
        tasks_left -= add(task_rows)

    left_out = []
    if failures_left:
        left_out.append(f"{failures_left} of {len(failures)} failures")
    if tasks_left:
        left_out.append(f"{tasks_left} of {len(tasks)} rows of the tasks table")
    if left_out:
        limits = [f"--max-failures {max_failures}"] if len(shown_failures) < len(failures) else []
        if failures_left > len(failures) - len(shown_failures) or tasks_left:
            limits.append(f"{max_bytes} bytes")
        parts.append(f"\n_Left out: {' and '.join(left_out)}, to keep within {' and '.join(limits)}; "
                     f"`orvex-report summary --max-failures all REPORT` lists every failure._\n")
    return "".join(parts)
