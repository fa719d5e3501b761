"""Measures: the numbers a run gives besides its picture or page, each
behind one interface.

A measure is made for one run from its Context (the rate, the signals
drawn, the recordings' paths and channels, a comparison's alignment). It
declares the signals it needs besides those drawn (`extra_signals`, such
as a stereo recording's side signal, measured but not drawn) and the rows
it reads (`stride`: every stride-th frame, or rows of any stride that
divides it). It takes the converter's rows segment by segment (`add`):
each Segment holds every signal of every recording of one stretch of
frames together, so a measure may use two channels, or two recordings, at
once; segments come in any order, from several threads. A measure that
reads one signal at a time says so (`together` False): it may then be
handed each signal's rows alone, as soon as they are made, and they are
freed sooner (a comparison's rows are tens of megabytes a segment). A measure that
works on the samples rather than the rows (the delay) does so in
`before` and takes no rows (`takes_rows` False); its lines are said as
soon as it is done, before the conversion. One that watches the samples
as the conversion reads them (the depth) takes no rows either: it starts
watching when it is made.

When the rows are all in, `report` gives the measure's part of the JSON
report (its keys, in order: the parts are joined in the order the measures
are attached) and `lines` its lines of text for standard output.

The measures each mode attaches are listed in ATTACHED, in order. Adding
a measure: a module here with a Measure subclass, one line in ATTACHED,
its description in the manual page and its tests.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Callable, ClassVar, Optional, Sequence

from ..conversion import FrameSource, Segment, Signal

Report = dict[str, Any]
__all__ = ["Context", "Measure", "Report", "Segment", "attached", "joined_report", "json_writer",
           "signals_of", "stride_of"]


@dataclass
class Context:
    """What a measure is made from: the run it belongs to."""
    rate: float
    signals: Sequence[Signal]  # those drawn, in order
    paths: Sequence[str]  # the recordings', REFERENCE first
    channels: int = 1  # the (first) recording's
    choice: str = "all"  # --channel
    recordings: Sequence[FrameSource] = ()  # for measures made before the rows
    given_delay: Optional[int] = None  # --delay N
    max_delay_s: Optional[float] = None
    compared_samples: int = 0  # a comparison's, once aligned
    delay: Any = None  # a comparison's delay.DelayEstimate, once found
    extra: dict[str, Any] = field(default_factory=dict)  # "source": the recording's Source


class Measure:
    """One measure of one run (see the module's description)."""
    takes_rows: ClassVar[bool] = True
    stride: ClassVar[int] = 1
    together: ClassVar[bool] = True  # needs every signal of a segment at once

    def __init__(self, context: Context) -> None:
        self.context = context

    def extra_signals(self) -> Sequence[Signal]:
        """Signals measured besides those drawn."""
        return ()

    def before(self) -> None:
        """Measures the recordings' samples, before any row is made."""

    def add(self, segment: Segment) -> None:
        """Takes one segment's rows (from any thread)."""

    def report(self) -> Report:
        """Its part of the JSON report."""
        return {}

    def lines(self) -> list[str]:
        """Its lines of text."""
        return []


Factory = Callable[[Context], Measure]


def signals_of(drawn: Sequence[Signal], measures: Sequence[Measure]) -> list[Signal]:
    """The signals converted: those drawn, then each measure's own (once
    each, by name)."""
    signals = list(drawn)
    for measure in measures:
        for signal in measure.extra_signals():
            if all(signal.name != each.name for each in signals):
                signals.append(signal)
    return signals


def stride_of(measures: Sequence[Measure]) -> int:
    """The stride of the rows every measure can take (1: every row)."""
    strides = [measure.stride for measure in measures if measure.takes_rows]
    return min(strides) if strides and all(s % min(strides) == 0 for s in strides) else 1


def joined_report(measures: Sequence[Measure]) -> Report:
    """The measures' parts of the report, in order."""
    report: Report = {}
    for measure in measures:
        report.update(measure.report())
    return report


def json_writer(report: Any) -> Callable[[BinaryIO], None]:
    """A function writing a report as JSON to a binary file."""
    def write(out: BinaryIO) -> None:
        out.write(json.dumps(report, indent=1).encode("utf-8") + b"\n")

    return write


# The measures, each defined against the interface above.
from . import band_limit, comparison, delay, depth  # noqa: E402

# The measures each mode attaches, in order.
ATTACHED: dict[str, list[Factory]] = {
    "comparison": [delay.Delay, comparison.Comparison],
    "band-limit": [band_limit.BandLimitReport, depth.Depth],
}


def attached(mode: str, context: Context) -> list[Measure]:
    """The measures `mode` attaches, made for one run."""
    return [factory(context) for factory in ATTACHED[mode]]
