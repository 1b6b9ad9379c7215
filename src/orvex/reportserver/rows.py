"""From an uploaded report document to the rows the store keeps.

``load_upload`` reads an uploaded JSON or YAML document into a live report tree
with the package's loader (``runfold.load_json`` / ``load_yaml``), which refuses what
is not a report and says where; ``report_rows`` turns a tree into one row per
node.  They are separate so that a tree made elsewhere (the command line reads
its own) can be turned into rows too.

A node's row holds its flat map as ``to_dict`` gives it: the node's fields in
its class's order, present-null ones included, then "seq_num" (and a section's
"logfile"), with the child lists "tasks" and "sections" as the children's
identifiers, which is the shape the explorer walks.  Values are written as the
JSON report document writes them.  Nodes are keyed by their identifier path (the
ids from the root's child down to the node), written as JSON text by
``idlist_key``.
"""

from __future__ import annotations

import datetime
import json
from dataclasses import dataclass, field
from json.encoder import encode_basestring_ascii as _quote
from typing import IO, Any, NamedTuple

from orvex.reporter import runfold

from .errors import DocumentError
from .outcomes import outcome_rows, series_of

__all__ = ["NodeRow", "NodeRows", "ReportRows", "load_upload", "report_rows", "streamed_rows",
           "idlist_key",
           "FAILING_RESULTS", "MAX_PATH_CHARS", "MAX_RUN_ID_CHARS"]

CHILD_LISTS = ("tasks", "sections")

#: Results that put a node, and every node above it, on a failing path.
FAILING_RESULTS = frozenset({"failed", "errored", "aborted"})

# Keys are indexed; a database's index entries have a size limit of their own.
MAX_PATH_CHARS = 2000
MAX_RUN_ID_CHARS = 500

_YAML_MEDIA_TYPES = frozenset({"application/yaml", "application/x-yaml", "text/yaml",
                               "text/x-yaml"})


class NodeRow(NamedTuple):
    path: str            # idlist_key of the node's identifier path
    parent: str | None   # idlist_key of the parent's path; None for the root
    position: int        # place among the parent's children
    failing: bool        # the node or a node below it has a failing result
    data: str            # JSON: the node's flat map


@dataclass
class ReportRows:
    run_id: str
    starttime: str | None
    stoptime: str | None
    summary: str | None  # JSON of the root's tally, None when it has none
    nodes: "list[NodeRow] | NodeRows"
    size: int = 0        # bytes of the document the rows came from
    series: str = ""     # the series the run belongs to by its own fields
    runtime: float | None = None
    # (path key, result code, runtime, fingerprint) of each result-carrying node
    outcomes: list = field(default_factory=list)


def idlist_key(idlist) -> str:
    """The key of an identifier path: its ids as text, in one JSON array."""
    return "[" + ", ".join([_quote(str(i)) for i in idlist]) + "]"


# --- reading ---------------------------------------------------------------------------------

def load_upload(source: bytes | str | IO[bytes], media_type: str | None = None) -> Any:
    """Reads a JSON or YAML report document into a report tree (its report node).

    ``source`` is its text, or a binary file positioned at its start.  The format
    follows ``media_type`` when that names one, else the first character: a JSON
    document opens with "{".  Raises ``DocumentError`` with the loader's account of
    what is wrong and where (a YAML document that holds an alias included).
    """
    kind = _media_kind(media_type)
    first = _first_char(source)
    if first == "<":
        from orvex.reporter.cli._reports import NOT_A_REPORT_XML

        raise DocumentError(NOT_A_REPORT_XML)
    if kind is None:
        kind = "json" if first == "{" else "yaml"
    try:
        if kind == "json":
            return runfold.load_json(source.read() if hasattr(source, "read") else source)
        return runfold.load_yaml(source)
    except DocumentError:
        raise
    except RecursionError:
        raise DocumentError("the document is nested too deeply to read") from None
    except ValueError as error:  # the loader's, naming the node or the line
        raise DocumentError(_one_line(error)) from None


def _media_kind(media_type: str | None) -> str | None:
    if not media_type:
        return None
    base = media_type.split(";", 1)[0].strip().lower()
    if base == "application/json" or base.endswith("+json"):
        return "json"
    if base in _YAML_MEDIA_TYPES:
        return "yaml"
    return None


def _first_char(source) -> str:
    if hasattr(source, "read"):
        position = source.tell()
        head = source.read(4096)
        source.seek(position)
    else:
        head = source[:4096]
    if isinstance(head, bytes):
        head = head.decode("utf-8", "replace")
    return head.lstrip("\ufeff \t\r\n")[:1]


def _one_line(error) -> str:
    return " ".join(str(error).split())


# --- rows ------------------------------------------------------------------------------------

def report_rows(tree: Any, size: int = 0) -> ReportRows:
    """The rows of a report tree: ``tree`` and every node below it.

    Raises ``DocumentError`` for a node without a usable id (text or integer),
    two nodes at one identifier path, a run id or identifier path longer than
    the store indexes, or a value that has no JSON form.
    """
    rows = streamed_rows(tree, size, release=False)
    rows.nodes = list(rows.nodes)
    return rows


def streamed_rows(tree: Any, size: int = 0, *, release: bool = True) -> ReportRows:
    """``report_rows``, with the node rows made a batch at a time while they
    are read, once (a value without a JSON form is refused then).  With
    ``release``, each node is let go of as its row is made: the tree's child
    lists are emptied, so that the tree, the flat maps and the rows are never
    all held at once."""
    run_id = _id_text(tree.id, None)
    if len(run_id) > MAX_RUN_ID_CHARS:
        raise DocumentError(f"the run id is longer than {MAX_RUN_ID_CHARS} characters")
    nodes, keys, parents, positions = _flatten(tree)
    failing = _failing_paths(parents, nodes)
    _check_keys(keys)

    root = tree.to_dict()
    summary = root.get("summary")
    summary = None if summary is None else _flat_map_text(summary, "[]")
    outcomes = outcome_rows(keys[1:], nodes[1:])
    runtime = root.get("runtime")
    return ReportRows(run_id=run_id, starttime=_text_or_none(root.get("starttime")),
                      stoptime=_text_or_none(root.get("stoptime")),
                      summary=summary if summary is not None and summary.startswith("{") else None,
                      nodes=NodeRows(nodes, keys, parents, positions, failing, release),
                      size=size, series=series_of(root, run_id),
                      runtime=float(runtime) if isinstance(runtime, (int, float)) else None,
                      outcomes=outcomes)


class NodeRows:
    """The rows of a flattened tree's nodes, made a batch at a time as they are
    iterated (once)."""

    def __init__(self, nodes: list, keys: list[str], parents: list[int], positions: list[int],
                 failing: list[bool], release: bool):
        self._nodes = nodes
        self._keys = keys
        self._parents = parents
        self._positions = positions
        self._failing = failing
        self._release = release

    def __len__(self) -> int:
        return len(self._keys)

    def __iter__(self):
        nodes, keys, parents = self._nodes, self._keys, self._parents
        if nodes is None:
            raise RuntimeError("the rows of a tree are read once")
        self._nodes = None
        for start in range(0, len(keys), _BATCH):
            end = min(start + _BATCH, len(keys))
            flats = [node.to_dict() for node in nodes[start:end]]
            if self._release:
                # Parents come before their children: once a node's row is
                # made, only its own children still hold it.
                for index in range(start, end):
                    for list_name in CHILD_LISTS:
                        if getattr(nodes[index], list_name, None):
                            setattr(nodes[index], list_name, [])
                    nodes[index] = None
            batch_keys = keys[start:end]
            parent_keys = [None if parent < 0 else keys[parent] for parent in parents[start:end]]
            yield from map(NodeRow._make, zip(batch_keys, parent_keys, self._positions[start:end],
                                              self._failing[start:end],
                                              _flat_map_texts(flats, batch_keys)))


def _flatten(tree) -> tuple[list, list[str], list[int], list[int]]:
    """Every node, each after its parent and siblings in order, as four parallel
    lists: node, path key, index of the parent (-1 for the root), position
    among its siblings.  Breadth first over a growing list, so that a deep
    tree needs no deep stack."""
    nodes, keys, parents, positions = [tree], ["[]"], [-1], [0]
    for index, node in enumerate(nodes):  # children are appended as they are found
        key = keys[index]
        prefix = "[" if index == 0 else key[:-1] + ", "
        position = 0
        for list_name in CHILD_LISTS:
            children = getattr(node, list_name, None)
            if not children:
                continue
            for child in children:
                # The flat map lists each child by its id.
                child_id = child.id
                if type(child_id) is not str or not child_id.isascii() or "\x00" in child_id:
                    child_id = _id_text(child_id, key)
                child_key = prefix + _quote(child_id) + "]"
                if len(child_key) > MAX_PATH_CHARS:
                    raise DocumentError(f"the identifier path {_show(child_key)[:200]}... is "
                                        f"longer than {MAX_PATH_CHARS} characters")
                nodes.append(child)
                keys.append(child_key)
                parents.append(index)
                positions.append(position)
                position += 1
    return nodes, keys, parents, positions


def release_tree(tree) -> None:
    """Empties the child lists of a tree that is done with.  Its children link
    back to their parents, so the tree is garbage only the cycle collector
    finds, by walking every object made since it last ran (for the benchmark's
    50,000 nodes a quarter of a second); without the lists reference counting
    frees it at once."""
    nodes = [tree]
    for node in nodes:  # children are appended as they are found
        for list_name in CHILD_LISTS:
            children = getattr(node, list_name, None)
            if children:
                nodes.extend(children)
                setattr(node, list_name, [])


def _failing_paths(parents: list[int], nodes: list) -> list[bool]:
    """Whether each node, or a node below it, has a failing result."""
    failing = []
    for node in nodes:
        value = getattr(getattr(node, "result", None), "value", None)
        failing.append(isinstance(value, str) and value.lower() in FAILING_RESULTS)
    # Children come after their parent, so one backward sweep carries every flag up.
    for index in range(len(parents) - 1, 0, -1):
        if failing[index]:
            failing[parents[index]] = True
    return failing


def _check_keys(keys: list[str]) -> None:
    if len(set(keys)) != len(keys):
        seen = set()
        for key in keys:
            if key in seen:
                raise DocumentError(f"two nodes share the identifier path {_show(key)}; "
                                    "only the first could be fetched")
            seen.add(key)


def _id_text(value, parent_key: str | None) -> str:
    """A node's id as text; ``parent_key`` is where the node hangs (None for the root)."""
    if isinstance(value, str):
        text = str(value)
    elif isinstance(value, int) and not isinstance(value, bool):
        text = str(value)
    else:
        raise DocumentError(f"a node {_below(parent_key)} has no usable id (text or integer) "
                            f"but {'none' if value is None else type(value).__name__}")
    if "\x00" in text:
        raise DocumentError(f"the id {text!r} {_below(parent_key)} holds a NUL character")
    if not text.isascii():
        try:
            text.encode("utf-8")
        except UnicodeEncodeError:
            raise DocumentError(f"the id {text!r} {_below(parent_key)} is not valid "
                                "Unicode text") from None
    return text


def _text_or_none(value) -> str | None:
    """A root field for the report's own row (the node's row keeps it exactly):
    text that every database stores, at most 100 characters."""
    if value is None:
        return None
    text = _timestamp_text(value) if isinstance(value, datetime.date) else str(value)
    if not text.isascii():
        text = text.encode("utf-8", "replace").decode("utf-8")
    return text.replace("\x00", "\ufffd")[:100]


def _timestamp_text(value: datetime.date) -> str:
    # The documents' own form: a space between date and time, microseconds only
    # when there are any (YAML reads such texts back as timestamps).
    if isinstance(value, datetime.datetime):
        return value.isoformat(sep=" ")
    return value.isoformat()


# The JSON document's own encoder, written natively: the form of every value
# (results, tallies, timestamps, NaN) is the one the document gives it.
_document_json = runfold._native_dump_json


class _StoredJSON(runfold.JSONDumper):
    """The document's encoder, for what the native one refuses: it writes a date
    (which a YAML document can hold and the JSON document has no form for) as
    its ISO text, and names the kind of a value that has no JSON form."""

    def default(self, obj):
        if type(obj) is datetime.date:
            return obj.isoformat()
        try:
            return super().default(obj)
        except TypeError:
            raise TypeError(f"a {type(obj).__name__} value has no JSON form") from None


def _flat_map_text(value, key: str) -> str:
    """The JSON text a node's flat map (or any value) is stored as; ``key`` is
    the node's path key, for the message."""
    try:
        try:
            return _document_json(value)
        except TypeError:
            return json.dumps(value, cls=_StoredJSON)
    except (TypeError, ValueError) as error:
        raise DocumentError(f"{_where(key)}: {error}") from None
    except RecursionError:
        raise DocumentError(f"{_where(key)}: a value is nested too deeply") from None


# The native writer costs a few microseconds a call beyond the writing itself,
# a third of the time for maps as small as a node's; so the maps are written a
# batch at a time, as one list with a mark between each two, and cut apart at
# the marks.  The mark is a text, so it is written as the writer writes text.
_ROW_MARK = "\x00orvex row\x00"
_BATCH = 1024


def _flat_map_texts(flats: list[dict], keys: list[str]) -> list[str]:
    """The JSON texts of the flat maps, each exactly as ``_flat_map_text`` writes
    it.  A batch the writer refuses, or one whose maps hold the mark's text
    themselves (the cut then finds more pieces than maps), is written map by map."""
    mark_text = _document_json([{}, _ROW_MARK, {}])[len("[{}"):-len("{}]")]
    texts: list[str] = []
    for start in range(0, len(flats), _BATCH):
        batch = flats[start:start + _BATCH]
        marked = [_ROW_MARK] * (2 * len(batch) - 1)
        marked[::2] = batch
        try:
            pieces = _document_json(marked)[1:-1].split(mark_text)
        except (TypeError, ValueError, RecursionError):
            pieces = None
        # Each piece is a whole map: every map opens with "{" and closes with "}",
        # so a mark's text inside a map never overlaps a mark between two maps.
        if pieces is None or len(pieces) != len(batch):
            pieces = list(map(_flat_map_text, batch, keys[start:start + _BATCH]))
        texts.extend(pieces)
    return texts


def _where(key: str) -> str:
    return "the report's root" if key == "[]" else f"the node at {_show(key)}"


def _below(parent_key: str | None) -> str:
    return "as the report's root" if parent_key is None else f"below {_where(parent_key)}"


def _show(key: str) -> str:
    return ".".join(json.loads(key)) or "(root)"
