"""Output files written whole or not at all, and temporary files that
nothing can leave behind.

An output that is a regular file, or does not exist yet, is written into an
unnamed file in its folder (O_TMPFILE; elsewhere a hidden name) and put in
place by a rename once everything else has succeeded; a symbolic link is
followed, so the file it names is replaced and the link kept. A character
device, FIFO, socket or standard output (`-`) is written directly, and is
never removed or replaced. Temporary files for the work are unlinked from
the start: the kernel frees them however the run ends.
"""

import errno
import io
import os
import shutil
import signal
import socket
import stat
import sys
import tempfile
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Optional, cast

from .errors import InputError, UsageError
from .processes import STOP_SIGNALS

STDOUT = "-"
MAX_LINKS = 40
MB = 1 << 20
PAGE_SUFFIXES = (".html", ".htm")
# A picture's format by its suffix: Pillow's name and options.
PICTURE_FORMATS: dict[str, tuple[str, dict[str, Any]]] = {
    ".png": ("PNG", {"compress_level": 3}),  # lossless, quick to write
    ".jpg": ("JPEG", {"quality": 95}),
    ".jpeg": ("JPEG", {"quality": 95}),
    ".tif": ("TIFF", {}),
    ".tiff": ("TIFF", {}),
    ".bmp": ("BMP", {})}


def is_page(path: str) -> bool:
    """Whether OUT names a page rather than a picture."""
    return path.lower().endswith(PAGE_SUFFIXES)


def picture_format(path: str, streamed: bool) -> tuple[str, dict[str, Any]]:
    """Pillow's format and options for a picture written to `path`: that of
    its suffix, PNG without one or where it is not a file (a device, a FIFO,
    standard output); a suffix of another format is refused."""
    suffix = os.path.splitext(path)[1].lower()
    if streamed or not suffix or path == "-":
        return PICTURE_FORMATS[".png"]
    if suffix not in PICTURE_FORMATS:
        known = ", ".join(sorted(PICTURE_FORMATS))
        raise UsageError(f"{path}: cannot write a picture as {suffix}: name it {known}")
    return PICTURE_FORMATS[suffix]


@dataclass
class Target:
    """Where an output goes: `kind` is "file" (a regular file, put in place
    by a rename at `place`, the path with its links followed), "stream" (a
    device or a FIFO, opened at `place`), "socket", or "descriptor" (a
    descriptor of this process: `-` is standard output)."""
    path: str
    kind: str
    place: str = ""
    mode: Optional[int] = None  # the permissions of the file it replaces
    descriptor: int = -1

    def name(self) -> str:
        return "standard output" if self.path == STDOUT else self.path


def _refuse(path: str, reason: str) -> InputError:
    return InputError(f"cannot write {path}: {reason}")


def _descriptor_of(path: str) -> Optional[int]:
    """The descriptor of this process that `path`, or a link on its way,
    names (/dev/stdout, /dev/fd/N, /proc/self/fd/N), if any: that open file
    is written where it stands (appended to, if so opened), never replaced
    or reopened."""
    own = (f"/proc/{os.getpid()}/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/")
    for _ in range(MAX_LINKS):
        path = os.path.normpath(os.path.abspath(path))
        folder, number = os.path.split(path)
        if folder + "/" in own and number.isdigit():
            return int(number)
        try:
            link = os.readlink(path)
        except OSError:
            return None
        path = os.path.join(os.path.dirname(path), link)
    return None


def target_of(path: str) -> Target:
    """What `path` is as an output, refused with the reason (before any
    work) when it cannot take a file."""
    if path == STDOUT:
        if sys.stdout is None:
            raise InputError("cannot write standard output: it is closed")
        return Target(path, "descriptor", descriptor=1)
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return _new_file(path)
    except NotADirectoryError:
        raise _refuse(path, "a part of its path is not a folder") from None
    except OSError as error:
        raise _refuse(path, error.strerror or str(error)) from None
    mode = status.st_mode
    if stat.S_ISDIR(mode):
        raise _refuse(path, "it is a folder")
    descriptor = _descriptor_of(path)
    if descriptor is not None:
        return Target(path, "descriptor", descriptor=descriptor)
    if stat.S_ISREG(mode):
        return _existing_file(path, status)
    if stat.S_ISCHR(mode) or stat.S_ISFIFO(mode):
        if not os.access(path, os.W_OK):
            raise _refuse(path, "no permission to write to it")
        return Target(path, "stream", path)
    if stat.S_ISSOCK(mode):
        return Target(path, "socket", path)
    if stat.S_ISBLK(mode):
        raise _refuse(path, "it is a block device (a disk), not a file")
    raise _refuse(path, "it is neither a file, a device nor a FIFO")


def _new_file(path: str) -> Target:
    """A file to create (through a dangling link: where the link points)."""
    place = os.path.realpath(path)
    folder = os.path.dirname(place)
    if not os.path.isdir(folder):
        raise _refuse(path, f"there is no folder {folder}")
    _check_folder(path, folder)
    return Target(path, "file", place)


def _existing_file(path: str, status: os.stat_result) -> Target:
    place = os.path.realpath(path)
    _check_folder(path, os.path.dirname(place))
    if not os.access(place, os.W_OK):
        raise _refuse(path, "the file is read-only (its folder is writable)")
    return Target(path, "file", place, stat.S_IMODE(status.st_mode))


def _check_folder(path: str, folder: str) -> None:
    if not os.access(folder, os.W_OK | os.X_OK):
        raise _refuse(path, f"its folder {folder} is not writable")


# Writing

class Pending:
    """One output, written whole before any output is put in place."""

    def __init__(self, target: Target) -> None:
        self.target = target
        self.data = io.BytesIO()  # for a stream: written out by commit()
        self.fd: Optional[int] = None  # for a file: the unnamed or hidden file holding it
        self.hidden: Optional[str] = None  # the hidden file's name, where it has one

    def prepare(self, write: Callable[[BinaryIO], None]) -> None:
        if self.target.kind != "file":
            write(self.data)
            return
        self.open_beside()
        with os.fdopen(os.dup(self.descriptor()), "wb") as out:
            write(cast(BinaryIO, out))

    def descriptor(self) -> int:
        assert self.fd is not None
        return self.fd

    def open_beside(self) -> None:
        """An unnamed file in the output's folder (a hidden name where the
        file system has no unnamed files), with the replaced file's
        permissions."""
        folder = os.path.dirname(self.target.place)
        mode = 0o666 if self.target.mode is None else self.target.mode
        try:
            fd = os.open(folder, os.O_TMPFILE | os.O_RDWR, mode)
        except (AttributeError, OSError):
            fd, self.hidden = tempfile.mkstemp(
                dir=folder, prefix=f".{os.path.basename(self.target.place)}.", suffix=".tmp")
            os.fchmod(fd, self.mode())
        self.fd = fd
        if self.target.mode is not None:
            os.fchmod(fd, self.target.mode)

    def commit(self) -> None:
        kind = self.target.kind
        if kind == "file":
            self.put_in_place()
        elif kind == "descriptor":
            if sys.stdout is not None:
                sys.stdout.flush()
            _write_all(self.target.descriptor, self.data.getvalue())
        elif kind == "socket":
            self.send()
        else:
            self.write_stream()

    def put_in_place(self) -> None:
        place = self.target.place
        if self.hidden is None:
            try:
                # A new name is taken at once; an existing file is replaced.
                _link_unnamed(self.descriptor(), place)
                return
            except FileExistsError:
                hidden = os.path.join(os.path.dirname(place),
                                      f".{os.path.basename(place)}.{os.getpid()}.tmp")
                self.hidden = hidden
                _link_unnamed(self.descriptor(), hidden)
            except OSError:  # no /proc to name it through: a named copy
                self.copy_to_hidden()
        assert self.hidden is not None
        os.replace(self.hidden, place)
        self.hidden = None

    def copy_to_hidden(self) -> None:
        folder, name = os.path.split(self.target.place)
        fd, hidden = tempfile.mkstemp(dir=folder, prefix=f".{name}.", suffix=".tmp")
        self.hidden = hidden
        with os.fdopen(fd, "wb") as copy, os.fdopen(os.dup(self.descriptor()), "rb") as unnamed:
            unnamed.seek(0)
            shutil.copyfileobj(unnamed, copy)
        os.chmod(hidden, self.mode())

    def mode(self) -> int:
        """The replaced file's permissions, or a new file's (as the umask
        allows), for a file that mkstemp made private."""
        if self.target.mode is not None:
            return self.target.mode
        umask = os.umask(0o022)
        os.umask(umask)
        return 0o666 & ~umask

    def write_stream(self) -> None:
        path = self.target.place
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
            # A FIFO that nobody reads yet: wait for its reader, as cp does.
            print(f"mdctgram-plot: waiting for a reader of {path}", file=sys.stderr)
            fd = os.open(path, os.O_WRONLY | os.O_CLOEXEC)
        try:
            os.set_blocking(fd, True)
            _write_all(fd, self.data.getvalue())
        except BrokenPipeError:
            raise _refuse(path, "its reader has gone") from None
        finally:
            os.close(fd)

    def send(self) -> None:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.connect(self.target.place)
            connection.sendall(self.data.getvalue())

    def discard(self) -> None:
        if self.hidden is not None:
            try:
                os.unlink(self.hidden)
            except FileNotFoundError:
                pass
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def _link_unnamed(fd: int, name: str) -> None:
    """Gives the unnamed file open at `fd` the name `name` (linkat through
    /proc/self/fd, which needs no privilege)."""
    descriptors = os.open("/proc/self/fd", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.link(str(fd), name, src_dir_fd=descriptors, follow_symlinks=True)
    finally:
        os.close(descriptors)


def _write_all(fd: int, data: bytes) -> None:
    """Writes `data` to a descriptor, however many writes it takes."""
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def write_whole(outputs: list[tuple[Target, Callable[[BinaryIO], None]]]) -> None:
    """Writes every (Target, write) of `outputs`, write(file) writing one
    output's bytes: all of them or, on any failure, none (the files of
    those names left as they were). Direct outputs are written first: they
    are what may still fail; the renames follow, with the stop signals held
    back until they are done."""
    pending = []
    try:
        for target, write in outputs:
            pending.append(Pending(target))
            _attempt(target, lambda: pending[-1].prepare(write))
        for each in sorted(pending, key=lambda p: p.target.kind == "file"):
            if each.target.kind == "file":
                held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
                try:
                    _attempt(each.target, each.commit)
                finally:
                    signal.pthread_sigmask(signal.SIG_SETMASK, held)
            else:
                _attempt(each.target, each.commit)
    finally:
        for each in pending:
            each.discard()


def _attempt(target: Target, action: Callable[[], None]) -> None:
    """Runs `action`; an OSError becomes one line naming the output."""
    try:
        action()
    except BrokenPipeError:
        if target.path == STDOUT:
            raise
        raise _refuse(target.name(), "its reader has gone") from None
    except OSError as error:
        reason = error.strerror or str(error)
        raise _refuse(target.name(), reason) from None


# Temporary files

def _temporary_folder() -> str:
    return tempfile.gettempdir()


def scratch() -> BinaryIO:
    """A temporary file in the temporary folder (TMPDIR), unlinked from the
    start: nothing of it stays however the run ends."""
    try:
        return cast(BinaryIO, tempfile.TemporaryFile(dir=_temporary_folder()))
    except OSError as error:
        raise InputError(f"cannot make a temporary file in {_temporary_folder()}: "
                         f"{error.strerror or error}") from None


def _free_space() -> int:
    """Bytes free in the temporary folder for this user."""
    try:
        status = os.statvfs(_temporary_folder())
    except OSError:
        return 0
    return status.f_bavail * status.f_frsize


def megabytes(count: float) -> str:
    return f"{count / MB:.1f} MB"


class FolderFull(InputError):
    """A temporary folder without room for `what`, which needs about
    `needed` bytes (None where not known: `otherwise`). Its line says how
    much is free when it is printed: after the run's own files are gone."""

    def __init__(self, what: str, needed: Optional[float], otherwise: str) -> None:
        super().__init__(what)
        self.folder = _temporary_folder()
        self.what = what
        self.need = f"needs about {megabytes(needed)}" if needed else f"needs {otherwise}"

    def __str__(self) -> str:
        return (f"the temporary folder {self.folder} is full: {self.what} {self.need} there, "
                f"{megabytes(_free_space())} is free (set TMPDIR to a folder with room)")


def folder_full(what: str, needed: Optional[float], otherwise: str = "more room") -> InputError:
    return FolderFull(what, needed, otherwise)


def is_full(error: OSError) -> bool:
    return error.errno in (errno.ENOSPC, errno.EDQUOT, errno.EFBIG)
