"""Report documents mutated at random, and the contract every loaded one keeps.

The seeds are the sample job's own JSON and YAML documents
(examples/sample_job.py), read as plain data.  A mutation replaces, removes or
adds one value somewhere in that data (a node's id or type, a result, a tally,
a child list, any field or any value inside one) with a value of a kind the
loaders must either read or refuse; the data is then written as JSON or YAML
text again.

``check_document`` holds a loader to its contract on such a text: it loads, or
it is refused with a ValueError; and what it loads holds results (or nothing)
in its result fields, writes a document that loads again and writes the same
document (load(dump(load(x))) loads), and every node's repr() answers.  Both the suite's property test and the soak script in
benchmarks/ run it.
"""

from __future__ import annotations

import copy
import json
import math
import os
import sys
import tempfile

import yaml

from orvex.reporter import runfold
from orvex.results import TestResult

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")

# Values of every kind a field may be given: the ignorable ones, results and
# tallies in and out of their written form, odd texts and numbers, nodes.
ODD_VALUES = [
    None, [], {}, "", 0, 1, -1, 2 ** 70, 1.5, -0.0, math.nan, math.inf, True, False,
    "failed", "passed", "nope", "\udcff", "a\nb  \n", "2021-06-01 10:20:30.5", "3.3", "Runfold",
    [1], [[]], [None], {"k": None}, {"k": []},
    {"value": "failed"}, {"value": "Errored", "reason": "why"}, {"value": "bogus"}, {"value": 5},
    {"value": "failed", "reason": "\udcff"}, {"value": "failed", "other": 1}, {"value": "failed", "data": []},
    {"passed": 1, "total": 1, "success_rate": 100.0}, {"total": 0, "success_rate": 0.0},
    {"passed": "x", "total": 1, "success_rate": 1}, {"passed": 1, "total": 2, "success_rate": 1},
    {"type": "Section", "id": "x"}, [{"type": "Section", "id": "x"}], [{"type": "Task"}],
    [{"type": "Runfold", "id": "r"}], {"repr": "<odd>", "type": "<class 'odd'>"},
]
KEYS = ["id", "type", "name", "result", "health_result", "summary", "pluginsummary",
        "health_summary", "tasks", "sections", "starttime", "stoptime", "runtime", "details",
        "extra", "logs", "totaltasks", "description", "fullid", "idlist", "unknown"]


def seed_documents() -> dict[str, object]:
    """The sample job's documents as plain data: {"json": ..., "yaml": ...}."""
    sys.path.insert(0, EXAMPLES)
    try:
        from sample_job import record_job
    finally:
        sys.path.remove(EXAMPLES)
    with tempfile.TemporaryDirectory() as logs:
        run = record_job(logs)
        return {"json": json.loads(run.dump_json()), "yaml": yaml.safe_load(run.dump_yaml())}


def places(data, found=None):
    """Every map and list inside `data` (itself included), in document order."""
    found = [] if found is None else found
    if isinstance(data, (dict, list)):
        found.append(data)
        for item in (data.values() if isinstance(data, dict) else data):
            places(item, found)
    return found


def mutated(data, rng, mutations=1):
    """A copy of `data` with `mutations` random changes, each made by `rng`."""
    data = copy.deepcopy(data)
    for _ in range(mutations):
        target = rng.choice(places(data))
        value = copy.deepcopy(rng.choice(ODD_VALUES))
        if isinstance(target, dict):
            action = rng.randrange(3)
            if action == 0 and target:
                target[rng.choice(list(target))] = value
            elif action == 1 and target:
                del target[rng.choice(list(target))]
            else:
                target[rng.choice(KEYS)] = value
        elif target:
            action = rng.randrange(3)
            index = rng.randrange(len(target))
            if action == 0:
                target[index] = value
            elif action == 1:
                del target[index]
            else:
                target.insert(index, copy.deepcopy(rng.choice(target)))
        else:
            target.append(value)
    return data


def text_of(data, kind: str) -> str | None:
    """`data` as a JSON or YAML text, or None where the writer has no form for it."""
    if kind == "json":
        return json.dumps(data)
    # libyaml's emitter refuses a lone surrogate, which PyYAML's own writes.
    for dumper in dict.fromkeys([getattr(yaml, "CSafeDumper", yaml.SafeDumper), yaml.SafeDumper]):
        try:
            return yaml.dump(data, Dumper=dumper, default_flow_style=False)
        except (UnicodeEncodeError, yaml.YAMLError):
            continue
    return None


LOADERS = {"json": (runfold.load_json, "dump_json"), "yaml": (runfold.load_yaml, "dump_yaml")}


def nodes_of(root):
    pending = [root]
    while pending:
        node = pending.pop()
        yield node
        pending.extend(getattr(node, "tasks", None) or getattr(node, "sections", None) or ())


class ContractBroken(AssertionError):
    pass


def check_document(text: str, kind: str) -> str:
    """"refused" or "loaded"; raises ContractBroken where the loader breaks its
    contract on `text` (what the document was and what went wrong)."""
    load, dump = LOADERS[kind]
    try:
        tree = load(text)
    except ValueError:
        return "refused"
    except Exception as error:
        raise ContractBroken(f"{kind}: load raised {error!r}; the document: {text!r}") from error
    for node in nodes_of(tree):
        for field in ("result", "health_result"):
            value = getattr(node, field, None)
            if value is not None and not isinstance(value, TestResult):
                raise ContractBroken(f"{kind}: {field} loaded as {value!r}; the document: {text!r}")
        try:
            repr(node)
        except Exception as error:
            raise ContractBroken(f"{kind}: repr() of a loaded node raised {error!r}; the document: "
                                 f"{text!r}") from error
    try:
        written = getattr(tree, dump)()
        again = load(written)
    except Exception as error:
        raise ContractBroken(f"{kind}: a loaded tree does not load back: {error!r}; the document: "
                             f"{text!r}") from error
    if getattr(again, dump)() != written:
        raise ContractBroken(f"{kind}: a loaded tree writes another document once loaded back; "
                             f"the document: {text!r}")
    return "loaded"
