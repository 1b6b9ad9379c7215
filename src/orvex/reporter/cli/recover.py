"""``orvex-report recover RUN.journal -o OUT/``: every document of the run a run
journal holds (a job that was killed: its finished nodes, and its unfinished
ones stopped as aborted) written into the folder OUT."""

from __future__ import annotations

import pathlib


from . import UsageError
from ._progress import Progress, add_progress_option
from ._reports import input_size, kind_of, load_report_file, write_text
from .convert import write_legacy_xml

__all__ = ["register", "run"]

# The documents written, by file name.
DOCUMENTS = {
    "report.json": lambda tree: tree.dump_json(),
    "report.yaml": lambda tree: tree.dump_yaml(),
    "junit.xml": lambda tree: tree.dump_junit(),
}


def register(subparsers):
    parser = subparsers.add_parser(
        "recover", help="write every document of the run a run journal holds",
        description=__doc__.splitlines()[0].replace("``", ""))
    parser.add_argument("journal", help="the run journal (Runfold.record_to())")
    parser.add_argument("-o", "--output", metavar="OUT", required=True,
                        help="the folder that gets report.json, report.yaml, junit.xml and the "
                             "legacy XML files")
    add_progress_option(parser)
    parser.set_defaults(handler=run)


def run(args) -> int:
    with open(args.journal, "rb") as file:
        if kind_of(file.read(64)) != "journal":
            raise UsageError(f"{args.journal}: not a run journal")
    folder = pathlib.Path(args.output)
    with Progress.from_args(args, total=input_size(args.journal)) as progress:
        tree = load_report_file(args.journal, progress)
        folder.mkdir(parents=True, exist_ok=True)
        for name, text in DOCUMENTS.items():
            progress.step(f"writing {name}")
            write_text(text(tree), folder / name)
        progress.step("writing the legacy XML files")
        write_legacy_xml(tree, folder)
    return 0
