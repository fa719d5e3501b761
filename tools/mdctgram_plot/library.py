"""The recordings of a folder given to --report-only: the folder walked
in a stable order, each regular file kept where ffprobe finds an audio
stream in it (whatever its name), anything else counted and skipped.

The walk: every folder's entries in the order of their names (bytes),
depth first, as `find FOLDER | sort` would list them. Nothing is opened
before it is known to be a regular file: FIFOs, devices and sockets are
skipped by what stat says (a FIFO never holds up the walk); links are
followed to what they name, a link to a folder already walked (a loop,
or the same folder twice) is not walked again, and a broken link is
skipped. The files are probed two at a time, on both cores.
"""

import os
import shutil
import stat
import subprocess
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Callable, Iterator, List, Optional, Set, Tuple

from . import processes
from .errors import InputError

PROBES = 2  # files probed at a time
Seen = Set[Tuple[int, int]]  # the folders walked: (device, inode)


@dataclass
class Found:
    """What the walk found: the recordings, in order, and how many other
    entries it skipped."""
    recordings: List[str] = field(default_factory=list)
    skipped: int = 0


def _entries(folder: str, seen: Seen) -> Iterator[Tuple[str, bool]]:
    """Every entry under `folder`, depth first, by name: (path, whether it
    is a regular file). Folders themselves are not listed."""
    try:
        with os.scandir(folder) as scan:
            names = sorted((entry.name for entry in scan), key=os.fsencode)
    except OSError as error:
        raise InputError(f"{folder}: cannot list it: {error.strerror or error}") from None
    for name in names:
        path = os.path.join(folder, name)
        try:
            status = os.stat(path)  # what a link names; nothing is opened
        except OSError:  # a broken link, or gone since it was listed
            yield path, False
            continue
        if stat.S_ISDIR(status.st_mode):
            if (status.st_dev, status.st_ino) not in seen:
                seen.add((status.st_dev, status.st_ino))
                yield from _entries(path, seen)
            continue
        yield path, stat.S_ISREG(status.st_mode)


def has_audio(path: str) -> bool:
    """Whether ffprobe finds an audio stream in the file."""
    command = ["ffprobe", "-v", "quiet", "-select_streams", "a", "-show_entries",
               "stream=codec_type", "-of", "csv=p=0", path]
    process = processes.start(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    with process:
        said = process.communicate()[0]
    return process.returncode == 0 and b"audio" in said


def walk(folder: str, shown: Optional[Callable[[int], None]] = None) -> Found:
    """The recordings under `folder` in a stable order, and the count of the
    other entries; `shown` is told how many files have been probed."""
    if shutil.which("ffprobe") is None:
        raise InputError(f"{folder}: walking a folder needs ffprobe to tell recordings "
                         "(Debian: apt-get install ffmpeg)")
    start = os.stat(folder)
    entries = list(_entries(folder, {(start.st_dev, start.st_ino)}))
    found = Found()
    files = [path for path, regular in entries if regular]
    found.skipped = len(entries) - len(files)
    with ThreadPoolExecutor(max_workers=PROBES) as pool:
        with processes.stopping_all_on_failure(pool):
            for count, (path, audio) in enumerate(zip(files, pool.map(has_audio, files)), 1):
                if audio:
                    found.recordings.append(path)
                else:
                    found.skipped += 1
                if shown is not None:
                    shown(count)
    return found


def is_folder(path: str) -> bool:
    return path != "-" and os.path.isdir(path)
