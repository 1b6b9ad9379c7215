"""Cost of building and rolling up a large report tree.

``build_tree()`` builds a job of ``num_tasks`` tasks, each with a common setup,
``testcases`` testcases of ``steps`` steps, a common cleanup and a task-level
plugin, plus two run-level plugins: every node is started, fed options and
stopped with a result, some steps carry health entries.  Other benchmarks import
it to get a realistic tree.

Run as a script, it prints per node the time (ns) and memory (bytes, traced
with tracemalloc) of building the tree and of a second full roll-up (roll_up on
every node again, bottom-up), for the native classes and, side by side in the
same run, for a plain-Python model of the same classes, with the ratios.  The
framework's own pieces (result values, tallies, clock, deep merge) are plain
Python and take most of that time, so a second table repeats the measurement
(in a child process) with featherweight stand-ins for them: it shows what the
model itself costs.  ``tree.py [tasks testcases steps]`` picks another size.
"""

from __future__ import annotations

import gc
import subprocess
import sys
import time
import tracemalloc

LIGHT = __name__ == "__main__" and "--light" in sys.argv


def _install_light_framework():
    """Replaces the framework's pieces by minimal ones; must run before the model loads."""
    import datetime

    from orvex import framework, results

    def merge(target, source, list_extend=True):
        if source:
            target.update(source)

    class LightCounter(dict):
        weight = 1.0

        def __missing__(self, key):
            return 0

        @property
        def data(self):
            return dict(self)

    framework.get_time = datetime.datetime.now
    framework.recursive_update = merge
    results.ResultCounter = LightCounter


if LIGHT:
    _install_light_framework()

from orvex.framework import get_time, recursive_update
from orvex.reporter import runfold
from orvex.results import (Blocked, Errored, Failed, Passed, ResultCounter, Skipped,
                           TestResult)

RESULT_CYCLE = [Passed] * 12 + [Failed, Passed, Skipped, Passed, Errored, Passed, Blocked]


def build_tree(num_tasks=20, testcases=500, steps=4, journal=None):
    """A stopped run of about num_tasks * testcases * (steps + 1) nodes (native
    classes); with `journal` (a path) the run records itself there from the start
    (Runfold.record_to), and the journal is closed when the job ends."""
    return _build(runfold.Runfold, num_tasks, testcases, steps, journal)


def _build(runfold_class, num_tasks, testcases, steps, journal=None):
    run = runfold_class(id="job", seq_num=0)
    recording = run.record_to(journal) if journal is not None else None
    run.start(jobfile="/jobs/nightly.py", submitter="ci", host="lab-3", cli="run nightly",
              job_type="nightly", release={"train": "r7"})
    run_setup = run.add_plugin(id="run_setup", seq_num=0)
    run_setup.start(description="prepare testbed")
    run_setup.add_section(id="load_testbed", seq_num=0).stop(result=Passed)
    run_setup.stop()
    tally = 0
    for t in range(num_tasks):
        task = run.add_task(id=f"task{t}", seq_num=t + 1)
        task.start(testscript=f"/scripts/suite{t}.py", description="regression suite",
                   parameters={"device": f"dut{t}"}, xref={"file": f"suite{t}.py", "line": 1})
        plugin = task.add_plugin(id="collect", seq_num=0)
        plugin.start(description="log collection")
        plugin.add_section(id="fetch", seq_num=0).stop(result=Passed)
        plugin.stop()

        setup = task.add_section(id="common_setup", seq_num=1, type="CommonSetup")
        setup.start(description="connect")
        connect = setup.add_section(id="connect", seq_num=0, type="Subsection")
        connect.start()
        connect.stop(result=Passed, health=[{"result": "passed", "name": "cpu"}])
        setup.stop()

        for c in range(testcases):
            testcase = task.add_section(id=f"tc{c}", seq_num=c + 2, type="Testcase")
            testcase.start(description="check one feature", xref={"line": 10 + c},
                           testcase_type="functional", uid=f"{t}-{c}")
            for s in range(steps):
                step = testcase.add_section(id=f"step{s}", seq_num=s, type="Step")
                step.start(description=f"step {s}")
                result = RESULT_CYCLE[tally % len(RESULT_CYCLE)]
                tally += 1
                if tally % 10 == 0:
                    step.stop(result=result, details=["sampled health"],
                              health=[{"result": "passed", "name": "memory"},
                                      {"result": str(result), "name": "cpu"}])
                else:
                    step.stop(result=result, details=[f"checked {s}"], attempt=1)
            testcase.stop()

        cleanup = task.add_section(id="common_cleanup", seq_num=testcases + 2,
                                   type="CommonCleanup")
        cleanup.start()
        cleanup.stop(result=Passed)
        task.stop()
    run_teardown = run.add_plugin(id="run_teardown", seq_num=num_tasks + 1)
    run_teardown.start()
    run_teardown.stop()
    run.stop(num_tasks=num_tasks)
    if recording is not None:
        recording.close()
    return run


def nodes_bottom_up(run):
    """Every node of the tree, children before their parent."""
    order = []

    def visit(node):
        for child in getattr(node, "tasks", None) or getattr(node, "sections", None) or ():
            visit(child)
        order.append(node)

    visit(run)
    return order


def roll_up_all(nodes):
    for node in nodes:
        node.roll_up()


# --- a plain-Python model of the same classes, as the side-by-side anchor ------------------

class PyReportObjectBase:
    _ARG_ORDER = ["type", "id", "fullid", "idlist", "name", "starttime", "stoptime",
                  "runtime", "details", "extra"]
    _KIND = "ReportObjectBase"

    def __init__(self, id, seq_num, parent=None, type=None):
        self.type = type if type else self._KIND
        self.id = id
        self.seq_num = seq_num
        self._parent = parent
        self.name = id
        self.starttime = None
        self.stoptime = None
        self.runtime = None
        self.details = []
        self.extra = {}

    @property
    def fullid(self):
        parent = self._parent
        if parent is not None and not isinstance(parent, PyRunfold):
            return f"{parent.fullid}.{self.id}"
        return self.id

    def start(self, **options):
        self.starttime = get_time()
        self.update(options)

    def stop(self, **options):
        if self.starttime is not None:
            self.stoptime = get_time()
            self.runtime = (self.stoptime - self.starttime).total_seconds()
        self.update(options)
        self.roll_up()

    def update(self, data):
        extras = {}
        arg_order = type(self)._ARG_ORDER
        for key, value in data.items():
            if key in arg_order:
                current = getattr(self, key, None)
                if isinstance(current, list):
                    if isinstance(value, list):
                        current.extend(value)
                    else:
                        current.append(value)
                else:
                    setattr(self, key, value)
            else:
                extras[key] = value
        self.update_extra(extras)

    def update_extra(self, data, list_extend=True):
        recursive_update(self.extra, data, list_extend=list_extend)

    def roll_up(self):
        parent = self._parent
        if parent is None or getattr(self, "result", None) is None or not hasattr(parent,
                                                                                  "result"):
            return
        parent.result = self.result.clone() if parent.result is None else parent.result + self.result
        if "health" in self.extra:
            for entry in self.extra["health"]:
                r = TestResult.from_str(entry["result"])
                self.health_result = r if self.health_result is None else self.health_result + r
                key = str(entry["result"]).lower()
                self.health_summary[key] += 1
                parent.health_result = (self.health_result.clone() if parent.health_result is None
                                        else parent.health_result + self.health_result)
                parent.health_summary[key] += 1
        else:
            if self.health_result is None:
                self.health_result = Passed
            else:
                parent.health_result = (self.health_result.clone()
                                        if parent.health_result is None
                                        else parent.health_result + self.health_result)
            for key in runfold.TALLY_KEYS:
                parent.health_summary[key] = self.health_summary[key]
        parent.roll_up()


class PySection(PyReportObjectBase):
    _ARG_ORDER = runfold.Section._ARG_ORDER
    _KIND = "Section"

    def __init__(self, **options):
        super().__init__(**options)
        self.result = None
        self.health_result = None
        self.health_summary = ResultCounter()
        self.sections = []
        self.logfile = None
        self.logs = {}

    def add_section(self, **options):
        child = PySection(parent=self, **options)
        self.sections.append(child)
        return child

    def start(self, **options):
        self.logfile = options.pop("logfile", None)
        super().start(**options)


class PyPlugin(PyReportObjectBase):
    _ARG_ORDER = runfold.Plugin._ARG_ORDER
    _KIND = "Plugin"

    def __init__(self, **options):
        super().__init__(**options)
        self.sections = []
        self.result = None
        self.summary = None
        self.health_result = None
        self.health_summary = ResultCounter()
        self.logs = {}

    add_section = PySection.add_section

    def start(self, **options):
        super().start(**options)
        if isinstance(self._parent, PyRunfold):
            self.summary = ResultCounter()

    def stop(self, **options):
        options.pop("logfile", None)
        super().stop(**options)
        if self.result is None:
            self.result = Passed

    def roll_up(self):
        if self.sections:
            self.summary = ResultCounter()
        for child in self.sections:
            if child.result is not None:
                self.summary[str(child.result).lower()] += 1


class PyTask(PyReportObjectBase):
    _ARG_ORDER = runfold.Task._ARG_ORDER
    _KIND = "Task"

    def __init__(self, **options):
        super().__init__(**options)
        self.logfile = None
        self.summary = ResultCounter()
        self.pluginsummary = ResultCounter()
        self.health_result = None
        self.health_summary = ResultCounter()
        self.sections = []

    add_section = PySection.add_section

    def add_plugin(self, **options):
        child = PyPlugin(parent=self, **options)
        self.sections.append(child)
        return child

    def roll_up(self):
        self.summary, self.pluginsummary, self.health_summary = (
            ResultCounter(), ResultCounter(), ResultCounter())
        for child in self.sections:
            if isinstance(child, PyPlugin):
                if child.summary is not None:
                    for key, count in child.summary.items():
                        self.pluginsummary[key] += count
                else:
                    self.pluginsummary[str(child.result).lower()] += 1
                continue
            if child.result is not None:
                self.summary[str(child.result).lower()] += 1
            if child.health_result is not None:
                self.health_result = (child.health_result if self.health_result is None
                                      else self.health_result + child.health_result)
                for key in runfold.TALLY_KEYS:
                    self.health_summary[key] += child.health_summary[key]


class PyRunfold(PyReportObjectBase):
    _ARG_ORDER = runfold.Runfold._ARG_ORDER
    _KIND = "Runfold"

    def __init__(self, **options):
        super().__init__(**options)
        self.summary = ResultCounter()
        self.pluginsummary = ResultCounter()
        self.health_result = None
        self.health_summary = ResultCounter()
        self.totaltasks = 0
        self.tasks = []

    def add_task(self, **options):
        child = PyTask(parent=self, **options)
        self.tasks.append(child)
        return child

    def add_plugin(self, **options):
        child = PyPlugin(parent=self, **options)
        self.tasks.append(child)
        return child

    def stop(self, **options):
        num_tasks = options.pop("num_tasks", 0)
        super().stop(**options)
        self.totaltasks = num_tasks
        if num_tasks > 0:
            ran = sum(1 for t in self.tasks if t.starttime and not isinstance(t, PyPlugin))
            self.summary.weight = ran / num_tasks

    def roll_up(self):
        self.summary, self.pluginsummary, self.health_summary = (
            ResultCounter(), ResultCounter(), ResultCounter())
        for child in self.tasks:
            target = self.pluginsummary if isinstance(child, PyPlugin) else self.summary
            for key, count in child.summary.items():
                target[key] += count
            if child.health_result is not None:
                self.health_result = (child.health_result if self.health_result is None
                                      else self.health_result + child.health_result)
                for key in runfold.TALLY_KEYS:
                    self.health_summary[key] += child.health_summary[key]


# --- measuring ------------------------------------------------------------------------------

def best_ns(action, repeat):
    """The shortest CPU time of `repeat` runs (CPU time: other processes' load stays out)."""
    best = None
    for _ in range(repeat):
        gc.collect()
        start = time.process_time_ns()
        action()
        elapsed = time.process_time_ns() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def traced_bytes(action):
    """(bytes still held after `action`, peak bytes during it), with the result kept alive."""
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        kept = action()
        after, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    del kept
    return after - before, peak - before


def measure(sizes, repeat):
    """Figures per node for both models; their timed runs alternate to share machine load."""
    figures = {}
    trees = {}
    for label, runfold_class in (("native", runfold.Runfold), ("python", PyRunfold)):
        run = _build(runfold_class, *sizes)
        trees[label] = (runfold_class, run, nodes_bottom_up(run))
        figures[label] = {"nodes": len(trees[label][2]), "build_ns": None, "rollup_ns": None}
    for _ in range(repeat):
        for label, (runfold_class, run, nodes) in trees.items():
            f = figures[label]
            build = best_ns(lambda: _build(runfold_class, *sizes), 1) / f["nodes"]
            rollup = best_ns(lambda: roll_up_all(nodes), 1) / f["nodes"]
            f["build_ns"] = build if f["build_ns"] is None else min(f["build_ns"], build)
            f["rollup_ns"] = rollup if f["rollup_ns"] is None else min(f["rollup_ns"], rollup)
    for label, (runfold_class, run, nodes) in trees.items():
        f = figures[label]
        f["build_bytes"] = traced_bytes(lambda: _build(runfold_class, *sizes))[0] / f["nodes"]
        kept, peak = traced_bytes(lambda: roll_up_all(nodes))
        f["rollup_kept_bytes"] = kept / f["nodes"]
        f["rollup_peak_bytes"] = peak / f["nodes"]
        f["tallies"] = (run.summary.data, run.pluginsummary.data, run.health_summary.data,
                        str(run.health_result), run.totaltasks)
    return figures["native"], figures["python"]


def main(argv):
    sizes = tuple(int(a) for a in argv[:3]) if argv else (20, 500, 4)
    repeat = 3
    native, python = measure(sizes, repeat)
    if LIGHT:
        print("\nthe same with featherweight framework pieces (the model's own cost):")
    else:
        print(f"tree: {sizes[0]} tasks x {sizes[1]} testcases x {sizes[2]} steps = "
              f"{native['nodes']} nodes; best of {repeat}, native and python runs alternating")
    print(f"{'per node':<30}{'native':>10}{'python model':>15}{'native/python':>15}")
    for key, label in [("build_ns", "build time (ns)"), ("build_bytes", "build memory (bytes)"),
                       ("rollup_ns", "second roll-up time (ns)"),
                       ("rollup_kept_bytes", "roll-up kept memory (bytes)"),
                       ("rollup_peak_bytes", "roll-up peak memory (bytes)")]:
        ratio = f"{native[key] / python[key]:.2f}" if python[key] > 0 else "-"
        print(f"{label:<30}{native[key]:>10.1f}{python[key]:>15.1f}{ratio:>15}")
    same = native["tallies"] == python["tallies"] and native["nodes"] == python["nodes"]
    print(f"run tallies identical in both models: {'yes' if same else 'NO'}", flush=True)
    status = 0 if same else 1
    if not LIGHT:
        status |= subprocess.run([sys.executable, __file__, *argv, "--light"]).returncode
    return status


if __name__ == "__main__":
    sys.exit(main([a for a in sys.argv[1:] if a != "--light"]))
