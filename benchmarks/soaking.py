"""Running an identity property with many more examples than the test suite does."""

import time

from hypothesis import HealthCheck, given, settings
from hypothesis import seed as with_seed


def soak(name, strategy, check, examples, seed=None):
    """Runs check(example) on `examples` examples of `strategy`; the first one
    that fails stops the run with hypothesis's falsifying example."""
    def property_of(example):
        check(example)

    started = time.perf_counter()
    run = settings(max_examples=examples, deadline=None, database=None,
                   suppress_health_check=list(HealthCheck))(given(strategy)(property_of))
    if seed is not None:
        run = with_seed(seed)(run)
    run()
    print(f"{name}: {examples} examples agree ({time.perf_counter() - started:.1f} s)")
