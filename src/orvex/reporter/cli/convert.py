"""``orvex-report convert REPORT --to json|yaml|junit|legacy-xml|html [-o OUT]``: a
report document (JSON or YAML, told from its text) in another form."""

from __future__ import annotations

import pathlib

from orvex.reporter import runfold

from . import UsageError
from ._progress import Progress, add_progress_option
from ._reports import STDIN, input_size, read_report, write_text

__all__ = ["register", "run"]

FORMATS = ("json", "yaml", "junit", "legacy-xml", "html")
# Forms that write runtimes with more digits than a YAML document keeps.
KEEPS_MORE_THAN_YAML = ("json", "junit")


def register(subparsers):
    parser = subparsers.add_parser(
        "convert", help="write a report document as JSON, YAML, JUnit XML, the legacy XML "
                        "files or one HTML page",
        description="Writes a report document (JSON or YAML, told from its text) in another "
                    "form: JSON, YAML, JUnit XML for CI servers, the legacy XML result files, or "
                    "one HTML page that opens in a browser without a server.")
    parser.add_argument("report", help="the report document (JSON or YAML); - reads it from stdin")
    parser.add_argument("out", nargs="?", metavar="OUT", help="the same as -o OUT")
    parser.add_argument("--to", required=True, choices=FORMATS,
                        help="the form to write; html: the report page as one self-contained "
                             "file that opens in a browser without a server")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="the file to write (default: stdout); for legacy-xml the directory "
                             "that gets ResultsDetails.xml and ResultsSummary.xml (default: .)")
    add_progress_option(parser)
    parser.set_defaults(handler=run)


def run(args) -> int:
    if args.out is not None:
        if args.output is not None and args.output != args.out:
            raise UsageError(f"two outputs given: {args.out} and -o {args.output}")
        args.output = args.out
    if args.output is not None and args.to != "legacy-xml" \
            and pathlib.Path(args.output).resolve() == pathlib.Path(args.report).resolve():
        raise UsageError(f"the {args.to} output would overwrite the report {args.report}")
    kinds = []
    with Progress.from_args(args, total=input_size(args.report)) as progress:
        tree = read_report(args.report, progress, kinds)
        if kinds == ["yaml"] and args.to in KEEPS_MORE_THAN_YAML:
            source = "stdin" if args.report == STDIN else args.report
            progress.warn(f"warning: {source} is a YAML document, whose runtimes are rounded to two "
                          f"decimals; the {args.to} written holds them rounded (convert the JSON "
                          f"document for exact ones)")
        progress.step(f"writing {args.to}")
        if args.to == "legacy-xml":
            write_legacy_xml(tree, pathlib.Path(args.output or "."))
        else:
            write_text(document(tree, args.to), args.output)
    return 0


def document(tree, form: str) -> str:
    if form == "json":
        return tree.dump_json()
    if form == "yaml":
        return tree.dump_yaml()
    if form == "html":
        return page(tree)
    if not isinstance(tree, runfold.Runfold):
        raise UsageError(f"JUnit XML is written for a run report; this one is a {tree.type!r} node")
    return tree.dump_junit()


def write_legacy_xml(tree, directory: pathlib.Path) -> None:
    from orvex.reporter.vestrel import Vestrel

    if not isinstance(tree, runfold.Runfold):
        raise UsageError(f"the legacy XML files are written for a run report; this one is a {tree.type!r} node")
    directory.mkdir(parents=True, exist_ok=True)
    Vestrel(str(directory), tree).generate_xml(None, {})


def page(tree) -> str:
    """The report page of ``tree`` as one self-contained HTML file."""
    from orvex.reportserver import DocumentError, page_html

    try:
        return page_html(tree)
    except DocumentError as error:
        raise UsageError(f"no page can be made of this report: {error}") from None
