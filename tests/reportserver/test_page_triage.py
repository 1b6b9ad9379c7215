"""Triage on the report pages, in a real headless Chromium: a node's address
opened cold, back and forward, the failures walked with j and k, search, a
failed step's log lines, the traceback, the environment, re-run attempts, tree
semantics and contrast, and the list on a phone's width."""

from pathlib import Path
from urllib.parse import quote

import pytest

from orvex.reporter import runfold
from orvex.reporter.runfold import Runfold
from orvex.reportserver import Client, write_page
from orvex.results import Failed, Passed, TestResult

from services import ReportServer

pytest.importorskip("playwright.sync_api", reason="Playwright is not installed (the server extra)")
from playwright.sync_api import expect  # noqa: E402

FIRST_FAILURE = "bgp_basic.tc3.test.step1"
SECOND_FAILURE = "interfaces.tc2.test.step1"


def node(page, fullid):
    return page.locator(" ".join(f'li.node[data-id="{part}"]' for part in fullid.split("."))).first


def at_node(fullid):
    return "#node=" + quote(fullid, safe="")


def attempt(outcome):
    """One attempt of a small job: tc1 with the given result, tc2 stopped by an exception."""
    run = Runfold(id="nightly", seq_num=0)
    run.start(host="lab-1", testbed="lab-3")
    with run.add_task(id="bgp", seq_num=1) as task:
        with task.add_section(id="tc1", seq_num=1, type="Testcase") as testcase:
            testcase.update({"result": outcome})
        try:
            with task.add_section(id="tc2", seq_num=2, type="Testcase"):
                raise TimeoutError("no BGP session after 30 s")
        except TimeoutError:
            pass
    run.stop(num_tasks=2)
    return run


def renamed():
    """A job that gave tc1 a name of its own and tc2 a description."""
    run = Runfold(id="renamed", seq_num=0)
    run.start()
    with run.add_task(id="bgp", seq_num=1) as task:
        with task.add_section(id="tc1", seq_num=1, type="Testcase") as testcase:
            testcase.update({"name": "Session Flap", "result": Passed})
        with task.add_section(id="tc2", seq_num=2, type="Testcase") as testcase:
            testcase.update({"description": "after a flap", "result": Passed})
    run.stop(num_tasks=1)
    return run


@pytest.fixture(scope="module")
def pages(tmp_path_factory, sample_run):
    """One-file pages: the sample job's (its log files readable) and a re-run's."""
    folder = tmp_path_factory.mktemp("pages")
    write_page(sample_run, folder / "sample.html")
    rerun = runfold.merge([attempt(TestResult("failed", "link down")), attempt(Passed)], mode="rerun")
    write_page(rerun, folder / "rerun.html")
    write_page(renamed(), folder / "renamed.html")
    return folder


@pytest.fixture(scope="module")
def server(tmp_path_factory, sample_run, sample_json):
    """A server holding the sample job and its log files."""
    folder = tmp_path_factory.mktemp("triage-server")
    (folder / "token").write_text("triage-token-" + "x" * 24 + "\n")
    with ReportServer(f"sqlite:///{folder / 'reports.db'}", "--token-file", str(folder / "token")) as running:
        with Client(running.url, "job-4711", "triage-token-" + "x" * 24) as writer:
            writer.upload(sample_json)
            writer.upload_logs(Path(sample_run.tasks[1].sections[1].logfile).parent)
        yield running


@pytest.fixture(params=["file", "server"])
def sample_url(request, pages):
    if request.param == "file":
        return (pages / "sample.html").as_uri()
    return request.getfixturevalue("server").url + "/reports/job-4711"


def test_a_node_address_opens_cold_and_back_and_forward_follow(page, sample_url):
    page.goto(sample_url + at_node(FIRST_FAILURE))
    step = node(page, FIRST_FAILURE)
    expect(step.locator(":scope > .details")).to_be_visible()
    expect(step.locator(":scope > .details")).to_contain_text("step 1 ran")
    expect(step).to_be_focused()
    # opening another node's details moves the address bar along
    other = node(page, "bgp_basic.tc1")
    node(page, "bgp_basic").locator(":scope > .row > .details-button").click()
    assert page.url.endswith(at_node("bgp_basic"))
    other_toggle = node(page, "bgp_basic").locator(":scope > .row > .toggle")
    expect(other_toggle).to_have_attribute("aria-expanded", "true")
    other.locator(":scope > .row > .details-button").click()
    assert page.url.endswith(at_node("bgp_basic.tc1"))
    page.go_back()
    expect(page).to_have_url(sample_url + at_node("bgp_basic"))
    expect(node(page, "bgp_basic")).to_be_focused()
    page.go_forward()
    expect(node(page, "bgp_basic.tc1")).to_be_focused()
    assert page.problems == []


def test_j_and_k_walk_the_failures_in_tree_order(page, sample_url):
    page.goto(sample_url)
    expect(page.locator("#tree > li.node")).to_have_count(4)
    status = page.locator(".walk-status")
    page.keyboard.press("j")
    expect(node(page, FIRST_FAILURE)).to_be_focused()
    expect(page).to_have_url(sample_url + at_node(FIRST_FAILURE))
    page.keyboard.press("j")
    expect(node(page, SECOND_FAILURE)).to_be_focused()
    expect(node(page, SECOND_FAILURE).locator(":scope > .details")).to_be_visible()
    page.keyboard.press("j")
    expect(status).to_have_text("This is the last failure.")
    page.locator("#previous-failure").click()
    expect(node(page, FIRST_FAILURE)).to_be_focused()
    expect(status).to_have_text("Failure 1 of 2")
    page.keyboard.press("k")
    expect(status).to_have_text("This is the first failure.")
    assert page.problems == []


def test_search_lists_paths_and_opens_them(page, sample_url):
    page.goto(sample_url)
    search = page.locator("input[type=search]")
    hits = page.locator("#search-results li a")
    for terms, expected in [
        ("result:errored", ["interfaces / tc2", "interfaces / tc2 / test",
                            "interfaces / tc2 / test / step1"]),
        ("ospf tc2", ["ospf_neighbors / tc2", "ospf_neighbors / tc2 / test",
                      "ospf_neighbors / tc2 / test / step0", "ospf_neighbors / tc2 / test / step1"]),
        ("result:failed STEP1", ["bgp_basic / tc3 / test / step1"]),
        ("no-such-node", []),
    ]:
        search.fill(terms)
        search.press("Enter")
        expect(page.locator(".search-status")).not_to_have_text("Searching\u2026")
        expect(hits).to_have_text(expected)
    search.fill("result:errored step1")
    search.press("Enter")
    hits.first.click()
    expect(node(page, SECOND_FAILURE)).to_be_focused()
    assert page.url.endswith(at_node(SECOND_FAILURE))
    assert page.problems == []


def test_the_one_file_pages_search_finds_a_node_by_its_name(page, pages):
    page.goto((pages / "renamed.html").as_uri())
    search = page.locator("input[type=search]")
    for terms, expected in [("SESSION", ["bgp / tc1"]), ("flap result:passed", ["bgp / tc1"]),
                            ("after", [])]:   # a description is not searched
        search.fill(terms)
        search.press("Enter")
        expect(page.locator(".search-status")).not_to_have_text("Searching\u2026")
        expect(page.locator("#search-results li a")).to_have_text(expected)
    assert page.problems == []


def test_a_failed_nodes_log_lines_are_open_in_its_details(page, sample_url):
    page.goto(sample_url + at_node("bgp_basic.tc3"))
    failed = node(page, "bgp_basic.tc3").locator(":scope > .details details.log-portion")
    expect(failed).to_have_attribute("open", "")
    expect(failed.locator("pre")).to_have_text("testcase 3: failed\n")
    # a passed node's portion is folded; the one-file page holds failures' only
    page.goto(sample_url + at_node("bgp_basic.tc1"))
    passed = node(page, "bgp_basic.tc1").locator(":scope > .details details.log-portion")
    expect(passed).not_to_have_attribute("open", "")
    passed.locator("summary").click()
    expect(passed.locator("pre")).to_have_text("The log is not held with this report."
                                               if sample_url.startswith("file:") else "testcase 1: passed\n")
    assert page.problems == []


def test_the_environment_and_the_task_counts_head_the_report(page, sample_url):
    page.goto(sample_url)
    expect(page.locator("#environment")).to_be_visible()
    facts = dict(zip(page.locator("dl.facts dt").all_inner_texts(),
                     page.locator("dl.facts dd").all_inner_texts()))
    assert (facts["Tasks expected"], facts["Tasks run"], facts["Host"]) == ("4", "3", "runner-07")
    extra = page.locator('#environment [data-part="extra"]')
    assert dict(zip(extra.locator("dt").all_inner_texts(), extra.locator("dd").all_inner_texts())) == \
        {"testbed": "lab-3", "release": "r42"}


def test_a_rerun_shows_its_attempts_and_an_exception_its_traceback(page, pages):
    page.goto((pages / "rerun.html").as_uri() + at_node("bgp.tc1"))
    details = node(page, "bgp.tc1").locator(":scope > .details")
    expect(details.locator(".attempt-lead")).to_have_text("passed on attempt 2 of 2 flaky")
    expect(details.locator("ol.attempts li")).to_have_count(1)
    first = details.locator("ol.attempts li").first
    assert first.locator(".result").inner_text() == "failed"
    assert first.locator(".reason").inner_text() == "link down"
    page.goto((pages / "rerun.html").as_uri() + at_node("bgp.tc2"))
    errored = node(page, "bgp.tc2").locator(":scope > .details")
    expect(errored).to_contain_text("TimeoutError")
    traceback = errored.locator("details.traceback")
    expect(traceback).not_to_have_attribute("open", "")
    expect(traceback.locator("pre")).not_to_be_visible()
    traceback.locator("summary").click()
    expect(traceback.locator("pre")).to_contain_text('raise TimeoutError("no BGP session after 30 s")')
    assert page.problems == []


def contrast(foreground, background):
    def luminance(rgb):
        channels = [c / 255 for c in rgb]
        channels = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
        return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2]
    light, dark = sorted([luminance(foreground), luminance(background)], reverse=True)
    return (light + 0.05) / (dark + 0.05)


COLOURS = """elements => elements.map(e => {
  const style = getComputedStyle(e);
  const rgb = (text) => text.match(/\\d+/g).slice(0, 3).map(Number);
  return [e.textContent, rgb(style.color), rgb(style.backgroundColor), rgb(style.borderTopColor)];
})"""


def test_the_tree_is_a_tree_to_assistive_technology_and_its_colours_read(page, pages):
    page.goto((pages / "sample.html").as_uri())
    tree = page.locator("#tree")
    expect(tree).to_have_attribute("role", "tree")
    first = node(page, "health-monitor")
    expect(first).to_have_attribute("aria-level", "1")
    first.focus()
    page.keyboard.press("ArrowDown")
    bgp = node(page, "bgp_basic")
    expect(bgp).to_be_focused()
    toggle = bgp.locator(":scope > .row > .toggle")
    expect(toggle).to_have_attribute("aria-label", "show children of bgp_basic")
    page.keyboard.press("ArrowRight")
    expect(bgp).to_have_attribute("aria-expanded", "true")
    page.keyboard.press("ArrowRight")
    setup = node(page, "bgp_basic.common_setup")
    expect(setup).to_be_focused()
    expect(setup).to_have_attribute("aria-level", "2")
    page.keyboard.press("ArrowLeft")
    expect(bgp).to_be_focused()
    page.keyboard.press("ArrowLeft")
    expect(bgp).to_have_attribute("aria-expanded", "false")

    # every result colour, passx too, on a badge of its own
    page.evaluate("""() => {
      const box = document.createElement('div');
      for (const name of ['passed', 'passx', 'failed', 'errored', 'aborted', 'blocked', 'skipped']) {
        const badge = document.createElement('span');
        badge.className = 'result result-' + name;
        badge.textContent = name;
        box.append(badge);
      }
      document.body.append(box);
    }""")
    for name, colour, background, _ in page.locator("span.result[class*=result-]:not(.result-none)") \
            .evaluate_all(COLOURS):
        assert contrast(colour, background) >= 4.5, name
    for name, _, background, border in page.locator("button.details-button, button.control") \
            .evaluate_all(COLOURS)[:3]:
        assert contrast(border, background) >= 3, name


def test_the_list_of_reports_fits_a_phone(browser, server):
    context = browser.new_context(viewport={"width": 390, "height": 844})
    try:
        phone = context.new_page()
        phone.goto(server.url + "/")
        link = phone.locator('tr.report[data-run="job-4711"] a')
        expect(link).to_be_visible()
        assert phone.evaluate("document.documentElement.scrollWidth") <= 390
        assert phone.locator('tr.report td[data-label="Nodes"]').inner_text() == "47"
        link.click()
        expect(phone.locator("h1")).to_have_text("job-4711")
        assert phone.evaluate("document.documentElement.scrollWidth") <= 390
    finally:
        context.close()
