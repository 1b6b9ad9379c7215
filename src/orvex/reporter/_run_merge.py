"""``runfold.merge``: the runs of parallel workers of one job, or a run and its
re-runs, as one run.

The policy (which entries, in which order, what the run root's times become)
is a few lines over the runs' entries, so it is Python; copying the nodes,
which is all the per-node work, is native (``runfold._copy_tree``).  ``runfold``
binds this function when it is loaded.
"""

from __future__ import annotations

import os

from ._attempts import keep_attempts

__all__ = ["merge", "merge_runs"]

MODES = ("combine", "rerun")


def merge(runs, *, mode="combine", rename=None):
    """A new run root holding the entries of `runs` (run roots, or paths of run
    journals, read by load_journal(); in order); the runs themselves are not
    changed.  The merged run is incomplete (``extra["incomplete"]``) when any of
    them is.

    ``mode="combine"`` joins the parallel workers of one job: every run's tasks
    and run-level plugins, in the order given.  An id that two entries share is
    refused with ValueError unless `rename` is given, which names the id to use
    for the later entry (an id that is taken too is refused): a format string
    with the fields ``{id}`` (the entry's id) and ``{run}`` (the number of its
    run, counted from 1), as ``orvex-report merge --rename`` takes it, e.g.
    ``"{id}@{run}"``; or a callable ``rename(id, run_index)`` (``run_index``
    counted from 0).  ``totaltasks`` is the sum of the runs' own.

    ``mode="rerun"`` joins a run with its re-runs: an entry of a later run
    replaces the earlier entry of the same id, in its place; other entries are
    kept, new ones come last.  The replaced entry, and each of its sections that
    the new entry holds again, is kept as an earlier attempt in the new node's
    ``extra["attempts"]`` (oldest first: result, reason, times, a task's tally).  ``totaltasks`` is the largest of the runs' own.

    The root's fields are copies of the first run's, its start and stop times
    the earliest start and the latest stop of all runs.  Its tallies and health
    result are recounted by its roll-up, and the share of expected tasks that
    ran is recorded as its stop() records it.
    """
    return merge_runs(runs, mode, rename, "rename=")


def merge_runs(runs, mode, rename, rename_option):
    """merge(); its errors name `rename_option` as the way to give `rename`."""
    from orvex.reporter import runfold

    runs = [runfold.load_journal(run) if isinstance(run, os.PathLike) else run for run in runs]
    if not runs:
        raise ValueError("merge() needs at least one run")
    for index, run in enumerate(runs):
        if not isinstance(run, runfold.Runfold):
            raise TypeError(f"merge() takes run roots (Runfold) or journal paths; run {index} is a {type(run).__name__}")
    if mode not in MODES:
        raise ValueError(f"merge() mode must be 'combine' or 'rerun', not {mode!r}")
    rename = renamer(rename, rename_option)

    merged = runfold._copy_tree(runs[0], None, False)
    entries = combined(runs, merged, rename, rename_option) if mode == "combine" else rerun(runs, merged)
    merged.tasks.extend(entries)
    span_times(merged, runs)

    merged.health_result = None
    merged.roll_up()
    expected = [run.totaltasks for run in runs if type(run.totaltasks) is int]
    runfold._record_task_share(merged, sum(expected) if mode == "combine" else max(expected, default=0))
    if any(run.extra.get("incomplete") is True for run in runs if isinstance(run.extra, dict)):
        merged.extra["incomplete"] = True
    return merged


def renamer(rename, option):
    """`rename` as a function (id, run_index) -> new id."""
    if rename is None or callable(rename):
        return rename
    if not isinstance(rename, str):
        raise TypeError("merge() rename must be a format string such as '{id}@{run}' "
                        "or a callable (id, run_index) -> new id")

    def by_pattern(entry_id, run_index):
        try:
            return rename.format(id=entry_id, run=run_index + 1)
        except (KeyError, IndexError, ValueError, AttributeError) as error:
            raise ValueError(f"{option} {rename!r}: {error!r}; the fields are {{id}} and {{run}}") \
                from error
    return by_pattern


def id_key(entry_id):
    """A dictionary key standing for an id: ids 1 and "1" differ, as they do in a document."""
    try:
        hash(entry_id)
    except TypeError:
        return (type(entry_id), repr(entry_id))
    return (type(entry_id), entry_id)


def combined(runs, merged, rename, rename_option):
    from orvex.reporter import runfold

    taken = {}
    entries = []
    for index, run in enumerate(runs):
        for entry in run.tasks:
            copy = runfold._copy_tree(entry, merged, True)
            key = id_key(copy.id)
            if key in taken:
                # Runs are counted from 1 here, as {run} counts them.
                if rename is None:
                    raise ValueError(f"task id {copy.id!r} is in run {taken[key] + 1} and in run {index + 1}; "
                                     f"give {rename_option} to merge them")
                new_id = rename(copy.id, index)
                if id_key(new_id) in taken:
                    raise ValueError(f"{rename_option} gave {new_id!r} for task {copy.id!r} of run {index + 1}, "
                                     f"an id that is taken too")
                copy.id = new_id
                key = id_key(new_id)
            taken[key] = index
            entries.append(copy)
    return entries


def rerun(runs, merged):
    from orvex.reporter import runfold

    places = {}
    entries = []
    for run in runs:
        for entry in run.tasks:
            copy = runfold._copy_tree(entry, merged, True)
            key = id_key(copy.id)
            if key in places:
                keep_attempts(entries[places[key]], copy)
                entries[places[key]] = copy
            else:
                places[key] = len(entries)
                entries.append(copy)
    return entries


def span_times(merged, runs):
    starts = [run.starttime for run in runs if run.starttime is not None]
    stops = [run.stoptime for run in runs if run.stoptime is not None]
    try:
        if starts:
            merged.starttime = min(starts)
        if stops:
            merged.stoptime = max(stops)
    except TypeError as error:
        raise ValueError(f"the runs' start and stop times cannot be compared: {error}") from error
    if starts and stops:
        # As stop() measures it.
        merged.runtime = (merged.stoptime - merged.starttime).total_seconds()
