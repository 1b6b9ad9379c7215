"""A node's part of a shared log file: where the file is, and its bytes cut to a
bound.

A plugin or section records its part as ``logs`` = {"file": base name,
"begin": byte offset, "size": bytes or -1 for "to the end"}.  The file itself is
found in a folder of log files given by the user, or else through the path a
node on the way up records in ``logfile`` (a task records a base name, taken
from the report document's folder).
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Mapping, Sequence

__all__ = ["LogPortion", "PORTION_LIMIT", "portion_span", "locate_log", "read_portion",
           "cut_portion", "valid_log_name"]

#: Bytes of one node's log portion that a page shows; a longer one is cut.
PORTION_LIMIT = 64 * 1024


@dataclass(frozen=True)
class LogPortion:
    text: str
    size: int         # bytes of the whole portion
    truncated: bool   # only the last bytes are in `text`

    def as_dict(self) -> dict:
        return {"text": self.text, "size": self.size, "truncated": self.truncated}


def valid_log_name(name) -> bool:
    """Whether ``name`` can name a log file: a base name, as the model records it."""
    return isinstance(name, str) and 0 < len(name) <= 255 and os.path.basename(name) == name \
        and name not in (".", "..") and "\\" not in name and "\x00" not in name


def portion_span(logs) -> tuple[str, int, int] | None:
    """(file name, begin, size) of a node's ``logs`` map, or None when it names
    no usable part."""
    if not isinstance(logs, Mapping):
        return None
    name, begin, size = logs.get("file"), logs.get("begin"), logs.get("size")
    if not valid_log_name(name):
        return None
    if type(begin) is not int or begin < 0 or type(size) is not int or size < -1:
        return None
    return name, begin, size


def locate_log(name: str, folder: str | Path | None, logfiles: Sequence,
               beside: str | Path | None = None) -> Path | None:
    """The log file called ``name``: in ``folder`` when one is given, else the
    first of ``logfiles`` (paths recorded by the node and the nodes above it)
    with that base name, a relative one taken from ``beside`` (the report
    document's folder).  None when there is no such readable file."""
    if folder is not None:
        candidates = [Path(folder) / name]
    else:
        recorded = [Path(logfile) for logfile in logfiles
                    if isinstance(logfile, str) and logfile and os.path.basename(logfile) == name]
        candidates = [path if path.is_absolute() or beside is None else Path(beside) / path
                      for path in recorded]
        if beside is not None:
            candidates.append(Path(beside) / name)
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    return None


def read_portion(path: Path, begin: int, size: int, limit: int = PORTION_LIMIT) -> LogPortion:
    """The bytes ``begin`` to ``begin + size`` of the file (to its end for size
    -1), as text; past ``limit`` bytes only the last ``limit`` are kept, where
    a failure shows.  OSError when the file cannot be read."""
    with open(path, "rb") as file:
        end = file.seek(0, os.SEEK_END)

        def read(start: int, stop: int) -> bytes:
            file.seek(start)
            return file.read(stop - start)

        return cut_portion(end, read, begin, size, limit)


def cut_portion(file_size: int, read: Callable[[int, int], bytes], begin: int, size: int,
                limit: int = PORTION_LIMIT) -> LogPortion:
    """A portion of a log of ``file_size`` bytes whose bytes ``read(start, stop)``
    gives, cut as ``read_portion`` cuts it."""
    begin = min(begin, file_size)
    stop = file_size if size < 0 else min(file_size, begin + size)
    start = max(begin, stop - limit)
    data = read(start, stop)
    return LogPortion(data.decode("utf-8", errors="replace"), stop - begin, start > begin)
