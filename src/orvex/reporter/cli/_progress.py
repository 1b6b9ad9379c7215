"""A one-line progress bar on stderr for work that runs over a second.

The work is a few coarse steps (the bytes of each input read and parsed, the
output written), so a bar of its own serves better than a dependency: it draws
nothing for work that ends within a second, redraws at most ten times a second,
and only on a terminal unless asked to.
"""

from __future__ import annotations

import sys
import time

__all__ = ["Progress", "add_progress_option"]

WIDTH = 28
SHOW_AFTER = 1.0      # seconds of work before the bar appears
REDRAW_EVERY = 0.1


def add_progress_option(parser):
    parser.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                        help="show a progress bar on stderr for work over a second "
                             "(auto: when stderr is a terminal)")


class Progress:
    """Counts work done of a known total and draws it; ``step(label)`` names
    what is being done now."""

    def __init__(self, mode="auto", total=0, stream=None):
        self.stream = stream or sys.stderr
        self.enabled = mode == "always" or (mode == "auto" and self.stream.isatty())
        self.total = max(total, 1)
        self.done = 0
        self.label = ""
        self.started = time.monotonic()
        self.last_drawn = None

    @classmethod
    def from_args(cls, args, total=0):
        return cls(getattr(args, "progress", "auto"), total)

    def step(self, label):
        self.label = label
        self.draw()

    def warn(self, text):
        """`text` on a line of its own on stderr, clear of the bar."""
        if self.last_drawn is not None:
            self.stream.write("\r" + " " * (WIDTH + 60) + "\r")
            self.last_drawn = None
        sys.stderr.write(text + "\n")
        sys.stderr.flush()

    def advance(self, amount):
        self.done = min(self.total, self.done + amount)
        self.draw()

    def draw(self, final=False):
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.started < SHOW_AFTER and self.last_drawn is None:
            return
        if not final and self.last_drawn is not None and now - self.last_drawn < REDRAW_EVERY:
            return
        self.last_drawn = now
        share = self.done / self.total
        filled = int(share * WIDTH)
        bar = "#" * filled + "-" * (WIDTH - filled)
        self.stream.write(f"\r[{bar}] {share:4.0%} {now - self.started:5.1f}s {self.label[:40]:<40}")
        self.stream.flush()

    def close(self):
        """Draws the finished bar and ends its line, if the bar was ever drawn."""
        self.done = self.total
        self.label = "done"
        if self.enabled and (self.last_drawn is not None or time.monotonic() - self.started >= SHOW_AFTER):
            self.last_drawn = self.last_drawn or 0.0
            self.draw(final=True)
            self.stream.write("\n")
            self.stream.flush()

    def __enter__(self):
        return self

    def __exit__(self, kind, error, traceback):
        if kind is None:
            self.close()
        elif self.last_drawn is not None:
            self.stream.write("\n")  # the bar stays as far as it got, and the error follows
            self.stream.flush()
        return False
