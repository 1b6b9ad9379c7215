"""Control-character escaping of the legacy XML export."""

import re

import pytest
from hypothesis import given, strategies as st

from orvex.framework import AttrDict
from orvex.reporter import vestrel
from orvex.reporter.vestrel import ESCAPE_SEQUENCE, _escape_repl, escape, escape_data


def reference_escape(text):
    """The escaping rule written out with the regular-expression module."""
    replaced = re.sub("[\x00-\x08]|\x1b", lambda m: "\\x%02x" % ord(m.group(0)), text)
    return replaced.encode("utf-8", "backslashreplace").decode("utf-8")


def test_pattern_is_a_compiled_expression_of_ten_characters():
    assert isinstance(ESCAPE_SEQUENCE, re.Pattern)
    assert ESCAPE_SEQUENCE.pattern == "[\x00-\x08]|\x1b"
    assert ESCAPE_SEQUENCE.flags == re.compile("x").flags
    matched = [chr(c) for c in range(0x80) if ESCAPE_SEQUENCE.fullmatch(chr(c))]
    assert matched == [chr(c) for c in range(9)] + ["\x1b"]


@pytest.mark.parametrize("char, expected", [("\x00", "\\x00"), ("\x08", "\\x08"), ("\x1b", "\\x1b")])
def test_escape_repl_formats_the_match(char, expected):
    assert _escape_repl(ESCAPE_SEQUENCE.search("a" + char)) == expected
    assert _escape_repl(match=ESCAPE_SEQUENCE.search(char)) == expected
    assert ESCAPE_SEQUENCE.sub(_escape_repl, "<" + char + ">") == "<" + expected + ">"


@pytest.mark.parametrize("text, expected", [
    ("", ""),
    ("plain text", "plain text"),
    ("a\x1bb", "a\\x1bb"),
    ("\x00\x00", "\\x00\\x00"),
    ("\t\n\r\x0b\x7f\x0c\x0e\x1a\x1c\x1f", "\t\n\r\x0b\x7f\x0c\x0e\x1a\x1c\x1f"),
    ("\udc80", "\\udc80"),
    ("\u00e9", "\u00e9"),
    ("\u00e9\ud800", "\u00e9\\ud800"),           # surrogate dropped: narrower text
    ("\u4e2d\udfff\x01", "\u4e2d\\udfff\\x01"),
    ("\U0001f600\ud83d\ude00", "\U0001f600\\ud83d\\ude00"),  # a pair of lone surrogates stays two
    ("already \\x1b", "already \\x1b"),           # backslashes are not doubled
])
def test_escape_table(text, expected):
    result = escape(text)
    assert result == expected
    assert type(result) is str
    assert len(result) == len(expected)


def test_escape_of_a_str_subclass_gives_plain_str():
    class Text(str):
        pass

    for value in (Text("clean"), Text("x\x02")):
        result = escape(string=value)
        assert type(result) is str
        assert result == reference_escape(str(value))


@pytest.mark.parametrize("value", [None, 5, b"bytes", ["a"], 1.5])
def test_escape_refuses_non_text(value):
    with pytest.raises(TypeError):
        escape(value)


# Lone surrogates included; the mix of narrow and wide characters exercises
# every storage width of a text.
any_character = st.characters(exclude_categories=())
control_heavy = st.sampled_from("\x00\x08\x1b\x0b\t\ud800\udfff\u00e9\u4e2d\U0001f600\\")


@given(st.text(alphabet=any_character | control_heavy))
def test_escape_matches_the_rule_for_any_text(text):
    result = escape(text)
    assert result == reference_escape(text)
    result.encode("utf-8")  # always encodable


def reference_escape_data(data):
    if isinstance(data, str):
        return reference_escape(data)
    if isinstance(data, list):
        return [reference_escape_data(x) for x in data]
    if isinstance(data, dict):
        return {reference_escape_data(k): reference_escape_data(v) for k, v in data.items()}
    if isinstance(data, tuple):
        return tuple(reference_escape_data(x) for x in data)
    return data


nested = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text(),
    lambda children: (st.lists(children, max_size=4)
                      | st.tuples(children, children)
                      | st.dictionaries(st.text(max_size=4), children, max_size=4)),
    max_leaves=20,
)


@given(nested)
def test_escape_data_matches_the_rule_for_nested_data(data):
    result = escape_data(data)
    expected = reference_escape_data(data)
    assert result == expected
    assert repr(result) == repr(expected)  # same container kinds, same order


@pytest.mark.parametrize("value", [None, 5, True, 2.5, b"raw\x00", object()])
def test_escape_data_keeps_other_values(value):
    assert escape_data(value) is value


def test_escape_data_rebuilds_every_container_as_plain_kind():
    class Items(list):
        pass

    class Pair(tuple):
        pass

    inner = ("t\x1b", "u")
    data = Items([AttrDict({"k\x00": Pair(inner)}), [], {}, ()])
    result = escape_data(data)
    assert result == [{"k\\x00": ("t\\x1b", "u")}, [], {}, ()]
    assert type(result) is list
    assert type(result[0]) is dict
    assert type(result[0]["k\\x00"]) is tuple
    assert result[1] is not data[1] and result[2] is not data[2]
    assert data[0] == {"k\x00": inner}  # input untouched


def test_escape_data_merges_keys_that_escape_alike():
    result = escape_data({"\x1b": 1, "\\x1b": 2})
    assert result == {"\\x1b": 2}


def test_escape_data_walks_a_derived_map_through_its_items():
    class Odd(dict):
        def items(self):
            return [("from\x01items", 1)]

    assert escape_data(Odd(ignored=0)) == {"from\\x01items": 1}


def test_escape_data_passes_on_a_failing_iteration():
    class Broken(list):
        def __iter__(self):
            raise ValueError("no iteration")

    with pytest.raises(ValueError, match="no iteration"):
        escape_data({"a": [Broken([1])]})


def test_escape_data_on_deep_nesting_raises_instead_of_crashing():
    data = []
    for _ in range(200_000):
        data = [data]
    with pytest.raises(RecursionError):
        escape_data(data)


def test_module_exports():
    for name in ("Vestrel", "ESCAPE_SEQUENCE", "_escape_repl", "escape", "escape_data"):
        assert hasattr(vestrel, name)
