"""The type stubs shipped with the extension modules: mypy reads them as a user's
checker would, and they name exactly what the binaries hold."""

import ast
import importlib
import inspect
import re
import subprocess
import sys
from pathlib import Path

import pytest
from stub_reading import options_function

from orvex.reporter import explorer, runfold, vestrel

CASES = Path(__file__).resolve().parent / "typing_cases"
MODULES = [runfold, vestrel, explorer]


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """mypy --strict over both user scripts at once: {file name: [(line, code)]}."""
    pytest.importorskip("mypy", reason="mypy is part of the test extra")
    scripts = sorted(CASES.glob("*.py"))
    cache = tmp_path_factory.mktemp("mypy-cache")
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
         "--cache-dir", str(cache), *map(str, scripts)],
        cwd=cache, capture_output=True, text=True)
    errors = {script.name: [] for script in scripts}
    for line in done.stdout.splitlines():
        found = re.match(r"(.+?):(\d+): error: .*\[([\w-]+)\]$", line)
        if found:
            errors[Path(found[1]).name].append((int(found[2]), found[3]))
        else:
            assert ": note: " in line, done.stdout + done.stderr
    assert done.returncode in (0, 1), done.stdout + done.stderr
    return errors, done.stdout


def test_a_correct_user_script_type_checks(mypy_errors):
    errors, output = mypy_errors
    assert errors["user_script.py"] == [], output


def test_the_planted_mistakes_are_exactly_the_errors(mypy_errors):
    errors, output = mypy_errors
    source = (CASES / "planted_mistakes.py").read_text().splitlines()
    expected = [(number, line.rsplit("# expect: ", 1)[1].strip())
                for number, line in enumerate(source, start=1) if "# expect: " in line]
    assert len(expected) == 6
    assert errors["planted_mistakes.py"] == expected, output


def test_the_user_script_runs(run_python):
    done = run_python(str(CASES / "user_script.py"))
    assert done.returncode == 0, done.stderr
    assert "{'passed': 1, 'failed': 1}" in done.stdout
    assert "<Task t: 1 passed> passed" in done.stdout


# --- stubs and binaries agree -----------------------------------------------------------

def stub_of(module):
    return Path(module.__file__).with_name(module.__name__.rsplit(".", 1)[1] + ".pyi")


def declared_names(body):
    """Names a module or class body of a stub declares (imports excluded)."""
    names = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign):
            names.update((t.id, node) for t in node.targets if isinstance(t, ast.Name))
    return names


def stub_classes(tree):
    return {name: node for name, node in declared_names(tree.body).items()
            if isinstance(node, ast.ClassDef)}


def stub_members(classes, name):
    """What the stub says class `name` has: its own body and its in-stub bases'."""
    node = classes[name]
    members = set(declared_names(node.body))
    for base in node.bases:
        if isinstance(base, ast.Name) and base.id in classes:
            members |= stub_members(classes, base.id)
    return members


def sample_instances(module):
    """Instances whose own fields count as members of their class."""
    if module is runfold:
        run = runfold.Runfold(id="r", seq_num=0)
        task = run.add_task(id="t", seq_num=1)
        return [runfold.ReportObjectBase("b", 0), run, task, run.add_plugin(id="p", seq_num=2),
                task.add_section(id="s", seq_num=3), runfold.ReportHeader(run)]
    if module is vestrel:
        return [vestrel.Vestrel("unused", None)]
    return []


def binary_members(module, cls):
    """Public members the binary gives `cls`: those of its own classes in the
    MRO (not of an outside base), its field list and a sample's fields."""
    members = set()
    for owner in cls.__mro__:
        if owner.__module__ == module.__name__:
            members |= set(vars(owner))
    members |= set(getattr(cls, "_ARG_ORDER", ()))
    for sample in sample_instances(module):
        if type(sample) is cls:
            members |= set(vars(sample))
    return {m for m in members if not m.startswith("_")}


def public(names):
    return {n for n in names if not n.startswith("_")}


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__.rsplit(".", 1)[1])
def test_stubs_and_binary_name_the_same_public_things(module):
    stub = stub_of(module)
    tree = ast.parse(stub.read_text())
    stub_names = declared_names(tree.body)
    binary_names = {n for n in dir(module) if not n.startswith("__")}
    problems = []

    def compare(where, in_binary, in_stub):
        if in_binary - in_stub:
            problems.append(f"{stub.name} lacks {where}: {', '.join(sorted(in_binary - in_stub))}")
        if in_stub - in_binary:
            problems.append(f"{stub.name} declares {where} the binary lacks: "
                            f"{', '.join(sorted(in_stub - in_binary))}")

    compare("module names", public(binary_names), public(stub_names))
    classes = stub_classes(tree)
    for name in sorted(public(binary_names) & set(classes)):
        compare(f"members of {name}", binary_members(module, getattr(module, name)),
                public(stub_members(classes, name)))
    # A private name the stub declares at module level is the binary's too
    # (stub-only helpers such as protocols are classes or type aliases).
    for name, node in stub_names.items():
        if name.startswith("_") and isinstance(node, ast.FunctionDef):
            assert name in binary_names, f"{stub.name} declares {name}, the binary lacks it"
    assert not problems, (
        "the stubs and the extension module differ; update "
        f"src/orvex/reporter/{stub.name}:\n  " + "\n  ".join(problems))


def keyword_options(function):
    return {a.arg for a in function.args.kwonlyargs}


@pytest.mark.parametrize("operation", ["start", "stop"])
def test_start_and_stop_stubs_name_every_field_option(operation):
    # Every name in a class's field list is an option start and stop store as
    # a field, so the stubs list them all (bar the computed fullid and idlist).
    classes = stub_classes(ast.parse(stub_of(runfold).read_text()))
    for name in ("ReportObjectBase", "Runfold", "Task", "Plugin", "Section"):
        body = declared_names(classes[name].body)
        assert operation in body, f"{name}.{operation} is not in the stub"
        function = options_function(body[operation], classes[name])
        expected = set(getattr(runfold, name)._ARG_ORDER) - {"fullid", "idlist"}
        if (name, operation) == ("Section", "stop"):
            # What a caller has at stop; the binary's signature names the same.
            expected = set(inspect.signature(runfold.Section.stop).parameters) - {"self", "options"}
            assert expected == keyword_options(function)
        assert expected <= keyword_options(function), (name, expected - keyword_options(function))
        assert function.args.kwarg is not None  # any other option is accepted too


def test_every_package_is_marked_typed():
    import orvex.reporter

    for package in [orvex.reporter, importlib.import_module("orvex.reporter.cli"),
                    importlib.import_module("orvex.reportserver")]:
        assert (Path(package.__file__).parent / "py.typed").is_file(), package.__name__
