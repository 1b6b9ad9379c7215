"""Runs the identity properties of the native JSON writer with many more examples
than the test suite does, and checks floats from random bit patterns.

    python benchmarks/json_identity_soak.py [--examples N] [--floats N] [--seed S]

Each property compares the native text with the one JSONDumper writes (or the
failures when both fail) and stops at the first difference, printing the
falsifying example.
"""

import argparse
import json
import pathlib
import random
import struct
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import test_json_identity as properties  # noqa: E402
from soaking import soak  # noqa: E402

from orvex.reporter import runfold  # noqa: E402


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
    parser.add_argument("--examples", type=int, default=20_000)
    parser.add_argument("--floats", type=int, default=2_000_000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    soak_floats(args.floats, args.seed)
    soak("values", properties.values, properties.assert_same_text, args.examples, args.seed)
    soak("mixed-key maps",
         properties.st.dictionaries(properties.keys(), properties.leaves(), min_size=1, max_size=8),
         properties.assert_same_text, args.examples // 2, args.seed)
    soak("report trees", properties.trees(), properties.assert_same_document,
         args.examples // 4, args.seed)


if __name__ == "__main__":
    main()
