"""History across the runs of a series: the outcome rows written at ingest and
the questions asked of them.

Runs of one job form a series (``outcomes.series_of`` says which).  Each
result-carrying node of a run gets one outcome row: (path_id, report_key,
result, runtime, fingerprint), where ``path_id`` stands for the node's
identifier path in ``path_keys``, so that a path's text is stored once per
series, however many runs repeat it.  A passing row holds no fingerprint.

On PostgreSQL the outcome rows are partitioned by ranges of ``report_key``,
which grows with every upload: a range is a stretch of upload time, and
retention drops a whole partition once every run in it has gone.

Every statement takes its values as parameters; the only text put into SQL is
a partition's name and bounds, made from integers the store computed.
"""

from __future__ import annotations

import json
from typing import Iterable, Sequence

from .outcomes import (FAILING, PASSING, Outcome, diff_outcomes, fingerprint_text,
                       outcomes_from_rows, result_code, result_name)

__all__ = ["SQLITE_SCHEMA", "POSTGRES_SCHEMA", "write_outcomes",
           "series_key_for", "PARTITION_RUNS", "DEFAULT_FLAKY_RUNS", "DEFAULT_FLAKY_FLIPS",
           "DEFAULT_HISTORY", "MAX_HISTORY", "MAX_FLAKY_RUNS"]

#: Report keys per outcome partition on PostgreSQL: retention drops a
#: partition when all of its runs are gone.
PARTITION_RUNS = 32

DEFAULT_HISTORY = 20
MAX_HISTORY = 1000
#: Flakiness is judged on the last ``DEFAULT_FLAKY_RUNS`` runs of a series: a
#: node is flaky when its result turned between pass and fail at least
#: ``DEFAULT_FLAKY_FLIPS`` times in them.
DEFAULT_FLAKY_RUNS = 20
DEFAULT_FLAKY_FLIPS = 2
MAX_FLAKY_RUNS = 1000

SQLITE_SCHEMA = [
    "CREATE TABLE series (series_key INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
    "ALTER TABLE reports ADD COLUMN series_key INTEGER",
    "ALTER TABLE reports ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE reports ADD COLUMN runtime REAL",
    "CREATE INDEX reports_by_series ON reports (series_key, report_key)",
    "CREATE TABLE path_keys (path_id INTEGER PRIMARY KEY, series_key INTEGER NOT NULL, "
    "path TEXT NOT NULL)",
    "CREATE UNIQUE INDEX path_keys_by_text ON path_keys (series_key, path)",
    # Clustered by run: an upload appends, a run is one range, and a node's
    # history is one probe per run.  An index by node would take every upload
    # to every page of it, with no partitions to keep it small.
    "CREATE TABLE outcomes (report_key INTEGER NOT NULL, path_id INTEGER NOT NULL, "
    "result INTEGER NOT NULL, runtime REAL, fingerprint INTEGER, "
    "PRIMARY KEY (report_key, path_id)) WITHOUT ROWID",
    # Runs whose report row is gone and whose nodes and outcomes are still
    # being removed, a batch at a time.
    "CREATE TABLE removals (report_key INTEGER PRIMARY KEY)",
]

POSTGRES_SCHEMA = [
    'CREATE TABLE series (series_key BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, '
    'name TEXT COLLATE "C" NOT NULL UNIQUE)',
    "ALTER TABLE reports ADD COLUMN series_key BIGINT, "
    "ADD COLUMN pinned BOOLEAN NOT NULL DEFAULT false, ADD COLUMN runtime DOUBLE PRECISION",
    "CREATE INDEX reports_by_series ON reports (series_key, report_key)",
    'CREATE TABLE path_keys (path_id INTEGER GENERATED ALWAYS AS IDENTITY PRIMARY KEY, '
    'series_key BIGINT NOT NULL, path TEXT COLLATE "C" NOT NULL, UNIQUE (series_key, path))',
    # Columns in this order need no padding; a passing row's null fingerprint
    # takes no space.
    "CREATE TABLE outcomes (fingerprint BIGINT, report_key INTEGER NOT NULL, "
    "path_id INTEGER NOT NULL, runtime REAL, result SMALLINT NOT NULL) "
    "PARTITION BY RANGE (report_key)",
    "CREATE UNIQUE INDEX outcomes_by_path ON outcomes (path_id, report_key)",
    # Rows arrive in report_key order, so a block-range index finds one run's
    # rows at a sliver of a B-tree's size.
    "CREATE INDEX outcomes_by_report ON outcomes USING brin (report_key) "
    "WITH (pages_per_range = 8)",
    "CREATE TABLE removals (report_key BIGINT PRIMARY KEY)",
]


# --- writing ---------------------------------------------------------------------------------

def series_key_for(cur, dialect: str, name: str) -> int:
    """The key of the series called ``name``, made when it is new."""
    cur.execute("SELECT series_key FROM series WHERE name = ?", (name,))
    row = cur.fetchone()
    if row is not None:
        return row[0]
    if dialect == "postgresql":
        # Another writer may make it at the same moment; either insert wins.
        cur.execute("INSERT INTO series (name) VALUES (?) ON CONFLICT (name) DO NOTHING",
                    (name,))
    else:
        cur.execute("INSERT INTO series (name) VALUES (?)", (name,))
    cur.execute("SELECT series_key FROM series WHERE name = ?", (name,))
    return cur.fetchone()[0]


def path_ids(cur, dialect: str, series_key: int, paths: Sequence[str]) -> dict[str, int]:
    """The path_id of every path of ``paths`` in the series, made for new ones."""
    if dialect == "postgresql":
        # Most paths of a run were in the one before: read them, then make the rest.
        known = _read_path_ids(cur, series_key, paths)
        lacking = [path for path in paths if path not in known]
        if lacking:
            cur.execute("INSERT INTO path_keys (series_key, path) SELECT ?, " + _UNNEST_PATHS +
                        " ON CONFLICT DO NOTHING", (series_key, _path_list(lacking)))
            known.update(_read_path_ids(cur, series_key, lacking))
        return known
    cur.execute("SELECT path, path_id FROM path_keys WHERE series_key = ?", (series_key,))
    known = dict(cur.fetchall())
    new = [path for path in paths if path not in known]
    if new:
        cur.executemany("INSERT INTO path_keys (series_key, path) VALUES (?, ?)",
                        [(series_key, path) for path in new])
        cur.execute("SELECT path, path_id FROM path_keys WHERE series_key = ?", (series_key,))
        known = dict(cur.fetchall())
    return known


# A run's paths go to PostgreSQL as one text split there: the driver's text
# array quotes each of 50,000 elements one at a time, most of an upload's cost.
# A path key is JSON text, which never holds a raw control character.
_PATH_SEPARATOR = "\x1f"
_UNNEST_PATHS = "unnest(string_to_array(?, chr(31)))"


def _path_list(paths: Sequence[str]) -> str:
    return _PATH_SEPARATOR.join(paths)


def _read_path_ids(cur, series_key: int, paths: Sequence[str]) -> dict[str, int]:
    cur.execute("SELECT p.path, p.path_id FROM " + _UNNEST_PATHS + " AS u(path) "
                "JOIN path_keys p ON p.path = u.path WHERE p.series_key = ?",
                (_path_list(paths), series_key))
    return dict(cur.fetchall())


def write_outcomes(cur, dialect: str, report_key: int, series_key: int,
                   rows: Sequence[tuple]) -> None:
    """Writes the outcome rows of one run: (path key, result code, runtime,
    fingerprint)."""
    if not rows:
        return
    ids = path_ids(cur, dialect, series_key, [path for path, _, _, _ in rows])
    if dialect == "postgresql":
        with cur.raw.copy("COPY outcomes (fingerprint, report_key, path_id, runtime, result) "
                          "FROM STDIN") as copy:
            for path, result, runtime, fp in rows:
                copy.write_row((fp, report_key, ids[path], runtime, result))
        return
    # In key order, so that the rows are appended page after page.
    cur.executemany("INSERT INTO outcomes (path_id, report_key, result, runtime, fingerprint) "
                    "VALUES (?, ?, ?, ?, ?)",
                    sorted((ids[path], report_key, result, runtime, fp)
                           for path, result, runtime, fp in rows))


def partition_bounds(report_key: int) -> tuple[int, int]:
    low = (int(report_key) // PARTITION_RUNS) * PARTITION_RUNS
    return low, low + PARTITION_RUNS


def partition_name(low: int) -> str:
    return f"outcomes_k{int(low)}"


def ensure_partitions(cur, up_to_key: int) -> None:
    """Makes the PostgreSQL partitions for report keys up to ``up_to_key`` and
    one range beyond, so that an upload never waits for one to be made.  Runs
    outside any upload's transaction: making a partition locks the table
    briefly."""
    cur.execute("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                "WHERE i.inhparent = 'outcomes'::regclass")
    existing = {name for (name,) in cur.fetchall()}
    low, _ = partition_bounds(max(int(up_to_key), 0))
    # Ranges below the oldest stored run are ones retention dropped.
    first, _ = partition_bounds(_oldest_key(cur))
    for start in range(first, low + 2 * PARTITION_RUNS, PARTITION_RUNS):
        name = partition_name(start)
        if name in existing:
            continue
        cur.execute(f"CREATE TABLE IF NOT EXISTS {name} PARTITION OF outcomes "
                    f"FOR VALUES FROM ({int(start)}) TO ({int(start + PARTITION_RUNS)})")


def _oldest_key(cur) -> int:
    cur.execute("SELECT coalesce(min(report_key), 0) FROM reports")
    return cur.fetchone()[0]


# --- reading ---------------------------------------------------------------------------------

def list_series(cur) -> list[dict]:
    """Every series with its number of runs and its latest run."""
    cur.execute("SELECT s.name, count(r.report_key), max(r.report_key) FROM series s "
                "JOIN reports r ON r.series_key = s.series_key GROUP BY s.series_key, s.name "
                "ORDER BY s.name")
    found = cur.fetchall()
    result = []
    for name, runs, latest_key in found:
        cur.execute("SELECT run_id, uploaded FROM reports WHERE report_key = ?", (latest_key,))
        run_id, uploaded = cur.fetchone()
        result.append({"series": name, "runs": runs, "latest": run_id,
                       "latest_uploaded": uploaded})
    return result


def find_series(cur, name: str) -> int | None:
    if "\x00" in name:
        return None  # stored names hold none, and PostgreSQL refuses it in any text
    cur.execute("SELECT series_key FROM series WHERE name = ?", (name,))
    row = cur.fetchone()
    return None if row is None else row[0]


def path_id_of(cur, series_key: int, path: str) -> int | None:
    cur.execute("SELECT path_id FROM path_keys WHERE series_key = ? AND path = ?",
                (series_key, path))
    row = cur.fetchone()
    return None if row is None else row[0]


def runs_of(cur, series_key: int, up_to: int | None = None) -> list[tuple]:
    """(report_key, run_id, uploaded, starttime) of the series' runs, newest first."""
    cur.execute("SELECT report_key, run_id, uploaded, starttime FROM reports "
                "WHERE series_key = ? AND report_key <= ? ORDER BY report_key DESC",
                (series_key, _NO_KEY if up_to is None else up_to))
    return cur.fetchall()


_NO_KEY = 2 ** 62
# Runs probed per statement: well inside every database's limit of parameters.
_PROBES = 500


def outcomes_of_node(cur, path_id: int, runs: Sequence[tuple], limit: int) -> list[tuple]:
    """The node's outcomes in ``runs`` (newest first), at most ``limit``: each
    the run's row followed by result code, runtime and fingerprint.  The runs
    are probed a stretch at a time, so that a node found in every run costs
    ``limit`` probes."""
    found: list[tuple] = []
    start, stretch = 0, max(limit, 8)
    while start < len(runs) and len(found) < limit:
        chunk = runs[start:start + min(stretch, _PROBES)]
        start += len(chunk)
        stretch *= 2
        by_key = {run[0]: run for run in chunk}
        cur.execute("SELECT report_key, result, runtime, fingerprint FROM outcomes "
                    "WHERE path_id = ? AND report_key IN (" + ", ".join("?" * len(chunk)) + ")",
                    (path_id, *by_key))
        rows = sorted(cur.fetchall(), reverse=True)
        found.extend((*by_key[key], code, runtime, fp) for key, code, runtime, fp in rows)
    return found[:limit]


def node_history(cur, series_key: int, path: str, limit: int) -> list[dict] | None:
    """The last ``limit`` outcomes of the node at ``path`` in the series, newest
    first; None when the series never had such a node."""
    path_id = path_id_of(cur, series_key, path)
    if path_id is None:
        return None
    found = outcomes_of_node(cur, path_id, runs_of(cur, series_key), limit)
    return [{"run_id": run_id, "uploaded": uploaded, "starttime": starttime,
             "result": result_name(code), "runtime": runtime,
             "fingerprint": fingerprint_text(fp)}
            for _, run_id, uploaded, starttime, code, runtime, fp in found]


def last_runs(cur, series_key: int, runs: int) -> list[tuple[int, str]]:
    """The (report_key, run_id) of the last ``runs`` runs of the series, oldest first."""
    cur.execute("SELECT report_key, run_id FROM reports WHERE series_key = ? "
                "ORDER BY report_key DESC LIMIT ?", (series_key, runs))
    return list(reversed(cur.fetchall()))


def flaky(cur, series_key: int, runs: int, flips: int, limit: int) -> dict:
    """Over the last ``runs`` runs: the nodes whose result turned between pass
    and fail at least ``flips`` times, by flip rate; those newly failing in the
    latest run (and passing in every earlier one); and those failing in the
    latest run since an earlier one."""
    window = last_runs(cur, series_key, runs)
    answer = {"runs": len(window), "min_flips": flips, "flaky": [], "new_failures": [],
              "still_failing": []}
    if not window:
        return answer
    keys = [key for key, _ in window]
    run_ids = dict(window)
    place = {key: index for index, key in enumerate(keys)}
    passing = [result_code(name) for name in sorted(PASSING)]
    failing = [result_code(name) for name in sorted(FAILING)]
    # Each node's sequence of pass (0) and fail (1), skipped and blocked left
    # out, for the nodes that failed at least once in the window: only those
    # can have turned, or fail now.  Most nodes never fail, so the database
    # sorts them out rather than sending them.
    cur.execute(
        "SELECT o.path_id, o.report_key, CASE WHEN o.result IN (?, ?) THEN 0 ELSE 1 END "
        "FROM outcomes o WHERE o.report_key >= ? AND o.report_key <= ? "
        "AND o.result IN (?, ?, ?, ?, ?) AND o.path_id IN (SELECT f.path_id FROM outcomes f "
        "WHERE f.report_key >= ? AND f.report_key <= ? AND f.result IN (?, ?, ?))",
        (*passing, keys[0], keys[-1], *passing, *failing, keys[0], keys[-1], *failing))
    sequences: dict[int, list] = {}
    for path_id, report_key, failed in cur.fetchall():
        if report_key in place:  # not a run of another series uploaded in between
            sequences.setdefault(path_id, []).append((report_key, failed))
    latest = keys[-1]
    candidates = []

    def judge(path_id, sequence):
        if not sequence:
            return
        turns = sum(1 for (_, x), (_, y) in zip(sequence, sequence[1:]) if x != y)
        last_key, last_failed = sequence[-1]
        if turns >= flips:
            candidates.append(("flaky", path_id, turns, len(sequence), sequence))
        if last_key == latest and last_failed:
            if not any(failed for _, failed in sequence[:-1]):
                candidates.append(("new", path_id, turns, len(sequence), sequence))
            elif sequence[-2][1]:
                since = len(sequence) - 1
                while since > 0 and sequence[since - 1][1]:
                    since -= 1
                candidates.append(("still", path_id, turns, len(sequence), sequence[since][0]))

    for path_id, sequence in sequences.items():
        sequence.sort()
        judge(path_id, sequence)

    wanted = {path_id for _, path_id, *_ in candidates}
    paths = _path_texts(cur, wanted)
    flaky_rows = sorted((c for c in candidates if c[0] == "flaky"),
                        key=lambda c: (-c[2] / max(c[3] - 1, 1), -c[2], paths[c[1]]))
    answer["flaky"] = [{"path": json.loads(paths[c[1]]), "flips": c[2], "outcomes": c[3],
                        "flip_rate": round(c[2] / max(c[3] - 1, 1), 4),
                        "failing_now": c[4][-1][0] == latest and bool(c[4][-1][1])}
                       for c in flaky_rows[:limit]]
    answer["new_failures"] = sorted(({"path": json.loads(paths[c[1]])}
                                     for c in candidates if c[0] == "new"),
                                    key=lambda e: e["path"])[:limit]
    answer["still_failing"] = sorted(({"path": json.loads(paths[c[1]]),
                                       "since": run_ids[c[4]]}
                                      for c in candidates if c[0] == "still"),
                                     key=lambda e: e["path"])[:limit]
    return answer


def _path_texts(cur, path_ids: Iterable[int]) -> dict[int, str]:
    wanted = sorted(path_ids)
    found: dict[int, str] = {}
    for start in range(0, len(wanted), 500):
        chunk = wanted[start:start + 500]
        cur.execute("SELECT path_id, path FROM path_keys WHERE path_id IN ("
                    + ", ".join("?" * len(chunk)) + ")", tuple(chunk))
        found.update(cur.fetchall())
    return found


def trend(cur, series_key: int, limit: int) -> list[dict]:
    """Per run of the series, oldest first: its tallies and runtime."""
    cur.execute("SELECT run_id, uploaded, starttime, summary, runtime FROM reports "
                "WHERE series_key = ? ORDER BY report_key DESC LIMIT ?", (series_key, limit))
    rows = cur.fetchall()
    return [{"run_id": run_id, "uploaded": uploaded, "starttime": starttime,
             "summary": json.loads(summary) if summary is not None else None,
             "runtime": runtime}
            for run_id, uploaded, starttime, summary, runtime in reversed(rows)]


def run_outcomes(cur, report_key: int) -> dict[tuple, Outcome]:
    """Every outcome of one run, by identifier path."""
    cur.execute("SELECT p.path, o.result, o.runtime, o.fingerprint FROM outcomes o "
                "JOIN path_keys p ON p.path_id = o.path_id WHERE o.report_key = ?",
                (report_key,))
    return outcomes_from_rows((json.loads(path), code, runtime, fp)
                              for path, code, runtime, fp in cur.fetchall())


def report_series(cur, run_id: str) -> tuple[int, int | None, str | None] | None:
    """(report_key, series_key, series name) of a stored run, or None."""
    if "\x00" in run_id:
        return None  # stored run ids hold none
    cur.execute("SELECT r.report_key, r.series_key, s.name FROM reports r "
                "LEFT JOIN series s ON s.series_key = r.series_key WHERE r.run_id = ?",
                (run_id,))
    return cur.fetchone()


def badges(cur, series_key: int, report_key: int, paths: Sequence[str], runs: int,
           flips: int, strip: int) -> list[dict]:
    """For the failed nodes of one run at ``paths``: each one's last ``strip``
    outcomes up to that run, and "new" (every earlier outcome in the window
    passed) or "flaky" (at least ``flips`` turns in the last ``runs``)."""
    window = runs_of(cur, series_key, report_key)[:max(runs, strip)]
    recent_keys = {run[0] for run in window[:runs]}
    judged = []
    for path in paths:
        path_id = path_id_of(cur, series_key, path)
        if path_id is None:
            continue
        outcomes = [(run_id, key, result_name(code)) for key, run_id, _, _, code, _, _ in
                    outcomes_of_node(cur, path_id, window, len(window))]
        recent = [name for _, key, name in outcomes if key in recent_keys]
        sides = [name in FAILING for name in reversed(recent)
                 if name in FAILING or name in PASSING]
        turns = sum(1 for x, y in zip(sides, sides[1:]) if x != y)
        badge = None
        if turns >= flips:
            badge = "flaky"
        elif len(sides) > 1 and sides[-1] and not any(sides[:-1]):
            badge = "new"
        judged.append({
            "path": json.loads(path), "badge": badge,
            "strip": [{"run_id": run_id, "result": name} for run_id, _, name in outcomes[:strip]],
        })
    return judged


# --- the questions, as the API asks them -----------------------------------------------------

class NoSuchSeries(LookupError):
    pass


class NoSuchRun(LookupError):
    pass


def _series(cur, name: str) -> int:
    key = find_series(cur, name)
    if key is None:
        raise NoSuchSeries(name)
    return key


def ask_history(cur, series: str, path: str, limit: int) -> list[dict] | None:
    return node_history(cur, _series(cur, series), path, limit)


def ask_flaky(cur, series: str, runs: int, flips: int, limit: int) -> dict:
    return flaky(cur, _series(cur, series), runs, flips, limit)


def ask_trend(cur, series: str, limit: int) -> list[dict]:
    return trend(cur, _series(cur, series), limit)


def ask_diff(cur, a: str, b: str) -> dict:
    """The diff of two stored runs, by run id."""
    found = []
    for run_id in (a, b):
        row = report_series(cur, run_id)
        if row is None:
            raise NoSuchRun(run_id)
        found.append(row)
    (key_a, _, series_a), (key_b, _, series_b) = found
    changes = diff_outcomes(run_outcomes(cur, key_a), run_outcomes(cur, key_b))
    return {"a": {"run_id": a, "series": series_a}, "b": {"run_id": b, "series": series_b},
            **changes}


def ask_badges(cur, run_id: str, runs: int, flips: int, strip: int, limit: int) -> dict:
    """The history strip and badge of each failed node of a stored run."""
    row = report_series(cur, run_id)
    if row is None:
        raise NoSuchRun(run_id)
    report_key, series_key, series = row
    if series_key is None:
        return {"series": None, "nodes": []}
    failing = [result_code(name) for name in sorted(FAILING)]
    cur.execute("SELECT p.path FROM outcomes o JOIN path_keys p ON p.path_id = o.path_id "
                "WHERE o.report_key = ? AND o.result IN (?, ?, ?) ORDER BY p.path LIMIT ?",
                (report_key, *failing, limit))
    paths = [path for (path,) in cur.fetchall()]
    return {"series": series,
            "nodes": badges(cur, series_key, report_key, paths, runs, flips, strip)}
