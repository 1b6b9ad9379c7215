"""Search on the report server: answer times of ``/search`` on the 50,000-node
job of ``tree.build_tree()``.

Starts ``orvex-report serve`` on loopback over SQLite (and over a throwaway
PostgreSQL cluster when one can be started), uploads the job, then asks each of
a set of searches (a testcase's id, a fullid piece, a result, a word nothing
matches, a broad word) ``--rounds`` times over HTTP and prints the median and
the 95th-percentile answer time of each, and of all together (the goal: p95
under 300 ms).

    python benchmarks/search_speed.py [--rounds 40] [--backend sqlite|postgresql|both]
"""

from __future__ import annotations

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))  # the helpers the services import
sys.path.insert(0, str(HERE.parent / "tests" / "reportserver"))  # the services the tests start

import httpx  # noqa: E402

from services import ReportServer, ServiceUnavailable, ThrowawayPostgres  # noqa: E402
from tree import build_tree  # noqa: E402

SEARCHES = ["tc417", "task7.tc41", "result:failed", "result:errored step2", "no-such-node", "step"]


def percentile(sorted_values, share):
    return sorted_values[min(len(sorted_values) - 1, int(share * len(sorted_values)))]


def measure(url: str, rounds: int) -> None:
    every = []
    with httpx.Client(base_url=url, timeout=60) as client:
        for terms in SEARCHES:
            times = []
            for _ in range(rounds):
                began = time.perf_counter()
                answer = client.get("/api/reports/job/search", params={"q": terms})
                times.append(time.perf_counter() - began)
                answer.raise_for_status()
            times.sort()
            every += times
            print(f"  {terms!r:24} {answer.json()['total']:>7} found   "
                  f"median {statistics.median(times) * 1000:7.1f} ms   p95 {percentile(times, 0.95) * 1000:7.1f} ms")
    every.sort()
    print(f"  {'all':24} {'':>7}         median {statistics.median(every) * 1000:7.1f} ms   "
          f"p95 {percentile(every, 0.95) * 1000:7.1f} ms")


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--backend", choices=["sqlite", "postgresql", "both"], default="both")
    args = parser.parse_args(argv)

    folder = Path(tempfile.mkdtemp(prefix="orvex-search-"))
    document = folder / "job.json"
    document.write_text(build_tree().dump_json())
    backends = []
    if args.backend in ("sqlite", "both"):
        backends.append(("SQLite", lambda: f"sqlite:///{folder / 'reports.db'}", None))
    if args.backend in ("postgresql", "both"):
        try:
            cluster = ThrowawayPostgres().start()
            backends.append(("PostgreSQL", cluster.new_database, cluster))
        except ServiceUnavailable as error:
            print(f"PostgreSQL left out: {error}")
    for label, database, cluster in backends:
        with ReportServer(database(), "--load", str(document)) as server:
            print(label)
            measure(server.url, args.rounds)
        if cluster is not None:
            cluster.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
