"""``orvex-report html``: one self-contained HTML page of a report document.

It is ``convert --to html`` with the page's file named after the report: like
every command that writes a file, it prints nothing on success."""

from __future__ import annotations

from pathlib import Path

from . import UsageError
from ._progress import Progress
from ._reports import STDIN, load_report_file, same_file, write_text
from .convert import add_page_options, page, page_options

__all__ = ["register", "run"]


def register(subparsers) -> None:
    parser = subparsers.add_parser(
        "html", help="write a report document as one HTML page",
        description="Writes a JSON or YAML report document as one HTML page that holds "
                    "the whole report and opens in a browser without a server.")
    parser.add_argument("report", metavar="REPORT",
                        help="the JSON or YAML report document; - reads it from stdin")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="the page to write (default: REPORT with the suffix .html; "
                             "stdout for a report read from stdin)")
    add_page_options(parser)
    parser.set_defaults(handler=run)


def run(args) -> int:
    source = Path(args.report)
    if args.output:
        output = Path(args.output)
    else:
        output = None if args.report == STDIN else source.with_suffix(".html")
    if output is not None and same_file(output, args.report):
        raise UsageError(f"the page would overwrite the report {source}")
    with Progress("never") as progress:
        tree = load_report_file(args.report, progress)
    try:
        text = page(tree, **page_options(args))
    except UsageError as error:
        raise UsageError(f"{args.report}: {error}") from None
    write_text(text, output)
    return 0
