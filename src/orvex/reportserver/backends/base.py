"""What a database backend of the store provides: connecting, the schema, the
bulk insert, and which of its errors mean the database cannot be used."""

from __future__ import annotations

from typing import Any

__all__ = ["Backend"]


class Backend:
    """What differs between databases: connecting, the schema, the bulk insert,
    and which of their errors mean the database cannot be used."""

    description: str
    unique_violation: type[BaseException]
    reads_are_local = False
    has_password = False   # whether the database URL itself holds a password
    pool_size = 8          # connections a store keeps unless told otherwise

    def connect(self):
        raise NotImplementedError

    def cursor(self, conn):
        raise NotImplementedError

    def is_current(self, conn) -> bool:
        """Whether an idle connection may still be lent out."""
        return True

    def is_unavailable(self, error: BaseException) -> bool:
        raise NotImplementedError

    def is_full(self, error: BaseException) -> bool:
        """Whether the error says the database's disk has no room for a write."""
        raise NotImplementedError

    def close(self) -> None:
        """Ends what the backend runs besides its connections."""

    def write_transaction(self, conn):
        raise NotImplementedError

    migrations: dict[int, list[str]]   # version -> statements that reach it
    # SQL true when a node row's "name", read out of its flat map (column
    # data) with its ASCII letters in lower case, is LIKE the second parameter;
    # the first is a LIKE pattern the map's text must match, case aside, before
    # the map is parsed at all.
    name_like: str
    dialect: str                       # "sqlite" or "postgresql", for history's statements

    def lock_schema(self, cur) -> None:
        """Keeps other servers from setting up the schema at the same time."""
        raise NotImplementedError

    def insert_report(self, cur, values) -> Any:
        raise NotImplementedError

    def lock_partitions(self, cur) -> None:
        """Keeps other servers from making the same outcome partition at once."""

    def insert_nodes(self, cur, report_key, nodes) -> None:
        raise NotImplementedError
