"""What the property suites share: the number of examples a property runs
under the hypothesis profile chosen for the session (see conftest.py)."""

import os

PROFILE = os.environ.get("ORVEX_HYPOTHESIS_PROFILE", "ci")
SOAK_FACTOR = 10


def examples(count):
    """`count` examples under the `ci` profile, ten times as many under `soak`."""
    return count * SOAK_FACTOR if PROFILE == "soak" else count
