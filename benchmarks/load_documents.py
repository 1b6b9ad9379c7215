"""Time of reading the 50,000-node job's report documents back into trees, and of
merging two workers' halves of it, beside the parsers that build plain data only.

    python benchmarks/load_documents.py [num_tasks testcases steps] [--rounds N]
        [--yaml-rounds N] [--skip-pure-yaml]

Rows are best CPU times over rounds that call every candidate once in turn (see
documents.measure_alternating), so that a busy machine slows all rows of a group
alike; the ratios are taken within one group.  The round trips are checked on
the measured documents.
"""

from __future__ import annotations

import argparse
import json
import os
import sys

import yaml

from orvex.reporter import runfold

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from documents import measure_alternating  # noqa: E402
from tree import build_tree, nodes_bottom_up  # noqa: E402


def print_rows(title, rows, nodes):
    print(f"-- {title}")
    for row in rows:
        print(f"{row.label:<40}{row.seconds:>10.3f}{row.seconds / nodes * 1e6:>10.2f}")


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", nargs="*", type=int, default=[20, 500, 4])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--yaml-rounds", type=int, default=2)
    parser.add_argument("--skip-pure-yaml", action="store_true",
                        help="leave out yaml.safe_load on the pure-Python loader (minutes)")
    args = parser.parse_args(argv)

    run = build_tree(*args.sizes)
    nodes = len(nodes_bottom_up(run))
    json_text, yaml_text = run.dump_json(), run.dump_yaml()
    print(f"tree: build_tree{tuple(args.sizes)}, {nodes} nodes; JSON {len(json_text) / 1e6:.1f} MB, "
          f"YAML {len(yaml_text) / 1e6:.1f} MB")
    print(f"{'candidate':<40}{'best s':>10}{'us/node':>10}")

    json_rows = measure_alternating([
        ("json.loads (plain dicts)", lambda: json.loads(json_text)),
        ("load_json (tree)", lambda: [runfold.load_json(json_text)]),
        ("dump_json (native writer)", run.dump_json),
    ], args.rounds)
    print_rows(f"JSON, best CPU time of {args.rounds} alternating rounds", json_rows, nodes)
    loads, load, dump = json_rows
    json_same = runfold.load_json(json_text).dump_json() == json_text
    print(f"JSON: load_json {load.seconds / loads.seconds:.2f}x the time of json.loads (goal <= 2x), "
          f"{load.seconds / dump.seconds:.2f}x the time of dump_json; round trip exact: "
          f"{'yes' if json_same else 'NO'}")

    yaml_candidates = [
        ("yaml.load, CSafeLoader (plain data)", lambda: [yaml.load(yaml_text, Loader=yaml.CSafeLoader)]),
        ("load_yaml (tree)", lambda: [runfold.load_yaml(yaml_text)]),
    ]
    if not args.skip_pure_yaml:
        yaml_candidates.append(("yaml.safe_load (pure Python)", lambda: [yaml.safe_load(yaml_text)]))
    yaml_rows = measure_alternating(yaml_candidates, args.yaml_rounds)
    print_rows(f"YAML, best CPU time of {args.yaml_rounds} alternating rounds", yaml_rows, nodes)
    yaml_same = runfold.load_yaml(yaml_text).dump_yaml() == yaml_text
    line = f"YAML: load_yaml {yaml_rows[1].seconds / yaml_rows[0].seconds:.2f}x the time of CSafeLoader"
    if len(yaml_rows) > 2:
        line += f", {yaml_rows[2].seconds / yaml_rows[1].seconds:.1f}x faster than yaml.safe_load"
    print(f"{line}; round trip exact: {'yes' if yaml_same else 'NO'}")

    halves = [build_tree(max(1, args.sizes[0] // 2), *args.sizes[1:]) for _ in range(2)]
    rename = lambda task_id, run_index: f"{task_id}.w{run_index}"  # noqa: E731
    merge_rows = measure_alternating([
        ("merge of two halves (combine)", lambda: [None] * len(runfold.merge(halves, rename=rename).tasks)),
        ("merge, re-run of the second half", lambda: [None] * len(runfold.merge(halves, mode="rerun").tasks)),
        ("load_json (tree), for scale", lambda: [runfold.load_json(json_text)]),
    ], args.rounds)
    print_rows(f"merge, best CPU time of {args.rounds} alternating rounds", merge_rows, nodes)
    print(f"merge: combining two halves takes {merge_rows[0].seconds / merge_rows[2].seconds:.2f}x the "
          f"time of load_json of a document of the same size")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
