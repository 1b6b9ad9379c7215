"""The report server's ASGI application: the JSON API and the report pages.

Reading is open unless the server was started to require the token for it;
writing (upload, delete) always needs the token, and is refused when the server
has none.  Every response carries a Content-Security-Policy that allows only
the server's own script and style, so report text that slipped into a page as
markup could still run nothing.
"""

from __future__ import annotations

import asyncio
import errno
import json
import logging
import tempfile
from collections.abc import Iterable
from pathlib import Path
from urllib.parse import quote, unquote

from starlette.applications import Starlette
from starlette.concurrency import run_in_threadpool
from starlette.convertors import Convertor, register_url_convertor
from starlette.exceptions import HTTPException
from starlette.requests import Request
from starlette.responses import HTMLResponse, Response
from starlette.routing import Mount, Route
from starlette.schemas import SchemaGenerator
from starlette.staticfiles import StaticFiles

from . import page
from .auth import bearer_token, token_matches
from .rows import idlist_key
from .errors import ReportServerError, StoreUnavailable
from .hosts import AllowedHosts
from .log_portions import PORTION_LIMIT, portion_span, valid_log_name
from .search import MAX_TERMS_CHARS, parse_query
from .store import Store

__all__ = ["create_app", "DEFAULT_MAX_UPLOAD", "DEFAULT_BODY_TIMEOUT", "MIN_BODY_RATE",
           "CONTENT_SECURITY_POLICY"]

DEFAULT_MAX_UPLOAD = 512 * 1024 * 1024
DEFAULT_BODY_TIMEOUT = 30.0

#: Bytes a second an upload must keep up, on average, past its body timeout.
MIN_BODY_RATE = 64 * 1024

# The most of a node's log part one answer carries.
_MAX_LOG_LIMIT = 1 << 20

# Uploads up to this size stay in memory while they arrive; larger ones go to a
# temporary file, so that a document is never held twice.
_SPOOL_IN_MEMORY = 8 * 1024 * 1024

CONTENT_SECURITY_POLICY = (
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")

_SECURITY_HEADERS = [
    (b"content-security-policy", CONTENT_SECURITY_POLICY.encode()),
    (b"x-content-type-options", b"nosniff"),
    (b"referrer-policy", b"no-referrer"),
    (b"x-frame-options", b"DENY"),
    (b"cross-origin-resource-policy", b"same-origin"),
]

_MAX_LIST_PAGE = 500
_MAX_CHILDREN_PAGE = 1000
_MAX_OFFSET = 2 ** 31 - 1  # far past any list, well inside every database's integers

log = logging.getLogger("orvex.reportserver")


class _SecurityHeaders:
    """Adds the security headers to every HTTP response."""

    def __init__(self, app):
        self.app = app

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)

        async def send_with_headers(message):
            if message["type"] == "http.response.start":
                message = dict(message)
                message["headers"] = [*message.get("headers", ()), *_SECURITY_HEADERS]
            await send(message)

        await self.app(scope, receive, send_with_headers)


class _RunIdSegment(Convertor):
    """A run id (or a log file's name) as one segment of the path as sent, its
    "/" sent as %2F."""

    regex = "[^/]+"

    def convert(self, value: str) -> str:
        return unquote(value)

    def to_string(self, value: str) -> str:
        return quote(value, safe="")


register_url_convertor("run_id", _RunIdSegment())


class _RoutedAsSent:
    """Routes the API on the path as sent, not as decoded: decoded, a run id
    "a/node" and the node list of run "a" would share one path."""

    def __init__(self, app):
        self.app = app

    async def __call__(self, scope, receive, send):
        raw = scope.get("raw_path")
        if scope["type"] == "http" and raw and raw.startswith(b"/api/reports/"):
            scope = {**scope, "path": raw.decode("latin-1")}
        await self.app(scope, receive, send)


class _HTTPError(Exception):
    def __init__(self, status: int, message: str, headers: dict | None = None, **fields):
        super().__init__(message)
        self.status = status
        self.message = message
        self.headers = headers
        self.fields = fields


def _json(content, status: int = 200, headers: dict | None = None) -> Response:
    # NaN and infinities pass as the report documents write them.
    body = json.dumps(content, separators=(",", ":"))
    return Response(body, status, headers=headers, media_type="application/json")


class _ReportAPI:
    def __init__(self, store: Store, token: str | None, read_token: bool, max_upload: int,
                 body_timeout: float):
        self.store = store
        self.token = token
        self.read_token = read_token
        self.max_upload = max_upload
        self.body_timeout = body_timeout

    async def _read(self, operation, *args):
        # A local SQLite lookup takes tens of microseconds and never waits for
        # a writer (WAL): it runs right here, since handing it to a worker
        # thread and back costs several times that.  A database over the
        # network is read in a worker thread, so that a slow or lost server
        # holds up only the requests that need it.
        if self.store.reads_are_local:
            return operation(*args)
        return await run_in_threadpool(operation, *args)

    # --- access ---------------------------------------------------------------------------

    def _check_read(self, request: Request) -> None:
        if self.read_token:
            self._check_token(request)

    def _check_write(self, request: Request) -> None:
        if self.token is None:
            raise _HTTPError(403, "writing is disabled: the server was started without "
                                  "--token-file")
        self._check_token(request)

    def _check_token(self, request: Request) -> None:
        given = bearer_token(request.headers.get("authorization"))
        if not token_matches(given, self.token):
            raise _HTTPError(401, "a valid bearer token is needed" if given is None
                             else "the bearer token is not valid",
                             headers={"WWW-Authenticate": 'Bearer realm="orvex reports"'})

    # --- pages ----------------------------------------------------------------------------

    async def list_page(self, request: Request) -> Response:
        return HTMLResponse(page.server_page("list"), headers={"Cache-Control": "no-cache"})

    async def report_page(self, request: Request) -> Response:
        return HTMLResponse(page.server_page("report"), headers={"Cache-Control": "no-cache"})

    async def no_icon(self, request: Request) -> Response:
        return Response(status_code=204)

    async def openapi(self, request: Request) -> Response:
        return _json(_schemas.get_schema(routes=request.app.routes))

    # --- reading --------------------------------------------------------------------------

    async def list_reports(self, request: Request) -> Response:
        """
        summary: The stored reports, the latest upload first, one page at a time
        parameters:
          - {name: offset, in: query, schema: {type: integer, minimum: 0, default: 0}}
          - {name: limit, in: query, schema: {type: integer, minimum: 1, maximum: 500, default: 50}}
        responses:
          200: {description: "total, offset, limit and reports: run_id, starttime, stoptime, summary (the run's tally), uploaded, size, nodes"}
        """
        self._check_read(request)
        offset = _int_param(request, "offset", 0, 0, _MAX_OFFSET)
        limit = _int_param(request, "limit", 50, 1, _MAX_LIST_PAGE)
        total, reports = await self._read(self.store.list_reports, offset, limit)
        return _json({"total": total, "offset": offset, "limit": limit,
                      "reports": [info.as_dict() for info in reports]})

    async def root(self, request: Request) -> Response:
        """
        summary: The flat map of a report's root node
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
        responses:
          200: {description: "the root's fields, its children's ids under tasks"}
          404: {description: no such report}
        """
        return await self._node(request, [])

    async def node(self, request: Request) -> Response:
        """
        summary: The flat map of one node, found by its identifier path
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
          - {name: path, in: query, description: "the ids from the root's child down to the node, one per parameter", schema: {type: array, items: {type: string}}, style: form, explode: true}
        responses:
          200: {description: "the node's fields, its children's ids under sections"}
          404: {description: "no such report (missing: report) or no node at that path (missing: node)"}
        """
        return await self._node(request, request.query_params.getlist("path"))

    async def _node(self, request: Request, idlist: list[str]) -> Response:
        self._check_read(request)
        run_id = request.path_params["report_id"]
        data = await self._read(self.store.node_data, run_id, idlist_key(idlist))
        if data is None:
            raise await self._missing(run_id, idlist)
        return Response(data, media_type="application/json")

    async def children(self, request: Request) -> Response:
        """
        summary: What a listing shows of a node's children, one page at a time
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
          - {name: path, in: query, schema: {type: array, items: {type: string}}, style: form, explode: true}
          - {name: offset, in: query, schema: {type: integer, minimum: 0, default: 0}}
          - {name: limit, in: query, schema: {type: integer, minimum: 1, maximum: 1000, default: 200}}
          - {name: failing, in: query, description: "only children on a path to a failed, errored or aborted result", schema: {type: boolean, default: false}}
        responses:
          200: {description: "total, offset, limit and children: id, type, name, result, runtime, summary, children (their number), failing"}
          404: {description: no such report or node}
        """
        self._check_read(request)
        run_id = request.path_params["report_id"]
        idlist = request.query_params.getlist("path")
        offset = _int_param(request, "offset", 0, 0, _MAX_OFFSET)
        limit = _int_param(request, "limit", 200, 1, _MAX_CHILDREN_PAGE)
        failing_only = _flag(request.query_params.get("failing"))
        found = await self._read(self.store.children, run_id, idlist_key(idlist),
                                        offset, limit, failing_only)
        if found is None:
            raise await self._missing(run_id, idlist)
        total, briefs = found
        return _json({"path": idlist, "total": total, "offset": offset, "limit": limit,
                      "children": briefs})

    async def info(self, request: Request) -> Response:
        """
        summary: A report's own row
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
        responses:
          200: {description: "run_id, starttime, stoptime, summary, uploaded, size, nodes, series, pinned"}
          404: {description: no such report}
        """
        self._check_read(request)
        run_id = request.path_params["report_id"]
        info = await self._read(self.store.report_info, run_id)
        if info is None:
            raise await self._missing(run_id, None)
        return _json(info.as_dict())

    async def search(self, request: Request) -> Response:
        """
        summary: The nodes of a report that match a search
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
          - {name: q, in: query, required: true, description: "words that all match a node: result:NAME its result, any other word a piece of its fullid, case aside", schema: {type: string, maxLength: 500}}
          - {name: limit, in: query, schema: {type: integer, minimum: 1, maximum: 1000, default: 100}}
        responses:
          200: {description: "total, and matches (by identifier path): path, type, name, result"}
          400: {description: no words, or too long a query}
          404: {description: no such report}
        """
        self._check_read(request)
        run_id = request.path_params["report_id"]
        terms = request.query_params.get("q", "")
        if len(terms) > MAX_TERMS_CHARS:
            raise _HTTPError(400, f"a search is at most {MAX_TERMS_CHARS} characters")
        try:
            query = parse_query(terms)
        except ValueError as error:
            raise _HTTPError(400, str(error)) from None
        limit = _int_param(request, "limit", 100, 1, _MAX_CHILDREN_PAGE)
        found = await self._read(self.store.search, run_id, query, limit)
        if found is None:
            raise await self._missing(run_id, None)
        total, matches = found
        return _json({"total": total, "matches": matches})

    async def resolve(self, request: Request) -> Response:
        """
        summary: The identifier path of the node with a given fullid
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
          - {name: fullid, in: query, required: true, schema: {type: string}}
        responses:
          200: {description: "path: the ids from the root's child down to the node"}
          404: {description: "no such report (missing: report) or node (missing: node)"}
        """
        self._check_read(request)
        run_id = request.path_params["report_id"]
        fullid = request.query_params.get("fullid", "")
        path = await self._read(self.store.resolve, run_id, fullid)
        if path is None:
            raise await self._missing(run_id, [fullid])
        return _json({"path": path})

    async def _missing(self, run_id: str, idlist: list[str] | None) -> _HTTPError:
        if idlist is None or not await self._read(self.store.report_info, run_id):
            return _HTTPError(404, f"no report of run {run_id!r}", missing="report")
        return _HTTPError(404, f"no node at {'.'.join(idlist) or '(root)'} in run {run_id!r}",
                          missing="node")

    # --- writing --------------------------------------------------------------------------

    async def upload(self, request: Request) -> Response:
        """
        summary: Stores a report document (JSON or YAML), whole or not at all
        parameters:
          - {name: replace, in: query, description: "replace a stored report of the same run id", schema: {type: boolean, default: false}}
          - {name: series, in: query, description: "the series the run belongs to; by default the base name of its job file without extension, else its name, else its run id", schema: {type: string}}
          - {name: pin, in: query, description: "keep the run whatever retention says", schema: {type: boolean, default: false}}
        requestBody:
          content:
            application/json: {schema: {type: object}}
            application/yaml: {schema: {type: string}}
        responses:
          201: {description: "the stored report's row"}
          400: {description: not a report document}
          401: {description: missing or wrong token}
          409: {description: a report of that run id is stored already}
          413: {description: the document is larger than the server accepts}
        """
        self._check_write(request)
        replace = _flag(request.query_params.get("replace"))
        series = request.query_params.get("series")
        pinned = _flag(request.query_params.get("pin"))
        self._refuse_declared_too_large(request)
        with tempfile.SpooledTemporaryFile(max_size=_SPOOL_IN_MEMORY) as spool:
            size = await self._receive_body(request, spool)
            if size == 0:
                raise _HTTPError(400, "the upload is empty")
            spool.seek(0)
            info = await run_in_threadpool(self.store.ingest, spool, replace=replace,
                                           media_type=request.headers.get("content-type"),
                                           size=size, series=series, pinned=pinned)
        location = "/api/reports/" + quote(info.run_id, safe="")
        return _json(info.as_dict(), 201, headers={"Location": location})

    async def _receive_body(self, request: Request, spool) -> int:
        """Writes the request's body to ``spool`` as it arrives; its size.  The
        body must come within ``body_timeout`` seconds plus one for every
        ``MIN_BODY_RATE`` bytes received, so a client that sends a byte now and
        then cannot hold the upload open for ever."""
        loop = asyncio.get_running_loop()
        started = loop.time()
        chunks = request.stream().__aiter__()
        size = 0
        while True:
            try:
                async with asyncio.timeout_at(started + self.body_timeout + size / MIN_BODY_RATE):
                    chunk = await anext(chunks)
            except StopAsyncIteration:
                return size
            except TimeoutError:
                raise _HTTPError(408, f"the upload did not arrive in time: {size} bytes in "
                                      f"{loop.time() - started:.0f} s",
                                 headers={"Connection": "close"}) from None
            size += len(chunk)
            if size > self.max_upload:
                raise self._too_large()
            try:
                spool.write(chunk)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                raise _HTTPError(507, "the server's disk has no room for the upload") from None

    async def put_log(self, request: Request) -> Response:
        """
        summary: Stores one of the job's log files with a stored report, compressed
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
          - {name: name, in: path, required: true, description: "the file's base name, as the report's logs name it", schema: {type: string}}
        requestBody:
          content:
            application/octet-stream: {schema: {type: string, format: binary}}
        responses:
          201: {description: "name and size of the stored file"}
          400: {description: not a file's base name}
          401: {description: missing or wrong token}
          404: {description: no such report}
          413: {description: the file is larger than the server accepts}
        """
        self._check_write(request)
        run_id = request.path_params["report_id"]
        name = request.path_params["name"]
        if not valid_log_name(name):
            raise _HTTPError(400, f"{name!r} is not a log file's name")
        self._refuse_declared_too_large(request)
        with tempfile.SpooledTemporaryFile(max_size=_SPOOL_IN_MEMORY) as spool:
            await self._receive_body(request, spool)
            spool.seek(0)
            size = await run_in_threadpool(self.store.put_log, run_id, name, spool)
        if size is None:
            raise _HTTPError(404, f"no report of run {run_id!r}", missing="report")
        return _json({"name": name, "size": size}, 201)

    async def log(self, request: Request) -> Response:
        """
        summary: A node's part of the job's log file, cut to its last bytes
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
          - {name: path, in: query, schema: {type: array, items: {type: string}}, style: form, explode: true}
          - {name: limit, in: query, schema: {type: integer, minimum: 1, maximum: 1048576, default: 65536}}
        responses:
          200: {description: "held (false when the node names no log part or the report holds no such file), and text, size (of the whole part) and truncated"}
          404: {description: no such report or node}
        """
        self._check_read(request)
        run_id = request.path_params["report_id"]
        idlist = request.query_params.getlist("path")
        limit = _int_param(request, "limit", PORTION_LIMIT, 1, _MAX_LOG_LIMIT)
        data = await self._read(self.store.node_data, run_id, idlist_key(idlist))
        if data is None:
            raise await self._missing(run_id, idlist)
        span = portion_span(json.loads(data).get("logs"))
        portion = None if span is None else await self._read(self.store.log_portion, run_id, *span, limit)
        if portion is None:
            return _json({"held": False})
        return _json({"held": True, **portion.as_dict()})

    def _refuse_declared_too_large(self, request: Request) -> None:
        declared = request.headers.get("content-length")
        if declared is not None and declared.isdigit() and int(declared) > self.max_upload:
            raise self._too_large()

    def _too_large(self) -> _HTTPError:
        return _HTTPError(413, f"the document is larger than the {self.max_upload} bytes "
                               "this server accepts")

    async def delete(self, request: Request) -> Response:
        """
        summary: Removes a report
        parameters:
          - {name: report_id, in: path, required: true, schema: {type: string}}
        responses:
          204: {description: removed}
          401: {description: missing or wrong token}
          404: {description: no such report}
        """
        self._check_write(request)
        run_id = request.path_params["report_id"]
        if not await run_in_threadpool(self.store.delete_report, run_id):
            raise _HTTPError(404, f"no report of run {run_id!r}", missing="report")
        return Response(status_code=204)


_schemas = SchemaGenerator({"openapi": "3.0.0",
                            "info": {"title": "orvex report server", "version": "1"}})


def _int_param(request: Request, name: str, default: int, minimum: int,
               maximum: int | None = None) -> int:
    text = request.query_params.get(name)
    if text is None:
        return default
    try:
        value = int(text)
    except ValueError:
        raise _HTTPError(400, f"{name} must be an integer, not {text!r}") from None
    if value < minimum or (maximum is not None and value > maximum):
        bounds = f"from {minimum}" + (f" to {maximum}" if maximum is not None else " on")
        raise _HTTPError(400, f"{name} must be {bounds}, not {value}")
    return value


def _flag(text: str | None) -> bool:
    return text is not None and text.lower() in ("1", "true", "yes", "on")


async def _on_http_error(request: Request, error: _HTTPError) -> Response:
    return _json({"error": error.message, **error.fields}, error.status, error.headers)


async def _on_starlette_error(request: Request, error: HTTPException) -> Response:
    return _json({"error": error.detail}, error.status_code, error.headers)


async def _on_report_error(request: Request, error: ReportServerError) -> Response:
    if isinstance(error, StoreUnavailable):
        # The cause goes to the server's log, not to the client.
        log.warning("%s", error)
        return _json({"error": "the report database is unavailable; try again later"}, 503,
                     {"Retry-After": "5"})
    status = error.status or 500
    if status >= 500:
        log.error("%s", error)
    return _json({"error": str(error)}, status)


async def _on_unexpected(request: Request, error: Exception) -> Response:
    log.error("unexpected error on %s %s", request.method, request.url.path, exc_info=error)
    return _json({"error": "internal server error"}, 500)


def create_app(store: Store, *, token: str | None = None, read_token: bool = False,
               max_upload: int = DEFAULT_MAX_UPLOAD, body_timeout: float = DEFAULT_BODY_TIMEOUT,
               allowed_hosts: Iterable[str] = ()) -> Starlette:
    """The server over ``store``.  ``token`` is the bearer token that writing
    needs (None: writing is refused); ``read_token`` makes reading need it too;
    ``max_upload`` is the largest document accepted, in bytes; an upload's body
    must arrive within ``body_timeout`` seconds plus one for each
    ``MIN_BODY_RATE`` bytes; ``allowed_hosts`` are the host names it answers to
    beside the loopback ones (and addresses)."""
    if read_token and token is None:
        raise ValueError("reading can only require a token when there is one")
    from .history_routes import history_routes  # which imports this module

    api = _ReportAPI(store, token, read_token, max_upload, body_timeout)
    static = StaticFiles(directory=Path(__file__).with_name("static"))
    routes = [
        Route("/", api.list_page, methods=["GET"], include_in_schema=False),
        Route("/reports/{report_id:path}", api.report_page, methods=["GET"],
              include_in_schema=False),
        Mount("/static", static, name="static"),
        Route("/favicon.ico", api.no_icon, methods=["GET"], include_in_schema=False),
        Route("/api/openapi.json", api.openapi, methods=["GET"], include_in_schema=False),
        Route("/api/reports", api.list_reports, methods=["GET"]),
        Route("/api/reports", api.upload, methods=["POST"]),
        *history_routes(api),
        Route("/api/reports/{report_id:run_id}/node", api.node, methods=["GET"]),
        Route("/api/reports/{report_id:run_id}/children", api.children, methods=["GET"]),
        Route("/api/reports/{report_id:run_id}/info", api.info, methods=["GET"]),
        Route("/api/reports/{report_id:run_id}/search", api.search, methods=["GET"]),
        Route("/api/reports/{report_id:run_id}/log", api.log, methods=["GET"]),
        Route("/api/reports/{report_id:run_id}/logs/{name:run_id}", api.put_log, methods=["PUT"]),
        Route("/api/reports/{report_id:run_id}/resolve", api.resolve, methods=["GET"]),
        Route("/api/reports/{report_id:run_id}", api.root, methods=["GET"]),
        Route("/api/reports/{report_id:run_id}", api.delete, methods=["DELETE"]),
    ]
    app = Starlette(routes=routes, exception_handlers={
        _HTTPError: _on_http_error, HTTPException: _on_starlette_error,
        ReportServerError: _on_report_error, Exception: _on_unexpected})
    app.add_middleware(_RoutedAsSent)
    app.add_middleware(AllowedHosts, names=allowed_hosts)
    app.add_middleware(_SecurityHeaders)
    return app
