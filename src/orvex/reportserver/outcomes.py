"""Outcomes: what history keeps of each result-carrying node of a run, and the
comparisons made of them.

An outcome is a node's result, runtime and failure fingerprint, keyed by its
identifier path.  The store writes one compact row of it per node at ingest;
``orvex-report diff`` makes the same outcomes from two local documents.  Both
compare two runs with ``diff_outcomes``, so that a diff reads the same whether
the server or the command line made it.

Needs only the standard library: the command line uses it without the
server's dependencies.
"""

from __future__ import annotations

import hashlib
import os
import re
from typing import Any, Iterable, Mapping, NamedTuple

__all__ = ["Outcome", "RESULT_NAMES", "result_code", "result_name", "fingerprint",
           "outcome_rows",
           "normalise_reason", "series_of", "tree_outcomes", "diff_outcomes",
           "PASSING", "FAILING", "RUNTIME_REGRESSION"]

#: Result names by their stored code (a small integer); 0 is a name this
#: server does not know, kept as such rather than refused.
RESULT_NAMES = ("unknown", "passed", "failed", "errored", "aborted", "blocked", "skipped",
                "passx")
_CODES = {name: code for code, name in enumerate(RESULT_NAMES)}

PASSING = frozenset({"passed", "passx"})
FAILING = frozenset({"failed", "errored", "aborted"})

#: A runtime counts as regressed when it grew by this factor and by at least
#: ``RUNTIME_FLOOR`` seconds (so that 1 ms becoming 3 ms is not news).
RUNTIME_REGRESSION = 1.5
RUNTIME_FLOOR = 1.0


def result_code(name: str) -> int:
    return _CODES.get(name, 0)


def result_name(code: int) -> str:
    return RESULT_NAMES[code] if 0 <= code < len(RESULT_NAMES) else "unknown"


class Outcome(NamedTuple):
    result: str
    runtime: float | None
    fingerprint: int | None   # of a failing result's reason; None otherwise


# --- the failure fingerprint -----------------------------------------------------------------

# What varies between two occurrences of one failure: addresses, ids (uuids,
# long hex runs), then any number.  Order matters: an address holds digits.
_VARYING = [
    (re.compile(r"0x[0-9a-fA-F]+"), "<addr>"),
    (re.compile(r"\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
                r"[0-9a-fA-F]{12}\b"), "<id>"),
    (re.compile(r"\b(?=[0-9a-fA-F]*\d)(?=[0-9a-fA-F]*[a-fA-F])[0-9a-fA-F]{8,}\b"), "<id>"),
    (re.compile(r"\d+(?:\.\d+)?"), "<n>"),
    (re.compile(r"\s+"), " "),
]

# Reasons past this length are cut before normalising: what identifies a
# failure is in its first lines, and the cost stays bounded.
_REASON_CHARS = 4096


def normalise_reason(reason: str) -> str:
    """The reason with what varies between runs replaced by placeholders."""
    text = reason[:_REASON_CHARS]
    for pattern, placeholder in _VARYING:
        text = pattern.sub(placeholder, text)
    return text.strip()


def fingerprint(result: str, reason: Any) -> int | None:
    """A signed 64-bit hash of a failing result and its normalised reason, the
    same for "the same failure" in any run; None for a result that does not fail."""
    if result not in FAILING:
        return None
    text = result + "\n" + ("" if reason is None else normalise_reason(str(reason)))
    digest = hashlib.blake2b(text.encode("utf-8", "replace"), digest_size=8).digest()
    return int.from_bytes(digest, "big", signed=True)


# --- the series of a run ---------------------------------------------------------------------

MAX_SERIES_CHARS = 200


def series_of(root: Mapping[str, Any], run_id: str) -> str:
    """The series a run belongs to when its upload names none: the base name of
    its job file without the extension ("/jobs/nightly.py" is "nightly"), else
    the run's name, else its run id (a series of its own)."""
    jobfile = root.get("jobfile")
    if isinstance(jobfile, str) and jobfile.strip():
        base = os.path.splitext(jobfile.replace("\\", "/").rstrip("/").rsplit("/", 1)[-1])[0]
        if base:
            return clean_series(base)
    name = root.get("name")
    if isinstance(name, str) and name.strip():
        return clean_series(name)
    return clean_series(run_id)


def clean_series(name: str) -> str:
    """A series name as stored: trimmed, at most ``MAX_SERIES_CHARS``, a "/"
    (which would split the series' URLs) as "-", NUL as U+FFFD."""
    return name.strip().replace("/", "-").replace("\x00", "\ufffd")[:MAX_SERIES_CHARS]


# --- outcomes of a tree ----------------------------------------------------------------------

def node_outcome(node) -> Outcome | None:
    """The outcome of one report node; None for a node without a result."""
    result = getattr(node, "result", None)
    value = getattr(result, "value", None)
    if type(value) is not str:
        return None
    value = value.lower()
    runtime = getattr(node, "runtime", None)
    if type(runtime) is not float:
        runtime = float(runtime) if isinstance(runtime, int) and \
            not isinstance(runtime, bool) else None
    return Outcome(value, runtime, fingerprint(value, getattr(result, "reason", None))
                   if value in FAILING else None)


def outcome_rows(keys: Iterable[str], nodes: Iterable[Any]) -> list[tuple]:
    """(key, result code, runtime, fingerprint) of each result-carrying node of
    parallel lists of keys and nodes: what ingest stores."""
    codes = _CODES
    return [(key, codes.get(outcome.result, 0), outcome.runtime, outcome.fingerprint)
            for key, outcome in zip(keys, map(node_outcome, nodes)) if outcome is not None]


def tree_outcomes(tree) -> dict[tuple[str, ...], Outcome]:
    """The outcome of every result-carrying node below ``tree``, by identifier path."""
    found: dict[tuple[str, ...], Outcome] = {}
    stack: list[tuple[tuple[str, ...], Any]] = [((), tree)]
    while stack:  # a loop, not recursion: a deep tree needs no deep stack
        path, node = stack.pop()
        if path:
            outcome = node_outcome(node)
            if outcome is not None:
                found[path] = outcome
        for list_name in ("tasks", "sections"):
            for child in reversed(getattr(node, list_name, None) or ()):
                stack.append((path + (str(child.id),), child))
    return found


# --- the diff of two runs --------------------------------------------------------------------

def diff_outcomes(a: Mapping[tuple, Outcome], b: Mapping[tuple, Outcome], *,
                  regression: float = RUNTIME_REGRESSION,
                  floor: float = RUNTIME_FLOOR) -> dict[str, list[dict]]:
    """What changed from run ``a`` to run ``b``: nodes newly failing, fixed,
    still failing (with the same or a different failure), added, removed, and
    those whose runtime grew by ``regression`` times and ``floor`` seconds.
    Each list is in identifier-path order."""
    changes: dict[str, list[dict]] = {name: [] for name in (
        "newly_failing", "fixed", "still_failing_same", "still_failing_different",
        "added", "removed", "slower")}
    for path in sorted(a.keys() | b.keys()):
        before, after = a.get(path), b.get(path)
        entry = {"path": list(path),
                 "before": _shown(before), "after": _shown(after)}
        if after is None:
            changes["removed"].append(entry)
            continue
        if before is None:
            changes["added"].append(entry)
            if after.result in FAILING:
                changes["newly_failing"].append(entry)
            continue
        failed_before, failed_after = before.result in FAILING, after.result in FAILING
        if failed_after and not failed_before:
            changes["newly_failing"].append(entry)
        elif failed_before and not failed_after:
            changes["fixed"].append(entry)
        elif failed_before and failed_after:
            same = before.fingerprint == after.fingerprint
            changes["still_failing_same" if same else "still_failing_different"].append(entry)
        if before.runtime is not None and after.runtime is not None and \
                after.runtime >= before.runtime * regression and \
                after.runtime - before.runtime >= floor:
            changes["slower"].append(entry)
    return changes


def _shown(outcome: Outcome | None) -> dict | None:
    if outcome is None:
        return None
    return {"result": outcome.result, "runtime": outcome.runtime,
            "fingerprint": fingerprint_text(outcome.fingerprint)}


def fingerprint_text(value: int | None) -> str | None:
    """A fingerprint as the API shows it: 16 hex digits."""
    return None if value is None else format(value & 0xFFFFFFFFFFFFFFFF, "016x")


def outcomes_from_rows(rows: Iterable[tuple]) -> dict[tuple, Outcome]:
    """Outcomes from stored rows of (identifier path, result code, runtime, fingerprint)."""
    return {tuple(path): Outcome(result_name(code), runtime, fp)
            for path, code, runtime, fp in rows}
