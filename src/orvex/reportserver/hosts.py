"""The names the server answers to.

A web page whose name its owner makes resolve to 127.0.0.1 reaches a loopback
server as its own origin, so the browser lets it read the answers; only the
Host header tells such a request from a real one.  The server answers to
loopback names, to the name or address it was started on, to the names it was
told to allow, and to any IP address (a page's origin is never an address it
cannot choose, so an address cannot be rebound); every other request is
refused with 400.
"""

from __future__ import annotations

import ipaddress
import json
from collections.abc import Iterable

__all__ = ["AllowedHosts", "LOOPBACK_NAMES"]

LOOPBACK_NAMES = ("localhost",)


def _name_of(host: str) -> str:
    """The host part of a Host header, without its port, lower-cased and
    without a trailing dot; an IPv6 address keeps no brackets."""
    host = host.strip().lower()
    if host.startswith("["):
        end = host.find("]")
        return host[1:end] if end > 0 else host
    if host.count(":") == 1:
        host = host.rsplit(":", 1)[0]
    return host.rstrip(".")


def _is_address(name: str) -> bool:
    try:
        ipaddress.ip_address(name.split("%", 1)[0])
    except ValueError:
        return False
    return True


class AllowedHosts:
    """An ASGI middleware that refuses requests whose Host header names a host
    outside ``names`` (beside the loopback names and every address)."""

    def __init__(self, app, names: Iterable[str] = ()):
        self.app = app
        self.names = frozenset({*LOOPBACK_NAMES, *(_name_of(name) for name in names)})

    def allows(self, host: str) -> bool:
        name = _name_of(host)
        return (name in self.names or name.endswith(".localhost") or _is_address(name))

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        host = next((value for key, value in scope["headers"] if key == b"host"), None)
        text = None if host is None else host.decode("latin-1")
        if text is not None and self.allows(text):
            return await self.app(scope, receive, send)
        message = ("the request names no host" if text is None else
                   f"this server does not answer to the host {_name_of(text)!r}; "
                   "start it with --allowed-host to add a name")
        body = json.dumps({"error": message}).encode()
        await send({"type": "http.response.start", "status": 400,
                    "headers": [(b"content-type", b"application/json"),
                                (b"content-length", str(len(body)).encode())]})
        await send({"type": "http.response.body", "body": body})
