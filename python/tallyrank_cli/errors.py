"""The one kind of error the tool reports as a message instead of a traceback, and the
words for any other error it meets."""


class CliError(Exception):
    """A problem with the user's input or files; its text is the whole message."""


class DamagedIndex(ValueError):
    """A file of an index that loads but does not hold what the index needs; its text
    names the file and the damage."""


def describe(error: BaseException) -> str:
    """One line for `error`: the file and the system's words for an OSError, else the kind
    of error and its message (a RecursionError or MemoryError may have none)."""
    if isinstance(error, OSError) and error.strerror:
        return f"{error.filename or ''}: {error.strerror}".lstrip(": ")
    if isinstance(error, MemoryError):
        return "not enough memory"
    if isinstance(error, RecursionError):
        return "nested too deeply"
    if isinstance(error, DamagedIndex):
        return str(error)
    text = " ".join(str(error).split())
    return f"{type(error).__name__}: {text}" if text else type(error).__name__
