"""``orvex-report html``: one self-contained HTML page of a report document."""

from __future__ import annotations

from pathlib import Path

from . import UsageError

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
    from orvex.reportserver import DocumentError, parse_document, write_page

    source = Path(args.report)
    output = Path(args.output) if args.output else source.with_suffix(".html")
    if output.resolve() == source.resolve():
        raise UsageError(f"the page would overwrite the report {source}")
    with open(source, "rb") as document:
        try:
            parsed = parse_document(document)
            size = write_page(parsed.document, output, finite_numbers=parsed.finite_numbers)
        except DocumentError as error:
            raise UsageError(f"{source}: {error}") from None
    print(f"wrote {output} ({size} bytes)")
    return 0
