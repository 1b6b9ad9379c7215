"""Cost of the run journal, side by side in one run:

- building the 50,000-node job of tree.py with a journal against without
  (goal: at most +25 %), and each stop() of a job of the same shape timed one by
  one, with and without (goal: the 99th percentile at most 100 us more);
- the journal's size against the JSON document of the finished tree (goal: at
  most 1.5x);
- load_journal() of that journal against load_json() of that document (goal:
  at most 2x);
- merging 16 worker journals of a 200,000-node job against load_json() of the
  workers' JSON documents and merge(): time and peak memory (tracemalloc).

    python benchmarks/journal.py [num_tasks testcases steps] [--rounds N] [--workers N]
        [--worker-tasks N] [--skip-merge]

Times are best of the rounds, each round running every candidate once in turn,
so that a busy machine slows both sides alike.  Build times are wall-clock (the
journal's writes and syncs are waits of the job), the others CPU.
"""

from __future__ import annotations

import argparse
import gc
import os
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tree import build_tree  # noqa: E402

from orvex.reporter import runfold  # noqa: E402
from orvex.reporter.runfold import Runfold  # noqa: E402
from orvex.results import Failed, Passed  # noqa: E402


def best_of(rounds, candidates, clock):
    best = {label: float("inf") for label, _ in candidates}
    for _ in range(rounds):
        for label, fn in candidates:
            gc.collect()
            start = clock()
            fn()
            best[label] = min(best[label], clock() - start)
    return best


def count_nodes(node):
    children = node.tasks if isinstance(node, Runfold) else node.sections
    return 1 + sum(count_nodes(child) for child in children)


def stop_times(folder, testcases, steps, journal):
    """Each stop() of a job of testcases x steps, in nanoseconds."""
    run = Runfold(id="job", seq_num=0)
    recording = run.record_to(folder / f"stops-{time.monotonic_ns()}.journal") if journal else None
    run.start(host="lab-1")
    task = run.add_task(id="t", seq_num=1)
    task.start(testscript="/scripts/s.py")
    times = []
    clock = time.perf_counter_ns
    for c in range(testcases):
        case = task.add_section(id=f"tc{c}", seq_num=c, type="Testcase")
        case.start(description="check one feature", xref={"line": c})
        for s in range(steps):
            step = case.add_section(id=f"step{s}", seq_num=s, type="Step")
            step.start(description=f"step {s}")
            begin = clock()
            step.stop(result=Failed if (c + s) % 7 == 0 else Passed, details=[f"checked {s}"])
            times.append(clock() - begin)
        begin = clock()
        case.stop()
        times.append(clock() - begin)
    task.stop()
    run.stop(num_tasks=1)
    if recording is not None:
        recording.close()
    return sorted(times)


def percentile(values, share):
    return values[min(len(values) - 1, int(len(values) * share))]


def build_rows(args, folder):
    sizes = args.sizes
    counter = iter(range(1_000_000))
    candidates = [
        ("build without a journal", lambda: build_tree(*sizes)),
        ("build with a journal", lambda: build_tree(*sizes, journal=folder / f"build-{next(counter)}.journal")),
    ]
    best = best_of(args.rounds, candidates, time.perf_counter)
    without, with_journal = best.values()
    print(f"{'build without a journal':<44}{without:>10.3f} s")
    print(f"{'build with a journal':<44}{with_journal:>10.3f} s")
    print(f"{'  ratio (goal <= 1.25)':<44}{with_journal / without:>10.3f}")

    plain = stop_times(folder, 2_000, 4, journal=False)
    journaled = stop_times(folder, 2_000, 4, journal=True)
    for share in (0.5, 0.99):
        a, b = percentile(plain, share), percentile(journaled, share)
        print(f"stop() p{int(share * 100):<3} without / with a journal   {a / 1e3:>8.1f} us {b / 1e3:>8.1f} us"
              f"   +{(b - a) / 1e3:.1f} us")
    print(f"{'  p99 added (goal <= 100 us)':<44}{(percentile(journaled, 0.99) - percentile(plain, 0.99)) / 1e3:>10.1f} us")


def size_and_recovery_rows(args, folder):
    path = folder / "job.journal"
    run = build_tree(*args.sizes, journal=path)
    document = run.dump_json().encode()
    journal = path.read_bytes()
    print(f"{'nodes':<44}{count_nodes(run):>10}")
    print(f"{'JSON document':<44}{len(document):>10} bytes")
    print(f"{'journal':<44}{len(journal):>10} bytes")
    print(f"{'  ratio (goal <= 1.5)':<44}{len(journal) / len(document):>10.3f}")
    assert runfold.load_journal(journal).dump_json().encode() == document
    best = best_of(args.rounds, [("load_json", lambda: runfold.load_json(document)),
                                 ("load_journal", lambda: runfold.load_journal(journal))],
                   time.process_time)
    print(f"{'load_json() of the document':<44}{best['load_json']:>10.3f} s")
    print(f"{'load_journal() of the journal':<44}{best['load_journal']:>10.3f} s")
    print(f"{'  ratio (goal <= 2)':<44}{best['load_journal'] / best['load_json']:>10.3f}")


def peak_of(fn):
    gc.collect()
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def merge_rows(args, folder):
    journals, documents = [], []
    nodes = 0
    for worker in range(args.workers):
        path = folder / f"worker{worker}.journal"
        run = build_tree(args.worker_tasks, 1250 * 2 // args.worker_tasks, 4, journal=path)
        for task in run.tasks:
            task.id = f"w{worker}-{task.id}"
        nodes += count_nodes(run)
        journals.append(path)
        document = folder / f"worker{worker}.json"
        document.write_text(run.dump_json())
        documents.append(document)
    # The journals hold the ids as recorded: rename on merge, as the CLI's --rename does.
    rename = lambda task_id, index: f"w{index}-{task_id}"  # noqa: E731
    from_journals = lambda: runfold.merge(journals, rename=rename)  # noqa: E731
    from_documents = lambda: runfold.merge([runfold.load_json(p.read_bytes()) for p in documents],  # noqa: E731
                                           rename=rename)
    print(f"{'merged nodes':<44}{nodes:>10}")
    best = best_of(args.rounds, [("documents", from_documents), ("journals", from_journals)], time.process_time)
    print(f"{'load_json() + merge() of the documents':<44}{best['documents']:>10.3f} s")
    print(f"{'merge() of the journals':<44}{best['journals']:>10.3f} s")
    print(f"{'  ratio':<44}{best['journals'] / best['documents']:>10.3f}")
    documents_peak, journals_peak = peak_of(from_documents), peak_of(from_journals)
    print(f"{'peak memory, documents':<44}{documents_peak / 2**20:>10.1f} MiB")
    print(f"{'peak memory, journals':<44}{journals_peak / 2**20:>10.1f} MiB")
    print(f"{'  ratio':<44}{journals_peak / documents_peak:>10.3f}")


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", nargs="*", type=int, default=[20, 500, 4])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workers", type=int, default=16)
    parser.add_argument("--worker-tasks", type=int, default=2)
    parser.add_argument("--skip-merge", action="store_true")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="journal-bench-") as name:
        folder = Path(name)
        print("-- building")
        build_rows(args, folder)
        print("-- size and recovery")
        size_and_recovery_rows(args, folder)
        if not args.skip_merge:
            print(f"-- merging {args.workers} workers")
            merge_rows(args, folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
