"""The command line of mdctgram-plot: its options, their checks, and the
exit status of a run (pipeline.py runs it)."""

import argparse
import os
import signal
import sys
from typing import Any, Optional, Sequence, Union

import numpy as np

from . import colormaps, levels, pipeline, processes
from .errors import UsageError, failure_line
from .pipeline import PROGRAM, note
from .signals import CHANNELS

DESCRIPTION = ("Writes a labelled spectrogram of a recording as a PNG: every row made by "
               "mdctgram, 0 to half the sampling rate, levels in dBFS.")
EPILOG = """AUDIO is any file ffmpeg (or sox) decodes; raw signed 16-bit little-endian
mono samples (a .raw, .pcm or .s16 file, or - for standard input) with --rate; or
an image mdctgram made (.tga) with --rate. With --compare REFERENCE, three
panels per channel: REFERENCE, AUDIO and AUDIO minus REFERENCE in dB, after
aligning them; the numbers behind it go to standard output. See
mdctgram-plot(1)."""


def _channel_choice(text: str) -> str:
    if text in CHANNELS or (text.isdigit() and int(text) >= 1):
        return text
    raise argparse.ArgumentTypeError(f"{text!r} is none of {', '.join(CHANNELS)} or a "
                                     "channel number from 1")


def positive(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"{text} is not positive")
    return value


def seconds(text: str) -> float:
    value = float(text)
    if not value >= 0:
        raise argparse.ArgumentTypeError(f"{text} is not a time from 0 on")
    return value


def _delay_choice(text: str) -> Union[str, int]:
    if text == "auto":
        return text
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is neither auto nor a whole number of "
                                         "samples") from None


def finite(text: str) -> float:
    value = float(text)
    if not np.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text} is not a number of dB")
    return value


class Retired(argparse.Action):
    """An option that is no more: a usage error naming what replaced it."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: Optional[str] = None) -> None:
        parser.error(f"{option_string} is retired: every level is shown; choose the colour "
                     "bar with --range DB (default 120) and --ceiling DBFS (default 0)")


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG)
    p.add_argument("audio", metavar="AUDIO")
    p.add_argument("output", metavar="OUT.png", nargs="?",
                   help="the picture (.png, .jpg, .tif, .bmp; optional with --report; with "
                        "--report-only, one more AUDIO), or OUT.html: an interactive page to "
                        "zoom down to single frames and read every cell")
    p.add_argument("more", metavar="AUDIO", nargs="*", help=argparse.SUPPRESS)
    p.add_argument("--channel", type=_channel_choice, default=None,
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
    serving = p.add_argument_group("serving the page")
    serving.add_argument("--serve", action="store_true",
                         help="serve the interactive page of AUDIO (or, with --compare, of "
                              "both) from this machine: every frame of a recording of any "
                              "length, and its sound; prints the page's address and runs "
                              "until interrupted")
    serving.add_argument("--open", action="store_true",
                         help="with --serve, open the page in the web browser")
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
    comparing.add_argument("--delay", type=_delay_choice, default="auto", metavar="auto|N",
                           help="AUDIO's delay in samples against REFERENCE (default auto: "
                                "found by cross-correlation, within --max-delay)")
    comparing.add_argument("--max-delay", type=positive, metavar="S",
                           help="the automatic delay's reach either way in seconds (default "
                                "5)")
    comparing.add_argument("--difference-range", type=positive, metavar="DB",
                           help="the difference colour scale's reach either way (default 30)")
    return p


def _check_positionals(args: argparse.Namespace) -> None:
    """The names given without options, as the mode needs them."""
    if args.open and not args.serve:
        raise UsageError("--open belongs to --serve")
    if args.serve:
        if args.report_only or args.fail_if:
            raise UsageError("--serve shows recordings; the band-limit report is not served")
        if args.output is not None or args.more:
            name = args.output if args.output is not None else args.more[0]
            raise UsageError(f"{name}: --serve takes AUDIO alone (and --compare REFERENCE), "
                             "and writes nothing")
        return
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


def main(argv: Sequence[str], converters: Union[str, Sequence[str]]) -> int:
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
            return _status_of(args, list(converters))
        except processes.Interrupted as stop:
            name = signal.Signals(stop.number).name
            note(f"stopped by {name}" if args.serve else f"interrupted by {name}: nothing written")
            processes.end_by_signal(stop.number)
            return 128 + stop.number


def _status_of(args: argparse.Namespace, converters: list[str]) -> int:
    """Runs the command; its exit status, with one line for a failure."""
    try:
        _check_positionals(args)
        return pipeline.run(args, converters)
    except BrokenPipeError:
        # Standard output's reader has gone (`| head`): end as quietly as a
        # program killed by SIGPIPE, and write nothing more there.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + 13
    except Exception as error:  # a fault of this program too: still one line
        note(failure_line(error) or "")
        return 2 if isinstance(error, UsageError) else 1


