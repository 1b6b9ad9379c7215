"""Running the report server: open the store, store any documents given, then
serve the application with uvicorn until interrupted."""

from __future__ import annotations

import ipaddress
import os
import socket
import sys
from collections.abc import Sequence
from typing import TextIO
from urllib.parse import quote

import uvicorn

from .app import DEFAULT_BODY_TIMEOUT, DEFAULT_MAX_UPLOAD, create_app
from .connections import (DEFAULT_HEADER_TIMEOUT, DEFAULT_MAX_CONNECTIONS, ensure_open_files,
                          guarded_protocol)
from .auth import read_token_file
from .retention import Retention
from .store import open_store

__all__ = ["serve"]


def serve(*, db: str, host: str = "127.0.0.1", port: int = 8040, token_file: str | None = None,
          read_token: bool = False, max_upload: int = DEFAULT_MAX_UPLOAD,
          allowed_hosts: Sequence[str] = (), header_timeout: float = DEFAULT_HEADER_TIMEOUT,
          body_timeout: float = DEFAULT_BODY_TIMEOUT,
          max_connections: int = DEFAULT_MAX_CONNECTIONS, load: Sequence[str] = (),
          out: TextIO = sys.stdout, err: TextIO = sys.stderr,
          keep_runs: int | None = None, keep_days: float | None = None) -> int:
    """Serves the store at ``db`` on ``host``:``port`` (0: any free port) until
    interrupted.  ``load`` names documents to store first, each replacing a
    stored report of its run id.  The server answers to the loopback names,
    ``host`` and ``allowed_hosts``.  A request's head must arrive within
    ``header_timeout`` seconds, an upload's body within ``body_timeout``
    seconds and one more for every 64 KiB; at most ``max_connections`` are
    open at once.  ``keep_runs`` / ``keep_days`` is how much of each series
    retention keeps (None: everything).  The first line printed names the
    address."""
    token = None
    if token_file is not None:
        token, warnings = read_token_file(token_file)
        for warning in warnings:
            print(f"orvex-report: warning: {warning}", file=err)
    elif read_token:
        raise ValueError("--read-token needs the token: give --token-file too")

    for name, value in (("header timeout", header_timeout), ("body timeout", body_timeout),
                        ("connection limit", max_connections)):
        if not value > 0:
            raise ValueError(f"the {name} must be above 0, not {value}")
    ensure_open_files(max_connections)
    store = open_store(db)
    retention = None
    try:
        if store.url_has_password:
            print("orvex-report: warning: the database URL holds a password, which other "
                  "users can read in the process list; use a passfile= parameter or "
                  "PGPASSFILE instead", file=err)
        loaded = []
        for path in load:
            with open(path, "rb") as document:
                loaded.append(store.ingest(document, replace=True, size=os.path.getsize(path)))
        app = create_app(store, token=token, read_token=read_token, max_upload=max_upload,
                         body_timeout=body_timeout, allowed_hosts=[host, *allowed_hosts])
        sock, address = _listen(host, port)
        if not address.is_loopback:
            print(f"orvex-report: warning: listening on {address}, which other machines can "
                  "reach" + ("" if read_token else "; reading needs no token"), file=err)
        base = _base_url(address, sock.getsockname()[1])
        print(f"orvex-report: serving {store.description} at {base}/", file=out, flush=True)
        for info in loaded:
            print(f"  report {info.run_id}: {base}/reports/{quote(info.run_id, safe='')}",
                  file=out, flush=True)
        config = uvicorn.Config(app, log_level="warning", access_log=False, server_header=False,
                                lifespan="off", timeout_graceful_shutdown=5,
                                http=guarded_protocol(header_timeout, max_connections))
        if keep_runs is not None or keep_days is not None:
            retention = Retention(store, keep_runs, keep_days).start()
        uvicorn.Server(config).run(sockets=[sock])
    finally:
        if retention is not None:
            retention.close()
        store.close()
    return 0


def _listen(host: str, port: int):
    family, kind, proto, _, sockaddr = socket.getaddrinfo(
        host, port, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)[0]
    sock = socket.socket(family, kind, proto)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(sockaddr)
        sock.listen(1024)
    except BaseException:
        sock.close()
        raise
    sock.set_inheritable(True)
    return sock, ipaddress.ip_address(sockaddr[0].split("%", 1)[0])


def _base_url(address, port: int) -> str:
    host = f"[{address}]" if address.version == 6 else str(address)
    return f"http://{host}:{port}"
