"""Finding a stored report's nodes, on each database: search by pieces of id,
name and path and by result, and a fullid's identifier path where ids hold
dots; and the two over HTTP."""

import httpx
import pytest

from orvex.reporter.runfold import Runfold
from orvex.reportserver import open_store
from orvex.reportserver.search import parse_query
from orvex.results import Failed, Passed

from services import ReportServer


def odd_ids_run():
    """Ids with dots, LIKE's wildcards and text JSON escapes; testcase "a" is
    renamed and has a description."""
    run = Runfold(id="odd", seq_num=0)
    run.start()
    task = run.add_task(id="v1.2", seq_num=1)
    task.start()
    for number, (case_id, result) in enumerate([("a.b", Failed), ("50%_off", Passed),
                                                ("caf\u00e9 \"x\"", Failed), ("a", Passed)]):
        case = task.add_section(id=case_id, seq_num=number, type="Testcase")
        case.start(description="rebate" if case_id == "a" else None)
        if case_id == "a":
            case.update({"name": "Link Flap"})
        case.add_section(id="b", seq_num=0, type="Step").stop(result=result)
        case.stop(result=result)
    task.stop()
    run.stop(num_tasks=1)
    return run


@pytest.fixture
def store(store_url):
    with open_store(store_url) as opened:
        opened.ingest(odd_ids_run().dump_json())
        yield opened


@pytest.mark.parametrize("terms, paths", [
    ("result:failed", [["v1.2", "a.b"], ["v1.2", "a.b", "b"], ["v1.2", 'caf\u00e9 "x"'],
                       ["v1.2", 'caf\u00e9 "x"', "b"]]),
    ("A.B", [["v1.2", "a", "b"], ["v1.2", "a.b"], ["v1.2", "a.b", "b"]]),  # across ids' dots
    ("2.a", [["v1.2", "a"], ["v1.2", "a", "b"], ["v1.2", "a.b"], ["v1.2", "a.b", "b"]]),
    ("%_", [["v1.2", "50%_off"], ["v1.2", "50%_off", "b"]]),    # wildcards are plain text
    ("_o", [["v1.2", "50%_off"], ["v1.2", "50%_off", "b"]]),
    ("CAF\u00c9 result:passed", []),
    ('\u00e9 "x" result:failed', [["v1.2", 'caf\u00e9 "x"'], ["v1.2", 'caf\u00e9 "x"', "b"]]),
    ("odd", []),                                                 # the run root is no match
    ("FLAP", [["v1.2", "a"]]),                                   # a piece of the name
    ("flap link result:passed", [["v1.2", "a"]]),
    ("rebate", []),                                              # only in the description
    ('"result"', []),                                            # only in the flat map's text
])
def test_search_matches_every_word_in_path_order(store, terms, paths):
    total, hits = store.search("odd", parse_query(terms))
    assert [hit["path"] for hit in hits] == paths and total == len(paths)


def test_search_counts_all_and_lists_up_to_the_limit_and_knows_no_other_report(store):
    total, hits = store.search("odd", parse_query("V1"), limit=2)
    assert total == 9 and [hit["path"] for hit in hits] == [["v1.2"], ["v1.2", "50%_off"]]
    assert hits[0] == {"path": ["v1.2"], "type": "Task", "name": "v1.2", "result": None}
    assert store.search("no-such-run", parse_query("v1")) is None


@pytest.mark.parametrize("fullid, path", [
    ("v1.2.a.b", ["v1.2", "a", "b"]),   # shared with v1.2 / a.b: the first in path order
    ("v1.2.50%_off", ["v1.2", "50%_off"]),
    ("v1.2.a.b.b", ["v1.2", "a.b", "b"]),
    ("v1.2.a", ["v1.2", "a"]),
    ('v1.2.caf\u00e9 "x".b', ["v1.2", 'caf\u00e9 "x"', "b"]),
    ("v1.2", ["v1.2"]),
    ("v1.2.zz", None),
    ("", None),
])
def test_a_fullid_resolves_to_its_identifier_path(store, fullid, path):
    assert store.resolve("odd", fullid) == path


def test_search_and_resolve_over_http(tmp_path):
    report = tmp_path / "odd.json"
    report.write_text(odd_ids_run().dump_json())
    with ReportServer(f"sqlite:///{tmp_path / 'reports.db'}", "--load", str(report)) as server:
        api = server.url + "/api/reports/odd"
        found = httpx.get(api + "/search", params={"q": "result:failed a.b"}).json()
        assert [match["path"] for match in found["matches"]] == [["v1.2", "a.b"], ["v1.2", "a.b", "b"]]
        assert httpx.get(api + "/resolve", params={"fullid": "v1.2.a.b.b"}).json() == \
            {"path": ["v1.2", "a.b", "b"]}
        for url, params, status in [(api + "/search", {"q": "  "}, 400),
                                    (api + "/search", {"q": "x" * 501}, 400),
                                    (server.url + "/api/reports/none/search", {"q": "a"}, 404),
                                    (api + "/resolve", {"fullid": "v1.2.zz"}, 404)]:
            assert httpx.get(url, params=params).status_code == status, (url, params)
