"""How the package scales with the size of a run: each operation at 10,000,
100,000 and 1,000,000 nodes, each in a process of its own, for two builds of
the package side by side.

    python benchmarks/scale.py --old SITE [--new SITE] [--sizes 10000 100000 1000000]
        [--ops build dump_json ...] [--rounds N] [--skip NAME@SIZE ...]

SITE is a directory holding a build of ``orvex.reporter`` (for instance
``pip install --no-deps --target SITE <checkout of main>``): it goes first on
the path of the "old" processes; the "new" ones use the installed package, or
the build in the `--new` SITE.  The
two run alternately, operation by operation, so that a busy machine slows both
alike.  Each process builds the job of benchmarks/tree.py, measures, and
reports:

* CPU time of the operation per node (µs);
* its peak RSS above the memory before the call (the tree, and for a reader
  the document's text), as a multiple of the document's size; the peak is
  reset just before the call.

For `build` the figure is the build's CPU time per node, and the table adds
its bend: the per-node cost at each size over that at the smallest.  The
ratios are the only figures to compare: absolute times depend on the machine.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

OPERATIONS = ("build", "dump_json", "dump_yaml", "load_json", "load_yaml", "generate_xml")

# Nodes of one task of build_tree(num_tasks, TESTCASES, STEPS), and of the run
# around the tasks (benchmarks/tree.py).
TESTCASES, STEPS = 100, 4
NODES_PER_TASK = TESTCASES * (STEPS + 1) + 7
RUN_NODES = 3


def rss_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def reset_peak():
    """Starts the peak RSS (VmHWM) afresh from the present RSS."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")


def measure(operation, num_tasks):
    """One operation in this process; the figures as a dict."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import gc

    from tree import build_tree, nodes_bottom_up

    from orvex.reporter import runfold
    from orvex.reporter.vestrel import Vestrel

    gc.collect()
    started = time.process_time()
    tree = build_tree(num_tasks, TESTCASES, STEPS)
    built = time.process_time() - started
    nodes = sum(1 for _ in nodes_bottom_up(tree))
    figures = {"nodes": nodes, "module": os.path.dirname(runfold.__file__)}
    if operation == "build":
        figures.update(seconds=built, peak=None, document=None)
        return figures

    if operation in ("dump_json", "dump_yaml"):
        document_size = len(getattr(tree, operation)().encode())
        action = lambda: getattr(tree, operation)()  # noqa: E731
    elif operation in ("load_json", "load_yaml"):
        text = getattr(tree, "dump_" + operation[5:])()
        document_size = len(text.encode())
        del tree
        gc.collect()
        load = getattr(runfold, operation)
        action = lambda: load(text)  # noqa: E731
    else:
        outdir = tempfile.mkdtemp(prefix="scale-")
        writer = Vestrel(outdir, tree)
        writer.generate_xml(None, {})
        document_size = sum(os.path.getsize(os.path.join(outdir, name)) for name in os.listdir(outdir))
        action = lambda: writer.generate_xml(None, {})  # noqa: E731

    gc.collect()
    before = rss_kb("VmRSS")
    reset_peak()
    started = time.process_time()
    made = action()
    seconds = time.process_time() - started
    peak = rss_kb("VmHWM")
    del made
    if operation == "generate_xml":
        shutil.rmtree(outdir)
    figures.update(seconds=seconds, peak=(peak - before) * 1024 / document_size, document=document_size)
    return figures


def run_child(site, operation, num_tasks):
    env = dict(os.environ)
    if site:
        env["PYTHONPATH"] = site + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    done = subprocess.run([sys.executable, __file__, "--child", operation, str(num_tasks)],
                          capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return {"error": (done.stderr.strip().splitlines() or ["exit %d" % done.returncode])[-1]}
    return json.loads(done.stdout.strip().splitlines()[-1])


def best(runs):
    good = [run for run in runs if "error" not in run]
    if not good:
        return runs[0]
    return min(good, key=lambda run: run["seconds"])


def cell(figures, key, scale=1.0, digits=2):
    if "error" in figures:
        return "failed"
    value = figures[key]
    return "-" if value is None else f"{value * scale:.{digits}f}"


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old", required=True, help="a site directory with the other build")
    parser.add_argument("--new", help="a site directory with this build (default: the installed one)")
    parser.add_argument("--sizes", nargs="*", type=int, default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--ops", nargs="*", choices=OPERATIONS, default=list(OPERATIONS))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--skip", nargs="*", default=[],
                        help="operation@size pairs not to run (load_yaml@1000000: ~21 GB before)")
    args = parser.parse_args(argv)

    results = {}
    for size in args.sizes:
        num_tasks = max(1, round((size - RUN_NODES) / NODES_PER_TASK))
        for operation in args.ops:
            if f"{operation}@{size}" in args.skip:
                continue
            runs = {"old": [], "new": []}
            for _ in range(args.rounds):
                for build in ("old", "new"):
                    runs[build].append(run_child(args.old if build == "old" else args.new, operation, num_tasks))
            results[operation, size] = {build: best(each) for build, each in runs.items()}
            print(f"  measured {operation} at {size} nodes", file=sys.stderr, flush=True)

    print(f"{'operation':<14}{'nodes':>9}{'old us/node':>13}{'new us/node':>13}{'new/old':>9}"
          f"{'old peak/doc':>14}{'new peak/doc':>14}")
    for (operation, size), pair in results.items():
        old, new = pair["old"], pair["new"]
        ratio = ("-" if "error" in old or "error" in new
                 else f"{new['seconds'] / new['nodes'] / (old['seconds'] / old['nodes']):.2f}")
        print(f"{operation:<14}{size:>9}"
              f"{cell(old, 'seconds', 1e6 / old.get('nodes', 1)):>13}{cell(new, 'seconds', 1e6 / new.get('nodes', 1)):>13}"
              f"{ratio:>9}{cell(old, 'peak'):>14}{cell(new, 'peak'):>14}")
    builds = sorted(size for operation, size in results if operation == "build")
    if builds:
        print("\nbuild cost per node over that at the smallest size (the bend)")
        first = results["build", builds[0]]
        for size in builds:
            pair = results["build", size]
            row = []
            for build in ("old", "new"):
                a, b = pair[build], first[build]
                row.append("failed" if "error" in a or "error" in b else
                           f"{a['seconds'] / a['nodes'] / (b['seconds'] / b['nodes']):.2f}")
            print(f"{size:>9}   old {row[0]:>6}   new {row[1]:>6}")
    for (operation, size), pair in results.items():
        for build, figures in pair.items():
            if "error" in figures:
                print(f"{operation} at {size} ({build}): {figures['error']}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        print(json.dumps(measure(sys.argv[2], int(sys.argv[3]))))
        sys.exit(0)
    sys.exit(main(sys.argv[1:]))
