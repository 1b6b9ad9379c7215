"""The small member objects that records, sections and steps carry.

Each one is a plain settable holder with ``__slots__``; none does any work
until the document is built.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any
from xml.etree.ElementTree import Element, SubElement

from ._dom import add_element, add_field, add_value, attributes, text_of

__all__ = ["Xref", "LogFile", "Result", "RunInfo", "Identifier", "Summary",
           "HostList", "Params", "Olm", "ScriptLocation", "Zarn", "RESULT_NAMES"]

#: The result names a summary always writes, in this order.
RESULT_NAMES: tuple[str, ...] = ("passed", "passx", "failed", "errored", "aborted", "blocked", "skipped")
_DERIVED: tuple[str, ...] = ("total", "success_rate")


class Xref:
    """Where a section is written in its script: ``file`` and ``line``."""

    __slots__ = ("file", "line")

    file: Any
    line: Any

    def __init__(self, file: Any = None, line: Any = None) -> None:
        self.file = file
        self.line = line

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        if self.file is not None or self.line is not None:
            SubElement(parent, "xref", attributes((("file", self.file), ("line", self.line))))


class LogFile:
    """A log location: ``filepath`` and a free map ``attrs`` (``begin``, ``size``, ...)."""

    __slots__ = ("filepath", "attrs")

    filepath: Any
    attrs: dict[str, Any]

    def __init__(self, filepath: Any = None) -> None:
        self.filepath = filepath
        self.attrs = {}

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        if self.filepath is not None or self.attrs:
            element = SubElement(parent, "logfile", attributes(self.attrs.items()))
            element.text = text_of(self.filepath)


class Result:
    """A section's result, held as its text form in ``value``."""

    __slots__ = ("value",)

    value: Any

    def __init__(self, value: Any = None) -> None:
        self.value = value

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        add_field(parent, "result", self.value)


class RunInfo:
    """Diagnostics gathered with ``set_args(diag=...)``, kept in call order in ``diags``."""

    __slots__ = ("diags",)

    diags: list[Any]

    def __init__(self) -> None:
        self.diags = []

    def set_args(self, diag: Any) -> None:
        """Record one diagnostic line."""
        self.diags.append(diag)

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        if self.diags:
            element = SubElement(parent, "runinfo")
            for diag in self.diags:
                add_element(element, "diag", diag)


class Identifier:
    """An identity: the value ``idtypevalue`` and a free map ``attrs`` (``name``, ...)."""

    __slots__ = ("attrs", "idtypevalue")

    attrs: dict[str, Any]
    idtypevalue: Any

    def __init__(self) -> None:
        self.attrs = {}
        self.idtypevalue = None

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        if self.idtypevalue is not None or self.attrs:
            element = SubElement(parent, "id", attributes(self.attrs.items()))
            element.text = text_of(self.idtypevalue)


class Summary:
    """Result counts of a run or a script.

    ``update(tally)`` takes the counts of a result tally (a ``ResultCounter``
    or any map of result name to count): each key it holds replaces the count
    stored under that key, as ``dict.update`` would.  ``update(None)`` stands
    for "no tally" and changes nothing.  ``total`` and ``success_rate`` are
    never taken from a tally; they are worked out from the counts.
    """

    __slots__ = ("counts",)

    counts: dict[Any, int]

    def __init__(self) -> None:
        self.counts = {}

    def update(self, tally: Any) -> None:
        """Take the counts of ``tally`` (see the class documentation)."""
        if tally is None:
            return
        items = getattr(tally, "items", None)
        if items is None:
            raise TypeError(f"a summary takes a result tally or None, not {type(tally).__name__}")
        counts = self.counts
        for name, count in items():
            if name not in _DERIVED:
                counts[name] = count

    @property
    def total(self) -> int:
        """The sum of the counts."""
        return sum(self.counts.values())

    @property
    def success_rate(self) -> float:
        """Percentage of passed and passx results, 0.0 without any result."""
        total = self.total
        if not total:
            return 0.0
        counts = self.counts
        return 100.0 * (counts.get("passed", 0) + counts.get("passx", 0)) / total

    def generate_resultsonly_dom(self, parent: Element) -> Element:
        """Append the ``results`` element described in the package documentation."""
        counts = self.counts
        attrib = {name: text_of(counts.get(name, 0)) for name in RESULT_NAMES}
        attrib["total"] = text_of(self.total)
        attrib["success_rate"] = f"{self.success_rate:.2f}"
        element = SubElement(parent, "results", attrib)  # type: ignore[arg-type]  # no count is None
        for name, count in counts.items():
            if name not in RESULT_NAMES:
                SubElement(element, "count", name=text_of(name)).text = text_of(count)  # type: ignore[arg-type]
        return element

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        self.generate_resultsonly_dom(SubElement(parent, "summary"))


class HostList(list[Any]):
    """The hosts a run used, in the order they were appended."""

    __slots__ = ()

    def generate_dom(self, parent: Element) -> None:
        """Append one ``host`` element per host, with the host as its text."""
        for host in self:
            add_element(parent, "host", host)


class Params:
    """Run parameters: the command line ``cli``."""

    __slots__ = ("cli",)

    cli: Any

    def __init__(self) -> None:
        self.cli = None


class Olm:
    """Where the framework came from: ``path`` and ``version``."""

    __slots__ = ("path", "version")

    path: Any
    version: Any

    def __init__(self) -> None:
        self.path = None
        self.version = None


class ScriptLocation:
    """A script's file ``name`` and directory ``path``."""

    __slots__ = ("name", "path")

    name: Any
    path: Any

    def __init__(self) -> None:
        self.name = None
        self.path = None


_ZARN_OPTIONS: tuple[str, ...] = ("dnsname", "attributes", "post")


class Zarn:
    """Data for the test-management service.

    ``set_args`` keeps only the options it is given (``dnsname``,
    ``attributes``, ``post``), each in ``options`` under its name; a later
    call replaces the options it names and keeps the others.
    """

    __slots__ = ("options",)

    options: dict[str, Any]

    def __init__(self) -> None:
        self.options = {}

    def set_args(self, **options: Any) -> None:
        """Keep the options given; ``TypeError`` for an option other than the three."""
        unknown = [name for name in options if name not in _ZARN_OPTIONS]
        if unknown:
            raise TypeError(f"zarn.set_args() got unexpected option(s): {', '.join(unknown)}")
        self.options.update(options)

    @property
    def dnsname(self) -> Any:
        """The ``dnsname`` option, or ``None`` when never given."""
        return self.options.get("dnsname")

    @property
    def attributes(self) -> Any:
        """The ``attributes`` option, or ``None`` when never given."""
        return self.options.get("attributes")

    @property
    def post(self) -> Any:
        """The ``post`` option, or ``None`` when never given."""
        return self.options.get("post")

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        if self.options:
            element = SubElement(parent, "zarn")
            for name in _ZARN_OPTIONS:
                if name in self.options:
                    add_value(element, name, self.options[name])
