"""The SQLite backend: the embedded store that needs no set-up (WAL mode, so
that readers never wait for a writer)."""

from __future__ import annotations

import os
import sqlite3
from contextlib import contextmanager
from urllib.parse import quote

from .store import _Backend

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
}


class SQLiteBackend(_Backend):
    unique_violation = sqlite3.IntegrityError
    migrations = _SCHEMA
    reads_are_local = True  # in WAL mode readers never wait for the writer

    def __init__(self, path: str):
        self.path = path
        self.description = f"sqlite:///{path}"
        self._file = None  # (device, inode) of the database file last connected to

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
            conn.execute("PRAGMA journal_mode=WAL")
            # With WAL, NORMAL keeps every committed transaction across a crash
            # of the process; only a power loss may take the last ones back.
            conn.execute("PRAGMA synchronous=NORMAL")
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

    @contextmanager
    def write_transaction(self, conn):
        cur = conn.cursor()
        try:
            cur.execute("BEGIN IMMEDIATE")
            yield cur
            cur.execute("COMMIT")
        except BaseException:
            if conn.in_transaction:
                try:
                    cur.execute("ROLLBACK")
                except sqlite3.Error:
                    pass
            raise
        finally:
            cur.close()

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
            [(report_key, row.path, row.parent, row.position, int(row.failing), row.data)
             for row in nodes])
