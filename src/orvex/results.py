"""Result values and result tallies of the framework.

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
"""

from __future__ import annotations

__all__ = [
    "TestResult", "ResultCounter", "SEVERITY_ORDER",
    "Passed", "Failed", "Errored", "Aborted", "Blocked", "Skipped", "Passx",
]

#: Result names from least to most severe.
SEVERITY_ORDER = ("skipped", "passed", "passx", "blocked", "failed", "errored", "aborted")
_RANK = {name: rank for rank, name in enumerate(SEVERITY_ORDER)}


class TestResult:
    """One immutable result: a name (``value``) with an optional reason and data."""

    __slots__ = ("_value", "_reason", "_data")
    __test__ = False  # not a pytest test class

    def __init__(self, value: str, reason=None, data=None):
        name = str(value).lower()
        if name not in _RANK:
            raise ValueError(f"unknown test result {value!r}; expected one of {', '.join(SEVERITY_ORDER)}")
        object.__setattr__(self, "_value", name)
        object.__setattr__(self, "_reason", reason)
        object.__setattr__(self, "_data", data)

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__} is immutable")

    def __delattr__(self, name):
        raise AttributeError(f"{type(self).__name__} is immutable")

    @classmethod
    def from_str(cls, text: str) -> "TestResult":
        """The result named by ``text``, case-insensitively; ``ValueError`` for an unknown name."""
        if not isinstance(text, str):
            raise TypeError(f"result name must be str, not {type(text).__name__}")
        return cls(text)

    @property
    def value(self) -> str:
        return self._value

    @property
    def reason(self):
        return self._reason

    @property
    def data(self):
        return self._data

    @property
    def severity(self) -> int:
        return _RANK[self._value]

    def clone(self) -> "TestResult":
        """An equal, independent result."""
        return type(self)(self._value, self._reason, self._data)

    def _order_key(self):
        return (_RANK[self._value], str(self._reason), repr(self._data))

    def __add__(self, other):
        if not isinstance(other, TestResult):
            return NotImplemented
        return other if other._order_key() > self._order_key() else self

    __radd__ = __add__

    def __eq__(self, other):
        if not isinstance(other, TestResult):
            return NotImplemented
        return (self._value, self._reason, self._data) == (other._value, other._reason, other._data)

    def __hash__(self):
        return hash(self._value)

    def __str__(self):
        return self._value

    def __repr__(self):
        parts = [repr(self._value)]
        if self._reason is not None:
            parts.append(f"reason={self._reason!r}")
        if self._data is not None:
            parts.append(f"data={self._data!r}")
        return f"TestResult({', '.join(parts)})"


Passed = TestResult("passed")
Failed = TestResult("failed")
Errored = TestResult("errored")
Aborted = TestResult("aborted")
Blocked = TestResult("blocked")
Skipped = TestResult("skipped")
Passx = TestResult("passx")

_DERIVED = ("total", "success_rate")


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

    def __init__(self):
        self._counts = {}
        self.weight = 1.0

    def __getitem__(self, key):
        if key == "total":
            return self.total
        if key == "success_rate":
            return self.success_rate
        return self._counts.get(key, 0)

    def __setitem__(self, key, count):
        if key in _DERIVED:
            return
        self._counts[key] = count

    def __contains__(self, key):
        return key in self._counts

    def __iter__(self):
        return iter(self._counts)

    def __len__(self):
        return len(self._counts)

    def items(self):
        return self._counts.items()

    def keys(self):
        return self._counts.keys()

    def values(self):
        return self._counts.values()

    @property
    def data(self) -> dict:
        return dict(self._counts)

    @property
    def total(self):
        return sum(self._counts.values())

    @property
    def success_rate(self) -> float:
        total = self.total
        if not total:
            return 0.0
        return 100.0 * (self._counts.get("passed", 0) + self._counts.get("passx", 0)) / total

    def __eq__(self, other):
        if isinstance(other, ResultCounter):
            return self._counts == other._counts
        if isinstance(other, dict):
            return self._counts == other
        return NotImplemented

    __hash__ = None

    def __repr__(self):
        return f"ResultCounter({self._counts!r})"
