"""Runs the suite's kill trials of the run journal many more times: a job in a
child process killed with SIGKILL at a random moment, or ended inside a random
stop (os._exit, or a kill halfway through the write of its records), and its
journal read back; every node whose stop returned must come back as it was,
every other started node aborted.

    python benchmarks/journal_kill_soak.py [--trials N] [--seed S] [--workers N]

It prints the number of trials run and passed; pytest's report names any that
failed (seed and trial number give it again).
"""

import argparse
import os
import pathlib
import subprocess
import sys

TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests"
TRIAL = "test_journal.py::test_a_job_killed_at_a_random_moment_loses_no_stopped_node"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workers", type=int, default=4)
    args = parser.parse_args()
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-n", str(args.workers),
               str(TESTS / TRIAL.split("::")[0]), "-k", TRIAL.split("::")[1]]
    finished = subprocess.run(command, env={**os.environ, "ORVEX_JOURNAL_KILL_TRIALS": str(args.trials),
                                            "ORVEX_JOURNAL_KILL_SEED": str(args.seed)},
                              capture_output=True, text=True, check=False)
    print(finished.stdout.strip().splitlines()[-1] if finished.stdout.strip() else finished.stderr)
    if finished.returncode:
        print(finished.stdout)
    print(f"kill trials: {args.trials} (seed {args.seed}); {'all passed' if not finished.returncode else 'FAILED'}")
    sys.exit(finished.returncode)


if __name__ == "__main__":
    main()
