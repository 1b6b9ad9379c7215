"""``orvex-report convert REPORT --to json|yaml|junit|legacy-xml|html [-o OUT]``: a
report document (JSON or YAML, told from its text) in another form."""

from __future__ import annotations

import argparse
import pathlib
from dataclasses import dataclass
from typing import Callable

from orvex.reporter import runfold

from . import UsageError
from ._progress import Progress, add_progress_option
from ._reports import STDIN, input_size, load_report_file, same_file, write_text

__all__ = ["register", "run"]


@dataclass(frozen=True)
class Format:
    """One form ``--to`` names: a text (``text(tree)``, written to a file or
    stdout) or the files of a folder (``folder(tree, directory)``)."""
    text: Callable[[runfold.ReportObjectBase], str] | None = None
    folder: Callable[[runfold.ReportObjectBase, pathlib.Path], None] | None = None
    # What is written for a run report only, as the refusal of any other node says it.
    run_only: str | None = None
    # The named options ``text`` takes from the command line.
    options: Callable[[object], dict] | None = None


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
    parser.add_argument("--to", required=True, choices=list(FORMATS),
                        help="the form to write; html: the report page as one self-contained "
                             "file that opens in a browser without a server")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="the file to write (default: stdout); for legacy-xml the directory "
                             "that gets ResultsDetails.xml and ResultsSummary.xml (default: .)")
    parser.add_argument("--split", type=positive, metavar="N",
                        help="junit only: write files of at most N testcases each, for CI servers "
                             "that refuse large files: OUT with -1, -2, ... before its suffix")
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
            "report_folder": None if args.report == STDIN
            else pathlib.Path(args.report).resolve().parent}


def positive(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"not a number from 1: {text!r}")
    return int(text)


def write_junit_parts(tree, out, max_cases: int) -> None:
    """The JUnit documents of `tree`, `max_cases` testcases each at most, as the
    files OUT-1.xml, OUT-2.xml, ... (OUT's own suffix kept)."""
    out = pathlib.Path(out)
    parts = tree.dump_junit(max_cases=max_cases)
    width = len(str(len(parts)))
    for number, text in enumerate(parts, start=1):
        write_text(text, out.with_name(f"{out.stem}-{number:0{width}}{out.suffix}"))


def run(args) -> int:
    form = FORMATS[args.to]
    if args.out is not None:
        if args.output is not None and args.output != args.out:
            raise UsageError(f"two outputs given: {args.out} and -o {args.output}")
        args.output = args.out
    if args.split is not None and (args.to != "junit" or args.output is None):
        raise UsageError("--split is for --to junit with an output file (-o OUT) to name the parts after")
    if args.output is not None and form.folder is None \
            and same_file(args.output, args.report):
        raise UsageError(f"the {args.to} output would overwrite the report {args.report}")
    kinds = []
    with Progress.from_args(args, total=input_size(args.report)) as progress:
        tree = load_report_file(args.report, progress, kinds)
        if kinds == ["yaml"] and args.to in KEEPS_MORE_THAN_YAML:
            source = "stdin" if args.report == STDIN else args.report
            progress.warn(f"warning: {source} is a YAML document, whose runtimes are rounded to two "
                          f"decimals; the {args.to} written holds them rounded (convert the JSON "
                          f"document for exact ones)")
        progress.step(f"writing {args.to}")
        if form.run_only and not isinstance(tree, runfold.Runfold):
            raise UsageError(f"{form.run_only} for a run report; this one is a {tree.type!r} node")
        if form.folder is not None:
            form.folder(tree, pathlib.Path(args.output or "."))
        elif args.split is not None:
            write_junit_parts(tree, args.output, args.split)
        else:
            options = form.options(args) if form.options else {}
            write_text(form.text(tree, **options), args.output)
    return 0


def write_legacy_xml(tree, directory: pathlib.Path) -> None:
    from orvex.reporter.vestrel import Vestrel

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


# The forms ``--to`` offers, in the order the help lists them.
FORMATS = {
    "json": Format(text=lambda tree: tree.dump_json()),
    "yaml": Format(text=lambda tree: tree.dump_yaml()),
    "junit": Format(text=lambda tree: tree.dump_junit(), run_only="JUnit XML is written"),
    "legacy-xml": Format(folder=write_legacy_xml, run_only="the legacy XML files are written"),
    "html": Format(text=page, options=page_options),
}
