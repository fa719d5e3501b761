"""The band-limit report of many recordings at once (--report-only), and
what it prints.

A batch runs BATCH_FILES recordings at a time, each on its own converters,
and prints one line per recording, in the order given:

    VERDICT <tab> CUTOFF_HZ <tab> PATH

VERDICT is full-band, band-limited, cannot-tell or error; CUTOFF_HZ the
cut-off (whole Hz) of the signal the verdict comes from, or - where there
is none; PATH the recording as given, to the end of the line.
"""

from __future__ import annotations

import os
import sys
from concurrent.futures import Future, ThreadPoolExecutor
from typing import Callable, Optional, Sequence, TextIO

from . import processes
from .analysis import Report
from .analysis.band_limit import batch_line
from .analysis.depth import batch_note
from .errors import InputError, failure_line

BATCH_FILES = 2
FAIL_STATUS = 3
Analyser = Callable[[str], Report]


class Progress:
    """A line on a terminal's standard error saying how far the batch is;
    nothing where standard error is no terminal."""

    def __init__(self, total: int, stream: Optional[TextIO]) -> None:
        self.total = total
        self.stream = stream if stream is not None and _is_terminal(stream) else None
        self.done = 0

    def show(self, path: str) -> None:
        self.done += 1
        if self.stream is not None:
            name = os.path.basename(path)[:50]
            self.write(f"\r\x1b[K{self.done}/{self.total} {name}")

    def write_line(self, text: str) -> None:
        """Shows `text` in place of the progress line, on a terminal."""
        if self.stream is not None:
            self.write(f"\r\x1b[K{text[:70]}")

    def clear(self) -> None:
        if self.stream is not None:
            self.write("\r\x1b[K")

    def write(self, text: str) -> None:
        assert self.stream is not None
        try:
            self.stream.write(text)
            self.stream.flush()
        except OSError:
            self.stream = None


def _is_terminal(stream: TextIO) -> bool:
    try:
        return stream.isatty()
    except (OSError, ValueError):
        return False


STOPPED = "the conversion was stopped"


def _failed(path: str, error: BaseException) -> Optional[str]:
    """The line for a recording the batch could not report on; None for
    what must end the whole batch (a signal)."""
    text = failure_line(error)
    if text is None:
        return None
    return text if path in text else f"{path}: {text}"


def _outcome(path: str, future: Future[Report], analyser: Analyser) -> Report:
    """A recording's report, or {"path", "error"}. A conversion stopped
    because the other recording's run failed (a failure ends every
    converter running) is run again on its own."""
    error = future.exception()
    if error is not None and STOPPED in str(error):
        try:
            return analyser(path)
        except Exception as again:  # said as the recording's error, as any other
            error = again
    if error is None:
        return future.result()
    line = _failed(path, error)
    if line is None:
        raise error
    return {"path": path, "error": line}


def report_each(paths: Sequence[str], analyser: Analyser, say: Callable[[str], None],
                note: Callable[[str], None], stream: Optional[TextIO] = sys.stderr
                ) -> list[Report]:
    """Every recording's report (or {"path", "error"}), BATCH_FILES at a
    time, each line said in the order given as soon as it and those before
    it are done."""
    progress = Progress(len(paths), stream)
    reports: list[Report] = []
    with ThreadPoolExecutor(max_workers=BATCH_FILES) as pool:
        try:
            # The converters still running end at once on a failure.
            with processes.stopping_all_on_failure(pool):
                futures = [pool.submit(analyser, path) for path in paths]
                for path, future in zip(paths, futures):
                    reports.append(_outcome(path, future, analyser))
                    progress.clear()  # the lines go where the progress line stood
                    if "error" in reports[-1]:
                        note(reports[-1]["error"])
                    padded = batch_note(reports[-1])
                    if padded is not None:
                        note(padded)
                    say(batch_line(reports[-1]))
                    progress.show(path)
        finally:
            progress.clear()
    return reports


def recordings_of(paths: Sequence[str], stream: Optional[TextIO] = sys.stderr
                  ) -> tuple[list[str], int]:
    """The recordings to report on: each path given, in order, a folder
    replaced by the recordings under it (library.walk); and the count of
    the entries of the folders skipped."""
    from . import library
    recordings: list[str] = []
    skipped = 0
    for path in paths:
        if not library.is_folder(path):
            recordings.append(path)
            continue
        progress = Progress(0, stream)
        try:
            found = library.walk(path, lambda count: progress.write_line(
                f"{path}: {count} files looked at"))
        finally:
            progress.clear()
        if not found.recordings:
            raise InputError(f"{path}: no recordings in it ({found.skipped} "
                             f"{'entry' if found.skipped == 1 else 'entries'} skipped)")
        recordings += found.recordings
        skipped += found.skipped
    return recordings, skipped


def batch_status(reports: list[Report], fail_if: Optional[str]) -> int:
    """1 where any recording failed, else FAIL_STATUS where --fail-if's
    verdict was given to any, else 0."""
    if any("error" in report for report in reports):
        return 1
    if fail_if is not None and any(report["verdict"] == fail_if for report in reports):
        return FAIL_STATUS
    return 0
