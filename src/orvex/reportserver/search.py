"""Finding nodes of one report: by pieces of their fullid or name and by
result.

A query is words that must all match a node: ``result:NAME`` its result's name
(as the documents write it, in lower case), any other word a piece of its
fullid or of its name, case aside (ASCII letters).  Each word is one condition
the database answers over the node's row: the fullid's pieces are looked for in
its identifier path's key, a short text, the name (which the job may have
changed from the id) in the flat map's "name" alone, read by the database's
JSON functions, and a result in the flat map only on the rows a failing result
allows; so the count and the page of matches come from the database and only
that page's flat maps are read.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from json.encoder import encode_basestring_ascii as _quote

from .rows import FAILING_RESULTS

__all__ = ["Query", "parse_query", "hit", "MAX_TERMS_CHARS"]

#: The longest query text taken.
MAX_TERMS_CHARS = 500

_RESULT_PREFIX = "result:"
_PLAIN_RUN = re.compile(r"[\w .,:;!?#$%()*+=@^`|~'\[\]{}-]+", re.ASCII)


@dataclass(frozen=True)
class Query:
    words: tuple[str, ...]     # lower-cased pieces of a fullid or name
    results: tuple[str, ...]   # lower-cased result names

    def conditions(self, name_like: str) -> tuple[str, list[str]]:
        """The SQL conditions on a node's row (columns path and data) that make
        the query, " AND "-joined, and their parameters; ``name_like`` is the
        backend's condition on the node's name (``Backend.name_like``)."""
        sql, params = [], []
        if self.results and all(result in FAILING_RESULTS for result in self.results):
            sql.append("failing = 1")  # checked first: few rows are on a failing path
        for result in self.results:
            # The node's own result: health_result is written after it, and could match too.
            sql.append("data LIKE ? ESCAPE '\\'")
            params.append('%, "result": {"value": ' + _like_escaped(_quote(result)) + "%")
        for word in self.words:
            # In the path's key ids are JSON strings: a dot between ids is '", "'.
            quoted = _quote(word)[1:-1]
            sql.append("(lower(path) LIKE ? ESCAPE '\\' OR lower(path) LIKE ? ESCAPE '\\' "
                       f"OR {name_like})")
            params += ["%" + _like_escaped(quoted) + "%",
                       "%" + _like_escaped(quoted.replace(".", '", "')) + "%",
                       "%" + _like_escaped(_plain_piece(word)) + "%",
                       "%" + _like_escaped(word) + "%"]
        return " AND ".join(sql), params


def parse_query(terms: str) -> Query:
    """The query of a search text; ValueError when it holds no word."""
    words, results = [], []
    for word in terms.lower().split():
        if word.startswith(_RESULT_PREFIX) and len(word) > len(_RESULT_PREFIX):
            results.append(word[len(_RESULT_PREFIX):])
        else:
            words.append(word)
    if not words and not results:
        raise ValueError("the search holds no word")
    return Query(tuple(words), tuple(results))


def hit(path: list, data: dict) -> dict:
    """What a search lists of a node: its identifier path, type, name and result."""
    result = data.get("result")
    return {"path": path, "type": data.get("type"), "name": data.get("name"),
            "result": {"value": result.get("value"), "reason": result.get("reason")}
            if isinstance(result, dict) else None}


def _plain_piece(word: str) -> str:
    """The word's longest run of ASCII letters, digits and punctuation that JSON
    writers leave as they are (not '"', '\\', '/', '<', '>', '&'), so that a
    flat map whose name holds the word holds that run in its text."""
    return max(_PLAIN_RUN.findall(word), key=len, default="")


def _like_escaped(text: str) -> str:
    return text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_")
