"""Sections, common sub-sections, testcase records and steps of a script.

All of them share the record members ``starttime``, ``stoptime``,
``runtime``, ``result`` (``result.value``), ``runinfo``
(``runinfo.set_args(diag=...)``), the free map ``extra`` and the ordered
``children`` their ``add_...`` factories fill.  Every kind except the testcase
record also has ``xref`` (``file``, ``line``) and ``logfile`` (``filepath``
and the map ``attrs``); the testcase record keeps those two, with its
identity, on its ``initinfo``.
"""

from __future__ import annotations

from typing import Any, Protocol
from xml.etree.ElementTree import Element, SubElement

from ._dom import add_field, add_value, attributes, text_of
from .parts import Identifier, LogFile, Result, RunInfo, Xref

__all__ = ["TestSection", "CommonSubSection", "TestResult", "TestcaseInitInfo",
           "TestStep", "Renderable", "render_tree"]


class Renderable(Protocol):
    """A record that writes its own element and lists the records below it."""

    @property
    def children(self) -> Any:
        """The records rendered below this one, in order."""

    def render_own(self, parent: Element) -> Element:
        """Append this record's own element (its children not included) and return it."""


def render_tree(node: Renderable, parent: Element) -> None:
    """Append ``node`` and everything below it under ``parent``.

    The walk keeps its own work list instead of recursing, so steps nested
    deeper than the interpreter's recursion limit still render.  Children
    come out depth first, in the order they were added.
    """
    pending: list[tuple[Renderable, Element]] = [(node, parent)]
    while pending:
        node, parent = pending.pop()
        element = node.render_own(parent)
        children = node.children
        if children:
            pending.extend((child, element) for child in reversed(children))


class _Record:
    """Members every section-like object has."""

    __slots__ = ("starttime", "stoptime", "runtime", "result", "runinfo", "extra", "children")
    __test__ = False  # not a pytest test class, despite the Test... names below

    starttime: Any
    stoptime: Any
    runtime: Any
    result: Result
    runinfo: RunInfo
    extra: dict[Any, Any]
    children: list[Any]

    def __init__(self) -> None:
        self.starttime = None
        self.stoptime = None
        self.runtime = None
        self.result = Result()
        self.runinfo = RunInfo()
        self.extra = {}
        self.children = []

    def _render_times(self, element: Element) -> None:
        if self.starttime is not None:
            SubElement(element, "starttime").text = text_of(self.starttime)
        if self.stoptime is not None:
            SubElement(element, "stoptime").text = text_of(self.stoptime)
        if self.runtime is not None:
            SubElement(element, "runtime").text = text_of(self.runtime)

    def _render_outcome(self, element: Element) -> None:
        self.result.render(element)
        self.runinfo.render(element)
        if self.extra:
            add_value(element, "extra", self.extra)


class _LocatedRecord(_Record):
    """A section-like object that carries its own ``xref`` and ``logfile``."""

    __slots__ = ("xref", "logfile")

    xref: Xref
    logfile: LogFile

    def __init__(self) -> None:
        super().__init__()
        self.xref = Xref()
        self.logfile = LogFile()

    def _render_location(self, element: Element) -> None:
        self.xref.render(element)
        self.logfile.render(element)


class TestStep(_LocatedRecord):
    """A step, possibly holding sub-steps; ``index`` and ``continue_`` are free fields."""

    __slots__ = ("id", "name", "description", "index", "continue_")

    id: Any
    name: Any
    description: Any
    index: Any
    continue_: Any

    def __init__(self, id: Any = None, name: Any = None) -> None:
        super().__init__()
        self.id = id
        self.name = name
        self.description = None
        self.index = None
        self.continue_ = None

    def add_teststep(self, id: Any = None, name: Any = None) -> TestStep:
        """A new sub-step, already appended to this step."""
        step = TestStep(id, name)
        self.children.append(step)
        return step

    def render_own(self, parent: Element) -> Element:
        """Append this record's own element (its children not included) and return it."""
        attrib: dict[str, str | None] = {}
        if self.id is not None:
            attrib["id"] = text_of(self.id)
        if self.name is not None:
            attrib["name"] = text_of(self.name)
        element = SubElement(parent, "teststep", attrib)  # type: ignore[arg-type]  # set values only
        self._render_times(element)
        add_field(element, "description", self.description)
        add_field(element, "index", self.index)
        add_field(element, "continue", self.continue_)
        self._render_location(element)
        self._render_outcome(element)
        return element


class TestSection(_LocatedRecord):
    """A section of a script or of a testcase, named by its ``sectionid``.

    As a common setup or cleanup it holds common sub-sections
    (``add_commonsubsection``); below a testcase it holds steps
    (``add_teststep``).
    """

    __slots__ = ("sectionid",)

    sectionid: Any

    def __init__(self, sectionid: Any = None) -> None:
        super().__init__()
        self.sectionid = sectionid

    def add_commonsubsection(self, name: Any = None) -> CommonSubSection:
        """A new common sub-section, already appended to this section."""
        subsection = CommonSubSection(name)
        self.children.append(subsection)
        return subsection

    def add_teststep(self, id: Any = None, name: Any = None) -> TestStep:
        """A new step, already appended to this section."""
        step = TestStep(id, name)
        self.children.append(step)
        return step

    def render_own(self, parent: Element) -> Element:
        """Append this record's own element (its children not included) and return it."""
        element = SubElement(parent, "testsection", attributes((("sectionid", self.sectionid),)))
        self._render_times(element)
        self._render_location(element)
        self._render_outcome(element)
        return element


class CommonSubSection(_LocatedRecord):
    """A sub-section of a common setup or cleanup, holding steps."""

    __slots__ = ("id", "name", "description")

    id: Identifier
    name: Any
    description: Any

    def __init__(self, name: Any = None) -> None:
        super().__init__()
        self.id = Identifier()
        self.name = name
        self.description = None

    def add_teststep(self, id: Any = None, name: Any = None) -> TestStep:
        """A new step, already appended to this sub-section."""
        step = TestStep(id, name)
        self.children.append(step)
        return step

    def render_own(self, parent: Element) -> Element:
        """Append this record's own element (its children not included) and return it."""
        element = SubElement(parent, "commonsubsection")
        self._render_times(element)
        self.id.render(element)
        add_field(element, "name", self.name)
        add_field(element, "description", self.description)
        self._render_location(element)
        self._render_outcome(element)
        return element


class TestcaseInitInfo:
    """What identifies and locates a testcase."""

    __slots__ = ("id", "name", "swversion", "hwversion", "fwversion", "tstversion",
                 "description", "xref", "logfile")

    id: Identifier
    name: Any
    swversion: Any
    hwversion: Any
    fwversion: Any
    tstversion: Any
    description: Any
    xref: Xref
    logfile: LogFile

    def __init__(self) -> None:
        self.id = Identifier()
        self.name = None
        self.swversion = None
        self.hwversion = None
        self.fwversion = None
        self.tstversion = None
        self.description = None
        self.xref = Xref()
        self.logfile = LogFile()

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        element = SubElement(parent, "initinfo")
        self.id.render(element)
        add_field(element, "name", self.name)
        add_field(element, "swversion", self.swversion)
        add_field(element, "hwversion", self.hwversion)
        add_field(element, "fwversion", self.fwversion)
        add_field(element, "tstversion", self.tstversion)
        add_field(element, "description", self.description)
        self.xref.render(element)
        self.logfile.render(element)


class TestResult(_Record):
    """The record of one testcase, holding its test sections.

    Not to be confused with the result value ``orvex.results.TestResult``: the
    testcase's result is the text in ``result.value``.
    """

    __slots__ = ("tcid", "logfilepath", "initinfo")

    tcid: Any
    logfilepath: Any
    initinfo: TestcaseInitInfo

    def __init__(self, tcid: Any = None, logfilepath: Any = None) -> None:
        super().__init__()
        self.tcid = tcid
        self.logfilepath = logfilepath
        self.initinfo = TestcaseInitInfo()

    def add_testsection(self, sectionid: Any = None) -> TestSection:
        """A new test section, already appended to this testcase."""
        section = TestSection(sectionid)
        self.children.append(section)
        return section

    def render_own(self, parent: Element) -> Element:
        """Append this record's own element (its children not included) and return it."""
        element = SubElement(parent, "testcase",
                             attributes((("tcid", self.tcid), ("logfilepath", self.logfilepath))))
        self._render_times(element)
        self.initinfo.render(element)
        self._render_outcome(element)
        return element
