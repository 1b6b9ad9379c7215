"""The report pages: the server's page shells, and the one-file page that holds
a whole report for opening without a server.

Both run the same script (static/report.js).  The server's shells carry no
report data at all: the script fetches it from the API.  The one-file page
carries the report as a JSON data block, which browsers never run, and a
Content-Security-Policy that allows only its own script and style by hash.
"""

from __future__ import annotations

import base64
import functools
import hashlib
import json
from pathlib import Path
from typing import Any

from orvex.reporter import runfold

from .rows import report_rows
from .store import node_brief

__all__ = ["server_page", "page_html", "write_page"]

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


@functools.cache
def server_page(kind: str) -> str:
    """The shell of the server's list page (``"list"``) or report page (``"report"``)."""
    head = ('<link rel="stylesheet" href="/static/report.css">\n'
            '<script src="/static/report.js" defer></script>')
    return _PAGE.format(head=head, kind=kind, home='<a href="/">orvex reports</a>', tail="")


def page_html(tree: Any) -> str:
    """One self-contained HTML page showing the report ``tree`` (a loaded or a
    built one), each node's flat map as the server stores it.

    Raises ``DocumentError`` as ``report_rows`` does.
    """
    rows = report_rows(tree)
    info = {"run_id": rows.run_id, "starttime": rows.starttime, "stoptime": rows.stoptime,
            "summary": json.loads(rows.summary) if rows.summary else None, "uploaded": None,
            "size": None, "nodes": len(rows.nodes)}
    # The rows' JSON texts go in as they are: the script reads the same
    # shapes the server's API answers.
    parts = ['{"info":', json.dumps(info), ',"rows":[']
    for index, row in enumerate(rows.nodes):
        brief = json.dumps(node_brief(json.loads(row.data), row.failing))
        parts.append(f'{"," if index else ""}[{row.path},{brief},{row.data}]')
    parts.append("]}")
    data = _script_safe("".join(parts))

    script = _asset("report.js")
    style = _asset("report.css")
    if "</" in script or "<!--" in script:
        raise AssertionError("report.js must not hold '</' or '<!--' to be inlined")
    policy = (f"default-src 'none'; script-src '{_sha256(script)}'; "
              f"style-src '{_sha256(style)}'; img-src data:; base-uri 'none'; form-action 'none'")
    head = (f'<meta http-equiv="Content-Security-Policy" content="{policy}">\n'
            f"<style>{style}</style>")
    tail = (f'<script type="application/json" id="orvex-report-data">{data}</script>\n'
            f"<script>{script}</script>")
    return _PAGE.format(head=head, kind="file", home="<span>orvex report</span>", tail=tail)


def write_page(tree: Any, path: str | Path) -> int:
    """Writes ``page_html(tree)`` to ``path`` (UTF-8), whole or not at all;
    returns its size in bytes."""
    text = page_html(tree).encode("utf-8")
    runfold.write_file_atomically(path, text)
    return len(text)


def _script_safe(json_text: str) -> str:
    # Inside a script element only "</script" and "<!--" mean anything to the
    # HTML parser; with every "<", ">" and "&" written as a JSON escape, report
    # text cannot end the data block.  Those characters only occur in strings.
    return json_text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def _sha256(text: str) -> str:
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()
