"""Bounds on what slow or idle clients can hold of the server: the time a
request's head may take to arrive, and the number of open connections.  (The
time a body may take is the upload's own bound, in the application.)

uvicorn's HTTP protocol bounds neither: a connection that sends its request
line a byte at a time, or nothing at all, stays open for as long as the
client likes.
"""

from __future__ import annotations

import json
import resource

from uvicorn.protocols.http.httptools_impl import HttpToolsProtocol

__all__ = ["guarded_protocol", "DEFAULT_HEADER_TIMEOUT", "DEFAULT_MAX_CONNECTIONS",
           "ensure_open_files"]

DEFAULT_HEADER_TIMEOUT = 10.0
DEFAULT_MAX_CONNECTIONS = 500

# Files the process needs besides its connections: the database, its log,
# uploads spooled to disk, the interpreter's own.
_FILES_BESIDE_CONNECTIONS = 64


def _response(status: bytes, message: str) -> bytes:
    body = json.dumps({"error": message}).encode()
    return (b"HTTP/1.1 " + status + b"\r\ncontent-type: application/json\r\n"
            b"content-length: " + str(len(body)).encode() + b"\r\nconnection: close\r\n\r\n"
            + body)


_TOO_MANY = _response(b"503 Service Unavailable", "the server has too many open connections; "
                                                  "try again later")
_HEAD_TOO_SLOW = _response(b"408 Request Timeout", "the request's head did not arrive in time")


class _GuardedProtocol(HttpToolsProtocol):
    """uvicorn's protocol, with a deadline for each request's head (from the
    connection's start, or the end of the previous response, to the end of
    the headers) and a refusal of connections past the limit."""

    header_timeout: float = DEFAULT_HEADER_TIMEOUT
    max_connections: int = DEFAULT_MAX_CONNECTIONS

    _head_timer = None
    _head_begun = False

    def connection_made(self, transport) -> None:
        super().connection_made(transport)
        if len(self.connections) > self.max_connections:
            transport.write(_TOO_MANY)
            transport.close()
            return
        self._await_head()

    def connection_lost(self, exc) -> None:
        self._stop_head_timer()
        super().connection_lost(exc)

    def on_message_begin(self) -> None:
        self._head_begun = True
        super().on_message_begin()

    def on_headers_complete(self) -> None:
        self._stop_head_timer()
        super().on_headers_complete()

    def on_response_complete(self) -> None:
        super().on_response_complete()
        # A request parsed while this one ran (pipelined) has its head already.
        if not self.transport.is_closing() and self.cycle.response_complete:
            self._await_head()

    def _await_head(self) -> None:
        self._stop_head_timer()
        self._head_begun = False
        self._head_timer = self.loop.call_later(self.header_timeout, self._head_too_slow)

    def _stop_head_timer(self) -> None:
        if self._head_timer is not None:
            self._head_timer.cancel()
            self._head_timer = None

    def _head_too_slow(self) -> None:
        self._head_timer = None
        if self.transport.is_closing():
            return
        # An idle connection is just closed: a request may be on its way.
        if self._head_begun:
            self.transport.write(_HEAD_TOO_SLOW)
        self.transport.close()


def guarded_protocol(header_timeout: float, max_connections: int) -> type:
    """The protocol class for uvicorn's ``http`` setting, with these bounds."""
    return type("GuardedProtocol", (_GuardedProtocol,),
                {"header_timeout": header_timeout, "max_connections": max_connections})


def ensure_open_files(max_connections: int) -> None:
    """Raises the limit of open files so that ``max_connections`` fit, as far
    as the hard limit allows; ``ValueError`` when they cannot."""
    needed = max_connections + _FILES_BESIDE_CONNECTIONS
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= needed:
        return
    if hard != resource.RLIM_INFINITY and hard < needed:
        raise ValueError(f"--max-connections {max_connections} needs {needed} open files, "
                         f"and this process may open at most {hard}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
