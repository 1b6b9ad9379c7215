"""Retention: each series keeps its last ``keep_runs`` runs and/or the runs of
its last ``keep_days`` days; pinned runs stay whatever the rule says.

A sweep works in small transactions, so that no lock is held for long and
readers never wait:

1. Expiry: a run past the rule loses its report row and is noted in
   ``removals``, a few runs per transaction.  From then on no question sees it.
2. On PostgreSQL, an outcome partition whose runs are all gone is detached
   concurrently and dropped: its space returns at once.
3. The remaining outcome rows and node rows of each noted run are deleted a
   batch at a time; then its note.
4. On SQLite, the pages freed go back to the file system a few at a time
   (incremental vacuum).

A sweep that stops half-way (a crash, a lost database) leaves notes the next
one finishes.
"""

from __future__ import annotations

import datetime
import logging
import threading

from . import history

__all__ = ["Retention", "sweep"]

log = logging.getLogger("orvex.reportserver")

# Rows per transaction: each batch takes some tens of milliseconds, below the
# 100 ms a reader or writer should ever wait.
EXPIRE_BATCH = 20
DELETE_BATCH = 10000
VACUUM_PAGES = 256


def sweep(store, keep_runs: int | None = None, keep_days: float | None = None, *,
          now: datetime.datetime | None = None) -> dict:
    """One pass of retention over every series; what it removed."""
    expired = _expire(store, keep_runs, keep_days, now)
    dropped = _drop_partitions(store) if store._backend.dialect == "postgresql" else 0
    drained = _drain(store)
    if store._backend.dialect == "sqlite":
        _vacuum(store)
    return {"expired": expired, "dropped_partitions": dropped, "drained": drained}


def _expire(store, keep_runs, keep_days, now) -> int:
    if keep_runs is None and keep_days is None:
        return 0
    cutoff = None
    if keep_days is not None:
        now = now or datetime.datetime.now(datetime.timezone.utc)
        cutoff = (now - datetime.timedelta(days=keep_days)).isoformat(timespec="seconds")
    with store._reading() as cur:
        cur.execute("SELECT series_key, report_key, uploaded FROM reports "
                    "WHERE series_key IS NOT NULL AND NOT pinned "
                    "ORDER BY series_key, report_key DESC")
        rows = cur.fetchall()
    doomed, place, current = [], 0, None
    for series_key, report_key, uploaded in rows:
        if series_key != current:
            current, place = series_key, 0
        place += 1
        if (keep_runs is not None and place > keep_runs) or \
                (cutoff is not None and uploaded < cutoff):
            doomed.append(report_key)
    doomed.sort()
    for start in range(0, len(doomed), EXPIRE_BATCH):
        with store._connection() as conn, store._backend.write_transaction(conn) as cur:
            for report_key in doomed[start:start + EXPIRE_BATCH]:
                # Pinned since the list was read: it stays.
                cur.execute("DELETE FROM reports WHERE report_key = ? AND NOT pinned",
                            (report_key,))
                if cur.rowcount:
                    cur.execute("INSERT INTO removals (report_key) VALUES (?)", (report_key,))
    return len(doomed)


def _drop_partitions(store) -> int:
    """Drops the outcome partitions none of whose runs is stored any more and
    to which no upload can add one."""
    with store._reading() as cur:
        cur.execute("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                    "WHERE i.inhparent = 'outcomes'::regclass")
        names = [name for (name,) in cur.fetchall()]
        cur.execute("SELECT coalesce(max(report_key), 0) FROM reports")
        latest = cur.fetchone()[0]
        empty = []
        for name in names:
            low = int(name.removeprefix("outcomes_k"))
            high = low + history.PARTITION_RUNS
            if high > latest:
                continue  # uploads may still land in it
            cur.execute("SELECT 1 FROM reports WHERE report_key >= ? AND report_key < ? LIMIT 1",
                        (low, high))
            if cur.fetchone() is None:
                empty.append((low, name))
    for low, name in sorted(empty):
        with store._connection() as conn:
            cur = store._backend.cursor(conn)
            try:
                # Detached without locking out readers, then dropped: only the
                # partition itself is locked, and nobody reads it any more.
                cur.execute(f"ALTER TABLE outcomes DETACH PARTITION {history.partition_name(low)} "
                            "CONCURRENTLY")
                cur.execute(f"DROP TABLE {history.partition_name(low)}")
            finally:
                cur.close()
    return len(empty)


# What a removed run leaves, each with the most rows one statement deletes (a
# log chunk is large).
_DELETES = (
    ("DELETE FROM outcomes WHERE report_key = ? AND path_id IN "
     "(SELECT path_id FROM outcomes WHERE report_key = ? LIMIT ?)", DELETE_BATCH),
    ("DELETE FROM nodes WHERE report_key = ? AND path IN "
     "(SELECT path FROM nodes WHERE report_key = ? LIMIT ?)", DELETE_BATCH),
    ("DELETE FROM log_chunks WHERE report_key = ? AND (name, chunk) IN "
     "(SELECT name, chunk FROM log_chunks WHERE report_key = ? LIMIT ?)", 16),
    ("DELETE FROM logs WHERE report_key = ? AND name IN "
     "(SELECT name FROM logs WHERE report_key = ? LIMIT ?)", DELETE_BATCH),
)


def _drain(store) -> int:
    """Deletes the outcome, node and log rows of the noted runs, at most
    ``DELETE_BATCH`` rows per transaction (of one run or of several small ones:
    each commit costs a flush to disk)."""
    with store._reading() as cur:
        cur.execute("SELECT report_key FROM removals ORDER BY report_key")
        pending = [key for (key,) in cur.fetchall()]
    drained = 0
    while pending:
        with store._connection() as conn, store._backend.write_transaction(conn) as cur:
            budget = DELETE_BATCH
            while pending and budget > 0:
                report_key = pending[0]
                for statement, most in _DELETES:
                    # A row of a statement capped at ``most`` weighs that much more.
                    weight = DELETE_BATCH // most
                    wanted = max(1, min(budget // weight, most))
                    cur.execute(statement, (report_key, report_key, wanted))
                    budget -= cur.rowcount * weight
                    if cur.rowcount == wanted:
                        break   # there may be more of these rows
                else:
                    cur.execute("DELETE FROM removals WHERE report_key = ?", (report_key,))
                    pending.pop(0)
                    drained += 1
    return drained


def _vacuum(store) -> None:
    """Gives SQLite's free pages back to the file system, a few at a time."""
    while True:
        with store._connection() as conn, store._backend.write_transaction(conn) as cur:
            cur.execute("PRAGMA freelist_count")
            free = cur.fetchone()[0]
            cur.execute("PRAGMA auto_vacuum")
            if not free or cur.fetchone()[0] != 2:   # 2: incremental
                return
            cur.execute(f"PRAGMA incremental_vacuum({int(VACUUM_PAGES)})")
            cur.fetchall()


class Retention:
    """Sweeps in a thread of its own every ``interval`` seconds until closed."""

    def __init__(self, store, keep_runs: int | None, keep_days: float | None,
                 interval: float = 60.0):
        self._store = store
        self._keep = (keep_runs, keep_days)
        self._interval = interval
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True,
                                        name="orvex-retention")

    def start(self) -> "Retention":
        self._thread.start()
        return self

    def close(self) -> None:
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()

    def _run(self) -> None:
        while not self._stop.is_set():
            try:
                removed = sweep(self._store, *self._keep)
                if removed["expired"]:
                    log.info("retention removed %d runs", removed["expired"])
            except Exception as error:  # the next sweep tries again
                log.warning("retention sweep failed: %s", error)
            self._stop.wait(self._interval)
