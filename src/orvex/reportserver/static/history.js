// History across runs on the server's pages.  On a report page, each failed
// node of the run gets its last outcomes in the series as a strip of small
// cells, newest first, and a "new" or "flaky" badge: the server is asked once
// for the run's failed nodes, and their rows are marked as the tree shows them
// (on opening a node, say).  The diff page shows what changed between two runs.
// Text is set as text, never as markup.
(function () {
  "use strict";

  const TOKEN_KEY = "orvex-report-token";  // the one report.js keeps the token under

  function runIdOfPage() {
    const prefix = "/reports/";
    try {
      return decodeURIComponent(location.pathname.slice(location.pathname.indexOf(prefix) + prefix.length));
    } catch (error) {
      return null;
    }
  }

  async function fetchBadges(runId) {
    const response = await fetch("/api/badges?" + new URLSearchParams({ run: runId }).toString(),
      { headers: authHeaders(), credentials: "omit", cache: "no-store" });
    if (!response.ok) return null;
    return JSON.parse(await response.text());
  }

  // The identifier path of a node's list item: its id and its ancestors'.
  function pathOf(item) {
    const ids = [];
    for (let node = item; node; node = node.parentElement) {
      if (node.matches && node.matches("li.node")) ids.unshift(node.getAttribute("data-id"));
    }
    return JSON.stringify(ids);
  }

  function cell(tag, className, content) {
    const node = document.createElement(tag);
    node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function decorate(item, judged) {
    const row = item.querySelector(":scope > .row");
    if (!row) return;
    item.setAttribute("data-history", "shown");
    if (judged.badge) {
      const badge = cell("span", "history-badge history-" + judged.badge, judged.badge);
      badge.setAttribute("title", judged.badge === "new"
        ? "failing now, passed in each earlier run"
        : "turned between pass and fail again and again in recent runs");
      row.append(badge);
    }
    const strip = cell("span", "history-strip");
    strip.setAttribute("aria-label", "last outcomes, newest first");
    for (const outcome of judged.strip) {
      const name = /^[a-z]+$/.test(outcome.result) ? outcome.result : "none";
      const mark = cell("span", "history-cell result-" + name);
      mark.setAttribute("title", String(outcome.run_id) + ": " + outcome.result);
      strip.append(mark);
    }
    row.append(strip);
  }

  // --- the page of the diff of two runs: /diff?a=RUN&b=RUN ---------------------------------

  const DIFF_SECTIONS = [["newly_failing", "Newly failing"],
    ["still_failing_different", "Still failing, another failure"],
    ["still_failing_same", "Still failing, the same failure"], ["fixed", "Fixed"],
    ["slower", "Slower"], ["added", "Added"], ["removed", "Removed"]];

  function side(outcome) {
    if (!outcome) return "\u2014";
    const runtime = typeof outcome.runtime === "number" ? " (" + outcome.runtime.toFixed(2) + " s)" : "";
    return outcome.result + runtime;
  }

  async function showDiff(main) {
    const params = new URLSearchParams(location.search);
    const a = params.get("a"), b = params.get("b");
    if (!a || !b) {
      main.replaceChildren(cell("p", "error", "Name the two runs: /diff?a=RUN&b=RUN"));
      return;
    }
    document.title = a + " \u2192 " + b + " \u2014 orvex diff";
    const response = await fetch("/api/diff?" + new URLSearchParams({ a, b }).toString(),
      { headers: authHeaders(), credentials: "omit", cache: "no-store" });
    const body = JSON.parse(await response.text());
    if (!response.ok) {
      main.replaceChildren(cell("p", "error", body.error || "the server answered " + response.status));
      return;
    }
    const parts = [cell("h1", "", a + " \u2192 " + b)];
    for (const [key, heading] of DIFF_SECTIONS) {
      const entries = body[key] || [];
      if (!entries.length) continue;
      const section = cell("section", "diff-section");
      section.setAttribute("data-change", key);
      section.append(cell("h2", "", heading + " (" + entries.length + ")"));
      const table = cell("table", "diff-table");
      for (const entry of entries) {
        const row = cell("tr", "");
        row.append(cell("td", "diff-path", entry.path.join(".")), cell("td", "", side(entry.before)),
          cell("td", "", side(entry.after)));
        table.append(row);
      }
      section.append(table);
      parts.push(section);
    }
    if (parts.length === 1) parts.push(cell("p", "status", "Nothing changed."));
    main.replaceChildren(...parts);
  }

  function authHeaders() {
    const headers = { Accept: "application/json" };
    const token = sessionStorage.getItem(TOKEN_KEY);
    if (token) headers.Authorization = "Bearer " + token;
    return headers;
  }

  async function start() {
    if (document.body.getAttribute("data-page") === "diff") {
      showDiff(document.getElementById("main"));
      return;
    }
    if (document.body.getAttribute("data-page") !== "report") return;
    const runId = runIdOfPage();
    if (runId === null) return;
    const answer = await fetchBadges(runId).catch(() => null);
    if (!answer) return;
    const byPath = new Map(answer.nodes.map((judged) => [JSON.stringify(judged.path), judged]));
    const main = document.getElementById("main");
    const mark = () => {
      const facts = main.querySelector("dl.facts:not([data-series])");
      if (facts && answer.series !== null) {
        facts.setAttribute("data-series", "shown");
        facts.append(cell("dt", "", "Series"), cell("dd", "series", String(answer.series)));
      }
      for (const item of main.querySelectorAll("li.node.failing:not([data-history])")) {
        const judged = byPath.get(pathOf(item));
        if (judged) decorate(item, judged);
        else item.setAttribute("data-history", "none");
      }
    };
    new MutationObserver(mark).observe(main, { childList: true, subtree: true });
    mark();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
