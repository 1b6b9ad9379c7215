"""The report pages: the server's page shells, and the one-file page that holds
a whole report for opening without a server.

Both run the same script (static/report.js).  The server's shells carry no
report data at all: the script fetches it from the API.  The one-file page
carries the report as a data block (its JSON, compressed, in base64), which
browsers never run, and a
Content-Security-Policy that allows only its own script and style by hash.
"""

from __future__ import annotations

import base64
import functools
import gzip
import hashlib
import json
import re
from pathlib import Path
from typing import Any

from orvex.reporter import runfold

from .log_portions import locate_log, portion_span, read_portion
from .rows import FAILING_RESULTS, report_rows
from .store import node_brief

__all__ = ["server_page", "page_html", "page_data", "write_page"]

_STATIC = Path(__file__).with_name("static")

_PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
{head}
<title>orvex reports</title>
</head>
<body data-page="{kind}">
<header class="topbar">{home}</header>
<main id="main"><p class="status">Loading\u2026</p></main>
<noscript><p class="status">This page needs JavaScript to show the report.</p></noscript>
{tail}
</body>
</html>
"""


@functools.cache
def _asset(name: str) -> str:
    return (_STATIC / name).read_text(encoding="utf-8")


# The scripts of each page of the server: the diff of two runs is history.js's alone.
_SCRIPTS = {"list": ("report.js",), "report": ("report.js", "history.js"),
            "diff": ("history.js",)}


@functools.cache
def server_page(kind: str) -> str:
    """The shell of the server's list page (``"list"``), report page
    (``"report"``) or page of the diff of two runs (``"diff"``)."""
    head = '<link rel="stylesheet" href="/static/report.css">' + "".join(
        f'\n<script src="/static/{script}" defer></script>' for script in _SCRIPTS[kind])
    return _PAGE.format(head=head, kind=kind, home='<a href="/">orvex reports</a>', tail="")


def page_html(tree: Any, *, logs_folder: str | Path | None = None, all_logs: bool = False,
              passed_details: bool = True, report_folder: str | Path | None = None) -> str:
    """One self-contained HTML page showing the report ``tree`` (a loaded or a
    built one), each node's flat map as the server stores it.

    The page holds the log portions of failed, errored and aborted nodes (of
    every node with ``all_logs``), each cut to ``PORTION_LIMIT`` bytes, read
    from ``logs_folder`` or else from the log paths the report records (a
    relative one taken from ``report_folder``, the document's folder); a
    portion whose file is not found is left out.  With ``passed_details`` false
    the details of passed nodes are left out, which makes the page smaller.

    Raises ``DocumentError`` as ``report_rows`` does.
    """
    rows = report_rows(tree)
    info = {"run_id": rows.run_id, "starttime": rows.starttime, "stoptime": rows.stoptime,
            "summary": json.loads(rows.summary) if rows.summary else None, "uploaded": None,
            "size": None, "nodes": len(rows.nodes)}
    logs = _LogCollector(logs_folder, report_folder, all_logs)
    # The rows' JSON texts go in as they are: the script reads the same
    # shapes the server's API answers.
    parts = ['{"info":', json.dumps(info), ',"rows":[']
    for index, row in enumerate(rows.nodes):
        data = json.loads(row.data)
        brief = json.dumps(node_brief(data, row.failing))
        path = json.loads(row.path)
        logs.add(path, data)
        kept = row.data if passed_details or not path or _result_name(data) not in _PASSING else "null"
        parts.append(f'{"," if index else ""}[{row.path},{brief},{kept}]')
    parts.append('],"logs":')
    parts.append(json.dumps(logs.portions))
    parts.append("}")
    # Compressed: the rows repeat their keys and much of their text, and a
    # large report's page would otherwise be many times the size of its data.
    packed = gzip.compress("".join(parts).encode("utf-8"), compresslevel=6, mtime=0)
    data_block = base64.b64encode(packed).decode("ascii")

    script = _asset("report.js")
    style = _asset("report.css")
    if "</" in script or "<!--" in script:
        raise AssertionError("report.js must not hold '</' or '<!--' to be inlined")
    policy = (f"default-src 'none'; script-src '{_sha256(script)}'; "
              f"style-src '{_sha256(style)}'; img-src data:; base-uri 'none'; form-action 'none'")
    head = (f'<meta http-equiv="Content-Security-Policy" content="{policy}">\n'
            f"<style>{style}</style>")
    tail = (f'<script type="application/octet-stream" id="orvex-report-data" '
            f'data-encoding="gzip+base64">{data_block}</script>\n'
            f"<script>{script}</script>")
    return _PAGE.format(head=head, kind="file", home="<span>orvex report</span>", tail=tail)


_PASSING = frozenset({"passed", "passx"})


def _result_name(data: dict) -> str | None:
    result = data.get("result")
    if isinstance(result, dict):
        result = result.get("value")
    return result.lower() if isinstance(result, str) else None


class _LogCollector:
    """The log portions a page holds, keyed by the node's fullid."""

    def __init__(self, folder: str | Path | None, beside: str | Path | None, every_node: bool):
        self.folder = folder
        self.beside = beside
        self.every_node = every_node
        self.portions: dict[str, dict] = {}
        self._logfiles: dict[tuple, str] = {}  # the logfile each node records, by path

    def add(self, path: list, data: dict) -> None:
        logfile = data.get("logfile")
        if isinstance(logfile, str) and logfile:
            self._logfiles[tuple(path)] = logfile
        span = portion_span(data.get("logs"))
        if span is None or not (self.every_node or _result_name(data) in FAILING_RESULTS):
            return
        name, begin, size = span
        recorded = [self._logfiles.get(tuple(path[:depth])) for depth in range(len(path), -1, -1)]
        found = locate_log(name, self.folder, recorded, self.beside)
        if found is None:
            return
        try:
            portion = read_portion(found, begin, size)
        except OSError:
            return
        self.portions[".".join(path)] = portion.as_dict()


_DATA_BLOCK = re.compile(r'<script type="application/octet-stream" id="orvex-report-data" '
                         r'data-encoding="gzip\+base64">([A-Za-z0-9+/=]*)</script>')


def page_data(html: str) -> dict:
    """The report data a one-file page holds: {"info", "rows", "logs"}.
    ValueError when ``html`` holds none."""
    found = _DATA_BLOCK.search(html)
    if found is None:
        raise ValueError("the page holds no report data")
    return json.loads(gzip.decompress(base64.b64decode(found.group(1))))


def write_page(tree: Any, path: str | Path, **options: Any) -> int:
    """Writes ``page_html(tree, **options)`` to ``path`` (UTF-8), whole or not
    at all; returns its size in bytes."""
    text = page_html(tree, **options).encode("utf-8")
    runfold.write_file_atomically(path, text)
    return len(text)


def _sha256(text: str) -> str:
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()
