"""What the property suites share: the number of examples a property runs under
the hypothesis profile chosen for the session (see conftest.py), and the random
values and report trees the identity suites and the load round trips draw.

Each writer has its own strategies, since each was grown against the value
kinds its reference treats specially: the `json_` ones against the host's JSON
encoder, the `yaml_` ones against PyYAML.  The trees of each are what the load
round trips of that document kind write and read back.
"""

import datetime
import decimal
import enum
import math
import os

from hypothesis import strategies as st

from orvex.framework import AttrDict
from orvex.reporter import runfold
from orvex.reporter.runfold import Runfold, Task
from orvex.results import ResultCounter, TestResult

PROFILE = os.environ.get("ORVEX_HYPOTHESIS_PROFILE", "ci")
SOAK_FACTOR = 10


def examples(count):
    """`count` examples under the `ci` profile, ten times as many under `soak`."""
    return count * SOAK_FACTOR if PROFILE == "soak" else count


# --- JSON: value kinds the documents hold, and kinds the encoder treats specially ---

RESULT_NAMES = ["passed", "failed", "errored", "aborted", "blocked", "skipped", "passx"]


class Text(str):
    def __str__(self):
        return "not the characters"


class Number(int):
    def __repr__(self):
        return "not the digits"


class Color(enum.IntEnum):
    RED = 7


class Ratio(float):
    def __repr__(self):
        return "not the digits"


class Mapping(dict):
    pass


class Listing(list):
    pass


class Reversed(list):
    """A list subclass the encoder reads through iteration."""

    def __iter__(self):
        return reversed(list(super().__iter__()))


class Renamed(dict):
    """A dict subclass the encoder reads through items()."""

    def items(self):
        return [(f"k_{key}", value) for key, value in super().items()]


class Opaque:
    pass


class Stamp(datetime.datetime):
    pass


class OwnResult(TestResult):
    pass


class OwnError(KeyError):
    pass


def json_zones():
    minutes = st.integers(min_value=-(24 * 60 - 1), max_value=24 * 60 - 1)
    return st.one_of(
        st.none(),
        st.just(datetime.timezone.utc),
        st.builds(lambda m, s: datetime.timezone(datetime.timedelta(minutes=m, seconds=s)),
                  minutes, st.sampled_from([0, 7])),
    )


def json_texts():
    special = st.sampled_from(["\x00", "\x1f", "\x7f", "\x80", '"', "\\", "/", "\n", "\r", "\t",
                               "\b", "\f", "\u2028", "\ud800", "\udfff", "\ud83d", "\U0001F600",
                               "\u00e9", "\uffff", "\U0010ffff"])
    return st.text(st.one_of(st.characters(exclude_categories=()), special), max_size=12)


def json_floats():
    return st.one_of(st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True),
                     st.sampled_from([1e16, 9999999999999998.0, 1e-5, 0.0001, 0.00011, -0.0,
                                      1.005, 5e-324, 2.0 ** 53, 1e22, 123456789.125]))


def integers():
    return st.one_of(st.integers(), st.integers(min_value=2 ** 60, max_value=2 ** 200),
                     st.sampled_from([2 ** 63 - 1, 2 ** 63, -(2 ** 63), -(2 ** 63) - 1]))


def json_leaves():
    return st.one_of(
        st.none(), st.booleans(), integers(), json_floats(), json_texts(),
        st.builds(Text, json_texts()), st.builds(Number, st.integers()), st.just(Color.RED),
        st.builds(Ratio, st.floats(allow_nan=True)),
        st.builds(datetime.datetime.combine, st.dates(), st.times(), json_zones()),
        st.builds(lambda d: Stamp(d.year, d.month, d.day, d.hour, d.minute, d.second,
                                  d.microsecond, d.tzinfo),
                  st.datetimes(timezones=json_zones())),
        st.builds(lambda args: ValueError(*args), st.lists(json_texts() | st.integers(), max_size=2)),
        st.builds(OwnError, json_texts()),
        # json_values no conversion takes: the standard TypeError
        st.sampled_from([datetime.date(2021, 6, 1), datetime.timedelta(seconds=3), {1, 2},
                         frozenset(), int, Opaque(), KeyboardInterrupt(), b"bytes"]),
    )


def json_keys():
    return st.one_of(json_texts(), st.integers(), st.floats(allow_nan=True), st.booleans(), st.none(),
                     st.builds(Text, json_texts()), st.just(Color.RED),
                     st.just(("tuple", "key")))   # not a key the encoder takes


def tally(counts):
    counter = ResultCounter()
    for name, count in counts.items():
        counter[name] = count
    return counter


def json_containers(children):
    small = {"max_size": 4}
    return st.one_of(
        st.lists(children, **small), st.tuples(children, children),
        st.dictionaries(json_keys(), children, **small),
        st.builds(Mapping, st.dictionaries(json_texts(), children, **small)),
        st.builds(AttrDict, st.dictionaries(json_texts(), children, **small)),
        st.builds(Listing, st.lists(children, **small)),
        st.builds(Reversed, st.lists(children, **small)),
        st.builds(Renamed, st.dictionaries(st.integers(), children, **small)),
        st.builds(TestResult, st.sampled_from(RESULT_NAMES), reason=children, data=children),
        st.builds(OwnResult, st.sampled_from(RESULT_NAMES), reason=children, data=children),
        st.builds(tally, st.dictionaries(st.sampled_from(RESULT_NAMES),
                                         st.integers(min_value=0, max_value=9), **small)),
    )


json_values = st.recursive(json_leaves(), json_containers, max_leaves=12)
# Field json_values of the random json_trees: smaller, since a tree holds many.
json_field_values = st.recursive(json_leaves(), json_containers, max_leaves=4)


@st.composite
def json_trees(draw):
    root = draw(st.sampled_from([Runfold, Task]))(id=draw(json_texts()), seq_num=0)
    open_nodes = [root]
    for seq_num in range(1, draw(st.integers(min_value=0, max_value=5)) + 1):
        parent = draw(st.sampled_from(open_nodes))
        kind = draw(st.sampled_from(["Task", "Plugin"] if isinstance(parent, Runfold)
                                    else ["Section", "Plugin"]))
        if isinstance(parent, Runfold):
            child = (parent.add_task if kind == "Task" else parent.add_plugin)(
                id=draw(json_texts() | st.integers()), seq_num=seq_num)
        elif kind == "Plugin" and isinstance(parent, Task):
            child = parent.add_plugin(id=draw(json_texts()), seq_num=seq_num)
        else:
            child = parent.add_section(id=draw(json_texts() | st.integers()), seq_num=seq_num)
        open_nodes.append(child)
    for node in open_nodes:
        node.update_extra(draw(st.dictionaries(json_texts(), json_field_values, max_size=2)))
        settable = [name for name in type(node)._ARG_ORDER
                    if name not in ("fullid", "idlist", "tasks", "sections")]
        for name in draw(st.lists(st.sampled_from(settable), max_size=4, unique=True)):
            setattr(node, name, draw(json_field_values))
    return root


# --- YAML: texts a reader could take for another kind, and kinds PyYAML treats specially ---

SPECIAL_WORDS = [
    "", "~", "null", "Null", "NULL", "nULL", "yes", "No", "ON", "off", "True", "FALSE", "y", "n",
    "yEs", "tRUE", "oFF", "offf", "-.nan", ".Nan",
    "3.3", "1e3", "1.5e+3", "-1.0E-3", ".5", "+.5", "1_000", "0x1F", "0b101", "017", "09",
    "12:30", "1:20.5", "190:20:30", ".inf", "-.Inf", "+.INF", ".nan", ".NaN", "-", "+", ".",
    "2021-06-01", "2021-6-1", "2021-06-01 10:20:30", "2021-06-01T10:20:30.5Z",
    "2021-6-1 1:02:03.123 +05:30", "2021-06-01 10:20:30 -5", "<<", "=", "!", "&", "*",
    "- a", "-a", "? x", "?x", ": y", ":y", "---", "...", "--- x", "#c", "a #b", "a#b", "a: b",
    "a:b", "a:", "12:", "'q'", '"q"', "%x", "@x", "`x", "|", ">", "[a]", "{a}", "a,b", " lead", "trail ",
    "tab\tin", "cr\rin", "a\nb", "a\n", "a\n\n", "\n", "\na", " a\nb", "a  \nb\t\n", "\r\n",
    "x\x85y", "x\u2028y", "\ufeff", "\xa0", "\x00", "\x1b", "é", "\ud800", "\U0001f600",
]

yaml_characters = st.characters(blacklist_categories=())  # surrogates included
yaml_texts = st.one_of(
    st.sampled_from(SPECIAL_WORDS),
    st.text(yaml_characters, max_size=12),
    st.text(st.sampled_from("ab :#-?'\"\n\r\t\\é\x07"), max_size=30),
    st.lists(st.sampled_from(["word", "w", "longerword", " ", "x\n", "é", "'", '"']),
             min_size=10, max_size=80).map(" ".join),
    st.builds(lambda a, b: a + b, st.sampled_from(SPECIAL_WORDS), st.sampled_from(SPECIAL_WORDS)),
)

FLOAT_CASES = [1.23456, 3.0, 0.125, 0.375, 1.005, 2.675, -0.001, 1e16, 1.5e16, -1e22, 5e-324,
               2.2250738585072014e-308, 1.7976931348623157e308, 0.0, -0.0]
yaml_floats = st.one_of(st.floats(), st.sampled_from(FLOAT_CASES),
                   st.sampled_from([math.nan, math.inf, -math.inf]))
ints = st.one_of(st.integers(), st.integers(min_value=2**63 - 4, max_value=2**70),
                 st.sampled_from([4400, -4299]).map(lambda e: (10 ** abs(e)) * (1 if e > 0 else -1)))

yaml_zones = st.one_of(
    st.none(),
    st.just(datetime.timezone.utc),
    st.timedeltas(min_value=datetime.timedelta(hours=-23, minutes=-59),
                  max_value=datetime.timedelta(hours=23, minutes=59)).map(datetime.timezone),
)
yaml_timestamps = st.datetimes(timezones=yaml_zones)
yaml_dates = st.dates()


class TextSub(str):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    pass


class DictSub(dict):
    pass


class ShownByRepr:
    """An unregistered type with a repr that a reader must see quoted."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


class BrokenRepr:
    def __repr__(self):
        raise ZeroDivisionError("no repr")


unregistered = st.one_of(
    st.timedeltas(),
    st.decimals(allow_nan=False),
    st.builds(complex, st.floats(), st.floats()),
    st.frozensets(st.integers(), max_size=3),
    yaml_texts.map(TextSub),
    st.integers().map(IntSub),
    st.floats().map(FloatSub),
    st.dictionaries(st.text(max_size=3), st.integers(), max_size=3).map(DictSub),
    yaml_texts.map(ShownByRepr),
    st.sampled_from([int, TestResult, ShownByRepr, decimal.Decimal]),
    st.builds(BrokenRepr),
)

SHARED_RESULTS = [TestResult("passed"), TestResult("failed", "shared reason", {"k": [1]})]

results = st.sampled_from(SHARED_RESULTS) | st.builds(
    TestResult,
    st.sampled_from(["passed", "failed", "errored", "aborted", "blocked", "skipped", "passx"]),
    st.one_of(st.none(), st.just(""), yaml_texts),
    st.one_of(st.none(), st.just({}), st.dictionaries(st.text(max_size=4), st.integers(), max_size=3)),
)


def make_tally(counts):
    tally = ResultCounter()
    for key, count in counts:
        tally[key] = count
    return tally


tallies = st.lists(st.tuples(st.sampled_from(["passed", "failed", "errored", "skipped", "passx"]),
                             st.integers(0, 50)), max_size=5).map(make_tally)

yaml_scalars = st.one_of(st.none(), st.booleans(), ints, yaml_floats, yaml_texts, yaml_timestamps, yaml_dates,
                    st.binary(max_size=130))
yaml_leaves = st.one_of(yaml_scalars, results, tallies, unregistered)
yaml_keys = st.one_of(yaml_texts, st.integers(), st.none(), st.booleans(), yaml_floats, yaml_timestamps, yaml_dates,
                 st.binary(max_size=60), st.text(st.sampled_from("kk é:\n"), min_size=120, max_size=130),
                 st.tuples(st.integers()), st.just(()), st.frozensets(st.integers(), max_size=2))


def yaml_containers(children):
    return st.one_of(
        st.lists(children, max_size=4),
        st.lists(children, max_size=3).map(tuple),
        st.dictionaries(yaml_texts, children, max_size=4),
        st.dictionaries(yaml_keys, children, max_size=4),
        st.dictionaries(st.text(max_size=6), children, max_size=4).map(AttrDict),
        st.sets(st.one_of(st.integers(), yaml_texts), max_size=4),
    )


yaml_values = st.recursive(yaml_leaves, yaml_containers, max_leaves=25)


class DerivedSection(runfold.Section):
    pass


yaml_field_values = st.one_of(yaml_leaves, yaml_containers(yaml_scalars), st.just([]), st.just({}), st.just(None))
ids = st.one_of(st.text(max_size=8), st.integers(0, 99))


def fill_fields(draw, node):
    names = [name for name in type(node)._ARG_ORDER if name not in ("fullid", "idlist", "sections", "tasks")]
    for name in draw(st.lists(st.sampled_from(names), max_size=6, unique=True)):
        setattr(node, name, draw(yaml_field_values))
    if draw(st.booleans()):
        node.extra = draw(st.dictionaries(yaml_texts, yaml_field_values, max_size=3).map(
            lambda entries: AttrDict(entries) if len(entries) % 2 else entries))


def add_sections(draw, parent, depth):
    for _ in range(draw(st.integers(0, 2 if depth else 0))):
        section = parent.add_section(id=draw(ids), seq_num=0)
        fill_fields(draw, section)
        add_sections(draw, section, depth - 1)
    if draw(st.integers(0, 9)) == 0:
        parent.sections.append(DerivedSection(id="derived", seq_num=0, parent=parent))


@st.composite
def yaml_trees(draw):
    """A run with tasks, plugins and nested sections, and one of its nodes."""
    run = runfold.Runfold(id=draw(ids), seq_num=0)
    nodes = [run]
    fill_fields(draw, run)
    for _ in range(draw(st.integers(0, 3))):
        child = run.add_task(id=draw(ids), seq_num=1) if draw(st.booleans()) else \
            run.add_plugin(id=draw(ids), seq_num=1)
        fill_fields(draw, child)
        add_sections(draw, child, 2)
        nodes.append(child)
        nodes.extend(child.sections)
    return draw(st.sampled_from(nodes))
