"""The band-limit report run on recordings: one (with its picture, if
asked for) or many at once, and what it prints.

With the picture of a short recording (or of one longer than BESIDE_ROWS
measured rows) every row of each signal is converted, segment by segment
(conversion.Run), and its deep levels go to report.BandLimit before the
segment is reduced to the picture's columns.
Without a picture (Measuring) the converter makes only the frames that the
report measures, every STRIDE-th, in the same segments; so it does beside
the picture of a recording long enough for its columns to be blocks of
frames, from the picture's own read (conversion.Measure), up to
BESIDE_ROWS rows.
A stereo recording's side signal (L-R)/2 is measured besides its
channels, not drawn: codecs working on mid and side cut the side first.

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
from dataclasses import dataclass, replace
from typing import Any, Callable, Optional, Sequence, TextIO

from PIL import Image, ImageDraw

from . import processes, render
from .conversion import Measure, Request, Run, Signal, Spectrum, bins_of, block_of, \
    blocks_to_show, convert, first_row_shown, rows_needed, time_axis
from .errors import InputError, UsageError
from .report import STRIDE, BandLimit, Report
from .source import Source

BATCH_FILES = 2
# The report's own runs convert segments of this many pictures' segments:
# with 1/STRIDE of the frames made, the converters' start dominates.
MEASURED_SEGMENTS = 4
# The most rows per signal measured beside a picture (64 MB each, about 24
# minutes at 44.1 kHz): they are held until the picture's read ends. Longer
# recordings are measured in segments, in flat memory.
BESIDE_ROWS = 16384
SIDE = "side (L-R)/2"
MARK = (255, 255, 255)
MARK_SHADOW = (0, 0, 0)
FAIL_STATUS = 3


@dataclass
class Analysis:
    report: Report
    spectrum: Spectrum


def side_signal() -> Signal:
    def of(frames: Any) -> Any:
        import numpy as np
        return np.rint((frames[:, 0].astype(np.int32) - frames[:, 1]) / 2).astype(np.int16)

    return Signal(SIDE, of)


class Measuring(Run):
    """A run whose rows go to the report alone: no picture to reduce them
    to. Give it every=STRIDE and a first row that is a multiple of STRIDE:
    its rows are then exactly the frames the report measures."""

    def reduce(self, cells: Any, rows: Any, item: int) -> None:
        pass


def analyse(source: Source, request: Request, program: str, with_side: bool,
            drawn: bool = True) -> Analysis:
    """The report of the request's signals (and the side signal, where
    asked for) over the frames it shows, and the cells of its picture
    (left empty unless `drawn`)."""
    assert source.frames is not None and source.frames.length is not None
    shown = len(request.signals)
    signals = request.signals + ([side_signal()] if with_side else [])
    measured = replace(request, signals=signals)
    numbers = BandLimit([signal.name for signal in signals], source.rate)
    first_row = first_row_shown(measured, source.rate)
    axis = time_axis(measured, source.rate, source.frames.length, first_row,
                     rows_needed(measured, source.rate))

    if drawn and axis.end - first_row <= STRIDE * BESIDE_ROWS and block_of(
            request, blocks_to_show(request, source.rate, source.frames.length)) > 1:
        return beside_picture(source, request, program, numbers, first_row, axis.end, signals)

    def consume(signal: int, first: int, rows: list) -> None:
        if drawn:
            numbers.add(signal, first, rows[0])
        else:
            add_in_segments(numbers, signal, first, rows[0], request.segment_rows)

    if drawn:
        run = Run([source.frames], measured, axis, first_row, axis.end, program,
                  consume=consume)
    else:  # from the first frame measured, a multiple of STRIDE
        longer = replace(measured, segment_rows=measured.segment_rows * MEASURED_SEGMENTS)
        run = Measuring([source.frames], longer, axis, -(-first_row // STRIDE) * STRIDE,
                        axis.end, program, every=STRIDE, consume=consume)
    clipped = run.run()
    spectrum = Spectrum(source.rate, run.cells[0][:shown], axis, bins_of(request),
                        request.gain_db, request.range_db, request.ceiling_db, clipped,
                        source.frames.length)
    return analysis_of(numbers, source, spectrum)


def beside_picture(source: Source, request: Request, program: str, numbers: BandLimit,
                   first_row: int, end_row: int, signals: Sequence[Signal]) -> Analysis:
    """The report of `signals` (frames first_row ... end_row - 1) made
    while a long recording's picture is: every STRIDE-th frame from the
    first multiple of STRIDE on, added in the segments a Measuring run
    would give them in, so the numbers are the same."""
    assert source.frames is not None
    first = -(-first_row // STRIDE) * STRIDE
    measure = Measure(signals, STRIDE, first)
    spectrum = convert(source.frames, source.rate, request, program, measure=measure)
    count = max(0, -(-(end_row - first) // STRIDE))
    for signal, rows in enumerate(measure.rows):
        add_in_segments(numbers, signal, first, rows[:count], request.segment_rows)
    return analysis_of(numbers, source, spectrum)


def analysis_of(numbers: BandLimit, source: Source, spectrum: Spectrum) -> Analysis:
    """The report of the numbers added up, naming the recording, and its picture's cells."""
    report = numbers.report()
    report["path"] = source.path
    return Analysis(report, spectrum)


def add_in_segments(numbers: BandLimit, signal: int, first: int, rows: Any,
                    segment_rows: int) -> None:
    """Adds the rows of every STRIDE-th frame from `first` on (the start of
    a segment) as a run of segments of `segment_rows` frames (rounded to
    whole strides) would give them, one segment at a time: where they are
    split matters (holes are looked for within a segment)."""
    step = max(1, segment_rows // STRIDE)  # a segment's rows
    for start in range(0, len(rows), step):
        numbers.add(signal, first + start * STRIDE, rows[start:start + step], STRIDE)


def mark_cutoffs(image: Image.Image, spectrum: Spectrum, report: Report) -> None:
    """A thin line across each panel at its signal's cut-off, with its value
    (drawn where render.picture placed the panels)."""
    draw = ImageDraw.Draw(image)
    small = render.font(render.FONT_SIZE - 1)
    height = render.panel_height(len(spectrum.cells))
    width = image.width - render.LEFT - render.RIGHT
    top_hz = spectrum.top_frequency()
    for panel, channel in enumerate(report["channels"][:len(spectrum.cells)]):
        hz = channel["cutoff_hz"]
        if hz is None or hz > top_hz:
            continue
        top = render.TOP + panel * (height + render.GAP)
        y = top + height - 1 - round(hz / top_hz * (height - 1))
        for x in range(render.LEFT, render.LEFT + width, 12):  # dashed: the cells show between
            draw.line([(x, y), (min(x + 7, render.LEFT + width - 1), y)], fill=MARK)
        label = f"cut-off {hz / 1000:.2f} kHz ({channel['cutoff_share']:.0%} of loud rows)"
        above = y - 3 - render.FONT_SIZE > top  # under the line near the panel's top
        draw.text((render.LEFT + width - 6, y - 3 if above else y + 4), label, font=small,
                  fill=MARK, anchor="rb" if above else "rt", stroke_width=2,
                  stroke_fill=MARK_SHADOW)


def text_lines(report: Report) -> list[str]:
    """The report for a person: one line per signal, then the verdict."""
    lines = [f"{channel['name']}: {channel['sentence']}" for channel in report["channels"]]
    return lines + [f"verdict: {report['verdict']}"]


def batch_line(report: Report) -> str:
    """The line a script reads (see the module's description)."""
    if "error" in report:
        return f"error\t-\t{report['path']}"
    chosen = next((c for c in report["channels"] if c["name"] == report["verdict_channel"]),
                  None)
    cutoff = None if chosen is None else chosen["cutoff_hz"]
    return f"{report['verdict']}\t{'-' if cutoff is None else round(cutoff)}\t{report['path']}"


Analyser = Callable[[str], Report]


class Progress:
    """A line on a terminal's standard error saying how far the batch is;
    nothing where standard error is no terminal."""

    def __init__(self, total: int, stream: Optional[TextIO]) -> None:
        self.total = total
        self.stream = stream if stream is not None and is_terminal(stream) else None
        self.done = 0

    def show(self, path: str) -> None:
        self.done += 1
        if self.stream is not None:
            name = os.path.basename(path)[:50]
            self.write(f"\r\x1b[K{self.done}/{self.total} {name}")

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


def is_terminal(stream: TextIO) -> bool:
    try:
        return stream.isatty()
    except (OSError, ValueError):
        return False


STOPPED = "the conversion was stopped"


def failed(path: str, error: BaseException) -> Optional[str]:
    """The line for a recording the batch could not report on; None for
    what must end the whole batch (a signal)."""
    if isinstance(error, (InputError, UsageError)):
        text = str(error)
    elif isinstance(error, OSError):
        reason = error.strerror or str(error)
        text = f"{error.filename}: {reason}" if error.filename else reason
    elif isinstance(error, MemoryError):
        text = "out of memory"
    elif isinstance(error, Exception):  # a fault of this program: still one line
        text = f"unexpected failure ({type(error).__name__}): {error}"
    else:
        return None
    return text if path in text else f"{path}: {text}"


def outcome(path: str, future: Future, analyser: Analyser) -> Report:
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
    line = failed(path, error)
    if line is None:
        raise error
    return {"path": path, "error": line}


def run_batch(paths: Sequence[str], analyser: Analyser, say: Callable[[str], None],
              note: Callable[[str], None], stream: Optional[TextIO] = sys.stderr
              ) -> list[Report]:
    """Every recording's report (or {"path", "error"}), BATCH_FILES at a
    time, each line said in the order given as soon as it and those before
    it are done."""
    progress = Progress(len(paths), stream)
    reports: list[Report] = []
    with ThreadPoolExecutor(max_workers=BATCH_FILES) as pool:
        try:
            futures: list[Future] = [pool.submit(analyser, path) for path in paths]
            for path, future in zip(paths, futures):
                reports.append(outcome(path, future, analyser))
                progress.clear()  # the lines go where the progress line stood
                if "error" in reports[-1]:
                    note(reports[-1]["error"])
                say(batch_line(reports[-1]))
                progress.show(path)
        except BaseException:
            processes.CHILDREN.stop()  # the converters still running end at once
            pool.shutdown(wait=True, cancel_futures=True)
            processes.CHILDREN.resume()
            raise
        finally:
            progress.clear()
    return reports


def batch_status(reports: list[Report], fail_if: Optional[str]) -> int:
    """1 where any recording failed, else FAIL_STATUS where --fail-if's
    verdict was given to any, else 0."""
    if any("error" in report for report in reports):
        return 1
    if fail_if is not None and any(report["verdict"] == fail_if for report in reports):
        return FAIL_STATUS
    return 0
