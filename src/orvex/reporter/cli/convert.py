"""``orvex-report convert REPORT --to json|yaml|junit|legacy-xml|html [-o OUT]``: a
report document (JSON or YAML, told from its text) in another form."""

from __future__ import annotations

import pathlib
from dataclasses import dataclass
from typing import Callable

from orvex.reporter import runfold

from . import UsageError
from ._progress import Progress, add_progress_option
from ._reports import input_size, load_report_file, same_file, write_text

__all__ = ["register", "run"]


@dataclass(frozen=True)
class Format:
    """One form ``--to`` names: a text (``text(tree)``, written to a file or
    stdout) or the files of a folder (``folder(tree, directory)``)."""
    text: Callable[[runfold.ReportObjectBase], str] | None = None
    folder: Callable[[runfold.ReportObjectBase, pathlib.Path], None] | None = None
    # What is written for a run report only, as the refusal of any other node says it.
    run_only: str | None = None


def register(subparsers):
    parser = subparsers.add_parser(
        "convert", help="write a report document as JSON, YAML, JUnit XML, the legacy XML "
                        "files or one HTML page",
        description=__doc__.splitlines()[0].replace("``", ""))
    parser.add_argument("report", help="the report document (JSON or YAML)")
    parser.add_argument("out", nargs="?", metavar="OUT", help="the same as -o OUT")
    parser.add_argument("--to", required=True, choices=list(FORMATS),
                        help="the form to write; html: the report page as one self-contained "
                             "file that opens in a browser without a server")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="the file to write (default: stdout); for legacy-xml the directory "
                             "that gets ResultsDetails.xml and ResultsSummary.xml (default: .)")
    add_progress_option(parser)
    parser.set_defaults(handler=run)


def run(args) -> int:
    form = FORMATS[args.to]
    if args.out is not None:
        if args.output is not None and args.output != args.out:
            raise UsageError(f"two outputs given: {args.out} and -o {args.output}")
        args.output = args.out
    if args.output is not None and form.folder is None \
            and same_file(args.output, args.report):
        raise UsageError(f"the {args.to} output would overwrite the report {args.report}")
    with Progress.from_args(args, total=input_size(args.report)) as progress:
        tree = load_report_file(args.report, progress)
        progress.step(f"writing {args.to}")
        if form.run_only and not isinstance(tree, runfold.Runfold):
            raise UsageError(f"{form.run_only} for a run report; this one is a {tree.type!r} node")
        if form.folder is not None:
            form.folder(tree, pathlib.Path(args.output or "."))
        else:
            write_text(form.text(tree), args.output)
    return 0


def write_legacy_xml(tree, directory: pathlib.Path) -> None:
    from orvex.reporter.vestrel import Vestrel

    directory.mkdir(parents=True, exist_ok=True)
    Vestrel(str(directory), tree).generate_xml(None, {})


def page(tree) -> str:
    """The report page of ``tree`` as one self-contained HTML file."""
    from orvex.reportserver import DocumentError, page_html

    try:
        return page_html(tree)
    except DocumentError as error:
        raise UsageError(f"no page can be made of this report: {error}") from None


# The forms ``--to`` offers, in the order the help lists them.
FORMATS = {
    "json": Format(text=lambda tree: tree.dump_json()),
    "yaml": Format(text=lambda tree: tree.dump_yaml()),
    "junit": Format(text=lambda tree: tree.dump_junit(), run_only="JUnit XML is written"),
    "legacy-xml": Format(folder=write_legacy_xml, run_only="the legacy XML files are written"),
    "html": Format(text=page),
}
