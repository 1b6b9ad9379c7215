"""The API's history endpoints: the series, a node's history, flaky tests, the
trend of a series, the diff of two runs and the badges of a report page; and
the page of the diff of two runs (``/diff?a=RUN&b=RUN``)."""

from __future__ import annotations

from starlette.requests import Request
from starlette.responses import HTMLResponse, Response
from starlette.routing import Route

from . import history, page
from .app import _HTTPError, _int_param, _json
from .rows import idlist_key

__all__ = ["history_routes"]


class _HistoryAPI:
    def __init__(self, api):
        self.api = api   # the report API: access checks, reading, errors

    async def _ask(self, request: Request, question, *args):
        self.api._check_read(request)
        try:
            return await self.api._read(self.api.store.ask, question, *args)
        except history.NoSuchSeries as missing:
            raise _HTTPError(404, f"no series {missing.args[0]!r}", missing="series") from None
        except history.NoSuchRun as missing:
            raise _HTTPError(404, f"no report of run {missing.args[0]!r}",
                             missing="report") from None

    async def series(self, request: Request) -> Response:
        """
        summary: Every series (the runs of one job), with its number of runs and its latest run
        responses:
          200: {description: "series: name (series), runs, latest (run id), latest_uploaded"}
        """
        return _json({"series": await self._ask(request, history.list_series)})

    async def node_history(self, request: Request) -> Response:
        """
        summary: A node's last outcomes in its series, newest first
        parameters:
          - {name: series, in: path, required: true, schema: {type: string}}
          - {name: path, in: query, description: "the node's identifier path, one id per parameter", schema: {type: array, items: {type: string}}, style: form, explode: true}
          - {name: limit, in: query, schema: {type: integer, minimum: 1, maximum: 1000, default: 20}}
        responses:
          200: {description: "series, path and outcomes: run_id, uploaded, starttime, result, runtime, fingerprint (16 hex digits, failing results only)"}
          404: {description: "no such series (missing: series) or no node at that path in it (missing: node)"}
        """
        series = request.path_params["series"]
        path = request.query_params.getlist("path")
        limit = _int_param(request, "limit", history.DEFAULT_HISTORY, 1, history.MAX_HISTORY)
        found = await self._ask(request, history.ask_history, series, idlist_key(path), limit)
        if found is None:
            raise _HTTPError(404, f"no node at {'.'.join(path) or '(root)'} in series "
                                  f"{series!r}", missing="node")
        return _json({"series": series, "path": path, "outcomes": found})

    async def flaky(self, request: Request) -> Response:
        """
        summary: "Flaky tests: nodes whose result turned between pass and fail at least min_flips times in the last runs, by flip rate; new failures; failures that go on"
        parameters:
          - {name: series, in: path, required: true, schema: {type: string}}
          - {name: runs, in: query, description: "how many of the latest runs are judged", schema: {type: integer, minimum: 2, maximum: 1000, default: 20}}
          - {name: min_flips, in: query, schema: {type: integer, minimum: 1, default: 2}}
          - {name: limit, in: query, schema: {type: integer, minimum: 1, maximum: 1000, default: 100}}
        responses:
          200: {description: "runs, min_flips; flaky: path, flips, outcomes, flip_rate, failing_now; new_failures (failing in the latest run, passing in every earlier one): path; still_failing: path, since (the run the failure began in)"}
          404: {description: no such series}
        """
        runs = _int_param(request, "runs", history.DEFAULT_FLAKY_RUNS, 2,
                          history.MAX_FLAKY_RUNS)
        flips = _int_param(request, "min_flips", history.DEFAULT_FLAKY_FLIPS, 1)
        limit = _int_param(request, "limit", 100, 1, 1000)
        answer = await self._ask(request, history.ask_flaky, request.path_params["series"],
                                 runs, flips, limit)
        return _json({"series": request.path_params["series"], **answer})

    async def trend(self, request: Request) -> Response:
        """
        summary: Per run of a series, oldest first, its tallies and runtime
        parameters:
          - {name: series, in: path, required: true, schema: {type: string}}
          - {name: limit, in: query, description: "how many of the latest runs", schema: {type: integer, minimum: 1, maximum: 10000, default: 1000}}
        responses:
          200: {description: "series and runs: run_id, uploaded, starttime, summary (the run's tally), runtime"}
          404: {description: no such series}
        """
        limit = _int_param(request, "limit", 1000, 1, 10000)
        runs = await self._ask(request, history.ask_trend, request.path_params["series"], limit)
        return _json({"series": request.path_params["series"], "runs": runs})

    async def diff(self, request: Request) -> Response:
        """
        summary: What changed from run a to run b
        parameters:
          - {name: a, in: query, required: true, schema: {type: string}}
          - {name: b, in: query, required: true, schema: {type: string}}
        responses:
          200: {description: "a, b (run_id, series) and lists of path, before, after (result, runtime, fingerprint): newly_failing, fixed, still_failing_same, still_failing_different, added, removed, slower (runtime grew 1.5 times and by 1 s or more)"}
          400: {description: a or b missing}
          404: {description: no report of one of the runs}
        """
        a, b = request.query_params.get("a"), request.query_params.get("b")
        if not a or not b:
            raise _HTTPError(400, "name the two runs: ?a=RUN&b=RUN")
        return _json(await self._ask(request, history.ask_diff, a, b))

    async def badges(self, request: Request) -> Response:
        """
        summary: "For each failed node of a run: its last outcomes in the series up to that run, and a badge: new or flaky"
        parameters:
          - {name: run, in: query, required: true, schema: {type: string}}
        responses:
          200: {description: "series and nodes: path, badge (new, flaky or null), strip (run_id, result; newest first)"}
          404: {description: no such report}
        """
        run_id = request.query_params.get("run")
        if not run_id:
            raise _HTTPError(400, "name the run: ?run=RUN")
        return _json(await self._ask(request, history.ask_badges, run_id,
                                     history.DEFAULT_FLAKY_RUNS, history.DEFAULT_FLAKY_FLIPS,
                                     20, 500))


async def _diff_page(request: Request) -> Response:
    return HTMLResponse(page.server_page("diff"), headers={"Cache-Control": "no-cache"})


def history_routes(api) -> list[Route]:
    endpoints = _HistoryAPI(api)
    return [
        Route("/diff", _diff_page, methods=["GET"], include_in_schema=False),
        Route("/api/series", endpoints.series, methods=["GET"]),
        Route("/api/series/{series}/history", endpoints.node_history, methods=["GET"]),
        Route("/api/series/{series}/flaky", endpoints.flaky, methods=["GET"]),
        Route("/api/series/{series}/trend", endpoints.trend, methods=["GET"]),
        Route("/api/diff", endpoints.diff, methods=["GET"]),
        Route("/api/badges", endpoints.badges, methods=["GET"]),
    ]
