"""Memory of one large upload on the report server, beside the document's size.

Writes a JSON report document of about a million nodes (tasks of testcases of
steps, each node with a result and little else), starts ``orvex-report serve``
on loopback over a SQLite store in a temporary folder, and uploads the
document once through the client, streamed from its file.  Prints the
document's size, the server's resident memory when idle and its peak (the
kernel's high-water mark) after the upload, and the ratio of the growth to the
document (the goal: at most 4).

    python benchmarks/upload_memory.py [--tasks 20] [--testcases 10000] [--steps 4]
"""

from __future__ import annotations

import argparse
import json
import secrets
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "reportserver"))  # the services the tests start
sys.path.insert(0, str(HERE.parent / "tests"))  # the helpers the services import


def write_document(path: Path, tasks: int, testcases: int, steps: int) -> int:
    """Writes the document a task at a time; returns its number of nodes."""
    stamp = {"starttime": "2026-01-01 10:00:00.000001", "stoptime": "2026-01-01 10:00:01"}
    with open(path, "w") as out:
        out.write('{"version": "3.3", "report": {"type": "Runfold", "id": "million", '
                  '"tasks": [')
        for t in range(tasks):
            cases = [{"type": "Testcase", "id": f"tc{c}", **stamp, "result": {"value": "passed"},
                      "sections": [{"type": "Step", "id": f"s{s}",
                                    "result": {"value": "failed" if (c + s) % 97 == 0
                                               else "passed"}} for s in range(steps)]}
                     for c in range(testcases)]
            task = {"type": "Task", "id": f"task{t}", **stamp, "sections": cases}
            out.write(("," if t else "") + json.dumps(task))
        out.write("]}}")
    return 1 + tasks * (1 + testcases * (1 + steps))


def memory_of(pid: int) -> dict[str, int]:
    """The process's resident memory now (VmRSS) and at its peak (VmHWM), in bytes."""
    found = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                found[name] = int(value.split()[0]) * 1024
    return found


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tasks", type=int, default=20)
    parser.add_argument("--testcases", type=int, default=10_000)
    parser.add_argument("--steps", type=int, default=4)
    args = parser.parse_args(argv)

    from orvex.reportserver import Client
    from services import ReportServer

    with tempfile.TemporaryDirectory(prefix="orvex-upload-memory-") as folder:
        folder = Path(folder)
        document = folder / "report.json"
        nodes = write_document(document, args.tasks, args.testcases, args.steps)
        size = document.stat().st_size
        token = secrets.token_urlsafe(24)
        (folder / "token").write_text(token + "\n")
        (folder / "token").chmod(0o600)
        with ReportServer(f"sqlite:///{folder}/reports.db", "--token-file", str(folder / "token"),
                          "--max-upload", "2G") as running:
            idle = memory_of(running.process.pid)["VmRSS"]
            started = time.perf_counter()
            with Client(running.url, None, token) as writer:
                stored = writer.upload(document, timeout=3600)
            seconds = time.perf_counter() - started
            peak = memory_of(running.process.pid)["VmHWM"]
        assert stored["nodes"] == nodes, stored
    print(f"upload of {nodes:,} nodes, {size / 1e6:.0f} MB: {seconds:.1f} s; server idle "
          f"{idle / 1e6:.0f} MB, peak {peak / 1e6:.0f} MB; peak above idle / document = "
          f"{(peak - idle) / size:.1f} (goal: at most 4)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
