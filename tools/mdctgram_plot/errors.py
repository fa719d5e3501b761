"""The two kinds of failure, and their exit statuses."""


class InputError(Exception):
    """The input cannot be read or an output cannot be written: status 1."""


class UsageError(Exception):
    """The command line asks for something impossible: status 2."""
