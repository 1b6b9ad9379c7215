"""repr() of nodes and explorers, and nodes as context managers."""

import gc

import pytest

from orvex.reporter.explorer import Explorer
from orvex.reporter.runfold import ReportObjectBase, Runfold, Section
from orvex.results import Failed, Passed, TestResult


# Not the shared run and task: the repr tests below spell these ids out.
@pytest.fixture
def run():
    return Runfold(id="job1", seq_num=0)


@pytest.fixture
def task(run):
    return run.add_task(id="bgp_basic", seq_num=1)


# --- repr of nodes ---------------------------------------------------------------

def test_repr_tells_kind_id_and_state(run, task):
    tc = task.add_section(id="tc1", seq_num=1, type="Testcase")
    plugin = run.add_plugin(id="lint", seq_num=2)
    assert repr(run) == "<Runfold job1: not started>"
    assert repr(tc) == "<Section Testcase tc1: not started>"
    tc.start()
    assert repr(tc) == "<Section Testcase tc1: running>"
    tc.stop(result=Failed)
    assert repr(tc) == "<Section Testcase tc1: failed>"
    bare = task.add_section(id="s", seq_num=3)
    bare.start()
    bare.stop()
    assert repr(bare) == "<Section s: no result>"  # the type is the class name: not repeated

    task.start()
    for i, result in enumerate([Passed, Passed, Passed], start=4):
        task.add_section(id=f"p{i}", seq_num=i).stop(result=result)
    assert repr(task) == "<Task bgp_basic: running>"
    task.stop()
    assert repr(task) == "<Task bgp_basic: 3 passed, 1 failed>"
    plugin.start()
    plugin.stop()
    assert repr(plugin) == "<Plugin lint: passed>"
    run.start()
    run.stop(num_tasks=1)
    assert repr(run) == "<Runfold job1: 3 passed, 1 failed>"
    empty = Runfold(id="r", seq_num=0)
    empty.start()
    empty.stop()
    assert repr(empty) == "<Runfold r: no results>"
    assert repr(ReportObjectBase("b", 0)) == "<ReportObjectBase b: not started>"


class Loud:
    def __repr__(self):
        raise RuntimeError("no repr")


class Wiping:
    """An id whose repr empties the node that holds it."""

    def __init__(self):
        self.node = None

    def __repr__(self):
        self.node.__dict__.clear()
        gc.collect()
        return "wiped"


@pytest.mark.parametrize("node_id, shown", [
    (None, "None"),
    (3, "3"),
    ("", "''"),
    ("two words", "'two words'"),
    ("a:b>", "'a:b>'"),
    ("line\nbreak", "'line\\nbreak'"),
    ("\ud800", "'\\ud800'"),
    ("é", "é"),
])
def test_repr_of_odd_ids(task, node_id, shown):
    assert repr(task.add_section(id=node_id, seq_num=1)) == f"<Section {shown}: not started>"


def test_repr_survives_hostile_ids_types_and_results(task):
    node = task.add_section(id=Loud(), seq_num=1)
    with pytest.raises(RuntimeError, match="no repr"):
        repr(node)

    selfish = task.add_section(id="x", seq_num=2)
    selfish.id = selfish
    assert repr(selfish) == "<Section <Section ...>: not started>"

    wiping = Wiping()
    node = task.add_section(id=wiping, seq_num=3)
    wiping.node = node
    assert repr(node) == "<Section wiped: not started>"  # the fields are gone; the repr is not
    assert repr(node) == "<Section ? ?: not started>"

    odd = task.add_section(id="o", seq_num=4, type="Step")
    odd.result = "failed"      # not a TestResult: shown by its str
    assert repr(odd) == "<Section Step o: failed>"
    odd.type = 7
    assert repr(odd) == "<Section 7 o: failed>"

    class BadStr:
        def __str__(self):
            return 42

    odd.result = BadStr()
    with pytest.raises(TypeError):
        repr(odd)


def test_repr_of_a_stopped_task_whose_summary_is_not_a_tally(task):
    task.start()
    task.stop()
    task.summary = None
    assert repr(task) == "<Task bgp_basic: no result>"
    task.summary = {"passed": 1}
    assert repr(task) == "<Task bgp_basic: no result>"


# --- nodes as context managers -----------------------------------------------------

def test_with_starts_and_stops_and_keeps_the_blocks_result(run, task):
    with task:
        with task.add_section(id="tc1", seq_num=1, type="Testcase") as tc:
            assert tc.starttime is not None and tc.stoptime is None
            with tc.add_section(id="step", seq_num=1, type="Step") as step:
                step.update({"result": Failed})
        assert step.result == Failed and step.stoptime is not None
        assert tc.result == Failed  # rolled up by the step's stop
        with task.add_section(id="tc2", seq_num=2, type="Testcase") as tc2:
            tc2.update({"result": Passed})
    assert task.stoptime is not None
    assert dict(task.summary.items()) == {"failed": 1, "passed": 1}


def test_with_leaves_an_earlier_start_alone(task):
    tc = task.add_section(id="tc1", seq_num=1)
    tc.start(description="early")
    started = tc.starttime
    with tc as entered:
        assert entered is tc
    assert tc.starttime == started and tc.description == "early"


class Silent(Exception):
    def __str__(self):
        return ""


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


# Made in the test: a raised exception holds the frames of its traceback,
# which an exception kept by the parameter list would keep alive.
@pytest.mark.parametrize("kind, args, reason, last_line", [
    (ValueError, ("boom",), "boom", "ValueError: boom"),
    (Silent, (), "Silent", "test_node_protocols.Silent"),
    (Unprintable, (), "Unprintable", "test_node_protocols.Unprintable: <exception str() failed>"),
    (KeyboardInterrupt, (), "KeyboardInterrupt", "KeyboardInterrupt"),
])
def test_an_exception_stops_the_section_errored_and_goes_on(task, kind, args, reason, last_line):
    error = kind(*args)
    with pytest.raises(kind) as raised:
        with task.add_section(id="tc1", seq_num=1, type="Testcase") as tc:
            tc.update({"result": Passed})   # replaced: the block did not finish
            raise error
    assert raised.value is error
    assert tc.stoptime is not None
    assert (str(tc.result), tc.result.reason) == ("errored", reason)
    # the data keeps the exception's class and where it was raised
    data = tc.result.data
    assert data["exception"] == last_line.split(":")[0]
    lines = data["traceback"].splitlines()
    assert lines[0] == "Traceback (most recent call last):" and lines[-1] == last_line
    assert "    raise error" in lines
    task.stop()
    assert dict(task.summary.items()) == {"errored": 1}


def test_an_exception_leaving_a_step_errors_its_testcase(task):
    with task.add_section(id="tc1", seq_num=1, type="Testcase") as tc:
        with pytest.raises(LookupError):
            with tc.add_section(id="step", seq_num=1, type="Step"):
                raise LookupError("gone")
    assert (str(tc.result), tc.result.reason) == ("errored", "gone")


def test_an_exception_stops_a_task_or_run_with_a_detail(run):
    with pytest.raises(ValueError):
        with run:
            with run.add_task(id="t", seq_num=1) as task:
                raise ValueError("setup failed")
    assert task.details == ["errored: setup failed"]
    assert run.details == ["errored: setup failed"]
    assert task.stoptime is not None and run.stoptime is not None
    assert "result" not in task.extra


def test_a_failing_stop_is_raised_with_the_blocks_exception_as_context(task, tmp_path):
    log = tmp_path / "tc.log"
    log.write_text("x")
    with pytest.raises(FileNotFoundError):
        with task.add_section(id="tc1", seq_num=1) as tc:
            tc.start(logfile=str(log))
            log.unlink()
    log.write_text("x")
    with pytest.raises(FileNotFoundError) as raised:
        with task.add_section(id="tc2", seq_num=2) as tc2:
            tc2.start(logfile=str(log))
            log.unlink()
            raise ValueError("block")
    assert isinstance(raised.value.__context__, ValueError)
    assert str(tc2.result) == "errored"  # the options were applied before the log was read


def test_with_calls_the_subclass_own_start_and_stop(task):
    calls = []

    class Traced(Section):
        def start(self, **options):
            calls.append(("start", options))
            super().start(**options)

        def stop(self, **options):
            calls.append(("stop", sorted(options)))
            super().stop(**options)

    node = Traced(id="t", seq_num=1, parent=task)
    with pytest.raises(ValueError):
        with node:
            raise ValueError("x")
    assert calls == [("start", {}), ("stop", ["result"])]
    assert isinstance(node.result, TestResult)


def test_exit_refuses_a_stranger():
    with pytest.raises(TypeError):
        Section.__exit__(object(), None, None, None)


# --- repr of explorers ---------------------------------------------------------------

class Client:
    def __init__(self, data):
        self.data = data

    def get_runfold(self):
        return self.data.get(())

    def get_section(self, id_list):
        return self.data.get(tuple(id_list))


def test_repr_of_explorers_and_their_child_lists():
    client = Client({
        (): {"id": "job", "tasks": ["t1", 2]},
        ("t1",): {"id": "t1", "sections": ["s1"]},
        ("t1", "s1"): {"id": "s1", "result": {"value": "failed"}},
        (2,): {},
    })
    root = Explorer(client)
    assert repr(root) == "<Explorer run root>"
    assert repr(root.tasks) == "<ExplorerSections of run root: 2 children>"
    task = root.tasks[0]
    assert repr(task.sections) == "<ExplorerSections of t1: 1 child>"
    assert repr(task.sections[0]) == "<Explorer t1.s1: failed>"
    assert repr(root.tasks[1]) == "<Explorer 2: no data>"
    assert repr(Explorer(client, ["nowhere"])) == "<Explorer nowhere: no data>"


def test_repr_of_explorers_with_odd_paths_and_data():
    class Mapping(dict):
        def get(self, key, default=None):
            raise AssertionError("a repr reads no data through methods")

    class Node:
        def get_runfold(self):
            return None

        def get_section(self, id_list):
            return Mapping(result="passed")

    assert repr(Explorer(Node(), 5)) == "<Explorer 5>"
    assert repr(Explorer(Node(), [None, "a b"])) == "<Explorer None.a b>"
    assert repr(Explorer(Node())) == "<Explorer run root: no data>"
    sections = Explorer(Client({(): {"tasks": None}})).tasks
    assert repr(sections) == "<ExplorerSections of run root: None>"
