"""From a report document to node rows: the tree the package's loader reads,
each node's flat map as ``to_dict`` gives it, their keys, and what is refused."""

import datetime
import functools
import json
import math
import pathlib
import sys

import pytest

from orvex.reporter import runfold
from orvex.reportserver import rows as row_module
from orvex.reportserver.rows import load_upload, report_rows, idlist_key
from orvex.reportserver.errors import DocumentError

from conftest import expected_flat_map, nodes_with_paths


@pytest.fixture(params=["native", "reference"])
def writer(request, monkeypatch):
    """Which JSON encoder writes the rows: the package's native writer, or the
    reference encoder the document's form is defined by."""
    if request.param == "reference":
        monkeypatch.setattr(row_module, "_document_json",
                            functools.partial(json.dumps, cls=runfold.JSONDumper))
    return request.param


def rows_of(text, media_type=None):
    return report_rows(load_upload(text, media_type), len(text))


def by_path(rows):
    return {tuple(json.loads(row.path)): row for row in rows.nodes}


def test_every_node_becomes_one_row_holding_its_to_dict(sample_run, sample_loaded, sample_json,
                                                        writer):
    rows = rows_of(sample_json)
    found = by_path(rows)
    nodes = nodes_with_paths(sample_loaded)
    assert len(rows.nodes) == len(nodes) == len(found) == 47
    for path, node in nodes:
        row = found[path]
        assert json.loads(row.data) == expected_flat_map(node), path
        assert row.parent == (None if not path else idlist_key(path[:-1]))
    assert rows.run_id == "job-4711" and rows.size == len(sample_json)
    assert json.loads(rows.summary) == expected_flat_map(sample_run)["summary"]
    assert rows.starttime == str(sample_run.starttime)


def test_rows_differ_from_the_recorded_tree_only_where_the_document_is_silent(
        sample_run, sample_json, writer):
    # A section's logfile is not in the JSON document; everything else is.
    found = by_path(rows_of(sample_json))
    for path, node in nodes_with_paths(sample_run):
        expected = expected_flat_map(node)
        if isinstance(node, runfold.Section):
            expected["logfile"] = None
        assert json.loads(found[path].data) == expected, path


def test_present_null_fields_and_order_follow_to_dict(writer):
    run = runfold.Runfold(id="r", seq_num=0)
    task = run.add_task(id="t", seq_num=0)
    task.add_section(id="s", seq_num=0)
    rows = rows_of(run.dump_json().encode())
    loaded = runfold.load_json(run.dump_json())
    for row, node in zip(rows.nodes, [loaded, loaded.tasks[0], loaded.tasks[0].sections[0]]):
        stored = json.loads(row.data)
        assert list(stored) == list(node.to_dict())  # same keys in the same order
    root, task_map, section = (json.loads(row.data) for row in rows.nodes)
    assert root["starttime"] is None and root["details"] == [] and root["tasks"] == ["t"]
    assert task_map["sections"] == ["s"] and "logfile" in task_map
    assert list(section)[-2:] == ["seq_num", "logfile"] and section["logfile"] is None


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


def test_yaml_document_gives_the_to_dict_of_the_tree_it_reads(sample_run, writer):
    text = sample_run.dump_yaml().encode()
    found = by_path(rows_of(text))
    nodes = nodes_with_paths(runfold.load_yaml(text))
    assert found.keys() == {path for path, _ in nodes}
    for path, node in nodes:
        assert json.loads(found[path].data) == expected_flat_map(node), path


def test_values_outside_plain_json_are_kept(writer):
    document = ('{"version": "3.3", "report": {"type": "Runfold", "id": "r", "runtime": NaN, '
                '"extra": {"big": 123456789012345678901234567890, "inf": -Infinity, '
                '"name": "caf\\u00e9 \\ud83d\\ude00", "lone": "\\ud800"}, "tasks": ['
                '{"id": 7, "type": "Task", "sections": [{"id": "a.b", "type": "Section", '
                '"name": "\\u00e9"}]}]}}')
    rows = rows_of(document.encode())
    root, task, section = (json.loads(row.data) for row in rows.nodes)
    assert math.isnan(root["runtime"]) and root["extra"]["inf"] == -math.inf
    assert root["extra"]["big"] == 123456789012345678901234567890
    assert root["extra"]["name"] == "caf\u00e9 \U0001F600" and root["extra"]["lone"] == "\ud800"
    # an integer id stays an integer in the flat map; its path holds it as text
    assert root["tasks"] == [7] and task["id"] == 7
    assert [row.path for row in rows.nodes] == ["[]", '["7"]', '["7", "a.b"]']
    assert section["name"] == "\u00e9"


def test_yaml_dates_and_timestamps_are_written_in_the_documents_form(writer):
    text = ("version: '3.3'\nreport:\n  type: Runfold\n  id: r\n"
            "  starttime: 2021-06-01 10:20:30.123456\n"
            "  stoptime: 2021-06-01 10:20:31\n  extra:\n    day: 2021-06-02\n"
            "    zoned: 2021-06-01 10:20:30+02:00\n    1: integer key\n    nan: .nan\n")
    root = json.loads(rows_of(text.encode()).nodes[0].data)
    assert root["starttime"] == "2021-06-01 10:20:30.123456"
    assert root["stoptime"] == "2021-06-01 10:20:31"
    assert root["extra"]["day"] == "2021-06-02"
    assert root["extra"]["zoned"] == "2021-06-01 10:20:30+02:00"
    assert root["extra"]["1"] == "integer key" and math.isnan(root["extra"]["nan"])


def chain(depth, node_id):
    run = node = runfold.Runfold(id="r", seq_num=0)
    node = run.add_task(id=node_id, seq_num=0)
    for _ in range(depth - 1):
        node = node.add_section(id=node_id, seq_num=0)
    return run


def test_deep_trees_are_flattened_without_recursion_up_to_the_path_limit(writer):
    rows = report_rows(chain(390, "a"))  # about as deep as the path limit allows
    assert len(rows.nodes) == 391 and json.loads(rows.nodes[-1].path) == ["a"] * 390
    with pytest.raises(DocumentError, match="longer than 2000 characters"):
        report_rows(chain(400, "node"))


NODE = {"id": "t", "type": "Task"}


def report(**root):
    return {"version": "3.3", "report": {"id": "run", "type": "Runfold", **root}}


def root(**fields):
    return {"version": "3.3", "report": {"type": "Runfold", **fields}}


@pytest.mark.parametrize("document, message", [
    ([1, 2], "not a report document"),
    ({"report": {"id": "r"}}, "not a report document"),
    ({"version": "3.3", "report": ["r"]}, "not a node"),
    (root(), 'the node has no "id"'),
    (root(id=True), "no usable id"),
    (root(id="a\x00b"), "NUL"),
    (root(id="x" * 501), "longer than 500"),
    (report(tasks={"t": NODE}), "'tasks' holds dict, not a list of nodes"),
    (report(tasks=["t1", "t2"]), "report.tasks[0]: not a node"),
    (report(tasks=[{"type": "Task"}]), 'report.tasks[0]: the node has no "id"'),
    (report(tasks=[{"type": "Task", "id": 1.5}]), "no usable id"),
    (report(tasks=[NODE, {"id": "t", "type": "Plugin"}]), "two nodes share the identifier path t"),
    (report(tasks=[NODE | {"id": "7"}, NODE | {"id": 7}]), "two nodes share the identifier path 7"),
    (report(tasks=[NODE | {"id": "t" * 2100}]), "longer than 2000"),
    (report(tasks=[NODE | {"sections": [{"id": "s", "type": "Section", "sections": None}]}]),
     "report.tasks[0].sections[0] (id 's'): 'sections' holds NoneType"),
])
def test_documents_that_are_no_report_are_refused_with_the_reason(document, message, writer):
    with pytest.raises(DocumentError, match=message.replace("(", r"\(").replace(")", r"\)")
                       .replace(".", r"\.").replace("[", r"\[")):
        rows_of(json.dumps(document).encode())


@pytest.mark.parametrize("text, message", [
    (b'{"version": "3.3", "report": {"id": "r",}}', "not a JSON report document: .* line 1 column"),
    (b'{"version": "3.3"', "not a JSON report document"),
    (b"version: '3.3'\nreport: [unclosed\n", "not a YAML report document"),
    (b"version: '3.3'\n---\nreport: {}\n", "not a YAML report document: expected a single"),
    (b"version: '3.3'\nreport:\n  id: r\n  extra: !!python/object:os.system {}\n",
     "not a YAML report document: could not determine a constructor"),
    (b"a: &x [1, 2]\nb: [*x, *x]\n", "found an alias of this value; .* line 1, column 4"),
    (b'{"version": "3.3", "report": {"id": "\xff"}}', "can't decode byte 0xff"),
    (b"[" * 100000 + b"]" * 100000, "nested too deeply|maximum nesting depth"),
    (b'{"n": ' + b"9" * 5000 + b"}", "Exceeds the limit"),
    (b"version: '3.3'\nreport:\n  type: Runfold\n  id: r\n  extra: {blob: !!binary AAE=}\n",
     "the report's root: a bytes value has no JSON form"),
    (b"version: '3.3'\nreport:\n  type: Runfold\n  id: r\n  extra: {[1, 2]: tuple key}\n",
     "the report's root: keys must be str"),
])
def test_text_that_is_no_report_is_refused_with_the_reason(text, message, writer):
    with pytest.raises(DocumentError, match=message):
        rows_of(text)


def test_a_file_is_read_from_where_it_stands_and_the_media_type_picks_the_parser(tmp_path, writer):
    path = tmp_path / "report.json"
    path.write_bytes(b'  \n{"version": "3.3", "report": {"type": "Runfold", "id": "r"}}')
    with open(path, "rb") as file:
        assert load_upload(file).id == "r"
    # a YAML flow mapping opens like JSON: the media type says which it is
    flow_yaml = b"{version: '3.3', report: {type: Runfold, id: r}}"
    assert load_upload(flow_yaml, "application/yaml; charset=utf-8").id == "r"
    with pytest.raises(DocumentError, match="not a JSON report document"):
        load_upload(flow_yaml)


def test_an_anchor_without_alias_is_read_and_a_file_is_scanned_from_where_it_stands(tmp_path):
    text = b"version: '3.3'\nreport:\n  type: Runfold\n  id: r\n  extra: {k: &a 1}\n"
    assert load_upload(text).extra == {"k": 1}
    path = tmp_path / "report.yaml"
    path.write_bytes(b"# &*\n" + text.replace(b"&a 1", b"&a 1, j: *a"))
    with open(path, "rb") as file:
        file.seek(5)
        with pytest.raises(DocumentError, match="found an alias"):
            load_upload(file)


def test_benchmark_tree_rows_are_each_node_written_alone():
    # Rows are written a batch of maps at a time; each must be byte for byte
    # the node's own map written by itself, as rows were always stored.
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "benchmarks"))
    from tree import build_tree

    run = runfold.load_json(build_tree(3, 400, 2).dump_json())
    rows = report_rows(run)
    nodes = nodes_with_paths(run)
    assert len(rows.nodes) == len(nodes) > 2 * row_module._BATCH
    for row, (path, node) in zip(rows.nodes, nodes):
        assert (row.path, row.data) == (idlist_key(path), runfold._native_dump_json(node.to_dict()))


@pytest.mark.parametrize("odd_value", [
    row_module._ROW_MARK,                     # the mark itself, as a list item between others
    datetime.date(2026, 12, 18),             # refused by the native writer
])
def test_a_batch_holding_the_mark_or_a_value_the_writer_refuses_is_written_map_by_map(
        odd_value, writer):
    run = runfold.Runfold(id="r", seq_num=0)
    for index in range(row_module._BATCH + 5):
        run.add_task(id=f"t{index}", seq_num=index)
    run.tasks[3].extra = {"items": ["a", odd_value, "b"]}
    rows = report_rows(run)
    for row, (_, node) in zip(rows.nodes, nodes_with_paths(run)):
        assert row.data == row_module._flat_map_text(node.to_dict(), row.path)
    assert json.loads(rows.nodes[4].data)["extra"]["items"][1] == (
        odd_value if isinstance(odd_value, str) else odd_value.isoformat())
