"""Runs the identity properties of the native JSON writer with many more examples
than the test suite does, and checks floats from random bit patterns.

    python benchmarks/json_identity_soak.py [--floats N] [--seed S]

Each property of tests/test_json_identity.py compares the native text with the
one JSONDumper writes (or the failures when both fail); they run under the
`soak` profile and stop at the first difference, printing the falsifying
example.
"""

import argparse
import json
import random
import struct
import time

from soaking import soak

from orvex.reporter import runfold


def soak_floats(count, seed):
    """Doubles from uniformly random bit patterns (every exponent, subnormals,
    NaNs with payloads), in batches of a thousand per document."""
    started = time.perf_counter()
    chance = random.Random(seed)
    for _ in range(max(1, count // 1000)):
        batch = [struct.unpack("<d", chance.getrandbits(64).to_bytes(8, "little"))[0]
                 for _ in range(1000)]
        native, reference = runfold._native_dump_json(batch), json.dumps(batch)
        if native != reference:
            for value in batch:
                if runfold._native_dump_json(value) != json.dumps(value):
                    raise AssertionError(f"{value!r}: native {runfold._native_dump_json(value)}"
                                         f" reference {json.dumps(value)}")
    print(f"floats: {count} random doubles agree ({time.perf_counter() - started:.1f} s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--floats", type=int, default=2_000_000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    soak_floats(args.floats, args.seed)
    soak(["test_json_identity.py::test_any_value_is_written_as_json_dumps_writes_it",
          "test_json_identity.py::test_maps_with_keys_of_mixed_kinds",
          "test_json_identity.py::test_any_report_tree_is_written_as_jsondumper_writes_it"],
         args.seed)


if __name__ == "__main__":
    main()
