"""Runs the identity properties of the native YAML writer with many more examples
than the test suite does.

    python benchmarks/yaml_identity_soak.py [--seed S]

Each property of tests/test_yaml_identity.py compares the native document with
the one YAMLDumper writes (or the exception types when both fail); they run
under the `soak` profile and stop at the first difference, printing the
falsifying example.
"""

import argparse

from soaking import soak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    soak(["test_yaml_identity.py::test_any_value_is_written_as_the_reference_writes_it",
          "test_yaml_identity.py::test_maps_with_keys_of_mixed_kinds",
          "test_yaml_identity.py::test_report_trees_are_written_as_the_reference_writes_them"],
         args.seed)


if __name__ == "__main__":
    main()
