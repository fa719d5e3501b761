"""One run of mdctgram-plot, whatever it makes.

Every mode is the same pipeline: open the recordings (refused before any
work where an output cannot be written or names an input), plan what is
shown (the signals, the frames, the measures attached), convert with the
measures attached, say the measures' lines, draw or write the outputs, put
them in place whole (all or none: files.write_whole), then say the notes
(samples reduced to 16 bits, samples the gain clipped).

MODES is the table of modes, the first whose `chosen` holds runs: each is
a short description of what it attaches and writes, in a function of the
steps below, each step's one home.
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import shlex
import shutil
import sys
from dataclasses import dataclass, replace
from typing import TYPE_CHECKING, Callable, Optional, Sequence, TextIO

from . import files
from .conversion import (Beside, Levels, Request, Run, Segment, Signal, SignalRowsConsumer,
                         Spectrum, bins_of, block_of, blocks_to_show, convert, image_spectrum,
                         needs_length, plan)
from .errors import InputError, UsageError
from .signals import channel_signals, channels_text
from .source import Frames, Source, find_decoder, open_source

if TYPE_CHECKING:  # the measures' modules load only for the modes that attach them, the
    # page's and the picture's (Pillow's) only for the modes that write them
    from . import page
    from .aligned import Compared
    from .analysis import Measure, Report
    from .analysis.delay import Alignment

PROGRAM = "mdctgram-plot"
PLOT_WIDTH = 1200
DIFFERENCE_RANGE_DB = 30
# The most rows per signal measured beside a long recording's picture (64
# MB each, about 24 minutes at 44.1 kHz with every 8th frame): they are held
# until the picture's read ends. Longer recordings are measured in
# segments, in flat memory.
BESIDE_ROWS = 16384
Outputs = list[tuple[files.Target, Callable[..., None]]]


@dataclass
class Job:
    """One run: its command line and where the converter may be."""
    args: argparse.Namespace
    converters: list[str]
    _text: Optional[TextIO] = None

    def converter(self) -> str:
        return _find_converter(self.converters)

    def text(self) -> TextIO:
        """The stream that takes the text: standard error where standard
        output carries an output (the picture or the report)."""
        if self._text is None:
            stream = (sys.stderr if files.STDOUT in (self.args.output, self.args.report)
                      else sys.stdout)
            self._text = stream or open(os.devnull, "w")  # a closed stream takes nothing
        return self._text

    def say(self, lines: Sequence[str]) -> None:
        say("\n".join(lines), self.text())

    def title(self, fallback: Callable[[], str]) -> str:
        """--title, else the mode's own."""
        given: Optional[str] = self.args.title
        return given if given is not None else fallback()


@dataclass(frozen=True)
class Mode:
    """A way of running: when it is chosen, what it attaches and what it
    writes, and the function that does it."""
    name: str
    chosen: Callable[[argparse.Namespace], bool]
    attaches: str
    writes: str
    run: Callable[[Job], int]


# Notes and text

def note(text: str) -> None:
    """A line on standard error; nothing if it cannot take it."""
    if sys.stderr is None:
        return
    try:
        print(f"{PROGRAM}: {text}", file=sys.stderr, flush=True)
    except OSError:
        pass


def say(lines: str, stream: TextIO) -> None:
    """Prints text lines on `stream`; a failure names it."""
    try:
        print(lines, file=stream, flush=True)
    except BrokenPipeError:
        raise
    except OSError as error:
        name = "standard output" if stream is sys.stdout else "standard error"
        raise InputError(f"cannot write to {name}: {error.strerror or error}") from None


def _say_reduction(source: Source) -> None:
    """The line saying that a recording's samples were reduced to 16 bits,
    and how many of them clipped."""
    line = source.notice()
    if line:
        note(line)


def _say_clipped(request: Request, clipped: int, samples: int) -> None:
    """The line saying how many of `samples` samples the gain clipped."""
    if clipped:
        note(f"--gain {request.gain_db:+g} dB clipped {clipped} of {samples} samples")


def _put_in_place(outputs: Outputs, sources: Sequence[Source],
                  clipped: Optional[tuple[Request, int, int]] = None) -> None:
    """Puts every output in place whole (or none), then says the notes:
    each source's samples reduced to 16 bits, and (where given: the
    request, the samples clipped and those counted) the samples the gain
    clipped."""
    files.write_whole(outputs)
    for source in sources:
        _say_reduction(source)
    if clipped is not None:
        _say_clipped(*clipped)


# Checks before any work

def _check_single_view(args: argparse.Namespace) -> None:
    for given, name in ((args.delay != "auto", "--delay"),
                        (args.max_delay is not None, "--max-delay"),
                        (args.difference_range, "--difference-range")):
        if given:
            raise UsageError(f"{name} belongs to --compare REFERENCE")


def _same_file(a: Optional[str], b: Optional[str]) -> bool:
    """Whether two names are one regular file (a device or FIFO may well
    be named twice)."""
    if a is None or b is None:
        return False
    try:
        return os.path.isfile(a) and os.path.samefile(a, b)
    except OSError:
        return False


def _picture_target(path: str) -> files.Target:
    """OUT's target, refused before any work where it cannot take a
    picture (or is named for a format that is not written)."""
    target = files.target_of(path)
    files.picture_format(path, target.kind != "file")
    return target


def _output_targets(inputs: dict[str, str], output: Optional[str],
                    report: Optional[str]) -> list[files.Target]:
    """The targets of OUT (a picture or a page), where given, and of
    --report, where given, refused before any work where they name an input
    (`inputs`: each one's name in the message, and its path) or each other."""
    for name, path in inputs.items():
        for given in filter(None, (output, report)):
            if path != "-" and _same_file(path, given):
                raise UsageError(f"{given} is {name} itself")
    if report == output == files.STDOUT:
        raise UsageError("OUT.png and --report cannot both be standard output")
    if report and output and _same_file(report, output):
        raise UsageError(f"{report} is also OUT.png")
    targets = []
    if output:
        targets.append(files.target_of(output) if _is_page(output)
                       else _picture_target(output))
    if report:
        targets.append(files.target_of(report))
    return targets


def _find_converter(candidates: list[str]) -> str:
    """The converter: the first of `candidates` (paths) that exists, else
    mdctgram on the PATH."""
    for path in candidates:
        if os.path.exists(path):
            if not os.path.isfile(path) or not os.access(path, os.X_OK):
                raise InputError(f"the converter {path} is not executable")
            return path
    found = shutil.which("mdctgram")
    if found:
        return found
    looked = ", ".join(candidates + ["mdctgram on the PATH"])
    raise InputError(f"cannot find the converter: looked for {looked}")


# Opening

def recording(path: str, args: argparse.Namespace, needs: str,
              resample_to: Optional[float] = None) -> Source:
    """A recording opened whole (its length known), refused where it is an
    image: `needs` says what needs the samples."""
    source = open_source(path, args.rate, resample_to, known_length=True)
    if source.kind == "image":
        source.close()
        raise UsageError(f"{path} is an image: {needs}")
    return source


def picture_source(args: argparse.Namespace) -> Source:
    """AUDIO opened for one picture: streamed where its length need not be
    known before its first frame is converted."""
    shown = Request([], start=args.start, stop=args.stop, width=PLOT_WIDTH)
    return open_source(args.audio, args.rate,
                       known_length=lambda frames, rate: needs_length(shown, rate, frames))


def _frames_of(source: Source) -> Frames:
    assert source.frames is not None
    return source.frames


# Planning

def request_of(args: argparse.Namespace, source: Source) -> Request:
    """What to show, after checking that the source can give it."""
    if source.kind == "image":
        for given, name in ((args.band == "full", "--band full"),
                            (args.gain is not None, "--gain"),
                            (args.channel not in (None, "all", "mix", "1"), "--channel")):
            if given:
                raise UsageError(f"{source.path} is an image: it has no samples for {name}")
        return Request([Signal(source.channel_names[0], None)], "quarter", 0.0, args.start,
                       args.stop, PLOT_WIDTH, args.range_db, args.ceiling_db)
    if args.start is not None and args.stop is not None and args.stop <= args.start:
        raise UsageError(f"--to {args.stop:g} is not after --from {args.start:g}")
    return Request(channel_signals(args.channel or "all", source.path, source.channel_names),
                   args.band or "full", args.gain or 0.0, args.start, args.stop, PLOT_WIDTH,
                   args.range_db, args.ceiling_db)


def _comparable_request(args: argparse.Namespace, reference: Source, audio: Source) -> Request:
    """What to compare: the channels both recordings have."""
    choice = args.channel or "all"
    if choice == "all" and reference.channels != audio.channels:
        raise InputError(f"{reference.path} has {channels_text(reference.channels)} and "
                         f"{audio.path} has {channels_text(audio.channels)}: choose comparable "
                         "ones with --channel (mix, or a channel both have)")
    channel_signals(choice, audio.path, audio.channel_names)  # refuses a channel AUDIO lacks
    return request_of(args, reference)


# Converting with the measures attached

def _measuring(measures: Sequence[Measure]) -> Callable[[Segment], None]:
    """Hands a segment to every measure that takes rows."""
    takers = [measure for measure in measures if measure.takes_rows]

    def take(segment: Segment) -> None:
        for measure in takers:
            measure.add(segment)

    return take


def _measuring_together(measures: Sequence[Measure]) -> Optional[Callable[[Segment], None]]:
    """Hands a segment to every measure that takes every signal at once."""
    together = [measure for measure in measures if measure.takes_rows and measure.together]
    return _measuring(together) if together else None


def _measuring_alone(measures: Sequence[Measure], names: Sequence[str],
                     keeper: Optional[page.Keeper]) -> SignalRowsConsumer:
    """Hands each signal's rows, as they are made, to the measures that
    read one signal at a time (and to a page's keeper)."""
    take = _measuring([measure for measure in measures
                       if measure.takes_rows and not measure.together])

    def each(signal: int, first_row: int, rows: list[Levels]) -> None:
        if keeper is not None:
            keeper(signal, first_row, rows)
        take(Segment(first_row, 1, [names[signal]], [[part] for part in rows]))

    return each


def split(segment: Segment, segment_rows: int) -> list[Segment]:
    """A segment of rows of every every-th frame cut into the segments of
    `segment_rows` frames (rounded to whole strides) that a run of such
    segments would give: where rows are split matters to a measure that
    looks within a segment (the band limit's holes)."""
    step = max(1, segment_rows // segment.every)  # a segment's rows
    longest = max((len(rows) for each in segment.rows for rows in each), default=0)
    return [Segment(segment.first_row + start * segment.every, segment.every, segment.names,
                    [[rows[start:start + step] for rows in each] for each in segment.rows])
            for start in range(0, longest, step)]


def measured(source: Source, request: Request, program: str, measures: Sequence[Measure],
             drawn: bool) -> Spectrum:
    """The cells of the request's picture (left empty unless `drawn`), with
    every measure's rows taken: the measures' own signals converted beside
    the drawn ones, over the frames shown, as often as the measures read
    them (every stride-th frame: analysis.stride_of).

    With the picture of a short recording (or of one longer than
    BESIDE_ROWS measured rows) every row of each signal is converted,
    segment by segment, and goes to the measures before the segment is
    reduced to the picture's columns. Without a picture the converter makes
    only the frames measured, in the same segments; so it does beside the
    picture of a recording long enough for its columns to be blocks of
    frames, from the picture's own read (conversion.Beside), up to
    BESIDE_ROWS rows."""
    from .analysis import signals_of, stride_of
    frames = _frames_of(source)
    assert frames.length is not None
    stride = stride_of(measures)
    signals = signals_of(request.signals, measures)
    names = [signal.name for signal in signals]
    shown = len(request.signals)
    all_signals = replace(request, signals=signals)
    planned = plan(all_signals, source.rate, frames.length)
    first_row, axis = planned.first_row, planned.axis
    take = _measuring(measures)
    first = -(-first_row // stride) * stride  # the first frame measured without every row

    if drawn and axis.end - first_row <= stride * BESIDE_ROWS and block_of(
            request, blocks_to_show(request, source.rate, frames.length)) > 1:
        beside = Beside(signals, stride, first)
        spectrum = convert(frames, source.rate, request, program, beside=beside,
                           path=source.path)
        count = max(0, -(-(axis.end - first) // stride))
        whole = Segment(first, stride, names, [[rows[:count] for rows in beside.rows]])
        for segment in split(whole, request.segment_rows):
            take(segment)
        return spectrum

    if drawn:
        run = Run([frames], all_signals, axis, first_row, axis.end, program, consume=take,
                  consume_every=stride)
        clipped = run.run()
        cells = run.cells[0]
    else:
        # The frames measured only, streamed in the segments a run of them
        # would hand the measures (split).
        from .streamed import Streamed
        streamed = Streamed([frames], all_signals, axis, first, axis.end, program,
                            [source.path], take, every=stride,
                            chunk_rows=max(1, request.segment_rows // stride), drawn=False)
        clipped = streamed.run()
        cells = streamed.cells[0]
    return Spectrum(source.rate, cells[:shown], axis, bins_of(request), request.gain_db,
                    request.range_db, request.ceiling_db, clipped, frames.length)


# The modes

def _default_title(source: Source, spectrum: Spectrum) -> str:
    top = spectrum.top_frequency()
    low = spectrum.ceiling_db - spectrum.range_db
    scale = f"{low:g} to {spectrum.ceiling_db:g} dBFS"
    channels = {1: "mono", 2: "stereo"}.get(source.channels, f"{source.channels} channels")
    if source.kind == "image":
        channels = "image"
    return (f"{os.path.basename(source.path)}  ·  {source.rate:g} Hz, {channels}  ·  "
            f"0–{top:g} Hz  ·  {scale}")


def _check_single_output(args: argparse.Namespace) -> None:
    """One recording's picture or page: OUT is not AUDIO."""
    _check_single_view(args)
    if args.audio != "-" and _same_file(args.audio, args.output):
        raise UsageError(f"{args.output} is AUDIO itself")


def _load_renderer() -> None:
    """Loads the picture's drawing (Pillow, its fonts) before it is needed:
    a picture does it while its converters work."""
    from . import render
    render.prepare()


def _run_picture(job: Job) -> int:
    """The picture of one recording (or of an image mdctgram made)."""
    args = job.args
    _check_single_output(args)
    target = _picture_target(args.output)
    source = picture_source(args)
    try:
        request = request_of(args, source)
        if source.kind == "image":
            spectrum = image_spectrum(source.path, source.rate, request)
        else:
            frames = _frames_of(source)
            spectrum = convert(frames, source.rate, request, job.converter(),
                               source.estimated_frames, path=source.path,
                               meanwhile=_load_renderer)
    finally:
        source.close()
    from . import render
    image = render.picture(spectrum, job.title(lambda: _default_title(source, spectrum)),
                           args.colormap)
    _put_in_place([(target, render.writer(image, args.output, target.kind != "file"))],
                  [source], (request, spectrum.clipped, spectrum.samples * len(request.signals)))
    return 0


def _run_page(job: Job) -> int:
    """The interactive page of one recording: every row of each signal."""
    from . import page
    args = job.args
    _check_single_output(args)
    target = files.target_of(args.output)
    source = recording(args.audio, args, "a page needs the recording's deep levels")
    try:
        request = request_of(args, source)
        frames = _frames_of(source)
        assert frames.length is not None
        keeper, clipped = page.single_levels(frames, frames.length, source.rate, request,
                                             job.converter())
    finally:
        source.close()
    name = os.path.basename(source.path)
    kind = {1: "mono", 2: "stereo"}.get(source.channels, f"{source.channels} channels")
    title = job.title(lambda: f"{name}  ·  {source.rate:g} Hz, {kind}")
    shown = page.single_page(keeper, source.rate, request, title, name, args.colormap)
    _put_in_place([(target, page.writer(shown))], [source],
                  (request, clipped, frames.length * len(request.signals)))
    _say_page_reduced(args.output, keeper.block, f"{PROGRAM} --serve {shlex.quote(args.audio)}")
    return 0


def _say_page_reduced(output: str, block: int, serve_command: str) -> None:
    from . import page
    line = page.reduced_note(output, block, serve_command)
    if line is not None:
        note(line)


def _compare_title(compared: Compared, reference: Source) -> str:
    names = [os.path.basename(path) for path in compared.paths]
    delay = compared.alignment.delay
    return (f"{names[1]} against {names[0]}  ·  {reference.rate:g} Hz  ·  "
            f"delay {delay} samples  ·  difference AUDIO − REFERENCE")


def _recording_pair(args: argparse.Namespace) -> tuple[Source, Source]:
    """REFERENCE and AUDIO opened, AUDIO at REFERENCE's rate."""
    needs = "--compare needs the recordings"
    reference = recording(args.compare, args, needs)
    try:
        audio = recording(args.audio, args, needs, reference.rate)
    except BaseException:
        reference.close()
        raise
    if audio.resampled_from is not None:
        note(f"{args.audio}: resampled from {audio.resampled_from:g} Hz to "
             f"{reference.rate:g} Hz by {find_decoder()}, REFERENCE's rate")
    return reference, audio


def _aligned(measures: Sequence[Measure], reference: Source, audio: Source) -> Alignment:
    """The measures taken before the rows (the delay among them), and the
    stretch both recordings have at that delay."""
    from .analysis.delay import Delay, align
    for measure in measures:
        measure.before()
    delay = next(m for m in measures if isinstance(m, Delay)).estimate
    alignment = align(len(_frames_of(reference)), len(_frames_of(audio)), delay)
    if alignment.count <= 0:
        raise InputError(f"with a delay of {alignment.delay} samples, {audio.path} and "
                         f"{reference.path} have no samples in common")
    return alignment


def _run_comparison(job: Job) -> int:
    """REFERENCE, AUDIO and their difference, aligned: a picture or a page;
    the comparison's measures (delay, numbers) said and, with --report,
    written."""
    from . import page, render
    from . import aligned, analysis
    from .analysis.comparison import Comparison
    args = job.args
    if args.compare == "-" and args.audio == "-":
        raise UsageError("standard input can be REFERENCE or AUDIO, not both")
    targets = _output_targets({"REFERENCE": args.compare, "AUDIO": args.audio}, args.output,
                              args.report)
    reference, audio = _recording_pair(args)
    try:
        request = _comparable_request(args, reference, audio)
        program = job.converter()
        context = analysis.Context(
            reference.rate, request.signals, (reference.path, audio.path), reference.channels,
            args.channel or "all", (_frames_of(reference), _frames_of(audio)),
            None if args.delay == "auto" else args.delay, args.max_delay)
        measures = analysis.attached("comparison", context)
        alignment = _aligned(measures, reference, audio)
        context.compared_samples = alignment.count
        for measure in measures:
            if not measure.takes_rows:
                job.say(measure.lines())
        keeper = None
        if files.is_page(args.output):
            request = dataclasses.replace(request, width=1)  # no picture's columns
            keeper = page.comparison_keeper(request, reference.rate, alignment.reference_start,
                                            alignment.count, len(request.signals))
        names = [signal.name for signal in request.signals]
        compared = aligned.convert_aligned(_frames_of(reference), _frames_of(audio),
                                           reference.rate, alignment, request, program,
                                           (reference.path, audio.path),
                                           _measuring_together(measures),
                                           _measuring_alone(measures, names, keeper),
                                           kept=keeper is not None)
    finally:
        reference.close()
        audio.close()
    title = job.title(lambda: _compare_title(compared, reference))
    difference_db = args.difference_range or DIFFERENCE_RANGE_DB
    lines = [line for measure in measures if measure.takes_rows for line in measure.lines()]
    output: Callable[..., None]
    if keeper is not None:
        numbers = next(m for m in measures if isinstance(m, Comparison)).report()
        shown = page.comparison_page(keeper, compared, numbers, request, title,
                                     render.comparison_names(compared), args.colormap,
                                     difference_db, lines)
        output = page.writer(shown)
    else:
        picture = render.comparison_picture(compared, title, args.colormap, difference_db)
        output = render.writer(picture, args.output, targets[0].kind != "file")
    # The lines first: a run that cannot say them writes nothing.
    job.say(lines)
    outputs: Outputs = [(targets[0], output)]
    if args.report:
        outputs.append((targets[1], analysis.json_writer(analysis.joined_report(measures))))
    _put_in_place(outputs, [reference, audio],
                  (request, compared.reference.clipped, 2 * alignment.count * len(request.signals)))
    if keeper is not None:
        _say_page_reduced(args.output, keeper.block,
                          f"{PROGRAM} --serve --compare {shlex.quote(args.compare)} "
                          f"{shlex.quote(args.audio)}")
    return 0


def band_limit_of(source: Source, request: Request, program: str, drawn: bool,
                  choice: str = "all") -> tuple[Report, Spectrum]:
    """The band-limit report of the request's signals (--channel `choice`)
    and the cells of its picture (left empty unless `drawn`)."""
    from . import analysis
    context = analysis.Context(source.rate, request.signals, (source.path,), source.channels,
                               choice, extra={"source": source})
    measures = analysis.attached("band-limit", context)
    spectrum = measured(source, request, program, measures, drawn)
    return analysis.joined_report(measures), spectrum


def _band_limit_report(path: str, job: Job, program: str,
                       width: int = 1) -> tuple[Report, Spectrum, Source]:
    """The band-limit report of one recording (and its picture's cells,
    `width` columns)."""
    args = job.args
    source = recording(path, args, "the band-limit report needs the recording")
    try:
        request = request_of(args, source)
        request.width = width
        report, spectrum = band_limit_of(source, request, program, width > 1,
                                         args.channel or "all")
    finally:
        source.close()
    return report, spectrum, source


def _run_report(job: Job) -> int:
    """The band-limit report of AUDIO: its lines, its JSON, and the picture
    with each signal's cut-off marked where OUT.png is given; status 3
    where --fail-if's verdict is found."""
    from . import batch
    from .analysis import depth
    from .analysis.band_limit import text_lines
    args = job.args
    _check_single_view(args)
    if args.output and files.is_page(args.output):
        raise UsageError(f"{args.output}: the band-limit report draws a picture (OUT.png), "
                         "not a page")
    targets = _output_targets({args.audio: args.audio}, args.output, args.report)
    report, spectrum, source = _band_limit_report(args.audio, job, job.converter(),
                                                  PLOT_WIDTH if args.output else 1)
    job.say(text_lines(report) + depth.text_lines(report))
    outputs: Outputs = []
    if args.output:
        from . import render
        image = render.picture(spectrum, job.title(lambda: _default_title(source, spectrum)),
                               args.colormap)
        render.mark_cutoffs(image, spectrum, report)
        outputs.append((targets[0], render.writer(image, args.output,
                                                  targets[0].kind != "file")))
    from .analysis import json_writer
    outputs.append((targets[-1], json_writer(report)))
    _put_in_place(outputs, [source])  # no note of clipped samples: the report's own numbers
    return batch.batch_status([report], args.fail_if)


def _run_batch(job: Job) -> int:
    """--report-only: the band-limit report of every AUDIO, one line each;
    status 1 where any failed, else 3 where --fail-if's verdict is found."""
    from . import batch
    from .analysis import json_writer
    args = job.args
    _check_single_view(args)
    targets = _output_targets({path: path for path in args.paths}, None, args.report)
    program = job.converter()
    text = job.text()
    paths, skipped = batch.recordings_of(args.paths)

    def analyser(path: str) -> Report:
        return _band_limit_report(path, job, program)[0]

    reports = batch.report_each(paths, analyser, lambda line: say(line, text), note)
    if skipped:
        note(f"skipped {skipped} {'entry' if skipped == 1 else 'entries'} of the folders "
             "given that are not recordings")
    if args.report:
        files.write_whole([(targets[-1], json_writer(reports))])
    return batch.batch_status(reports, args.fail_if)


def _check_serve(args: argparse.Namespace) -> None:
    """--serve shows whole recordings and writes nothing."""
    for given, name in ((args.output is not None, args.output),
                        (args.report is not None, "--report"),
                        (args.start is not None, "--from"), (args.stop is not None, "--to")):
        if given:
            raise UsageError(f"{name}: --serve shows the whole recording in the browser and "
                             "writes nothing")
    if args.compare is None:
        _check_single_view(args)
    elif args.compare == "-" and args.audio == "-":
        raise UsageError("standard input can be REFERENCE or AUDIO, not both")


def _served_source(path: str, args: argparse.Namespace,
                   resample_to: Optional[float] = None) -> Source:
    """A recording opened for the server: read as a stream (decoded once
    into a temporary file, in the background), never an image."""
    source = open_source(path, args.rate, resample_to)
    if source.kind == "image":
        source.close()
        raise UsageError(f"{path} is an image: --serve needs the recording's samples")
    return source


def _run_serve(job: Job) -> int:
    """The interactive page of AUDIO (or of REFERENCE and AUDIO), served
    from this machine until a stop signal (server.py)."""
    from . import server
    from .tiles import Recording
    args = job.args
    _check_serve(args)
    program = job.converter()
    sources: list[Source] = []
    try:
        if args.compare is None:
            sources.append(_served_source(args.audio, args))
            request = request_of(args, sources[0])
        else:
            sources.append(_served_source(args.compare, args))
            sources.append(_served_source(args.audio, args, sources[0].rate))
            if sources[1].resampled_from is not None:
                note(f"{args.audio}: resampled from {sources[1].resampled_from:g} Hz to "
                     f"{sources[0].rate:g} Hz by {find_decoder()}, REFERENCE's rate")
            request = _comparable_request(args, sources[0], sources[1])
        recordings = [Recording(source) for source in sources]
        options = server.Options(args.title, args.colormap,
                                 args.difference_range or DIFFERENCE_RANGE_DB,
                                 None if args.delay == "auto" else args.delay, args.max_delay,
                                 args.channel or "all")
        return server.serve(recordings, request, program, options, args.open,
                            lambda line: say(line, sys.stdout))
    finally:
        for source in sources:
            source.close()


MODES = (
    Mode("serve", lambda args: bool(args.serve), "the delay, with --compare",
         "one line, the served page's address; the page, its levels and the recordings "
         "to the browser", _run_serve),
    Mode("batch", lambda args: bool(args.report_only), "the band-limit report",
         "one line per recording; with --report, their reports as JSON", _run_batch),
    Mode("comparison", lambda args: args.compare is not None,
         "the delay and the comparison's numbers",
         "three panels per channel (or a page), the numbers' lines; with --report, JSON",
         _run_comparison),
    Mode("report", lambda args: args.report is not None, "the band-limit report",
         "the report's lines and JSON; with OUT.png, the picture with the cut-offs marked",
         _run_report),
    Mode("page", lambda args: _is_page(args.output), "nothing",
         "a page of every row of each signal", _run_page),
    Mode("picture", lambda args: True, "nothing", "the picture", _run_picture),
)


def _is_page(output: Optional[str]) -> bool:
    return output is not None and files.is_page(output)


def run(args: argparse.Namespace, converters: list[str]) -> int:
    """Runs the mode the command line asks for; its exit status."""
    job = Job(args, converters)
    mode = next(mode for mode in MODES if mode.chosen(args))
    return mode.run(job)
