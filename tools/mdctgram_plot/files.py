"""Output files written whole or not at all."""

import os


def write_whole(path, write):
    """Calls write(temporary) for a temporary name beside `path`, then puts
    the file in place: a failed run leaves nothing half written, and an
    existing file as it was. Errors name `path`."""
    folder = os.path.dirname(os.path.abspath(path))
    temporary = os.path.join(folder, f".{os.path.basename(path)}.{os.getpid()}.tmp")
    try:
        write(temporary)
        os.replace(temporary, path)
    except OSError as error:
        raise OSError(error.errno, error.strerror, path) from None
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)
