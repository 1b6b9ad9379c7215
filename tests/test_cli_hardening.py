"""The command line against hostile input and careless use: alias bombs, a full
disk, an output that is the input under another name, Ctrl-C, rename patterns
that would build absurd ids.  Each case through the installed command; every
failure is one line on stderr and leaves the previous output as it was."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from interrupts import with_ctrl_c
from test_cli_reports import ENTRY_POINT, orvex_report
from test_load_refusals import alias_bomb
from test_merge import run_of
from test_result_files import free_bytes, tiny_folder  # noqa: F401 (a fixture)


def one_line_error(status, out, err, *parts):
    assert (status, out) == (2, "") and err.startswith("orvex-report: ") and err.count("\n") == 1, err
    assert all(part in err for part in parts), err


def test_an_alias_bomb_is_refused_at_once(tmp_path):
    (tmp_path / "bomb.yaml").write_text(alias_bomb())
    for command in (["convert", "bomb.yaml", "--to", "json"], ["summary", "bomb.yaml"]):
        one_line_error(*orvex_report(*command, cwd=tmp_path), "bomb.yaml: not a YAML report document: "
                       "found an alias of this value; report documents hold none")


def test_merge_on_a_full_disk_keeps_the_previous_output_and_names_it(tmp_path, tiny_folder):  # noqa: F811
    small, large = run_of(["t0"]), run_of(["t1"])
    for index in range(300):
        large.tasks[0].add_detail(f"detail {index} " + "x" * 100)
    (tmp_path / "a.json").write_text(small.dump_json())
    (tmp_path / "b.json").write_text(large.dump_json())
    out = tiny_folder / "out.yaml"
    assert orvex_report("merge", tmp_path / "a.json", "-o", out)[0] == 0
    previous, room = out.read_bytes(), free_bytes(tiny_folder)

    one_line_error(*orvex_report("merge", tmp_path / "a.json", tmp_path / "b.json", "-o", out),
                   str(out), "out.yaml: no space left on device")
    assert os.listdir(tiny_folder) == ["out.yaml"]
    assert out.read_bytes() == previous and free_bytes(tiny_folder) == room


@pytest.mark.parametrize("command", [["convert", "REPORT", "--to", "yaml", "-o", "LINK"],
                                     ["convert", "REPORT", "LINK", "--to", "html"],
                                     ["html", "REPORT", "-o", "LINK"]])
def test_an_output_that_is_the_report_under_another_name_is_refused(tmp_path, command):
    report = tmp_path / "report.json"
    report.write_text(run_of(["t0"]).dump_json())
    before = report.read_bytes()
    os.link(report, tmp_path / "link.yaml")
    names = {"REPORT": "report.json", "LINK": "link.yaml"}
    one_line_error(*orvex_report(*[names.get(part, part) for part in command], cwd=tmp_path),
                   "would overwrite the report")
    assert report.read_bytes() == before and sorted(os.listdir(tmp_path)) == ["link.yaml", "report.json"]


def wait_until_reading_a_pipe(process):
    """Returns once `process`, which has opened a pipe (and so is running), sleeps
    in the kernel's pipe read; where the kernel hides that name, once it sleeps."""
    proc = pathlib.Path(f"/proc/{process.pid}")
    while True:
        wchan = (proc / "wchan").read_text()
        if wchan.endswith("pipe_read") or wchan == "0" and (proc / "stat").read_text() \
                .rsplit(")", 1)[1].split()[0] == "S":
            return
        assert process.poll() is None, process.communicate()
        time.sleep(0.001)


def test_ctrl_c_while_reading_is_one_line_and_keeps_the_output(tmp_path):
    os.mkfifo(tmp_path / "report.json")
    (tmp_path / "out.yaml").write_text("previous\n")
    command = subprocess.Popen(with_ctrl_c([str(ENTRY_POINT), "convert", "report.json", "--to", "yaml",
                                            "-o", "out.yaml"]),
                               cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Opening the pipe returns once the command has opened it to read; the signal
    # waits until the command sleeps in its read, since one that lands just before
    # the read is only seen once the read returns.
    with open(tmp_path / "report.json", "wb"):
        wait_until_reading_a_pipe(command)
        command.send_signal(signal.SIGINT)
        out, err = command.communicate(timeout=120)
    assert (command.returncode, out, err) == (130, "", "orvex-report: interrupted\n")
    assert (tmp_path / "out.yaml").read_text() == "previous\n"
    assert sorted(os.listdir(tmp_path)) == ["out.yaml", "report.json"]


INTERRUPTED_IMPORT = """
import sys

class Interrupt:
    def find_spec(self, name, path=None, target=None):
        if name == "yaml":
            raise KeyboardInterrupt

sys.meta_path.insert(0, Interrupt())
from orvex.reporter.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_ctrl_c_while_the_modules_load_is_one_line_not_an_import_error(tmp_path):
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_IMPORT, "summary", "report.json"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (130, "", "orvex-report: interrupted\n")


@pytest.mark.parametrize("pattern, message", [
    ("{id:>999999999}", "the field width or precision 999999999 is more than 1000 characters"),
    ("{run:.99999999999999999999f}", "the field width or precision 99999999999999999999 is more"),
    ("{id:>{file}}", "the field width or precision 2000 is more than 1000"),
])
def test_a_rename_pattern_that_would_build_an_absurd_id_is_refused(tmp_path, pattern, message):
    for name in ("a.json", "2000.json"):
        (tmp_path / name).write_text(run_of(["t0"]).dump_json())
    one_line_error(*orvex_report("merge", "a.json", "2000.json", "--rename", pattern, "-o", "out.json",
                                 cwd=tmp_path), f"--rename {pattern!r}", message)
    assert sorted(os.listdir(tmp_path)) == ["2000.json", "a.json"]


def test_a_rename_pattern_within_the_bound_renames(tmp_path):
    for name in ("a.json", "b.json"):
        (tmp_path / name).write_text(run_of(["t0"]).dump_json())
    assert orvex_report("merge", "a.json", "b.json", "--rename", "{id:_<12}{run}", "-o", "out.json",
                        cwd=tmp_path)[0] == 0
    merged = (tmp_path / "out.json").read_text()
    assert '"id": "t0"' in merged and '"id": "t0__________2"' in merged
