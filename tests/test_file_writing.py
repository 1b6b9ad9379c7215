"""The package's one file writer: a file is replaced whole or not at all, a link
at its name is replaced rather than followed, and temporaries a killed writer
left are removed by the next write of the same name."""

import errno
import fcntl
import os

import pytest

from orvex.reporter.runfold import write_file_atomically
from orvex.reporter.vestrel import Vestrel
from test_result_files import free_bytes, report, tiny_folder  # noqa: F401 (a fixture)

STALE_TAG = "0123456789abcdef"


@pytest.mark.parametrize("data, written", [
    ("text é\n", "text é\n".encode()), (b"\x00bytes", b"\x00bytes"),
    (bytearray(b"array"), b"array"), (memoryview(b"view"), b"view"),
])
@pytest.mark.parametrize("as_path", [str, os.fsencode, lambda path: path])
def test_text_and_bytes_are_written_whole(tmp_path, data, written, as_path):
    target = tmp_path / "out"
    target.write_bytes(b"previous")
    write_file_atomically(as_path(target), data)
    assert target.read_bytes() == written
    assert os.listdir(tmp_path) == ["out"]


def test_what_is_no_data_is_refused_and_the_file_kept(tmp_path):
    target = tmp_path / "out"
    target.write_bytes(b"previous")
    with pytest.raises(TypeError, match="a file holds str or bytes, not int"):
        write_file_atomically(target, 5)
    assert target.read_bytes() == b"previous"


def test_a_full_disk_keeps_the_previous_file_and_names_it(tiny_folder):  # noqa: F811
    target = tiny_folder / "out.yaml"
    write_file_atomically(target, "previous good\n")
    room = free_bytes(tiny_folder)
    with pytest.raises(OSError) as caught:
        write_file_atomically(target, "x" * 40_000)
    assert (caught.value.errno, caught.value.filename) == (errno.ENOSPC, str(target))
    assert os.listdir(tiny_folder) == ["out.yaml"]
    assert target.read_text() == "previous good\n" and free_bytes(tiny_folder) == room


def test_a_link_at_the_name_is_replaced_not_followed(tmp_path):
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious")
    (tmp_path / "out").symlink_to(victim)
    write_file_atomically(tmp_path / "out", b"new")
    assert not (tmp_path / "out").is_symlink() and (tmp_path / "out").read_bytes() == b"new"
    assert victim.read_bytes() == b"precious"


def test_temporaries_a_killed_writer_left_are_removed_by_the_next_write(tmp_path):
    # Left by killed exports: both result files' temporaries.  Not theirs: an
    # unlocked temporary of another name, a name that only looks like one, and
    # the temporary of a writer still at work (it holds the lock).
    names = ["ResultsDetails.xml", "ResultsSummary.xml"]
    stale = [tmp_path / f".{name}.{STALE_TAG}.tmp" for name in names]
    kept = [tmp_path / f".report.json.{STALE_TAG}.tmp", tmp_path / f".ResultsDetails.xml.{STALE_TAG}x.tmp",
            tmp_path / f".ResultsDetails.xml.{'f' * 16}.tmp"]
    for path in stale + kept:
        path.write_bytes(b"partial")
    with open(kept[-1], "rb") as busy:
        fcntl.flock(busy, fcntl.LOCK_EX)
        Vestrel(str(tmp_path), report()).generate_xml(None, {})
    assert sorted(os.listdir(tmp_path)) == sorted(names + [path.name for path in kept])
