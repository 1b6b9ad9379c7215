"""History at scale: one series of many runs of many testcases, on each store.

Writes ``--runs`` runs of ``--testcases`` testcases each into the real schema
(report rows and outcome rows straight in bulk, as ingest would have written
them; the testcases of a run are one task's), with realistic trouble: a few
percent of the testcases are flaky (they fail now and then, for reasons that
differ only in numbers), a few fail for long stretches with one recurring
failure.  Then it times the store's own questions:

- a node's history (the last 20 outcomes of a random testcase),
- the top 100 flaky testcases over the last 50 runs,
- the trend over every run,
- the diff of two random runs,

printing the median and 95th percentile of each; the bytes per outcome row
(tables and indexes of the outcome rows divided by their number); on
PostgreSQL, the removal of the oldest 100 runs by retention with a reader
asking for histories meanwhile (its 99th percentile); and the ingest of a
50,000-node run with its outcome rows beside the same ingest without them.

    python benchmarks/history.py [--runs 1000] [--testcases 10000] [--queries 200]
                                 [--heavy-queries 20] [--backend both]

Goals: history p95 <= 50 ms, flaky p95 <= 2 s, trend p95 <= 500 ms, diff p95
<= 1 s, <= 100 bytes per passing row, removal of 100 runs <= 1 s, ingest with
outcome rows <= 1.5 times the ingest without.
"""

from __future__ import annotations

import argparse
import json
import random
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "reportserver"))  # the services the tests start
sys.path.insert(0, str(HERE.parent / "tests"))  # the helpers the services import

SERIES = "nightly"


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(share * len(ordered)) - 1))]


# --- the series ------------------------------------------------------------------------------

class Plan:
    """Who fails when: flaky testcases fail now and then; broken ones fail for
    stretches of runs with one failure each time."""

    def __init__(self, testcases: int, runs: int, seed: int = 7):
        from orvex.reportserver.outcomes import fingerprint

        rng = random.Random(seed)
        self.runtimes = [round(rng.lognormvariate(0, 1), 3) for _ in range(testcases)]
        ids = list(range(testcases))
        rng.shuffle(ids)
        self.flaky = ids[: testcases * 3 // 100]                 # 3 %: fail one run in four
        broken = ids[testcases * 3 // 100: testcases * 7 // 200]  # 0.5 %: long stretches
        self.reasons = [fingerprint("failed", f"timeout after {n} s on 0x{n * 977:x}")
                        for n in range(5)]
        self.failures: list[dict[int, int]] = [dict() for _ in range(runs)]
        for test in self.flaky:
            for run in range(runs):
                if rng.random() < 0.25:
                    self.failures[run][test] = self.reasons[rng.randrange(len(self.reasons))]
        for test in broken:
            run = rng.randrange(runs)
            while run < runs:
                length = rng.randint(10, 60)
                reason = fingerprint("errored", f"peer {test} reset after {length} s")
                for inside in range(run, min(runs, run + length)):
                    self.failures[inside][test] = reason
                run += length + rng.randint(20, 200)


def fill(store, runs: int, testcases: int, plan: Plan) -> None:
    """Writes the series through the store's own schema, a run per transaction."""
    from orvex.reportserver import history
    from orvex.reportserver.rows import idlist_key
    from orvex.reportserver.outcomes import result_code

    backend = store._backend
    dialect = backend.dialect
    passed, failed = result_code("passed"), result_code("failed")
    paths = [idlist_key(["suite", f"tc{n:05d}"]) for n in range(testcases)]
    with store._connection() as conn, backend.write_transaction(conn) as cur:
        series_key = history.series_key_for(cur, dialect, SERIES)
        ids = history.path_ids(cur, dialect, series_key, paths)
        if dialect == "postgresql":
            backend.lock_partitions(cur)
            history.ensure_partitions(cur, runs + 1)
    path_ids = [ids[path] for path in paths]
    runtimes = plan.runtimes
    for run in range(runs):
        failures = plan.failures[run]
        summary = json.dumps({"passed": testcases - len(failures), "failed": len(failures),
                              "total": testcases,
                              "success_rate": 100.0 * (testcases - len(failures)) / testcases})
        with store._connection() as conn, backend.write_transaction(conn) as cur:
            report_key = backend.insert_report(cur, (
                f"{SERIES}-{run}", f"2026-01-01 00:{run // 60 % 60:02d}:00", None, summary,
                f"2026-01-01T00:00:00+00:00", 0, 0))
            cur.execute("UPDATE reports SET series_key = ?, runtime = ? WHERE report_key = ?",
                        (series_key, 3600.0 + run, report_key))
            rows = [(failures.get(test), report_key, path_ids[test], runtimes[test],
                     failed if test in failures else passed) for test in range(testcases)]
            if dialect == "postgresql":
                with cur.raw.copy("COPY outcomes (fingerprint, report_key, path_id, runtime, "
                                  "result) FROM STDIN") as copy:
                    for row in rows:
                        copy.write_row(row)
            else:
                cur.executemany("INSERT INTO outcomes (fingerprint, report_key, path_id, "
                                "runtime, result) VALUES (?, ?, ?, ?, ?)", rows)
    if dialect == "postgresql":
        with store._reading() as cur:
            cur.execute("VACUUM ANALYZE outcomes")
            cur.execute("ANALYZE reports")
    else:
        with store._reading() as cur:
            cur.execute("ANALYZE")


def bytes_per_row(store) -> tuple[float, int]:
    """Bytes of the outcome rows' tables and indexes per row, and the rows."""
    with store._reading() as cur:
        cur.execute("SELECT count(*) FROM outcomes")
        rows = cur.fetchone()[0]
        if store._backend.dialect == "postgresql":
            cur.execute("SELECT sum(pg_total_relation_size(i.inhrelid)) FROM pg_inherits i "
                        "WHERE i.inhparent = 'outcomes'::regclass")
        else:
            cur.execute("SELECT sum(pgsize) FROM dbstat "
                        "WHERE name = 'outcomes'")
        size = cur.fetchone()[0]
    return size / rows, rows


# --- the questions ---------------------------------------------------------------------------

def timed(function, count: int) -> list[float]:
    spent = []
    for _ in range(count):
        started = time.perf_counter()
        function()
        spent.append(time.perf_counter() - started)
    return spent


def questions(store, runs: int, testcases: int, plan: Plan, count: int, heavy: int) -> dict:
    from orvex.reportserver import history
    from orvex.reportserver.rows import idlist_key

    rng = random.Random(11)
    ask = store.ask
    times = {
        "history of one node": timed(lambda: ask(
            history.ask_history, SERIES,
            idlist_key(["suite", f"tc{rng.randrange(testcases):05d}"]), 20), count),
        "top 100 flaky, last 50 runs": timed(lambda: ask(
            history.ask_flaky, SERIES, 50, history.DEFAULT_FLAKY_FLIPS, 100), heavy),
        f"trend over {runs} runs": timed(lambda: ask(history.ask_trend, SERIES, runs), count),
        "diff of two runs": timed(lambda: ask(
            history.ask_diff, f"{SERIES}-{rng.randrange(runs)}",
            f"{SERIES}-{rng.randrange(runs)}"), heavy),
    }
    found = ask(history.ask_flaky, SERIES, 50, history.DEFAULT_FLAKY_FLIPS, 100)
    flaky_ids = {f"tc{n:05d}" for n in plan.flaky}
    hits = sum(entry["path"][-1] in flaky_ids for entry in found["flaky"])
    print(f"    flaky list: {len(found['flaky'])} entries, {hits} of them flaky by plan")
    return times


def retention(store, runs: int, testcases: int, removed: int = 100) -> tuple[float, float, int]:
    """Removes the oldest ``removed`` runs while a reader asks for histories;
    the wall time, the reader's p99 (ms) and its number of questions."""
    from orvex.reportserver import history
    from orvex.reportserver.rows import idlist_key
    from orvex.reportserver.retention import sweep

    stop = threading.Event()
    latencies: list[float] = []

    def reader():
        rng = random.Random(5)
        while not stop.is_set():
            path = idlist_key(["suite", f"tc{rng.randrange(testcases):05d}"])
            started = time.perf_counter()
            store.ask(history.ask_history, SERIES, path, 20)
            latencies.append(time.perf_counter() - started)

    thread = threading.Thread(target=reader)
    thread.start()
    time.sleep(0.5)   # the reader's pace before the removal, for comparison
    started = time.perf_counter()
    done = sweep(store, keep_runs=runs - removed)
    wall = time.perf_counter() - started
    time.sleep(0.2)
    stop.set()
    thread.join()
    assert done["expired"] == removed, done
    return wall, percentile(latencies, 0.99) * 1e3, len(latencies)


# --- ingest with and without outcome rows ----------------------------------------------------

def ingest_ratio(fresh_url, rounds: int = 3) -> tuple[float, float]:
    """Median seconds of ingesting a 50,000-node run with its outcome rows and
    without them (no node taken as result-carrying), side by side."""
    from tree import build_tree

    from orvex.reportserver import rows
    from orvex.reportserver.store import open_store

    document = build_tree(20, 500, 4).dump_json().encode()
    real = rows.outcome_rows
    spent = {True: [], False: []}
    for _ in range(rounds):
        for with_outcomes in (True, False):
            rows.outcome_rows = real if with_outcomes else (lambda keys, flats: [])
            try:
                with open_store(fresh_url()) as store:
                    store.ingest(document.replace(b'"id": "job"', b'"id": "warm-up"', 1))
                    started = time.perf_counter()
                    store.ingest(document)
                    spent[with_outcomes].append(time.perf_counter() - started)
            finally:
                rows.outcome_rows = real
    return statistics.median(spent[True]), statistics.median(spent[False])


# --- the stores ------------------------------------------------------------------------------

def backends(folder: Path, which: str):
    """(name, function returning a fresh store's URL, cleanup) per backend to hand."""
    if which in ("sqlite", "both"):
        counter = iter(range(10 ** 6))
        yield "SQLite", lambda: f"sqlite:///{folder}/history-{next(counter)}.db", None
    if which in ("postgresql", "both"):
        from services import ServiceUnavailable, ThrowawayPostgres

        try:
            cluster = ThrowawayPostgres(durable=True).start()
        except (ServiceUnavailable, ImportError) as error:
            print(f"PostgreSQL: skipped, {str(error).splitlines()[0]}")
            return
        yield "PostgreSQL", cluster.new_database, cluster.stop


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--testcases", type=int, default=10000)
    parser.add_argument("--queries", type=int, default=200,
                        help="questions timed for history and trend (default 200)")
    parser.add_argument("--heavy-queries", type=int, default=20,
                        help="questions timed for flaky and diff (default 20)")
    parser.add_argument("--backend", choices=["sqlite", "postgresql", "both"], default="both")
    parser.add_argument("--skip-ingest", action="store_true")
    args = parser.parse_args(argv)

    from orvex.reportserver.store import open_store

    plan = Plan(args.testcases, args.runs)
    failures = sum(len(found) for found in plan.failures)
    print(f"series: {args.runs} runs x {args.testcases} testcases = "
          f"{args.runs * args.testcases:,} outcome rows, {failures:,} of them failing; "
          f"{len(plan.flaky)} flaky testcases")
    with tempfile.TemporaryDirectory(prefix="orvex-history-") as folder:
        for name, fresh_url, cleanup in backends(Path(folder), args.backend):
            try:
                with open_store(fresh_url()) as store:
                    started = time.perf_counter()
                    fill(store, args.runs, args.testcases, plan)
                    print(f"{name}: series written in {time.perf_counter() - started:.0f} s")
                    per_row, rows = bytes_per_row(store)
                    print(f"    {per_row:.1f} bytes per outcome row (tables and indexes, "
                          f"{rows:,} rows)")
                    times = questions(store, args.runs, args.testcases, plan, args.queries,
                                      args.heavy_queries)
                    for label, spent in times.items():
                        print(f"    {label:<30} median {statistics.median(spent) * 1e3:8.1f} ms"
                              f"   p95 {percentile(spent, 0.95) * 1e3:8.1f} ms"
                              f"   ({len(spent)} questions)")
                    if store._backend.dialect == "postgresql":
                        removed = min(100, args.runs // 2)
                        wall, p99, asked = retention(store, args.runs, args.testcases, removed)
                        print(f"    retention of the oldest {removed} runs: {wall * 1e3:.0f} ms; "
                              f"a reader's p99 meanwhile {p99:.1f} ms ({asked} questions)")
                if not args.skip_ingest:
                    with_rows, without = ingest_ratio(fresh_url)
                    print(f"    ingest of a 50,000-node run: {with_rows:.2f} s with outcome "
                          f"rows, {without:.2f} s without: {with_rows / without:.2f}x")
            finally:
                if cleanup:
                    cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
