"""Lazy walk of a report held by a report server, one node fetched at a time."""

from collections.abc import Mapping, Sequence
from typing import Any, ClassVar, Protocol, Self

__all__ = ["Explorer", "ExplorerSections"]

class _ReportServerClient(Protocol):
    """What an Explorer asks of its report-server client."""

    def get_runfold(self) -> Mapping[str, Any] | None: ...
    def get_section(self, *, id_list: Any) -> Mapping[str, Any] | None: ...

class Explorer:
    """One node of a server-held report, read from the data the server sent."""

    _client: _ReportServerClient
    _id_list: Sequence[Any]
    _obj: Mapping[str, Any] | None
    tasks: ExplorerSections | None
    sections: ExplorerSections | None
    __iter__: ClassVar[None]

    def __init__(self, client: _ReportServerClient, id_list: Sequence[Any] | None = None) -> None: ...
    def __bool__(self) -> bool: ...
    def __getattr__(self, name: str) -> Any: ...
    def __getitem__(self, key: str) -> Any: ...

class ExplorerSections:
    """A node's child list: each child fetched when it is indexed."""

    _parent: Explorer
    _sections: Sequence[Any]
    __hash__: ClassVar[None]  # type: ignore[assignment]

    class iterator:
        """The children of an ExplorerSections, each fetched when reached."""

        def __iter__(self) -> Self: ...
        def __next__(self) -> Explorer: ...

    def __init__(self, parent: Explorer, sections: Sequence[Any]) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Explorer: ...
    def __iter__(self) -> ExplorerSections.iterator: ...
    def __eq__(self, other: object) -> bool: ...
