"""Log-file bookkeeping of tasks, plugins and sections, on real files."""

import pytest

from orvex.reporter.runfold import Runfold
from orvex.results import Failed, Passed


def grow(path, size):
    """Makes the file at `path` exactly `size` bytes long."""
    with open(path, "ab") as out:
        out.truncate(size)


@pytest.fixture
def log(tmp_path):
    path = tmp_path / "task.log"
    grow(path, 1000)
    return str(path)


@pytest.mark.parametrize("logfile, expected", [
    ("/var/log/jobs/t1.log", "t1.log"),
    ("t1.log", "t1.log"),
    ("dir/", ""),
    (None, None),
    ("", ""),
])
def test_task_keeps_the_base_name_of_its_logfile(task, logfile, expected):
    task.start(logfile=logfile)
    task.stop()
    assert task.logfile == expected


def test_task_plugin_records_its_part_of_the_log(task, log):
    plugin = task.add_plugin(id="p", seq_num=1)
    plugin.start(logfile=log)
    assert plugin.logs == {"file": "task.log", "begin": 1000}
    grow(log, 1500)
    plugin.stop(logfile=log)
    assert list(plugin.logs.items()) == [("file", "task.log"), ("begin", 1000), ("size", 500)]
    assert plugin.logfile == "task.log" and "logfile" not in plugin.extra


def test_plugin_moved_to_a_log_of_its_own(task, log, tmp_path):
    plugin = task.add_plugin(id="p", seq_num=1)
    plugin.start(logfile=log)
    plugin.stop(logfile=str(tmp_path / "own" / "plugin.log"))  # need not exist
    assert list(plugin.logs.items()) == [("file", "plugin.log"), ("begin", 0), ("size", -1)]
    assert plugin.logfile == "plugin.log"


def test_run_level_plugin_never_fills_logs(run, log):
    plugin = run.add_plugin(id="p", seq_num=1)
    plugin.start(logfile=log)
    assert plugin.summary == {} and plugin.logs == {}
    grow(log, 1200)
    plugin.stop()
    assert plugin.logs == {} and plugin.logfile == "task.log"
    moved = run.add_plugin(id="m", seq_num=2)
    moved.start(logfile=log)
    moved.stop(logfile="/elsewhere/m.log")
    assert moved.logs == {} and moved.logfile == "m.log"


def test_plugin_without_logfile_drops_the_stop_option(task):
    plugin = task.add_plugin(id="p", seq_num=1)
    plugin.start()
    plugin.stop(logfile="/x/late.log")
    assert "logfile" not in vars(plugin) and plugin.logs == {} and plugin.extra == {}


@pytest.mark.parametrize("options, expected", [({}, Passed), ({"result": Failed}, Failed)])
def test_plugin_result_defaults_to_passed(task, options, expected):
    plugin = task.add_plugin(id="p", seq_num=1)
    plugin.start()
    plugin.stop(**options)
    assert plugin.result is expected


def test_section_records_its_part_and_keeps_the_full_path(task, log):
    section = task.add_section(id="s", seq_num=1)
    section.start(logfile=log, description="d")
    assert section.logfile == log and section.logs == {"file": "task.log", "begin": 1000}
    grow(log, 1750)
    section.stop(result=Passed)
    assert section.logs == {"file": "task.log", "begin": 1000, "size": 750}
    assert section.logfile == log and "logfile" not in section.extra


def test_section_start_without_logfile_clears_it(task, log):
    section = task.add_section(id="s", seq_num=1)
    section.start(logfile=log)
    section.start()
    assert section.logfile is None
    section.stop(logfile=log)  # at stop the name is just another option
    assert section.extra == {"logfile": log} and section.logs == {"file": "task.log",
                                                                  "begin": 1000}
    fresh = task.add_section(id="f", seq_num=2)
    fresh.start()
    fresh.stop()
    assert fresh.logs == {} and fresh.extra == {}


def test_a_missing_log_file_raises_after_the_earlier_changes(task, tmp_path):
    missing = str(tmp_path / "missing.log")
    section = task.add_section(id="s", seq_num=1)
    with pytest.raises(FileNotFoundError) as error:
        section.start(logfile=missing, description="d")
    assert error.value.filename == missing
    assert section.starttime is not None and section.description == "d"
    assert section.logs == {"file": "missing.log"}


def test_a_log_vanishing_before_stop(task, tmp_path):
    path = tmp_path / "gone.log"
    grow(path, 10)
    plugin = task.add_plugin(id="p", seq_num=1)
    plugin.start(logfile=str(path))
    path.unlink()
    with pytest.raises(OSError):
        plugin.stop()
    assert plugin.stoptime is not None and "size" not in plugin.logs
    assert plugin.result is None  # the default comes after the log bookkeeping


def test_logs_filled_without_begin_raise_key_error(task, log):
    section = task.add_section(id="s", seq_num=1)
    section.start(logfile=log)
    section.logs = {"file": "task.log"}
    with pytest.raises(KeyError):
        section.stop()


@pytest.mark.parametrize("logfile", [12, b"/tmp/x\0y"])
def test_a_bad_logfile_value_is_refused(task, logfile):
    with pytest.raises((TypeError, ValueError)):
        task.add_section(id="s", seq_num=1).start(logfile=logfile)


def test_path_like_and_bytes_log_names(task, tmp_path):
    path = tmp_path / "p.log"
    grow(path, 7)
    section = task.add_section(id="s", seq_num=1)
    section.start(logfile=path)
    assert section.logs == {"file": "p.log", "begin": 7}
    other = task.add_section(id="b", seq_num=2)
    other.start(logfile=bytes(path))
    assert other.logs == {"file": b"p.log", "begin": 7}
