"""Runs the identity properties of the native YAML writer with many more examples
than the test suite does.

    python benchmarks/yaml_identity_soak.py [--examples N] [--seed S]

Each property compares the native document with the one YAMLDumper writes (or
the exception types when both fail) and stops at the first difference, printing
the falsifying example.
"""

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import test_yaml_identity as properties  # noqa: E402
from soaking import soak  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--examples", type=int, default=20_000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    soak("values", properties.values, properties.assert_same, args.examples, args.seed)
    soak("mixed-key maps", properties.st.dictionaries(properties.keys, properties.scalars, min_size=1, max_size=8),
         properties.assert_same, args.examples // 2, args.seed)
    soak("report trees", properties.report_trees(),
         lambda node: properties.assert_outcomes_equal(node), args.examples // 4, args.seed)


if __name__ == "__main__":
    main()
