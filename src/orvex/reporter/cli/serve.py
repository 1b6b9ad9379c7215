"""``orvex-report serve``: the report server over a SQLite or PostgreSQL store."""

from __future__ import annotations

import argparse
import re

from . import UsageError

__all__ = ["register", "run"]

_SIZE = re.compile(r"(\d+)\s*([kmg]i?b?|b)?", re.IGNORECASE)
_UNITS = {"": 1, "b": 1, "k": 1024, "m": 1024 ** 2, "g": 1024 ** 3}


def register(subparsers) -> None:
    parser = subparsers.add_parser(
        "serve", help="serve stored reports over HTTP (needs the 'server' extra)",
        description="Serves reports stored in a database: a JSON API that Explorer "
                    "clients walk node by node, and pages for a browser.  Reading is open "
                    "unless --read-token; writing always needs the token of --token-file.")
    parser.add_argument("--db", default="sqlite:///reports.db", metavar="URL",
                        help="sqlite:///PATH (default sqlite:///reports.db) or "
                             "postgresql://USER@HOST:PORT/DB?passfile=PATH")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1, this machine only)")
    parser.add_argument("--port", type=int, default=8040, help="port (default 8040; 0: any free)")
    parser.add_argument("--allowed-host", action="append", default=[], metavar="NAME",
                        help="a host name the server answers to, besides localhost, --host "
                             "and IP addresses; a request naming another host is refused "
                             "(repeatable)")
    parser.add_argument("--token-file", metavar="PATH",
                        help="file whose first line is the bearer token that uploads and "
                             "deletions need; without it, writing is refused")
    parser.add_argument("--read-token", action="store_true",
                        help="reading needs the token too")
    parser.add_argument("--max-upload", type=parse_size, default="512M", metavar="SIZE",
                        help="largest document accepted, e.g. 64M or 2G (default 512M)")
    parser.add_argument("--header-timeout", type=float, default=10.0, metavar="SECONDS",
                        help="time a request's line and headers may take to arrive; a "
                             "slower client is cut off (default 10)")
    parser.add_argument("--body-timeout", type=float, default=30.0, metavar="SECONDS",
                        help="time an upload's body may take to arrive, plus one second for "
                             "every 64 KiB received (default 30)")
    parser.add_argument("--max-connections", type=int, default=500, metavar="N",
                        help="connections open at once; one more is answered 503 and closed "
                             "(default 500)")
    parser.add_argument("--load", action="append", default=[], metavar="DOCUMENT",
                        help="store this JSON or YAML report document before serving, "
                             "replacing a stored report of its run id (repeatable)")
    parser.add_argument("--keep-runs", type=_positive(int), metavar="N",
                        help="keep the last N runs of each series (pinned runs besides); "
                             "older ones are removed in the background (default: keep all)")
    parser.add_argument("--keep-days", type=_positive(float), metavar="D",
                        help="keep the runs of each series uploaded in the last D days "
                             "(pinned runs besides; default: keep all)")
    parser.set_defaults(handler=run)


def _positive(kind):
    def parse(text: str):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        if not value > 0:
            raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
        return value
    return parse


def parse_size(text: str) -> int:
    found = _SIZE.fullmatch(text.strip())
    if not found:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (e.g. 512M, 2G, 100000)")
    number, unit = found.groups()
    return int(number) * _UNITS[(unit or "")[:1].lower()]


def run(args) -> int:
    try:
        from orvex.reportserver.server import serve
    except ImportError as error:
        raise UsageError(f"serving needs the 'server' extra (missing: {error.name}); "
                         "install it with: pip install 'orvex-reporter[server]'") from None
    from orvex.reportserver.errors import ReportServerError

    try:
        return serve(db=args.db, host=args.host, port=args.port, token_file=args.token_file,
                     read_token=args.read_token, max_upload=args.max_upload,
                     allowed_hosts=args.allowed_host, header_timeout=args.header_timeout,
                     body_timeout=args.body_timeout, max_connections=args.max_connections,
                     load=args.load, keep_runs=args.keep_runs, keep_days=args.keep_days)
    except ReportServerError as error:
        raise UsageError(str(error)) from None
    except KeyboardInterrupt:
        return 0
