// The report pages: the list of reports, one report's tree, and the same
// report page as one file with the report inside it.
//
// Everything a report holds is text written by tests, so it only ever reaches
// the page as text nodes (append, textContent) or attribute values
// (setAttribute): never as markup.
"use strict";

(function () {
  const KNOWN_RESULTS = ["passed", "passx", "failed", "errored", "aborted", "blocked", "skipped"];
  const CHILDREN_PAGE = 200;
  const LIST_PAGE = 50;
  const TOKEN_KEY = "orvex-report-token";

  // --- data ------------------------------------------------------------------------------

  // Report documents write NaN and infinities as bare words, which JSON.parse
  // refuses: outside strings they are read as texts instead.
  function parseJSON(text) {
    try {
      return JSON.parse(text);
    } catch (error) {
      return JSON.parse(text.replace(/"(?:[^"\\]|\\.)*"|-?Infinity|NaN/g,
        (token) => (token[0] === '"' ? token : '"' + token + '"')));
    }
  }

  class TokenNeeded extends Error {}

  function query(path, extra) {
    const params = new URLSearchParams();
    for (const id of path) params.append("path", id);
    for (const [name, value] of Object.entries(extra || {})) params.set(name, String(value));
    return params.toString();
  }

  // Reads from the report server's API.
  class ServerSource {
    constructor() {
      this.token = sessionStorage.getItem(TOKEN_KEY) || "";
    }

    async get(url) {
      const headers = { Accept: "application/json" };
      if (this.token) headers.Authorization = "Bearer " + this.token;
      const response = await fetch(url, { headers, credentials: "omit", cache: "no-store" });
      const text = await response.text();
      let body = null;
      try {
        body = text ? parseJSON(text) : null;
      } catch (error) {
        body = null;
      }
      if (response.status === 401) throw new TokenNeeded((body && body.error) || "");
      if (!response.ok) {
        throw new Error((body && body.error) || "the server answered " + response.status);
      }
      return body;
    }

    useToken(token) {
      this.token = token;
      sessionStorage.setItem(TOKEN_KEY, token);
    }

    reportUrl(runId) {
      return "/api/reports/" + encodeURIComponent(runId);
    }

    list(offset) {
      return this.get("/api/reports?" + query([], { offset, limit: LIST_PAGE }));
    }

    info(runId) {
      return this.get(this.reportUrl(runId) + "/info");
    }

    root(runId) {
      return this.get(this.reportUrl(runId));
    }

    node(runId, path) {
      return this.get(this.reportUrl(runId) + "/node?" + query(path));
    }

    children(runId, path, offset, failingOnly) {
      return this.get(this.reportUrl(runId) + "/children?" +
        query(path, { offset, limit: CHILDREN_PAGE, failing: failingOnly ? 1 : 0 }));
    }
  }

  // Reads from the report written into the page itself: the same answers the
  // server gives, from rows [identifier path, brief, flat map].
  class EmbeddedSource {
    constructor(data) {
      this.data = data;
      this.nodes = new Map();
      for (const [path, brief, node] of data.rows) {
        this.nodes.set(JSON.stringify(path), { brief, node, children: [] });
        if (path.length) {
          this.entry(path.slice(0, -1)).children.push(brief);
        }
      }
    }

    entry(path) {
      const found = this.nodes.get(JSON.stringify(path));
      if (!found) throw new Error("no node at " + (path.join(".") || "(root)"));
      return found;
    }

    async info() {
      return this.data.info;
    }

    async root() {
      return this.entry([]).node;
    }

    async node(runId, path) {
      return this.entry(path).node;
    }

    async children(runId, path, offset, failingOnly) {
      let list = this.entry(path).children;
      if (failingOnly) list = list.filter((brief) => brief.failing);
      return { total: list.length, offset, children: list.slice(offset, offset + CHILDREN_PAGE) };
    }
  }

  // --- building blocks -------------------------------------------------------------------

  function el(tag, className, ...children) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(typeof child === "string" ? child : child instanceof Node ? child : String(child));
    }
    return node;
  }

  function text(value) {
    if (value === null || value === undefined) return "";
    if (typeof value === "object") return JSON.stringify(value, null, 2);
    return String(value);
  }

  function valueView(value) {
    return typeof value === "object" && value !== null ? el("pre", null, text(value))
      : el("span", null, text(value));
  }

  function resultClass(value) {
    return KNOWN_RESULTS.includes(value) ? "result-" + value : "result-other";
  }

  function resultValue(result) {
    if (result && typeof result === "object") return result.value;
    return typeof result === "string" ? result : null;
  }

  function resultView(result) {
    const value = resultValue(result);
    if (value === null || value === undefined) return el("span", "result result-none", "\u2014");
    const badge = el("span", "result " + resultClass(String(value).toLowerCase()), text(value));
    if (result && result.reason) badge.setAttribute("title", text(result.reason));
    return badge;
  }

  function formatRuntime(seconds) {
    if (typeof seconds !== "number") return seconds === null || seconds === undefined ? "" : text(seconds);
    if (seconds < 1) return (seconds * 1000).toFixed(seconds < 0.01 ? 3 : 1) + " ms";
    if (seconds < 120) return seconds.toFixed(2) + " s";
    return Math.floor(seconds / 60) + " min " + (seconds % 60).toFixed(0) + " s";
  }

  function formatSize(bytes) {
    if (typeof bytes !== "number") return text(bytes);
    if (bytes < 1000) return bytes + " B";
    if (bytes < 1e6) return (bytes / 1e3).toFixed(1) + " kB";
    return (bytes / 1e6).toFixed(1) + " MB";
  }

  // A tally's counts, one badge per result that occurred, then total and success rate.
  function talliesView(summary, id) {
    const box = el("span", "tallies");
    if (id) box.id = id;
    if (!summary || typeof summary !== "object") return box;
    for (const [name, count] of Object.entries(summary)) {
      if (name === "total" || name === "success_rate" || !count) continue;
      const tally = el("span", "tally " + resultClass(name), el("span", "tally-name", name),
        el("span", "tally-count", text(count)));
      tally.setAttribute("data-result", name);
      box.append(tally);
    }
    if ("total" in summary) {
      const total = el("span", "tally result-none", el("span", "tally-name", "total"),
        el("span", "tally-count", text(summary.total)));
      total.setAttribute("data-result", "total");
      box.append(total);
    }
    if (typeof summary.success_rate === "number") {
      box.append(el("span", "tally result-none success-rate", summary.success_rate.toFixed(1) + " %"));
    }
    return box;
  }

  function factsView(pairs) {
    const list = el("dl", "facts");
    for (const [label, value] of pairs) {
      if (value === null || value === undefined || value === "") continue;
      list.append(el("dt", null, label), el("dd", null, text(value)));
    }
    return list;
  }

  function showError(container, error) {
    container.append(el("p", "error", error && error.message ? error.message : text(error)));
  }

  // --- the list of reports ---------------------------------------------------------------

  async function renderList(main, source, offset) {
    const page = await source.list(offset);
    main.replaceChildren(el("h1", null, "Reports"));
    document.title = "orvex reports";
    if (!page.total) {
      main.append(el("p", "status", "No reports are stored yet."));
      return;
    }
    const shownTo = Math.min(page.total, offset + page.reports.length);
    main.append(el("p", "status", `${page.total} reports; ${offset + 1} to ${shownTo} shown, the latest upload first.`));
    const head = el("tr", null, ...["Run", "Started", "Stopped", "Results", "Nodes", "Size", "Uploaded"]
      .map((label) => el("th", null, label)));
    const body = el("tbody");
    for (const report of page.reports) {
      const link = el("a", null, text(report.run_id));
      link.setAttribute("href", "/reports/" + encodeURIComponent(report.run_id));
      const row = el("tr", "report",
        el("td", "run", link), el("td", null, text(report.starttime)), el("td", null, text(report.stoptime)),
        el("td", null, talliesView(report.summary)), el("td", "number", text(report.nodes)),
        el("td", "number", formatSize(report.size)), el("td", null, text(report.uploaded)));
      row.setAttribute("data-run", text(report.run_id));
      body.append(row);
    }
    main.append(el("table", "reports", el("thead", null, head), body));
    const pager = el("nav", "pager");
    if (offset > 0) pager.append(pagerButton("Newer", () => renderList(main, source, Math.max(0, offset - LIST_PAGE))));
    if (shownTo < page.total) pager.append(pagerButton("Older", () => renderList(main, source, offset + LIST_PAGE)));
    main.append(pager);
  }

  function pagerButton(label, view) {
    const button = el("button", null, label);
    button.type = "button";
    button.addEventListener("click", () => view().catch((error) => showError(document.getElementById("main"), error)));
    return button;
  }

  // --- one report ------------------------------------------------------------------------

  const HEADER_FIELDS = [["Started", "starttime"], ["Stopped", "stoptime"], ["Host", "host"],
    ["Submitter", "submitter"], ["Job file", "jobfile"], ["Command", "cli"], ["Tasks run", "totaltasks"]];

  async function renderReport(main, source, runId) {
    const [root, info] = await Promise.all([source.root(runId), source.info(runId)]);
    const title = text(root.name || root.id || runId);
    document.title = title + " \u2014 orvex report";
    const facts = [["Run", text(root.id || runId)], ["Type", root.type]];
    for (const [label, name] of HEADER_FIELDS) facts.push([label, root[name]]);
    facts.push(["Runtime", formatRuntime(root.runtime)]);
    if (info.uploaded) facts.push(["Uploaded", info.uploaded]);
    facts.push(["Nodes", info.nodes], ["Document", formatSize(info.size)]);

    const context = { source, runId, failingOnly: false };
    const tree = el("ul", "tree");
    tree.id = "tree";
    const filter = el("input");
    filter.type = "checkbox";
    filter.id = "only-failing";
    filter.addEventListener("change", () => {
      context.failingOnly = filter.checked;
      tree.replaceChildren();
      loadChildren(context, tree, [], 0);
    });
    const filterLabel = el("label", null, filter, " Only failed and errored paths");

    main.replaceChildren(el("h1", null, title), factsView(facts),
      el("div", "run-summary", talliesView(root.summary, "run-tallies")),
      el("div", "controls", filterLabel), tree);
    await loadChildren(context, tree, [], 0);
  }

  async function loadChildren(context, list, path, offset) {
    let page;
    try {
      page = await context.source.children(context.runId, path, offset, context.failingOnly);
    } catch (error) {
      const item = el("li", "error-item");
      showError(item, error);
      list.append(item);
      return;
    }
    if (!page.total && offset === 0) {
      list.append(el("li", "status", context.failingOnly ? "Nothing failed here." : "No children."));
    }
    for (const brief of page.children) {
      list.append(nodeItem(context, brief, path.concat([String(brief.id)])));
    }
    const shown = offset + page.children.length;
    if (shown < page.total) {
      const more = el("button", "more", `Show ${Math.min(CHILDREN_PAGE, page.total - shown)} more of ${page.total - shown}`);
      more.type = "button";
      const item = el("li", "more-item", more);
      more.addEventListener("click", () => {
        item.remove();
        loadChildren(context, list, path, shown);
      });
      list.append(item);
    }
  }

  function nodeItem(context, brief, path) {
    const item = el("li", "node" + (brief.failing ? " failing" : ""));
    item.setAttribute("data-id", text(brief.id));
    const row = el("div", "row");
    const children = el("ul", "children");
    children.hidden = true;
    const details = el("div", "details");
    details.hidden = true;

    if (brief.children > 0) {
      const toggle = el("button", "toggle");
      toggle.type = "button";
      toggle.setAttribute("aria-expanded", "false");
      toggle.setAttribute("aria-label", "show children");
      let loaded = false;
      toggle.addEventListener("click", () => {
        const open = children.hidden;
        children.hidden = !open;
        toggle.setAttribute("aria-expanded", String(open));
        if (open && !loaded) {
          loaded = true;
          loadChildren(context, children, path, 0);
        }
      });
      row.append(toggle);
    } else {
      row.append(el("span", "leaf"));
    }
    row.append(el("span", "type", text(brief.type)), el("span", "name", text(brief.name ?? brief.id)),
      resultView(brief.result));
    if (brief.result && brief.result.reason) row.append(el("span", "reason", text(brief.result.reason)));
    row.append(el("span", "runtime", formatRuntime(brief.runtime)));
    if (brief.summary) row.append(talliesView(brief.summary));

    const detailsButton = el("button", "details-button", "details");
    detailsButton.type = "button";
    let detailsLoaded = false;
    detailsButton.addEventListener("click", async () => {
      details.hidden = !details.hidden;
      if (detailsLoaded || details.hidden) return;
      detailsLoaded = true;
      details.append(el("p", "status", "Loading\u2026"));
      try {
        const node = await context.source.node(context.runId, path);
        details.replaceChildren(...detailsView(node));
      } catch (error) {
        details.replaceChildren();
        showError(details, error);
        detailsLoaded = false;
      }
    });
    row.append(detailsButton);
    item.append(row, details, children);
    return item;
  }

  // The fields shown in the row or reached through the tree.
  const ROW_FIELDS = new Set(["type", "id", "name", "runtime", "summary", "tasks", "sections"]);

  function detailsView(node) {
    const parts = [];
    const shown = new Set(ROW_FIELDS);
    const section = (title, ...content) => parts.push(el("h3", null, title), ...content);

    if (node.result !== undefined) {
      shown.add("result");
      const result = node.result || {};
      section("Result", factsList([["value", resultValue(node.result)], ["reason", result.reason],
        ["data", result.data]]));
    }
    if (Array.isArray(node.details) && node.details.length) {
      shown.add("details");
      section("Details", el("ul", "detail-list", ...node.details.map((entry) => el("li", null, valueView(entry)))));
    } else if (node.details !== undefined) {
      shown.add("details");
    }
    const extra = node.extra && typeof node.extra === "object" ? node.extra : null;
    if (node.extra !== undefined) shown.add("extra");
    const extraEntries = extra ? Object.entries(extra).filter(([name]) => name !== "health") : [];
    if (extraEntries.length) section("Extra", factsList(extraEntries));

    const logs = node.logs && typeof node.logs === "object" ? node.logs : null;
    if (logs || node.logfile) {
      shown.add("logs");
      shown.add("logfile");
      const entries = [];
      if (node.logfile) entries.push(["log file", node.logfile]);
      if (logs) entries.push(["file", logs.file], ["begin", logs.begin], ["size", logs.size]);
      section("Log", factsList(entries));
    }
    const health = [];
    if (node.health_result !== undefined) health.push(["result", resultValue(node.health_result)]);
    if (node.health_summary !== undefined) health.push(["summary", node.health_summary]);
    if (extra && extra.health !== undefined) health.push(["entries", extra.health]);
    shown.add("health_result");
    shown.add("health_summary");
    if (health.length) section("Health", factsList(health));

    const rest = Object.entries(node).filter(([name]) => !shown.has(name));
    if (rest.length) section("Fields", factsList(rest));
    return parts;
  }

  function factsList(entries) {
    const list = el("dl");
    for (const [name, value] of entries) {
      if (value === undefined) continue;
      list.append(el("dt", null, text(name)), el("dd", null, valueView(value)));
    }
    return list;
  }

  // --- start -----------------------------------------------------------------------------

  function tokenForm(main, source, retry, message) {
    const input = el("input");
    input.type = "password";
    input.id = "token";
    input.autocomplete = "off";
    const button = el("button", null, "Use token");
    button.type = "submit";
    const form = el("form", "token-form", el("label", null, "Token ", input), button);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      source.useToken(input.value.trim());
      show(main, source, retry);
    });
    main.replaceChildren(el("h1", null, "Token needed"),
      el("p", "status", message || "This server needs a token to show its reports."), form);
    input.focus();
  }

  function show(main, source, view) {
    view().catch((error) => {
      if (error instanceof TokenNeeded && source instanceof ServerSource) {
        tokenForm(main, source, view, error.message);
      } else {
        main.replaceChildren();
        showError(main, error);
      }
    });
  }

  function start() {
    const main = document.getElementById("main");
    const embedded = document.getElementById("orvex-report-data");
    if (embedded) {
      const data = parseJSON(embedded.textContent);
      const source = new EmbeddedSource(data);
      show(main, source, () => renderReport(main, source, data.info.run_id));
      return;
    }
    const source = new ServerSource();
    if (document.body.getAttribute("data-page") === "report") {
      const prefix = "/reports/";
      let runId;
      try {
        runId = decodeURIComponent(location.pathname.slice(location.pathname.indexOf(prefix) + prefix.length));
      } catch (error) {
        showError(main, new Error("this address names no report"));
        return;
      }
      show(main, source, () => renderReport(main, source, runId));
    } else {
      show(main, source, () => renderList(main, source, 0));
    }
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
