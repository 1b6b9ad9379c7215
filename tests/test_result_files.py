"""The legacy result files are replaced whole or not at all: a full disk, a
failure half-way or a link placed under a file's name never costs or
redirects the files already there."""

import errno
import os
import pathlib
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest

from orvex.reporter.runfold import Runfold
from orvex.reporter.vestrel import Vestrel
from orvex.results import Passed

RESULT_FILES = ["ResultsDetails.xml", "ResultsSummary.xml"]


def report(detail_bytes=0, detail="all good"):
    """A small finished job whose details file grows by about `detail_bytes`."""
    run = Runfold(id="job", seq_num=0)
    run.start(name="nightly", image="img-7")
    task = run.add_task(id="t1", seq_num=1)
    task.start(testscript="/scripts/ping.py")
    testcase = task.add_section(id="tc", seq_num=2, type="Testcase")
    testcase.start()
    testcase.add_detail(detail)
    for i in range(detail_bytes // 100):
        testcase.add_detail(f"line {i:05} " + "x" * 80)
    testcase.stop(result=Passed)
    task.stop()
    run.stop(num_tasks=1)
    return run


def contents(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


def run_outside(*command):
    # Without the sanitizer stage's preloaded runtime, which is for Python alone.
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    return subprocess.run(command, capture_output=True, text=True, env=environment)


@pytest.fixture
def tiny_folder(tmp_path):
    """A 16 KiB file system: four pages of tmpfs, where the test can mount one."""
    folder = tmp_path / "tiny"
    folder.mkdir()
    if os.geteuid() != 0 or not shutil.which("mount"):
        pytest.skip("mounting a 16 KiB tmpfs needs root and mount(8)")
    mounted = run_outside("mount", "-t", "tmpfs", "-o", "size=16k,mode=0755", "tmpfs", str(folder))
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a 16 KiB tmpfs here: {mounted.stderr.strip()}")
    try:
        yield folder
    finally:
        unmounted = run_outside("umount", str(folder))
        assert unmounted.returncode == 0, unmounted.stderr


def free_bytes(folder):
    stats = os.statvfs(folder)
    return stats.f_bavail * stats.f_frsize


# The second export's details file, and whether the failure comes while writing
# the details file (its rough copy does not fit either) or the summary file.
@pytest.mark.parametrize("detail_bytes, failing_file", [
    (40_000, "ResultsDetails.xml"),
    (4_000, "ResultsSummary.xml"),
])
def test_a_full_disk_leaves_the_previous_pair(tiny_folder, detail_bytes, failing_file):
    Vestrel(str(tiny_folder), report()).generate_xml(None, {})
    before = contents(tiny_folder)
    assert list(before) == RESULT_FILES
    # The previous pair takes a page each; the new details file needs more
    # than the two pages left, or exactly those two.
    assert free_bytes(tiny_folder) == 8192

    with pytest.raises(OSError) as caught:
        Vestrel(str(tiny_folder), report(detail_bytes)).generate_xml(None, {})
    assert caught.value.errno == errno.ENOSPC
    assert caught.value.filename == f"{tiny_folder}/{failing_file}"
    # Both old files as they were, and no new or temporary file beside them.
    assert contents(tiny_folder) == before
    assert free_bytes(tiny_folder) == 8192

    # With room again, the next export replaces both.
    for name in RESULT_FILES:
        (tiny_folder / name).unlink()
    Vestrel(str(tiny_folder), report(4_000)).generate_xml(None, {})
    assert list(contents(tiny_folder)) == RESULT_FILES
    assert len((tiny_folder / "ResultsDetails.xml").read_bytes()) > 6_000


@pytest.fixture
def linked_folder(tmp_path):
    """A log folder where someone placed links under the result files' names:
    two to files that must not change, one dangling into another folder."""
    folder, elsewhere = tmp_path / "logs", tmp_path / "elsewhere"
    folder.mkdir()
    elsewhere.mkdir()
    victims = {}
    for name, target in [("ResultsDetails.xml", "victim"), ("xml_rough_string", "other")]:
        victims[target] = elsewhere / target
        victims[target].write_bytes(b"precious " + target.encode())
        (folder / name).symlink_to(victims[target])
    (folder / "ResultsSummary.xml").symlink_to(elsewhere / "dangling")
    return folder, elsewhere


def test_links_under_the_result_names_are_replaced_not_followed(linked_folder):
    folder, elsewhere = linked_folder
    Vestrel(str(folder), report()).generate_xml(None, {})
    for name in RESULT_FILES:
        path = folder / name
        assert not path.is_symlink() and path.is_file()
        ET.fromstring(path.read_bytes())
    assert (folder / "xml_rough_string").is_symlink()  # not written by a good export
    assert contents(elsewhere) == {"other": b"precious other", "victim": b"precious victim"}

    # The fallback copy replaces its link too.
    with pytest.raises(Exception, match="not well-formed"):
        Vestrel(str(folder), report(detail="vertical\x0btab")).generate_xml(None, {})
    rough = folder / "xml_rough_string"
    assert not rough.is_symlink() and b"vertical\x0btab" in rough.read_bytes()
    assert contents(elsewhere) == {"other": b"precious other", "victim": b"precious victim"}
    assert sorted(os.listdir(folder)) == RESULT_FILES + ["xml_rough_string"]


@pytest.mark.parametrize("umask, mode", [(0o022, 0o644), (0o077, 0o600), (0, 0o644)])
def test_new_files_are_0644_less_the_umask(tmp_path, umask, mode):
    previous = os.umask(umask)
    try:
        Vestrel(str(tmp_path), report()).generate_xml(None, {})
    finally:
        os.umask(previous)
    for name in RESULT_FILES:
        assert (tmp_path / name).stat().st_mode & 0o777 == mode


@pytest.mark.parametrize("as_folder", [str, pathlib.Path, os.fsencode],
                         ids=["text", "path", "bytes"])
def test_the_folder_may_be_any_path(tmp_path, as_folder):
    writer = Vestrel(as_folder(tmp_path), report())
    writer.generate_xml(None, {})
    assert sorted(os.listdir(tmp_path)) == RESULT_FILES
    assert writer.logsdir == as_folder(tmp_path)  # kept as given
    missing = as_folder(tmp_path / "missing")
    with pytest.raises(FileNotFoundError) as caught:
        Vestrel(missing, report()).generate_xml(None, {})
    suffix = b"/ResultsDetails.xml" if as_folder is os.fsencode else "/ResultsDetails.xml"
    assert caught.value.filename == os.fspath(missing) + suffix


def test_a_failed_rename_leaves_no_file_behind(tmp_path):
    (tmp_path / "ResultsSummary.xml").mkdir()  # a folder under the summary's name
    with pytest.raises(IsADirectoryError) as caught:
        Vestrel(str(tmp_path), report()).generate_xml(None, {})
    assert caught.value.filename == f"{tmp_path}/ResultsSummary.xml"
    # The details file was already in place when the summary could not follow.
    assert sorted(os.listdir(tmp_path)) == RESULT_FILES
    assert os.listdir(tmp_path / "ResultsSummary.xml") == []


def test_a_folder_that_is_no_path_fails_before_anything_is_written(tmp_path):
    with pytest.raises(TypeError):
        Vestrel(42, report()).generate_xml(None, {})
    with pytest.raises(ValueError, match="null"):
        Vestrel(str(tmp_path) + "\0", report()).generate_xml(None, {})
    assert os.listdir(tmp_path) == []
