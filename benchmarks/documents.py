"""Time and size of the JSON, JUnit and YAML report documents of a large tree.

Builds the 50,000-node job of ``tree.build_tree()`` once and prints, for every
measured writer, the best wall time of ``repeat`` runs, the time per node and the
size of the document it returns.  The ingest rows store the JSON document in the
report server's store (a fresh one per run; PostgreSQL when a throwaway cluster
can be started), beside the document's own ``json.loads``.  Writers are rows of a table: add one with
``measure(label, fn)`` in ``rows()`` (a native writer beside its reference, a
speed anchor on the same data), so that rows measured in the same run can be
set side by side.

    python benchmarks/documents.py [num_tasks testcases steps] [--yaml-repeat N] [--skip-yaml]
                                   [--skip-ingest | --ingest-only]
"""

from __future__ import annotations

import argparse
import gc
import os
import subprocess
import sys
import time
from dataclasses import dataclass

import yaml

from orvex.reporter import runfold

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tree import build_tree, nodes_bottom_up  # noqa: E402


@dataclass
class Row:
    label: str
    seconds: float
    size: int          # characters of the returned document


def measure(label: str, fn, repeat: int = 3) -> Row:
    """Best wall time of `repeat` calls of fn(), and the size of what it returned."""
    best = None
    result = None
    for _ in range(repeat):
        result = None
        gc.collect()
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return Row(label, best, len(result))


def rows(run, args) -> list[tuple[str, list[Row]]]:
    """The measured rows, grouped by document kind."""
    measured = []
    if not args.ingest_only:
        # JUnit is timed in the JSON rounds, so that its ratio to dump_json() is side by side.
        measured.append(("JSON, JUnit", measure_json_rows(run, args)))
        if not args.skip_yaml:
            measured.append(("YAML", measure_yaml_rows(run, args)))
    if not args.skip_ingest:
        measured.append(("Ingest", measure_ingest_rows(run.dump_json().encode(), args)))
    return measured


# --- ingest: the report server's store beside json.loads of the same document --------------

def ingest_backends():
    """(label, function returning a fresh store's URL, cleanup) per backend to hand."""
    import tempfile

    folder = tempfile.TemporaryDirectory(prefix="orvex-ingest-")
    counter = iter(range(1_000_000))
    backends = [("ingest into SQLite",
                 lambda: f"sqlite:///{folder.name}/reports{next(counter)}.db", folder.cleanup)]
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "reportserver"))
    from services import ServiceUnavailable, ThrowawayPostgres

    try:
        cluster = ThrowawayPostgres(durable=True).start()
    except (ServiceUnavailable, ImportError) as error:
        print(f"ingest into PostgreSQL: skipped, {str(error).splitlines()[0]}")
    else:
        backends.append(("ingest into PostgreSQL", cluster.new_database, cluster.stop))
    return backends


def measure_ingest_rows(document: bytes, args) -> list[Row]:
    """Best wall time of storing ``document`` (parse, rows, one transaction) in a
    fresh store per backend, in rounds that time json.loads of it as well."""
    import json

    from orvex.reportserver.store import open_store

    backends = ingest_backends()
    best = {}

    def keep(label, seconds):
        best[label] = seconds if label not in best else min(best[label], seconds)

    try:
        for _ in range(args.ingest_repeat):
            gc.collect()
            start = time.perf_counter()
            json.loads(document)
            keep("json.loads (the document alone)", time.perf_counter() - start)
            for label, fresh_url, _ in backends:
                with open_store(fresh_url()) as store:
                    gc.collect()
                    start = time.perf_counter()
                    store.ingest(document)
                    keep(label, time.perf_counter() - start)
    finally:
        for _, _, cleanup in backends:
            cleanup()
    return [Row(label, seconds, len(document)) for label, seconds in best.items()]


def print_ingest_ratios(measured: list[Row], args) -> None:
    loads = measured[0]
    print(f"Ingest: best wall time of {args.ingest_repeat} rounds, each into a fresh store")
    for row in measured[1:]:
        goal = " (goal < 2 s)" if "SQLite" in row.label else ""
        print(f"Ingest: {row.label[len('ingest into '):]} {row.seconds:.2f} s{goal} = "
              f"{row.seconds / loads.seconds:.1f}x json.loads of the document")


# --- YAML: the native writer beside its reference and the libyaml anchor -------------------

def csafe_anchor_dumper():
    """PyYAML's libyaml-based CSafeDumper with the same representers as YAMLDumper
    (a speed anchor only: its emitter lays some scalars out differently)."""
    class AnchorDumper(yaml.CSafeDumper):
        def ignore_aliases(self, data):
            return True

    for data_type, representer in runfold.YAMLDumper.yaml_representers.items():
        AnchorDumper.add_representer(data_type, representer)
    return AnchorDumper


def measure_yaml_rows(run, args) -> list[Row]:
    anchor = csafe_anchor_dumper()
    header = lambda: runfold.ReportHeader(run).as_dict()
    documents = {}

    def keeping(name, fn):
        def call():
            documents[name] = fn()
            return documents[name]
        return call

    native = measure("dump_yaml() (native)", keeping("native", run.dump_yaml),
                     args.yaml_native_repeat)
    reference = measure("YAMLDumper (reference)",
                        keeping("reference", lambda: runfold._reference_dump_yaml(run)),
                        args.yaml_repeat)
    libyaml = measure("CSafeDumper, same representers", lambda: yaml.dump(
        header(), Dumper=anchor, default_flow_style=False), args.yaml_repeat)
    YAML_CHECKS["identical"] = documents["native"] == documents["reference"]
    return [native, reference, libyaml]


# Checks made while measuring, printed with the ratios.
YAML_CHECKS: dict[str, bool] = {}


def print_yaml_ratios(measured: list[Row], args) -> None:
    native, reference, libyaml = measured
    print(f"YAML: native vs reference {reference.seconds / native.seconds:.1f}x faster "
          f"(target >= 100x), vs CSafeDumper {libyaml.seconds / native.seconds:.1f}x faster "
          f"(target >= 30x); native document identical to the reference: "
          f"{'yes' if YAML_CHECKS.get('identical') else 'NO'}")
    growth, size = yaml_peak_memory(args.sizes)
    print(f"YAML: peak memory growth of dump_yaml() {growth / 1e6:.1f} MB for a "
          f"{size / 1e6:.1f} MB document = {growth / size:.2f}x the document (target <= 3x)")


_PEAK_PROBE = """
import gc, sys
sys.path.insert(0, {here!r})
from tree import build_tree

def peak_rss():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024

run = build_tree({sizes})
gc.collect()
before = peak_rss()
document = run.dump_yaml()
print(peak_rss() - before, len(document))
"""


def yaml_peak_memory(sizes) -> tuple[int, int]:
    """Peak resident growth of one dump_yaml() in a fresh process that first builds
    the tree (VmHWM sees the C++ buffers as well), and the document size."""
    here = os.path.dirname(os.path.abspath(__file__))
    probe = _PEAK_PROBE.format(here=here, sizes=", ".join(str(n) for n in sizes))
    out = subprocess.run([sys.executable, "-c", probe], check=True, capture_output=True,
                         text=True).stdout.split()
    return int(out[0]), int(out[1])


# --- JSON: the native writer beside its reference and the orjson anchor -------------------

def orjson_anchor(run):
    """orjson.dumps of the report header with JSONDumper's own conversions as its
    default hook (a speed anchor only: orjson writes no spaces and returns bytes),
    or None when orjson is not installed."""
    try:
        import orjson
    except ImportError:
        return None
    from orvex.reporter import runfold

    hook = runfold.JSONDumper().default
    options = orjson.OPT_PASSTHROUGH_DATETIME | orjson.OPT_NON_STR_KEYS
    return lambda: orjson.dumps(runfold.ReportHeader(run).as_dict(), default=hook, option=options)


def measure_alternating(candidates, rounds: int) -> list[Row]:
    """Best CPU time of each (label, fn) over `rounds` rounds that call every
    candidate once in turn, so that a busy machine slows all of them alike."""
    best = {label: None for label, _ in candidates}
    sizes = {}
    for _ in range(rounds):
        for label, fn in candidates:
            gc.collect()
            start = time.process_time()
            result = fn()
            elapsed = time.process_time() - start
            sizes[label] = len(result)
            result = None
            best[label] = elapsed if best[label] is None else min(best[label], elapsed)
    return [Row(label, best[label], sizes[label]) for label, _ in candidates]


def measure_json_rows(run, args) -> list[Row]:
    from orvex.reporter import runfold

    candidates = [("dump_json() (native)", run.dump_json),
                  ("JSONDumper (reference)", lambda: runfold._reference_dump_json(run)),
                  ("dump_junit() (native)", run.dump_junit)]
    anchor = orjson_anchor(run)
    if anchor is not None:
        candidates.append(("orjson, JSONDumper.default hook", anchor))
    return measure_alternating(candidates, args.json_repeat)


def print_json_ratios(measured: list[Row], run, args) -> None:
    from orvex.reporter import runfold

    native, reference, junit = measured[:3]
    identical = run.dump_json() == runfold._reference_dump_json(run)
    anchor = (f", vs orjson {measured[3].seconds / native.seconds:.2f}x as fast (target >= 1x)"
              if len(measured) > 3 else ", orjson not installed")
    print(f"JSON rows: best CPU time of {args.json_repeat} alternating rounds")
    print(f"JSON: native vs reference {reference.seconds / native.seconds:.1f}x faster "
          f"(target >= 5x){anchor}; identical to the reference: {'yes' if identical else 'NO'}")
    print(f"JUnit: dump_junit() takes {junit.seconds / native.seconds:.2f}x the time of "
          f"dump_json() on the same tree (target <= 2x)")
    for label, writer in (("dump_json()", "run.dump_json()"),
                          ("reference", "runfold._reference_dump_json(run)")):
        growth, size = json_peak_memory(args.sizes, writer)
        print(f"JSON: peak memory growth of {label} {growth / 1e6:.1f} MB for a "
              f"{size / 1e6:.1f} MB document = {growth / size:.2f}x the document"
              f"{' (target <= 3x)' if label == 'dump_json()' else ''}")


_JSON_PEAK_PROBE = """
import gc, sys
sys.path.insert(0, {here!r})
from tree import build_tree
from orvex.reporter import runfold

def status(field):
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

run = build_tree({sizes})
gc.collect()
try:
    # Start the peak afresh at the current size, so that a higher peak while
    # building cannot hide the dump's own.
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = status("VmRSS")
except OSError:
    before = status("VmHWM")
document = {writer}
print(status("VmHWM") - before, len(document))
"""


def json_peak_memory(sizes, writer: str) -> tuple[int, int]:
    """Peak resident growth of one JSON dump in a fresh process that first builds
    the tree (VmHWM sees the C++ buffer as well), and the document size."""
    import subprocess

    here = os.path.dirname(os.path.abspath(__file__))
    probe = _JSON_PEAK_PROBE.format(here=here, sizes=", ".join(str(n) for n in sizes),
                                    writer=writer)
    out = subprocess.run([sys.executable, "-c", probe], check=True, capture_output=True,
                         text=True).stdout.split()
    return int(out[0]), int(out[1])


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", nargs="*", type=int, default=[20, 500, 4],
                        help="num_tasks testcases steps (default 20 500 4)")
    parser.add_argument("--json-repeat", type=int, default=3)
    parser.add_argument("--yaml-repeat", type=int, default=1)
    parser.add_argument("--yaml-native-repeat", type=int, default=5)
    parser.add_argument("--skip-yaml", action="store_true",
                        help="measure the JSON rows only (the YAML reference takes minutes)")
    parser.add_argument("--ingest-repeat", type=int, default=3)
    parser.add_argument("--skip-ingest", action="store_true",
                        help="leave out the report server's ingest rows")
    parser.add_argument("--ingest-only", action="store_true",
                        help="measure the ingest rows alone")
    args = parser.parse_args(argv)

    run = build_tree(*args.sizes)
    nodes = len(nodes_bottom_up(run))
    print(f"tree: build_tree{tuple(args.sizes)}, {nodes} nodes")
    print(f"{'writer':<34}{'best s':>10}{'us/node':>10}{'size MB':>10}{'MB/s':>9}")
    measured_rows = rows(run, args)
    for kind, measured in measured_rows:
        print(f"-- {kind}")
        for row in measured:
            mb = row.size / 1e6
            print(f"{row.label:<34}{row.seconds:>10.3f}{row.seconds / nodes * 1e6:>10.2f}"
                  f"{mb:>10.2f}{mb / row.seconds:>9.1f}")
    by_kind = dict(measured_rows)
    if "JSON, JUnit" in by_kind:
        print_json_ratios(by_kind["JSON, JUnit"], run, args)
    if "YAML" in by_kind:
        print_yaml_ratios(by_kind["YAML"], args)
    if "Ingest" in by_kind:
        print_ingest_ratios(by_kind["Ingest"], args)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
