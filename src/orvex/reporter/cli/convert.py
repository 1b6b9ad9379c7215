"""``orvex-report convert REPORT --to json|yaml|junit|legacy-xml [-o OUT]``: a
report document (JSON or YAML, told from its text) in another form."""

from __future__ import annotations

import pathlib

from orvex.reporter import runfold

from . import UsageError
from ._progress import Progress, add_progress_option
from ._reports import input_size, read_report, write_text

__all__ = ["register", "run"]

FORMATS = ("json", "yaml", "junit", "legacy-xml")


def register(subparsers):
    parser = subparsers.add_parser(
        "convert", help="write a report document as JSON, YAML, JUnit XML or the legacy XML files",
        description=__doc__.splitlines()[0].replace("``", ""))
    parser.add_argument("report", help="the report document (JSON or YAML)")
    parser.add_argument("--to", required=True, choices=FORMATS, help="the form to write")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="the file to write (default: stdout); for legacy-xml the directory "
                             "that gets ResultsDetails.xml and ResultsSummary.xml (default: .)")
    add_progress_option(parser)
    parser.set_defaults(handler=run)


def run(args) -> int:
    with Progress.from_args(args, total=input_size(args.report)) as progress:
        tree = read_report(args.report, progress)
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
    if not isinstance(tree, runfold.Runfold):
        raise UsageError(f"JUnit XML is written for a run report; this one is a {tree.type!r} node")
    return tree.dump_junit()


def write_legacy_xml(tree, directory: pathlib.Path) -> None:
    from orvex.reporter.vestrel import Vestrel

    if not isinstance(tree, runfold.Runfold):
        raise UsageError(f"the legacy XML files are written for a run report; this one is a {tree.type!r} node")
    directory.mkdir(parents=True, exist_ok=True)
    Vestrel(str(directory), tree).generate_xml(None, {})
