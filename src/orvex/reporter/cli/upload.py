"""``orvex-report upload REPORT --url URL --token-file F [--logs DIR]``: a report
document and the job's log files, sent to a report server."""

from __future__ import annotations

from pathlib import Path

from . import UsageError

__all__ = ["register", "run"]


def register(subparsers) -> None:
    parser = subparsers.add_parser(
        "upload", help="send a report document and its log files to a report server "
                       "(needs the 'server' extra)",
        description="Uploads a JSON or YAML report document to a report server, then the "
                    "job's log files, which the report page shows beside the nodes that "
                    "wrote them.")
    parser.add_argument("report", metavar="REPORT", help="the JSON or YAML report document")
    parser.add_argument("--url", required=True, help="the report server, e.g. http://reports:8040")
    parser.add_argument("--token-file", required=True, metavar="PATH",
                        help="file whose first line is the server's bearer token")
    parser.add_argument("--logs", metavar="DIR",
                        help="the folder of the job's log files, every file of it uploaded "
                             "(default: the log files the report names, where readable; a "
                             "name without a folder is looked for beside the report)")
    parser.add_argument("--replace", action="store_true",
                        help="replace a stored report of the same run id")
    parser.set_defaults(handler=run)


def run(args) -> int:
    try:
        from orvex.reportserver import Client
    except ImportError as error:
        raise UsageError(f"uploading needs the 'server' extra (missing: {error.name})") from None
    from orvex.reportserver.auth import read_token_file
    from orvex.reportserver.errors import ReportServerError

    report = Path(args.report)
    if not report.is_file():
        raise UsageError(f"no report document at {report}")
    if args.logs is not None and not Path(args.logs).is_dir():
        raise UsageError(f"no folder of log files at {args.logs}")
    try:
        token, _ = read_token_file(args.token_file)
    except (OSError, ValueError) as error:
        raise UsageError(str(error)) from None
    logs = sorted(Path(args.logs).iterdir()) if args.logs else named_logs(report)
    try:
        with Client(args.url, None, token) as client:
            info = client.upload(report, replace=args.replace)
            client.report_id = info["run_id"]
            stored = [client.upload_log(path) for path in logs if path.is_file()]
    except ReportServerError as error:
        raise UsageError(str(error)) from None
    print(f"uploaded {info['run_id']} ({info['nodes']} nodes) and {len(stored)} log files "
          f"({sum(entry['size'] for entry in stored)} bytes)")
    return 0


def named_logs(report: Path) -> list[Path]:
    """The readable log files the report's nodes name."""
    import json

    from orvex.reportserver import report_rows
    from orvex.reportserver.log_portions import locate_log, portion_span

    from ._progress import Progress
    from ._reports import load_report_file

    with Progress("never") as progress:
        tree = load_report_file(report, progress)
    names, recorded = set(), []
    for row in report_rows(tree).nodes:
        data = json.loads(row.data)
        span = portion_span(data.get("logs"))
        if span is not None:
            names.add(span[0])
        if isinstance(data.get("logfile"), str):
            recorded.append(data["logfile"])
            names.add(Path(data["logfile"]).name)
    found = (locate_log(name, None, recorded, report.resolve().parent) for name in sorted(names))
    return [path for path in found if path is not None]
