"""The README's quick start runs as printed and prints what the README says; the
map of the source tree in CONTRIBUTING.md names files that exist; the sample job reports every
task's tallies and keeps its logs out of the report folder."""

import re
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parents[1]
README = (ROOT / "README.md").read_text(encoding="utf-8")
CONTRIBUTING = (ROOT / "CONTRIBUTING.md").read_text(encoding="utf-8")


def section(title, document=README):
    found = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", document, re.S | re.M)
    assert found, f"no section {title!r}"
    return found[1]


def assert_runs_as_printed(run_python, folder, title):
    """Runs the one Python example of a README section in `folder`: it must print
    what the section says it prints."""
    text = section(title)
    (code,) = re.findall(r"```python\n(.*?)```", text, re.S)
    (claimed,) = re.findall(r"It prints `([^`]*)`", text)
    (folder / "example.py").write_text(code)
    done = run_python("example.py", cwd=folder)
    assert done.returncode == 0, done.stderr
    assert done.stdout == claimed + "\n"


def test_quick_start_runs_as_printed(run_python, tmp_path):
    assert_runs_as_printed(run_python, tmp_path, "Quick start")
    document = yaml.safe_load((tmp_path / "report.yaml").read_text())
    assert document["version"] == "3.3" and document["report"]["id"] == "nightly"
    assert (tmp_path / "report.json").read_text().startswith('{"version": "3.3", "report": ')
    for name in ("ResultsDetails.xml", "ResultsSummary.xml"):
        assert (tmp_path / name).read_text().startswith('<?xml version="1.0" ?>\n')


def test_with_block_example_runs_as_printed(run_python, tmp_path):
    assert_runs_as_printed(run_python, tmp_path, "Nodes in a `with` block")


def test_map_of_the_source_tree_names_existing_files():
    tree_map = section("Where things live", CONTRIBUTING)
    folders = re.findall(r"^- `([\w/.-]+/)`", tree_map, re.M)
    assert "reporter/runfold/" in folders and "standins/" in folders
    for entry in re.split(r"^- ", tree_map, flags=re.M)[1:]:
        folder = re.match(r"`([\w/.-]+/)`", entry)
        assert (ROOT / folder[1]).is_dir(), folder[1]
        for name in re.findall(r"`([\w./*]+\.(?:cpp|h|pyi|xsd))`", entry):
            assert list((ROOT / folder[1]).glob(name)), f"{folder[1]}{name}"


def test_sample_job_reports_every_task_and_keeps_its_logs_apart(run_python, tmp_path):
    out, logs = tmp_path / "out", tmp_path / "logs"
    done = run_python(str(ROOT / "examples" / "sample_job.py"), str(out), str(logs))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    # Each task's tallies, in the report's lines and again in the walk
    # through the explorer.
    tasks = ["  Task bgp_basic: 3 passed, 1 failed", "  Task ospf_neighbors: 2 passed, 1 skipped",
             "  Task interfaces: 4 passed, 1 errored"]
    assert [line for line in lines if line.startswith("  Task ")] == tasks + tasks
    assert "None" not in done.stdout
    # Every file it wrote is named with where it went, logs apart from the report.
    written = [Path(re.match(r"  (?:wrote|log) +(\S+) \(", line)[1]) for line in lines
               if re.match(r"  (wrote|log) ", line)]
    assert sorted(p.name for p in written if p.parent == out) == sorted(
        ["report.yaml", "report.json", "junit.xml", "ResultsDetails.xml", "ResultsSummary.xml"])
    assert sorted(p.name for p in written if p.parent == logs) == sorted(
        ["bgp_basic.log", "ospf_neighbors.log", "interfaces.log"])
    assert all(p.is_file() for p in written)
    assert sorted(p.name for p in out.iterdir()) == sorted(p.name for p in written if p.parent == out)


def test_ci_runs_the_readme_test_command_as_it_stands():
    (command,) = re.findall(r"```sh\n(.*?)\n```", section("Tests"), re.S)
    ci = (ROOT / ".ci" / "run").read_text(encoding="utf-8")
    assert f"\n    {command}\n" in ci
