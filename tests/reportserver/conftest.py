"""Fixtures of the report-server tests: sample reports, the two store backends,
a throwaway PostgreSQL cluster and a headless Chromium.

A service that cannot be had skips the tests that need it, with the reason;
with ORVEX_REQUIRE_SERVICES=1 (as CI sets it) it fails them instead, so that a
missing database or browser cannot pass for a green run.
"""

from __future__ import annotations

import json
import os
import secrets
import sys

import pytest

from orvex.reporter import runfold
from orvex.results import TestResult

from services import (REPO_ROOT, ServiceUnavailable, ThrowawayPostgres, chromium_executable,
                      service_env, without_sanitizer_variables)

sys.path.insert(0, str(REPO_ROOT / "examples"))

import sample_job  # noqa: E402

REQUIRE_SERVICES = os.environ.get("ORVEX_REQUIRE_SERVICES") == "1"


def unavailable(reason: str):
    if REQUIRE_SERVICES:
        pytest.fail(f"{reason} (ORVEX_REQUIRE_SERVICES=1)")
    pytest.skip(reason)


# --- reports ---------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def token(tmp_path_factory):
    """A fresh bearer token and the path of the file that holds it, as
    `orvex-report serve --token-file` reads it."""
    path = tmp_path_factory.mktemp("token") / "token"
    value = secrets.token_urlsafe(24)
    path.write_text(value + "\n")
    path.chmod(0o600)
    return value, str(path)


@pytest.fixture(scope="session")
def sample_run(tmp_path_factory):
    """The README's sample job: three scripts, one failed and one errored testcase."""
    return sample_job.record_job(str(tmp_path_factory.mktemp("sample-logs")))


@pytest.fixture(scope="session")
def sample_json(sample_run) -> bytes:
    return sample_run.dump_json().encode()


@pytest.fixture(scope="session")
def sample_loaded(sample_json):
    """The sample job's tree as the package's loader reads it back from its JSON
    document: the tree a stored copy of that document is made from."""
    return runfold.load_json(sample_json)


# Texts that would run script if they reached a page as markup; each sets
# window.__pwned, which the browser tests read back.
HOSTILE_TEXTS = [
    "<script>window.__pwned = 'script'</script>",
    "\"><img src=x onerror=\"window.__pwned='img'\">",
    "<svg onload=\"window.__pwned='svg'\"></svg>",
    "</script><script>window.__pwned='breakout'</script>",
    "javascript:window.__pwned='href'",
    "' onmouseover='window.__pwned=1' x='",
    "<!-- & &amp; \u2028 -->",
]
HOSTILE_RUN_ID = "evil\"<run>&/x"


@pytest.fixture(scope="session")
def hostile_run():
    """A run whose ids, names, reasons, details and extra all hold markup."""
    run = runfold.Runfold(id=HOSTILE_RUN_ID, seq_num=0)
    run.start(host=HOSTILE_TEXTS[1], submitter=HOSTILE_TEXTS[0])
    task = run.add_task(id=HOSTILE_TEXTS[0], seq_num=1)
    task.start(description=HOSTILE_TEXTS[2])
    for number, text in enumerate(HOSTILE_TEXTS):
        case = task.add_section(id=f"case{number}{text}", seq_num=number, type="Testcase")
        case.start(description=text, xref={text: text})
        step = case.add_section(id=text, seq_num=0, type="Step")
        step.start()
        step.add_detail(text)
        step.stop(result=TestResult("failed", text, {"why": text}), extra={text: [text]},
                  health=[{"result": "failed", "name": text}])
        case.stop(result=TestResult("failed", text))
    task.stop()
    run.stop(num_tasks=1)
    return run


def expected_flat_map(node) -> dict:
    """What a stored node's flat map holds: the node's ``to_dict`` (child lists
    as the children's ids), each value in the JSON form the report document
    gives it, through the reference encoder."""
    return json.loads(json.dumps(node.to_dict(), cls=runfold.JSONDumper))


def nodes_with_paths(run):
    """Every node of ``run`` with its identifier path, parents first."""
    found = [((), run)]
    for path, node in found:
        for name in ("tasks", "sections"):
            for child in getattr(node, name, None) or ():
                found.append((path + (child.id,), child))
    return found


# --- stores ----------------------------------------------------------------------------------

@pytest.fixture(scope="session")
def postgres():
    """A throwaway PostgreSQL cluster for the whole session."""
    try:
        import psycopg  # noqa: F401
    except ImportError:
        unavailable("psycopg is not installed (the postgres extra)")
    try:
        cluster = ThrowawayPostgres().start()
    except ServiceUnavailable as error:
        unavailable(f"no PostgreSQL server can be started here: {error}")
    yield cluster
    cluster.stop()


@pytest.fixture(params=["sqlite", "postgresql"])
def store_url(request, tmp_path) -> str:
    """A fresh, empty database of each backend."""
    if request.param == "sqlite":
        return f"sqlite:///{tmp_path}/reports.db"
    return request.getfixturevalue("postgres").new_database()


# --- the browser -----------------------------------------------------------------------------

@pytest.fixture(scope="session")
def browser():
    """Headless Chromium (the system's), driven by Playwright."""
    try:
        from playwright.sync_api import Error as PlaywrightError, expect, sync_playwright
    except ImportError:
        unavailable("Playwright is not installed (the test extra)")
    # An expectation waits as long as an action does: a page on a loaded machine
    # may take more than the default 5 s to show what it surely will.
    expect.set_options(timeout=30_000)
    try:
        executable = chromium_executable()
    except ServiceUnavailable as error:
        unavailable(str(error))
    # Playwright starts its driver with this process's environment.
    with without_sanitizer_variables():
        manager = sync_playwright().start()
    try:
        chromium = manager.chromium.launch(executable_path=executable, env=service_env(),
                                           args=["--no-sandbox", "--disable-gpu"])
    except PlaywrightError as error:
        manager.stop()
        unavailable(f"Chromium does not start: {str(error).splitlines()[0]}")
    yield chromium
    chromium.close()
    manager.stop()


@pytest.fixture
def page(browser, tmp_path, request):
    """A fresh page that records console errors, page errors, dialogs and the
    requests it makes; its screenshot goes into the test's folder."""
    context = browser.new_context(viewport={"width": 1280, "height": 900})
    opened = context.new_page()
    opened.problems = []
    opened.requests = []
    opened.on("console", lambda message: message.type == "error" and
              opened.problems.append(f"console: {message.text}"))
    opened.on("pageerror", lambda error: opened.problems.append(f"page error: {error}"))
    opened.on("dialog", lambda dialog: (opened.problems.append(f"dialog: {dialog.message}"),
                                        dialog.dismiss()))
    opened.on("request", lambda sent: opened.requests.append(sent.url))
    yield opened
    opened.screenshot(path=str(tmp_path / f"{request.node.name}.png"), full_page=True)
    context.close()
