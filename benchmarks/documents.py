"""Time and size of the JSON and YAML report documents of a large tree.

Builds the 50,000-node job of ``tree.build_tree()`` once and prints, for every
measured writer, the best wall time of ``repeat`` runs, the time per node and the
size of the document it returns.  Writers are rows of a table: add one with
``measure(label, fn)`` in ``rows()`` (a native writer beside its reference, a
speed anchor on the same data), so that rows measured in the same run can be
set side by side.

    python benchmarks/documents.py [num_tasks testcases steps] [--yaml-repeat N]
"""

from __future__ import annotations

import argparse
import gc
import os
import sys
import time
from dataclasses import dataclass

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
    json_rows = [measure("dump_json() (reference)", run.dump_json, args.json_repeat)]
    yaml_rows = [measure("dump_yaml() (reference)", run.dump_yaml, args.yaml_repeat)]
    return [("JSON", json_rows), ("YAML", yaml_rows)]


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", nargs="*", type=int, default=[20, 500, 4],
                        help="num_tasks testcases steps (default 20 500 4)")
    parser.add_argument("--json-repeat", type=int, default=3)
    parser.add_argument("--yaml-repeat", type=int, default=1)
    args = parser.parse_args(argv)

    run = build_tree(*args.sizes)
    nodes = len(nodes_bottom_up(run))
    print(f"tree: build_tree{tuple(args.sizes)}, {nodes} nodes")
    print(f"{'writer':<34}{'best s':>10}{'us/node':>10}{'size MB':>10}{'MB/s':>9}")
    for kind, measured in rows(run, args):
        print(f"-- {kind}")
        for row in measured:
            mb = row.size / 1e6
            print(f"{row.label:<34}{row.seconds:>10.3f}{row.seconds / nodes * 1e6:>10.2f}"
                  f"{mb:>10.2f}{mb / row.seconds:>9.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
