"""Reading and writing report documents for the subcommands: the document kind
is told from the text, failures become one line naming the file, and "-" reads
the document from stdin."""

from __future__ import annotations

import io
import os
import pathlib
import sys

from orvex.reporter import runfold

from . import UsageError

__all__ = ["kind_of", "load_report_file", "write_text", "input_size", "one_line", "same_file", "STDIN",
           "NOT_A_REPORT_XML"]

CHUNK = 1 << 20
STDIN = "-"
# What an XML file given as a report is told; the report server says the same.
NOT_A_REPORT_XML = ("JUnit XML is not a report document this tool reads; give it the JSON or "
                    "YAML document the run wrote")


def one_line(error) -> str:
    return " ".join(str(error).split())


def input_size(path) -> int:
    """The size of the document at `path`; 0 (not known) for stdin."""
    return 0 if str(path) == STDIN else os.stat(path).st_size


JOURNAL_HEAD = b"orvex-run-journal "


def kind_of(head: bytes) -> str:
    """"journal" for a run journal, "json" for a text that opens a JSON object,
    "xml" for one that opens an XML element or declaration, "yaml" for any other."""
    if head.startswith(JOURNAL_HEAD):
        return "journal"
    head = head.removeprefix(b"\xef\xbb\xbf").lstrip(b" \t\r\n")
    if head.startswith(b"<"):
        return "xml"
    return "json" if head.startswith(b"{") else "yaml"


class _CountingReader:
    """A binary file that reports the bytes read from it to the progress bar."""

    def __init__(self, file, progress):
        self._file = file
        self._progress = progress
        self.name = getattr(file, "name", "<stdin>")

    def read(self, size=-1):
        data = self._file.read(size)
        self._progress.advance(len(data))
        return data

    def seekable(self):
        return self._file.seekable()

    def seek(self, offset, whence=0):
        return self._file.seek(offset, whence)

    def tell(self):
        return self._file.tell()


def load_report_file(path, progress, kinds=None):
    """The tree of the report document at `path` ("-": stdin), JSON or YAML by
    its text, or of the run journal there (one still being written reads as far
    as it goes); the kind read is appended to the list `kinds` when given."""
    if str(path) == STDIN:
        return _read_report(sys.stdin.buffer, "<stdin>", progress, kinds)
    path = pathlib.Path(path)
    with open(path, "rb") as file:
        return _read_report(file, str(path), progress, kinds)


def _read_report(file, name, progress, kinds):
    progress.step(f"reading {pathlib.Path(name).name}")
    try:
        if not file.seekable():  # a pipe: held whole, then read like a file
            file = io.BytesIO(file.read())
        kind = kind_of(file.read(64))
        file.seek(0)
        if kind == "xml":
            raise UsageError(f"{name}: {NOT_A_REPORT_XML}")
        if kinds is not None:
            kinds.append(kind)
        if kind != "yaml":
            chunks = []
            while chunk := file.read(CHUNK):
                chunks.append(chunk)
                progress.advance(len(chunk))
            load = runfold.load_json if kind == "json" else runfold.load_journal
            return load(b"".join(chunks))
        return runfold.load_yaml(_CountingReader(file, progress))
    except ValueError as error:
        raise UsageError(f"{name}: {one_line(error)}") from error


def write_text(text: str, out) -> None:
    """`text` into the file `out`, whole or not at all, or onto stdout (ending in
    a line break) when `out` is None."""
    if out is None:
        sys.stdout.write(text if text.endswith("\n") else text + "\n")
        sys.stdout.flush()
        return
    runfold.write_file_atomically(out, text)


def same_file(output, source) -> bool:
    """Whether writing `output` would replace the file `source`: the same path,
    or another link to the same file; never for a report read from stdin."""
    if str(source) == STDIN:
        return False
    try:
        return os.path.samefile(output, source)
    except OSError:  # one of them does not exist (yet)
        return pathlib.Path(output).resolve() == pathlib.Path(source).resolve()
