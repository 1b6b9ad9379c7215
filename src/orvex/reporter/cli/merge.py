"""``orvex-report merge A B ... [--rerun] -o OUT``: the reports of parallel
workers of one job (or a run and its re-runs) as one report."""

from __future__ import annotations

import pathlib
import re
import string

from orvex.reporter import runfold
from orvex.reporter._run_merge import merge_runs

from . import UsageError
from ._progress import Progress, add_progress_option
from ._reports import input_size, load_report_file, write_text

__all__ = ["register", "run"]


def register(subparsers):
    parser = subparsers.add_parser(
        "merge", help="merge the reports of parallel workers, or a run and its re-runs",
        description="Merges the run reports of the parallel workers of one job into one report, "
                    "or, with --rerun, a run and its re-runs.")
    parser.add_argument("reports", nargs="+", metavar="REPORT", help="run reports (JSON or YAML), in order")
    parser.add_argument("--rerun", action="store_true",
                        help="later reports are re-runs: their tasks replace earlier tasks of the same id")
    parser.add_argument("-o", "--output", metavar="OUT", required=True, help="the merged report to write")
    parser.add_argument("--to", choices=("json", "yaml"),
                        help="the form of OUT (default: yaml for a .yaml or .yml name, else json)")
    parser.add_argument("--rename", metavar="FORMAT",
                        help="give a task whose id is taken the id FORMAT, with {id} its id, {run} the "
                             "number of its report (from 1) and {file} the report's name without its "
                             "suffix, e.g. '{id}@{file}'")
    add_progress_option(parser)
    parser.set_defaults(handler=run)


# The widest a rename pattern may pad a field, or the most digits it may ask
# of a number: an id is a name, and a wider one only costs memory.
MAX_FIELD_WIDTH = 1000


class _BoundedFormatter(string.Formatter):
    """str.format, refusing a field width or precision beyond MAX_FIELD_WIDTH
    (checked on the field's format text, nested fields filled in, before formatting)."""

    def format_field(self, value, format_spec):
        for number in re.findall(r"\d+", format_spec):
            if len(number) > 6 or int(number) > MAX_FIELD_WIDTH:
                raise ValueError(f"the field width or precision {number} is more than "
                                 f"{MAX_FIELD_WIDTH} characters")
        return super().format_field(value, format_spec)


def renaming(pattern, paths):
    if pattern is None:
        return None
    formatter = _BoundedFormatter()

    def rename(task_id, run_index):
        try:
            return formatter.format(pattern, id=task_id, run=run_index + 1,
                                    file=pathlib.Path(paths[run_index]).stem)
        except (KeyError, IndexError, ValueError) as error:
            raise UsageError(f"--rename {pattern!r}: {error!r}; the fields are {{id}}, {{run}} and {{file}}") \
                from error
    return rename


def run(args) -> int:
    form = args.to or ("yaml" if pathlib.Path(args.output).suffix in (".yaml", ".yml") else "json")
    total = sum(input_size(path) for path in args.reports)
    with Progress.from_args(args, total=total) as progress:
        runs = []
        for path in args.reports:
            tree = load_report_file(path, progress)
            if not isinstance(tree, runfold.Runfold):
                raise UsageError(f"{path}: a run report is needed to merge; this one is a {tree.type!r} node")
            runs.append(tree)
        progress.step("merging")
        merged = merge_runs(runs, "rerun" if args.rerun else "combine",
                            renaming(args.rename, args.reports), "--rename")
        progress.step(f"writing {args.output}")
        write_text(merged.dump_yaml() if form == "yaml" else merged.dump_json(), args.output)
    return 0
