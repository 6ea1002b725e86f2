"""The one kind of error the tool reports as a message instead of a traceback."""


class CliError(Exception):
    """A problem with the user's input or files; its text is the whole message."""
