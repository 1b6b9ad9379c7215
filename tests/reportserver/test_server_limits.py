"""What a client cannot take from the report server, started as ``orvex-report
serve`` on loopback: time (a request's head or body dribbled in), connections
(a few hundred held open), and a full disk, which refuses uploads with 507
while reading and deleting go on."""

import json
import os
import shutil
import socket
import subprocess
import time

import httpx
import pytest

from orvex.reportserver import Client
from orvex.reportserver.errors import StoreFull

from services import ReportServer

WAIT = 60  # seconds a test waits for what the server must do far sooner


def connect(url, head: bytes = b"") -> socket.socket:
    """A connection to the server that has sent ``head`` (at once, so that
    even a slow machine sends it well inside the server's head timeout)."""
    host, port = url.removeprefix("http://").rsplit(":", 1)
    sock = socket.create_connection((host, int(port)), timeout=WAIT)
    if head:
        sock.sendall(head)
    return sock


def answer(sock) -> bytes:
    """What the server sends before it closes the connection."""
    received = b""
    while chunk := sock.recv(65536):
        received += chunk
    return received


def test_stalled_clients_are_cut_off_and_the_server_goes_on_serving(tmp_path, token):
    with ReportServer(f"sqlite:///{tmp_path}/reports.db", "--token-file", token[1],
                      "--header-timeout", "2", "--body-timeout", "2") as running:
        dribbling = [connect(running.url, b"GET /api/reports HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                     for _ in range(150)]
        body = connect(running.url, b"POST /api/reports HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    b"Authorization: Bearer " + token[0].encode() +
                                    b"\r\nContent-Length: 1000\r\n\r\n{")
        idle = [connect(running.url) for _ in range(150)]
        # Three hundred held connections leave the server free for others.
        assert httpx.get(running.url + "/api/reports", timeout=WAIT).status_code == 200
        for sock in idle:
            assert answer(sock) == b""  # closed without a word: a request may be on its way
        for sock in dribbling:
            assert answer(sock).startswith(b"HTTP/1.1 408 ")
        reply = answer(body)
        assert reply.startswith(b"HTTP/1.1 408 ") and b"did not arrive in time" in reply
        for sock in [*idle, *dribbling, body]:
            sock.close()
    assert "Traceback" not in "".join(running.output)


def test_connections_past_the_limit_are_answered_503_until_one_closes(tmp_path):
    with ReportServer(f"sqlite:///{tmp_path}/reports.db", "--max-connections", "5") as running:
        held = [connect(running.url) for _ in range(5)]
        for sock in held:  # each one surely accepted before the next
            sock.sendall(b"GET /api/reports HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            assert sock.recv(65536).startswith(b"HTTP/1.1 200 ")
        extra = connect(running.url)
        assert answer(extra).startswith(b"HTTP/1.1 503 ")
        extra.close()
        held.pop().close()
        deadline = time.monotonic() + WAIT
        while httpx.get(running.url + "/api/reports", timeout=WAIT).status_code != 200:
            assert time.monotonic() < deadline, "the closed connection was never let go"
        for sock in held:
            sock.close()


@pytest.mark.parametrize("option, value, message", [
    ("--header-timeout", "0", "the header timeout must be above 0"),
    ("--max-connections", "-1", "the connection limit must be above 0"),
])
def test_bounds_that_hold_nothing_are_refused(tmp_path, option, value, message):
    server = ReportServer(f"sqlite:///{tmp_path}/reports.db", option, value)
    with pytest.raises(RuntimeError, match=message):
        server.start()


# --- a full disk -----------------------------------------------------------------------------

@pytest.fixture
def small_disk(tmp_path):
    """A 1 MiB tmpfs, where the test can mount one."""
    folder = tmp_path / "small"
    folder.mkdir()
    if os.geteuid() != 0 or not shutil.which("mount"):
        pytest.skip("mounting a tmpfs needs root and mount(8)")
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs",
                              str(folder)], capture_output=True, text=True, env=environment)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.strip()}")
    try:
        yield folder
    finally:
        unmounted = subprocess.run(["umount", str(folder)], capture_output=True, text=True,
                                   env=environment)
        assert unmounted.returncode == 0, unmounted.stderr


def run_of(run_id, tasks):
    return json.dumps({"version": "3.3", "report": {"type": "Runfold", "id": run_id, "tasks": [
        {"type": "Task", "id": f"t{number}", "details": ["x" * 300]} for number in range(tasks)]}})


def test_a_full_disk_refuses_uploads_with_507_and_lets_reports_be_read_and_deleted(
        small_disk, token):
    with ReportServer(f"sqlite:///{small_disk}/reports.db", "--token-file", token[1]) as running:
        with Client(running.url, None, token[0]) as writer:
            writer.upload(run_of("small", 100))
            with pytest.raises(StoreFull, match="disk is full: delete reports or free space"):
                writer.upload(run_of("large", 5000))
            with pytest.raises(StoreFull):  # not a passing fault: no "try again later"
                writer.upload(run_of("large", 5000))
        with Client(running.url, "small", token[0]) as client:
            assert client.info()["nodes"] == 101
            client.delete()
        with Client(running.url, None, token[0]) as writer:
            assert writer.upload(run_of("small-again", 100))["nodes"] == 101
    assert "Traceback" not in "".join(running.output)
