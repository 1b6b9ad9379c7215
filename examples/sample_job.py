"""Main job: builds a sample job's report and writes it as YAML, JSON and XML."""

import sys

from orvex.results import ResultCounter


def main(out_dir: str) -> None:
    print(f"sample job: nothing to write to {out_dir} yet", ResultCounter())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
