"""``orvex-report html``: one self-contained HTML page of a report document."""

from __future__ import annotations

from pathlib import Path

from . import UsageError
from ._progress import Progress
from ._reports import load_report_file, same_file, write_text
from .convert import page

__all__ = ["register", "run"]


def register(subparsers) -> None:
    parser = subparsers.add_parser(
        "html", help="write a report document as one HTML page",
        description="Writes a JSON or YAML report document as one HTML page that holds "
                    "the whole report and opens in a browser without a server.")
    parser.add_argument("report", metavar="REPORT", help="the JSON or YAML report document")
    parser.add_argument("-o", "--output", metavar="FILE",
                        help="the page to write (default: REPORT with the suffix .html)")
    parser.set_defaults(handler=run)


def run(args) -> int:
    source = Path(args.report)
    output = Path(args.output) if args.output else source.with_suffix(".html")
    if same_file(output, source):
        raise UsageError(f"the page would overwrite the report {source}")
    with Progress("never") as progress:
        tree = load_report_file(source, progress)
    try:
        text = page(tree)
    except UsageError as error:
        raise UsageError(f"{source}: {error}") from None
    write_text(text, output)
    print(f"wrote {output} ({len(text.encode())} bytes)")
    return 0
