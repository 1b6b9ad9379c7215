"""The report store: one row per report, one row per node.

``open_store(url)`` opens a store on SQLite (``sqlite:///path``, the embedded
default) or PostgreSQL (``postgresql://...``), creating or upgrading its schema.
Every statement takes its values as parameters.  A store is safe to use from
many threads: each call borrows a connection from a small pool.

Fetching one node is one indexed lookup of its (report, identifier path) key;
a report is written in one transaction, so it is stored whole or not at all.
"""

from __future__ import annotations

import datetime
import gc
import json
import threading
import zlib
from contextlib import contextmanager
from dataclasses import asdict, dataclass
from typing import IO, Any, Iterator

from . import history
from .backends import Backend, open_backend
from .rows import CHILD_LISTS, ReportRows, idlist_key, load_upload, release_tree, streamed_rows
from .errors import (DocumentError, ReportExists, ReportServerError, SchemaError, StoreFull,
                     StoreUnavailable)
from .log_portions import PORTION_LIMIT, LogPortion, cut_portion, valid_log_name
from .search import Query, hit
from .outcomes import clean_series

__all__ = ["Store", "ReportInfo", "open_store", "SCHEMA_VERSION"]

#: The schema this code writes; a database at a higher version is refused.
SCHEMA_VERSION = 3

#: Run ids that are no path segment of their own once in a URL.
_UNADDRESSABLE_RUN_IDS = frozenset({"", ".", ".."})

# Bytes of a log file compressed as one piece: a node's part is read a few at most.
_LOG_CHUNK = 1 << 20

# Seconds a call waits for a free connection before the store counts as unavailable.
_POOL_WAIT = 30.0


@dataclass(frozen=True)
class ReportInfo:
    run_id: str
    starttime: str | None
    stoptime: str | None
    summary: dict | None     # the root's tally
    uploaded: str            # UTC, ISO 8601
    size: int                # bytes of the uploaded document
    nodes: int
    series: str | None       # None for a report stored before series existed
    pinned: bool             # kept whatever retention says

    def as_dict(self) -> dict:
        return asdict(self)


_INFO_COLUMNS = ("run_id, starttime, stoptime, summary, uploaded, size, nodes, "
                 "(SELECT name FROM series WHERE series.series_key = reports.series_key), "
                 "pinned")


def _info(row) -> ReportInfo:
    run_id, starttime, stoptime, summary, uploaded, size, nodes, series, pinned = row
    return ReportInfo(run_id, starttime, stoptime,
                      json.loads(summary) if summary is not None else None,
                      uploaded, size, nodes, series, bool(pinned))


class Store:
    """The store's operations over a backend (the dialect of one database)."""

    def __init__(self, backend: Backend, pool_size: int):
        self._backend = backend
        self._pool = _Pool(backend, pool_size)
        self._partitions_cover = -1  # report keys below this have their outcome partition
        self._set_up_schema()

    def _set_up_schema(self) -> None:
        """Creates the tables, or brings an older schema up to ``SCHEMA_VERSION``."""
        with self._connection() as conn, self._backend.write_transaction(conn) as cur:
            self._backend.lock_schema(cur)
            cur.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")
            cur.execute("SELECT version FROM schema_version")
            row = cur.fetchone()
            current = 0 if row is None else row[0]
            if current > SCHEMA_VERSION:
                raise SchemaError(f"the database's schema is at version {current}, newer than "
                                  f"this server's {SCHEMA_VERSION}: upgrade orvex-reporter")
            for version in range(current + 1, SCHEMA_VERSION + 1):
                for statement in self._backend.migrations[version]:
                    cur.execute(statement)
            if row is None:
                cur.execute("INSERT INTO schema_version (version) VALUES (?)", (SCHEMA_VERSION,))
            elif current < SCHEMA_VERSION:
                cur.execute("UPDATE schema_version SET version = ?", (SCHEMA_VERSION,))

    @property
    def description(self) -> str:
        """Where the store is, without any password."""
        return self._backend.description

    @property
    def reads_are_local(self) -> bool:
        """Whether a read is a quick local lookup that never waits for a writer."""
        return self._backend.reads_are_local

    @property
    def url_has_password(self) -> bool:
        """Whether the database URL itself holds a password (readable by other
        users in the process list)."""
        return self._backend.has_password

    def close(self) -> None:
        self._pool.close()
        self._backend.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- writing ----------------------------------------------------------------------

    def ingest(self, source: bytes | str | IO[bytes], *, replace: bool = False,
               media_type: str | None = None, size: int | None = None,
               series: str | None = None, pinned: bool = False) -> ReportInfo:
        """Stores a report document (JSON or YAML text, or a binary file of it),
        in ``series`` when given, else in the one its own fields name.
        ``DocumentError`` when it is not a report the store can hold."""
        if size is None:
            size = len(source) if isinstance(source, (bytes, str)) else 0
        # The tree and the rows are many containers that live until the end:
        # the cycle collector would walk them over and over for nothing.
        was_enabled = gc.isenabled()
        gc.disable()
        try:
            tree = load_upload(source, media_type)
            try:
                return self.put_report(streamed_rows(tree, size), replace=replace,
                                       series=series, pinned=pinned)
            finally:
                release_tree(tree)
        finally:
            if was_enabled:
                gc.enable()

    def put_report(self, rows: ReportRows, *, replace: bool = False,
                   series: str | None = None, pinned: bool = False) -> ReportInfo:
        """Stores a report's rows and its outcome rows in one transaction;
        ``ReportExists`` when a report of that run id is stored and ``replace``
        is false."""
        if rows.run_id in _UNADDRESSABLE_RUN_IDS:
            # Clients and browsers take such a path segment for a step in the
            # path itself, so no URL could reach the report.
            raise DocumentError(f"the run id {rows.run_id!r} cannot be stored: no address "
                                "could reach its report")
        uploaded = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")
        series = clean_series(series) if series and series.strip() else rows.series
        values = (rows.run_id, rows.starttime, rows.stoptime, rows.summary, uploaded,
                  rows.size, len(rows.nodes))
        dialect = self._backend.dialect
        if dialect == "postgresql":
            self._ensure_partitions()
        with self._connection() as conn, self._backend.write_transaction(conn) as cur:
            cur.execute("SELECT report_key FROM reports WHERE run_id = ?", (rows.run_id,))
            existing = cur.fetchone()
            if existing is not None:
                if not replace:
                    raise ReportExists(f"a report of run {rows.run_id!r} is stored already")
                self._delete(cur, existing[0])
            try:
                report_key = self._backend.insert_report(cur, values)
            except self._backend.unique_violation:
                # Another writer stored the same run id since the check above.
                raise ReportExists(f"a report of run {rows.run_id!r} is stored already") from None
            self._backend.insert_nodes(cur, report_key, rows.nodes)
            series_key = history.series_key_for(cur, dialect, series)
            cur.execute("UPDATE reports SET series_key = ?, runtime = ?, pinned = ? "
                        "WHERE report_key = ?", (series_key, rows.runtime, bool(pinned),
                                                  report_key))
            if dialect == "postgresql" and report_key >= self._partitions_cover:
                history.ensure_partitions(cur, report_key)
            history.write_outcomes(cur, dialect, report_key, series_key, rows.outcomes)
        return _info((*values, series, pinned))

    def _ensure_partitions(self) -> None:
        """Makes outcome partitions ahead of the next uploads, in a short
        transaction of its own, when the last one made is near."""
        with self._reading() as cur:
            cur.execute("SELECT coalesce(max(report_key), 0) FROM reports")
            latest = cur.fetchone()[0]
        if latest + history.PARTITION_RUNS < self._partitions_cover:
            return
        with self._connection() as conn, self._backend.write_transaction(conn) as cur:
            self._backend.lock_partitions(cur)
            history.ensure_partitions(cur, latest + history.PARTITION_RUNS)
        self._partitions_cover = history.partition_bounds(latest + history.PARTITION_RUNS)[1] \
            + history.PARTITION_RUNS

    def delete_report(self, run_id: str) -> bool:
        """Removes a report; False when there was none."""
        if not _storable(run_id):
            return False
        with self._connection() as conn, self._backend.write_transaction(conn) as cur:
            report_key = self._report_key(cur, run_id)
            if report_key is None:
                return False
            self._delete(cur, report_key)
            return True

    @staticmethod
    def _report_key(cur, run_id: str):
        """The key of the report of ``run_id``, or None."""
        cur.execute("SELECT report_key FROM reports WHERE run_id = ?", (run_id,))
        row = cur.fetchone()
        return None if row is None else row[0]

    def put_log(self, run_id: str, name: str, source: IO[bytes]) -> int | None:
        """Stores the log file ``name`` of a stored report from the binary file
        ``source``, compressed, replacing one of that name; returns its size, or
        None when there is no such report.  ValueError for a name that is no
        file's base name."""
        if not valid_log_name(name):
            raise ValueError(f"{name!r} is not a log file's name")
        if not _storable(run_id):
            return None
        with self._connection() as conn, self._backend.write_transaction(conn) as cur:
            report_key = self._report_key(cur, run_id)
            if report_key is None:
                return None
            self._delete_log(cur, report_key, name)
            size = chunk = 0
            while data := source.read(_LOG_CHUNK):
                cur.execute("INSERT INTO log_chunks (report_key, name, chunk, data) VALUES (?, ?, ?, ?)",
                            (report_key, name, chunk, zlib.compress(data)))
                size += len(data)
                chunk += 1
            cur.execute("INSERT INTO logs (report_key, name, size) VALUES (?, ?, ?)",
                        (report_key, name, size))
            return size

    def log_portion(self, run_id: str, name: str, begin: int, size: int,
                    limit: int = PORTION_LIMIT) -> LogPortion | None:
        """The part of a stored log file that a node's ``logs`` names, cut as
        ``read_portion`` cuts it, or None when the report holds no such log."""
        if not _storable(run_id) or not valid_log_name(name):
            return None
        with self._reading() as cur:
            cur.execute("SELECT l.report_key, l.size FROM reports r JOIN logs l "
                        "ON l.report_key = r.report_key WHERE r.run_id = ? AND l.name = ?",
                        (run_id, name))
            found = cur.fetchone()
            if found is None:
                return None
            report_key, file_size = found

            def read(start: int, stop: int) -> bytes:
                if start >= stop:
                    return b""
                first, last = start // _LOG_CHUNK, (stop - 1) // _LOG_CHUNK
                cur.execute("SELECT data FROM log_chunks WHERE report_key = ? AND name = ? "
                            "AND chunk >= ? AND chunk <= ? ORDER BY chunk",
                            (report_key, name, first, last))
                data = b"".join(zlib.decompress(bytes(row[0])) for row in cur.fetchall())
                offset = first * _LOG_CHUNK
                return data[start - offset:stop - offset]

            return cut_portion(file_size, read, begin, size, limit)

    @staticmethod
    def _delete_log(cur, report_key, name) -> None:
        cur.execute("DELETE FROM log_chunks WHERE report_key = ? AND name = ?", (report_key, name))
        cur.execute("DELETE FROM logs WHERE report_key = ? AND name = ?", (report_key, name))

    @staticmethod
    def _delete(cur, report_key) -> None:
        cur.execute("DELETE FROM outcomes WHERE report_key = ?", (report_key,))
        cur.execute("DELETE FROM log_chunks WHERE report_key = ?", (report_key,))
        cur.execute("DELETE FROM logs WHERE report_key = ?", (report_key,))
        cur.execute("DELETE FROM nodes WHERE report_key = ?", (report_key,))
        cur.execute("DELETE FROM reports WHERE report_key = ?", (report_key,))

    # --- reading ----------------------------------------------------------------------

    def node_data(self, run_id: str, key: str) -> str | None:
        """The flat map (JSON text) of the node whose ``idlist_key`` is ``key``, or None."""
        if not _storable(run_id):
            return None
        row = self._fetch_one(
            "SELECT n.data FROM reports r JOIN nodes n ON n.report_key = r.report_key "
            "WHERE r.run_id = ? AND n.path = ?", (run_id, key))
        return None if row is None else row[0]

    def report_info(self, run_id: str) -> ReportInfo | None:
        if not _storable(run_id):
            return None
        row = self._fetch_one(f"SELECT {_INFO_COLUMNS} FROM reports WHERE run_id = ?", (run_id,))
        return None if row is None else _info(row)

    def list_reports(self, offset: int = 0, limit: int = 50) -> tuple[int, list[ReportInfo]]:
        """The number of reports and one page of them, the latest upload first."""
        with self._reading() as cur:
            cur.execute("SELECT count(*) FROM reports")
            total = cur.fetchone()[0]
            cur.execute(f"SELECT {_INFO_COLUMNS} FROM reports ORDER BY report_key DESC "
                        "LIMIT ? OFFSET ?", (limit, offset))
            return total, [_info(row) for row in cur.fetchall()]

    def children(self, run_id: str, key: str, offset: int = 0, limit: int = 200,
                 failing_only: bool = False) -> tuple[int, list[dict]] | None:
        """The children of the node whose ``idlist_key`` is ``key``: how many there are (of those on
        a failing path, with ``failing_only``) and one page of their briefs, or
        None when there is no such node."""
        if not _storable(run_id):
            return None
        only = " AND failing = 1" if failing_only else ""
        with self._reading() as cur:
            cur.execute("SELECT n.report_key FROM reports r JOIN nodes n "
                        "ON n.report_key = r.report_key WHERE r.run_id = ? AND n.path = ?",
                        (run_id, key))
            parent = cur.fetchone()
            if parent is None:
                return None
            cur.execute(f"SELECT count(*) FROM nodes WHERE report_key = ? AND parent = ?{only}",
                        (parent[0], key))
            total = cur.fetchone()[0]
            cur.execute(f"SELECT data, failing FROM nodes WHERE report_key = ? AND parent = ?"
                        f"{only} ORDER BY position LIMIT ? OFFSET ?",
                        (parent[0], key, limit, offset))
            return total, [node_brief(json.loads(data), bool(failing))
                           for data, failing in cur.fetchall()]

    def ask(self, question, *args):
        """The answer of ``question(cursor, *args)``, one of history's questions."""
        with self._reading() as cur:
            return question(cur, *args)

    def search(self, run_id: str, query: Query, limit: int = 100) -> tuple[int, list[dict]] | None:
        """How many nodes of the report match ``query`` and the first ``limit``
        of them in the order of their identifier paths, or None when there is
        no such report.  The run root is never a match."""
        if not _storable(run_id):
            return None
        conditions, params = query.conditions(self._backend.name_like)
        with self._reading() as cur:
            report_key = self._report_key(cur, run_id)
            if report_key is None:
                return None
            cur.execute(f"SELECT path FROM nodes WHERE report_key = ? AND path <> '[]' AND {conditions}",
                        (report_key, *params))
            # One JSON text of all the keys reads far quicker than a key at a time.
            paths = sorted(json.loads("[" + ",".join(path for (path,) in cur.fetchall()) + "]"))
            page = [idlist_key(path) for path in paths[:limit]]
            data = {}
            if page:
                cur.execute(f"SELECT path, data FROM nodes WHERE report_key = ? AND path IN "
                            f"({', '.join('?' * len(page))})", (report_key, *page))
                data = dict(cur.fetchall())
        return len(paths), [hit(path, json.loads(data[key])) for path, key in zip(paths, page)]

    def resolve(self, run_id: str, fullid: str) -> list[str] | None:
        """The identifier path of the report's node whose fullid is ``fullid``,
        or None.  Ids hold dots at times: the path split at every dot is looked
        up first, then the report's nodes are searched; of nodes that share a
        fullid the first in path order is found."""
        if not _storable(run_id) or not fullid:
            return None
        split = fullid.split(".")
        data = self.node_data(run_id, idlist_key(split))
        if data is not None and str(json.loads(data).get("fullid")) == fullid:
            return split
        with self._reading() as cur:
            cur.execute("SELECT n.path, n.data FROM reports r JOIN nodes n "
                        "ON n.report_key = r.report_key WHERE r.run_id = ?", (run_id,))
            rows = cur.fetchall()
        found = [json.loads(path) for path, data in rows
                 if path != "[]" and str(json.loads(data).get("fullid")) == fullid]
        return min(found) if found else None

    def _fetch_one(self, sql: str, params: tuple):
        with self._reading() as cur:
            cur.execute(sql, params)
            return cur.fetchone()

    @contextmanager
    def _reading(self):
        with self._connection() as conn:
            cur = self._backend.cursor(conn)
            try:
                yield cur
            finally:
                cur.close()

    @contextmanager
    def _connection(self):
        with self._pool.connection() as conn:
            yield conn


def _storable(run_id: str) -> bool:
    # Uploads refuse such ids, and PostgreSQL refuses NUL in any text.
    return "\x00" not in run_id


def node_brief(data: dict, failing: bool) -> dict:
    """What a listing of a node's children shows of one child."""
    result = data.get("result")
    if isinstance(result, dict):
        result = {"value": result.get("value"), "reason": result.get("reason")}
    elif isinstance(result, str):
        result = {"value": result, "reason": None}
    else:
        result = None
    children = 0
    for list_name in CHILD_LISTS:
        value = data.get(list_name)
        if isinstance(value, list):
            children += len(value)
    summary = data.get("summary")
    if isinstance(summary, dict) and not summary.get("total"):
        summary = None  # a tally of nothing: the listing shows no tallies, as for none
    return {"id": str(data.get("id")), "type": data.get("type"), "name": data.get("name"),
            "result": result, "runtime": data.get("runtime"), "summary": summary,
            "children": children, "failing": failing}


# --- connections -----------------------------------------------------------------------------

class _Pool:
    """At most ``size`` connections, each lent to one thread at a time.  A
    connection that failed with an error of the database itself is dropped, so
    that the next call connects afresh once the database is back."""

    def __init__(self, backend: Backend, size: int):
        self._backend = backend
        self._idle: list = []
        self._lock = threading.Lock()
        self._slots = threading.BoundedSemaphore(size)
        self._size = size
        self._closed = False

    @contextmanager
    def connection(self) -> Iterator[Any]:
        if not self._slots.acquire(timeout=_POOL_WAIT):
            raise StoreUnavailable(f"all {self._size} database connections stayed busy "
                                   f"for {_POOL_WAIT:.0f} s")
        try:
            conn = self._take()
            try:
                yield conn
            except BaseException as error:
                if isinstance(error, ReportServerError) and not isinstance(error, StoreUnavailable):
                    self._give_back(conn)
                    raise
                if self._backend.is_full(error):
                    # The transaction is rolled back; the connection serves on,
                    # for reading and for deleting.
                    self._give_back(conn)
                    raise StoreFull("the report database's disk is full: delete reports "
                                    "or free space on it") from error
                self._drop(conn)
                if self._backend.is_unavailable(error):
                    raise StoreUnavailable(f"the report database is unavailable: "
                                           f"{_first_line(error)}") from error
                raise
            else:
                self._give_back(conn)
        finally:
            self._slots.release()

    def _take(self):
        while True:
            with self._lock:
                if self._closed:
                    raise StoreUnavailable("the store is closed")
                conn = self._idle.pop() if self._idle else None
            if conn is None:
                break
            if self._backend.is_current(conn):
                return conn
            self._drop(conn)
        try:
            return self._backend.connect()
        except BaseException as error:
            if self._backend.is_unavailable(error):
                raise StoreUnavailable(f"the report database is unavailable: "
                                       f"{_first_line(error)}") from error
            raise

    def _give_back(self, conn) -> None:
        with self._lock:
            if not self._closed:
                self._idle.append(conn)
                return
        conn.close()

    @staticmethod
    def _drop(conn) -> None:
        try:
            conn.close()
        except Exception:
            pass

    def close(self) -> None:
        with self._lock:
            self._closed = True
            idle, self._idle = self._idle, []
        for conn in idle:
            self._drop(conn)


def _first_line(error: BaseException) -> str:
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def open_store(url: str, *, pool_size: int | None = None) -> Store:
    """Opens (creating or upgrading) the store at ``url``:
    ``sqlite:///relative/path.db``, ``sqlite:////absolute/path.db`` or a
    PostgreSQL connection URL ``postgresql://user@host:port/dbname?...``."""
    backend = open_backend(url)
    return Store(backend, pool_size or backend.pool_size)
