"""Running the suite's properties with many more examples than the suite does:
pytest runs them under the `soak` hypothesis profile (ten times each property's
examples, no deadline; see tests/conftest.py)."""

import os
import pathlib
import subprocess
import sys

TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests"


def soak(properties, seed=None):
    """Runs the named properties (`file::test`, under tests/) under the `soak`
    profile; the first one that fails prints hypothesis's falsifying example
    and ends the script with pytest's status."""
    command = [sys.executable, "-m", "pytest", "-v", "-p", "no:cacheprovider",
               *(str(TESTS / name) for name in properties)]
    if seed is not None:
        command.append(f"--hypothesis-seed={seed}")
    finished = subprocess.run(command, env={**os.environ, "ORVEX_HYPOTHESIS_PROFILE": "soak"},
                              check=False)
    if finished.returncode:
        sys.exit(finished.returncode)
