"""Values that fight back: objects whose hooks (__eq__, __hash__, __repr__,
__str__, __iter__, __len__, keys(), items(), __getitem__, properties) change,
empty or drop parts of the container or the tree being written, or raise,
while a document (JSON, YAML, JUnit), a merge, the flat map, the roll-up, an
update, the legacy export or the explorer is at work.

Every operation must give the reference path's result where there is one (the
documents: native against reference writer; the export: native against host
layout writers), and otherwise a result or a clean exception, never a crash.
Each adversary is planted in a fresh small tree for every operation, since
what it does to the tree lasts.
"""

import json
from dataclasses import dataclass
from typing import Callable

import pytest
import yaml

from orvex.reporter import runfold, vestrel
from orvex.reporter.explorer import Explorer, ExplorerSections
from orvex.reporter.runfold import Runfold, Section
from orvex.results import Failed, Passed, ResultCounter, TestResult


class Meddled(LookupError):
    """What an adversary that raises raises."""


# --- the tree an adversary is planted in ------------------------------------------

class Tree:
    """run > task > testcase > test section > step, with results and no times
    (two builds give equal documents).  `holder` is the container the
    adversary sits in, for the adversary that empties it."""

    def __init__(self, section_class=Section):
        self.run = Runfold(id="job", seq_num=0)
        self.task = self.run.add_task(id="t1", seq_num=1)
        self.testcase = self.task.add_section(id="tc", seq_num=2, type="Testcase")
        self.test = self.testcase.add_section(id="test", seq_num=3, type="TestSection")
        self.step = self.test.add_section(id=1, seq_num=4, type="Step")
        for node in (self.step, self.test, self.testcase):
            node.result = Passed
        self.testcase.extra["plain"] = [1, "two"]
        self.holder = None
        self.armed = False  # set once the adversary is in place
        self.update_data = {"description": "updated"}
        self.stop_result = Failed
        self.client_data = {}

    def nodes(self):
        return [self.run, self.task, self.testcase, self.test, self.step]

    def pin(self):
        """Hold everything in the tree from here, whatever an adversary drops.
        For the reference writers: the interpreter's own encoder up to 3.11
        writes a list's items without holding them, and one freed while it is
        written is read after it was freed."""
        self.pinned, todo, seen = [], [self.run], set()
        while todo:
            value = todo.pop()
            if id(value) in seen:
                continue
            seen.add(id(value))
            self.pinned.append(value)
            if isinstance(value, (Runfold, Section)) or hasattr(value, "sections"):
                todo.extend(v for k, v in vars(value).items() if k != "_parent")
            elif isinstance(value, dict):
                todo.extend(value.keys())
                todo.extend(value.values())
            elif isinstance(value, (list, tuple)):
                todo.extend(value)


# What an adversary does when its hook runs.
ACTIONS = {
    "empties its container": lambda tree: tree.holder.clear(),
    "drops the tree below": lambda tree: (tree.testcase.sections.clear(),
                                         tree.task.sections.clear(), tree.run.tasks.clear()),
    "raises": lambda tree: (_ for _ in ()).throw(Meddled("meddled")),
}


def hooked(base, hook, tree, action, result=None):
    """A subclass of `base` whose `hook` does `action` to `tree` (once the tree
    is armed), then answers `result` (or what the base answers)."""
    def method(self, *args, **kwargs):
        if tree.armed:
            action(tree)
        if result is not None:
            return result(self, *args, **kwargs)
        return getattr(base, hook)(self, *args, **kwargs)
    members = {hook: method}
    if hook == "__eq__":
        members["__hash__"] = base.__hash__  # a class defining __eq__ alone is unhashable
    return type(f"{base.__name__}With{hook.strip('_').title()}", (base,), members)


# --- where an adversary is planted: one function per kind ----------------------

def error_repr(tree, action):      # an error value: the JSON hook writes its repr
    value = hooked(Exception, "__repr__", tree, action, lambda self: "Meddler()")()
    tree.holder = tree.testcase.extra
    tree.testcase.extra["error"] = value


def any_repr(tree, action):        # any other value: YAML writes its repr
    value = hooked(object, "__repr__", tree, action, lambda self: "<meddler>")()
    tree.holder = tree.testcase.details
    tree.testcase.details.extend(["before", value, "after"])


def map_items(tree, action):       # a map listing its own entries
    value = hooked(dict, "items", tree, action, lambda self: list(dict.items(self)))(a=1, b=[2])
    tree.holder = tree.testcase.extra
    tree.testcase.extra["map"] = value


def kept_items(tree, action):      # items() hands out a list it keeps and empties
    kept = [("a", hooked(Exception, "__repr__", tree, action, lambda self: "")()), ("b", 2)]
    value = hooked(dict, "items", tree, lambda t: None, lambda self: kept)(a=1)
    tree.holder = kept
    tree.testcase.extra["map"] = value


def list_iter(tree, action):       # a list walked through its own __iter__
    value = hooked(list, "__iter__", tree, action, lambda self: iter(list(list.__iter__(self))))(
        [1, {"x": 2}])
    tree.holder = tree.testcase.details
    tree.testcase.details.append(value)


def field_eq(tree, action):        # a field value compared with the ignorable values
    value = hooked(dict, "__eq__", tree, action, lambda self, other: False)(file="f.py", line=3)
    tree.holder = tree.testcase.sections
    tree.testcase.xref = value


def field_getitem(tree, action):   # a field read by key (xref, logs)
    value = hooked(dict, "__getitem__", tree, action, lambda self, key: dict.__getitem__(self, key))(
        file="f.py", line=3)
    tree.holder = tree.test.sections
    tree.test.logs = value


def map_get(tree, action):         # a field read with get()
    value = hooked(dict, "get", tree, action, lambda self, *a: dict.get(self, *a))(file="f.py")
    tree.holder = tree.test.sections
    tree.test.xref = value


def key_hash(tree, action):        # a key hashed when the map is copied
    key = hooked(str, "__hash__", tree, action, lambda self: str.__hash__(self))("key")
    tree.holder = tree.testcase.extra
    tree.testcase.extra[key] = "value"


def key_eq(tree, action):          # a key compared when maps are sorted or merged
    key = hooked(str, "__eq__", tree, action, lambda self, other: str.__eq__(self, other))("key")
    tree.holder = tree.testcase.extra
    tree.testcase.extra.update({key: 1, "other": 2})


def key_lt(tree, action):          # keys of mixed kinds, ordered by their own __lt__
    key = hooked(int, "__lt__", tree, action, lambda self, other: False)(5)
    tree.holder = tree.testcase.extra
    tree.testcase.extra.update({key: "five", 7: "seven"})


def result_data_len(tree, action):  # a result's data, asked for its truth
    data = hooked(list, "__len__", tree, action, lambda self: list.__len__(self))(["d"])
    tree.holder = tree.testcase.extra
    result = TestResult("failed", reason="why", data=data)
    tree.testcase.result = result
    tree.testcase.extra["again"] = result


def result_filled_later(tree, action):  # the data of a result met twice grows between
    data = []
    meddler = hooked(Exception, "__repr__", tree, lambda t: (data.append("late"), action(t)),
                     lambda self: "Meddler()")()
    result = TestResult("failed", data=data)
    tree.holder = tree.testcase.extra
    tree.testcase.extra.update({"a": result, "b": meddler, "c": result})


def tally_items(tree, action):     # a tally walked through items()
    tally = hooked(ResultCounter, "items", tree, action, lambda self: ResultCounter.items(self))()
    tally["passed"] = 2
    tree.holder = tree.task.sections
    tree.task.summary = tally


def child_property(tree, action):  # a child that is no node, read through properties
    class Child:
        type, name, result, details, extra, sections = "Step", "c", Passed, [], {}, []

        def __repr__(self):
            return "<child>"

        @property
        def id(self):
            if tree.armed:
                action(tree)
            return "child"

    tree.holder = tree.test.sections
    tree.test.sections.append(Child())


def node_property(tree, action):   # a node class with a property among its fields
    class Probed(Section):
        def __repr__(self):
            return "<probed>"

        @property
        def fullid(self):
            if tree.armed:
                action(tree)
            return "probed"

    probed = Probed(id="p", seq_num=9, type="Step", parent=tree.test)
    tree.test.sections.append(probed)
    tree.holder = tree.test.sections


def result_str(tree, action):      # a stop result counted under its text
    class Meddling(TestResult):
        def __str__(self):
            if tree.armed:
                action(tree)
            return TestResult.__str__(self)

    tree.holder = tree.testcase.sections
    tree.stop_result = Meddling("failed")


def result_clone(tree, action):    # a stop result cloned into an empty parent
    class Meddling(TestResult):
        def clone(self):
            if tree.armed:
                action(tree)
            return TestResult.clone(self)

    tree.testcase.result = None
    tree.holder = tree.testcase.sections
    tree.stop_result = Meddling("failed")


def update_items(tree, action):    # update() data listing its own entries
    data = hooked(dict, "items", tree, action, lambda self: list(dict.items(self)))(
        description="d", extra_key=1)
    tree.holder = data
    tree.update_data = data


def update_key_eq(tree, action):   # an option name compared with the field names
    key = hooked(str, "__eq__", tree, action, lambda self, other: str.__eq__(self, other))("name")
    tree.update_data = {key: "renamed", "other": 1}
    tree.holder = tree.update_data


def client_contains(tree, action):  # server data tested for its keys
    data = hooked(dict, "__contains__", tree, action, lambda self, key: dict.__contains__(self, key))
    tree.client_data = {"": data}
    tree.holder = tree.task.sections


def client_ids(tree, action):      # a child list whose ids fight back
    ids = hooked(list, "__getitem__", tree, action, lambda self, i: list.__getitem__(self, i))(
        ["tc"])
    tree.client_data = {"t1": ids}
    tree.holder = ids


PLANTINGS = [error_repr, any_repr, map_items, kept_items, list_iter, field_eq, field_getitem,
             map_get, key_hash, key_eq, key_lt, result_data_len, result_filled_later, tally_items,
             child_property, node_property, result_str, result_clone, update_items, update_key_eq,
             client_contains, client_ids]


# --- the operations ------------------------------------------------------------

def outcome(work):
    try:
        result = work()
    except Exception as error:  # noqa: BLE001 - the failure itself is compared
        return "error", type(error), str(error)
    return "ok", result


def clean(result):
    """A result, or an exception a caller can handle: no interpreter fault."""
    if result[0] == "error":
        assert result[1] is not SystemError, result
    return result


def both_ways(native, reference, plant):
    got = clean(outcome(lambda: native(plant())))
    assert got == outcome(lambda: reference(plant(pinned=True)))
    return got


def dump_json(plant):
    both_ways(lambda t: t.run.dump_json(), lambda t: runfold._reference_dump_json(t.run), plant)
    holder = both_ways(lambda t: runfold._native_dump_json(t.testcase.extra),
                       lambda t: json.dumps(t.testcase.extra, cls=runfold.JSONDumper), plant)
    return holder


def dump_yaml(plant):
    both_ways(lambda t: t.run.dump_yaml(), lambda t: runfold._reference_dump_yaml(t.run), plant)
    return both_ways(lambda t: runfold._native_dump_yaml(t.testcase.extra),
                     lambda t: yaml.dump(t.testcase.extra, Dumper=runfold.YAMLDumper,
                                         default_flow_style=False), plant)


def dump_junit(plant):
    return clean(outcome(plant().run.dump_junit))


def merge(plant):
    tree = plant()
    return clean(outcome(lambda: runfold.merge([tree.run, Tree().run], mode="rerun")))


def to_dict(plant):
    tree = plant()
    return [clean(outcome(node.to_dict)) for node in tree.nodes()]


def roll_up(plant):
    tree = plant()
    steps = [lambda: tree.step.stop(result=Passed), lambda: tree.test.stop(result=tree.stop_result),
             tree.testcase.stop, tree.task.stop, lambda: tree.run.stop(num_tasks=1)]
    return [clean(outcome(step)) for step in steps]


def update(plant):
    tree = plant()
    return [clean(outcome(lambda: node.update(tree.update_data))) for node in tree.nodes()[2:]]


def export(plant, tmp_path):
    def write(native):
        folder = tmp_path / ("native" if native else "host")
        folder.mkdir(exist_ok=True)
        previous = vestrel._set_native_layout(native)
        try:
            result = clean(outcome(lambda: vestrel.Vestrel(str(folder), plant().run)
                                   .generate_xml(None, {})))
        finally:
            vestrel._set_native_layout(previous)
        return result, {path.name: path.read_bytes() for path in sorted(folder.iterdir())}

    assert write(True) == write(False)


class Client:
    """Serves each node's flat map, or the planted data for a node's id."""

    def __init__(self, tree):
        self.tree = tree

    def node_at(self, path):
        node = self.tree.run
        for node_id in path:
            children = node.tasks if isinstance(node, Runfold) else node.sections
            found = [child for child in children if getattr(child, "id", None) == node_id]
            if not found:
                raise KeyError(f"no node at {path}")
            node = found[0]
        return node

    def answer(self, path):
        data = self.node_at(path).to_dict()
        planted = self.tree.client_data.get(path[-1] if path else "")
        if isinstance(planted, list):
            data["sections"] = planted
        elif planted is not None:
            data = planted(data)
        return data

    def get_runfold(self):
        return self.answer(())

    def get_section(self, id_list):
        return self.answer(list(id_list))


def explore(plant):
    def walk(explorer, depth=0):
        seen = [explorer.name, explorer["result"], bool(explorer)]
        for name in ("tasks", "sections"):
            children = getattr(explorer, name)
            if isinstance(children, ExplorerSections) and depth < 6:
                seen.append(children == list(children._sections))
                seen.extend(walk(child, depth + 1) for child in children)
        return seen

    return clean(outcome(lambda: walk(Explorer(Client(plant())))))


OPERATIONS = {"dump_json": dump_json, "dump_yaml": dump_yaml, "dump_junit": dump_junit,
              "merge": merge, "to_dict": to_dict,
              "roll_up": roll_up, "update": update, "export": export, "explorer": explore}


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("action", ACTIONS)
@pytest.mark.parametrize("planting", PLANTINGS, ids=[p.__name__ for p in PLANTINGS])
def test_an_adversary_gets_the_reference_result_or_a_clean_error(planting, action, operation,
                                                                 tmp_path):
    def plant(pinned=False):
        tree = Tree()
        planting(tree, ACTIONS[action])
        if pinned:
            tree.pin()
        tree.armed = True
        return tree

    work = OPERATIONS[operation]
    if operation == "export":
        work(plant, tmp_path)
    else:
        work(plant)


def test_a_value_that_fills_what_it_is_compared_with_changes_no_later_document():
    # A field value is compared with an empty map and list to see whether it
    # is written; its __eq__ receives them and fills them.
    class Filling(dict):
        def __eq__(self, other):
            if isinstance(other, (dict, list)):
                other.extend(["planted"]) if isinstance(other, list) else other.update(planted=1)
            return False

        __hash__ = dict.__hash__

    tree = Tree()
    tree.testcase.xref = Filling(file="f.py")
    for dump in (tree.run.dump_json, tree.run.dump_yaml, tree.testcase.to_dict):
        dump()
    later = Tree()
    # Empty tallies, which compare equal to an empty map, are still left out.
    assert '"summary"' not in later.run.dump_json()
    assert later.run.dump_json() == runfold._reference_dump_json(later.run)
    assert "summary" not in later.run.dump_yaml()


def test_an_update_whose_map_changes_under_it_is_refused():
    tree = Tree()

    class Resizing(str):
        def __eq__(self, other):
            data["late"] = 1
            return str.__eq__(self, other)

        __hash__ = str.__hash__

    data = {Resizing("description"): "d", "other": 2}
    with pytest.raises(RuntimeError, match="changed size during iteration"):
        tree.testcase.update(data)
