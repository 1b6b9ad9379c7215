"""Bearer tokens: read from a file at start, compared in constant time."""

from __future__ import annotations

import hmac
import os
import stat

__all__ = ["read_token_file", "token_matches", "bearer_token"]

# A token shorter than this is too easy to guess.
MIN_TOKEN_CHARS = 16


def read_token_file(path: str) -> tuple[str, list[str]]:
    """The token in ``path`` (its first line, without surrounding blanks) and
    warnings about the file.  ``ValueError`` when it holds no usable token."""
    with open(path, encoding="utf-8") as file:
        token = file.readline().strip()
    if not token:
        raise ValueError(f"the token file {path} holds no token")
    if len(token) < MIN_TOKEN_CHARS:
        raise ValueError(f"the token in {path} is shorter than {MIN_TOKEN_CHARS} characters")
    if not token.isascii() or not token.isprintable() or " " in token:
        raise ValueError(f"the token in {path} must be printable ASCII without blanks")
    warnings = []
    mode = os.stat(path).st_mode
    if mode & (stat.S_IRWXG | stat.S_IRWXO):
        warnings.append(f"the token file {path} can be read by other users "
                        f"(mode {stat.S_IMODE(mode):o}); chmod 600 it")
    return token, warnings


def bearer_token(authorization: str | None) -> str | None:
    """The token of an ``Authorization: Bearer TOKEN`` header, or None."""
    if not authorization:
        return None
    scheme, _, credentials = authorization.partition(" ")
    if scheme.lower() != "bearer":
        return None
    return credentials.strip() or None


def token_matches(given: str | None, expected: str) -> bool:
    """Whether ``given`` is the token, taking the same time wherever they differ."""
    if given is None:
        return False
    return hmac.compare_digest(given.encode("utf-8", "surrogateescape"),
                               expected.encode("utf-8"))
