"""The report server: reports stored one row per node in SQLite or PostgreSQL,
served over HTTP to ``Explorer`` clients and to browsers.

The store, the document rows and the page writer need only the standard
library, PyYAML and the package's own modules; the application and the server
need the ``server`` extra (``pip install 'orvex-reporter[server]'``), the client
the ``client`` extra and a PostgreSQL store the ``postgres`` extra; each is
imported when first used.
"""

from __future__ import annotations

import importlib

from .rows import ReportRows, idlist_key, load_upload, report_rows
from .errors import (AuthenticationError, DocumentError, ReportExists, ReportNotFound,
                     ReportServerError, SchemaError, ServerUnreachable, StoreFull, StoreUnavailable)
from .page import page_html, write_page
from .store import ReportInfo, Store, open_store

__all__ = [
    "Client", "create_app", "serve",
    "Store", "ReportInfo", "open_store",
    "ReportRows", "load_upload", "report_rows", "idlist_key",
    "page_html", "write_page",
    "ReportServerError", "DocumentError", "ReportExists", "ReportNotFound",
    "StoreUnavailable", "StoreFull", "ServerUnreachable", "AuthenticationError", "SchemaError",
]

# Names whose modules need an extra, and those modules.
_LAZY = {"Client": "client", "create_app": "app", "serve": "server"}


def __getattr__(name: str):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f"{__name__}.{module}"), name)
    globals()[name] = value
    return value
