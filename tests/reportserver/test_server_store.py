"""The store on both backends: what it keeps, what it refuses, and what a crash
or a lost database leaves behind."""

import json
import shutil
import signal
import subprocess
import sys
import threading

import pytest
from hypothesis import given, settings, strategies as st

from orvex.reportserver.rows import idlist_key
from orvex.reportserver.errors import (ReportExists, SchemaError, StoreUnavailable)
from orvex.reportserver.store import SCHEMA_VERSION, open_store

from conftest import expected_flat_map, nodes_with_paths, unavailable
from services import ServiceUnavailable, ThrowawayPostgres, program_env


@pytest.fixture
def store(store_url):
    with open_store(store_url) as opened:
        yield opened


def small_report(run_id, tasks=3, cases=2, result="passed", extra_task=None):
    """A report document of ``tasks`` tasks with ``cases`` testcases each."""
    task_nodes = []
    for t in range(tasks):
        cases_ = [{"type": "Testcase", "id": f"tc{c}", "name": f"tc{c}",
                   "result": {"value": result if c == cases - 1 else "passed"}}
                  for c in range(cases)]
        task_nodes.append({"type": "Task", "id": f"t{t}", "sections": cases_})
    if extra_task:
        task_nodes.append({"type": "Task", "id": extra_task})
    return json.dumps({"version": "3.3", "report": {
        "type": "Runfold", "id": run_id, "starttime": "2021-06-01 10:00:00",
        "summary": {"passed": 1, "passx": 0, "failed": 0, "errored": 0, "aborted": 0,
                    "blocked": 0, "skipped": 0, "total": 1, "success_rate": 100.0},
        "tasks": task_nodes}}).encode()


def test_a_stored_report_answers_every_node_by_its_path(store, sample_run, sample_loaded,
                                                        sample_json):
    info = store.ingest(sample_json)
    assert (info.run_id, info.size, info.nodes) == ("job-4711", len(sample_json), 47)
    for path, node in nodes_with_paths(sample_loaded):
        assert json.loads(store.node_data("job-4711", idlist_key(path))) == \
            expected_flat_map(node), path
    assert store.node_data("job-4711", idlist_key(["bgp_basic", "nope"])) is None
    assert store.node_data("job-4712", idlist_key([])) is None
    stored = store.report_info("job-4711")
    assert stored == info and stored.summary == expected_flat_map(sample_run)["summary"]
    assert stored.starttime == str(sample_run.starttime)


def test_odd_ids_are_looked_up_exactly(store):
    ids = ["a.b", "a", "b", "with space", "\"quoted\"", "caf\u00e9", "\u2603/\\", "[1, 2]", ""]
    document = {"version": "3.3", "report": {"type": "Runfold", "id": "run/\u00e9?#%", "tasks": [
        {"type": "Task", "id": node_id,
         "sections": [{"type": "Section", "id": node_id, "name": f"inner {node_id}"}]}
        for node_id in ids]}}
    store.ingest(json.dumps(document))
    for node_id in ids:
        data = json.loads(store.node_data("run/\u00e9?#%", idlist_key([node_id, node_id])))
        assert data["name"] == f"inner {node_id}"
    assert store.node_data("run/\u00e9?#%", idlist_key(["a", "b"])) is None
    assert store.node_data("run\x00", idlist_key([])) is None  # never reaches the database


# Ids of any text a database keeps (NUL is refused at upload); names of any text.
IDS = st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\x00"),
              max_size=6)
TREES = st.recursive(st.just([]), lambda children: st.lists(
    st.tuples(IDS, st.text(max_size=6), children), max_size=4,
    unique_by=lambda child: child[0]), max_leaves=20)


@settings(max_examples=40, deadline=None)
@given(tree=TREES)
def test_any_tree_reads_back_node_by_node_from_sqlite(tmp_path_factory, tree):
    def node(node_id, name, children, path, found):
        found[path] = name
        return {"type": "Task" if len(path) == 1 else "Section", "id": node_id, "name": name,
                "sections": [
            node(child_id, child_name, grandchildren, path + (child_id,), found)
            for child_id, child_name, grandchildren in children]}

    found = {}
    tasks = [node(task_id, name, children, (task_id,), found) for task_id, name, children in tree]
    text = json.dumps({"version": "3.3", "report": {"type": "Runfold", "id": "run",
                                                    "tasks": tasks}})
    with open_store(f"sqlite:///{tmp_path_factory.mktemp('any')}/reports.db") as store:
        store.ingest(text)
        for path, name in found.items():
            data = json.loads(store.node_data("run", idlist_key(path)))
            assert data["name"] == name and data["id"] == path[-1]
        assert store.report_info("run").nodes == len(found) + 1


def test_a_second_upload_of_a_run_is_refused_unless_replacing(store):
    store.ingest(small_report("r1", extra_task="old"))
    with pytest.raises(ReportExists, match="r1"):
        store.ingest(small_report("r1", result="failed"))
    assert store.node_data("r1", idlist_key(["old"])) is not None
    replaced = store.ingest(small_report("r1", result="failed"), replace=True)
    assert replaced.nodes == 1 + 3 * 3
    assert store.node_data("r1", idlist_key(["old"])) is None  # nothing of the old one is left
    assert json.loads(store.node_data("r1", idlist_key(["t0", "tc1"])))["result"] == \
        {"value": "failed"}
    assert store.list_reports()[0] == 1


def test_reports_are_listed_latest_first_in_pages(store):
    for number in range(5):
        store.ingest(small_report(f"run{number}", tasks=1))
    total, page = store.list_reports(offset=1, limit=3)
    assert total == 5 and [info.run_id for info in page] == ["run3", "run2", "run1"]
    assert store.list_reports(offset=5)[1] == []
    assert store.delete_report("run3") and not store.delete_report("run3")
    assert [info.run_id for info in store.list_reports()[1]] == ["run4", "run2", "run1", "run0"]
    assert store.node_data("run3", idlist_key(["t0"])) is None


def test_children_come_in_pages_and_can_be_only_the_failing_ones(store):
    store.ingest(small_report("r", tasks=5, cases=3, result="errored"))
    total, briefs = store.children("r", idlist_key([]), offset=1, limit=2)
    assert total == 5 and [brief["id"] for brief in briefs] == ["t1", "t2"]
    assert briefs[0] == {"id": "t1", "type": "Task", "name": None, "result": None,
                         "runtime": None, "summary": None, "children": 3, "failing": True}
    total, briefs = store.children("r", idlist_key(["t4"]), failing_only=True)
    assert total == 1 and briefs[0]["id"] == "tc2"
    assert briefs[0]["result"] == {"value": "errored", "reason": None}
    assert store.children("r", idlist_key(["t4", "tc0"])) == (0, [])
    assert store.children("r", idlist_key(["t9"])) is None
    assert store.children("nope", idlist_key([])) is None


def test_concurrent_uploads_of_one_run_store_it_once(store):
    outcomes = []

    def upload():
        try:
            outcomes.append(store.ingest(small_report("same", tasks=20)).nodes)
        except ReportExists:
            outcomes.append("exists")

    threads = [threading.Thread(target=upload) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(outcomes, key=str) == [61, "exists", "exists", "exists"]


def test_a_failure_while_writing_leaves_no_partial_report(store):
    from orvex.reportserver.rows import load_upload, report_rows

    rows = report_rows(load_upload(small_report("broken", tasks=10)))

    class FailingHalfway(list):
        def __iter__(self):
            for index, row in enumerate(list.__iter__(self)):
                if index == len(self) // 2:
                    raise RuntimeError("disk on fire")
                yield row

    rows.nodes = FailingHalfway(rows.nodes)
    with pytest.raises(RuntimeError, match="disk on fire"):
        store.put_report(rows)
    assert store.report_info("broken") is None and store.list_reports()[0] == 0
    store.ingest(small_report("broken"))  # the store goes on working
    assert store.report_info("broken").nodes == 10


_STALL_HALFWAY = """
import sys, time
from orvex.reportserver.rows import load_upload, report_rows
from orvex.reportserver.store import open_store

store = open_store(sys.argv[1])
with open(sys.argv[2], "rb") as file:
    rows = report_rows(load_upload(file))

class StallingHalfway(list):
    def __iter__(self):
        for index, row in enumerate(list.__iter__(self)):
            if index == len(self) // 2:
                print("halfway", flush=True)
                time.sleep(60)
            yield row

rows.nodes = StallingHalfway(rows.nodes)
store.put_report(rows)
"""


def test_a_process_killed_while_writing_leaves_no_partial_report(store_url, tmp_path):
    document = tmp_path / "report.json"
    document.write_bytes(small_report("killed", tasks=50))
    open_store(store_url).close()
    writer = subprocess.Popen([sys.executable, "-c", _STALL_HALFWAY, store_url, str(document)],
                              stdout=subprocess.PIPE, text=True, env=program_env())
    try:
        assert writer.stdout.readline().strip() == "halfway"
    finally:
        writer.send_signal(signal.SIGKILL)
        writer.wait()
        writer.stdout.close()
    with open_store(store_url) as store:
        assert store.report_info("killed") is None
        assert store.node_data("killed", idlist_key([])) is None
        assert raw_count(store_url, "nodes") == 0
        store.ingest(document.read_bytes())
        assert raw_count(store_url, "nodes") == 151


def raw_count(url, table):
    if url.startswith("sqlite:///"):
        import sqlite3

        with sqlite3.connect(url[len("sqlite:///"):]) as conn:
            return conn.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
    import psycopg

    with psycopg.connect(url) as conn:
        return conn.execute(f"SELECT count(*) FROM {table}").fetchone()[0]


def test_reopening_keeps_the_reports_and_a_newer_schema_is_refused(store_url):
    with open_store(store_url) as store:
        store.ingest(small_report("kept"))
    with open_store(store_url) as store:
        assert store.report_info("kept").nodes == 10
        with store._connection() as conn:
            cur = store._backend.cursor(conn)
            cur.execute("UPDATE schema_version SET version = ?", (SCHEMA_VERSION + 1,))
            cur.close()
    with pytest.raises(SchemaError, match=f"version {SCHEMA_VERSION + 1}, newer"):
        open_store(store_url)


def test_a_removed_sqlite_database_makes_the_store_unavailable(tmp_path):
    folder = tmp_path / "db"
    folder.mkdir()
    with open_store(f"sqlite:///{folder}/reports.db") as store:
        store.ingest(small_report("r"))
        shutil.rmtree(folder)
        with pytest.raises(StoreUnavailable, match="unable to open"):
            store.report_info("r")
        folder.mkdir()  # an empty folder holds no database either: none is made afresh
        with pytest.raises(StoreUnavailable):
            store.node_data("r", idlist_key([]))
        assert not (folder / "reports.db").exists()


def test_a_lost_postgresql_server_makes_the_store_unavailable_until_it_is_back():
    try:
        cluster = ThrowawayPostgres(durable=True).start()  # a crash keeps what was committed
    except (ServiceUnavailable, ImportError) as error:
        unavailable(f"no PostgreSQL server can be started here: {error}")
    try:
        with open_store(cluster.url()) as store:
            store.ingest(small_report("r"))
            cluster.kill()
            with pytest.raises(StoreUnavailable, match="unavailable"):
                store.report_info("r")
            with pytest.raises(StoreUnavailable):
                store.ingest(small_report("r2"))
            cluster._start_server()
            assert store.report_info("r").nodes == 10
    finally:
        cluster.stop()


@pytest.mark.parametrize("url, message", [
    ("mysql://host/db", "unknown database URL 'mysql'"),
    ("sqlite://reports.db", "expected sqlite:///PATH"),
    ("sqlite:///:memory:", "a database file that all its connections share"),
])
def test_bad_database_urls_are_refused(url, message):
    with pytest.raises(ValueError, match=message):
        open_store(url)


def test_sqlite_writes_reach_the_database_file_behind_the_upload(tmp_path, sample_json):
    """Uploads return once their transaction is in the write-ahead log; the copy
    into the database file runs after them. Once it has run (at the latest when
    the store closes), the file alone holds every report."""
    import sqlite3

    url = f"sqlite:///{tmp_path}/reports.db"
    with open_store(url) as store:
        nodes = [store.ingest(sample_json).nodes,
                 store.ingest(small_report("second", tasks=30)).nodes]
        assert store._backend.flush(timeout=30)
        shutil.copyfile(tmp_path / "reports.db", tmp_path / "file-alone.db")
        nodes.append(store.ingest(small_report("third", tasks=3)).nodes)
    shutil.copyfile(tmp_path / "reports.db", tmp_path / "after-close.db")
    for name, runs in [("file-alone.db", 2), ("after-close.db", 3)]:
        with sqlite3.connect(tmp_path / name) as conn:
            assert conn.execute("SELECT count(*) FROM reports").fetchone()[0] == runs, name
            assert conn.execute("SELECT count(*) FROM nodes").fetchone()[0] == \
                sum(nodes[:runs]), name
