"""Legacy XML export of a finished report tree: ResultsDetails.xml and ResultsSummary.xml."""

import os
import re
from typing import Any, Final

from orvex.kelvar.toplevel.kelvar_top import Kelvar

__all__ = ["Vestrel", "ESCAPE_SEQUENCE", "escape", "escape_data"]

ESCAPE_SEQUENCE: Final[re.Pattern[str]]

def _escape_repl(match: re.Match[str]) -> str:
    """The four-character escape (backslash, x, two hex digits) of one match of ESCAPE_SEQUENCE."""

def escape(string: str) -> str:
    """`string` with control characters and lone surrogates written as escapes."""

def escape_data(data: Any) -> Any:
    """`data` rebuilt with every text inside it escaped; other values unchanged."""

class Vestrel:
    """Writes a finished report tree as the legacy result files under `logsdir`."""

    kelvar: Kelvar
    logsdir: str | bytes | os.PathLike[str] | os.PathLike[bytes]
    _runfold: Any

    def __init__(self, logsdir: str | bytes | os.PathLike[str] | os.PathLike[bytes], runfold: Any) -> None: ...
    def generate_xml(self, client: Any, kwargs: Any) -> None:
        """Fill a new legacy run record from the tree and write both result files."""
    # The mapping handlers: each fills one legacy object from one report node
    # and returns it; a subclass may replace any of them.
    def _handle_runfold(self, lgrun: Any, runfold: Any) -> Any: ...
    def _handle_jobexecution(self, lgjobexc: Any, runfold: Any) -> Any: ...
    def _handle_testscript(self, lgscript: Any, task: Any) -> Any: ...
    def _handle_commonsection(self, lgcommsect: Any, commonsection: Any) -> Any: ...
    def _handle_testcase(self, lgtc: Any, testcase: Any) -> Any: ...
    def _handle_subsection(self, lgsubsect: Any, subsection: Any) -> Any: ...
    def _handle_testsection(self, lgtest: Any, testsection: Any) -> Any: ...
    def _handle_step(self, lgstep: Any, step: Any) -> Any: ...
