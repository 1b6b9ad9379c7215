"""The store's database backends, chosen by the database URL: the embedded
SQLite one needs only the standard library, the PostgreSQL one psycopg, which
is imported only when such a URL is opened."""

from __future__ import annotations

from .base import Backend

__all__ = ["Backend", "open_backend"]


def open_backend(url: str) -> Backend:
    """The backend of a database URL: ``sqlite:///PATH`` or ``postgresql://...``."""
    if url.startswith("sqlite:"):
        from .sqlite import SQLiteBackend

        return SQLiteBackend.from_url(url)
    if url.startswith(("postgresql:", "postgres:")):
        from .postgres import PostgresBackend

        return PostgresBackend(url)
    raise ValueError(f"unknown database URL {url.split(':', 1)[0]!r}: "
                     "expected sqlite:///PATH or postgresql://...")
