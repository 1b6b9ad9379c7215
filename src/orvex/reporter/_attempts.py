"""The earlier attempts of a node that a re-run replaced, kept in the new node's
``extra`` under ``"attempts"``.

Each attempt is a plain map, oldest first, so that every document and the report
page carry it as data: ``"result"`` (the result's name, or None), ``"reason"``,
``"starttime"`` and ``"stoptime"``, and ``"summary"`` (the tally's counts) for a
task.  The node itself is the last attempt: a node with two earlier attempts is
attempt 3 of 3.  Sections are matched by their id below the replaced task, so a
testcase that failed and then passed keeps its failed attempt too.
"""

from __future__ import annotations

__all__ = ["ATTEMPTS_KEY", "keep_attempts"]

ATTEMPTS_KEY = "attempts"


def keep_attempts(earlier, later) -> None:
    """Records ``earlier`` (a replaced node) and the attempts it kept as the
    earlier attempts of ``later``, and does the same for their sections of the
    same id, at every level."""
    from orvex.reporter._run_merge import id_key

    attempts = _kept(earlier) + [_attempt(earlier)] + _kept(later)
    later.update_extra({ATTEMPTS_KEY: attempts}, list_extend=False)
    earlier_sections = {id_key(section.id): section for section in _sections(earlier)}
    for section in _sections(later):
        match = earlier_sections.get(id_key(section.id))
        if match is not None:
            keep_attempts(match, section)


def _sections(node) -> list:
    sections = getattr(node, "sections", None)
    return list(sections) if isinstance(sections, list) else []


def _kept(node) -> list:
    extra = getattr(node, "extra", None)
    kept = extra.get(ATTEMPTS_KEY) if isinstance(extra, dict) else None
    return list(kept) if isinstance(kept, list) else []


def _attempt(node) -> dict:
    attempt = {"result": None, "reason": None,
               "starttime": getattr(node, "starttime", None),
               "stoptime": getattr(node, "stoptime", None)}
    result = getattr(node, "result", None)
    if result is not None:
        attempt["result"] = str(result)
        attempt["reason"] = getattr(result, "reason", None)
    summary = getattr(node, "summary", None)
    if summary is not None and hasattr(summary, "items"):
        attempt["summary"] = {str(name): count for name, count in summary.items() if count}
    return attempt
