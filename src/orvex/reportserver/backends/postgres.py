"""The PostgreSQL backend: one store shared by many job runners and servers.

Statements are written with "?" placeholders, as for SQLite; the cursor here
turns them into psycopg's.  Nodes are written with COPY, which streams the rows
as data, never as statement text.
"""

from __future__ import annotations

from contextlib import contextmanager

import psycopg
from psycopg import conninfo

from ..history import POSTGRES_SCHEMA
from .base import Backend

__all__ = ["PostgresBackend"]

# Any fixed number: the key of the advisory lock that keeps two servers from
# setting up the schema at once.
_SCHEMA_LOCK = 0x6F72766578

_SCHEMA = {
    1: [
        "CREATE TABLE reports (report_key BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
        "run_id TEXT NOT NULL UNIQUE, starttime TEXT, stoptime TEXT, summary TEXT, "
        "uploaded TEXT NOT NULL, size BIGINT NOT NULL, nodes INTEGER NOT NULL)",
        'CREATE TABLE nodes (report_key BIGINT NOT NULL, path TEXT COLLATE "C" NOT NULL, '
        'parent TEXT COLLATE "C", position INTEGER NOT NULL, failing INTEGER NOT NULL, '
        "data TEXT NOT NULL)",
        "CREATE UNIQUE INDEX nodes_by_path ON nodes (report_key, path)",
        "CREATE INDEX nodes_by_parent ON nodes (report_key, parent, position)",
    ],
    2: [
        # The job's log files: each compressed a chunk at a time, so that a
        # node's part is read without the rest.
        "CREATE TABLE logs (report_key BIGINT NOT NULL, name TEXT NOT NULL, "
        "size BIGINT NOT NULL, PRIMARY KEY (report_key, name))",
        "CREATE TABLE log_chunks (report_key BIGINT NOT NULL, name TEXT NOT NULL, "
        "chunk INTEGER NOT NULL, data BYTEA NOT NULL, PRIMARY KEY (report_key, name, chunk))",
    ],
    3: POSTGRES_SCHEMA,
}


class _Cursor:
    """A psycopg cursor that takes the store's "?" placeholders."""

    _translated: dict[str, str] = {}

    def __init__(self, cursor):
        self.raw = cursor

    def execute(self, sql: str, params=()):
        query = self._translated.get(sql)
        if query is None:
            query = self._translated[sql] = sql.replace("?", "%s")
        self.raw.execute(query, params)

    @property
    def rowcount(self) -> int:
        return self.raw.rowcount

    def fetchone(self):
        return self.raw.fetchone()

    def fetchall(self):
        return self.raw.fetchall()

    def close(self):
        self.raw.close()


class PostgresBackend(Backend):
    unique_violation = psycopg.errors.UniqueViolation
    migrations = _SCHEMA
    dialect = "postgresql"
    # json, not jsonb: one key is read faster than the whole map is converted;
    # the "C" collation folds ASCII only, as SQLite's lower() does.
    name_like = ("(data ILIKE ? ESCAPE '\\' "
                 "AND lower((data::json ->> 'name') COLLATE \"C\") LIKE ? ESCAPE '\\')")
    pool_size = 10

    def __init__(self, url: str):
        try:
            params = conninfo.conninfo_to_dict(url)
        except psycopg.ProgrammingError as error:
            raise ValueError(f"not a PostgreSQL connection URL: {error}") from None
        self.url = url
        self.has_password = bool(params.get("password"))
        shown = {key: value for key, value in params.items() if key != "password"}
        self.description = "postgresql: " + conninfo.make_conninfo(**shown)

    def connect(self):
        return psycopg.connect(self.url, autocommit=True, connect_timeout=10,
                               application_name="orvex-reportserver")

    def cursor(self, conn):
        return _Cursor(conn.cursor())

    def is_unavailable(self, error: BaseException) -> bool:
        # Refused or lost connections, a server shutting down, a closed
        # connection: the database, not the statement, is the trouble.
        return isinstance(error, (psycopg.OperationalError, psycopg.InterfaceError))

    def is_full(self, error: BaseException) -> bool:
        return isinstance(error, psycopg.errors.DiskFull)

    @contextmanager
    def write_transaction(self, conn):
        with conn.transaction():
            cur = _Cursor(conn.cursor())
            try:
                yield cur
            finally:
                cur.close()

    def lock_schema(self, cur) -> None:
        cur.execute("SELECT pg_advisory_xact_lock(?)", (_SCHEMA_LOCK,))

    def lock_partitions(self, cur) -> None:
        cur.execute("SELECT pg_advisory_xact_lock(?)", (_SCHEMA_LOCK + 1,))
        # Making a partition locks the whole table: rather than queue readers
        # behind a long one, give up and make it at the next upload.
        cur.execute("SET LOCAL lock_timeout = '100ms'")

    def insert_report(self, cur, values):
        cur.execute("INSERT INTO reports (run_id, starttime, stoptime, summary, uploaded, "
                    "size, nodes) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING report_key", values)
        return cur.fetchone()[0]

    def insert_nodes(self, cur, report_key, nodes) -> None:
        with cur.raw.copy("COPY nodes (report_key, path, parent, position, failing, data) "
                          "FROM STDIN") as copy:
            for row in nodes:
                copy.write_row((report_key, row.path, row.parent, row.position,
                                int(row.failing), row.data))
