"""From an uploaded report document to the rows the store keeps.

``parse_document`` reads the JSON or YAML text; ``document_rows`` turns the
parsed document into one row per node.  They are separate so that another
loader can feed ``document_rows`` without the store noticing.

A node's row holds its flat map: the node's own fields in document order, with
the child lists "tasks" and "sections" replaced by the children's identifiers,
which is the shape the explorer walks.  Nodes are keyed by their identifier path
(the ids from the root's child down to the node), written as JSON text by
``path_key``.
"""

from __future__ import annotations

import datetime
import json
from dataclasses import dataclass
from json.encoder import encode_basestring_ascii as _quote
from typing import IO, Any, NamedTuple

import yaml

from .errors import DocumentError

try:  # optional: reads and writes JSON several times faster
    import orjson as _orjson
except ImportError:
    _orjson = None

__all__ = ["NodeRow", "ReportRows", "ParsedDocument", "parse_document", "document_rows", "path_key",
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
    path: str            # path_key of the node's identifier path
    parent: str | None   # path_key of the parent's path; None for the root
    position: int        # place among the parent's children
    failing: bool        # the node or a node below it has a failing result
    data: str            # JSON: the node's flat map


@dataclass
class ReportRows:
    run_id: str
    starttime: str | None
    stoptime: str | None
    summary: str | None  # JSON of the root's tally, None when it has none
    nodes: list[NodeRow]
    size: int = 0        # bytes of the document the rows came from


def path_key(ids) -> str:
    """The key of an identifier path: its ids as text, in one JSON array."""
    return "[" + ", ".join([_quote(str(i)) for i in ids]) + "]"


# --- parsing -------------------------------------------------------------------------------

_YAMLBase = getattr(yaml, "CSafeLoader", yaml.SafeLoader)


class _DocumentLoader(_YAMLBase):
    """The safe loader, refusing aliases: report documents are written without
    them, and a few nested aliases stand for an exponentially large value."""

    def construct_object(self, node, deep=False):
        if node in self.constructed_objects:
            raise yaml.constructor.ConstructorError(
                None, None, "found an alias; report documents hold none", node.start_mark)
        return super().construct_object(node, deep)


class ParsedDocument(NamedTuple):
    document: Any
    finite_numbers: bool  # known to hold no NaN or infinite number


def parse_document(source: bytes | str | IO[bytes],
                   media_type: str | None = None) -> ParsedDocument:
    """Parses a JSON or YAML report document.

    ``source`` is its text, or a binary file positioned at its start.  The format
    follows ``media_type`` when that names one, else the first character: a JSON
    document opens with "{".  Raises ``DocumentError`` for text that does not parse.
    """
    kind = _media_kind(media_type)
    if kind is None:
        kind = "json" if _first_char(source) == "{" else "yaml"
    try:
        if kind == "json":
            return _parse_json(source.read() if hasattr(source, "read") else source)
        return ParsedDocument(yaml.load(source, Loader=_DocumentLoader), False)
    except json.JSONDecodeError as error:
        raise DocumentError(f"not a JSON document: {error}") from None
    except yaml.YAMLError as error:
        raise DocumentError(f"not a YAML document: {_one_line(error)}") from None
    except UnicodeDecodeError as error:
        raise DocumentError(f"the document is not UTF-8 text: {error}") from None
    except RecursionError:
        raise DocumentError("the document is nested too deeply to read") from None
    except ValueError as error:  # e.g. an integer past the digit limit
        raise DocumentError(f"the document holds a value that cannot be read: {error}") from None


def _parse_json(text: bytes | str) -> ParsedDocument:
    if _orjson is not None:
        try:
            return ParsedDocument(_orjson.loads(text), True)
        except _orjson.JSONDecodeError:
            pass  # NaN, infinities, huge integers, lone surrogates: read below
    constants = []

    def parse_constant(name: str) -> float:
        constants.append(name)
        return float(name)

    return ParsedDocument(json.loads(text, parse_constant=parse_constant), not constants)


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

def document_rows(document: Any, size: int = 0, *, finite_numbers: bool = False) -> ReportRows:
    """The rows of a parsed report document (the header map "version", "report").

    ``finite_numbers`` promises that the document holds no NaN or infinite
    number (as ``parse_document`` tells), which lets a faster encoder write the
    rows.  Raises ``DocumentError`` when the document is not a report: a node without a
    usable id, a child list that is not a list of nodes, two nodes at one
    identifier path, or a value that has no JSON form.
    """
    if not isinstance(document, dict) or "report" not in document or "version" not in document:
        raise DocumentError('not a report document: expected a map with "version" and "report"')
    root = document["report"]
    if not isinstance(root, dict):
        raise DocumentError('not a report document: "report" is not a node map')
    run_id = _id_text(root.get("id"), None)
    if len(run_id) > MAX_RUN_ID_CHARS:
        raise DocumentError(f"the run id is longer than {MAX_RUN_ID_CHARS} characters")

    keys, parents, positions, flats = _flatten(root)
    failing = _failing_paths(parents, flats)
    _check_keys(keys)
    encode = _encode_fast if finite_numbers and _orjson is not None else _encode
    parent_keys = [None if parent < 0 else keys[parent] for parent in parents]
    rows = list(map(NodeRow._make, zip(keys, parent_keys, positions, failing,
                                        map(encode, flats, keys))))

    summary = root.get("summary")
    return ReportRows(run_id=run_id, starttime=_text_or_none(root.get("starttime")),
                      stoptime=_text_or_none(root.get("stoptime")),
                      summary=_encode(summary, "[]") if isinstance(summary, dict) else None,
                      nodes=rows, size=size)


def _flatten(root: dict) -> tuple[list[str], list[int], list[int], list[dict]]:
    """Every node, each after its parent and siblings in order, as four parallel
    lists: path key, index of the parent (-1 for the root), position among its
    siblings, flat map.  Breadth first over a growing list, so that a deep tree
    needs no deep stack; this loop is most of the cost of ingesting a document."""
    nodes, keys, parents, positions, flats = [root], ["[]"], [-1], [0], []
    for index, node in enumerate(nodes):  # children are appended as they are found
        # A parent's map is copied to take its children's ids; a leaf's is its own.
        flat = dict(node) if "tasks" in node or "sections" in node else node
        flats.append(flat)
        key = keys[index]
        prefix = "[" if index == 0 else key[:-1] + ", "
        position = 0
        for list_name in CHILD_LISTS:
            if list_name not in flat:
                continue
            children = flat[list_name]
            if not isinstance(children, list):
                raise DocumentError(f"{_where(key)}: {list_name!r} is not a list of nodes")
            ids = []
            for child in children:
                if type(child) is not dict and not isinstance(child, dict):
                    raise DocumentError(f"{_where(key)}: {list_name!r} holds a "
                                        f"{type(child).__name__}, not a node map")
                child_id = child.get("id")
                ids.append(child_id)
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
            flat[list_name] = ids
    return keys, parents, positions, flats


def _failing_paths(parents: list[int], flats: list[dict]) -> list[bool]:
    """Whether each node, or a node below it, has a failing result."""
    failing = []
    for flat in flats:
        result = flat.get("result")
        if type(result) is dict:
            result = result.get("value")
        failing.append(isinstance(result, str) and result.lower() in FAILING_RESULTS)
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


def _json_default(value):
    if isinstance(value, datetime.date):
        return _timestamp_text(value)
    raise TypeError(f"a {type(value).__name__} value has no JSON form")


class _Encoder:
    """Compact JSON text of one value, NaN and infinities written as the report
    documents write them.  Holds one C encoder where the C accelerator exists:
    that skips the set-up JSONEncoder.encode does per call, a third of the cost
    of encoding one small node map."""

    def __init__(self):
        self._fallback = json.JSONEncoder(separators=(",", ":"), default=_json_default).encode
        self._c_encoder = None

    def __call__(self, value) -> str:
        make = getattr(json.encoder, "c_make_encoder", None)
        if make is None or isinstance(value, str):
            return self._fallback(value)
        if self._c_encoder is None:
            # Arguments as JSONEncoder.iterencode passes them; the markers map
            # is empty again after every complete encoding.
            self._c_encoder = make({}, _json_default, _quote, None, ":", ",", False, False, True)
        try:
            return "".join(self._c_encoder(value, 0))
        except BaseException:
            self._c_encoder = None  # a failure can leave entries in its markers map
            raise


_encode_json = _Encoder()


def _encode(value, key: str) -> str:
    try:
        return _encode_json(value)
    except (TypeError, ValueError) as error:
        raise DocumentError(f"{_where(key)}: {error}") from None
    except RecursionError:
        raise DocumentError(f"{_where(key)}: a value is nested too deeply") from None


def _encode_fast(value, key: str) -> str:
    try:
        return _orjson.dumps(value, default=_json_default,
                             option=_orjson.OPT_PASSTHROUGH_DATETIME).decode()
    except TypeError:
        # Keys that are not text, integers past 64 bits, lone surrogates: the
        # standard encoder writes them (or names the fault).
        return _encode(value, key)


def _where(key: str) -> str:
    return "the report's root" if key == "[]" else f"the node at {_show(key)}"


def _below(parent_key: str | None) -> str:
    return "as the report's root" if parent_key is None else f"below {_where(parent_key)}"


def _show(key: str) -> str:
    return ".".join(json.loads(key)) or "(root)"
