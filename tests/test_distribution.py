"""The orvex-reporter wheel: what it holds, and that it installs beside the
framework's own `orvex` packages without touching them."""

import base64
import csv
import hashlib
import io
import os
import subprocess
import sys
import zipfile
from importlib import metadata
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
STAND_IN_PACKAGES = {"results", "framework", "kelvar"}


def _importable(name):
    try:
        __import__(name)
    except ImportError:
        return False
    return True


@pytest.fixture(scope="session")
def reporter_wheel(tmp_path_factory):
    """The wheel under test: the one CI built for this interpreter
    (ORVEX_TEST_WHEEL), or one built now, once per session."""
    given = os.environ.get("ORVEX_TEST_WHEEL")
    if given:
        return Path(given)
    out = tmp_path_factory.mktemp("wheel")
    command = [sys.executable, "-m", "build", "--wheel", "--outdir", str(out)]
    if _importable("scikit_build_core") and _importable("nanobind"):
        # Reuse the venv's build tools and a kept build folder: a rebuild is
        # then incremental.
        tag = sys.implementation.cache_tag
        command += ["--no-isolation", f"-Cbuild-dir=build/test-wheel/{tag}"]
    done = subprocess.run(command + [str(ROOT)], cwd=ROOT, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    (wheel,) = out.glob("orvex_reporter-*.whl")
    return wheel


def wheel_names(wheel):
    with zipfile.ZipFile(wheel) as archive:
        return archive.namelist()


def test_wheel_holds_every_reporter_package_and_no_stand_in(reporter_wheel):
    names = wheel_names(reporter_wheel)
    under_orvex = [n for n in names if n.startswith("orvex/")]
    assert "orvex/__init__.py" not in names
    shipped = {n.split("/")[1] for n in under_orvex}
    in_source = {p.name for p in (ROOT / "src" / "orvex").iterdir()
                 if p.is_dir() and p.name != "__pycache__"}
    assert shipped == in_source and not shipped & STAND_IN_PACKAGES
    assert not [n for n in names if "__pycache__" in n]

    # Each extension module has its stub beside it, and every package its marker.
    modules = {n.split("/")[-1].split(".")[0] for n in under_orvex if n.endswith(".so")}
    assert modules == {"runfold", "vestrel", "explorer"}
    for module in modules:
        assert f"orvex/reporter/{module}.pyi" in names
    packages = {n.rsplit("/", 1)[0] for n in under_orvex if n.endswith("/__init__.py")}
    unmarked = sorted(p for p in packages if f"{p}/py.typed" not in names)
    assert packages and not unmarked, f"packages without a py.typed marker: {unmarked}"
    assert any(n.endswith(".dist-info/licenses/LICENSE") for n in names)
    # The JUnit document's schema, for CI jobs that check what they upload.
    assert "orvex/reporter/junit.xsd" in names


def test_wheel_metadata(reporter_wheel):
    with zipfile.ZipFile(reporter_wheel) as archive:
        (name,) = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
        meta = archive.read(name).decode()
    fields = [line.split(": ", 1) for line in meta.split("\n\n")[0].splitlines() if ": " in line]
    get = lambda key: [v for k, v in fields if k == key]  # noqa: E731
    assert get("License-Expression") == ["Apache-2.0"]
    assert get("License-File") == ["LICENSE"]
    assert get("Requires-Python") and get("Author")
    classifiers = get("Classifier")
    for version in ("3.11", "3.12", "3.13"):
        assert f"Programming Language :: Python :: {version}" in classifiers
    assert {"Programming Language :: C++", "Typing :: Typed"} <= set(classifiers)
    # No project URL exists yet, so none is named.
    assert not get("Project-URL")
    # The long description is the README, which is the user's part alone.
    description = meta.split("\n\n", 1)[1]
    assert description.strip() == (ROOT / "README.md").read_text(encoding="utf-8").strip()
    assert "## Install" in description and "## Where things live" not in description


def test_version_is_the_installed_distribution_version():
    import orvex.reporter

    assert orvex.reporter.__version__ == metadata.version("orvex-reporter")


# --- installed beside a framework that owns `orvex` ---------------------------------------

DUMMY_FILES = {
    "orvex/__init__.py": '"""The framework\'s own orvex package."""\n',
    "orvex/results/__init__.py": 'WHO = "framework"\n',
}


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [path, f"sha256={digest}", str(len(data))]


def make_wheel(out, name, files, version="1.0"):
    """A pure wheel of the distribution `name` at `version`, holding `files`
    (path: text)."""
    stem = name.replace("-", "_")
    info = f"{stem}-{version}.dist-info"
    files = {path: text.encode() for path, text in files.items()}
    files[f"{info}/METADATA"] = f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n".encode()
    files[f"{info}/WHEEL"] = b"Wheel-Version: 1.0\nGenerator: tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for path, data in files.items():
        writer.writerow(_record_line(path, data))
    writer.writerow([f"{info}/RECORD", "", ""])
    files[f"{info}/RECORD"] = record.getvalue().encode()
    wheel = out / f"{stem}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(wheel, "w") as archive:
        for path, data in files.items():
            archive.writestr(path, data)
    return wheel


def make_dummy_framework_wheel(out):
    """A wheel of a distribution `orvex-dummy-framework` that owns `orvex`
    (its __init__.py) and its own `orvex.results`."""
    return make_wheel(out, "orvex-dummy-framework", DUMMY_FILES)


class FreshVenv:
    def __init__(self, where):
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(where)], check=True)
        self.python = where / "bin" / "python"
        self.site = Path(self.run("import sysconfig; print(sysconfig.get_path('purelib'))").strip())

    def pip(self, *args):
        # The test environment's pip, pointed at the fresh environment: no
        # network, no dependencies (the framework's own are not ours to fetch).
        command = [sys.executable, "-m", "pip", "--python", str(self.python), "-q",
                   "--disable-pip-version-check", *args]
        done = subprocess.run(command, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr

    def run(self, code):
        done = subprocess.run([str(self.python), "-c", code], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout

    def dummy_files_intact(self):
        return all((self.site / path).read_text() == text for path, text in DUMMY_FILES.items())


CHECK_REPORTER = (
    "import orvex.results, orvex.reporter, orvex.reporter.explorer as e; "
    "print(orvex.results.WHO, orvex.reporter.__version__, e.Explorer.__name__)")


def test_installs_beside_a_framework_that_owns_orvex(reporter_wheel, tmp_path):
    dummy = make_dummy_framework_wheel(tmp_path)
    venv = FreshVenv(tmp_path / "venv")
    version = metadata.version("orvex-reporter")

    venv.pip("install", "--no-index", "--no-deps", str(dummy))
    venv.pip("install", "--no-index", "--no-deps", str(reporter_wheel))
    assert venv.dummy_files_intact()
    assert venv.run(CHECK_REPORTER).split() == ["framework", version, "Explorer"]

    # Removing the reporter leaves the framework whole.
    venv.pip("uninstall", "-y", "orvex-reporter")
    assert venv.dummy_files_intact() and not (venv.site / "orvex" / "reporter").exists()


# --- installed where the framework is absent ----------------------------------------------

def test_without_the_framework_the_command_and_the_import_say_what_to_install(reporter_wheel, tmp_path):
    venv = FreshVenv(tmp_path / "venv")
    venv.pip("install", "--no-index", "--no-deps", str(reporter_wheel))
    command = venv.python.with_name("orvex-report")
    for args in (["--help"], ["summary", "report.json"]):
        done = subprocess.run([str(command), *args], capture_output=True, text=True)
        assert done.returncode == 2 and done.stdout == "", args
        assert done.stderr.count("\n") == 1 and "pip install orvex-framework-standins" in done.stderr, args
    done = subprocess.run([str(venv.python), "-c", "import orvex.reporter.runfold"],
                          capture_output=True, text=True)
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: orvex.reporter.runfold needs the module 'orvex.results'")
    assert last.endswith("pip install orvex-framework-standins")


def test_the_standalone_extra_brings_the_stand_ins(reporter_wheel, tmp_path):
    wheels = tmp_path / "wheels"
    done = subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-deps",
                           "-w", str(wheels), str(ROOT / "standins")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    # PyYAML stands in for itself by name only: the resolver needs it, this test does not.
    make_wheel(wheels, "PyYAML", {"yaml_stand_in.py": ""}, version="6.0")
    venv = FreshVenv(tmp_path / "venv")
    venv.pip("install", "--no-index", "--find-links", str(wheels), f"{reporter_wheel}[standalone]")
    assert venv.run("import orvex.results, orvex.framework, orvex.kelvar; print('ok')").strip() == "ok"
    assert (venv.site / "orvex" / "reporter").is_dir()
