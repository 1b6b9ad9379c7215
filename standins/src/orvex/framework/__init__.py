"""The framework's time, deep-merge, attribute-map and configuration pieces, as
the stand-ins the reporter binds when it loads: ``get_time`` (node timing),
``recursive_update`` (merging options into a node's ``extra``), ``AttrDict``
(written as a plain map in the YAML document) and ``config`` (bound by the
legacy export, read by nothing)."""

from __future__ import annotations

import datetime
from collections.abc import Mapping
from typing import Any

__all__ = ["get_time", "recursive_update", "AttrDict", "config"]


def get_time() -> datetime.datetime:
    """The current local time as a naive ``datetime`` with microseconds."""
    return datetime.datetime.now()


def recursive_update(target: dict[Any, Any], source: Mapping[Any, Any],
                     list_extend: bool = True) -> dict[Any, Any]:
    """Deep-merge ``source`` into ``target`` in place and return ``target``.

    A map value merges into a map already in ``target``; a list value extends a
    list already in ``target`` when ``list_extend`` is true and replaces it
    otherwise; every other value replaces what was there.
    """
    for key, value in source.items():
        current = target.get(key)
        if isinstance(value, dict) and isinstance(current, dict):
            recursive_update(current, value, list_extend=list_extend)
        elif list_extend and isinstance(value, list) and isinstance(current, list):
            current.extend(value)
        else:
            target[key] = value
    return target


class AttrDict(dict[str, Any]):
    """A dict whose entries can also be read and written as attributes.

    A missing entry read as an attribute raises ``AttributeError``, as a missing
    attribute would.
    """

    __slots__ = ()

    def __getattr__(self, name: str) -> Any:
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name: str, value: Any) -> None:
        self[name] = value

    def __delattr__(self, name: str) -> None:
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None


#: The framework's configuration object: nothing in the reporter reads it.
config: AttrDict = AttrDict()
