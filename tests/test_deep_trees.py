"""Trees and values far deeper than anyone builds: every operation that walks
one gives a result or RecursionError, never a crash, at the default recursion
limit and at one raised far above the depth (where the C stack, not the
limit, is what would run out).

Each (depth, limit) pair runs in a process of its own, so that a crash shows
as an exit code instead of taking the test run with it; the processes start
together and each runs every operation on one tree.
"""

import subprocess
import sys

import pytest

DEPTHS = [1_000, 10_000, 100_000]
LIMITS = ["default", "raised"]

PROBE = r"""
import gc, sys, tempfile, threading
from orvex.reporter import runfold, vestrel
from orvex.reporter.explorer import Explorer
from orvex.reporter.runfold import Runfold, Section
from orvex.results import Failed

depth = int(sys.argv[1])
if sys.argv[2] == "raised":
    sys.setrecursionlimit(10 * depth)

# Every node writes its identifier paths, which makes a document quadratic in
# the depth: left out here, so that the depth alone is what is tried.
Section._ARG_ORDER = [name for name in Section._ARG_ORDER if name not in ("fullid", "idlist")]

def nested_lists(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value

def nested_maps(depth):
    value = {}
    for _ in range(depth):
        value = {"k": value}
    return value

# run > task > testcase > test section > steps nested `depth` deep.
run = Runfold(id="job", seq_num=0)
run.start()
task = run.add_task(id="t", seq_num=1)
task.start()
testcase = task.add_section(id="tc", seq_num=2, type="Testcase")
testcase.start()
node = testcase.add_section(id="test", seq_num=3, type="TestSection")
node.start()
for i in range(depth):
    node = node.add_section(id=i, seq_num=i + 4, type="Step")
    node.start()
deepest = node

class Client:
    # The nodes form a chain, so a path's length tells its node.
    def __init__(self):
        self.by_length = {1: task}
    def get_runfold(self):
        return run.to_dict()
    def get_section(self, id_list):
        length = len(id_list)
        if length not in self.by_length:
            self.by_length[length] = self.by_length[length - 1].sections[0]
        return self.by_length[length].to_dict()

def deep_document(depth, open_section, close_section, head, tail):
    return head + open_section * depth + close_section * depth + tail

json_text = deep_document(depth, '{"type": "Section", "id": "s", "sections": [', "]}",
                          '{"version": "3.3", "report": {"type": "Runfold", "id": "job", '
                          '"tasks": [{"type": "Task", "id": "t", "sections": [', "]}]}}")
yaml_text = deep_document(depth, "[{type: Section, id: s, sections: ", "}]",
                          "version: '3.3'\nreport: {type: Runfold, id: job, tasks: "
                          "[{type: Task, id: t, sections: ", "}]}\n")

def walk_explorer():
    explorer = Explorer(Client()).tasks[0]
    while explorer.sections:
        explorer = explorer.sections[0]

def in_small_thread(work):
    # A thread stack of 1 MiB: far less room than the main thread's.
    failure = []
    def target():
        try:
            work()
        except RecursionError as error:
            failure.append(error)
    threading.stack_size(1 << 20)
    worker = threading.Thread(target=target)
    worker.start()
    worker.join()
    threading.stack_size(0)
    if failure:
        raise failure[0]

out = tempfile.mkdtemp()
export = lambda: vestrel.Vestrel(out, run).generate_xml(None, {})
operations = {
    "dump_json": run.dump_json,
    "reference_dump_json": lambda: runfold._reference_dump_json(run),
    "dump_yaml": run.dump_yaml,
    "reference_dump_yaml": lambda: runfold._reference_dump_yaml(run),
    "dump_junit": run.dump_junit,
    "load_json": lambda: runfold.load_json(json_text),
    "load_yaml": lambda: runfold.load_yaml(yaml_text),
    "merge": lambda: runfold.merge([run]),
    "to_dict": lambda: [n.to_dict() for n in (run, task, deepest)],
    "fullid": lambda: (deepest.fullid, deepest.idlist),
    "export": export,
    "json_of_deep_data": lambda: runfold._native_dump_json(nested_lists(depth)),
    "yaml_of_deep_data": lambda: runfold._native_dump_yaml(nested_lists(depth)),
    "escape_data": lambda: vestrel.escape_data(nested_lists(depth)),
    "update": lambda: [deepest.update({"deep": nested_maps(depth)}) for _ in range(2)],
    "dump_json_in_small_thread": lambda: in_small_thread(run.dump_json),
    "export_in_small_thread": lambda: in_small_thread(export),
    # Each child gets a new path one longer than its parent's: a walk is
    # quadratic in the depth, so it stops at 10,000.
    "explorer": walk_explorer if depth <= 10_000 else None,
    "roll_up": lambda: deepest.stop(result=Failed),
}
for name, operation in operations.items():
    if operation is None:
        continue
    try:
        operation()
        print(name, "ok", flush=True)
    except RecursionError:
        print(name, "RecursionError", flush=True)
    except ValueError as error:
        # The loaders refuse a document nested too deeply with ValueError.
        print(name, "RecursionError" if isinstance(error.__cause__, RecursionError) else
              "ValueError", flush=True)
del run, task, testcase, node, deepest, operations
gc.collect()
print("teardown ok", flush=True)
"""

OPERATIONS = ["dump_json", "reference_dump_json", "dump_yaml", "reference_dump_yaml", "dump_junit",
              "load_json", "load_yaml", "merge", "to_dict", "fullid", "export",
              "json_of_deep_data", "yaml_of_deep_data", "escape_data", "update",
              "dump_json_in_small_thread", "export_in_small_thread", "explorer", "roll_up"]
# From 3.12 on a C level is counted against a fixed limit, 1,500 on 3.12: a
# document of a tree 1,000 deep (two or three levels a node) is refused there,
# by the reference writers and the host's decoder as by the native writers.
REFUSED_AT_1000_RAISED = ({"dump_json", "reference_dump_json", "dump_yaml", "reference_dump_yaml",
                           "load_json"}
                          if sys.version_info[:2] == (3, 12) else set())


@pytest.fixture(scope="module")
def probes():
    """All probe processes, started at once on first use."""
    started = {(depth, limit): subprocess.Popen([sys.executable, "-c", PROBE, str(depth), limit],
                                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                text=True)
               for depth in DEPTHS for limit in LIMITS}
    yield started
    for process in started.values():
        if process.poll() is None:
            process.kill()
            process.wait()


@pytest.mark.parametrize("limit", LIMITS)
@pytest.mark.parametrize("depth", DEPTHS)
def test_deep_trees_end_in_a_result_or_recursion_error(probes, depth, limit):
    process = probes[depth, limit]
    stdout, stderr = process.communicate(timeout=600)
    lines = stdout.splitlines()
    # The operation after the last one reported is the one that crashed.
    assert process.returncode == 0, (lines[-1:], stderr[-3000:])
    assert lines[-1] == "teardown ok"
    outcomes = dict(line.split() for line in lines[:-1])
    expected = [name for name in OPERATIONS if not (name == "explorer" and depth > 10_000)]
    assert list(outcomes) == expected
    # libyaml refuses flow collections nested deeper than 1,000: a YAML error.
    allowed = {name: {"ok", "RecursionError", "ValueError"} if name == "load_yaml"
               else {"ok", "RecursionError"} for name in outcomes}
    assert all(outcomes[name] in allowed[name] for name in outcomes), outcomes
    if depth == 1_000 and limit == "raised":
        # Well within the main thread's stack: the guard refuses nothing the
        # interpreter allows there (a 1 MiB thread stack may not hold it).
        refused = {name for name, result in outcomes.items()
                   if result != "ok" and not name.endswith("_in_small_thread")
                   and name != "load_yaml"}
        assert refused == REFUSED_AT_1000_RAISED
    if depth == 100_000:
        assert outcomes["dump_json"] == outcomes["export"] == "RecursionError"
