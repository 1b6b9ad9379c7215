"""Feeds the loaders mutated report documents for a bounded time and counts what
they did with them.

    python benchmarks/load_mutation_soak.py [--seconds S] [--seed N] [--max-mutations M]

The documents are the sample job's JSON and YAML documents with one to M random
changes each (see document_mutations.py).  Every document must load or be
refused with a ValueError, and every tree loaded must hold results in its
result fields and write a document that loads back to the same document, with
every node answering repr().  The script
prints how many documents were tried, loaded and refused, by kind, and each
broken contract it met (at most the first ten in full); its status is 1 when
there was any.
"""

from __future__ import annotations

import argparse
import collections
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from document_mutations import ContractBroken, check_document, mutated, seed_documents, text_of  # noqa: E402


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--max-mutations", type=int, default=3)
    args = parser.parse_args(argv)
    seed = random.randrange(2 ** 32) if args.seed is None else args.seed
    rng = random.Random(seed)
    seeds = seed_documents()
    counts = collections.Counter()
    broken = []
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        kind = rng.choice(sorted(seeds))
        text = text_of(mutated(seeds[kind], rng, rng.randint(1, args.max_mutations)), kind)
        if text is None:
            counts[kind, "no text"] += 1
            continue
        try:
            counts[kind, check_document(text, kind)] += 1
        except ContractBroken as error:
            counts[kind, "broken"] += 1
            broken.append(str(error))

    print(f"seed {seed}, {args.seconds:g} s, 1 to {args.max_mutations} mutations a document")
    print(f"{'kind':<6}{'tried':>10}{'loaded':>10}{'refused':>10}{'broken':>10}")
    for kind in sorted(seeds):
        tried = sum(counts[kind, outcome] for outcome in ("loaded", "refused", "broken"))
        print(f"{kind:<6}{tried:>10}{counts[kind, 'loaded']:>10}{counts[kind, 'refused']:>10}"
              f"{counts[kind, 'broken']:>10}")
    for message in broken[:10]:
        print("broken:", message[:2000])
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
