"""An in-process report-server client, and a walk of a report through it.

``ReportServerClient`` serves a live report tree the way a report server does:
``get_runfold()`` answers the root's flat node map and ``get_section(id_list=...)``
the map of the node at that identifier path, or None when there is no such node.
Hand it to ``orvex.reporter.explorer.Explorer`` to walk the report lazily:

    from orvex.reporter.explorer import Explorer
    walk(Explorer(ReportServerClient(root)))
"""

import sys

_CHILD_LISTS = ("tasks", "sections")


class ReportServerClient:
    """Serves the nodes of ``root`` by identifier path, one flat map per call."""

    def __init__(self, root):
        self.root = root

    def get_runfold(self):
        return self.root.to_dict()

    def get_section(self, id_list):
        node = self._find(id_list)
        return None if node is None else node.to_dict()

    def _find(self, id_list):
        node = self.root
        for child_id in id_list:
            node = _child_by_id(node, child_id)
            if node is None:
                return None
        return node


def _child_by_id(node, child_id):
    # A run root keeps its children under "tasks", every other node under
    # "sections"; both lists are searched so that either shape is served.
    for list_name in _CHILD_LISTS:
        for child in getattr(node, list_name, None) or ():
            if child.id == child_id:
                return child
    return None


# Entries of a tally that are worked out from the counts, not counts themselves.
_DERIVED_COUNTS = ("total", "success_rate")


def outcome(explorer):
    """A node's result; for a task or the run, which have none, its summary of
    the results below it ("3 passed, 1 failed")."""
    result = explorer.result
    if result is not None:
        # A result value here; a map with its "value" from a server's JSON.
        return result["value"] if isinstance(result, dict) else str(result)
    summary = explorer.summary
    if summary is None:
        return "no result"
    counts = [f"{count} {name}" for name, count in summary.items() if name not in _DERIVED_COUNTS]
    return ", ".join(counts) or "no results"


def walk(explorer, out=None, depth=0):
    """Prints the tree below ``explorer``, one line per node, fetching each node once."""
    out = sys.stdout if out is None else out
    indent = "  " * depth
    if not explorer:
        print(f"{indent}(no data at {list(explorer._id_list)})", file=out)
        return
    print(f"{indent}{explorer.type} {explorer.id}: {outcome(explorer)}", file=out)
    for list_name in _CHILD_LISTS:
        # A list the node's data does not hold reads as None.
        for child in getattr(explorer, list_name) or ():
            walk(child, out, depth + 1)
