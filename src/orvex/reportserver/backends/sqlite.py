"""The SQLite backend: the embedded store that needs no set-up (WAL mode, so
that readers never wait for a writer)."""

from __future__ import annotations

import logging
import os
import sqlite3
import threading
from contextlib import contextmanager
from urllib.parse import quote

from ..history import SQLITE_SCHEMA
from .base import Backend

__all__ = ["SQLiteBackend"]

_SCHEMA = {
    1: [
        "CREATE TABLE reports (report_key INTEGER PRIMARY KEY, run_id TEXT NOT NULL UNIQUE, "
        "starttime TEXT, stoptime TEXT, summary TEXT, uploaded TEXT NOT NULL, "
        "size INTEGER NOT NULL, nodes INTEGER NOT NULL)",
        "CREATE TABLE nodes (report_key INTEGER NOT NULL, path TEXT NOT NULL, parent TEXT, "
        "position INTEGER NOT NULL, failing INTEGER NOT NULL, data TEXT NOT NULL)",
        "CREATE UNIQUE INDEX nodes_by_path ON nodes (report_key, path)",
        "CREATE INDEX nodes_by_parent ON nodes (report_key, parent, position)",
    ],
    2: [
        # The job's log files: each compressed a chunk at a time, so that a
        # node's part is read without the rest.
        "CREATE TABLE logs (report_key INTEGER NOT NULL, name TEXT NOT NULL, "
        "size BIGINT NOT NULL, PRIMARY KEY (report_key, name))",
        "CREATE TABLE log_chunks (report_key INTEGER NOT NULL, name TEXT NOT NULL, "
        "chunk INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (report_key, name, chunk))",
    ],
    3: SQLITE_SCHEMA,
}


log = logging.getLogger("orvex.reportserver")


class _Checkpointer:
    """Copies committed transactions from the write-ahead log into the database
    file, on a thread of its own, after each write.  Left to SQLite, the copy
    runs inside the COMMIT that fills the log past its limit: for a large report
    a fifth of a second of writing and two fsyncs that the upload waits for.  The
    copy holds no interpreter lock and blocks neither readers nor writers (a
    passive checkpoint); until it has run, the transactions are safe in the log."""

    def __init__(self, path: str):
        self._path = path
        self._condition = threading.Condition()
        self._requested = 0   # checkpoints asked for
        self._done = 0        # of those, how many a finished checkpoint covers
        self._closed = False
        self._thread: threading.Thread | None = None

    def request(self) -> None:
        with self._condition:
            if self._closed:
                return
            self._requested += 1
            if self._thread is None:
                self._thread = threading.Thread(target=self._run, daemon=True,
                                                name="orvex-sqlite-checkpoint")
                self._thread.start()
            self._condition.notify_all()

    def flush(self, timeout: float | None = None) -> bool:
        """Waits until every checkpoint asked for so far has run."""
        with self._condition:
            wanted = self._requested
            return self._condition.wait_for(lambda: self._done >= wanted or self._closed,
                                            timeout)

    def close(self) -> None:
        self.flush()
        with self._condition:
            self._closed = True
            self._condition.notify_all()
            thread = self._thread
        if thread is not None:
            thread.join()

    def _run(self) -> None:
        while True:
            with self._condition:
                self._condition.wait_for(lambda: self._requested > self._done or self._closed)
                if self._closed:
                    return
                covered = self._requested
            self._checkpoint()
            with self._condition:
                self._done = covered
                self._condition.notify_all()

    def _checkpoint(self) -> None:
        try:
            # Never creates the file: a database that vanished stays gone.
            conn = sqlite3.connect(f"file:{quote(self._path)}?mode=rw", uri=True, timeout=30.0,
                                   isolation_level=None)
            try:
                conn.execute("PRAGMA wal_checkpoint(PASSIVE)")
            finally:
                conn.close()
        except Exception as error:  # the thread must go on serving requests
            # The log keeps the transactions; the next write asks again.
            log.warning("checkpoint of %s failed: %s", self._path, error)


class SQLiteBackend(Backend):
    unique_violation = sqlite3.IntegrityError
    migrations = _SCHEMA
    dialect = "sqlite"
    # LIKE and lower() fold ASCII letters only.
    name_like = ("(data LIKE ? ESCAPE '\\' "
                 "AND lower(json_extract(data, '$.name')) LIKE ? ESCAPE '\\')")
    reads_are_local = True  # in WAL mode readers never wait for the writer

    def __init__(self, path: str):
        self.path = path
        self.description = f"sqlite:///{path}"
        self._file = None  # (device, inode) of the database file last connected to
        self._checkpointer = _Checkpointer(path)

    @classmethod
    def from_url(cls, url: str) -> "SQLiteBackend":
        if not url.startswith("sqlite:///") or len(url) == len("sqlite:///"):
            raise ValueError(f"expected sqlite:///PATH (sqlite:////PATH for an absolute one), "
                             f"not {url!r}")
        path = url[len("sqlite:///"):]
        if path == ":memory:" or "?" in path:
            raise ValueError("the SQLite store needs a database file that all its "
                             "connections share: sqlite:///PATH")
        return cls(path)

    def connect(self):
        # Only the first connection may create the file: should it vanish
        # later, the store is unavailable rather than silently empty.
        mode = "rw" if self._file else "rwc"
        conn = sqlite3.connect(f"file:{quote(self.path)}?mode={mode}", uri=True, timeout=30.0,
                               isolation_level=None, check_same_thread=False)
        try:
            # Large pages suit rows of a few hundred bytes written 50,000 at a
            # time; this only takes effect while the file is still empty.
            conn.execute("PRAGMA page_size=16384")
            # Pages freed by retention go back to the file system a few at a
            # time (PRAGMA incremental_vacuum); also only for a new file.
            conn.execute("PRAGMA auto_vacuum=INCREMENTAL")
            conn.execute("PRAGMA journal_mode=WAL")
            # With WAL, NORMAL keeps every committed transaction across a crash
            # of the process; only a power loss may take the last ones back.
            conn.execute("PRAGMA synchronous=NORMAL")
            conn.execute("PRAGMA wal_autocheckpoint=0")  # the checkpointer's work
            self._file = self._identity()
        except BaseException:
            conn.close()
            raise
        return conn

    def _identity(self):
        try:
            found = os.stat(self.path)
        except OSError:
            return None
        return found.st_dev, found.st_ino

    def is_current(self, conn) -> bool:
        # An open connection goes on reading a file that was removed or
        # replaced; it is dropped, and the next one opens what is there now.
        return self._file is not None and self._identity() == self._file

    def cursor(self, conn):
        return conn.cursor()

    def is_unavailable(self, error: BaseException) -> bool:
        # "unable to open", "disk I/O error", "database is locked" past the
        # timeout, "file is not a database", a malformed file: the database
        # itself is the trouble, not the statement.
        return isinstance(error, (sqlite3.OperationalError, sqlite3.InternalError)) or \
            type(error) is sqlite3.DatabaseError

    def is_full(self, error: BaseException) -> bool:
        return getattr(error, "sqlite_errorcode", None) == sqlite3.SQLITE_FULL

    @contextmanager
    def write_transaction(self, conn):
        cur = conn.cursor()
        try:
            cur.execute("BEGIN IMMEDIATE")
            yield cur
            cur.execute("COMMIT")
            self._checkpointer.request()
        except BaseException:
            if conn.in_transaction:
                try:
                    cur.execute("ROLLBACK")
                except sqlite3.Error:
                    pass
            raise
        finally:
            cur.close()

    def flush(self, timeout: float | None = None) -> bool:
        """Waits until the log's committed transactions are in the database file."""
        return self._checkpointer.flush(timeout)

    def close(self) -> None:
        self._checkpointer.close()

    def lock_schema(self, cur) -> None:
        pass  # BEGIN IMMEDIATE already holds the write lock

    def insert_report(self, cur, values):
        cur.execute("INSERT INTO reports (run_id, starttime, stoptime, summary, uploaded, "
                    "size, nodes) VALUES (?, ?, ?, ?, ?, ?, ?)", values)
        return cur.lastrowid

    def insert_nodes(self, cur, report_key, nodes) -> None:
        cur.executemany(
            "INSERT INTO nodes (report_key, path, parent, position, failing, data) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            ((report_key, row.path, row.parent, row.position, int(row.failing), row.data)
             for row in nodes))
