"""The legacy run record: one job, its run information and its job execution."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any
from xml.etree.ElementTree import Element, SubElement

from ._dom import add_element, add_field
from .parts import HostList, Olm, Params, RunInfo, Summary, Zarn

if TYPE_CHECKING:
    from .testscript import TestScript

__all__ = ["Runfold", "RunInitInfo", "JobExecution"]


def _simple_element(holder: object, fields: Sequence[str], parent: Element, name: str) -> Element:
    if name not in fields:
        raise ValueError(f"{type(holder).__name__} has no simple field {name!r}; "
                         f"expected one of {', '.join(fields)}")
    return add_element(parent, name, getattr(holder, name))


class RunInitInfo:
    """Who ran the job, where, and on what."""

    __slots__ = ("jobid", "name", "testbed", "release", "image", "submitter", "user",
                 "params", "olm", "hosts")

    SIMPLE_FIELDS = ("jobid", "name", "testbed", "release", "image", "submitter", "user")

    jobid: Any
    name: Any
    testbed: Any
    release: Any
    image: Any
    submitter: Any
    user: Any
    params: Params
    olm: Olm
    hosts: HostList

    def __init__(self) -> None:
        self.jobid = None
        self.name = None
        self.testbed = None
        self.release = None
        self.image = None
        self.submitter = None
        self.user = None
        self.params = Params()
        self.olm = Olm()
        self.hosts = HostList()

    def generate_simple_elt_dom(self, parent: Element, name: str) -> Element:
        """Append one element ``name`` holding that field's text (empty when unset).

        ``name`` is one of ``SIMPLE_FIELDS``; any other name is a ``ValueError``.
        """
        return _simple_element(self, self.SIMPLE_FIELDS, parent, name)

    def render(self, parent: Element) -> None:
        """Append this member's element under ``parent``; nothing while it is unset."""
        element = SubElement(parent, "initinfo")
        for name in self.SIMPLE_FIELDS:
            add_field(element, name, getattr(self, name))
        if self.params.cli is not None:
            add_field(SubElement(element, "params"), "cli", self.params.cli)
        olm = self.olm
        if olm.path is not None or olm.version is not None:
            olm_element = SubElement(element, "olm")
            add_field(olm_element, "path", olm.path)
            add_field(olm_element, "version", olm.version)
        if self.hosts:
            self.hosts.generate_dom(SubElement(element, "hosts"))


class JobExecution:
    """The scripts a job ran, in the order they were added, with the job's times."""

    __slots__ = ("starttime", "stoptime", "runtime", "children")

    starttime: Any
    stoptime: Any
    runtime: Any
    children: list[TestScript]

    def __init__(self) -> None:
        self.starttime = None
        self.stoptime = None
        self.runtime = None
        self.children = []

    @property
    def testscripts(self) -> list[TestScript]:
        """The scripts, in the order they were added."""
        return self.children

    def add_testscript(self, script: TestScript, id: Any) -> TestScript:
        """Attach ``script`` under the identifier ``id`` and return it."""
        script.id = id
        self.children.append(script)
        return script

    def render_own(self, parent: Element) -> Element:
        """Append this record's own element (its children not included) and return it."""
        element = SubElement(parent, "jobexecution")
        add_field(element, "starttime", self.starttime)
        add_field(element, "stoptime", self.stoptime)
        add_field(element, "runtime", self.runtime)
        return element


class Runfold:
    """The legacy record of one job run."""

    __slots__ = ("starttime", "stoptime", "runtime", "archivefile", "initinfo", "summary",
                 "runinfo", "zarn", "jobexecution")

    SIMPLE_FIELDS = ("starttime", "stoptime", "runtime", "archivefile")

    starttime: Any
    stoptime: Any
    runtime: Any
    archivefile: Any
    initinfo: RunInitInfo
    summary: Summary
    runinfo: RunInfo
    zarn: Zarn
    jobexecution: JobExecution

    def __init__(self) -> None:
        self.starttime = None
        self.stoptime = None
        self.runtime = None
        self.archivefile = None
        self.initinfo = RunInitInfo()
        self.summary = Summary()
        self.runinfo = RunInfo()
        self.zarn = Zarn()
        self.jobexecution = JobExecution()

    @property
    def children(self) -> tuple[JobExecution, ...]:
        """The job execution, the one record rendered below the run record."""
        return () if self.jobexecution is None else (self.jobexecution,)

    def generate_simple_elt_dom(self, parent: Element, name: str) -> Element:
        """Append one element ``name`` holding that field's text (empty when unset).

        ``name`` is one of ``SIMPLE_FIELDS``; any other name is a ``ValueError``.
        """
        return _simple_element(self, self.SIMPLE_FIELDS, parent, name)

    def render_own(self, parent: Element) -> Element:
        """Append this record's own element (its children not included) and return it."""
        element = SubElement(parent, "runfold")
        for name in self.SIMPLE_FIELDS:
            add_field(element, name, getattr(self, name))
        self.initinfo.render(element)
        self.summary.render(element)
        self.runinfo.render(element)
        self.zarn.render(element)
        return element
