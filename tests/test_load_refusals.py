"""What the loaders refuse: documents holding aliases, nodes whose id or type no
document can hold, result fields holding something else.  Whatever
they accept loads back from its own documents, and every node of it answers
repr()."""

import io
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from orvex.reporter import runfold
from orvex.results import TestResult
from document_mutations import check_document, mutated, seed_documents, text_of
from properties import examples

HEAD = "version: '3.3'\nreport:\n  type: Runfold\n  id: r\n"


def alias_bomb(levels=8, width=9):
    """A run whose extra holds `levels` lists of `width` aliases of the list before:
    under 500 bytes standing for width**levels texts."""
    lines = [HEAD + "  extra:", '    l0: &l0 ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]']
    for level in range(1, levels):
        lines.append(f"    l{level}: &l{level} [" + ",".join([f"*l{level - 1}"] * width) + "]")
    return "\n".join(lines) + "\n"


def test_the_alias_bomb_is_small():
    assert len(alias_bomb()) < 500


@pytest.mark.parametrize("text, where", [
    (alias_bomb(), "line 6, column 9"),
    (HEAD + "  extra: {a: &a 1, b: *a}\n", "line 5, column 14"),
    (HEAD + "  extra:\n    base: &b {x: 1}\n    merged:\n      <<: *b\n", "line 6, column 11"),
    (HEAD + "  extra: &loop {self: *loop}\n", "line 5, column 10"),
    (HEAD + "  extra: {? &k [1] : 1, x: *k}\n", "line 5, column 13"),
    # a lone surrogate's escape, which libyaml refuses: read by PyYAML's own parser
    (HEAD + '  extra: {s: "\\udcff", a: &a [1], b: *a}\n', "line 5, column 27"),
])
@pytest.mark.parametrize("source", [str, str.encode, lambda text: io.BytesIO(text.encode())])
def test_a_document_holding_an_alias_is_refused(text, where, source):
    with pytest.raises(ValueError, match="(?s)not a YAML report document: found an alias of this value; "
                                         f"report documents hold none.*{where}"):
        runfold.load_yaml(source(text))


def test_an_anchor_without_an_alias_is_read():
    assert runfold.load_yaml(HEAD + "  extra: {a: &a 1, b: 2}\n").extra == {"a": 1, "b": 2}


def node_document(**fields):
    return {"version": "3.3", "report": {"type": "Runfold", "id": "r",
                                         "tasks": [{"type": "Task", "id": "t", **fields}]}}


@pytest.mark.parametrize("fields, message", [
    ({"id": None}, "report.tasks[0] (id None): the node's \"id\" is None, which no document can hold"),
    ({"id": []}, "the node's \"id\" is [], which no document"),
    ({"id": {}}, "the node's \"id\" is {}, which no document"),
    ({"type": None}, "the node's \"type\" is None, which no document"),
    ({"type": {}}, "the node's \"type\" is {}, which no document"),
    ({"sections": [{"type": "Section", "id": "s", "result": "failed"}]},
     "report.tasks[0].sections[0] (id 's'): 'result' is no result: a result is written as a map of "
     "\"value\" (a result name) and, when set, \"reason\" and \"data\", not as a text"),
    ({"sections": [{"type": "Section", "id": "s", "result": 5}]}, "'result' is no result: .* a number"),
    ({"sections": [{"type": "Section", "id": "s", "result": []}]}, "'result' is no result: .* a list"),
    ({"sections": [{"type": "Section", "id": "s", "health_result": {"value": "failed", "x": 1}}]},
     "'health_result' is no result: .* a map with other keys"),
    ({"sections": [{"type": "Section", "id": "s", "result": {"value": "bogus"}}]},
     "'result' is no result: unknown test result 'bogus'"),
])
@pytest.mark.parametrize("kind", ["json", "yaml"])
def test_a_node_the_documents_cannot_write_back_is_refused(fields, message, kind):
    text = text_of(node_document(**fields), kind)
    load = runfold.load_json if kind == "json" else runfold.load_yaml
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")
                       .replace("[", r"\[").replace("]", r"\]").replace("{", r"\{").replace("}", r"\}")
                       .replace(r".* ", ".* ")):
        load(text)


@pytest.mark.parametrize("kind", ["json", "yaml"])
def test_results_load_as_results_and_null_as_none(kind):
    section = {"type": "Section", "id": "s", "result": {"value": "failed", "reason": "\udcff"},
               "health_result": None}
    load = runfold.load_json if kind == "json" else runfold.load_yaml
    loaded = load(text_of(node_document(sections=[section]), kind)).tasks[0].sections[0]
    assert type(loaded.result) is TestResult and loaded.result.reason == "\udcff"
    assert loaded.health_result is None
    assert repr(loaded) == "<Section s: failed>"


def test_repr_shows_a_lone_surrogate_as_its_escape():
    task = runfold.Runfold(id="r", seq_num=0).add_task(id="t", seq_num=1)
    section = task.add_section(id="s", seq_num=1)
    section.result = "odd \udcff"  # set by hand: no loader gives it
    assert repr(section) == "<Section s: odd \\udcff>"


SEEDS = seed_documents()


@settings(max_examples=examples(100), deadline=None, suppress_health_check=list(HealthCheck))
@given(kind=st.sampled_from(["json", "yaml"]), mutations=st.integers(1, 3), seed=st.integers(0, 2 ** 32))
def test_every_mutated_document_the_loader_accepts_loads_back(kind, mutations, seed):
    text = text_of(mutated(SEEDS[kind], random.Random(seed), mutations), kind)
    if text is not None:
        check_document(text, kind)
