"""``orvex-report``: the command-line tool for report documents.

Each subcommand lives in a module of this package that offers
``register(subparsers)``, adding its parser and setting ``handler`` to the
function that runs it.  A handler returns the exit status: 0 on success, 1 when
a check the user asked for finds a failure; bad input raises ``UsageError`` (or
``OSError`` / ``ValueError``), which ``main`` turns into one line on stderr and
status 2; so does a missing piece of the framework, whose ImportError names the
distribution to install.  Ctrl-C is one line and status 130.
"""

from __future__ import annotations

import argparse
import importlib
import sys
from collections.abc import Sequence

__all__ = ["UsageError", "build_parser", "main"]

# Subcommand modules, in the order their commands are listed by --help.
_COMMAND_MODULES: tuple[str, ...] = ("convert", "summary", "diff", "merge", "recover", "html",
                                      "serve", "upload")


class UsageError(Exception):
    """Bad input from the command line: reported as one line, exit status 2."""


def build_parser() -> argparse.ArgumentParser:
    """The orvex-report parser, with the parser of every subcommand module added."""
    from orvex.reporter import __version__

    parser = argparse.ArgumentParser(
        prog="orvex-report", description="Reads, converts, summarizes, merges and serves orvex report documents.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    subparsers = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for name in _COMMAND_MODULES:
        importlib.import_module(f"{__name__}.{name}").register(subparsers)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the subcommand that ``argv`` (default: the command line) names and
    returns its exit status; bad input is reported on stderr with status 2, and
    Ctrl-C with status 130 (every output file is written whole or not at all)."""
    from ._messages import error_line

    try:
        parser = build_parser()
        args = parser.parse_args(argv)
        return int(args.handler(args) or 0)
    except (UsageError, OSError, ValueError) as error:
        print(f"orvex-report: {error_line(error)}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return _interrupted()
    except ImportError as error:
        # Ctrl-C while an extension module loads ends its load with an
        # ImportError raised from the interrupt.
        if isinstance(error.__cause__, KeyboardInterrupt):
            return _interrupted()
        # The framework (or its stand-ins) or an extra is not installed: the
        # error names what is missing.
        print(f"orvex-report: {error_line(error)}", file=sys.stderr)
        return 2


def _interrupted() -> int:
    print("orvex-report: interrupted", file=sys.stderr)
    return 130


if __name__ == "__main__":
    sys.exit(main())
