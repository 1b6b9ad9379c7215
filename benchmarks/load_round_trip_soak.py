"""Runs the round-trip properties of load_json() and load_yaml() with many more
examples than the test suite does.

    python benchmarks/load_round_trip_soak.py [--seed S]

Each property of tests/test_load_documents.py writes a random report tree (the
random trees of the writers' identity suites), reads the document back and
writes it again: the text must be the one read.  They run under the `soak`
profile and stop at the first difference, printing the falsifying example.
"""

import argparse

from soaking import soak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    soak(["test_load_documents.py::test_any_json_document_reads_back_to_itself",
          "test_load_documents.py::test_any_yaml_document_reads_back_to_itself",
          "test_load_documents.py::test_the_native_maker_makes_what_the_loader_makes"],
         args.seed)


if __name__ == "__main__":
    main()
