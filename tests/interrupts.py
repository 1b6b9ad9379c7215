"""Commands started as at a terminal, where Ctrl-C stops them.

A suite started in the background of a non-interactive shell inherits SIGINT
ignored, and so would every command it starts: such a command never sees the
Ctrl-C a test sends it.  Not reset in a preexec_fn: Python code run between fork
and exec in a process with threads can wait for ever on a lock another thread
held at the fork."""

import sys

_EXEC_WITH_SIGINT_AT_DEFAULT = ("import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); "
                                "os.execv(sys.argv[1], sys.argv[1:])")


def with_ctrl_c(command: list[str]) -> list[str]:
    """`command` (its first item a path), run with SIGINT at its default; the same
    process, so its pid is the command's."""
    return [sys.executable, "-c", _EXEC_WITH_SIGINT_AT_DEFAULT, *command]
