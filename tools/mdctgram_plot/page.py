"""One self-contained HTML page to zoom down to single frames and read every
cell: the page's script and style (view/) with the deep levels of every
signal embedded.

Each signal's rows are kept as deep levels, not colours: the page turns
them into dBFS with the constants of levels.py (given to it as data) and
colours them with the PNG's maps (colormaps.py, given as tables) as it
draws, so range, ceiling and map change at once. A signal's levels travel
as two byte planes (low bytes, then high bytes) compressed by zlib and
written in base64; the page inflates them with the browser's own
DecompressionStream.

A recording keeps every frame while its signals hold at most KEPT_ROWS rows
together (five minutes of stereo at 48 kHz, ten of mono); past that, each
row kept is the loudest cell of each coefficient over a block of 2, 4, ...
frames, and the page says so. Every coefficient is always kept.

Before the levels, each signal's overview: the loudest and the quietest
cell of each group of 2^a frames x 2^b coefficients, about a screen's
worth (OVERVIEW_ROWS x OVERVIEW_BINS), so that the page draws the whole
recording and reads it out (exactly, for the groups it names) long before
the browser has read the levels themselves.
"""

import base64
import html
import json
import os
import re
import zlib
from dataclasses import dataclass, field, replace
from typing import (TYPE_CHECKING, Any, BinaryIO, Callable, Dict, Iterator, List, Optional,
                    Sequence, Tuple)

import numpy as np
import numpy.typing as npt

from . import colormaps, levels, render
from .conversion import FrameSource, Request, Run, plan
from .errors import InputError
from .geometry import COEFFICIENTS, HALF_FRAME, HOP, LEVEL_OF_ONE, SILENT_LEVEL

Array = npt.NDArray[Any]  # numbers of any kind

if TYPE_CHECKING:  # a comparison's own: one page starts without it
    from .aligned import Compared

KEPT_ROWS = 2 * 36000  # rows of all of one recording's signals kept frame by frame
ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "view")
CHUNK_CHARACTERS = 1 << 20  # base64 characters per script element
COMPRESSION = 6
OVERVIEW_ROWS = 2048  # an overview's groups of frames at most
OVERVIEW_BIN_SHIFT = 2  # coefficients per group of an overview: 2^2


def block_for(rows: int, signals: int, segment_rows: int) -> int:
    """Frames per row kept: 1, or the smallest power of two that brings the
    signals' rows within KEPT_ROWS (at most a segment's rows, so that every
    segment holds whole blocks)."""
    block = 1
    while signals * -(-rows // block) > KEPT_ROWS:
        block *= 2
    if block > segment_rows:
        raise InputError(f"too long for one page: {rows} frames per signal")
    return block


def reduced_note(output: str, block: int, serve_command: str) -> Optional[str]:
    """The line a page written with fewer rows than frames says, naming
    the command that shows every frame; None for a page of every frame."""
    if block == 1:
        return None
    return (f"{output}: each row is the loudest of {block} frames (a page keeps every frame "
            f"up to five minutes of stereo); {serve_command} shows every frame")


@dataclass
class Keeper:
    """Every converted row of each signal of each recording, or the loudest
    of each block of `block` frames, collected as the segments come (in any
    order) from frames first_row on."""
    recordings: int
    signals: int
    first_row: int
    block: int
    parts: List[List[Dict[int, Array]]] = field(default_factory=list)

    def __post_init__(self) -> None:
        self.parts = [[{} for _ in range(self.signals)] for _ in range(self.recordings)]

    def __call__(self, signal: int, first_row: int, rows: List[Array]) -> None:
        """Keeps one signal's rows of every recording from frame first_row on."""
        for recording, each in enumerate(rows):
            self.parts[recording][signal][first_row] = self.reduced(each)

    def reduced(self, rows: Array) -> Array:
        if self.block == 1:
            return rows.copy()  # the converter's output is unmapped once it ends
        whole = -(-len(rows) // self.block) * self.block
        padded = np.zeros((whole, rows.shape[1]), dtype=np.uint16)  # silence: never the loudest
        padded[:len(rows)] = rows
        loudest: Array = padded.reshape(-1, self.block, rows.shape[1]).max(axis=1)
        return loudest

    def levels(self, recording: int, signal: int) -> List[Array]:
        """A signal's rows kept, in order (rows x COEFFICIENTS, uint16), in
        the parts the segments gave."""
        parts = self.parts[recording][signal]
        return [parts[first] for first in sorted(parts)]


def single_levels(frames: FrameSource, length: int, rate: float, request: Request,
                  program: str) -> Tuple[Keeper, int]:
    """Every row of each signal of one recording of `length` sample frames
    (within --from and --to), and the samples the gain clipped."""
    narrow = replace(request, width=1)  # the Run's own columns go unused
    planned = plan(narrow, rate, length)
    first_row, axis = planned.first_row, planned.axis
    keeper = Keeper(1, len(request.signals), first_row,
                    block_for(axis.end - first_row, len(request.signals),
                              request.segment_rows))
    clipped = Run([frames], narrow, axis, first_row, axis.end, program,
                  each_signal=keeper).run()
    return keeper, clipped


def planes(parts: List[Array]) -> Iterator[bytes]:
    """The low bytes of every level of `parts`, in order, then the high bytes."""
    for byte in (0, 1):
        for part in parts:
            yield part.reshape(-1).astype("<u2", copy=False).view(np.uint8)[byte::2].tobytes()


def encoded(parts: List[Array], characters: int = CHUNK_CHARACTERS) -> Iterator[str]:
    """A signal's levels as the page reads them: its byte planes compressed
    by zlib, in base64 pieces of at most `characters`, each one whole (made
    from a multiple of 3 bytes), so that each decodes on its own."""
    compressor = zlib.compressobj(COMPRESSION)
    pending = bytearray()
    raw = characters // 4 * 3
    for plane in planes(parts):
        pending += compressor.compress(plane)
        while len(pending) >= raw:
            yield base64.b64encode(pending[:raw]).decode("ascii")
            del pending[:raw]
    pending += compressor.flush()
    for start in range(0, len(pending), raw):
        yield base64.b64encode(pending[start:start + raw]).decode("ascii")


def overview_shift(rows: int) -> int:
    """log2 of the rows per group of an overview of `rows` rows."""
    shift = 0
    while -(-rows // (1 << shift)) > OVERVIEW_ROWS:
        shift += 1
    return shift


def overview(parts: List[Array], row_shift: int) -> Tuple[Array, Array]:
    """The loudest and the quietest level of each group of 2^row_shift rows
    x 2^OVERVIEW_BIN_SHIFT coefficients (the last group of rows may be
    short: it is taken over the rows there are)."""
    group = 1 << row_shift
    bins = COEFFICIENTS >> OVERVIEW_BIN_SHIFT
    rows = sum(len(part) for part in parts)
    groups = -(-rows // group)
    loudest = np.zeros((groups, bins), dtype=np.uint16)
    quietest = np.full((groups, bins), 0xFFFF, dtype=np.uint16)
    at = 0
    for part in parts:
        for start in range(0, len(part), group):
            piece = part[start:start + group]  # a part may end inside a group
            row = (at + start) >> row_shift
            first = at + start - (row << row_shift)
            take = min(len(piece), group - first)
            for chunk, index in ((piece[:take], row), (piece[take:], row + 1)):
                if len(chunk) == 0:
                    continue
                cells = chunk.reshape(len(chunk), bins, -1)
                np.maximum(loudest[index], cells.max(axis=(0, 2)), out=loudest[index])
                np.minimum(quietest[index], cells.min(axis=(0, 2)), out=quietest[index])
        at += len(part)
    return loudest, quietest


@dataclass
class Pane:
    """One signal's levels on the page."""
    name: str
    channel: str
    recording: int  # 0: the recording (or REFERENCE), 1: AUDIO
    levels: List[Array]  # its rows in parts, in order

    @property
    def rows(self) -> int:
        return sum(len(part) for part in self.levels)


@dataclass
class Page:
    """Everything a page shows."""
    title: str
    name: str  # the recording's (the window's title)
    rate: float
    first_row: int
    block: int
    origin: int  # the time axis' sample of the recordings' first sample
    panes: List[Pane]
    request: Request
    colormap: str
    recordings: List[str]  # the recordings' short names
    comparison: Optional[Dict[str, Any]] = None  # the numbers, the summary and the low-passes
    difference_db: float = 30.0


def colour_tables() -> Dict[str, Any]:
    return {name: colormaps.lookup_table(name).reshape(-1).tolist()
            for name in colormaps.NAMES + [colormaps.DIFFERENCE]}


def meta_of(page: Page) -> Dict[str, Any]:
    """What the page's script needs besides the levels, as JSON."""
    frames = [pane.rows for pane in page.panes]
    return {
        "title": page.title,
        "rate": page.rate,
        "hop": HOP,
        "halfFrame": HALF_FRAME,
        "coefficients": COEFFICIENTS,
        "firstFrame": page.first_row,
        "block": page.block,
        "origin": page.origin,
        "rows": max(frames, default=0),
        "bandTop": COEFFICIENTS if page.request.band == "full" else COEFFICIENTS // 2,
        "level": {"ofOne": LEVEL_OF_ONE, "dbPerLevel": levels.DB_PER_LEVEL,
                  "fullScaleDb": levels.FULL_SCALE_DB, "silent": SILENT_LEVEL,
                  "gainDb": page.request.gain_db,
                  "roundingFloorDb": levels.ROUNDING_FLOOR_DB},
        "rangeDb": page.request.range_db,
        "ceilingDb": page.request.ceiling_db,
        "colormap": page.colormap,
        "colormaps": colour_tables(),
        "colormapNames": colormaps.NAMES,
        "difference": {"map": colormaps.DIFFERENCE, "rangeDb": page.difference_db,
                       "nearFloorDb": render.NEAR_FLOOR_DB, "neutral": render.SILENT},
        "digitalSilence": render.DIGITAL_SILENCE,
        "recordings": page.recordings,
        "panes": [{"name": pane.name, "channel": pane.channel, "recording": pane.recording,
                   "rows": pane.rows, "overviewRowShift": overview_shift(pane.rows)}
                  for pane in page.panes],
        "overviewBinShift": OVERVIEW_BIN_SHIFT,
        "comparison": page.comparison,
    }


# The page's script: view/'s modules joined in this order, each using only
# those before it (state.js: the metadata and the one state object).
VIEW_MODULES = ("state.js", "pyramid.js", "loading.js", "colours.js", "scales.js",
                "tiles.js", "drawing.js", "readout.js", "legend.js", "playback.js",
                "controls.js", "startup.js")
# The Worker's script, which the page starts from a string (WORKER_SCRIPT).
WORKER_MODULES = ("pyramid.js", "worker.js")


def asset(name: str) -> str:
    try:
        with open(os.path.join(ASSETS, name), encoding="utf-8") as file:
            return file.read()
    except OSError as error:
        raise InputError(f"{error.filename}: {error.strerror} (the page's own files are "
                         "missing)") from None


def page_script() -> str:
    """The page's script: the Worker's script as a string, then the
    modules."""
    worker = "\n".join(asset(name) for name in WORKER_MODULES)
    return "\n".join([f"const WORKER_SCRIPT = {json.dumps(worker)};\n"]
                     + [asset(name) for name in VIEW_MODULES])


def script_safe(text: str) -> str:
    """Text that cannot end the script element it sits in."""
    return text.replace("</", "<\\/")


def overview_elements(page: Page) -> Iterator[str]:
    """Each pane's overview: its loudest groups' levels, then its quietest."""
    for index, pane in enumerate(page.panes):
        shift = overview_shift(pane.rows)
        for text in encoded(list(overview(pane.levels, shift))):
            yield (f'<script type="application/octet-stream" class="overview" '
                   f'data-overview="{index}">{text}</script>\n')


def data_elements(page: Page) -> Iterator[str]:
    """Each pane's levels in script elements of CHUNK_CHARACTERS at most."""
    for index, pane in enumerate(page.panes):
        for text in encoded(pane.levels):
            yield (f'<script type="application/octet-stream" class="levels" data-pane="{index}">'
                   f'{text}</script>\n')


TOKEN = re.compile(r"@(TITLE|HEADING|STYLE|META|SCRIPT|OVERVIEW|LEVELS)@")


def pieces(page: Page) -> Iterator[str]:
    """The whole page, piece by piece: the template with each of its
    tokens replaced once (a title cannot bring in another)."""
    parts: Dict[str, Callable[[], Iterator[str]]] = {
        "TITLE": lambda: iter([html.escape(page.name)]),
        "HEADING": lambda: iter([html.escape(page.title)]),
        "STYLE": lambda: iter([asset("view.css")]),
        "META": lambda: iter([script_safe(json.dumps(meta_of(page), allow_nan=False))]),
        "SCRIPT": lambda: iter([script_safe(page_script())]),
        "OVERVIEW": lambda: overview_elements(page),
        "LEVELS": lambda: data_elements(page),
    }
    template = TOKEN.split(asset("page.html"))
    for index, text in enumerate(template):
        if index % 2:
            yield from parts[text]()
        else:
            yield text


def writer(page: Page) -> Callable[[BinaryIO], None]:
    def write(out: BinaryIO) -> None:
        for piece in pieces(page):
            out.write(piece.encode("utf-8"))
    return write


def single_page(keeper: Keeper, rate: float, request: Request, title: str, name: str,
                colormap: str) -> Page:
    panes = [Pane(signal.name, signal.name, 0, keeper.levels(0, index))
             for index, signal in enumerate(request.signals)]
    return Page(title, name, rate, keeper.first_row, keeper.block, 0, panes, request,
                colormap, [name])


def comparison_page(keeper: Keeper, compared: "Compared", numbers: Dict[str, Any],
                    request: Request, title: str, names: Sequence[str], colormap: str,
                    difference_db: float, summary: List[str]) -> Page:
    """A comparison's page: per channel REFERENCE's and AUDIO's levels; the
    difference is the page's own. `numbers`: the comparison's report."""
    panes = []
    for index, signal in enumerate(request.signals):
        for recording in (0, 1):
            panes.append(Pane(names[recording], signal.name, recording,
                              keeper.levels(recording, index)))
    shown = {"summary": summary,
             "delay": compared.alignment.delay,
             "lowPassHz": {channel["name"]: channel["low_pass_hz"]
                           for channel in numbers["channels"]}}
    return Page(title, os.path.basename(compared.paths[1]), compared.reference.rate,
                keeper.first_row, keeper.block, compared.alignment.reference_start, panes,
                request, colormap, list(names), shown, difference_db)


def comparison_keeper(request: Request, rate: float, origin: int, count: int,
                      signals: int) -> Keeper:
    """The keeper of a comparison's rows, over the frames aligned.convert_aligned
    converts: `count` samples from `origin` on."""
    planned = plan(request, rate, count, origin)
    return Keeper(2, signals, planned.first_row,
                  block_for(planned.axis.end - planned.first_row, signals, request.segment_rows))


def served_page(page: Page, served: Dict[str, Any]) -> bytes:
    """The page mdctgram-plot --serve serves: the template, its style and
    script, the metadata with `served` (server.py), and no levels: the
    page asks the server for them."""
    parts = {"TITLE": html.escape(page.name), "HEADING": html.escape(page.title),
             "STYLE": asset("view.css"),
             "META": script_safe(json.dumps(dict(meta_of(page), served=served),
                                            allow_nan=False)),
             "SCRIPT": script_safe(page_script()), "OVERVIEW": "", "LEVELS": ""}
    template = TOKEN.split(asset("page.html"))
    return "".join(parts[text] if index % 2 else text
                   for index, text in enumerate(template)).encode("utf-8")
