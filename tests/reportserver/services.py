"""Services the report-server tests and benchmarks start for themselves, all on
loopback and in temporary folders: a throwaway PostgreSQL cluster, the report
server as the installed ``orvex-report serve``, and the system's Chromium.

Each is given an environment without the sanitizer variables, so that a test
run under a preloaded AddressSanitizer runtime does not load it into them.
"""

from __future__ import annotations

import glob
import os
import pwd
import random
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

from interrupts import with_ctrl_c

_SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")

REPO_ROOT = Path(__file__).resolve().parents[2]


class ServiceUnavailable(Exception):
    """The service cannot be had on this machine; the message says why."""


def service_env(**extra: str) -> dict[str, str]:
    env = {key: value for key, value in os.environ.items() if key not in _SANITIZER_VARIABLES}
    env.update(extra)
    return env


def program_env(**extra: str) -> dict[str, str]:
    """For this package's own Python programs (orvex-report, a script): they load
    the extension modules, which the sanitizer stage builds against a preloaded
    runtime, so the sanitizer variables stay."""
    return {**os.environ, **extra}


@contextmanager
def without_sanitizer_variables():
    """Drops the sanitizer variables from this process's environment for a
    while, for tools that start their helpers with os.environ as it is."""
    saved = {key: os.environ.pop(key) for key in _SANITIZER_VARIABLES if key in os.environ}
    try:
        yield
    finally:
        os.environ.update(saved)


_SETPRIV = shutil.which("setpriv")


def _dying_with_parent(command: list[str]) -> list[str]:
    """`command`, run so that it is killed when the process that started it
    ends, even by a crash, so that no server outlives its tests: setpriv(1)
    asks for the signal (PR_SET_PDEATHSIG) and then runs it.  Not done in a
    preexec_fn: Python code run between fork and exec in a process with threads
    (the browser's, an uploader) can wait for ever on a lock another thread held
    at the fork, as it does under the sanitizers' allocator."""
    if _SETPRIV is None:
        return command
    return [_SETPRIV, "--pdeathsig", "KILL", "--", *command]


def _stopped_by_ctrl_c(command: list[str]) -> list[str]:
    """`command`, run so that the SIGINT that stops it reaches it, however this
    suite was started (see interrupts)."""
    return with_ctrl_c(_dying_with_parent(command))


def free_port() -> int:
    """A port free on 127.0.0.1 now, below the range the kernel hands out to
    outgoing connections, so that one cannot take it before a server (or a
    restarted one) binds it."""
    low, _ = _ephemeral_ports()
    rng = random.Random()
    for _ in range(200):
        port = rng.randrange(max(1024, low - 12000), low)
        with socket.socket() as sock:
            try:
                sock.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise ServiceUnavailable("no free port on 127.0.0.1")


def _ephemeral_ports() -> tuple[int, int]:
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            low, high = ports.read().split()
        return int(low), int(high)
    except (OSError, ValueError):
        return 32768, 60999


def _wait_for(check, timeout: float, what: str, log: Path | None = None):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            tail = log.read_text(errors="replace")[-2000:] if log and log.exists() else ""
            raise ServiceUnavailable(f"{what} did not come up in {timeout:.0f} s\n{tail}")
        time.sleep(0.05)


# --- PostgreSQL ------------------------------------------------------------------------------

def _postgres_bindir() -> Path:
    candidates = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                        key=lambda p: int(re.search(r"/(\d+)/bin/", p).group(1)))
    if candidates:
        return Path(candidates[-1]).parent
    initdb = shutil.which("initdb")
    if initdb:
        return Path(os.path.realpath(initdb)).parent
    raise ServiceUnavailable("no PostgreSQL server installed (Debian's postgresql package)")


class ThrowawayPostgres:
    """A PostgreSQL cluster in a temporary folder, listening on 127.0.0.1 only,
    with one password-protected user; removed by ``stop``.  As root, the server
    runs as an unprivileged user (it refuses to run as root)."""

    USER = "orvex"

    def __init__(self, *, durable: bool = False):
        self.bindir = _postgres_bindir()
        self.folder = Path(tempfile.mkdtemp(prefix="orvex-pg-"))
        self.data = self.folder / "data"
        self.log = self.folder / "server.log"
        self.port = free_port()
        self.password = secrets.token_urlsafe(16)
        self.durable = durable
        self.process: subprocess.Popen | None = None
        self._databases = 0
        self._account = self._unprivileged_account()
        # The client's password file lives apart, readable by this process only.
        self.client_folder = Path(tempfile.mkdtemp(prefix="orvex-pgclient-"))
        self.passfile = self.client_folder / "pgpass"

    @staticmethod
    def _unprivileged_account():
        if os.geteuid() != 0:
            return None
        for name in ("postgres", "nobody"):
            try:
                return pwd.getpwnam(name)
            except KeyError:
                continue
        raise ServiceUnavailable("running as root and no unprivileged account to run "
                                 "PostgreSQL as")

    def _run_as(self) -> dict:
        if self._account is None:
            return {}
        return {"user": self._account.pw_uid, "group": self._account.pw_gid,
                "extra_groups": [], "umask": 0o077}

    def start(self) -> "ThrowawayPostgres":
        try:
            self._init_cluster()
            self._start_server()
        except BaseException:
            self.stop()
            raise
        return self

    def _init_cluster(self) -> None:
        if self._account is not None:
            os.chown(self.folder, self._account.pw_uid, self._account.pw_gid)
        os.chmod(self.folder, 0o700)
        pwfile = self.folder / "pwfile"
        pwfile.write_text(self.password + "\n")
        if self._account is not None:
            os.chown(pwfile, self._account.pw_uid, self._account.pw_gid)
        done = subprocess.run(
            [str(self.bindir / "initdb"), "-D", str(self.data), "-U", self.USER,
             f"--pwfile={pwfile}", "--auth=scram-sha-256", "-E", "UTF8", "--no-locale",
             "--no-sync"],
            capture_output=True, text=True, env=service_env(), cwd=self.folder,
            **self._run_as())
        pwfile.unlink()
        if done.returncode != 0:
            raise ServiceUnavailable(f"initdb failed: {done.stderr.strip()[-1500:]}")
        self.passfile.write_text(f"127.0.0.1:{self.port}:*:{self.USER}:{self.password}\n")
        os.chmod(self.passfile, 0o600)

    def _start_server(self) -> None:
        settings = ["-c", "listen_addresses=127.0.0.1", "-c", f"port={self.port}",
                    "-c", f"unix_socket_directories={self.folder}", "-c", "max_connections=200"]
        if not self.durable:
            settings += ["-c", "fsync=off", "-c", "synchronous_commit=off",
                         "-c", "full_page_writes=off"]
        log = open(self.log, "wb")
        try:
            self.process = subprocess.Popen(
                _dying_with_parent([str(self.bindir / "postgres"), "-D", str(self.data), *settings]),
                stdout=log, stderr=subprocess.STDOUT, env=service_env(), cwd=self.folder,
                start_new_session=True, **self._run_as())
        finally:
            log.close()
        _wait_for(self._accepts_connections, 30, "PostgreSQL", self.log)

    def _accepts_connections(self) -> bool:
        if self.process.poll() is not None:
            raise ServiceUnavailable("PostgreSQL exited at start:\n"
                                     + self.log.read_text(errors="replace")[-1500:])
        import psycopg

        try:
            psycopg.connect(self.url("postgres"), connect_timeout=2).close()
            return True
        except psycopg.OperationalError:
            return False

    def url(self, database: str = "postgres") -> str:
        return (f"postgresql://{self.USER}@127.0.0.1:{self.port}/{database}"
                f"?passfile={self.passfile}")

    def new_database(self) -> str:
        """A fresh, empty database; its URL."""
        import psycopg

        self._databases += 1
        name = f"reports_{os.getpid()}_{self._databases}"
        with psycopg.connect(self.url("postgres"), autocommit=True) as conn:
            conn.execute(f'CREATE DATABASE "{name}"')
        return self.url(name)

    def stop(self) -> None:
        """Stops the server and removes its folder."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)  # fast shutdown
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.client_folder, ignore_errors=True)

    def kill(self) -> None:
        """Ends the server at once, as a crash would, leaving its folder; returns
        once every process of the cluster is gone.  Each backend process leads a
        session of its own, out of reach of a signal to the postmaster's group,
        and one that outlived a killed postmaster would go on answering its
        connection: the immediate shutdown (SIGQUIT) ends them all, without a
        checkpoint, and the postmaster exits only after the last of them."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            self.process.wait()


# --- the report server -----------------------------------------------------------------------

def orvex_report_command() -> list[str]:
    """The installed console script, beside this interpreter."""
    script = Path(sys.executable).with_name("orvex-report")
    if not script.exists():
        raise ServiceUnavailable(f"orvex-report is not installed beside {sys.executable}")
    return [str(script)]


class ReportServer:
    """``orvex-report serve`` on 127.0.0.1 and a free port, started as a user would."""

    def __init__(self, db_url: str, *args: str):
        self.db_url = db_url
        self.args = args
        self.process: subprocess.Popen | None = None
        self.url = ""
        self.output: list[str] = []

    def start(self, timeout: float = 30) -> "ReportServer":
        self.process = subprocess.Popen(
            _stopped_by_ctrl_c([*orvex_report_command(), "serve", "--db", self.db_url,
                                "--port", "0", *self.args]),
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=program_env(),
            start_new_session=True)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            self.output.append(line)
            found = re.search(r"serving .* at (http://\S+?)/?$", line.strip())
            if found:
                self.url = found.group(1)
                return self
        self.stop()
        raise RuntimeError("the report server did not start:\n" + "".join(self.output))

    def stop(self) -> int | None:
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout:
            self.output.append(self.process.stdout.read())
            self.process.stdout.close()
        return self.process.returncode

    def kill(self) -> None:
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        if self.process is not None and self.process.stdout:
            self.process.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# --- the browser -----------------------------------------------------------------------------

def chromium_executable() -> str:
    for name in (os.environ.get("ORVEX_CHROMIUM"), "chromium", "chromium-browser"):
        if name:
            found = shutil.which(name)
            if found:
                return found
    raise ServiceUnavailable("no Chromium installed (Debian's chromium package)")
