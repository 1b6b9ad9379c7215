"""Runs the round-trip properties of load_json() and load_yaml() with many more
examples than the test suite does.

    python benchmarks/load_round_trip_soak.py [--examples N] [--seed S]

Each property writes a random report tree (the random trees of the writers'
identity tests), reads the document back and writes it again: the text must be
the one read.  It stops at the first difference, printing the falsifying example.
"""

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import test_load_documents as properties  # noqa: E402
from soaking import soak  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--examples", type=int, default=5_000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    soak("JSON round trips", properties.json_round_trip_trees, properties.assert_json_round_trip,
         args.examples, args.seed)
    soak("YAML round trips", properties.yaml_round_trip_trees, properties.assert_yaml_round_trip,
         args.examples // 2, args.seed)


if __name__ == "__main__":
    main()
