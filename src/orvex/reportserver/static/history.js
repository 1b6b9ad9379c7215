// History across runs on the server's pages.  On a report page, each failed
// node of the run gets its last outcomes in the series as a strip of small
// cells, newest first, and a "new" or "flaky" badge: the server is asked once
// for the run's failed nodes, and their rows are marked as the tree shows them
// (on opening a node, say).  A series' page charts its runs' tallies and
// runtimes and lists its flaky and newly failing nodes; the diff page shows
// what changed between two runs.  Text is set as text, never as markup.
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
    const body = await getJSON("/api/diff?" + new URLSearchParams({ a, b }).toString());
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

  // --- the page of a series: /series/NAME --------------------------------------------------

  const SVG = "http://www.w3.org/2000/svg";
  const CHART_HEIGHT = 180, CHART_WIDTH = 720, CHART_MARGIN = 36;
  const STACK_ORDER = ["passed", "passx", "failed", "errored", "aborted", "blocked", "skipped"];

  function svg(tag, attributes) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, String(value));
    return node;
  }

  // A run's counts by result, in the order the bars stack them: the known
  // results first, any other after them.
  function counts(summary) {
    const found = [];
    if (!summary || typeof summary !== "object") return found;
    for (const [name, count] of Object.entries(summary)) {
      if (name === "total" || name === "success_rate" || typeof count !== "number" || count <= 0) continue;
      found.push([name, count]);
    }
    const rank = (name) => (STACK_ORDER.includes(name) ? STACK_ORDER.indexOf(name) : STACK_ORDER.length);
    return found.sort((x, y) => rank(x[0]) - rank(y[0]));
  }

  function resultClass(name) {
    return STACK_ORDER.includes(name) ? "result-" + name : "result-other";
  }

  function countsText(found) {
    return found.length ? found.map(([name, count]) => count + " " + name).join(", ") : "no results";
  }

  function runtimeText(seconds) {
    if (typeof seconds !== "number" || !isFinite(seconds)) return "\u2014";
    return seconds < 1 ? (seconds * 1000).toFixed(1) + " ms" : seconds.toFixed(2) + " s";
  }

  function reportHref(runId, path) {
    const node = path ? "#node=" + encodeURIComponent(path.join(".")) : "";
    return "/reports/" + encodeURIComponent(runId) + node;
  }

  // One stacked bar per run, oldest on the left, and the runtimes as a line
  // over them on a scale of their own (the longest run at the top).
  function trendChart(runs) {
    const slot = Math.max(4, Math.min(40, CHART_WIDTH / Math.max(runs.length, 1)));
    const width = CHART_MARGIN * 2 + slot * runs.length;
    const chart = svg("svg", { class: "trend-chart", width, height: CHART_HEIGHT + 24,
      viewBox: "0 0 " + width + " " + (CHART_HEIGHT + 24), role: "img" });
    chart.setAttribute("aria-label", "results and runtime of each run, oldest first");
    const tallest = Math.max(1, ...runs.map((run) => counts(run.summary).reduce((sum, [, n]) => sum + n, 0)));
    const runtimes = runs.map((run) => (typeof run.runtime === "number" && isFinite(run.runtime) ? run.runtime : null));
    const longest = Math.max(0, ...runtimes.filter((value) => value !== null));
    const top = 8, scale = (CHART_HEIGHT - top) / tallest;
    chart.append(svg("line", { class: "trend-axis", x1: CHART_MARGIN, x2: width - CHART_MARGIN,
      y1: CHART_HEIGHT, y2: CHART_HEIGHT }));
    const label = (x, anchor, content) => {
      const node = svg("text", { class: "trend-label", x, y: top + 4, "text-anchor": anchor });
      node.textContent = content;
      return node;
    };
    chart.append(label(CHART_MARGIN - 4, "end", String(tallest)));
    if (longest > 0) chart.append(label(width - CHART_MARGIN + 4, "start", runtimeText(longest)));
    const line = [];
    runs.forEach((run, index) => {
      const found = counts(run.summary);
      const x = CHART_MARGIN + index * slot;
      const link = svg("a", { href: reportHref(run.run_id) });
      const group = svg("g", { class: "trend-run", "data-run": run.run_id,
        "data-total": found.reduce((sum, [, n]) => sum + n, 0) });
      if (runtimes[index] !== null) group.setAttribute("data-runtime", runtimes[index]);
      const title = svg("title");
      title.textContent = run.run_id + ": " + countsText(found) + "; runtime " + runtimeText(run.runtime);
      group.append(title);
      let y = CHART_HEIGHT;
      for (const [name, count] of found) {
        const height = count * scale;
        y -= height;
        group.append(svg("rect", { class: "trend-bar " + resultClass(name), "data-result": name,
          "data-count": count, x: x + 1, y, width: Math.max(slot - 2, 1), height }));
      }
      link.append(group);
      chart.append(link);
      if (runtimes[index] !== null && longest > 0) {
        line.push([x + slot / 2, CHART_HEIGHT - (runtimes[index] / longest) * (CHART_HEIGHT - top)]);
      }
    });
    if (line.length) {
      chart.append(svg("polyline", { class: "trend-runtime",
        points: line.map(([x, y]) => x.toFixed(1) + "," + y.toFixed(1)).join(" ") }));
      for (const [x, y] of line) chart.append(svg("circle", { class: "trend-runtime-point", cx: x, cy: y, r: 2.5 }));
    }
    return chart;
  }

  function runsTable(runs) {
    const table = cell("table", "series-runs");
    const head = cell("tr", "");
    for (const label of ["Run", "Started", "Results", "Runtime"]) head.append(cell("th", "", label));
    table.append(head);
    for (const run of [...runs].reverse()) {
      const link = cell("a", "", String(run.run_id));
      link.setAttribute("href", reportHref(run.run_id));
      const row = cell("tr", "series-run");
      row.setAttribute("data-run", String(run.run_id));
      const first = cell("td", "run");
      first.append(link);
      row.append(first, cell("td", "", run.starttime === null ? "" : String(run.starttime)),
        cell("td", "", countsText(counts(run.summary))), cell("td", "number", runtimeText(run.runtime)));
      table.append(row);
    }
    return table;
  }

  // The nodes the flaky answer names, each linked to its place in the latest run.
  const NODE_LISTS = [["flaky", "Flaky", (entry) => " \u2014 turned " + entry.flips + " times in " + entry.outcomes + " runs"],
    ["new_failures", "New failures", () => ""],
    ["still_failing", "Still failing", (entry) => " \u2014 since " + entry.since]];

  function nodeLists(answer, latest) {
    const parts = [];
    for (const [key, heading, note] of NODE_LISTS) {
      const entries = answer[key] || [];
      const section = cell("section", "series-nodes");
      section.setAttribute("data-list", key);
      section.append(cell("h2", "", heading + " (" + entries.length + ")"));
      if (!entries.length) {
        section.append(cell("p", "status", "None in the last " + answer.runs + " runs."));
      } else {
        const list = cell("ul", "");
        for (const entry of entries) {
          const link = cell("a", "diff-path", entry.path.join("."));
          link.setAttribute("href", reportHref(latest, entry.path));
          const item = cell("li", "");
          item.append(link, note(entry));
          list.append(item);
        }
        section.append(list);
      }
      parts.push(section);
    }
    return parts;
  }

  async function showSeries(main) {
    const prefix = "/series/";
    let series;
    try {
      series = decodeURIComponent(location.pathname.slice(location.pathname.indexOf(prefix) + prefix.length));
    } catch (error) {
      main.replaceChildren(cell("p", "error", "this address names no series"));
      return;
    }
    document.title = series + " \u2014 orvex series";
    const base = "/api/series/" + encodeURIComponent(series);
    const [trend, flaky] = await Promise.all([getJSON(base + "/trend"), getJSON(base + "/flaky")]);
    const runs = trend.runs;
    const parts = [cell("h1", "", series),
      cell("p", "status", runs.length + " runs, the latest " + (runs.length ? runs[runs.length - 1].run_id : "\u2014"))];
    if (runs.length) {
      parts.push(cell("h2", "", "Trend"), trendChart(runs));
      parts.push(...nodeLists(flaky, runs[runs.length - 1].run_id));
      parts.push(cell("h2", "", "Runs, the latest first"), runsTable(runs));
    }
    main.replaceChildren(...parts);
  }

  async function getJSON(url) {
    const response = await fetch(url, { headers: authHeaders(), credentials: "omit", cache: "no-store" });
    let body = null;
    try {
      body = JSON.parse(await response.text());
    } catch (error) {
      body = null;
    }
    if (!response.ok) throw new Error((body && body.error) || "the server answered " + response.status);
    return body;
  }

  function showPage(main, view) {
    view(main).catch((error) => main.replaceChildren(cell("p", "error", error.message)));
  }

  function authHeaders() {
    const headers = { Accept: "application/json" };
    const token = sessionStorage.getItem(TOKEN_KEY);
    if (token) headers.Authorization = "Bearer " + token;
    return headers;
  }

  async function start() {
    const views = { diff: showDiff, series: showSeries };
    const view = views[document.body.getAttribute("data-page")];
    if (view) {
      showPage(document.getElementById("main"), view);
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
        const link = cell("a", "", String(answer.series));
        link.setAttribute("href", "/series/" + encodeURIComponent(String(answer.series)));
        const name = cell("dd", "series");
        name.append(link);
        facts.append(cell("dt", "", "Series"), name);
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
