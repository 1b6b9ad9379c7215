"""The one line on stderr that a failure of a subcommand becomes."""

from __future__ import annotations

import os

__all__ = ["error_line"]


def error_line(error: BaseException) -> str:
    """`error` as one readable line: an operating-system error as the file it
    names and what went wrong ("out/report.json: no such file or directory"),
    anything else as its text with its line breaks folded."""
    if isinstance(error, OSError) and error.strerror:
        what = error.strerror[:1].lower() + error.strerror[1:]
        names = [os.fsdecode(name) for name in (error.filename, error.filename2) if name is not None]
        return f"{' -> '.join(names)}: {what}" if names else what
    return " ".join(str(error).split())
