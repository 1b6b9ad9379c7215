"""The framework's time, deep-merge, attribute-map and configuration pieces."""

from __future__ import annotations

import datetime

__all__ = ["get_time", "recursive_update", "AttrDict", "config"]


def get_time() -> datetime.datetime:
    """The current local time as a naive ``datetime`` with microseconds."""
    return datetime.datetime.now()


def recursive_update(target: dict, source, list_extend: bool = True) -> dict:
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


class AttrDict(dict):
    """A dict whose entries can also be read and written as attributes."""

    __slots__ = ()

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        self[name] = value

    def __delattr__(self, name):
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None


#: The framework's configuration object: nothing in the reporter reads it.
config = AttrDict()
