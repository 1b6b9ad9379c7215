"""The report pages in a real headless Chromium: the list, a report walked down
to a failed step, the filter, report text that tries to run script, the
one-file page, and a server that wants its token."""

import subprocess
from urllib.parse import quote

import pytest

from conftest import HOSTILE_RUN_ID, HOSTILE_TEXTS
from services import ReportServer, orvex_report_command, program_env

pytest.importorskip("playwright.sync_api", reason="Playwright is not installed (the test extra)")
from playwright.sync_api import expect  # noqa: E402

FAILED_RED = "rgb(207, 34, 46)"
PASSED_GREEN = "rgb(26, 127, 55)"
ERRORED_ORANGE = "rgb(188, 76, 0)"


@pytest.fixture(scope="module")
def documents(tmp_path_factory, sample_json, hostile_run):
    folder = tmp_path_factory.mktemp("documents")
    (folder / "sample.json").write_bytes(sample_json)
    (folder / "hostile.json").write_text(hostile_run.dump_json())
    return folder


@pytest.fixture(scope="module")
def server(tmp_path_factory, documents):
    db = tmp_path_factory.mktemp("browser") / "reports.db"
    with ReportServer(f"sqlite:///{db}", "--load", str(documents / "sample.json"),
                      "--load", str(documents / "hostile.json")) as running:
        yield running


def node(page, *ids):
    """The tree item at an identifier path (ids without quotes or backslashes)."""
    return page.locator(" ".join(f'li.node[data-id="{node_id}"]' for node_id in ids)).first


def expand(page, *ids):
    item = node(page, *ids)
    item.locator(":scope > .row > .toggle").click()
    expect(item.locator(":scope > ul.children > li").first).to_be_visible()
    return item


def background(locator) -> str:
    return locator.evaluate("element => getComputedStyle(element).backgroundColor")


def tally(container, name) -> str:
    return container.locator(f'.tally[data-result="{name}"] .tally-count').inner_text()


def test_the_list_shows_every_report_with_its_counts(server, page):
    page.goto(server.url + "/")
    rows = page.locator("table.reports tbody tr")
    expect(rows).to_have_count(2)
    sample = page.locator('tr.report[data-run="job-4711"]')
    assert [tally(sample, name) for name in ("passed", "failed", "skipped", "errored", "total")] \
        == ["9", "1", "1", "1", "12"]
    assert background(sample.locator('.tally[data-result="failed"]')) == FAILED_RED
    assert sample.locator("td.number").first.inner_text() == "47"
    sample.locator("a").click()
    expect(page.locator("h1")).to_have_text("job-4711")
    assert page.url == server.url + "/reports/job-4711"
    assert page.problems == []


def test_a_report_opens_to_a_failed_step_with_its_colours_and_counts(server, page):
    page.goto(server.url + "/reports/job-4711")
    expect(page.locator("#tree > li.node")).to_have_count(4)
    # opening fetched the root, the report's row and one page of children: nothing more
    assert sorted(url.split("/api/reports/job-4711")[1].split("?")[0]
                  for url in page.requests if "/api/reports/" in url) == ["", "/children", "/info"]
    tallies = page.locator("#run-tallies")
    assert [tally(tallies, name) for name in ("passed", "failed", "skipped", "errored")] == \
        ["9", "1", "1", "1"]
    assert tallies.locator(".success-rate").inner_text() == "75.0 %"

    expand(page, "bgp_basic")
    expand(page, "bgp_basic", "tc3")
    expand(page, "bgp_basic", "tc3", "test")
    step = node(page, "bgp_basic", "tc3", "test", "step1")
    badge = step.locator(":scope > .row > .result")
    expect(badge).to_have_text("failed")
    assert background(badge) == FAILED_RED
    passed = node(page, "bgp_basic", "tc1").locator(":scope > .row > .result")
    assert passed.inner_text() == "passed" and background(passed) == PASSED_GREEN
    assert node(page, "bgp_basic").locator(':scope > .row .tally[data-result="failed"] '
                                           ".tally-count").inner_text() == "1"

    step.locator(":scope > .row > .details-button").click()
    details = step.locator(":scope > .details")
    expect(details.locator(".detail-list li")).to_have_text(["step 1 ran"])
    expect(details).to_contain_text("bgp_basic.tc3.test.step1")
    assert page.problems == []


def test_the_filter_shows_only_failed_and_errored_paths(server, page):
    page.goto(server.url + "/reports/job-4711")
    expect(page.locator("#tree > li.node")).to_have_count(4)
    page.locator("#only-failing").check()
    expect(page.locator("#tree > li.node")).to_have_count(2)
    assert page.locator("#tree > li.node").evaluate_all(
        "items => items.map(item => item.dataset.id)") == ["bgp_basic", "interfaces"]
    expand(page, "interfaces")
    children = node(page, "interfaces").locator(":scope > ul.children > li.node")
    expect(children).to_have_count(1)
    errored = node(page, "interfaces", "tc2").locator(":scope > .row > .result")
    assert errored.inner_text() == "errored" and background(errored) == ERRORED_ORANGE
    page.locator("#only-failing").uncheck()
    expect(page.locator("#tree > li.node")).to_have_count(4)
    assert page.problems == []


def open_everything(page):
    """Expands every node and opens every node's details."""
    # The heading is drawn before the tree's first page of children arrives.
    expect(page.locator("#tree > li").first).to_be_attached()
    while True:
        closed = page.locator('.toggle[aria-expanded="false"]')
        if not closed.count():
            break
        toggle = closed.first.element_handle()
        toggle.click()
        # The children are fetched after the click: wait until the list holds something
        # (the children, "No children." or an error), or a closed child could be missed.
        page.wait_for_function(
            "toggle => toggle.closest('li').querySelector(':scope > ul.children > li')", arg=toggle)
    buttons = page.locator(".details-button")
    for index in range(buttons.count()):
        buttons.nth(index).click()
    page.wait_for_load_state("networkidle")
    expect(page.locator(".details .status")).to_have_count(0)


def assert_nothing_ran(page):
    assert page.evaluate("window.__pwned") is None
    assert page.problems == []
    assert page.locator("img, svg, iframe, object, embed").count() == 0
    assert page.locator("script:not([src]):not([type='application/octet-stream'])").count() <= 1


def test_report_text_runs_nothing_in_the_page(server, page):
    page.goto(server.url + "/")
    run_link = page.locator("table.reports a", has_text=HOSTILE_RUN_ID)
    expect(run_link).to_have_count(1)
    run_link.click()
    expect(page.locator("h1")).to_have_text(HOSTILE_RUN_ID)
    assert page.url == server.url + "/reports/" + quote(HOSTILE_RUN_ID, safe="")
    open_everything(page)
    names = page.locator(".name").all_inner_texts()
    for text in HOSTILE_TEXTS:
        assert any(name.endswith(text) for name in names), text  # shown as the text it is
    expect(page.locator(".details").first).to_contain_text(HOSTILE_TEXTS[2])
    assert_nothing_ran(page)
    assert page.locator("script:not([src])").count() == 0


PAGE_COMMANDS = {"html": ["html", "{report}", "-o", "{page}"],
                 "convert": ["convert", "--to", "html", "{report}", "{page}"]}


@pytest.mark.parametrize("command", PAGE_COMMANDS)
@pytest.mark.parametrize("name", ["sample", "hostile"])
def test_the_one_file_page_shows_the_report_without_a_server(documents, page, tmp_path, name,
                                                             command):
    output = tmp_path / f"{name}.html"
    arguments = [argument.format(report=documents / f"{name}.json", page=output)
                 for argument in PAGE_COMMANDS[command]]
    done = subprocess.run([*orvex_report_command(), *arguments], capture_output=True, text=True,
                          env=program_env())
    assert done.returncode == 0, done.stderr
    page.goto(output.as_uri())
    if name == "sample":
        expect(page.locator("h1")).to_have_text("job-4711")
        expect(page.locator("#tree > li.node")).to_have_count(4)
        assert tally(page.locator("#run-tallies"), "failed") == "1"
        expand(page, "bgp_basic")
        expand(page, "bgp_basic", "tc3")
        badge = node(page, "bgp_basic", "tc3", "test").locator(":scope > .row > .result")
        assert badge.inner_text() == "failed" and background(badge) == FAILED_RED
        page.locator("#only-failing").check()
        expect(page.locator("#tree > li.node")).to_have_count(2)
    else:
        expect(page.locator("h1")).to_have_text(HOSTILE_RUN_ID)
        open_everything(page)
        assert_nothing_ran(page)
    assert all(url.startswith("file:") for url in page.requests), page.requests
    assert page.problems == []


def test_a_server_that_wants_its_token_asks_for_it(tmp_path, documents, page):
    token = tmp_path / "token"
    token.write_text("a-browser-test-token-0123456789\n")
    token.chmod(0o600)
    with ReportServer(f"sqlite:///{tmp_path}/reports.db", "--token-file", str(token),
                      "--read-token", "--load", str(documents / "sample.json")) as running:
        page.goto(running.url + "/")
        expect(page.locator("h1")).to_have_text("Token needed")
        page.locator("#token").fill("a-browser-test-token-0123456789")
        page.locator(".token-form button").click()
        expect(page.locator("table.reports tbody tr")).to_have_count(1)
        page.locator("table.reports a").click()
        expect(page.locator("#tree > li.node")).to_have_count(4)
    # the 401s that asked for the token are the only errors the console saw
    assert all("401" in problem for problem in page.problems), page.problems
