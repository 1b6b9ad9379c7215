"""Turning legacy field values into element texts and attribute values.

Every text and attribute value of the details document is a ``str``:

* a ``str`` is written as it stands: nothing is cleaned or replaced, so a
  character XML forbids reaches the document and a strict reader rejects it;
* ``True``/``False`` become ``"true"``/``"false"``;
* a ``datetime`` becomes its ISO form with a space between date and time
  (``2026-01-05 10:00:00.250000``), a ``date`` its ISO form;
* a ``timedelta`` becomes its length in whole seconds, rounded down (``"12"``);
* every other value its ``str`` form (numbers, result values, ...);
* ``None`` means "not set": the element or attribute is left out, or, where an
  element is always written, it stays empty.
"""

from __future__ import annotations

import datetime
from collections.abc import Callable, Iterable
from typing import Any
from xml.etree.ElementTree import Element, SubElement

__all__ = ["text_of", "add_field", "add_element", "add_value", "attributes"]

_ONE_SECOND = datetime.timedelta(seconds=1)


def _bool_text(value: object) -> str:
    return "true" if value else "false"


def _datetime_text(value: datetime.datetime) -> str:
    return value.isoformat(sep=" ")


def _whole_seconds_text(value: datetime.timedelta) -> str:
    return str(value // _ONE_SECOND)


# Converters by exact type: the document is built for every node of a large
# tree, so the common types skip the isinstance chain below.
_CONVERTERS: dict[type, Callable[[Any], str]] = {
    int: str,
    float: str,
    bool: _bool_text,
    datetime.datetime: _datetime_text,
    datetime.date: datetime.date.isoformat,
    datetime.timedelta: _whole_seconds_text,
}


def text_of(value: object) -> str | None:
    """The document text for ``value``; ``None`` for ``None``."""
    cls = type(value)
    if cls is str or value is None:
        return value  # type: ignore[return-value]  # a str or None, by the test
    convert = _CONVERTERS.get(cls)
    if convert is not None:
        return convert(value)
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return _bool_text(value)
    if isinstance(value, datetime.datetime):
        return _datetime_text(value)
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, datetime.timedelta):
        return _whole_seconds_text(value)
    return str(value)


def attributes(pairs: Iterable[tuple[object, object]]) -> dict[str, str]:
    """An attribute map from (name, value) pairs, leaving out unset values."""
    # text_of() is never None here: unset values are left out.
    return {(name if type(name) is str else _key_text(name)): text_of(value)  # type: ignore[misc]
            for name, value in pairs if value is not None}


def add_element(parent: Element, tag: str, value: object) -> Element:
    """Append ``tag`` under ``parent`` with the text of ``value`` (empty for ``None``)."""
    element = SubElement(parent, tag)
    element.text = text_of(value)
    return element


def add_field(parent: Element, tag: str, value: object) -> None:
    """Append ``tag`` with the text of ``value``, or nothing when ``value`` is ``None``."""
    if value is not None:
        element = SubElement(parent, tag)
        element.text = text_of(value)


def add_value(parent: Element, tag: str, value: object) -> Element:
    """Append ``value`` as ``tag``; maps and sequences are written out in full.

    A map becomes one ``entry`` child per item (its key, as text, in the
    attribute ``key``), a list or tuple one ``item`` child per element, anything
    else the element's text.
    """
    return _fill_value(SubElement(parent, tag), value)


def _fill_value(element: Element, value: object) -> Element:
    if isinstance(value, dict):
        for key, item in value.items():
            key = key if type(key) is str else _key_text(key)
            _fill_value(SubElement(element, "entry", key=key), item)
    elif isinstance(value, (list, tuple)):
        for item in value:
            _fill_value(SubElement(element, "item"), item)
    else:
        element.text = text_of(value)
    return element


def _key_text(key: object) -> str:
    # A key cannot be left out like a value: a None key is written as "None".
    return "None" if key is None else text_of(key)  # type: ignore[return-value]
