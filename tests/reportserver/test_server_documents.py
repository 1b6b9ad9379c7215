"""From a report document to node rows: the flat maps, their keys, what is refused.

Every row test runs against both JSON writers of the rows: orjson where the
document is known to hold only finite numbers, and the standard library's.
"""

import json
import math

import pytest

from orvex.reportserver import documents
from orvex.reportserver.documents import document_rows, parse_document, path_key
from orvex.reportserver.errors import DocumentError

from conftest import expected_flat_map, nodes_with_paths


@pytest.fixture(params=["orjson", "standard"])
def writer(request, monkeypatch):
    """Which JSON library writes the rows (and reads JSON documents)."""
    if request.param == "orjson":
        pytest.importorskip("orjson")
    else:
        monkeypatch.setattr(documents, "_orjson", None)
    return request.param


def rows_of(text, media_type=None):
    parsed = parse_document(text, media_type)
    return document_rows(parsed.document, len(text), finite_numbers=parsed.finite_numbers)


def by_path(rows):
    return {tuple(json.loads(row.path)): row for row in rows.nodes}


def test_every_node_becomes_one_row_holding_its_flat_map(sample_run, sample_json, writer):
    rows = rows_of(sample_json)
    found = by_path(rows)
    nodes = nodes_with_paths(sample_run)
    assert len(rows.nodes) == len(nodes) == len(found)
    for path, node in nodes:
        row = found[path]
        assert json.loads(row.data) == expected_flat_map(node), path
        assert row.parent == (None if not path else path_key(path[:-1]))
    assert rows.run_id == "job-4711" and rows.size == len(sample_json)
    assert json.loads(rows.summary) == expected_flat_map(sample_run)["summary"]
    assert rows.starttime == str(sample_run.starttime)


def test_rows_put_parents_first_and_keep_sibling_positions(sample_json, writer):
    rows = rows_of(sample_json)
    paths = [tuple(json.loads(row.path)) for row in rows.nodes]
    assert paths[0] == ()
    assert paths.index(("bgp_basic",)) < paths.index(("bgp_basic", "tc1")) \
        < paths.index(("bgp_basic", "tc2"))
    positions = {path: row.position for path, row in zip(paths, rows.nodes)}
    assert [positions[("bgp_basic", child)] for child in ("common_setup", "tc1", "tc2", "tc3")] \
        == [0, 1, 2, 3]
    assert positions[("health-monitor",)] == 0 and positions[("bgp_basic",)] == 1


def test_failing_marks_failed_and_errored_nodes_and_everything_above_them(sample_json, writer):
    found = by_path(rows_of(sample_json))
    failing = {path for path, row in found.items() if row.failing}
    assert {("bgp_basic", "tc3", "test", "step1"), ("bgp_basic", "tc3"), ("bgp_basic",), (),
            ("interfaces", "tc2", "test", "step1"), ("interfaces",)} <= failing
    assert ("ospf_neighbors",) not in failing  # skipped is not failing
    assert ("bgp_basic", "tc1") not in failing
    assert ("bgp_basic", "tc3", "test", "step0") not in failing
    assert all(found[path[:-1]].failing for path in failing if path)


def test_yaml_document_gives_the_same_rows_up_to_its_rounded_floats(sample_run, writer):
    yaml_rows = by_path(rows_of(sample_run.dump_yaml().encode()))
    json_rows = by_path(rows_of(sample_run.dump_json().encode()))
    assert yaml_rows.keys() == json_rows.keys()
    for path, row in json_rows.items():
        from_json, from_yaml = json.loads(row.data), json.loads(yaml_rows[path].data)
        assert from_yaml.keys() == from_json.keys(), path
        for name in ("runtime", "summary", "health_summary"):
            from_json.pop(name, None), from_yaml.pop(name, None)
        # the YAML loader reads timestamps back as datetimes: written as the JSON has them
        assert from_yaml == from_json, path
        assert yaml_rows[path].failing == row.failing


def test_values_outside_plain_json_are_kept(writer):
    document = ('{"version": "3.3", "report": {"type": "Runfold", "id": "r", "runtime": NaN, '
                '"extra": {"big": 123456789012345678901234567890, "inf": -Infinity, '
                '"name": "caf\\u00e9 \\ud83d\\ude00", "lone": "\\ud800"}, "tasks": ['
                '{"id": 7, "type": "Task", "sections": [{"id": "a.b", "name": "\\u00e9"}]}]}}')
    rows = rows_of(document.encode())
    root, task, section = (json.loads(row.data) for row in rows.nodes)
    assert math.isnan(root["runtime"]) and root["extra"]["inf"] == -math.inf
    assert root["extra"]["big"] == 123456789012345678901234567890
    assert root["extra"]["name"] == "caf\u00e9 \U0001F600" and root["extra"]["lone"] == "\ud800"
    # an integer id stays an integer in the flat map; its path holds it as text
    assert root["tasks"] == [7] and task["id"] == 7
    assert [row.path for row in rows.nodes] == ["[]", '["7"]', '["7", "a.b"]']
    assert section["name"] == "\u00e9"


def test_yaml_timestamps_are_written_back_in_the_documents_form(writer):
    text = ("version: '3.3'\nreport:\n  id: r\n  starttime: 2021-06-01 10:20:30.123456\n"
            "  stoptime: 2021-06-01 10:20:31\n  extra:\n    day: 2021-06-02\n"
            "    zoned: 2021-06-01 10:20:30+02:00\n    1: integer key\n    nan: .nan\n")
    root = json.loads(rows_of(text.encode()).nodes[0].data)
    assert root["starttime"] == "2021-06-01 10:20:30.123456"
    assert root["stoptime"] == "2021-06-01 10:20:31"
    assert root["extra"]["day"] == "2021-06-02"
    assert root["extra"]["zoned"] == "2021-06-01 10:20:30+02:00"
    assert root["extra"]["1"] == "integer key" and math.isnan(root["extra"]["nan"])


def chain(depth, node_id):
    root = node = {"id": "r", "type": "Runfold"}
    for level in range(depth):
        child = {"id": node_id, "type": "Section"}
        node["sections" if level else "tasks"] = [child]
        node = child
    return {"version": "3.3", "report": root}


def test_deep_trees_are_flattened_without_recursion_up_to_the_path_limit(writer):
    rows = document_rows(chain(390, "a"))  # about as deep as the path limit allows
    assert len(rows.nodes) == 391 and json.loads(rows.nodes[-1].path) == ["a"] * 390
    # refused at the first path past the limit, not after building all of them
    with pytest.raises(DocumentError, match="longer than 2000 characters"):
        document_rows(chain(200_000, "node"))


NODE = {"id": "t", "type": "Task"}


def report(**root):
    return {"version": "3.3", "report": {"id": "run", "type": "Runfold", **root}}


@pytest.mark.parametrize("document, message", [
    ([1, 2], "not a report document"),
    ({"report": {"id": "r"}}, "not a report document"),
    ({"version": "3.3", "report": ["r"]}, '"report" is not a node map'),
    ({"version": "3.3", "report": {"type": "Runfold"}}, "no usable id"),
    ({"version": "3.3", "report": {"id": True}}, "no usable id"),
    ({"version": "3.3", "report": {"id": "a\x00b"}}, "NUL"),
    ({"version": "3.3", "report": {"id": "x" * 501}}, "longer than 500"),
    (report(tasks={"t": NODE}), "'tasks' is not a list of nodes"),
    (report(tasks=["t1", "t2"]), "'tasks' holds a str, not a node map"),
    (report(tasks=[{"type": "Task"}]), "no usable id"),
    (report(tasks=[{"id": 1.5}]), "no usable id"),
    (report(tasks=[NODE, {"id": "t", "type": "Plugin"}]), "two nodes share the identifier path t"),
    (report(tasks=[{"id": "7"}, {"id": 7}]), "two nodes share the identifier path 7"),
    (report(tasks=[{"id": "t" * 2100}]), "longer than 2000"),
    (report(tasks=[{"id": "t", "sections": [{"id": "s", "sections": None}]}]),
     "the node at t.s: 'sections' is not a list"),
    (report(extra={"blob": b"\x00\x01"}), "a bytes value has no JSON form"),
    (report(extra={(1, 2): "tuple key"}), "keys must be"),
])
def test_documents_that_are_no_report_are_refused_with_the_reason(document, message, writer):
    with pytest.raises(DocumentError, match=message.replace("(", r"\(").replace(".", r"\.")):
        document_rows(document)


@pytest.mark.parametrize("text, message", [
    (b'{"version": "3.3", "report": {"id": "r",}}', "not a JSON document: .* line 1 column"),
    (b'{"version": "3.3"', "not a JSON document"),
    (b"version: '3.3'\nreport: [unclosed\n", "not a YAML document"),
    (b"version: '3.3'\n---\nreport: {}\n", "not a YAML document: expected a single document"),
    (b"version: '3.3'\nreport:\n  id: r\n  extra: !!python/object:os.system {}\n",
     "not a YAML document: could not determine a constructor"),
    (b"a: &x [1, 2]\nb: [*x, *x]\n", "found an alias"),
    (b'{"version": "3.3", "report": {"id": "\xff"}}', "not UTF-8|not a JSON document"),
    (b"[" * 100000 + b"]" * 100000, "nested too deeply|not a YAML"),
    (b"{" + b'"a":' * 0 + b'"n": ' + b"9" * 5000 + b"}", "cannot be read"),
])
def test_text_that_does_not_parse_is_refused_with_the_reason(text, message, writer):
    with pytest.raises(DocumentError, match=message):
        parse_document(text)


def test_a_file_is_read_from_where_it_stands_and_the_media_type_picks_the_parser(tmp_path, writer):
    path = tmp_path / "report.json"
    path.write_bytes(b'  \n{"version": "3.3", "report": {"id": "r"}}')
    with open(path, "rb") as file:
        assert parse_document(file).document["report"] == {"id": "r"}
    # a YAML flow mapping opens like JSON: the media type says which it is
    flow_yaml = b"{version: '3.3', report: {id: r}}"
    assert parse_document(flow_yaml, "application/yaml; charset=utf-8").document["report"] == \
        {"id": "r"}
    with pytest.raises(DocumentError, match="not a JSON document"):
        parse_document(flow_yaml)


def test_finite_numbers_tells_whether_the_document_holds_nan(writer):
    assert parse_document(b'{"a": 1.5}').finite_numbers
    assert not parse_document(b'{"a": NaN}').finite_numbers
    assert not parse_document(b"a: 1.5\n").finite_numbers  # YAML is never promised
