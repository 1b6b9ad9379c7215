"""What a user learns from the modules without their sources: inspect.signature
agrees with the type stubs, help() reads as reference documentation, and
__all__ names the public interface of every module."""

import ast
import importlib
import inspect
import pkgutil
import pydoc
from pathlib import Path

import pytest
from stub_reading import options_function

import orvex.reporter
import orvex.reportserver
from orvex.reporter import explorer, runfold, vestrel

MODULES = [runfold, vestrel, explorer]
MODULE_IDS = ["runfold", "vestrel", "explorer"]
# The protocol methods a user calls by name or through a statement.
CALLED_DUNDERS = {"__init__", "__enter__", "__exit__"}


def stub_tree(module):
    stub = Path(module.__file__).with_name(module.__name__.rsplit(".", 1)[1] + ".pyi")
    return ast.parse(stub.read_text())


def is_classmethod(function):
    return any(isinstance(d, ast.Name) and d.id == "classmethod" for d in function.decorator_list)


def is_property(function):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in function.decorator_list)


def stub_parameters(function):
    """(name, kind, has default) of each parameter the stub declares."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [False] * (len(positional) - len(args.defaults)) + [True] * len(args.defaults)
    found = [(a.arg, "positional", d) for a, d in zip(positional, defaults)]
    if args.vararg:
        found.append((args.vararg.arg, "*", False))
    found += [(a.arg, "keyword", d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        found.append((args.kwarg.arg, "**", False))
    return found


KINDS = {
    inspect.Parameter.POSITIONAL_ONLY: "positional",
    inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
    inspect.Parameter.VAR_POSITIONAL: "*",
    inspect.Parameter.KEYWORD_ONLY: "keyword",
    inspect.Parameter.VAR_KEYWORD: "**",
}


def signature_parameters(callable_):
    return [(p.name, KINDS[p.kind], p.default is not inspect.Parameter.empty)
            for p in inspect.signature(callable_).parameters.values()]


def stub_callables(module):
    """(label, binary object, stub function) for every function and method the
    stub declares (internal ones a subclass may replace included), and the
    called dunders."""
    tree = stub_tree(module)
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("__"):
            yield node.name, getattr(module, node.name), node
        if isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            cls = getattr(module, node.name)
            for member in node.body:
                if not isinstance(member, ast.FunctionDef) or is_property(member):
                    continue
                if member.name.startswith("__") and member.name not in CALLED_DUNDERS:
                    continue
                if member.name == "__init__" and "__init__" not in vars(cls):
                    continue  # inherited from an outside base (json, PyYAML)
                yield f"{node.name}.{member.name}", getattr(cls, member.name), options_function(member, node)


@pytest.mark.parametrize("module", MODULES, ids=MODULE_IDS)
def test_signatures_name_what_the_stubs_declare(module):
    problems = []
    checked = 0
    for label, binary, function in stub_callables(module):
        expected = stub_parameters(function)
        if is_classmethod(function):
            expected = expected[1:]  # read bound to the class
        try:
            found = signature_parameters(binary)
        except (TypeError, ValueError) as error:
            problems.append(f"{label}: inspect.signature fails: {error}")
            continue
        checked += 1
        if found != expected:
            problems.append(f"{label}:\n    binary {found}\n    stub   {expected}")
    assert checked > 0
    assert not problems, "\n".join(problems)


def test_signatures_of_the_protocols_and_of_bound_methods():
    # The text of a failing signature check above would not show these reads.
    run = runfold.Runfold(id="job", seq_num=0)
    task = run.add_task(id="t", seq_num=1)
    assert str(inspect.signature(runfold.Section)) == "(*, id, seq_num, parent=None, type=None)"
    assert str(inspect.signature(runfold.ReportObjectBase)) == "(id, seq_num, parent=None, type=None)"
    assert str(inspect.signature(task.add_section)) == "(*, id, seq_num, type=None)"
    assert list(inspect.signature(run.stop).parameters)[-2:] == ["num_tasks", "options"]
    assert str(inspect.signature(runfold.ReportObjectBase.to_yaml)) == "(dumper, data)"
    assert str(inspect.signature(explorer.Explorer)) == "(client, id_list=None)"
    assert str(inspect.signature(vestrel.Vestrel)) == "(logsdir, runfold)"
    # The start options are the class's own field list, read when the module loads;
    # a section's stop names only what a caller has at stop (the rest still goes
    # through **options), and num_tasks shows its default.
    section_start = inspect.signature(runfold.Section.start).parameters
    assert [n for n in section_start if n not in ("self", "logfile", "options")] == [
        n for n in runfold.Section._ARG_ORDER if n not in ("fullid", "idlist")]
    assert str(inspect.signature(runfold.Section.stop)) == (
        "(self, /, *, result=Ellipsis, description=Ellipsis, details=Ellipsis, xref=Ellipsis, "
        "parameters=Ellipsis, extra=Ellipsis, **options)")
    assert inspect.signature(run.stop).parameters["num_tasks"].default == 0


def test_calls_through_the_documented_functions_behave_as_before():
    # Positional and named arguments, bound and unbound calls, and a Python
    # override of a method the roll-up dispatches to.
    run = runfold.Runfold(id="job", seq_num=0)
    task = run.add_task(id="t", seq_num=1)
    section = task.add_section(id="s", seq_num=2)
    runfold.ReportObjectBase.update(section, {"description": "d"})
    section.update_extra({"a": 1}, list_extend=False)
    section.add_detail(detail="x")
    assert (section.description, section.extra, section.details) == ("d", {"a": 1}, ["x"])
    with pytest.raises(TypeError):
        task.add_section(id="u", seq_num=3, parent=run)
    with pytest.raises(TypeError):
        runfold.Section.stop(run.__class__)  # unbound, with a stranger

    calls = []

    class Counted(runfold.Section):
        def roll_up(self):
            calls.append(self.id)
            super().roll_up()

    counted = Counted(id="c", seq_num=4, parent=task)
    task.sections.append(counted)
    counted.stop()
    assert calls == ["c"]


def public_members(cls, module):
    for name, member in vars(cls).items():
        if name.startswith("_") and name not in CALLED_DUNDERS | {"__repr__"}:
            continue
        if callable(member) or isinstance(member, (classmethod, property)):
            yield name, member


@pytest.mark.parametrize("module", MODULES, ids=MODULE_IDS)
def test_every_public_class_function_and_method_is_documented(module):
    undocumented = []
    assert len(inspect.getdoc(module) or "") > 40, module.__name__
    for name in module.__all__:
        value = getattr(module, name)
        if not callable(value):
            continue
        if len(inspect.getdoc(value) or "") < 20:
            undocumented.append(name)
        if isinstance(value, type) and value.__module__ == module.__name__:
            for member_name, member in public_members(value, module):
                if isinstance(member, classmethod):
                    member = member.__func__
                if len(inspect.getdoc(member) or "") < 20:
                    undocumented.append(f"{name}.{member_name}")
    assert not undocumented


def test_help_reads_as_reference_documentation():
    page = pydoc.render_doc(runfold.Runfold, renderer=pydoc.plaintext)
    assert "The root of a report tree" in page
    # The signature, not "stop(...)"; 3.13 wraps a long one over several lines.
    assert "job_type=Ellipsis" in page and "stop(...)" not in page
    assert "num_tasks" in page and "Raises TypeError" in page
    stop = pydoc.render_doc(runfold.Section.stop, renderer=pydoc.plaintext)
    assert "in module orvex.reporter.runfold" in stop
    assert "result=Ellipsis" in stop and "type=" not in stop and "stop(...)" not in stop
    assert "logs[\"size\"]" in stop and "Raises OSError" in stop
    # nanobind's generated signature line is not repeated in the text.
    assert "-> None" not in stop


# --- __all__ -------------------------------------------------------------------


def all_modules():
    for package in (orvex.reporter, orvex.reportserver):
        yield package.__name__
        for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
            yield info.name


@pytest.mark.parametrize("name", sorted(all_modules()))
def test_every_module_names_its_interface(name):
    try:
        module = importlib.import_module(name)
    except ImportError as error:  # a server extra that is not installed
        pytest.skip(f"{name} does not import here: {error}")
    assert isinstance(module.__all__, list), name
    internal = [e for e in module.__all__ if e.startswith("_") and not e.endswith("__")]
    assert not internal, (name, internal)
    missing = [entry for entry in module.__all__ if not hasattr(module, entry)]
    assert not missing, (name, missing)


@pytest.mark.parametrize("module", MODULES, ids=MODULE_IDS)
def test_all_is_every_public_name_and_the_stubs_agree(module):
    public = {n for n in dir(module) if not n.startswith("_")}
    assert sorted(module.__all__) == sorted(public)
    stub_all = None
    for node in stub_tree(module).body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "__all__" for t in node.targets):
            stub_all = ast.literal_eval(node.value)
    assert stub_all == module.__all__
