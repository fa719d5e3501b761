"""The decoder and the converters as children that never outlive the run.

Every child runs in one process group of its own, led by a watchdog: a
shell that waits for the end of a pipe whose other end only this program
holds, then kills its whole group. When this program ends in any way
(SIGKILL included) the kernel closes that pipe, so nothing it started goes
on running. On SIGINT, SIGTERM and SIGHUP the group is killed at once and
the run unwinds like any failure, removing what it made.
"""

import os
import signal
import subprocess
import sys
import threading
from contextlib import contextmanager
from types import FrameType
from typing import TYPE_CHECKING, Any, Callable, Iterator, Optional

if TYPE_CHECKING:  # a pool's own module loads only for the runs that make one
    from concurrent.futures import Executor

WATCHDOG = ["/bin/sh", "-c", "read line; kill -KILL 0"]
STOP_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP")
                     if hasattr(signal, name))


class Interrupted(BaseException):
    """A stop signal arrived: the run ends with status 128 + its number."""

    def __init__(self, number: int) -> None:
        super().__init__(f"interrupted by signal {number}")
        self.number = number


class Children:
    """The processes this run started, all in the watchdog's group."""

    def __init__(self) -> None:
        # Reentrant: the signal handler stops the children from the main
        # thread, which may be starting one.
        self.lock = threading.RLock()
        self.watchdog: Optional[subprocess.Popen[bytes]] = None
        self.stopped = False

    def group(self) -> int:
        """The group's id, starting the watchdog on first use."""
        if self.stopped:
            raise Interrupted(signal.SIGTERM)
        if self.watchdog is None:
            self.watchdog = subprocess.Popen(WATCHDOG, stdin=subprocess.PIPE,
                                             stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, **_in_group(0))
        return self.watchdog.pid

    def start(self, command: list[str], **options: Any) -> subprocess.Popen[bytes]:
        """Popen(command, **options) inside the group: it ends with this run.
        Under the lock, so that stop() cannot come between the check and the
        child's joining the group."""
        with self.lock:
            return subprocess.Popen(command, **options, **_in_group(self.group()))

    def stop(self) -> None:
        """Kills every child at once; no more start afterwards."""
        with self.lock:
            self.stopped = True
            if self.watchdog is not None:
                try:
                    os.killpg(self.watchdog.pid, signal.SIGKILL)
                except OSError:
                    pass
                self.end_watchdog()

    def resume(self) -> None:
        """Allows children again, once those of a failed part have ended."""
        with self.lock:
            self.stopped = False

    def close(self) -> None:
        """Ends the watchdog after a run whose children have all ended."""
        with self.lock:
            if self.watchdog is not None:
                self.end_watchdog()

    def end_watchdog(self) -> None:
        assert self.watchdog is not None and self.watchdog.stdin is not None
        self.watchdog.stdin.close()  # its read returns: it kills what is left of the group
        self.watchdog.wait()
        self.watchdog = None


# glibc's mallopt parameters.
M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3
M_ARENA_MAX = -8
KEPT_BYTES = 32 << 20  # the largest block that malloc may take from its heap (glibc's limit)
TRIM_BYTES = 256 << 20


def keep_freed_memory() -> None:
    """Asks the C library to hand out freed blocks again rather than give
    them back to the system: the arrays of every segment (megabytes each)
    come from pages already in use instead of fresh ones that the kernel
    must zero, a third of the page faults of a comparison. Every thread
    takes its blocks from the one heap (not an arena of its own), so what
    one thread frees serves the next (a sixth of the page faults of a
    report; a picture's panels, coloured in threads, no more than in
    turn). Memory stays bounded by what is in use at once. Nothing where
    the library is not glibc."""
    try:
        import ctypes
        mallopt = ctypes.CDLL(None).mallopt
    except (ImportError, OSError, AttributeError):
        return
    mallopt(M_MMAP_THRESHOLD, KEPT_BYTES)
    mallopt(M_TRIM_THRESHOLD, TRIM_BYTES)
    mallopt(M_ARENA_MAX, 1)


def _in_group(group: int) -> dict[str, Any]:
    """Popen's options that put the child in process group `group` (0: a
    new one that it leads)."""
    if sys.version_info >= (3, 11):
        return {"process_group": group}
    return {"preexec_fn": lambda: os.setpgid(0, group)}


CHILDREN = Children()


@contextmanager
def stopping_all_on_failure(pool: Optional["Executor"] = None,
                            first: Optional[Callable[[], None]] = None) -> Iterator[None]:
    """On any failure inside (a signal too): every child ends at once, then
    `first` runs (so that no waiting work starts), `pool` shuts down with
    its queued work dropped and what runs finished, and children are
    allowed again (for the work that follows, such as a batch's next
    recording)."""
    try:
        yield
    except BaseException:
        CHILDREN.stop()
        if first is not None:
            first()
        if pool is not None:
            pool.shutdown(wait=True, cancel_futures=True)
        CHILDREN.resume()
        raise


def start(command: list[str], **options: Any) -> subprocess.Popen[bytes]:
    return CHILDREN.start(command, **options)


def ended(process: subprocess.Popen[bytes]) -> None:
    """Ends a child, finished or not: killed if it still runs, waited for,
    its pipes closed (one it no longer reads may refuse what is left)."""
    if process.poll() is None:
        process.kill()
    process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            try:
                stream.close()
            except BrokenPipeError:
                pass


class StopSignals:
    """While active, SIGINT, SIGTERM and SIGHUP kill the children and raise
    Interrupted in the main thread (once). A signal ignored when the run
    started (nohup) stays ignored."""

    def __init__(self) -> None:
        self.received: Optional[int] = None
        self.done = False

    def __enter__(self) -> "StopSignals":
        for number in STOP_SIGNALS:
            if signal.getsignal(number) != signal.SIG_IGN:
                signal.signal(number, self.handle)
        return self

    def handle(self, number: int, _frame: Optional[FrameType]) -> None:
        if self.done:  # after the run: nothing left to undo
            end_by_signal(number)
        if self.received is not None:
            return
        self.received = number
        CHILDREN.stop()
        raise Interrupted(number)

    def __exit__(self, *_exception: object) -> None:
        # The handlers stay: a signal from here on ends the process at once.
        self.done = True
        CHILDREN.close()


def end_by_signal(number: int) -> None:
    """Ends this process by signal `number`, as a shell expects of an
    interrupted program (status 128 + number)."""
    sys.stdout.flush()
    sys.stderr.flush()
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)
