"""``orvex-report diff A B [--json] [--server URL]``: what changed from run A to
run B: testcases newly failing, fixed, still failing (the same failure or
another), added, removed, and grown slower.  A and B are report documents
(JSON or YAML) or run journals, or with --server the run ids of two stored
reports.  Exits
with status 1 when anything newly fails, so that a CI job can stop on it."""

from __future__ import annotations

import json

from ._progress import Progress, add_progress_option
from ._reports import input_size, load_report_file, write_text

__all__ = ["register", "run", "table"]

# The lists of a diff, in the order the table shows them, with their headings.
SECTIONS = (
    ("newly_failing", "Newly failing"),
    ("still_failing_different", "Still failing, another failure"),
    ("still_failing_same", "Still failing, the same failure"),
    ("fixed", "Fixed"),
    ("slower", "Slower"),
    ("added", "Added"),
    ("removed", "Removed"),
)


def register(subparsers):
    parser = subparsers.add_parser(
        "diff", help="show what changed between two runs; status 1 when anything newly fails",
        description=__doc__.split("\n\n")[0].replace("``", "").replace("\n", " "))
    parser.add_argument("a", help="the earlier run: a report document or journal, or a run id "
                                  "with --server")
    parser.add_argument("b", help="the later run: a report document or journal, or a run id "
                                  "with --server")
    parser.add_argument("--server", metavar="URL",
                        help="compare two reports stored on the report server at URL")
    parser.add_argument("--token-file", metavar="PATH",
                        help="file whose first line is the server's bearer token, when "
                             "reading needs one")
    parser.add_argument("--json", action="store_true", help="write the diff as JSON")
    add_progress_option(parser)
    parser.set_defaults(handler=run)


def run(args) -> int:
    changes = _server_diff(args) if args.server else _local_diff(args)
    write_text(json.dumps(changes, indent=2) if args.json else table(changes), None)
    return 1 if changes["newly_failing"] else 0


def _local_diff(args) -> dict:
    from orvex.reportserver.outcomes import diff_outcomes, tree_outcomes

    total = input_size(args.a) + input_size(args.b)
    with Progress.from_args(args, total=total) as progress:
        before = tree_outcomes(load_report_file(args.a, progress))
        after = tree_outcomes(load_report_file(args.b, progress))
    return {"a": {"run_id": None, "document": args.a},
            "b": {"run_id": None, "document": args.b}, **diff_outcomes(before, after)}


def _server_diff(args) -> dict:
    from . import UsageError

    try:
        from orvex.reportserver.auth import read_token_file
        from orvex.reportserver.client import Client
        from orvex.reportserver.errors import ReportServerError
    except ImportError as error:
        raise UsageError(f"--server needs the 'server' extra (missing: {error.name})") from None
    token = read_token_file(args.token_file)[0] if args.token_file else None
    try:
        with Client(args.server, None, token) as client:
            return client.diff(args.a, args.b)
    except ReportServerError as error:
        raise UsageError(str(error)) from None


def table(changes: dict) -> str:
    """The diff as a readable table: a heading per non-empty list, one line per node."""
    lines = []
    for key, heading in SECTIONS:
        entries = changes.get(key) or []
        if not entries:
            continue
        lines.append(f"{heading} ({len(entries)}):")
        for entry in entries:
            lines.append(f"  {'.'.join(entry['path']):<60} {_side(entry['before'])} -> "
                         f"{_side(entry['after'])}")
        lines.append("")
    counts = ", ".join(f"{len(changes.get(key) or [])} {heading.lower()}"
                       for key, heading in SECTIONS)
    lines.append(counts if lines else f"no changes: {counts}")
    return "\n".join(lines)


def _side(outcome) -> str:
    if outcome is None:
        return "-"
    runtime = outcome.get("runtime")
    return outcome["result"] + ("" if runtime is None else f" ({runtime:.2f} s)")
