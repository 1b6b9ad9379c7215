"""``orvex-report convert REPORT --to json|yaml|junit|legacy-xml|html [-o OUT]``: a
report document (JSON or YAML, told from its text) in another form."""

from __future__ import annotations

import pathlib

from orvex.reporter import runfold

from . import UsageError
from ._progress import Progress, add_progress_option
from ._reports import input_size, read_report, write_text

__all__ = ["register", "run"]

FORMATS = ("json", "yaml", "junit", "legacy-xml", "html")


def register(subparsers):
    parser = subparsers.add_parser(
        "convert", help="write a report document as JSON, YAML, JUnit XML, the legacy XML "
                        "files or one HTML page",
        description=__doc__.splitlines()[0].replace("``", ""))
    parser.add_argument("report", help="the report document (JSON or YAML)")
    parser.add_argument("out", nargs="?", metavar="OUT", help="the same as -o OUT")
    parser.add_argument("--to", required=True, choices=FORMATS,
                        help="the form to write; html: the report page as one self-contained "
                             "file that opens in a browser without a server")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="the file to write (default: stdout); for legacy-xml the directory "
                             "that gets ResultsDetails.xml and ResultsSummary.xml (default: .)")
    add_page_options(parser)
    add_progress_option(parser)
    parser.set_defaults(handler=run)


def add_page_options(parser) -> None:
    """The one-file page's options, for ``convert --to html`` and ``html``."""
    parser.add_argument("--logs", metavar="DIR", dest="page_logs",
                        help="html: the folder of the job's log files; the page holds the log "
                             "lines of failed and errored nodes (default: read from the log "
                             "paths the report records, where they are readable)")
    parser.add_argument("--all-logs", action="store_true",
                        help="html: hold the log lines of every node, not only of failures")
    parser.add_argument("--no-passed-details", action="store_true",
                        help="html: leave out the details of passed nodes (a smaller page)")


def page_options(args) -> dict:
    return {"logs_folder": args.page_logs, "all_logs": args.all_logs,
            "passed_details": not args.no_passed_details,
            "report_folder": pathlib.Path(args.report).resolve().parent}


def run(args) -> int:
    if args.out is not None:
        if args.output is not None and args.output != args.out:
            raise UsageError(f"two outputs given: {args.out} and -o {args.output}")
        args.output = args.out
    if args.output is not None and args.to != "legacy-xml" \
            and pathlib.Path(args.output).resolve() == pathlib.Path(args.report).resolve():
        raise UsageError(f"the {args.to} output would overwrite the report {args.report}")
    with Progress.from_args(args, total=input_size(args.report)) as progress:
        tree = read_report(args.report, progress)
        progress.step(f"writing {args.to}")
        if args.to == "legacy-xml":
            write_legacy_xml(tree, pathlib.Path(args.output or "."))
        else:
            write_text(document(tree, args.to, page_options(args)), args.output)
    return 0


def document(tree, form: str, options: dict | None = None) -> str:
    if form == "json":
        return tree.dump_json()
    if form == "yaml":
        return tree.dump_yaml()
    if form == "html":
        return page(tree, **(options or {}))
    if not isinstance(tree, runfold.Runfold):
        raise UsageError(f"JUnit XML is written for a run report; this one is a {tree.type!r} node")
    return tree.dump_junit()


def write_legacy_xml(tree, directory: pathlib.Path) -> None:
    from orvex.reporter.vestrel import Vestrel

    if not isinstance(tree, runfold.Runfold):
        raise UsageError(f"the legacy XML files are written for a run report; this one is a {tree.type!r} node")
    directory.mkdir(parents=True, exist_ok=True)
    Vestrel(str(directory), tree).generate_xml(None, {})


def page(tree, **options) -> str:
    """The report page of ``tree`` as one self-contained HTML file (``options``
    as ``page_html`` takes them)."""
    from orvex.reportserver import DocumentError, page_html

    try:
        return page_html(tree, **options)
    except DocumentError as error:
        raise UsageError(f"no page can be made of this report: {error}") from None
