"""The two kinds of failure, their exit statuses, and the line said for any
failure."""

from typing import Optional


class InputError(Exception):
    """The input cannot be read or an output cannot be written: status 1."""


class UsageError(Exception):
    """The command line asks for something impossible: status 2."""


def failure_line(error: BaseException) -> Optional[str]:
    """The one line said for a failure; None for what is no failure of the
    run's own (a signal ending it)."""
    if isinstance(error, (InputError, UsageError)):
        return str(error)
    if isinstance(error, OSError):
        reason = error.strerror or str(error)
        return f"{error.filename}: {reason}" if error.filename else reason
    if isinstance(error, MemoryError):
        return "out of memory"
    if isinstance(error, Exception):  # a fault of this program: still one line
        return f"unexpected failure ({type(error).__name__}): {error}"
    return None
