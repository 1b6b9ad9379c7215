"""The exceptions of the report server, its store and its client.

Each names one outcome the HTTP layer maps to one status, so that the client
can raise the same class again on its side of the wire.
"""

from __future__ import annotations

__all__ = [
    "ReportServerError", "DocumentError", "ReportExists", "ReportNotFound",
    "StoreUnavailable", "StoreFull", "ServerUnreachable", "AuthenticationError", "SchemaError",
]


class ReportServerError(Exception):
    """Base of every error of the report server, its store and its client.

    ``status`` is the HTTP status the error travels as (None for errors that
    never cross the wire)."""

    status: int | None = None


class DocumentError(ReportServerError, ValueError):
    """The uploaded text is not a report document the store can hold (400)."""

    status = 400


class ReportExists(ReportServerError):
    """A report of that run id is stored already and replacing was not asked for (409)."""

    status = 409


class ReportNotFound(ReportServerError, LookupError):
    """No report of that run id is stored (404)."""

    status = 404


class StoreUnavailable(ReportServerError):
    """The report database cannot be reached or used right now (503)."""

    status = 503


class StoreFull(ReportServerError):
    """The report database cannot take more: its disk is full (507).  Reading,
    and deleting while the database can still commit it, go on working."""

    status = 507


class ServerUnreachable(ReportServerError, ConnectionError):
    """The client got no answer from the report server (connection refused, timed out)."""


class AuthenticationError(ReportServerError, PermissionError):
    """The server refused the request's token, or needs one (401), or refuses writing (403)."""

    status = 401


class SchemaError(ReportServerError):
    """The database holds a schema this server cannot use (a newer version)."""
