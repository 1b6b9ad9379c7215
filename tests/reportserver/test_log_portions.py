"""A node's part of a log file: the span its ``logs`` map names, where the file
is found, and the bytes cut to the bound."""

import pytest

from orvex.reportserver.log_portions import locate_log, portion_span, read_portion


@pytest.mark.parametrize("logs, span", [
    ({"file": "a.log", "begin": 3, "size": 4}, ("a.log", 3, 4)),
    ({"file": "a.log", "begin": 0, "size": -1}, ("a.log", 0, -1)),
    ({"file": "../a.log", "begin": 0, "size": 1}, None),
    ({"file": "dir/a.log", "begin": 0, "size": 1}, None),
    ({"file": "..", "begin": 0, "size": 1}, None),
    ({"file": "a.log", "begin": -1, "size": 1}, None),
    ({"file": "a.log", "begin": True, "size": 1}, None),
    ({"file": "a.log", "begin": 0, "size": -2}, None),
    ({"file": "", "begin": 0, "size": 1}, None),
    ("a.log", None),
])
def test_a_span_names_a_file_in_the_folder_and_whole_bytes(logs, span):
    assert portion_span(logs) == span


@pytest.mark.parametrize("begin, size, limit, text, truncated, whole", [
    (6, 5, 100, "line2", False, 5),
    (6, -1, 100, "line2\nline3\u00e9\n", False, 14),
    (6, 14, 4, "3\u00e9\n", True, 14),           # the end is kept, where a failure shows
    (6, 12, 2, "3\ufffd", True, 12),              # a cut through a character is replaced
    (100, 5, 100, "", False, 0),                  # past the end of a file that was cut short
    (0, 1000, 100, "line1\nline2\nline3\u00e9\n", False, 20),
])
def test_a_portion_is_read_and_cut_at_the_bound(tmp_path, begin, size, limit, text, truncated, whole):
    log = tmp_path / "a.log"
    log.write_bytes("line1\nline2\nline3\u00e9\n".encode())
    portion = read_portion(log, begin, size, limit)
    assert (portion.text, portion.truncated, portion.size) == (text, truncated, whole)


def test_the_file_is_found_in_the_folder_given_or_by_a_recorded_path(tmp_path):
    (tmp_path / "given").mkdir()
    (tmp_path / "given" / "a.log").write_text("x")
    (tmp_path / "a.log").write_text("y")
    recorded = [None, str(tmp_path / "b.log"), str(tmp_path / "a.log")]
    assert locate_log("a.log", tmp_path / "given", recorded) == tmp_path / "given" / "a.log"
    assert locate_log("a.log", None, recorded) == tmp_path / "a.log"
    assert locate_log("a.log", tmp_path / "missing", recorded) is None
    assert locate_log("c.log", None, recorded) is None
