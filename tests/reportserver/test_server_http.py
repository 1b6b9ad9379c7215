"""The report server over real HTTP, started as ``orvex-report serve``: the
explorer walking a remote report, the API's answers and refusals, and the
server's faults (killed during an upload, a lost database)."""

import io
import json
import random
import shutil
import socket
import threading
import time
from urllib.parse import quote

import httpx
import pytest

from orvex.reporter.explorer import Explorer
from orvex.reportserver import Client
from orvex.reportserver.errors import (AuthenticationError, DocumentError, ReportExists,
                                       ReportNotFound, ServerUnreachable, StoreUnavailable)

from conftest import HOSTILE_RUN_ID, expected_flat_map, nodes_with_paths, unavailable
from report_server import ReportServerClient, walk
from services import ReportServer, ServiceUnavailable, ThrowawayPostgres


@pytest.fixture(scope="module")
def server(tmp_path_factory, token, sample_json, hostile_run):
    """A server with writing behind the token and a 2 MB upload limit, holding
    the sample job and the hostile run."""
    db = tmp_path_factory.mktemp("http") / "reports.db"
    with ReportServer(f"sqlite:///{db}", "--token-file", token[1], "--max-upload", "2M",
                      "--allowed-host", "Reports.Example.") as running:
        with Client(running.url, None, token[0]) as writer:
            writer.upload(sample_json)
            writer.upload(hostile_run.dump_json())
        yield running


def counted_client(url, report_id, **options):
    """A Client whose HTTP requests are counted in its ``requests`` list."""
    client = Client(url, report_id, **options)
    client.requests = []
    client._http.event_hooks["request"].append(client.requests.append)
    return client


# --- the explorer over HTTP ------------------------------------------------------------------

@pytest.mark.parametrize("which", ["sample", "hostile"])
def test_the_explorer_walks_a_remote_report_one_request_per_node(server, sample_run, hostile_run,
                                                                 which):
    run = sample_run if which == "sample" else hostile_run
    local, remote = io.StringIO(), io.StringIO()
    walk(Explorer(ReportServerClient(run)), local)
    with counted_client(server.url, run.id) as client:
        walk(Explorer(client), remote)
        nodes = nodes_with_paths(run)
        assert len(client.requests) == len(nodes)
    assert remote.getvalue() == local.getvalue()


def test_each_remote_node_is_the_nodes_flat_map(server, sample_loaded):
    with Client(server.url, sample_loaded.id) as client:
        for path, node in nodes_with_paths(sample_loaded):
            explorer = Explorer(client, list(path))
            assert explorer and explorer._obj == expected_flat_map(node), path


def test_every_uploaded_node_is_served_as_the_to_dict_of_its_tree(store_url, token, sample_run,
                                                                  hostile_run):
    """On each backend: upload a JSON and a YAML document, then fetch every node
    through the API and hold it against ``to_dict`` of the same node of the tree
    the package's loader reads from the document, and for the sample job of the
    tree the job recorded as well."""
    from orvex.reporter import runfold

    uploads = [(sample_run.dump_json(), runfold.load_json, "application/json"),
               (hostile_run.dump_yaml(), runfold.load_yaml, "application/yaml")]
    with ReportServer(store_url, "--token-file", token[1]) as running:
        for text, load, media_type in uploads:
            response = api(running, "POST", "/api/reports", token[0], content=text.encode(),
                           headers={"Content-Type": media_type})
            assert response.status_code == 201, response.text
            tree = load(text)
            nodes = nodes_with_paths(tree)
            assert response.json()["nodes"] == len(nodes)
            for path, node in nodes:
                served = api(running, "GET", f"/api/reports/{quote(tree.id, safe='')}/node",
                             params=[("path", node_id) for node_id in path])
                assert served.status_code == 200, (path, served.text)
                assert served.json() == expected_flat_map(node), path
        for path, node in nodes_with_paths(sample_run):
            expected = expected_flat_map(node)
            if isinstance(node, runfold.Section):
                expected["logfile"] = None  # the one field the JSON document does not hold
            served = api(running, "GET", "/api/reports/job-4711/node",
                         params=[("path", node_id) for node_id in path])
            assert served.json() == expected, path


def test_a_missing_node_is_a_false_explorer_and_a_missing_report_an_error(server):
    with Client(server.url, "job-4711") as client:
        assert client.get_section(id_list=["bgp_basic", "nope"]) is None
        assert not Explorer(client, ["nope"])
    with Client(server.url, "no-such-run") as client:
        with pytest.raises(ReportNotFound, match="no report of run 'no-such-run'"):
            Explorer(client)
        with pytest.raises(ReportNotFound):
            client.get_section(id_list=["t1"])


def test_a_short_concurrent_walk_has_no_errors(server, sample_run):
    # Eight clients at once, each walking a fixed number of random paths from the
    # root to a leaf: every walk ends at a leaf, however slow the machine.
    walks, start = 12, threading.Barrier(8)
    reached, errors = [], []

    def walker(seed):
        rng = random.Random(seed)
        try:
            with Client(server.url, sample_run.id) as client:
                start.wait()
                for _ in range(walks):
                    node = Explorer(client)
                    children = node.tasks
                    while children:
                        node = children[rng.randrange(len(children))]
                        children = node.sections
                    reached.append(node.id)
        except Exception as error:  # noqa: BLE001 - counted, then reported
            errors.append(error)

    threads = [threading.Thread(target=walker, args=(seed,)) for seed in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    leaves = {node.id for _, node in nodes_with_paths(sample_run)
              if not (getattr(node, "tasks", None) or getattr(node, "sections", None))}
    assert errors == [] and len(reached) == 8 * walks and set(reached) <= leaves


# --- the API ---------------------------------------------------------------------------------

def api(server, method, path, token=None, **options):
    headers = options.pop("headers", {})
    if token is not None:
        headers["Authorization"] = f"Bearer {token}"
    return httpx.request(method, server.url + path, headers=headers, timeout=30, **options)


DOCUMENT = json.dumps({"version": "3.3", "report": {"type": "Runfold", "id": "api-run",
                                                    "tasks": [{"type": "Task", "id": "t"}]}})


def test_writing_needs_the_token(server, token):
    for headers in ({}, {"Authorization": "Bearer wrong-token-wrong-token"},
                    {"Authorization": f"Basic {token[0]}"},
                    {"Authorization": f"Bearer {token[0]}x"}):
        response = api(server, "POST", "/api/reports", content=DOCUMENT, headers=headers)
        assert response.status_code == 401, headers
        assert response.headers["www-authenticate"].startswith("Bearer")
        assert "bearer token" in response.json()["error"]
        assert api(server, "DELETE", "/api/reports/job-4711", headers=headers).status_code == 401
    assert api(server, "GET", "/api/reports/api-run").status_code == 404


def test_upload_replace_and_delete(server, token):
    key = token[0]
    created = api(server, "POST", "/api/reports", key, content=DOCUMENT)
    assert created.status_code == 201 and created.json()["nodes"] == 2
    assert created.headers["location"] == "/api/reports/api-run"
    again = api(server, "POST", "/api/reports", key, content=DOCUMENT)
    assert again.status_code == 409 and "stored already" in again.json()["error"]
    yaml_text = ("version: '3.3'\nreport:\n  type: Runfold\n  id: api-run\n  tasks:\n"
                 "    - {type: Task, id: t}\n    - {type: Task, id: u}\n")
    replaced = api(server, "POST", "/api/reports?replace=1", key, content=yaml_text,
                   headers={"Content-Type": "application/yaml"})
    assert replaced.status_code == 201 and replaced.json()["nodes"] == 3
    assert api(server, "GET", "/api/reports/api-run").json()["tasks"] == ["t", "u"]
    assert api(server, "DELETE", "/api/reports/api-run", key).status_code == 204
    gone = api(server, "DELETE", "/api/reports/api-run", key)
    assert gone.status_code == 404 and gone.json()["missing"] == "report"


@pytest.mark.parametrize("body, message", [
    (b"", "the upload is empty"),
    (b'{"version": "3.3", "report": {"id": "x",}}', "not a JSON report document"),
    (b'{"version": "3.3", "report": {"type": "Runfold", "tasks": []}}', 'has no "id"'),
    (b'{"version": "3.3", "report": {"type": "Runfold", "id": true}}', "no usable id"),
    (b"just: [a, yaml, list", "not a YAML report document"),
    (b"\x89PNG\r\n\x1a\n\x00\x00", "not a"),
    (b'<?xml version="1.0"?>\n<testsuites tests="0"/>\n', "JUnit XML is not a report document this tool reads"),
])
def test_a_corrupt_document_is_refused_with_400_and_the_reason(server, token, body, message):
    response = api(server, "POST", "/api/reports", token[0], content=body)
    assert response.status_code == 400 and message in response.json()["error"]


def test_the_client_streams_a_document_from_its_path(server, token, tmp_path):
    document = tmp_path / "report.yaml"
    document.write_text("version: '3.3'\nreport:\n  type: Runfold\n  id: from-a-file\n"
                        "  tasks: [{type: Task, id: t}]\n")
    with Client(server.url, "from-a-file", token[0]) as client:
        assert client.upload(document)["size"] == document.stat().st_size
        assert Explorer(client).tasks[0].id == "t"
        client.delete()
        with pytest.raises(ReportNotFound):
            client.info()


def test_the_client_raises_the_servers_refusals(server, token, sample_json):
    with Client(server.url, None, token[0]) as writer:
        with pytest.raises(ReportExists):
            writer.upload(sample_json)
        with pytest.raises(DocumentError, match="not a report document"):
            writer.upload(b"[1, 2]")
    with Client(server.url, None, "not-the-token-at-all") as stranger:
        with pytest.raises(AuthenticationError, match="not valid"):
            stranger.upload(sample_json, replace=True)


def one_task_run(run_id, task_id="t"):
    return json.dumps({"version": "3.3", "report": {"type": "Runfold", "id": run_id,
                                                    "tasks": [{"type": "Task", "id": task_id}]}})


def page_quote(text):
    """What the page's encodeURIComponent makes of a run id."""
    return quote(text, safe="-_.!~*'()")


def test_every_run_id_is_reached_at_its_own_address_and_nowhere_else(server, token):
    # Each id looks like another run's address once its "/" is decoded.
    run_ids = ["a", "a/node", "a/info", "a/children", "a/", "x/..", "x/.", "/", "%2F", "a b?c#d"]
    with Client(server.url, None, token[0]) as writer:
        for number, run_id in enumerate(run_ids):
            writer.upload(one_task_run(run_id, f"task{number}"))
    try:
        for number, run_id in enumerate(run_ids):
            with Client(server.url, run_id) as client:
                assert client.get_runfold()["tasks"] == [f"task{number}"], run_id
                assert client.info()["run_id"] == run_id
                assert client.get_section([f"task{number}"])["id"] == f"task{number}"
                assert client.children()["children"][0]["id"] == f"task{number}"
            page_url = "/api/reports/" + page_quote(run_id)
            assert api(server, "GET", page_url).json()["tasks"] == [f"task{number}"], run_id
            assert api(server, "GET", page_url + "/info").json()["run_id"] == run_id
    finally:
        for run_id in run_ids:
            with Client(server.url, run_id, token[0]) as client:
                client.delete()


@pytest.mark.parametrize("run_id", ["", ".", ".."])
def test_a_run_id_no_address_can_reach_is_refused(server, token, run_id):
    response = api(server, "POST", "/api/reports", token[0], content=one_task_run(run_id))
    assert response.status_code == 400
    assert response.json()["error"] == (f"the run id {run_id!r} cannot be stored: no address "
                                        "could reach its report")


@pytest.mark.parametrize("host, status", [
    ("127.0.0.1:{port}", 200), ("localhost", 200), ("LOCALHOST.:{port}", 200),
    ("ui.localhost:{port}", 200), ("[::1]:{port}", 200), ("10.1.2.3", 200),
    ("reports.example", 200),              # the server's --allowed-host
    ("evil.example", 400), ("localhost.evil.example:{port}", 400),
    ("127.0.0.1.evil.example", 400), ("", 400),
])
def test_only_the_hosts_the_server_answers_to_are_served(server, host, status):
    port = server.url.rsplit(":", 1)[1]
    response = api(server, "GET", "/api/reports/job-4711", headers={"Host": host.format(port=port)})
    assert response.status_code == status, host
    if status == 400:
        assert "does not answer to the host" in response.json()["error"]
        assert "--allowed-host" in response.json()["error"]
        assert "tasks" not in response.text
        assert response.headers["content-security-policy"]


@pytest.mark.parametrize("path, message", [
    ("/api/reports?offset=-1", "offset must be from 0 to 2147483647, not -1"),
    ("/api/reports?limit=abc", "limit must be an integer"),
    ("/api/reports?limit=100000", "limit must be from 1 to 500"),
    ("/api/reports?offset=99999999999999999999", "offset must be from 0 to 2147483647"),
    ("/api/reports/job-4711/children?limit=0", "limit must be from 1 to 1000"),
])
def test_bad_paging_parameters_are_400(server, path, message):
    response = api(server, "GET", path)
    assert response.status_code == 400 and message in response.json()["error"]


def test_paths_that_do_not_exist_are_404(server):
    for path, missing in [("/api/reports/job-4711/node?path=bgp_basic&path=nope", "node"),
                          ("/api/reports/job-4711/children?path=nope", "node"),
                          ("/api/reports/nope/node?path=bgp_basic", "report"),
                          ("/api/reports/nope/info", "report"),
                          ("/api/reports/nope", "report")]:
        response = api(server, "GET", path)
        assert response.status_code == 404 and response.json()["missing"] == missing, path
    assert api(server, "GET", "/no/such/page").status_code == 404


def test_lists_and_children_answer_in_pages(server):
    listing = api(server, "GET", "/api/reports?limit=1").json()
    assert listing["total"] == 2 and len(listing["reports"]) == 1
    assert {info["run_id"] for info in api(server, "GET", "/api/reports").json()["reports"]} == \
        {"job-4711", HOSTILE_RUN_ID}
    children = api(server, "GET", "/api/reports/job-4711/children?path=bgp_basic&failing=1").json()
    assert children["total"] == 1 and children["children"][0]["id"] == "tc3"
    # a tally that counts something is listed; the plugin's empty one is not
    tasks = api(server, "GET", "/api/reports/job-4711/children").json()["children"]
    summaries = {brief["id"]: brief["summary"] for brief in tasks}
    assert summaries["health-monitor"] is None and summaries["bgp_basic"]["failed"] == 1
    info = api(server, "GET", "/api/reports/job-4711/info").json()
    assert info["nodes"] == 47 and info["summary"]["failed"] == 1


def test_uploads_past_the_limit_are_refused_while_they_stream(server, token):
    big = b" " * (3 * 1024 * 1024)
    declared = api(server, "POST", "/api/reports", token[0], content=big)
    assert declared.status_code == 413
    assert "larger than the 2097152 bytes" in declared.json()["error"]

    def chunks():  # no Content-Length: the server counts as the body arrives
        for _ in range(48):
            yield b" " * 65536

    streamed = api(server, "POST", "/api/reports", token[0], content=chunks())
    assert streamed.status_code == 413
    assert api(server, "GET", "/api/reports/job-4711").status_code == 200


def test_every_response_carries_a_policy_that_forbids_inline_script(server):
    for path in ("/", "/reports/job-4711", "/static/report.js", "/api/reports", "/api/nope"):
        headers = api(server, "GET", path).headers
        policy = dict(part.strip().split(" ", 1) for part in
                      headers["content-security-policy"].split(";"))
        assert policy["default-src"] == "'none'" and policy["script-src"] == "'self'", path
        assert "unsafe" not in headers["content-security-policy"]
        assert headers["x-content-type-options"] == "nosniff"


def test_page_shells_hold_no_report_data(server):
    shell = api(server, "GET", "/reports/job-4711")
    assert shell.status_code == 200 and shell.headers["content-type"].startswith("text/html")
    assert "job-4711" not in shell.text and "<script src=\"/static/report.js\"" in shell.text
    assert "<script>" not in shell.text and "style=" not in shell.text


def test_the_openapi_description_names_every_endpoint(server):
    schema = api(server, "GET", "/api/openapi.json").json()
    assert schema["openapi"].startswith("3.")
    assert set(schema["paths"]) == {"/api/reports", "/api/reports/{report_id}",
                                    "/api/reports/{report_id}/node",
                                    "/api/reports/{report_id}/children",
                                    "/api/reports/{report_id}/info",
                                    "/api/reports/{report_id}/search",
                                    "/api/reports/{report_id}/resolve",
                                    "/api/reports/{report_id}/log",
                                    "/api/reports/{report_id}/logs/{name}", "/api/series",
                                    "/api/series/{series}/history", "/api/series/{series}/flaky",
                                    "/api/series/{series}/trend", "/api/diff", "/api/badges"}
    assert set(schema["paths"]["/api/reports"]) == {"get", "post"}


def test_reading_can_require_the_token(tmp_path, token, sample_json):
    db = tmp_path / "reports.db"
    with ReportServer(f"sqlite:///{db}", "--token-file", token[1], "--read-token") as running:
        with Client(running.url, None, token[0]) as writer:
            writer.upload(sample_json)
        with Client(running.url, "job-4711") as anonymous:
            with pytest.raises(AuthenticationError):
                anonymous.get_runfold()
        with Client(running.url, "job-4711", token[0]) as reader:
            assert Explorer(reader).tasks == ["health-monitor", "bgp_basic", "ospf_neighbors",
                                               "interfaces"]
        assert httpx.get(running.url + "/reports/job-4711").status_code == 200  # the shell


def test_a_server_without_token_serves_its_loaded_reports_and_refuses_writing(tmp_path,
                                                                              sample_json):
    document = tmp_path / "report.json"
    document.write_bytes(sample_json)
    with ReportServer(f"sqlite:///{tmp_path}/reports.db", "--load", str(document)) as running:
        assert running.process.stdout.readline().strip() == \
            f"report job-4711: {running.url}/reports/job-4711"
        with Client(running.url, "job-4711", "any-token-at-all-here") as client:
            assert Explorer(client).id == "job-4711"
            with pytest.raises(AuthenticationError, match="writing is disabled"):
                client.upload(sample_json, replace=True)


# --- the client's own errors -----------------------------------------------------------------

def test_an_unreachable_server_is_a_clear_error():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    with Client(f"http://127.0.0.1:{port}", "job") as client:
        with pytest.raises(ServerUnreachable, match=f"cannot reach the report server at "
                                                     f"http://127.0.0.1:{port}"):
            Explorer(client)
    with socket.socket() as silent:  # accepts connections, never answers
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        with Client(f"http://127.0.0.1:{silent.getsockname()[1]}", "job", timeout=0.3) as client:
            with pytest.raises(ServerUnreachable, match="did not answer in time"):
                client.get_runfold()


# --- faults ----------------------------------------------------------------------------------

def medium_document():
    """A report of a few thousand nodes, so that storing it takes a while."""
    tasks = [{"id": f"t{t}", "type": "Task", "sections": [
        {"id": f"tc{c}", "type": "Testcase", "details": ["x" * 200],
         "sections": [{"id": f"s{s}", "type": "Step", "result": {"value": "passed"}}
                      for s in range(4)]} for c in range(250)]} for t in range(8)]
    return json.dumps({"version": "3.3", "report": {"id": "big", "type": "Runfold",
                                                    "tasks": tasks}}).encode()


def test_a_server_killed_during_uploads_leaves_each_report_absent_or_whole(tmp_path, token):
    # First killed while half the upload has streamed in (so "absent"), then at two
    # moments of a whole upload, where either outcome is sound.
    document = medium_document()
    nodes = 1 + 8 * (1 + 250 * 5)
    db = f"sqlite:///{tmp_path}/reports.db"
    seen = []
    for delay in (None, 0.2, 0.6):
        running = ReportServer(db, "--token-file", token[1]).start()
        halfway, killed = threading.Event(), threading.Event()

        def upload(url=running.url, body=document if delay else
                   halted_halfway(document, halfway, killed)):
            try:
                with Client(url, None, token[0]) as writer:
                    writer.upload(body, replace=True)
            except Exception:  # noqa: BLE001 - the server is killed under it
                pass

        uploader = threading.Thread(target=upload)
        uploader.start()
        if delay:
            time.sleep(delay)
        else:
            halfway.wait()
        running.kill()
        killed.set()
        uploader.join()
        with ReportServer(db) as restarted, Client(restarted.url, "big") as reader:
            try:
                stored = reader.info()
            except ReportNotFound:
                seen.append("absent")
                continue
            assert stored["nodes"] == nodes
            assert reader.get_section(id_list=["t7", "tc249", "s3"])["id"] == "s3"
            seen.append("whole")
    assert seen[0] == "absent"  # the upload cut off while it streamed


def halted_halfway(document, halfway, go_on):
    """The document in chunks that stop at its middle until `go_on` is set."""
    middle = len(document) // 2
    for start in range(0, middle, 65536):
        yield document[start:min(start + 65536, middle)]
    halfway.set()
    go_on.wait()
    yield document[middle:]


def test_a_lost_sqlite_database_answers_503(tmp_path, sample_json):
    folder = tmp_path / "db"
    folder.mkdir()
    document = tmp_path / "report.json"
    document.write_bytes(sample_json)
    with ReportServer(f"sqlite:///{folder}/reports.db", "--load", str(document)) as running:
        assert httpx.get(running.url + "/api/reports/job-4711").status_code == 200
        shutil.rmtree(folder)
        for path in ("/api/reports", "/api/reports/job-4711", "/api/reports/job-4711/node?path=x"):
            response = httpx.get(running.url + path)
            assert response.status_code == 503, path
            assert response.json() == {"error": "the report database is unavailable; "
                                                "try again later"}
            assert response.headers["retry-after"] == "5"
        assert httpx.get(running.url + "/").status_code == 200
    assert "Traceback" not in "".join(running.output)


def test_a_lost_postgresql_database_answers_503(sample_json, tmp_path):
    try:
        cluster = ThrowawayPostgres().start()
    except (ServiceUnavailable, ImportError) as error:
        unavailable(f"no PostgreSQL server can be started here: {error}")
    document = tmp_path / "report.json"
    document.write_bytes(sample_json)
    try:
        with ReportServer(cluster.url(), "--load", str(document)) as running:
            with Client(running.url, "job-4711") as client:
                assert Explorer(client).tasks[1].id == "bgp_basic"
                cluster.kill()
                response = httpx.get(running.url + "/api/reports/job-4711/node?path=bgp_basic")
                assert response.status_code == 503 and "unavailable" in response.json()["error"]
                with pytest.raises(StoreUnavailable):
                    Explorer(client)
        assert "Traceback" not in "".join(running.output)
    finally:
        cluster.stop()
