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
  const SEARCH_LIMIT = 100;
  const LOG_LIMIT = 65536;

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

    search(runId, terms) {
      return this.get(this.reportUrl(runId) + "/search?" + query([], { q: terms, limit: SEARCH_LIMIT }));
    }

    // The node's identifier path, which the server finds where ids hold dots.
    async resolve(runId, fullid) {
      try {
        const found = await this.get(this.reportUrl(runId) + "/resolve?" + query([], { fullid }));
        return found.path.map(String);
      } catch (error) {
        if (error instanceof TokenNeeded) throw error;
        return null;
      }
    }

    async log(runId, path) {
      const portion = await this.get(this.reportUrl(runId) + "/log?" + query(path, { limit: LOG_LIMIT }));
      return portion && portion.held ? portion : null;
    }
  }

  // Identifier paths in order, id by id, as the server orders its matches.
  function comparePaths(a, b) {
    for (let index = 0; index < Math.min(a.length, b.length); index++) {
      if (a[index] !== b[index]) return a[index] < b[index] ? -1 : 1;
    }
    return a.length - b.length;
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
      const node = this.entry(path).node;
      if (node === null) throw new Error("This page was written without the details of passed nodes.");
      return node;
    }

    async children(runId, path, offset, failingOnly) {
      let list = this.entry(path).children;
      if (failingOnly) list = list.filter((brief) => brief.failing);
      return { total: list.length, offset, children: list.slice(offset, offset + CHILDREN_PAGE) };
    }

    async resolve(runId, fullid) {
      if (!this.byFullid) {
        this.byFullid = new Map();
        for (const [key, entry] of this.nodes) {
          const path = JSON.parse(key);
          if (path.length) this.byFullid.set(path.map(String).join("."), path.map(String));
        }
      }
      return this.byFullid.get(fullid) || null;
    }

    // Words that all match, as the server's search takes them: "result:NAME",
    // or a piece of a node's fullid or name, whose ASCII letters alone are
    // folded, as the databases fold them.
    async search(runId, terms) {
      const words = terms.toLowerCase().split(/\s+/).filter(Boolean);
      let matches = [];
      let total = 0;
      for (const [key, entry] of this.nodes) {
        const path = JSON.parse(key);
        if (!path.length) continue;
        const brief = entry.brief;
        const result = String(resultValue(brief.result) ?? "").toLowerCase();
        const fullid = foldAscii(path.join("."));
        const name = foldAscii(String(brief.name ?? ""));
        const hit = words.every((word) => word.startsWith("result:") && word.length > 7 ? result === word.slice(7)
          : fullid.includes(word) || name.includes(word));
        if (!hit) continue;
        total += 1;
        matches.push({ path, type: brief.type, name: brief.name, result: brief.result });
      }
      matches.sort((a, b) => comparePaths(a.path, b.path));
      return { total, matches: matches.slice(0, SEARCH_LIMIT) };
    }

    async log(runId, path) {
      const logs = this.data.logs || {};
      return logs[path.join(".")] || null;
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

  function foldAscii(value) {
    return value.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());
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

  const LIST_COLUMNS = ["Run", "Started", "Stopped", "Results", "Nodes", "Size", "Uploaded"];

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
    const head = el("tr", null, ...LIST_COLUMNS.map((label) => el("th", null, label)));
    const body = el("tbody");
    for (const report of page.reports) {
      const link = el("a", null, text(report.run_id));
      link.setAttribute("href", "/reports/" + encodeURIComponent(report.run_id));
      const cells = [el("td", "run", link), el("td", null, text(report.starttime)), el("td", null, text(report.stoptime)),
        el("td", null, talliesView(report.summary)), el("td", "number", text(report.nodes)),
        el("td", "number", formatSize(report.size)), el("td", null, text(report.uploaded))];
      // Labels for the narrow layout, where the table's head is not shown.
      cells.forEach((cell, index) => index && cell.setAttribute("data-label", LIST_COLUMNS[index]));
      const row = el("tr", "report", ...cells);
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
    ["Submitter", "submitter"], ["User", "user"], ["Job file", "jobfile"], ["Command", "cli"],
    ["Framework", "orvexversion"], ["Framework path", "orvexpath"], ["Archive", "archivefile"]];
  const FAILING = new Set(["failed", "errored", "aborted"]);
  const PASSING = new Set(["passed", "passx"]);
  const NODE_PREFIX = "node=";

  // A node's address: the report's own address with the fragment #node=FULLID.
  function nodeHash(path) {
    return "#" + NODE_PREFIX + encodeURIComponent(path.join("."));
  }

  function hashFullid() {
    const hash = location.hash.slice(1);
    if (!hash.startsWith(NODE_PREFIX)) return null;
    try {
      return decodeURIComponent(hash.slice(NODE_PREFIX.length));
    } catch (error) {
      return null;
    }
  }

  // The root's children that are tasks (not run-level plugins) and that ran;
  // `page` is the first page of them, already fetched.
  async function taskCounts(source, runId, page) {
    let offset = 0;
    let ran = 0;
    for (;;) {
      if (offset) page = await source.children(runId, [], offset, false);
      for (const brief of page.children) {
        if (brief.type !== "Plugin" && (brief.runtime !== null && brief.runtime !== undefined)) ran += 1;
      }
      offset += page.children.length;
      if (!page.children.length || offset >= page.total) return ran;
    }
  }

  function environmentView(root) {
    const parts = [];
    const table = (title, value) => {
      if (!value || typeof value !== "object" || Array.isArray(value)) return;
      const entries = Object.entries(value);
      if (!entries.length) return;
      const box = el("section", "environment-part", el("h2", null, title), factsList(entries));
      box.setAttribute("data-part", title.toLowerCase());
      parts.push(box);
    };
    table("Extra", root.extra);
    table("Parameters", root.parameters);
    if (!parts.length) return null;
    const box = el("div", "environment", ...parts);
    box.id = "environment";
    return box;
  }

  async function renderReport(main, source, runId) {
    const [root, info, firstPage] = await Promise.all([source.root(runId), source.info(runId),
      source.children(runId, [], 0, false)]);
    const title = text(root.name || root.id || runId);
    document.title = title + " \u2014 orvex report";
    const facts = [["Run", text(root.id || runId)], ["Type", root.type]];
    for (const [label, name] of HEADER_FIELDS) facts.push([label, root[name]]);
    facts.push(["Tasks expected", root.totaltasks], ["Tasks run", await taskCounts(source, runId, firstPage)]);
    facts.push(["Runtime", formatRuntime(root.runtime)]);
    if (info.uploaded) facts.push(["Uploaded", info.uploaded]);
    facts.push(["Nodes", info.nodes], ["Document", formatSize(info.size)]);

    const context = { source, runId, failingOnly: false, failures: null, failureAt: -1, current: null };
    const tree = el("ul", "tree");
    tree.id = "tree";
    tree.setAttribute("role", "tree");
    tree.setAttribute("aria-label", "Report tree of " + title);
    tree.addEventListener("keydown", (event) => treeKey(context, event));
    context.tree = tree;
    const filter = el("input");
    filter.type = "checkbox";
    filter.id = "only-failing";
    filter.addEventListener("change", () => {
      context.failingOnly = filter.checked;
      tree.replaceChildren();
      loadChildren(context, tree, [], 0);
    });
    const filterLabel = el("label", null, filter, " Only failed and errored paths");
    const previous = controlButton("Previous failure", "previous-failure", () => walkFailures(context, -1));
    const next = controlButton("Next failure", "next-failure", () => walkFailures(context, 1));
    previous.setAttribute("aria-keyshortcuts", "k");
    next.setAttribute("aria-keyshortcuts", "j");
    context.status = el("span", "walk-status");
    context.status.setAttribute("aria-live", "polite");

    main.replaceChildren(el("h1", null, title), factsView(facts), environmentView(root) || "",
      el("div", "run-summary", talliesView(root.summary, "run-tallies")),
      typeof source.search === "function" ? searchView(context) : "",
      el("div", "controls", filterLabel, previous, next, context.status), tree);
    await loadChildren(context, tree, [], 0, firstPage);

    if (!shownReport) {
      document.addEventListener("keydown", (event) => pageKey(shownReport, event));
      window.addEventListener("hashchange", () => openFromAddress(shownReport)
        .catch((error) => showError(document.getElementById("main"), error)));
    }
    shownReport = context;
    await openFromAddress(context);
  }

  // The report on show, which the page's keys and its address act on.
  let shownReport = null;

  function controlButton(label, id, action) {
    const button = el("button", "control", label);
    button.type = "button";
    button.id = id;
    button.addEventListener("click", () => action().catch((error) => showError(document.getElementById("main"), error)));
    return button;
  }

  // j and k walk the failures from anywhere but a text field.
  function pageKey(context, event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
    if (event.key === "j" || event.key === "k") {
      event.preventDefault();
      walkFailures(context, event.key === "j" ? 1 : -1)
        .catch((error) => showError(document.getElementById("main"), error));
    }
  }

  async function openFromAddress(context) {
    const fullid = hashFullid();
    if (fullid === null) return;
    const path = await context.source.resolve(context.runId, fullid);
    if (!path) {
      context.status.textContent = "No node " + fullid + " in this report.";
      return;
    }
    await reveal(context, path, { details: true });
  }

  // The address bar follows what the user opens; back and forward open it again.
  function follow(path) {
    const hash = nodeHash(path);
    if (location.hash !== hash) history.pushState(null, "", hash);
  }

  // --- failures, walked in tree order ---------------------------------------------------

  // The failures are the deepest nodes of failing paths: a failed, errored or
  // aborted node none of whose children failed.  They are found by walking the
  // failing paths only, a page of children at a time, as far as the walk needs.
  function failureWalk(context) {
    if (context.failures) return context.failures;
    const found = [];
    const stack = [{ path: [], items: null, index: 0, offset: 0, total: 0 }];
    async function more() {
      while (stack.length) {
        const top = stack[stack.length - 1];
        if (top.items === null || (top.index >= top.items.length && top.offset < top.total)) {
          const first = top.items === null;
          const page = await context.source.children(context.runId, top.path, top.offset, true);
          top.items = page.children;
          top.index = 0;
          top.total = page.total;
          top.offset += page.children.length;
          if (first && !page.total && top.path.length) {
            stack.pop();
            found.push(top.path);
            return true;
          }
        }
        if (top.index >= top.items.length) {
          stack.pop();
          continue;
        }
        const brief = top.items[top.index++];
        const path = top.path.concat([String(brief.id)]);
        if (brief.children > 0) {
          stack.push({ path, items: null, index: 0, offset: 0, total: 0 });
        } else {
          found.push(path);
          return true;
        }
      }
      return false;
    }
    context.failures = { found, more, isDone: () => !stack.length };
    return context.failures;
  }

  // One walk at a time: keys pressed quickly queue up.
  function walkFailures(context, step) {
    context.walking = (context.walking || Promise.resolve()).catch(() => null)
      .then(() => walkOnce(context, step));
    return context.walking;
  }

  async function walkOnce(context, step) {
    const walk = failureWalk(context);
    const index = context.failureAt < 0 ? 0 : context.failureAt + step;
    if (index < 0) {
      context.status.textContent = "This is the first failure.";
      return;
    }
    while (index >= walk.found.length && !walk.isDone()) await walk.more();
    if (index >= walk.found.length) {
      context.status.textContent = walk.found.length ? "This is the last failure." : "Nothing failed.";
      return;
    }
    context.failureAt = index;
    context.status.textContent = `Failure ${index + 1}` + (walk.isDone() ? ` of ${walk.found.length}` : "");
    const path = walk.found[index];
    await reveal(context, path, { details: true });
    follow(path);
  }

  // --- opening a node by its path -------------------------------------------------------

  function childItem(list, id) {
    for (const item of list.children) {
      if (item.classList.contains("node") && item.getAttribute("data-id") === id) return item;
    }
    return null;
  }

  // Opens the path down to a node (fetching further pages of children where it
  // is not among those shown), scrolls to it and focuses it.
  async function reveal(context, path, options) {
    let list = context.tree;
    let item = null;
    for (let depth = 0; depth < path.length; depth++) {
      if (item) {
        await item.orvex.expand();
        list = item.orvex.children;
      }
      item = childItem(list, path[depth]);
      while (!item) {
        const more = list.querySelector(":scope > li.more-item > button.more");
        if (!more) break;
        await more.orvex.load();
        item = childItem(list, path[depth]);
      }
      if (!item) {
        context.status.textContent = "No node " + path.join(".") + " among those shown.";
        return null;
      }
    }
    if (!item) return null;
    if (options && options.details) await item.orvex.showDetails(true);
    focusItem(context, item);
    item.scrollIntoView({ block: "center" });
    return item;
  }

  function focusItem(context, item) {
    if (context.current && context.current !== item) {
      context.current.setAttribute("tabindex", "-1");
      context.current.classList.remove("current");
    }
    context.current = item;
    item.setAttribute("tabindex", "0");
    item.classList.add("current");
    item.focus({ preventScroll: true });
  }

  // --- the tree --------------------------------------------------------------------------

  async function loadChildren(context, list, path, offset, fetched) {
    let page = fetched;
    try {
      if (!page) page = await context.source.children(context.runId, path, offset, context.failingOnly);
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
    if (!context.current && list === context.tree && list.querySelector(":scope > li.node")) {
      list.querySelector(":scope > li.node").setAttribute("tabindex", "0");
    }
    const shown = offset + page.children.length;
    if (shown < page.total) {
      const more = el("button", "more", `Show ${Math.min(CHILDREN_PAGE, page.total - shown)} more of ${page.total - shown}`);
      more.type = "button";
      const item = el("li", "more-item", more);
      item.setAttribute("role", "none");
      let loading = null;
      more.orvex = {
        load: () => {
          if (!loading) {
            loading = loadChildren(context, list, path, shown);
            item.remove();
          }
          return loading;
        },
      };
      more.addEventListener("click", () => more.orvex.load());
      list.append(item);
    }
  }

  function nodeItem(context, brief, path) {
    const item = el("li", "node" + (brief.failing ? " failing" : ""));
    const name = text(brief.name ?? brief.id);
    item.setAttribute("data-id", text(brief.id));
    item.setAttribute("role", "treeitem");
    item.setAttribute("aria-level", String(path.length));
    item.setAttribute("aria-label", name);
    item.setAttribute("tabindex", "-1");
    const row = el("div", "row");
    const children = el("ul", "children");
    children.setAttribute("role", "group");
    children.hidden = true;
    const details = el("div", "details");
    details.hidden = true;
    let childrenLoading = null;
    const expand = (open) => {
      if (!(brief.children > 0)) return Promise.resolve();
      children.hidden = !open;
      item.setAttribute("aria-expanded", String(open));
      toggle.setAttribute("aria-expanded", String(open));
      if (open && !childrenLoading) childrenLoading = loadChildren(context, children, path, 0);
      return open ? childrenLoading : Promise.resolve();
    };

    let toggle = null;
    if (brief.children > 0) {
      toggle = el("button", "toggle");
      toggle.type = "button";
      toggle.setAttribute("aria-expanded", "false");
      toggle.setAttribute("aria-label", "show children of " + name);
      toggle.tabIndex = -1;
      item.setAttribute("aria-expanded", "false");
      toggle.addEventListener("click", () => expand(children.hidden));
      row.append(toggle);
    } else {
      row.append(el("span", "leaf"));
    }
    row.append(el("span", "type", text(brief.type)), el("span", "name", name), resultView(brief.result));
    if (brief.result && brief.result.reason) row.append(el("span", "reason", text(brief.result.reason)));
    row.append(el("span", "runtime", formatRuntime(brief.runtime)));
    if (brief.summary) row.append(talliesView(brief.summary));

    const detailsButton = el("button", "details-button", "details");
    detailsButton.type = "button";
    detailsButton.tabIndex = -1;
    detailsButton.setAttribute("aria-label", "details of " + name);
    detailsButton.setAttribute("aria-expanded", "false");
    let detailsLoaded = false;
    const showDetails = async (open) => {
      details.hidden = !open;
      detailsButton.setAttribute("aria-expanded", String(open));
      if (detailsLoaded || !open) return;
      detailsLoaded = true;
      details.append(el("p", "status", "Loading\u2026"));
      try {
        const node = await context.source.node(context.runId, path);
        details.replaceChildren(...detailsView(context, node, path));
      } catch (error) {
        details.replaceChildren();
        showError(details, error);
        detailsLoaded = false;
      }
    };
    detailsButton.addEventListener("click", () => {
      const open = details.hidden;
      showDetails(open);
      focusItem(context, item);
      if (open) follow(path);
    });
    const copy = el("button", "copy-link", "copy link");
    copy.type = "button";
    copy.tabIndex = -1;
    copy.setAttribute("aria-label", "copy link to " + name);
    copy.addEventListener("click", () => copyLink(copy, path));
    row.append(detailsButton, copy);
    item.append(row, details, children);
    item.orvex = { path, children, expand: () => expand(true), collapse: () => expand(false), showDetails,
      hasChildren: brief.children > 0 };
    return item;
  }

  async function copyLink(button, path) {
    const url = location.href.replace(/#.*$/, "") + nodeHash(path);
    try {
      await navigator.clipboard.writeText(url);
      button.textContent = "link copied";
    } catch (error) {
      // No clipboard here (a page from disk, a browser that refuses): the
      // address bar holds the link instead.
      follow(path);
      button.textContent = "link in address bar";
    }
    button.setAttribute("data-url", url);
  }

  // Arrow keys move through the visible rows as in any tree view.
  function visibleItems(tree) {
    return Array.from(tree.querySelectorAll("li.node")).filter((item) => item.offsetParent !== null);
  }

  function treeKey(context, event) {
    const item = event.target.closest && event.target.closest("li.node");
    if (!item || event.target !== item) return;
    const items = visibleItems(context.tree);
    const at = items.indexOf(item);
    let target = null;
    if (event.key === "ArrowDown") target = items[at + 1];
    else if (event.key === "ArrowUp") target = items[at - 1];
    else if (event.key === "Home") target = items[0];
    else if (event.key === "End") target = items[items.length - 1];
    else if (event.key === "ArrowRight" && item.orvex.hasChildren) {
      if (item.getAttribute("aria-expanded") !== "true") item.orvex.expand();
      else target = item.orvex.children.querySelector(":scope > li.node");
    } else if (event.key === "ArrowLeft") {
      if (item.getAttribute("aria-expanded") === "true") item.orvex.collapse();
      else target = item.parentElement.closest("li.node");
    } else if (event.key === "Enter") {
      item.querySelector(":scope > .row > .details-button").click();
    } else {
      return;
    }
    event.preventDefault();
    if (target) focusItem(context, target);
  }

  // --- search ----------------------------------------------------------------------------

  function searchView(context) {
    const input = el("input");
    input.type = "search";
    input.id = "search";
    input.placeholder = "a piece of an id or path, result:failed";
    input.setAttribute("aria-label", "Search the report");
    const results = el("ol", "search-results");
    results.id = "search-results";
    const status = el("p", "status search-status");
    status.setAttribute("aria-live", "polite");
    const form = el("form", "search", input, el("button", "control", "Search"));
    form.setAttribute("role", "search");
    let asked = 0;
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const terms = input.value.trim();
      const number = ++asked;
      results.replaceChildren();
      if (!terms) {
        status.textContent = "";
        return;
      }
      status.textContent = "Searching\u2026";
      try {
        const found = await context.source.search(context.runId, terms);
        if (number !== asked) return;
        status.textContent = found.total === 0 ? "Nothing matches." :
          found.total > found.matches.length ? `${found.total} match; the first ${found.matches.length} are listed.`
            : `${found.total} match.`;
        for (const match of found.matches) results.append(searchHit(match));
      } catch (error) {
        status.textContent = "";
        showError(results, error);
      }
    });
    return el("div", "search-box", form, status, results);
  }

  function searchHit(match) {
    const path = match.path.map(String);
    const link = el("a", null, path.join(" / "));
    link.setAttribute("href", nodeHash(path));
    const item = el("li", null, resultView(match.result), " ", el("span", "type", text(match.type)), " ", link);
    if (match.name !== undefined && match.name !== null && text(match.name) !== path[path.length - 1]) {
      item.append(" ", el("span", "name", text(match.name)));
    }
    return item;
  }

  // --- a node's details ------------------------------------------------------------------

  // The fields shown in the row or reached through the tree.
  const ROW_FIELDS = new Set(["type", "id", "name", "runtime", "summary", "tasks", "sections"]);

  function detailsView(context, node, path) {
    const parts = [];
    const shown = new Set(ROW_FIELDS);
    const section = (title, ...content) => parts.push(el("h3", null, title), ...content);
    const extra = node.extra && typeof node.extra === "object" ? node.extra : null;

    if (node.result !== undefined) {
      shown.add("result");
      const result = node.result || {};
      const data = result.data && typeof result.data === "object" && !Array.isArray(result.data) ? result.data : null;
      const plainData = data ? Object.fromEntries(Object.entries(data)
        .filter(([name]) => name !== "exception" && name !== "traceback")) : result.data;
      const entries = [["value", resultValue(node.result)], ["reason", result.reason]];
      if (data && typeof data.exception === "string") entries.push(["exception", data.exception]);
      if (plainData !== undefined && plainData !== null &&
          !(typeof plainData === "object" && !Object.keys(plainData).length)) entries.push(["data", plainData]);
      section("Result", factsList(entries));
      if (data && typeof data.traceback === "string") {
        const folded = el("details", "traceback", el("summary", null, "Traceback"), el("pre", null, data.traceback));
        parts.push(folded);
      }
    }
    const attempts = extra && Array.isArray(extra.attempts) ? extra.attempts : null;
    if (attempts && attempts.length) section("Attempts", ...attemptsView(node, attempts));
    if (Array.isArray(node.details) && node.details.length) {
      shown.add("details");
      section("Details", el("ul", "detail-list", ...node.details.map((entry) => el("li", null, valueView(entry)))));
    } else if (node.details !== undefined) {
      shown.add("details");
    }
    if (node.extra !== undefined) shown.add("extra");
    const extraEntries = extra ? Object.entries(extra).filter(([name]) => name !== "health" && name !== "attempts") : [];
    if (extraEntries.length) section("Extra", factsList(extraEntries));

    const logs = node.logs && typeof node.logs === "object" ? node.logs : null;
    if (logs || node.logfile) {
      shown.add("logs");
      shown.add("logfile");
      const entries = [];
      if (node.logfile) entries.push(["log file", node.logfile]);
      if (logs) entries.push(["file", logs.file], ["begin", logs.begin], ["size", logs.size]);
      section("Log", factsList(entries));
      if (logs) parts.push(logView(context, node, path));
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

  // "passed on attempt 2 of 2", then each earlier attempt's result and reason.
  function attemptsView(node, attempts) {
    const final = resultValue(node.result);
    const count = attempts.length + 1;
    const earlierFailed = attempts.some((attempt) => FAILING.has(String(attempt.result).toLowerCase()));
    const flaky = PASSING.has(String(final).toLowerCase()) && earlierFailed;
    const lead = el("p", "attempt-lead", `${final ?? "no result"} on attempt ${count} of ${count}`);
    if (flaky) lead.append(" ", el("span", "flaky", "flaky"));
    const list = el("ol", "attempts");
    for (const attempt of attempts) {
      const entry = el("li", "attempt", resultView(attempt.result ?? null));
      if (attempt.reason !== null && attempt.reason !== undefined) entry.append(" ", el("span", "reason", text(attempt.reason)));
      if (attempt.summary) entry.append(" ", talliesView(attempt.summary));
      if (attempt.starttime) entry.append(" ", el("span", "runtime", text(attempt.starttime)));
      list.append(entry);
    }
    return [lead, list];
  }

  // The node's part of its log file, open by default where the node failed.
  function logView(context, node, path) {
    const failed = FAILING.has(String(resultValue(node.result)).toLowerCase());
    const body = el("pre", "log-text");
    const box = el("details", "log-portion", el("summary", null, "Log lines"), body);
    let loaded = false;
    const load = async () => {
      if (loaded) return;
      loaded = true;
      body.textContent = "Loading\u2026";
      try {
        const portion = await context.source.log(context.runId, path, node);
        if (!portion) {
          body.textContent = "The log is not held with this report.";
          return;
        }
        body.textContent = portion.text;
        if (portion.truncated) {
          box.append(el("p", "truncated", `truncated: the last ${formatSize(new TextEncoder().encode(portion.text).length)}` +
            ` of ${formatSize(portion.size)} shown`));
        }
      } catch (error) {
        body.textContent = "";
        showError(box, error);
        loaded = false;
      }
    };
    box.addEventListener("toggle", () => box.open && load());
    if (failed) box.open = true;
    return box;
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

  // The report inside the page: JSON text, or that text gzip-compressed and
  // written in base64, as the one-file page writes it to stay small.
  async function embeddedText(element) {
    if (element.getAttribute("data-encoding") !== "gzip+base64") return element.textContent;
    const packed = atob(element.textContent.trim());
    const bytes = new Uint8Array(packed.length);
    for (let index = 0; index < packed.length; index++) bytes[index] = packed.charCodeAt(index);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
    return new Response(stream).text();
  }

  function start() {
    const main = document.getElementById("main");
    const embedded = document.getElementById("orvex-report-data");
    if (embedded) {
      show(main, null, async () => {
        const data = parseJSON(await embeddedText(embedded));
        const source = new EmbeddedSource(data);
        await renderReport(main, source, data.info.run_id);
      });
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
