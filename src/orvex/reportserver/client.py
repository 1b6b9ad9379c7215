"""The report server's client: what ``Explorer`` walks, and what a job runner
uploads with.

    from orvex.reporter.explorer import Explorer
    with Client("http://127.0.0.1:8040", "job-4711") as client:
        run = Explorer(client)          # one request per node touched
        first_task = run.tasks[0]

One HTTP connection is kept and reused for every call.  Errors are raised as
the server's own classes: ``ReportNotFound`` for a missing report,
``ServerUnreachable`` when no answer comes, ``AuthenticationError`` for a
refused token; a missing node is None, as the explorer expects.
"""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import IO, Any
from urllib.parse import quote

import httpx

from .errors import (AuthenticationError, DocumentError, ReportExists, ReportNotFound,
                     ReportServerError, ServerUnreachable, StoreFull, StoreUnavailable)

__all__ = ["Client"]

_ERRORS_BY_STATUS = {400: DocumentError, 401: AuthenticationError, 403: AuthenticationError,
                     404: ReportNotFound, 409: ReportExists, 503: StoreUnavailable, 507: StoreFull}


class Client:
    """A client of the report server at ``url`` for the report of run
    ``report_id`` (None for a client that only lists and uploads)."""

    def __init__(self, url: str, report_id: str | None, token: str | None = None, *,
                 timeout: float = 10.0):
        self.url = url.rstrip("/")
        self.report_id = report_id
        headers = {"Accept": "application/json", "User-Agent": "orvex-reportserver-client"}
        if token is not None:
            headers["Authorization"] = f"Bearer {token}"
        self._http = httpx.Client(base_url=self.url, headers=headers, timeout=timeout,
                                  follow_redirects=False, trust_env=False)

    def close(self) -> None:
        self._http.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self) -> str:
        return f"Client({self.url!r}, {self.report_id!r})"

    # --- what the explorer calls ----------------------------------------------------------

    def get_runfold(self) -> dict:
        """The flat map of the report's root."""
        return self._request("GET", self._report_path())

    def get_section(self, id_list) -> dict | None:
        """The flat map of the node at identifier path ``id_list`` (the name the
        explorer passes it by), or None when the report has no node there."""
        params = [("path", str(node_id)) for node_id in id_list]
        try:
            return self._request("GET", self._report_path() + "/node", params=params)
        except ReportNotFound as error:
            if getattr(error, "missing", None) == "node":
                return None
            raise

    # --- the rest of the API --------------------------------------------------------------

    def children(self, idlist=(), *, offset: int = 0, limit: int = 200,
                 failing_only: bool = False) -> dict:
        """One page of what a listing shows of the children of the node at ``idlist``."""
        params = [("path", str(node_id)) for node_id in idlist]
        params += [("offset", str(offset)), ("limit", str(limit)),
                   ("failing", "1" if failing_only else "0")]
        return self._request("GET", self._report_path() + "/children", params=params)

    def info(self) -> dict:
        """The report's own row: run id, times, tally, upload time, size, nodes."""
        return self._request("GET", self._report_path() + "/info")

    def reports(self, *, offset: int = 0, limit: int = 50) -> dict:
        """One page of the stored reports, the latest upload first."""
        return self._request("GET", "/api/reports",
                             params={"offset": str(offset), "limit": str(limit)})

    def upload(self, document: bytes | str | os.PathLike | IO[bytes], *, replace: bool = False,
               series: str | None = None, pin: bool = False, timeout: float = 600.0) -> dict:
        """Uploads a report document: its text, a path to it, or a binary file.
        A file is streamed, not read whole.  ``series`` puts the run in that
        series rather than the one its job file names; ``pin`` keeps it from
        retention.  Returns the stored report's row."""
        params = {"replace": "1"} if replace else {}
        if series is not None:
            params["series"] = series
        if pin:
            params["pin"] = "1"
        params = params or None
        if isinstance(document, os.PathLike):
            with open(document, "rb") as file:
                return self._request("POST", "/api/reports", params=params, content=file,
                                     timeout=timeout)
        return self._request("POST", "/api/reports", params=params, content=document,
                             timeout=timeout)

    def upload_logs(self, folder: str | os.PathLike, *, timeout: float = 600.0) -> list[dict]:
        """Uploads every file of ``folder`` (the job runner's log files, named as
        the report's nodes name them) as a log of the report; each is streamed.
        Returns the stored files' names and sizes."""
        return [self.upload_log(path, timeout=timeout)
                for path in sorted(Path(folder).iterdir()) if path.is_file()]

    def upload_log(self, path: str | os.PathLike, *, timeout: float = 600.0) -> dict:
        """Uploads one log file of the report under its base name, streamed."""
        path = Path(path)
        with open(path, "rb") as file:
            return self._request("PUT", self._report_path() + "/logs/" + quote(path.name, safe=""),
                                 content=file, timeout=timeout)

    def delete(self) -> None:
        """Removes the report."""
        self._request("DELETE", self._report_path())

    # --- history across runs --------------------------------------------------------------

    def series(self) -> list[dict]:
        """Every series with its number of runs and its latest run."""
        return self._request("GET", "/api/series")["series"]

    def history(self, series: str, id_list, *, limit: int = 20) -> list[dict]:
        """The last ``limit`` outcomes of the node at ``id_list`` in ``series``, newest first."""
        params = [("path", str(node_id)) for node_id in id_list] + [("limit", str(limit))]
        return self._request("GET", self._series_path(series, "history"),
                             params=params)["outcomes"]

    def flaky(self, series: str, *, runs: int = 20, min_flips: int = 2,
              limit: int = 100) -> dict:
        """The flaky nodes, new failures and going failures of the last ``runs`` runs."""
        return self._request("GET", self._series_path(series, "flaky"), params={
            "runs": str(runs), "min_flips": str(min_flips), "limit": str(limit)})

    def trend(self, series: str, *, limit: int = 1000) -> list[dict]:
        """Per run of ``series``, oldest first: its tallies and runtime."""
        return self._request("GET", self._series_path(series, "trend"),
                             params={"limit": str(limit)})["runs"]

    def diff(self, a: str, b: str) -> dict:
        """What changed from run ``a`` to run ``b``."""
        return self._request("GET", "/api/diff", params={"a": a, "b": b})

    @staticmethod
    def _series_path(series: str, question: str) -> str:
        return f"/api/series/{quote(series, safe='')}/{question}"

    # --- transport ------------------------------------------------------------------------

    def _report_path(self) -> str:
        if self.report_id is None:
            raise ValueError("this client was made without a report id")
        return "/api/reports/" + quote(str(self.report_id), safe="")

    def _request(self, method: str, path: str, **options) -> Any:
        try:
            response = self._http.request(method, path, **options)
        except httpx.TimeoutException as error:
            raise ServerUnreachable(f"the report server at {self.url} did not answer in "
                                    f"time ({type(error).__name__})") from error
        except httpx.TransportError as error:
            raise ServerUnreachable(f"cannot reach the report server at {self.url}: "
                                    f"{error}") from error
        if response.status_code == 204:
            return None
        body = _body(response)
        if response.is_success:
            return body
        raise self._error(response, body)

    def _error(self, response: httpx.Response, body) -> ReportServerError:
        message = body.get("error") if isinstance(body, dict) else None
        message = message or f"the report server answered {response.status_code}"
        error_class = _ERRORS_BY_STATUS.get(response.status_code, ReportServerError)
        error = error_class(message)
        error.status = response.status_code
        error.missing = body.get("missing") if isinstance(body, dict) else None
        return error


def _body(response: httpx.Response):
    if not response.content:
        return None
    try:
        return json.loads(response.content)
    except ValueError:
        if response.is_success:
            raise ReportServerError(f"the report server sent a body that is not JSON "
                                    f"(status {response.status_code})") from None
        return None
