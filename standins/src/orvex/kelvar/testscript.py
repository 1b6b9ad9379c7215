"""The legacy record of one test script run."""

from __future__ import annotations

from typing import Any
from xml.etree.ElementTree import Element, SubElement

from ._dom import add_field, attributes
from .parts import LogFile, RunInfo, ScriptLocation, Summary
from .sections import TestResult, TestSection

__all__ = ["TestScript", "ScriptInitInfo"]


class ScriptInitInfo:
    """How a script was started: ``pargs``, ``description``, ``logfile``, ``script``."""

    __slots__ = ("pargs", "description", "logfile", "script")

    pargs: Any
    description: Any
    logfile: LogFile
    script: ScriptLocation

    def __init__(self, logfile: Any = None) -> None:
        self.pargs = None
        self.description = None
        self.logfile = LogFile(logfile)
        self.script = ScriptLocation()

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        element = SubElement(parent, "initinfo")
        add_field(element, "pargs", self.pargs)
        add_field(element, "description", self.description)
        self.logfile.render(element)
        script = self.script
        if script.name is not None or script.path is not None:
            SubElement(element, "script", attributes((("name", script.name), ("path", script.path))))


class TestScript:
    """One script of a job.

    ``TestScript(logfile, id)``: ``logfile`` seeds ``initinfo.logfile.filepath``
    and ``id`` names the script (``JobExecution.add_testscript`` sets it
    again); either may be ``None``.  Common sections (``add_testsection``) and
    testcases (``add_testcase``) are kept in ``children`` in the order they
    were added.
    """

    __slots__ = ("id", "starttime", "stoptime", "runtime", "initinfo", "summary", "runinfo",
                 "children")
    __test__ = False  # not a pytest test class

    id: Any
    starttime: Any
    stoptime: Any
    runtime: Any
    initinfo: ScriptInitInfo
    summary: Summary
    runinfo: RunInfo
    children: list[TestSection | TestResult]

    def __init__(self, logfile: Any = None, id: Any = None) -> None:
        self.id = id
        self.starttime = None
        self.stoptime = None
        self.runtime = None
        self.initinfo = ScriptInitInfo(logfile)
        self.summary = Summary()
        self.runinfo = RunInfo()
        self.children = []

    def add_testsection(self, sectionid: Any = None) -> TestSection:
        """A new common section, already appended to this script."""
        section = TestSection(sectionid)
        self.children.append(section)
        return section

    def add_testcase(self, tcid: Any = None, logfilepath: Any = None) -> TestResult:
        """A new testcase record, already appended to this script."""
        testcase = TestResult(tcid, logfilepath)
        self.children.append(testcase)
        return testcase

    def render_own(self, parent: Element) -> Element:
        """Append this record's own element (its children not included) and return it."""
        element = SubElement(parent, "testscript", attributes((("id", self.id),)))
        add_field(element, "starttime", self.starttime)
        add_field(element, "stoptime", self.stoptime)
        add_field(element, "runtime", self.runtime)
        self.initinfo.render(element)
        self.summary.render(element)
        self.runinfo.render(element)
        return element
