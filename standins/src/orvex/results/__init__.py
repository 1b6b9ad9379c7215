"""Result values and result tallies: the stand-in for the framework's results library.

``TestResult`` values are immutable.  Combining two results with ``+`` (or
``+=``, which rebinds the name) yields the more severe one, by this order,
from least to most severe::

    skipped < passed < passx < blocked < failed < errored < aborted

Between two results of the same severity the one whose reason, then data, sorts
later by text form wins, so combination is a maximum over a total order: it is
idempotent, commutative and associative, and never changes an operand.  The
shared module-level values (``Passed`` and friends) can therefore be stored in
many report nodes without a later roll-up corrupting them.

``ResultCounter`` is a tally of results keyed by lower-cased result name.  It is
deliberately not a ``dict`` subclass, so a JSON encoder hands it to its
``default`` hook.

    >>> tally = ResultCounter()
    >>> tally[str(Passed + Failed)] += 1
    >>> tally
    <ResultCounter 1 failed: total 1, success rate 0.00%>
"""

from __future__ import annotations

from collections.abc import ItemsView, Iterator, KeysView, ValuesView
from typing import Any, Final

__all__ = [
    "TestResult", "ResultCounter", "SEVERITY_ORDER",
    "Passed", "Failed", "Errored", "Aborted", "Blocked", "Skipped", "Passx",
]

#: Result names from least to most severe.
SEVERITY_ORDER: Final = ("skipped", "passed", "passx", "blocked", "failed", "errored", "aborted")
_RANK: Final = {name: rank for rank, name in enumerate(SEVERITY_ORDER)}


class TestResult:
    """One immutable result: a name (``value``) with an optional reason and data.

    ``TestResult(value, reason=None, data=None)``: ``value`` is one of
    ``SEVERITY_ORDER`` in any case; any other name raises ``ValueError``.
    ``str()`` of a result is its name, the key it is counted under in a tally.
    """

    __slots__ = ("_value", "_reason", "_data")
    __test__ = False  # not a pytest test class

    _value: str
    _reason: Any
    _data: Any

    def __init__(self, value: str, reason: Any = None, data: Any = None) -> None:
        name = str(value).lower()
        if name not in _RANK:
            raise ValueError(f"unknown test result {value!r}; expected one of {', '.join(SEVERITY_ORDER)}")
        object.__setattr__(self, "_value", name)
        object.__setattr__(self, "_reason", reason)
        object.__setattr__(self, "_data", data)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"{type(self).__name__} is immutable")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"{type(self).__name__} is immutable")

    @classmethod
    def from_str(cls, text: str) -> TestResult:
        """The result named by ``text``, case-insensitively.

        Raises ``TypeError`` when ``text`` is not a ``str`` and ``ValueError``
        for an unknown name.
        """
        if not isinstance(text, str):
            raise TypeError(f"result name must be str, not {type(text).__name__}")
        return cls(text)

    @property
    def value(self) -> str:
        """The lower-cased result name, one of ``SEVERITY_ORDER``."""
        return self._value

    @property
    def reason(self) -> Any:
        """Why the result is what it is (usually text), or ``None``."""
        return self._reason

    @property
    def data(self) -> Any:
        """Free data attached to the result, or ``None``."""
        return self._data

    @property
    def severity(self) -> int:
        """The rank of ``value`` in ``SEVERITY_ORDER``: 0 for skipped, 6 for aborted."""
        return _RANK[self._value]

    def clone(self) -> TestResult:
        """An equal, independent result."""
        return type(self)(self._value, self._reason, self._data)

    def _order_key(self) -> tuple[int, str, str]:
        return (_RANK[self._value], str(self._reason), repr(self._data))

    def __add__(self, other: TestResult) -> TestResult:
        """The more severe of the two results (see the module documentation)."""
        if not isinstance(other, TestResult):
            return NotImplemented
        return other if other._order_key() > self._order_key() else self

    __radd__ = __add__

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, TestResult):
            return NotImplemented
        return (self._value, self._reason, self._data) == (other._value, other._reason, other._data)

    def __hash__(self) -> int:
        return hash(self._value)

    def __str__(self) -> str:
        return self._value

    def __repr__(self) -> str:
        # <TestResult failed: timeout>, <TestResult passed data={...}>
        text = f"<TestResult {self._value}"
        if self._reason is not None:
            text += f": {self._reason}"
        if self._data is not None:
            text += f" data={self._data!r}"
        return text + ">"


Passed: Final = TestResult("passed")
Failed: Final = TestResult("failed")
Errored: Final = TestResult("errored")
Aborted: Final = TestResult("aborted")
Blocked: Final = TestResult("blocked")
Skipped: Final = TestResult("skipped")
Passx: Final = TestResult("passx")

_DERIVED: Final = ("total", "success_rate")


class ResultCounter:
    """A tally of results keyed by lower-cased result name.

    * ``counter[key]`` reads 0 for a key never written.
    * ``counter[key] = n`` stores a count, except for ``"total"`` and
      ``"success_rate"``: those are always derived from the counts, so a write
      to them is accepted and ignored.  Copying or summing the nine tally keys
      from one counter to another therefore stays consistent.
    * ``items()`` yields (key, count) pairs in insertion order; ``data`` is a
      new dict of the counts.
    * ``total`` is the sum of all counts; ``success_rate`` is the percentage of
      passed and passx results among them (0.0 for an empty tally).
    * ``weight`` is a free, settable number (1.0 until set).
    * A counter equals another counter or a map with the same counts; an empty
      counter equals ``{}``.
    """

    __slots__ = ("_counts", "weight")

    _counts: dict[str, int]
    weight: float

    def __init__(self) -> None:
        self._counts = {}
        self.weight = 1.0

    def __getitem__(self, key: str) -> int | float:
        """The count under ``key`` (0 when never written), or ``total`` / ``success_rate``."""
        if key == "total":
            return self.total
        if key == "success_rate":
            return self.success_rate
        return self._counts.get(key, 0)

    def __setitem__(self, key: str, count: int) -> None:
        if key in _DERIVED:
            return
        self._counts[key] = count

    def __contains__(self, key: object) -> bool:
        return key in self._counts

    def __iter__(self) -> Iterator[str]:
        return iter(self._counts)

    def __len__(self) -> int:
        return len(self._counts)

    def items(self) -> ItemsView[str, int]:
        """The (result name, count) pairs, in the order the names were first counted."""
        return self._counts.items()

    def keys(self) -> KeysView[str]:
        """The result names counted, in order."""
        return self._counts.keys()

    def values(self) -> ValuesView[int]:
        """The counts, in order."""
        return self._counts.values()

    @property
    def data(self) -> dict[str, int]:
        """A new dict of the counts."""
        return dict(self._counts)

    @property
    def total(self) -> int:
        """The sum of all counts."""
        return sum(self._counts.values())

    @property
    def success_rate(self) -> float:
        """Passed and passx results as a percentage of ``total``; 0.0 for an empty tally."""
        total = self.total
        if not total:
            return 0.0
        return 100.0 * (self._counts.get("passed", 0) + self._counts.get("passx", 0)) / total

    def __eq__(self, other: object) -> bool:
        if isinstance(other, ResultCounter):
            return self._counts == other._counts
        if isinstance(other, dict):
            return self._counts == other
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]  # mutable: not hashable

    def __repr__(self) -> str:
        # <ResultCounter 3 passed, 1 failed: total 4, success rate 75.00%>
        if not self._counts:
            text = "<ResultCounter empty"
        else:
            counts = ", ".join(f"{count} {name}" for name, count in self._counts.items())
            text = f"<ResultCounter {counts}: total {self.total}, success rate {self.success_rate:.2f}%"
        if self.weight != 1.0:
            text += f", weight {self.weight}"
        return text + ">"
