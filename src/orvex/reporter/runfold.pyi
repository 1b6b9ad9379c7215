"""Report tree of a test job: nodes, timing, roll-up and report documents."""

import datetime
import json
import os
from collections.abc import Callable, Iterable, Mapping
from typing import Any, BinaryIO, ClassVar, Final, Generic, Literal, ParamSpec, Self, TypeAlias, TypeVar, overload

import yaml
from orvex.results import ResultCounter, TestResult

__all__ = [
    "ReportObjectBase", "Runfold", "Task", "Plugin", "Section", "ReportHeader",
    "load_json", "load_yaml", "load_journal", "merge", "write_file_atomically", "VERSION", "VALUE_IGNORE", "FLOAT_PRECISION",
    "YAML_MAP", "YAML_STR", "YAML_FLT", "TALLY_KEYS",
    "JSONDumper",
    "YAMLDumper", "str_representer", "float_representer", "type_representer",
    "unknown_representer", "ResultCounter_representer", "TestResult_representer",
    "AttrDict_representer",
    "Journal",
]

_Options = ParamSpec("_Options")
_Returned = TypeVar("_Returned")

class _same_options(Generic[_Options]):
    """A method taking the very options of `options_of`, written once."""
    def __init__(self, options_of: Callable[_Options, Any]) -> None: ...
    def __call__(self, method: Callable[..., _Returned]) -> Callable[_Options, _Returned]: ...

VERSION: Final[str]
VALUE_IGNORE: Final[list[Any]]
FLOAT_PRECISION: Final[int]
YAML_MAP: Final[str]
YAML_STR: Final[str]
YAML_FLT: Final[str]
TALLY_KEYS: Final[tuple[str, ...]]

class ReportObjectBase:
    """The common base of every report node."""

    _ARG_ORDER: ClassVar[list[str]]
    type: str
    id: Any
    seq_num: Any
    _parent: ReportObjectBase | None
    name: Any
    starttime: datetime.datetime | None
    stoptime: datetime.datetime | None
    runtime: float | None
    details: list[Any]
    extra: dict[str, Any]

    def __init__(
        self, id: Any, seq_num: Any, parent: ReportObjectBase | None = None, type: str | None = None
    ) -> None: ...
    def __enter__(self) -> Self:
        """Start the node unless it was started; the node itself."""
    def __exit__(self, exc_type: type[BaseException] | None, exc_value: BaseException | None,
                 traceback: Any, /) -> Literal[False]:
        """Stop the node; an exception leaving the block stops it as errored and goes on."""
    @property
    def fullid(self) -> Any:
        """The dotted identifier path below the run root."""
    @property
    def idlist(self) -> list[Any]:
        """The identifier path below the run root, as a new list."""
    def start(
        self,
        *,
        type: str | None = ...,
        id: Any = ...,
        name: Any = ...,
        starttime: datetime.datetime | None = ...,
        stoptime: datetime.datetime | None = ...,
        runtime: float | None = ...,
        details: Any = ...,
        extra: Mapping[str, Any] = ...,
        **options: Any,
    ) -> None:
        """Record the start time, then apply the options as `update` does."""
    @_same_options(start)
    def stop(self, **options: Any) -> None:
        """Record the stop and run times, apply the options, then `roll_up`."""
    def update(self, data: Mapping[str, Any]) -> None:
        """Store the known fields of `data`; merge the other entries into `extra`."""
    def update_extra(self, data: Mapping[str, Any], list_extend: bool = True) -> None:
        """Deep-merge `data` into `extra`."""
    def add_detail(self, detail: Any) -> None:
        """Append one entry to `details`."""
    def roll_up(self) -> None:
        """Push the result and health into the enclosing section or plugin."""
    def to_dict(self) -> dict[str, Any]:
        """The node's own fields as a flat map, children as their ids."""
    def dump_json(self) -> str:
        """The JSON report document of this node and its subtree."""
    def dump_yaml(self) -> str:
        """The YAML report document of this node and its subtree."""
    @classmethod
    def to_yaml(cls, dumper: yaml.representer.BaseRepresenter, data: ReportObjectBase) -> yaml.MappingNode:
        """The YAML mapping of the node `data`, fields in class order."""

class Runfold(ReportObjectBase):
    """The root of a report tree: one per job run."""

    summary: ResultCounter
    pluginsummary: ResultCounter
    health_result: TestResult | None
    health_summary: ResultCounter
    totaltasks: int
    tasks: list[Task | Plugin]
    job_type: str | None
    suite_name: str | None
    cli: str | None
    jobfile: str | None
    jobfile_hash: str | None
    xref: Mapping[str, Any] | None
    orvexpath: str | None
    orvexversion: str | None
    host: str | None
    submitter: str | None
    user: str | None
    archivefile: str | None
    source_id: Any

    def __init__(self, *, id: Any, seq_num: Any, parent: ReportObjectBase | None = None, type: str | None = None) -> None: ...
    @property
    def testscripts(self) -> list[Task | Plugin]:
        """The run's `tasks` list itself."""
    def start(
        self,
        *,
        job_type: str | None = ...,
        suite_name: str | None = ...,
        type: str | None = ...,
        id: Any = ...,
        name: Any = ...,
        starttime: datetime.datetime | None = ...,
        stoptime: datetime.datetime | None = ...,
        runtime: float | None = ...,
        cli: str | None = ...,
        jobfile: str | None = ...,
        jobfile_hash: str | None = ...,
        xref: Mapping[str, Any] | None = ...,
        orvexpath: str | None = ...,
        orvexversion: str | None = ...,
        host: str | None = ...,
        submitter: str | None = ...,
        user: str | None = ...,
        archivefile: str | None = ...,
        summary: ResultCounter | None = ...,
        pluginsummary: ResultCounter = ...,
        details: Any = ...,
        extra: Mapping[str, Any] = ...,
        totaltasks: int = ...,
        tasks: Any = ...,
        health_result: TestResult | None = ...,
        health_summary: ResultCounter = ...,
        source_id: Any = ...,
        **options: Any,
    ) -> None:
        """Start the run: take the start time, then apply the options."""
    def stop(
        self,
        *,
        job_type: str | None = ...,
        suite_name: str | None = ...,
        type: str | None = ...,
        id: Any = ...,
        name: Any = ...,
        starttime: datetime.datetime | None = ...,
        stoptime: datetime.datetime | None = ...,
        runtime: float | None = ...,
        cli: str | None = ...,
        jobfile: str | None = ...,
        jobfile_hash: str | None = ...,
        xref: Mapping[str, Any] | None = ...,
        orvexpath: str | None = ...,
        orvexversion: str | None = ...,
        host: str | None = ...,
        submitter: str | None = ...,
        user: str | None = ...,
        archivefile: str | None = ...,
        summary: ResultCounter | None = ...,
        pluginsummary: ResultCounter = ...,
        details: Any = ...,
        extra: Mapping[str, Any] = ...,
        totaltasks: int = ...,
        tasks: Any = ...,
        health_result: TestResult | None = ...,
        health_summary: ResultCounter = ...,
        source_id: Any = ...,
        num_tasks: int = 0,
        **options: Any,
    ) -> None:
        """Stop the run; `num_tasks` is the number of tasks the job expected."""
    def roll_up(self) -> None:
        """Recount the run's tallies from its tasks and run-level plugins."""
    def add_task(self, *, id: Any, seq_num: Any, type: str | None = None) -> Task:
        """Create a Task below the run and return it."""
    def add_plugin(self, *, id: Any, seq_num: Any, type: str | None = None) -> Plugin:
        """Create a run-level Plugin and return it."""
    def record_to(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Journal:
        """Start a Journal of this run at `path`, a file that must not exist yet."""
    @overload
    def dump_junit(self, *, max_cases: None = None, max_bytes: None = None) -> str:
        """The JUnit XML document of the run, as CI servers read it."""
    @overload
    def dump_junit(self, *, max_cases: int = ..., max_bytes: int | None = None) -> list[str]:
        """The JUnit XML documents of the run, each within the bounds."""
    @overload
    def dump_junit(self, *, max_cases: int | None = None, max_bytes: int = ...) -> list[str]:
        """The JUnit XML documents of the run, each within the bounds."""

class Task(ReportObjectBase):
    """One test script run inside the job."""

    logfile: str | None
    summary: ResultCounter
    pluginsummary: ResultCounter
    health_result: TestResult | None
    health_summary: ResultCounter
    sections: list[Section | Plugin]
    script_type: str | None
    description: str | None
    testscript: str | None
    testscript_hash: str | None
    datafile: str | None
    datafile_hash: str | None
    xref: Mapping[str, Any] | None
    parameters: Any

    def __init__(self, *, id: Any, seq_num: Any, parent: ReportObjectBase | None = None, type: str | None = None) -> None: ...
    def start(
        self,
        *,
        type: str | None = ...,
        id: Any = ...,
        name: Any = ...,
        script_type: str | None = ...,
        starttime: datetime.datetime | None = ...,
        stoptime: datetime.datetime | None = ...,
        runtime: float | None = ...,
        description: str | None = ...,
        logfile: str | None = ...,
        testscript: str | None = ...,
        testscript_hash: str | None = ...,
        datafile: str | None = ...,
        datafile_hash: str | None = ...,
        xref: Mapping[str, Any] | None = ...,
        parameters: Any = ...,
        summary: ResultCounter | None = ...,
        pluginsummary: ResultCounter = ...,
        details: Any = ...,
        extra: Mapping[str, Any] = ...,
        sections: Any = ...,
        health_result: TestResult | None = ...,
        health_summary: ResultCounter = ...,
        **options: Any,
    ) -> None:
        """Start the task: take the start time, then apply the options."""
    @_same_options(start)
    def stop(self, **options: Any) -> None:
        """Stop the task; its `logfile` is reduced to the file's base name."""
    def roll_up(self) -> None:
        """Recount the task's tallies from its sections and plugins."""
    def add_plugin(self, *, id: Any, seq_num: Any, type: str | None = None) -> Plugin:
        """Create a task-level Plugin and return it."""
    def add_section(self, *, id: Any, seq_num: Any, type: str | None = None) -> Section:
        """Create a Section below the task and return it."""

class Plugin(ReportObjectBase):
    """One plugin run, for the whole job or for one task."""

    sections: list[Section]
    result: TestResult | None
    summary: ResultCounter | None
    health_result: TestResult | None
    health_summary: ResultCounter
    logs: dict[str, Any]
    logfile: str | None
    description: str | None

    def __init__(self, *, id: Any, seq_num: Any, parent: ReportObjectBase | None = None, type: str | None = None) -> None: ...
    def start(
        self,
        *,
        type: str | None = ...,
        id: Any = ...,
        name: Any = ...,
        starttime: datetime.datetime | None = ...,
        stoptime: datetime.datetime | None = ...,
        runtime: float | None = ...,
        description: str | None = ...,
        logfile: str | None = ...,
        logs: Mapping[str, Any] = ...,
        summary: ResultCounter | None = ...,
        result: TestResult | None = ...,
        details: Any = ...,
        extra: Mapping[str, Any] = ...,
        sections: Any = ...,
        health_result: TestResult | None = ...,
        **options: Any,
    ) -> None:
        """Start the plugin; under a task, record where its part of `logfile` begins."""
    @_same_options(start)
    def stop(self, **options: Any) -> None:
        """Stop the plugin; `logfile` here names a log file of its own it moved to."""
    def roll_up(self) -> None:
        """Recount the plugin's summary from its sections' results."""
    def add_section(self, *, id: Any, seq_num: Any, type: str | None = None) -> Section:
        """Create a Section below the plugin and return it."""

class Section(ReportObjectBase):
    """One section of a script: common setup or cleanup, testcase, step, ..."""

    result: TestResult | None
    health_result: TestResult | None
    health_summary: ResultCounter
    sections: list[Section]
    logfile: str | None
    logs: dict[str, Any]
    zarn_uid: str | None
    testcase_type: str | None
    testcase_signature: str | None
    data_hash: str | None
    description: str | None
    xref: Mapping[str, Any] | None
    parameters: Any

    def __init__(self, *, id: Any, seq_num: Any, parent: ReportObjectBase | None = None, type: str | None = None) -> None: ...
    def start(
        self,
        *,
        type: str | None = ...,
        id: Any = ...,
        zarn_uid: str | None = ...,
        name: Any = ...,
        testcase_type: str | None = ...,
        testcase_signature: str | None = ...,
        data_hash: str | None = ...,
        starttime: datetime.datetime | None = ...,
        stoptime: datetime.datetime | None = ...,
        runtime: float | None = ...,
        description: str | None = ...,
        xref: Mapping[str, Any] | None = ...,
        logs: Mapping[str, Any] = ...,
        parameters: Any = ...,
        result: TestResult | None = ...,
        details: Any = ...,
        extra: Mapping[str, Any] = ...,
        sections: Any = ...,
        health_result: TestResult | None = ...,
        health_summary: ResultCounter = ...,
        logfile: str | None = ...,
        **options: Any,
    ) -> None:
        """Start the section; `logfile` is the file whose part from here on is its own."""
    def stop(
        self,
        *,
        result: TestResult | None = ...,
        description: str | None = ...,
        details: Any = ...,
        xref: Mapping[str, Any] | None = ...,
        parameters: Any = ...,
        extra: Mapping[str, Any] = ...,
        **options: Any,
    ) -> None:
        """Stop the section and record how much it wrote to its `logfile`."""
    def add_section(self, *, id: Any, seq_num: Any, type: str | None = None) -> Section:
        """Create a nested Section and return it."""

class ReportHeader:
    """The report document's top level: "version" then "report"."""

    data: dict[str, Any]

    def __init__(self, report: Any) -> None: ...
    def as_dict(self) -> dict[str, Any]:
        """The header map itself: "version" then "report"."""

class JSONDumper(json.JSONEncoder):
    """JSON encoder of the report documents."""

    def default(self, obj: Any) -> Any:
        """A JSON-ready map or text for a node, result, tally, timestamp or error."""

class YAMLDumper(yaml.SafeDumper):
    """YAML dumper of the report documents."""

    yaml_representers: ClassVar[dict[Any, Any]]

    def increase_indent(self, flow: bool = False, indentless: bool = False) -> None: ...
    def ignore_aliases(self, data: Any) -> bool: ...

def str_representer(dumper: yaml.representer.BaseRepresenter, data: str) -> yaml.ScalarNode:
    """Text; a multi-line text as a literal block, trailing whitespace of its lines removed."""

def float_representer(dumper: yaml.representer.BaseRepresenter, data: float) -> yaml.ScalarNode:
    """A float rounded to FLOAT_PRECISION decimals, in its shortest text form."""

def type_representer(dumper: yaml.representer.BaseRepresenter, data: type) -> yaml.ScalarNode:
    """A class, as its representation text."""

def unknown_representer(dumper: yaml.representer.BaseRepresenter, data: Any) -> yaml.MappingNode:
    """A value of a type without its own representer: a map of its repr and its type."""

def ResultCounter_representer(dumper: yaml.representer.BaseRepresenter, data: ResultCounter) -> yaml.MappingNode:
    """A result tally: its counts in their order, then total and success_rate."""

def TestResult_representer(dumper: yaml.representer.BaseRepresenter, data: TestResult) -> yaml.MappingNode:
    """A result: value, and reason and data when they are set (keys sorted)."""

def AttrDict_representer(dumper: yaml.representer.BaseRepresenter, data: Mapping[str, Any]) -> yaml.MappingNode:
    """An attribute map, as a plain map with sorted keys."""

_DocumentSource: TypeAlias = str | bytes | bytearray | memoryview | os.PathLike[str] | os.PathLike[bytes] | BinaryIO
_Node = TypeVar("_Node", Runfold, Task, Plugin, Section)

@overload
def load_json(source: _DocumentSource, *, expect: None = None) -> Runfold | Task | Plugin | Section:
    """The report tree of a JSON report document: text or bytes, a path or a binary file."""
@overload
def load_json(source: _DocumentSource, *, expect: type[_Node] = ...) -> _Node:
    """The report tree of a JSON report document whose report is an `expect` (ValueError if not)."""

@overload
def load_yaml(source: _DocumentSource, *, expect: None = None) -> Runfold | Task | Plugin | Section:
    """The report tree of a YAML report document: text or bytes, a path or a binary file."""
@overload
def load_yaml(source: _DocumentSource, *, expect: type[_Node] = ...) -> _Node:
    """The report tree of a YAML report document whose report is an `expect` (ValueError if not)."""

def write_file_atomically(path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
                          data: str | bytes | bytearray | memoryview) -> None:
    """Writes `data` to the file `path` whole or not at all; OSError naming `path`."""

def load_journal(
    source: str | bytes | bytearray | memoryview | os.PathLike[str] | os.PathLike[bytes] | BinaryIO,
) -> Runfold:
    """The run tree of a run journal, complete or cut short (unfinished nodes stopped as aborted)."""

class Journal:
    """The run journal: every event of a run's tree appended to a file as it happens."""

    @property
    def path(self) -> str | bytes:
        """The journal's file, as given to record_to()."""
    @property
    def closed(self) -> bool:
        """True once close() has run."""
    def close(self) -> None:
        """Write the closing record, sync the file and stop recording."""
    def __enter__(self) -> Self: ...
    def __exit__(self, exc_type: type[BaseException] | None, exc_value: BaseException | None,
                 traceback: Any, /) -> None:
        """close() the journal; an exception leaving the block goes on."""

def merge(
    runs: Iterable[Runfold | os.PathLike[str]],
    *,
    mode: Literal["combine", "rerun"] = "combine",
    rename: str | Callable[[Any, int], Any] | None = None,
) -> Runfold:
    """A new run of the parallel workers' runs ("combine") or of a run and its re-runs
    ("rerun"; a replaced node is kept in the new one's ``extra["attempts"]``)."""
