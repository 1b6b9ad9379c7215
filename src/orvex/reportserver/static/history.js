// The report page's history: each failed node of the run gets its last
// outcomes in the series as a strip of small cells, newest first, and a "new"
// or "flaky" badge.  It asks the server once for the run's failed nodes and
// marks their rows as the tree shows them (on opening a node, say).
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
    const headers = { Accept: "application/json" };
    const token = sessionStorage.getItem(TOKEN_KEY);
    if (token) headers.Authorization = "Bearer " + token;
    const response = await fetch("/api/badges?" + new URLSearchParams({ run: runId }).toString(),
      { headers, credentials: "omit", cache: "no-store" });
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

  async function start() {
    if (document.body.getAttribute("data-page") !== "report") return;
    const runId = runIdOfPage();
    if (runId === null) return;
    const answer = await fetchBadges(runId).catch(() => null);
    if (!answer || !answer.nodes.length) return;
    const byPath = new Map(answer.nodes.map((judged) => [JSON.stringify(judged.path), judged]));
    const main = document.getElementById("main");
    const mark = () => {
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
