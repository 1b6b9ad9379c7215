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
from xml.etree.ElementTree import SubElement

__all__ = ["text_of", "add_field", "add_element", "add_value", "attributes"]

_ONE_SECOND = datetime.timedelta(seconds=1)


def text_of(value):
    """The document text for ``value``; ``None`` for ``None``."""
    if type(value) is str or value is None:
        return value
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, datetime.datetime):
        return value.isoformat(sep=" ")
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, datetime.timedelta):
        return str(value // _ONE_SECOND)
    return str(value)


def attributes(pairs):
    """An attribute map from (name, value) pairs, leaving out unset values."""
    return {text_of(name): text_of(value) for name, value in pairs if value is not None}


def add_element(parent, tag, value):
    """Append ``tag`` under ``parent`` with the text of ``value`` (empty for ``None``)."""
    element = SubElement(parent, tag)
    element.text = text_of(value)
    return element


def add_field(parent, tag, value):
    """Append ``tag`` with the text of ``value``, or nothing when ``value`` is ``None``."""
    if value is not None:
        element = SubElement(parent, tag)
        element.text = text_of(value)


def add_value(parent, tag, value, key=None):
    """Append ``value`` as ``tag``; maps and sequences are written out in full.

    A map becomes one ``entry`` child per item (its key in the attribute
    ``key``), a list or tuple one ``item`` child per element, anything else the
    element's text.
    """
    element = SubElement(parent, tag) if key is None else SubElement(parent, tag, key=text_of(key))
    if isinstance(value, dict):
        for item_key, item_value in value.items():
            add_value(element, "entry", item_value, item_key)
    elif isinstance(value, (list, tuple)):
        for item in value:
            add_value(element, "item", item)
    else:
        element.text = text_of(value)
    return element
