"""The command line of mdctgram-plot."""

import argparse
import dataclasses
import os
import shutil
import signal
import sys

import numpy as np

from . import colormaps, files, levels, page, processes, render
from .conversion import Request, Signal, convert, image_spectrum, needs_length, worker_pool
from .errors import InputError, UsageError
from .source import find_decoder, open_source

PROGRAM = "mdctgram-plot"
PLOT_WIDTH = 1200
DIFFERENCE_RANGE_DB = 30
DESCRIPTION = ("Writes a labelled spectrogram of a recording as a PNG: every row made by "
               "mdctgram, 0 to half the sampling rate, levels in dBFS.")
EPILOG = """AUDIO is any file ffmpeg (or sox) decodes; raw signed 16-bit little-endian
mono samples (a .raw, .pcm or .s16 file, or - for standard input) with --rate; or
an image mdctgram made (.tga) with --rate. With --compare REFERENCE, three
panels per channel: REFERENCE, AUDIO and AUDIO minus REFERENCE in dB, after
aligning them; the numbers behind it go to standard output. See
mdctgram-plot(1)."""
CHANNELS = ("all", "mix", "left", "right", "mid", "side")


def channel_choice(text):
    if text in CHANNELS or (text.isdigit() and int(text) >= 1):
        return text
    raise argparse.ArgumentTypeError(f"{text!r} is none of {', '.join(CHANNELS)} or a "
                                     "channel number from 1")


def positive(text):
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text} is not positive")
    return value


def seconds(text):
    value = float(text)
    if not value >= 0:
        raise argparse.ArgumentTypeError(f"{text} is not a time from 0 on")
    return value


def delay_choice(text):
    if text == "auto":
        return text
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is neither auto nor a whole number of "
                                         "samples") from None


def finite(text):
    value = float(text)
    if not np.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text} is not a number of dB")
    return value


class Retired(argparse.Action):
    """An option that is no more: a usage error naming what replaced it."""

    def __call__(self, parser, namespace, values, option_string=None):
        parser.error(f"{option_string} is retired: every level is shown; choose the colour "
                     "bar with --range DB (default 120) and --ceiling DBFS (default 0)")


def parser():
    p = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG)
    p.add_argument("audio", metavar="AUDIO")
    p.add_argument("output", metavar="OUT.png", nargs="?",
                   help="the picture (.png, .jpg, .tif, .bmp; optional with --report; with "
                        "--report-only, one more AUDIO), or OUT.html: an interactive page to "
                        "zoom down to single frames and read every cell")
    p.add_argument("more", metavar="AUDIO", nargs="*", help=argparse.SUPPRESS)
    p.add_argument("--channel", type=channel_choice, default=None,
                   help="all (one panel each, the default), mix, left, right, mid (L+R)/2, "
                        "side (L-R)/2, or a channel number N")
    p.add_argument("--band", choices=("full", "quarter"), default=None,
                   help="full: 0 to half the rate (default); quarter: 0 to a quarter of the "
                        "rate, the lower half of the same coefficients")
    p.add_argument("--gain", type=float, default=None, metavar="DB",
                   help="multiply the samples by DB decibels before converting (clipped "
                        "samples are counted)")
    p.add_argument("--range", dest="range_db", type=positive, metavar="DB",
                   default=levels.DEFAULT_RANGE_DB,
                   help="dB on the colour bar, down from the ceiling (default 120)")
    p.add_argument("--ceiling", dest="ceiling_db", type=finite, metavar="DBFS",
                   default=levels.DEFAULT_CEILING_DB,
                   help="dBFS at the top of the colour bar (default 0)")
    p.add_argument("--levels", nargs="?", action=Retired, help=argparse.SUPPRESS)
    p.add_argument("--from", dest="start", type=seconds, metavar="S", help="first second shown")
    p.add_argument("--to", dest="stop", type=seconds, metavar="S", help="last second shown")
    p.add_argument("--colormap", choices=colormaps.NAMES, default="magma")
    p.add_argument("--title", help="the title above the picture")
    p.add_argument("--rate", type=positive, metavar="HZ",
                   help="the sampling rate of raw samples or of an image")
    p.add_argument("--report", metavar="FILE.json",
                   help="write the numbers as JSON: the band-limit report (with AUDIO alone) "
                        "or the numbers behind --compare")
    reporting = p.add_argument_group("the band-limit report")
    reporting.add_argument("--report-only", action="store_true",
                           help="report on every AUDIO given, two at a time, without pictures: "
                                "one line each (VERDICT, CUTOFF_HZ, PATH, tab-separated)")
    reporting.add_argument("--fail-if", choices=("band-limited",),
                           help="exit with status 3 where any recording is band-limited")
    comparing = p.add_argument_group("comparing two recordings")
    comparing.add_argument("--compare", metavar="REFERENCE",
                           help="show REFERENCE, AUDIO and their difference (AUDIO minus "
                                "REFERENCE, dB)")
    comparing.add_argument("--delay", type=delay_choice, default="auto", metavar="auto|N",
                           help="AUDIO's delay in samples against REFERENCE (default auto: "
                                "found by cross-correlation, within --max-delay)")
    comparing.add_argument("--max-delay", type=positive, metavar="S",
                           help="the automatic delay's reach either way in seconds (default "
                                "5)")
    comparing.add_argument("--difference-range", type=positive, metavar="DB",
                           help="the difference colour scale's reach either way (default 30)")
    return p


def stereo_pair(source):
    if source.channels < 2:
        raise UsageError(f"{source.path} has 1 channel: there is no left and right")
    return 0, 1


def channel_signals(choice, source):
    """The signals drawn, one panel each."""
    names = source.channel_names
    if choice == "all":
        return [Signal(name, lambda frames, c=c: frames[:, c]) for c, name in enumerate(names)]
    if choice == "mix":
        return [Signal("mix", mean_of)]
    if choice in ("left", "right"):
        c = stereo_pair(source)[choice == "right"]
        return [Signal(choice, lambda frames: frames[:, c])]
    if choice in ("mid", "side"):
        stereo_pair(source)
        sign = 1 if choice == "mid" else -1
        label = "mid (L+R)/2" if choice == "mid" else "side (L-R)/2"
        return [Signal(label, lambda frames: half_of(frames[:, 0], sign * frames[:, 1]))]
    number = int(choice)
    if number > source.channels:
        raise UsageError(f"{source.path} has {channels(source.channels)}: no channel {number}")
    return [Signal(names[number - 1], lambda frames: frames[:, number - 1])]


def mean_of(frames):
    return np.rint(frames.mean(axis=1)).astype(np.int16)


def half_of(a, b):
    return np.rint((a.astype(np.int32) + b) / 2).astype(np.int16)


def request_of(args, source):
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
    return Request(channel_signals(args.channel or "all", source), args.band or "full",
                   args.gain or 0.0, args.start, args.stop, PLOT_WIDTH, args.range_db,
                   args.ceiling_db)


def default_title(source, spectrum):
    top = spectrum.top_frequency()
    low = spectrum.ceiling_db - spectrum.range_db
    scale = f"{low:g} to {spectrum.ceiling_db:g} dBFS"
    channels = {1: "mono", 2: "stereo"}.get(source.channels, f"{source.channels} channels")
    if source.kind == "image":
        channels = "image"
    return (f"{os.path.basename(source.path)}  ·  {source.rate:g} Hz, {channels}  ·  "
            f"0–{top:g} Hz  ·  {scale}")


def same_file(a, b):
    """Whether two names are one regular file (a device or FIFO may well
    be named twice)."""
    try:
        return os.path.isfile(a) and os.path.samefile(a, b)
    except OSError:
        return False


def find_converter(candidates):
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


def picture_target(path):
    """OUT's target, refused before any work where it cannot take a
    picture (or is named for a format that is not written)."""
    target = files.target_of(path)
    render.picture_format(path, target.kind != "file")
    return target


def picture_source(args):
    """AUDIO opened for one picture: streamed where its length need not be
    known before its first frame is converted."""
    shown = Request([], start=args.start, stop=args.stop, width=PLOT_WIDTH)
    return open_source(args.audio, args.rate,
                       known_length=lambda frames, rate: needs_length(shown, rate, frames))


def check_positionals(args):
    """The names given without options, as the mode needs them."""
    if args.report_only:
        if args.compare is not None:
            raise UsageError("--report-only reports on recordings alone, not with --compare")
        args.paths = [path for path in [args.audio, args.output] + args.more if path]
        if "-" in args.paths and len(args.paths) > 1:
            raise UsageError("--report-only reads files: standard input only alone")
        return
    if args.more:
        raise UsageError(f"one AUDIO and one OUT.png at most: {args.more[0]} is one too many "
                         "(--report-only takes many)")
    if args.fail_if and args.report is None:
        raise UsageError("--fail-if belongs to --report or --report-only")
    if args.fail_if and args.compare is not None:
        raise UsageError("--fail-if belongs to the band-limit report, not --compare")
    if args.output is None and (args.report is None or args.compare is not None):
        raise UsageError("OUT.png is needed (or --report FILE.json alone for the band-limit "
                         "report)")


def run(args, converters):
    check_single_view(args)
    if args.audio != "-" and same_file(args.audio, args.output):
        raise UsageError(f"{args.output} is AUDIO itself")
    if page.is_page(args.output):
        return run_page(args, converters)
    target = picture_target(args.output)
    source = picture_source(args)
    try:
        request = request_of(args, source)
        if source.kind == "image":
            spectrum = image_spectrum(source.path, source.rate, request)
        else:
            spectrum = convert(source.frames, source.rate, request,
                               find_converter(converters), source.estimated_frames)
    finally:
        source.close()
    title = args.title if args.title is not None else default_title(source, spectrum)
    image = render.picture(spectrum, title, args.colormap)
    files.write_whole([(target, render.writer(image, args.output, target.kind != "file"))])
    say_reduction(source)
    if spectrum.clipped:
        note(f"--gain {request.gain_db:+g} dB clipped {spectrum.clipped} of "
             f"{spectrum.samples * len(request.signals)} samples")
    return spectrum


def run_page(args, converters):
    """The interactive page of one recording: every row of each signal."""
    target = files.target_of(args.output)
    source = open_source(args.audio, args.rate, known_length=True)
    try:
        page.check_source(source.kind, args.audio)
        request = request_of(args, source)
        keeper, clipped = page.single_levels(source.frames, source.frames.length, source.rate,
                                             request, find_converter(converters))
    finally:
        source.close()
    name = os.path.basename(source.path)
    kind = {1: "mono", 2: "stereo"}.get(source.channels, f"{source.channels} channels")
    title = args.title if args.title is not None else f"{name}  ·  {source.rate:g} Hz, {kind}"
    shown = page.single_page(keeper, source.rate, request, title, name, args.colormap)
    files.write_whole([(target, page.writer(shown))])
    say_reduction(source)
    if clipped:
        note(f"--gain {request.gain_db:+g} dB clipped {clipped} of "
             f"{source.frames.length * len(request.signals)} samples")
    return shown


def say_reduction(source):
    """The line saying that a recording's samples were reduced to 16 bits,
    and how many of them clipped."""
    line = source.notice()
    if line:
        note(line)


def note(text):
    """A line on standard error; nothing if it cannot take it."""
    if sys.stderr is None:
        return
    try:
        print(f"{PROGRAM}: {text}", file=sys.stderr, flush=True)
    except OSError:
        pass


def check_compare_paths(args):
    if args.compare == "-" and args.audio == "-":
        raise UsageError("standard input can be REFERENCE or AUDIO, not both")
    return output_targets({"REFERENCE": args.compare, "AUDIO": args.audio}, args.output,
                          args.report)


def output_targets(inputs, output, report):
    """The targets of OUT (a picture or a page), where given, and of
    --report, where given, refused before any work where they name an input
    (`inputs`: each one's name in the message, and its path) or each other."""
    for name, path in inputs.items():
        for given in filter(None, (output, report)):
            if path != "-" and same_file(path, given):
                raise UsageError(f"{given} is {name} itself")
    if report == output == files.STDOUT:
        raise UsageError("OUT.png and --report cannot both be standard output")
    if report and output and same_file(report, output):
        raise UsageError(f"{report} is also OUT.png")
    targets = []
    if output:
        targets.append(files.target_of(output) if page.is_page(output)
                       else picture_target(output))
    if report:
        targets.append(files.target_of(report))
    return targets


def channels(count):
    return "1 channel" if count == 1 else f"{count} channels"


def comparable_request(args, reference, audio):
    """What to compare: the channels both recordings have."""
    choice = args.channel or "all"
    if choice == "all" and reference.channels != audio.channels:
        raise InputError(f"{reference.path} has {channels(reference.channels)} and "
                         f"{audio.path} has {channels(audio.channels)}: choose comparable "
                         "ones with --channel (mix, or a channel both have)")
    channel_signals(choice, audio)  # refuses a channel that AUDIO lacks
    return request_of(args, reference)


def alignment_of(args, reference, audio):
    from . import compare, measures  # a comparison's own: one picture starts without them
    if args.delay != "auto":
        estimate = measures.DelayEstimate.given(args.delay)
    else:
        with worker_pool() as pool:
            estimate = compare.estimate(reference.frames, audio.frames, reference.rate,
                                        args.max_delay, pool)
    alignment = compare.align(len(reference.frames), len(audio.frames), estimate)
    if alignment.count <= 0:
        raise InputError(f"with a delay of {alignment.delay} samples, {audio.path} and "
                         f"{reference.path} have no samples in common")
    return alignment


def recording(path, args, resample_to=None):
    source = open_source(path, args.rate, resample_to, known_length=True)
    if source.kind == "image":
        source.close()
        raise UsageError(f"{path} is an image: --compare needs the recordings")
    return source


def compare_title(comparison, reference):
    names = [os.path.basename(path) for path in comparison.paths]
    delay = comparison.alignment.delay
    return (f"{names[1]} against {names[0]}  ·  {reference.rate:g} Hz  ·  "
            f"delay {delay} samples  ·  difference AUDIO − REFERENCE")


def check_single_view(args):
    for given, name in ((args.delay != "auto", "--delay"),
                        (args.max_delay is not None, "--max-delay"),
                        (args.difference_range, "--difference-range")):
        if given:
            raise UsageError(f"{name} belongs to --compare REFERENCE")


def run_compare(args, converters):
    from . import compare, measures  # a comparison's own: one picture starts without them
    targets = check_compare_paths(args)
    # Standard output carries the picture or the report: the text goes to
    # standard error instead.
    text = sys.stderr if files.STDOUT in (args.output, args.report) else sys.stdout
    text = text or open(os.devnull, "w")  # a closed stream takes nothing
    reference = recording(args.compare, args)
    audio = None
    try:
        audio = recording(args.audio, args, reference.rate)
        if audio.resampled_from is not None:
            note(f"{args.audio}: resampled from {audio.resampled_from:g} Hz to "
                 f"{reference.rate:g} Hz by {find_decoder()}, REFERENCE's rate")
        request = comparable_request(args, reference, audio)
        program = find_converter(converters)
        alignment = alignment_of(args, reference, audio)
        say(measures.delay_line(alignment.estimate, reference.rate), text)
        keeper = None
        if page.is_page(args.output):
            request = dataclasses.replace(request, width=1)  # no picture's columns
            keeper = page.comparison_keeper(request, reference.rate, alignment.reference_start,
                                            alignment.count, len(request.signals))
        comparison = compare.compare(reference.frames, audio.frames, reference.rate, alignment,
                                     request, program, (reference.path, audio.path), keeper)
    finally:
        reference.close()
        if audio is not None:
            audio.close()
    title = args.title if args.title is not None else compare_title(comparison, reference)
    difference_db = args.difference_range or DIFFERENCE_RANGE_DB
    summary = measures.summary(comparison.report)
    if keeper is not None:
        shown = page.comparison_page(keeper, comparison, request, title,
                                     render.comparison_names(comparison), args.colormap,
                                     difference_db, summary)
        output = page.writer(shown)
    else:
        picture = render.comparison_picture(comparison, title, args.colormap, difference_db)
        output = render.writer(picture, args.output, targets[0].kind != "file")
    # The summary first: a run that cannot print it writes nothing.
    say("\n".join(summary), text)
    outputs = [(targets[0], output)]
    if args.report:
        outputs.append((targets[1], measures.report_writer(comparison.report)))
    files.write_whole(outputs)
    say_reduction(reference)
    say_reduction(audio)
    if comparison.reference.clipped:
        note(f"--gain {request.gain_db:+g} dB clipped {comparison.reference.clipped} of "
             f"{2 * alignment.count * len(request.signals)} samples")
    return comparison


def main(argv, converters):
    """Runs the command line; returns the exit status. `converters`: where
    the converter may be, in order (else mdctgram on the PATH). SIGINT,
    SIGTERM and SIGHUP end the run and this process by that signal."""
    if isinstance(converters, str):
        converters = [converters]
    # Options may stand between the names: AUDIO --channel mix OUT.png.
    args = parser().parse_intermixed_args(argv)  # wrong usage: status 2, with the reason
    processes.keep_freed_memory()
    with processes.StopSignals():
        try:
            return status_of(args, list(converters))
        except processes.Interrupted as stop:
            note(f"interrupted by {signal.Signals(stop.number).name}: nothing written")
            processes.end_by_signal(stop.number)
            return 128 + stop.number


def status_of(args, converters):
    """Runs the command; its exit status, with one line for a failure."""
    try:
        check_positionals(args)
        if args.report_only:
            return run_batch(args, converters)
        if args.compare is not None:
            run_compare(args, converters)
        elif args.report is not None:
            return run_report(args, converters)
        else:
            run(args, converters)
    except UsageError as error:
        note(str(error))
        return 2
    except InputError as error:
        note(str(error))
        return 1
    except BrokenPipeError:
        # Standard output's reader has gone (`| head`): end as quietly as a
        # program killed by SIGPIPE, and write nothing more there.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + 13
    except OSError as error:
        note(os_error_line(error))
        return 1
    except MemoryError:
        note("out of memory")
        return 1
    except Exception as error:  # a fault of this program: still one line
        note(f"unexpected failure ({type(error).__name__}): {error}")
        return 1
    return 0


def os_error_line(error):
    """One line for an OSError: the file it names and the reason."""
    reason = error.strerror or str(error)
    return f"{error.filename}: {reason}" if error.filename else reason


def say(lines, stream):
    """Prints text lines on `stream`; a failure names it."""
    try:
        print(lines, file=stream, flush=True)
    except BrokenPipeError:
        raise
    except OSError as error:
        name = "standard output" if stream is sys.stdout else "standard error"
        raise InputError(f"cannot write to {name}: {error.strerror or error}") from None


def report_source(path, args):
    source = open_source(path, args.rate, known_length=True)
    if source.kind == "image":
        source.close()
        raise UsageError(f"{path} is an image: the band-limit report needs the recording")
    return source


def report_of(path, args, program, width=1):
    """The band-limit report of one recording (and its picture's cells,
    `width` columns)."""
    from . import reporting  # the report's own: one picture starts without it
    source = report_source(path, args)
    try:
        request = request_of(args, source)
        request.width = width
        with_side = (args.channel or "all") == "all" and source.channels == 2
        analysis = reporting.analyse(source, request, program, with_side, width > 1)
    finally:
        source.close()
    return analysis, source


def run_report(args, converters):
    """The band-limit report of AUDIO, with its picture where OUT.png is
    given; status 3 where --fail-if's verdict is found."""
    from . import reporting
    check_single_view(args)
    if args.output and page.is_page(args.output):
        raise UsageError(f"{args.output}: the band-limit report draws a picture (OUT.png), "
                         "not a page")
    targets = output_targets({args.audio: args.audio}, args.output, args.report)
    text = sys.stderr if files.STDOUT in (args.output, args.report) else sys.stdout
    text = text or open(os.devnull, "w")
    analysis, source = report_of(args.audio, args, find_converter(converters),
                                 PLOT_WIDTH if args.output else 1)
    say("\n".join(reporting.text_lines(analysis.report)), text)
    outputs = []
    if args.output:
        title = args.title if args.title is not None else default_title(source,
                                                                        analysis.spectrum)
        image = render.picture(analysis.spectrum, title, args.colormap)
        reporting.mark_cutoffs(image, analysis.spectrum, analysis.report)
        outputs.append((targets[0], render.writer(image, args.output,
                                                  targets[0].kind != "file")))
    outputs.append((targets[-1], report_writer(analysis.report)))
    files.write_whole(outputs)
    say_reduction(source)
    return reporting.batch_status([analysis.report], args.fail_if)


def report_writer(report):
    from . import measures
    return measures.report_writer(report)


def run_batch(args, converters):
    """--report-only: one line per recording; status 1 where any failed,
    else 3 where --fail-if's verdict is found."""
    from . import reporting
    check_single_view(args)
    targets = output_targets({path: path for path in args.paths}, None, args.report)
    program = find_converter(converters)
    stdout = sys.stdout or open(os.devnull, "w")
    out = sys.stderr if args.report == files.STDOUT else stdout

    def analyser(path):
        return report_of(path, args, program)[0].report

    reports = reporting.run_batch(args.paths, analyser, lambda line: say(line, out), note)
    if args.report:
        files.write_whole([(targets[-1], report_writer(reports))])
    return reporting.batch_status(reports, args.fail_if)
