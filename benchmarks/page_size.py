"""The one-file report page of a large job: its size beside a compact page of
the same data, and the time Chromium takes to show its first view.

Builds the 50,000-node job of ``tree.build_tree()`` and writes its page with
``page_html`` (all details, and without passed nodes' details).  The compact
page it is measured against holds the same nodes' flat maps the way a page made
only to be small would: every distinct string once in a table, each node an
array of indexes into it, the whole gzip-compressed at the highest level and
written in base64, with the same script and style.  Then each page is opened
from disk in headless Chromium, timed from the navigation until the tree's
first row is shown (best of ``--rounds``).

    python benchmarks/page_size.py [--rounds 3] [--no-browser]
"""

from __future__ import annotations

import argparse
import base64
import gzip
import json
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "reportserver"))  # the browser the tests start
sys.path.insert(0, str(HERE.parent / "tests"))  # the helpers the services import

from tree import build_tree  # noqa: E402

from orvex.reportserver import page_html, report_rows  # noqa: E402
from orvex.reportserver.page import _asset  # noqa: E402


def compact_page(tree) -> str:
    """The same flat maps as a string table and index arrays, compressed."""
    strings: dict[str, int] = {}

    def index(value):
        if isinstance(value, str):
            return strings.setdefault(value, len(strings))
        if isinstance(value, dict):
            return {"k": [index(key) for key in value], "v": [index(item) for item in value.values()]}
        if isinstance(value, list):
            return [index(item) for item in value]
        return value

    rows = report_rows(tree)
    nodes = [[json.loads(row.path), index(json.loads(row.data))] for row in rows.nodes]
    data = json.dumps({"strings": list(strings), "nodes": nodes}, separators=(",", ":"))
    packed = base64.b64encode(gzip.compress(data.encode(), compresslevel=9, mtime=0)).decode()
    return (f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>{_asset('report.css')}"
            f"</style></head><body><main id=\"main\"></main><script type=\"application/octet-stream\">"
            f"{packed}</script><script>{_asset('report.js')}</script></body></html>")


def first_view_seconds(path: Path, rounds: int) -> float:
    from services import chromium_executable, service_env
    from playwright.sync_api import sync_playwright

    with sync_playwright() as manager:
        browser = manager.chromium.launch(executable_path=chromium_executable(), env=service_env(),
                                          args=["--no-sandbox", "--disable-gpu"])
        best = float("inf")
        for _ in range(rounds):
            page = browser.new_page()
            began = time.perf_counter()
            page.goto(path.as_uri(), wait_until="commit")
            page.wait_for_selector("#tree > li.node", timeout=120_000)
            best = min(best, time.perf_counter() - began)
            page.close()
        browser.close()
    return best


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-browser", action="store_true", help="sizes only")
    args = parser.parse_args(argv)

    tree = build_tree()
    nodes = len(report_rows(tree).nodes)
    folder = Path(tempfile.mkdtemp(prefix="orvex-page-size-"))
    pages = {"page": page_html(tree), "page, no passed details": page_html(tree, passed_details=False),
             "compact page": compact_page(tree)}
    baseline = len(pages["compact page"].encode())
    print(f"{nodes} nodes")
    print(f"{'':28} {'bytes':>12} {'vs compact':>11} {'first view':>11}")
    for label, text in pages.items():
        path = folder / (label.replace(" ", "_").replace(",", "") + ".html")
        path.write_text(text, encoding="utf-8")
        size = len(text.encode())
        seconds = "" if args.no_browser or label == "compact page" else \
            f"{first_view_seconds(path, args.rounds):.2f} s"
        print(f"{label:28} {size:>12,} {size / baseline:>10.2f}x {seconds:>11}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
