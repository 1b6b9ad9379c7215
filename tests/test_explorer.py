"""The lazy explorer: which server calls it makes, when, and what it answers."""

import gc
import sys
import weakref

import pytest
from hypothesis import given, settings, strategies as st

from orvex.reporter.explorer import Explorer, ExplorerSections
from properties import examples


class RecordingClient:
    """Serves flat node maps by identifier path and logs every call.

    Each log entry is (operation, positional args, keyword args, path value at
    call time); the path object itself stays in the keyword args so tests can
    check that the explorer passed its own list.
    """

    def __init__(self, nodes, fail_on=()):
        self.nodes = nodes
        self.fail_on = {tuple(path) for path in fail_on}
        self.calls = []

    def get_runfold(self, *args, **kwargs):
        self.calls.append(("get_runfold", args, kwargs, None))
        return self.nodes.get(())

    def get_section(self, *args, **kwargs):
        path = tuple(kwargs["id_list"])
        self.calls.append(("get_section", args, kwargs, path))
        if path in self.fail_on:
            raise ConnectionError(f"server lost at {path}")
        return self.nodes.get(path)

    def paths(self):
        return [entry[3] for entry in self.calls]


def node_map(node_id, type_name, children_key=None, children=(), **fields):
    """A flat node map in the field layout a report node gives for its own data."""
    data = {"type": type_name, "id": node_id, "name": node_id, "result": fields.pop("result", None)}
    if children_key:
        data[children_key] = list(children)
    data.update(fields)
    data.setdefault("seq_num", 0)
    return data


@pytest.fixture
def report():
    """Run with tasks t1 and t2; t1 holds sections s1 and s2, s1 holds one step."""
    return {
        (): node_map("run", "Runfold", "tasks", ["t1", "t2"], result="passed"),
        ("t1",): node_map("t1", "Task", "sections", ["s1", "s2"], logfile="t1.log"),
        ("t2",): node_map("t2", "Task", "sections", []),
        ("t1", "s1"): node_map("s1", "Section", "sections", ["1"]),
        ("t1", "s2"): node_map("s2", "Section", "sections", []),
        ("t1", "s1", "1"): node_map("1", "Section", "sections", [], result="failed"),
    }


@pytest.fixture
def client(report):
    return RecordingClient(report)


# --- construction: one call per explorer -----------------------------------

@pytest.mark.parametrize("args", [(), (None,), ([],), ((),), ("",)],
                         ids=["absent", "none", "empty-list", "empty-tuple", "empty-text"])
def test_root_is_fetched_with_get_runfold_and_no_arguments(client, args):
    root = Explorer(client, *args)
    assert client.calls == [("get_runfold", (), {}, None)]
    assert root._id_list == [] and root._client is client
    assert all(root._id_list is not given for given in args)  # a new list of its own
    assert root._obj is client.nodes[()]


def test_path_is_fetched_with_get_section_passing_the_callers_list(client):
    path = ["t1"]
    task = Explorer(client, id_list=path)
    [(operation, args, kwargs, value)] = client.calls
    assert (operation, args, value) == ("get_section", (), ("t1",))
    assert list(kwargs) == ["id_list"] and kwargs["id_list"] is path
    assert task._id_list is path


def test_child_lists_wrap_the_fetched_identifiers_without_copying(client):
    root = Explorer(client)
    assert isinstance(root.tasks, ExplorerSections)
    assert root.tasks._parent is root
    assert root.tasks._sections is client.nodes[()]["tasks"]
    assert len(client.calls) == 1  # building the lists fetched nothing


# --- indexing and iteration -------------------------------------------------

@pytest.mark.parametrize("index, expected", [
    (0, ("t1",)), (1, ("t2",)), (-1, ("t2",)), (-2, ("t1",)), (True, ("t2",)),
    (2, IndexError), (-3, IndexError), (10**30, IndexError),
])
def test_indexing_fetches_that_child_now(client, index, expected):
    root = Explorer(client)
    assert len(root.tasks) == 2
    if expected is IndexError:
        with pytest.raises(IndexError):
            root.tasks[index]
        assert client.paths() == [None]
    else:
        child = root.tasks[index]
        assert client.paths() == [None, expected]
        assert child._id_list == list(expected) and child.id == expected[-1]
        assert child._client is client


@pytest.mark.parametrize("index", [slice(0, 1), "0", 1.0, None])
def test_non_integer_index_is_refused_without_a_call(client, index):
    root = Explorer(client)
    with pytest.raises(TypeError):
        root.tasks[index]
    assert client.paths() == [None]


def test_indexing_leaves_the_parent_path_alone_and_refetches_each_time(client):
    task = Explorer(client, ["t1"])
    first, second = task.sections[0], task.sections[0]
    assert first is not second
    assert client.paths() == [("t1",), ("t1", "s1"), ("t1", "s1")]
    assert task._id_list == ["t1"]
    assert first._id_list == ["t1", "s1"] and first._id_list is not second._id_list


def test_iteration_fetches_each_child_only_when_reached(client):
    task = Explorer(client, ["t1"])
    walk = iter(task.sections)
    assert client.paths() == [("t1",)]
    assert next(walk).id == "s1"
    assert client.paths() == [("t1",), ("t1", "s1")]
    assert next(walk).id == "s2"
    assert client.paths() == [("t1",), ("t1", "s1"), ("t1", "s2")]
    with pytest.raises(StopIteration):
        next(walk)
    assert len(client.calls) == 3


def test_iteration_takes_the_length_once_at_the_start(client):
    task = Explorer(client, ["t1"])
    walk = iter(task.sections)
    task._obj["sections"].append("s3")  # grows after the walk began
    assert [child.id for child in walk] == ["s1", "s2"]
    assert [child._id_list[-1] for child in task.sections] == ["s1", "s2", "s3"]


def test_nested_lists_extend_the_path_level_by_level(client):
    step = Explorer(client).tasks[0].sections[0].sections[0]
    assert client.paths() == [None, ("t1",), ("t1", "s1"), ("t1", "s1", "1")]
    assert step.result == "failed"


# --- equality ----------------------------------------------------------------

def other_list(ids):
    return lambda: ExplorerSections(None, ids)


@pytest.mark.parametrize("other, equal", [
    (["t1", "t2"], True),
    (other_list(["t1", "t2"]), True),
    (["t2", "t1"], False),
    (["t1"], False),
    (other_list(["t1"]), False),
    (("t1", "t2"), False),  # a tuple never equals the list the server sent
    ("t1t2", False),
    (None, False),
])
def test_child_lists_compare_by_their_identifiers(client, other, equal):
    tasks = Explorer(client).tasks
    other = other() if callable(other) else other
    assert (tasks == other) is equal and (other == tasks) is equal
    assert (tasks != other) is not equal
    assert len(client.calls) == 1


def test_child_lists_are_unhashable_and_unordered(client):
    tasks = Explorer(client).tasks
    with pytest.raises(TypeError):
        hash(tasks)
    with pytest.raises(TypeError):
        tasks < ["t1"]


def test_explorers_compare_by_identity_only(client):
    first, second = Explorer(client), Explorer(client)
    assert first == first and first != second


# --- reading fields and keys ------------------------------------------------

def test_names_not_held_read_the_fetched_data(client):
    root = Explorer(client)
    assert (root.id, root.result, root.type) == ("run", "passed", "Runfold")
    assert (root["id"], root["result"]) == ("run", "passed")
    # A root without "sections" answers None; so does any missing name or key.
    assert root.sections is None and root["sections"] is None
    assert root.no_such_field is None and root["no_such_key"] is None
    assert root["tasks"] is client.nodes[()]["tasks"]
    assert len(client.calls) == 1


def test_data_reads_use_the_maps_own_get():
    class DefaultingMap(dict):
        def get(self, key, default=None):
            return super().get(key, f"default for {key}")

    root = Explorer(RecordingClient({(): DefaultingMap(tasks=["t1"])}))
    assert root.missing == "default for missing" and root[3] == "default for 3"
    assert root.tasks == ["t1"]


def test_unhashable_key_fails_like_the_map():
    root = Explorer(RecordingClient({(): {"id": "run"}}))
    with pytest.raises(TypeError):
        root[["id"]]


@pytest.mark.parametrize("data", [{}, None], ids=["empty", "none"])
def test_server_with_nothing_gives_a_false_explorer_without_lists(data):
    client = RecordingClient({("gone",): data})
    node = Explorer(client, ["gone"])
    assert not node and node._obj is data
    if data is None:
        for read in (lambda: node.result, lambda: node.tasks, lambda: node["id"]):
            with pytest.raises(AttributeError):
                read()
    else:
        assert node.tasks is None and node.sections is None
        assert node.result is None and node["id"] is None
    assert len(client.calls) == 1


def test_own_fields_stay_readable_and_cannot_be_rebound(client):
    root = Explorer(client)
    for name in ("_client", "_id_list", "_obj", "tasks"):
        with pytest.raises(AttributeError):
            setattr(root, name, 1)
    with pytest.raises(AttributeError):
        root.tasks._parent = None


def test_an_explorer_has_no_length_and_no_iteration(client):
    root = Explorer(client)
    with pytest.raises(TypeError):
        len(root)
    with pytest.raises(TypeError):
        iter(root)
    with pytest.raises(TypeError):
        "run" in root
    assert len(client.calls) == 1


# --- failures ----------------------------------------------------------------

def test_client_failures_pass_through_and_end_a_walk(report):
    client = RecordingClient(report, fail_on=[("t2",)])
    tasks = Explorer(client).tasks
    with pytest.raises(ConnectionError):
        tasks[1]
    walk = iter(tasks)
    assert next(walk).id == "t1"
    with pytest.raises(ConnectionError):
        next(walk)
    with pytest.raises(StopIteration):
        next(walk)
    assert client.paths() == [None, ("t2",), ("t1",), ("t2",)]


def test_client_failure_during_construction_produces_no_explorer():
    class BrokenClient:
        def get_runfold(self):
            raise ConnectionError("down")

    with pytest.raises(ConnectionError):
        Explorer(BrokenClient())
    with pytest.raises(AttributeError):
        Explorer(object())  # no get_runfold at all


@pytest.mark.parametrize("ids", [None, 7])
def test_child_list_that_is_not_a_sequence_fails_on_use(ids):
    client = RecordingClient({(): {"id": "run", "tasks": ids}})
    tasks = Explorer(client).tasks
    assert isinstance(tasks, ExplorerSections) and tasks._sections is ids
    for use in (len, bool, iter, lambda t: t[0]):
        with pytest.raises(TypeError):
            use(tasks)
    assert len(client.calls) == 1


class AnyPathClient(RecordingClient):
    """Answers every path with a node holding one section."""

    def get_section(self, id_list):
        self.calls.append(("get_section", (), {"id_list": id_list}, id_list))
        return {"id": "x", "sections": ["s1"]}


@pytest.mark.parametrize("path", [("t1",), "t1", 7], ids=["tuple", "text", "int"])
def test_path_that_cannot_take_an_identifier_fails_when_a_child_is_indexed(path):
    client = AnyPathClient({})
    node = Explorer(client, path)
    assert node._id_list is path and client.calls[0][2]["id_list"] is path
    with pytest.raises(TypeError):
        node.sections[0]
    assert len(client.calls) == 1


def test_path_of_a_list_type_extends_through_its_own_concatenation():
    class PathList(list):
        def __add__(self, other):
            return PathList(list(self) + list(other))

    client = AnyPathClient({})
    child = Explorer(client, PathList(["t1"])).sections[-1]
    assert type(child._id_list) is PathList and child._id_list == ["t1", "s1"]


def test_truth_test_failure_of_the_data_propagates():
    class Undecided:
        def __bool__(self):
            raise ValueError("no truth value")

    with pytest.raises(ValueError):
        Explorer(RecordingClient({(): Undecided()}))


def test_instance_made_without_init_refuses_every_use():
    bare_explorer = Explorer.__new__(Explorer)
    bare_sections = ExplorerSections.__new__(ExplorerSections)
    uses = [lambda: bare_explorer._obj, lambda: bare_explorer.result, lambda: bare_explorer["x"],
            lambda: bool(bare_explorer), lambda: len(bare_sections), lambda: bare_sections[0],
            lambda: iter(bare_sections), lambda: bare_sections == [],
            lambda: ExplorerSections(bare_explorer, ["a"])[0]]
    for use in uses:
        with pytest.raises(TypeError):
            use()


def test_any_object_with_a_client_and_path_can_parent_a_list(client):
    class Parent:
        _client = client
        _id_list = ["t1"]

    child = ExplorerSections(Parent(), ["s2"])[0]
    assert child.id == "s2" and client.paths() == [("t1", "s2")]


# --- garbage collection -------------------------------------------------------

def test_dropped_explorers_and_lists_are_freed_by_the_collector(report):
    client = RecordingClient(report)
    gc.collect()
    root = Explorer(client)
    task = root.tasks[0]
    walk = iter(task.sections)
    client.keep = [root, walk]  # a cycle through the client as well
    refs = [weakref.ref(obj) for obj in (root, root.tasks, task, task.sections, walk)]
    assert root.tasks in gc.get_referents(root) and root in gc.get_referents(root.tasks)
    del root, task, walk, client
    gc.collect()
    assert [ref() for ref in refs] == [None] * len(refs)


def test_module_loads_nothing_else(run_python):
    code = ("import sys; before = set(sys.modules); import orvex.reporter.explorer; "
            "print(sorted(set(sys.modules) - before))")
    done = run_python(code=code)
    assert done.returncode == 0, done.stderr
    loaded = eval(done.stdout)
    ours = [name for name in loaded if name.split(".")[0] == "orvex"]
    assert ours == ["orvex", "orvex.reporter", "orvex.reporter.explorer"]
    # Whatever else appears is the interpreter's own start-up machinery (the
    # binding layer may pull in atexit), never a report module or a third party.
    assert all(name in sys.stdlib_module_names for name in set(loaded) - set(ours)), loaded


# --- walking a whole report ---------------------------------------------------

@st.composite
def report_trees(draw):
    """Flat node maps of a random run: tasks with nested sections, unique ids per level."""
    nodes = {}

    def add(path, depth):
        count = draw(st.integers(0, 3 if depth < 3 else 0))
        ids = [f"n{i}" for i in range(count)]
        key = "tasks" if not path else "sections"
        nodes[path] = node_map(path[-1] if path else "run", "Section", key, ids)
        for child in ids:
            add(path + (child,), depth + 1)

    add((), 0)
    return nodes


def collect(explorer, seen):
    seen.append(tuple(explorer._id_list))
    for list_name in ("tasks", "sections"):
        for child in getattr(explorer, list_name) or ():
            collect(child, seen)
    return seen


@settings(max_examples=examples(50), deadline=None)
@given(report_trees())
def test_walk_reaches_every_node_with_one_fetch_each(nodes):
    client = RecordingClient(nodes)
    visited = collect(Explorer(client), [])
    assert sorted(visited) == sorted(nodes)
    assert client.paths() == [None] + visited[1:]


# --- a real report tree -----------------------------------------------------------

@pytest.fixture
def live_report():
    """Run with two tasks; t1 has nested sections and a plugin with a section of its own."""
    from orvex.reporter.runfold import Runfold
    from orvex.results import Failed, Passed

    run = Runfold(id="run", seq_num=0)
    run.start()
    t1 = run.add_task(id="t1", seq_num=1)
    t1.start()
    setup = t1.add_section(id="setup", seq_num=2)
    setup.start()
    step = setup.add_section(id="1", seq_num=3)
    step.start()
    step.stop(result=Passed)
    setup.stop()
    case = t1.add_section(id="case", seq_num=4)
    case.start()
    case.stop(result=Failed)
    plugin = t1.add_plugin(id="probe", seq_num=5)
    plugin.start()
    check = plugin.add_section(id="check", seq_num=6)
    check.start()
    check.stop(result=Passed)
    plugin.stop()
    t1.stop()
    t2 = run.add_task(id="t2", seq_num=7)
    t2.start()
    t2.stop()
    run.stop()
    return run


def tree_nodes(node):
    yield node
    for child in list(getattr(node, "tasks", None) or ()) + list(getattr(node, "sections", None) or ()):
        yield from tree_nodes(child)


def test_walk_of_a_live_tree_fetches_every_node_once(live_report):
    nodes = {(tuple(node.idlist) if node is not live_report else ()): node
             for node in tree_nodes(live_report)}
    client = RecordingClient({path: node.to_dict() for path, node in nodes.items()})
    visited = collect(Explorer(client), [])
    assert sorted(visited) == sorted(nodes) and len(nodes) == 8
    assert client.paths() == [None] + visited[1:]
    child = Explorer(client).tasks[0].sections[0].sections[0]
    assert (child.fullid, child.type, child.result) == ("t1.setup.1", "Section",
                                                        nodes[("t1", "setup", "1")].result)


def load_example(name):
    import runpy
    import types
    from pathlib import Path

    path = Path(__file__).resolve().parents[1] / "examples" / f"{name}.py"
    return types.SimpleNamespace(**runpy.run_path(str(path)))


def test_example_server_serves_the_live_tree_by_path(live_report):
    import io

    server = load_example("report_server")
    client = server.ReportServerClient(live_report)
    assert client.get_runfold() == live_report.to_dict()
    task, plugin = live_report.tasks[0], live_report.tasks[0].sections[2]
    assert client.get_section(id_list=["t1", "probe", "check"]) == plugin.sections[0].to_dict()
    assert client.get_section(id_list=["t1"]) == task.to_dict()
    for unknown in (["t3"], ["t1", "nope"], ["t1", "setup", "1", "deeper"]):
        assert client.get_section(id_list=unknown) is None

    fetched = []

    class CountingClient(server.ReportServerClient):
        def get_section(self, id_list):
            fetched.append(tuple(id_list))
            return super().get_section(id_list)

    out = io.StringIO()
    server.walk(Explorer(CountingClient(live_report)), out)
    assert out.getvalue().splitlines() == [
        "Runfold run: 1 passed, 1 failed",
        "  Task t1: 1 passed, 1 failed",
        "    Section setup: passed",
        "      Section 1: passed",
        "    Section case: failed",
        "    Plugin probe: passed",
        "      Section check: passed",
        "  Task t2: no results",
    ]
    # A server that sends JSON: results as maps, summaries with their totals.
    for data, expected in [({"result": {"value": "failed"}}, "failed"),
                           ({"result": None, "summary": {"passed": 2, "total": 2,
                                                         "success_rate": 100.0}}, "2 passed")]:
        assert server.outcome(Explorer(RecordingClient({(): data}))) == expected
    assert len(fetched) == len(set(fetched)) == 7
