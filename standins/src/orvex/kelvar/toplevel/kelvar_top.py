"""The legacy report library's top-level object."""

from __future__ import annotations

from typing import TYPE_CHECKING
from xml.etree.ElementTree import Element

from ..sections import render_tree

if TYPE_CHECKING:
    from ..runfold import Runfold

__all__ = ["Kelvar"]


class Kelvar:
    """Holds the run record in ``runfold`` and renders the details document."""

    __slots__ = ("runfold",)

    runfold: Runfold | None

    def __init__(self) -> None:
        self.runfold = None

    def generate_dom(self) -> Element:
        """The details document as an ``xml.etree.ElementTree.Element``.

        The root is ``resultsDetails``; it holds the ``runfold`` element of the
        run record, or nothing when no run record is set.  The package
        documentation describes the whole layout.
        """
        root = Element("resultsDetails")
        if self.runfold is not None:
            render_tree(self.runfold, root)
        return root
