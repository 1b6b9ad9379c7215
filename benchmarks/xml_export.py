"""Where the time of the legacy XML export goes, on the tree of ``tree.py``.

Run from the repository root: ``python benchmarks/xml_export.py [tasks testcases steps]``
(default 20 x 500 x 4, about 50,000 nodes).  Every figure is the best of
``REPEAT`` rounds, all taken in this one process, each round measuring every
figure once in the same order:

* the whole ``generate_xml`` call, with the native layout writers and again
  with the host's element-tree serialiser and document-object-model
  pretty-printer (``_set_native_layout(False)``);
* its phases, each timed on its own with the same calls the writer makes:
  the mapping onto fresh legacy objects (``_handle_runfold``), the legacy
  library building the details document (``generate_dom``), the compact
  serialisation, the strict re-parse and pretty-print, the file write, and the
  summary document;
* side by side, the compact serialisation and the re-parse and pretty-print
  done natively and by the host's writers, with the ratios; both must give the
  same bytes and the same text;
* the mapping alone, onto a no-op legacy object (``Sink``: plain attributes,
  dict members, and methods that return it) -- our own share; the legacy
  stand-in's share of the mapping is the difference to the mapping onto real
  legacy objects;
* side by side, the same two mappings done by a plain-Python writer
  (``PyVestrel`` below) and escaping every text of the tree natively and with
  the regular-expression rule, with the ratios.  The plain-Python writer also
  serves as a cross-check: both details documents must be byte-identical.
"""

from __future__ import annotations

import gc
import os
import re
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from xml.dom import minidom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree import build_tree  # noqa: E402

from orvex.kelvar.runfold import Runfold as LegacyRunfold  # noqa: E402
from orvex.kelvar.testscript import TestScript as LegacyScript  # noqa: E402
from orvex.reporter import vestrel  # noqa: E402
from orvex.reporter.vestrel import Vestrel, escape, escape_data  # noqa: E402

REPEAT = 2


# --- a no-op legacy object -----------------------------------------------------------------

class Sink:
    """Accepts every write and call of the mapping and keeps nothing of note."""

    def __init__(self):
        self.extra = {}
        self.hosts = []
        self.attrs = {}

    def set_args(self, **options):
        pass

    def update(self, tally):
        pass

    def add_testscript(self, script, id):
        pass

    def add_testsection(self, **options):
        return SINK

    add_testcase = add_commonsubsection = add_teststep = add_testsection


SINK = Sink()
for _member in ("initinfo", "params", "olm", "summary", "runinfo", "zarn", "jobexecution",
                "xref", "logfile", "result", "id", "script"):
    setattr(Sink, _member, SINK)


class SinkScripts:
    """Mixin: the job execution hands out sinks instead of legacy script records."""

    def _handle_jobexecution(self, lgjobexc, runfold):
        lgjobexc.starttime, lgjobexc.stoptime = runfold.starttime, runfold.stoptime
        for task in runfold.tasks:
            lgjobexc.add_testscript(SINK, task.id)
            self._handle_testscript(SINK, task)
        return lgjobexc


class NativeOntoSink(SinkScripts, Vestrel):
    pass


# --- the same writer in plain Python -------------------------------------------------------

def runtime(legacy, truthy):
    start, stop = legacy.starttime, legacy.stoptime
    if (start and stop) if truthy else (start is not None and stop is not None):
        legacy.runtime = stop.replace(microsecond=0) - start.replace(microsecond=0)


def identifier(node):
    if node.type.endswith("Processor"):
        return f"{node.id} {node.name}"
    return node.id


class PyVestrel:
    def __init__(self, logsdir, runfold):
        self.logsdir, self._runfold = logsdir, runfold

    def _times(self, lg, node, truthy):
        lg.starttime = node.starttime
        lg.stoptime = node.stoptime
        runtime(lg, truthy)

    def _core(self, lg, node, location):
        xref = getattr(node, "xref", {})
        location.xref.file = xref.get("file", "")
        location.xref.line = xref.get("line", -1)
        logs = getattr(node, "logs", {})
        location.logfile.filepath = logs.get("file", "")
        location.logfile.attrs["begin"] = logs.get("begin", -1)
        location.logfile.attrs["size"] = logs.get("size", -1)
        result = getattr(node, "result", None)
        if result is not None:
            lg.result.value = str(result)
        for detail in node.details:
            lg.runinfo.set_args(diag=escape(detail))

    def _steps(self, lg, node):
        for child in node.sections:
            step = lg.add_teststep(id=identifier(child), name=escape(str(child.name)))
            self._handle_step(step, child)

    def _handle_runfold(self, lgrun, runfold):
        self._times(lgrun, runfold, True)
        info = lgrun.initinfo
        info.jobid = runfold.id
        info.name = runfold.name
        if getattr(runfold, "archivefile", None):
            lgrun.archivefile = runfold.archivefile
        for key in ("testbed", "release", "image"):
            if key in runfold.extra:
                setattr(info, key, runfold.extra[key])
        for key in ("submitter", "user"):
            if getattr(runfold, key, None):
                setattr(info, key, getattr(runfold, key))
        if getattr(runfold, "host", None):
            info.hosts.append(runfold.host)
        if getattr(runfold, "cli", None):
            info.params.cli = runfold.cli
        if getattr(runfold, "orvexpath", None):
            info.olm.path = runfold.orvexpath
        if getattr(runfold, "orvexversion", None):
            info.olm.version = runfold.orvexversion
        lgrun.summary.update(runfold.summary)
        for detail in runfold.details:
            lgrun.runinfo.set_args(diag=escape(detail))
        if "zarn" in runfold.extra:
            zarn = runfold.extra["zarn"]
            options = {k: zarn[k] for k in ("dnsname", "attributes") if k in zarn}
            post = {k: zarn[k] for k in ("status", "cmd", "error") if k in zarn}
            if post:
                options["post"] = post
            lgrun.zarn.set_args(**options)
        self._handle_jobexecution(lgrun.jobexecution, runfold)
        return lgrun

    def _handle_jobexecution(self, lgjobexc, runfold):
        self._times(lgjobexc, runfold, True)
        for task in runfold.tasks:
            script = LegacyScript(getattr(task, "logfile", None), None)
            lgjobexc.add_testscript(script, task.id)
            self._handle_testscript(script, task)
        return lgjobexc

    def _handle_testscript(self, lgscript, task):
        self._times(lgscript, task, True)
        info = lgscript.initinfo
        if getattr(task, "parameters", None):
            info.pargs = escape(str(task.parameters))
        if getattr(task, "description", None):
            info.description = escape(task.description)
        if getattr(task, "logfile", None):
            info.logfile.filepath = task.logfile
        if getattr(task, "testscript", None):
            info.script.name = os.path.basename(task.testscript)
            info.script.path = os.path.dirname(task.testscript)
        lgscript.summary.update(task.summary)
        for detail in task.details:
            lgscript.runinfo.set_args(diag=escape(detail))
        for sect in task.sections:
            if sect.type == "CommonSetup":
                self._handle_commonsection(lgscript.add_testsection(sectionid="commonSetup"), sect)
            elif sect.type == "CommonCleanup":
                self._handle_commonsection(lgscript.add_testsection(sectionid="commonCleanup"), sect)
            else:
                options = {"tcid": sect.id, "logfilepath": ""}
                if getattr(sect, "logs", None):
                    options["logfilepath"] = sect.logs.get("file", "")
                self._handle_testcase(lgscript.add_testcase(**options), sect)
        return lgscript

    def _handle_commonsection(self, lg, node):
        self._times(lg, node, False)
        if getattr(node, "description", None):
            lg.extra["description"] = escape(node.description)
        self._core(lg, node, lg)
        lg.extra.update(escape_data(node.extra))
        for child in node.sections:
            self._handle_subsection(lg.add_commonsubsection(name=child.name), child)
        return lg

    def _handle_subsection(self, lg, node):
        self._times(lg, node, False)
        ident = identifier(node)
        lg.id.attrs["name"] = ident
        lg.id.idtypevalue = ident
        lg.name = node.name
        if getattr(node, "description", None):
            lg.description = escape(node.description)
        self._core(lg, node, lg)
        lg.extra.update(escape_data(node.extra))
        self._steps(lg, node)
        return lg

    def _handle_testcase(self, lg, node):
        self._times(lg, node, False)
        info = lg.initinfo
        info.id.attrs["name"] = node.id
        info.id.idtypevalue = node.id
        info.name = node.name
        info.swversion = info.hwversion = info.fwversion = info.tstversion = "None"
        if getattr(node, "description", None):
            info.description = escape(node.description)
        self._core(lg, node, info)
        lg.extra.update(escape_data(node.extra))
        for child in node.sections:
            self._handle_testsection(lg.add_testsection(sectionid=identifier(child)), child)
        return lg

    def _handle_testsection(self, lg, node):
        self._times(lg, node, False)
        if getattr(node, "description", None):
            lg.extra["description"] = escape(node.description)
        self._core(lg, node, lg)
        lg.extra.update(escape_data(node.extra))
        self._steps(lg, node)
        return lg

    def _handle_step(self, lg, node):
        self._times(lg, node, False)
        description = getattr(node, "description", None)
        lg.description = escape(str(description)) if description else ""
        self._core(lg, node, lg)
        extra = dict(node.extra)
        if "index" in extra:
            lg.index = extra.pop("index")
        if "continue_" in extra:
            lg.continue_ = extra.pop("continue_")
        lg.extra.update(escape_data(extra))
        self._steps(lg, node)
        return lg


class PyOntoSink(SinkScripts, PyVestrel):
    pass


# --- the texts of the tree, for the escaping figures ------------------------------------------

def tree_texts(node, out):
    for value in (getattr(node, "description", None), getattr(node, "name", None)):
        if isinstance(value, str):
            out.append(value)
    out.extend(d for d in node.details if isinstance(d, str))
    for child in getattr(node, "tasks", None) or getattr(node, "sections", None) or ():
        tree_texts(child, out)
    return out


def rule_escape(text):
    replaced = re.sub("[\x00-\x08]|\x1b", lambda m: "\\x%02x" % ord(m.group(0)), text)
    return replaced.encode("utf-8", "backslashreplace").decode("utf-8")


def count_nodes(node):
    return 1 + sum(count_nodes(c) for c in getattr(node, "tasks", None) or getattr(node, "sections", None) or ())


def timed(action):
    """Wall time of one run of `action`, with the cyclic collector held off
    (its passes over the large tree would otherwise land in whichever phase
    happens to trigger them)."""
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter()
        result = action()
        return time.perf_counter() - start, result
    finally:
        gc.enable()


def one_round(tree, outdir):
    """Every figure once, in the same order and memory state each round."""
    figures = {}
    writer = Vestrel(outdir, tree)
    figures["total"], _ = timed(lambda: writer.generate_xml(None, {}))
    previous = vestrel._set_native_layout(False)
    try:
        figures["total_host"], _ = timed(lambda: writer.generate_xml(None, {}))
    finally:
        vestrel._set_native_layout(previous)

    def mapped(mapper):
        lgrun = LegacyRunfold()
        mapper._handle_runfold(lgrun, tree)
        return lgrun

    figures["map"], lgrun = timed(lambda: mapped(writer))
    writer.kelvar.runfold = lgrun
    figures["dom"], dom = timed(writer.kelvar.generate_dom)
    figures["rough"], rough = timed(lambda: vestrel._compact_bytes(dom))
    figures["rough_host"], rough_host = timed(lambda: ET.tostring(dom, encoding="utf-8",
                                                                  xml_declaration=False))
    figures["same_rough"] = rough == rough_host
    del dom, rough_host
    figures["pretty"], text = timed(lambda: vestrel._pretty_text(rough))
    # Timed against the host's own parser and pretty-printer; checked against
    # the host's parser with the files' escaping, the same on every Python.
    figures["pretty_host"], _ = timed(lambda: minidom.parseString(rough).toprettyxml(indent="  "))
    figures["same_pretty"] = text == vestrel._reference_pretty_text(rough)

    def write():
        with open(os.path.join(outdir, "bench.xml"), "w", encoding="utf-8") as f:
            f.write(text)

    figures["write"], _ = timed(write)
    figures["size"] = len(text.encode("utf-8"))
    del text
    figures["own"], _ = timed(lambda: NativeOntoSink(outdir, tree)._handle_runfold(Sink(), tree))
    figures["own_py"], _ = timed(lambda: PyOntoSink(outdir, tree)._handle_runfold(Sink(), tree))
    figures["map_py"], py_lgrun = timed(lambda: mapped(PyVestrel(outdir, tree)))
    figures["same"] = rough == ET.tostring(_kelvar_dom(py_lgrun), encoding="utf-8")
    del rough, py_lgrun, lgrun

    texts = tree_texts(tree, [])
    figures["texts"] = len(texts)
    figures["escape"], _ = timed(lambda: [escape(t) for t in texts])
    figures["escape_rule"], _ = timed(lambda: [rule_escape(t) for t in texts])
    return figures


def main(argv):
    sizes = (20, 500, 4) if not argv else tuple(int(a) for a in argv[:3])
    tree = build_tree(*sizes)
    nodes = count_nodes(tree)
    outdir = tempfile.mkdtemp(prefix="xml_export_")
    rounds = [one_round(tree, outdir) for _ in range(REPEAT)]
    checks = ("same", "same_rough", "same_pretty")
    best = {key: min(r[key] for r in rounds) for key in rounds[0] if key not in checks}
    same = all(r["same"] for r in rounds)
    same_layout = all(r["same_rough"] and r["same_pretty"] for r in rounds)

    total = best["total"]
    phases = best["map"] + best["dom"] + best["rough"] + best["pretty"] + best["write"]
    legacy_map = best["map"] - best["own"]
    legacy = legacy_map + best["dom"]
    xml_work = best["rough"] + best["pretty"] + best["write"]
    print(f"tree: {sizes[0]} tasks x {sizes[1]} testcases x {sizes[2]} steps = {nodes} nodes; "
          f"best of {REPEAT} rounds; details file {best['size'] / 1e6:.1f} MB")
    print(f"generate_xml total: {total:.3f} s ({total / nodes * 1e6:.1f} us per node); "
          f"with the host's layout writers {best['total_host']:.3f} s")
    print(f"{'phase (each timed on its own)':<50}{'s':>8}{'share':>8}")
    rows = [
        ("mapping, our own part (onto a no-op legacy object)", best["own"]),
        ("mapping, legacy stand-in's part (difference)", legacy_map),
        ("legacy generate_dom", best["dom"]),
        ("compact serialisation", best["rough"]),
        ("re-parse and pretty-print", best["pretty"]),
        ("write details file", best["write"]),
        ("rest: summary document, call overhead, noise", total - phases),
    ]
    for label, seconds in rows:
        print(f"{label:<50}{seconds:>8.3f}{seconds / total:>8.1%}")
    print("grouped:")
    print(f"{'  legacy stand-in (its part of mapping + dom)':<50}{legacy:>8.3f}{legacy / total:>8.1%}")
    print(f"{'  re-parse, pretty-print (+ serialise, write)':<50}"
          f"{xml_work:>8.3f}{xml_work / total:>8.1%}")
    print(f"{'  our own mapping':<50}{best['own']:>8.3f}{best['own'] / total:>8.1%}")
    print()
    print(f"{'side by side, same run':<50}{'native':>9}{'host/py':>9}{'ratio':>8}")
    for label, native, python in [
        ("generate_xml, native vs host layout writers (s)", total, best["total_host"]),
        ("compact serialisation, native vs host (s)", best["rough"], best["rough_host"]),
        ("re-parse and pretty-print, native vs host (s)", best["pretty"], best["pretty_host"]),
        ("mapping onto a no-op legacy object (s)", best["own"], best["own_py"]),
        ("mapping onto legacy stand-in objects (s)", best["map"], best["map_py"]),
        (f"escape the {best['texts']} texts of the tree (s)", best["escape"], best["escape_rule"]),
    ]:
        print(f"{label:<50}{native:>9.3f}{python:>9.3f}{native / python:>8.2f}")
    print(f"details documents identical in both writers: {'yes' if same else 'NO'}")
    print(f"compact bytes and pretty text identical to the host's: "
          f"{'yes' if same_layout else 'NO'}")
    return 0 if same and same_layout else 1


def _kelvar_dom(lgrun):
    from orvex.kelvar.toplevel.kelvar_top import Kelvar
    kelvar = Kelvar()
    kelvar.runfold = lgrun
    return kelvar.generate_dom()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
