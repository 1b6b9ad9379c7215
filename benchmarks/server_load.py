"""Load on the report server: concurrent explorers walking a large report.

Builds the 50,000-node job of ``tree.build_tree()``, starts ``orvex-report
serve`` on loopback over each store backend (a throwaway PostgreSQL cluster
when one can be started), uploads the job's JSON document, then lets
``--clients`` processes walk it through ``Explorer`` for ``--seconds``: each
walk goes from the root down to a leaf, one request per node, at random.
Prints, per backend, the upload's time, the requests per second, the median
and 99th-percentile latency of one node fetch as the explorer sees it, and
the errors (the goal on SQLite: no errors, p99 under 50 ms).

    python benchmarks/server_load.py [--clients 20] [--seconds 10] [--backend both]
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import random
import secrets
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "reportserver"))  # the services the tests start
sys.path.insert(0, str(HERE.parent / "tests"))  # the helpers the services import


def walk_for(url: str, run_id: str, start_at: float, seconds: float, seed: int):
    """One client: random root-to-leaf walks until the time is up.  Returns the
    latencies (seconds) of its node fetches and the errors it met."""
    from orvex.reporter.explorer import Explorer
    from orvex.reportserver import Client

    class TimedClient(Client):
        latencies: list[float] = []

        def get_runfold(self):
            started = time.perf_counter()
            try:
                return super().get_runfold()
            finally:
                self.latencies.append(time.perf_counter() - started)

        def get_section(self, id_list):
            started = time.perf_counter()
            try:
                return super().get_section(id_list)
            finally:
                self.latencies.append(time.perf_counter() - started)

    rng = random.Random(seed)
    errors = []
    with TimedClient(url, run_id) as client:
        client.latencies = []
        time.sleep(max(0.0, start_at - time.time()))
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                node = Explorer(client)
                children = node.tasks
                while children and time.monotonic() < deadline:
                    node = children[rng.randrange(len(children))]
                    if not node:
                        raise AssertionError(f"no node at {node._id_list}")
                    children = node.sections
            except Exception as error:  # noqa: BLE001 - counted and shown
                errors.append(f"{type(error).__name__}: {error}")
        return client.latencies, errors


def percentile(sorted_values, share):
    index = min(len(sorted_values) - 1, max(0, round(share * len(sorted_values)) - 1))
    return sorted_values[index]


def load(url: str, run_id: str, clients: int, seconds: float) -> dict:
    context = multiprocessing.get_context("spawn")
    start_at = time.time() + 3.0  # every client ready before the clock starts
    with context.Pool(clients) as pool:
        results = pool.starmap(walk_for, [(url, run_id, start_at, seconds, seed)
                                          for seed in range(clients)])
    latencies = sorted(value for found, _ in results for value in found)
    errors = [error for _, found in results for error in found]
    return {"requests": len(latencies), "rps": len(latencies) / seconds,
            "median_ms": statistics.median(latencies) * 1e3 if latencies else float("nan"),
            "p99_ms": percentile(latencies, 0.99) * 1e3 if latencies else float("nan"),
            "max_ms": latencies[-1] * 1e3 if latencies else float("nan"),
            "errors": errors}


def backends(folder: Path, which: str):
    """(name, database URL, cleanup) for each backend that can be had."""
    if which in ("sqlite", "both"):
        yield "SQLite", f"sqlite:///{folder}/reports.db", None
    if which in ("postgresql", "both"):
        from services import ServiceUnavailable, ThrowawayPostgres

        try:
            cluster = ThrowawayPostgres(durable=True).start()
        except (ServiceUnavailable, ImportError) as error:
            print(f"PostgreSQL: skipped, {str(error).splitlines()[0]}")
            return
        yield "PostgreSQL", cluster.url(), cluster.stop


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", nargs="*", type=int, default=[20, 500, 4],
                        help="num_tasks testcases steps of the tree (default 20 500 4)")
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--backend", choices=["sqlite", "postgresql", "both"], default="both")
    args = parser.parse_args(argv)

    from services import ReportServer
    from tree import build_tree, nodes_bottom_up

    from orvex.reportserver import Client

    run = build_tree(*args.sizes)
    nodes = len(nodes_bottom_up(run))
    document = run.dump_json().encode()
    print(f"tree: build_tree{tuple(args.sizes)}, {nodes} nodes, document "
          f"{len(document) / 1e6:.1f} MB; {args.clients} clients for {args.seconds:.0f} s; "
          f"{os.cpu_count()} CPUs")
    print(f"{'backend':<12}{'upload s':>10}{'requests':>10}{'req/s':>9}{'median ms':>11}"
          f"{'p99 ms':>9}{'max ms':>9}{'errors':>8}")
    with tempfile.TemporaryDirectory(prefix="orvex-load-") as folder:
        token = secrets.token_urlsafe(24)
        token_file = Path(folder) / "token"
        token_file.write_text(token)
        token_file.chmod(0o600)
        for name, url, cleanup in backends(Path(folder), args.backend):
            try:
                with ReportServer(url, "--token-file", str(token_file)) as server:
                    with Client(server.url, None, token) as writer:
                        started = time.perf_counter()
                        writer.upload(document, replace=True)
                        upload = time.perf_counter() - started
                    figures = load(server.url, run.id, args.clients, args.seconds)
            finally:
                if cleanup:
                    cleanup()
            print(f"{name:<12}{upload:>10.2f}{figures['requests']:>10}{figures['rps']:>9.0f}"
                  f"{figures['median_ms']:>11.2f}{figures['p99_ms']:>9.2f}"
                  f"{figures['max_ms']:>9.1f}{len(figures['errors']):>8}")
            for error in sorted(set(figures["errors"]))[:5]:
                print(f"    {error}")
    print("goal on SQLite: no errors, p99 under 50 ms")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
