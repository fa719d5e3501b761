"""The picture: one panel per signal on one time axis, frequency upwards, a
colour bar in dBFS, and the labels that say what is shown."""

from __future__ import annotations

import functools
import math
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, BinaryIO, Callable, Optional

import numpy as np
import numpy.typing as npt
from PIL import Image, ImageDraw, ImageFont

from . import colormaps, files, levels
from .axes import Axis
from .conversion import Spectrum, worker_pool
from .geometry import SILENT_LEVEL

if TYPE_CHECKING:  # a comparison's own: one picture starts without it
    from .aligned import Compared

Array = npt.NDArray[Any]  # numbers of any kind
Colour = tuple[int, int, int]
Font = Any  # Pillow's fonts: TrueType, or its own bitmap font

FONT_PATHS = ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
              "/usr/share/fonts/TTF/DejaVuSans.ttf",
              "/usr/local/share/fonts/DejaVuSans.ttf")
FONT_SIZE = 13
TITLE_SIZE = 15
LEFT = 70  # room for the frequency labels
RIGHT = 96  # the colour bar and its labels
TOP = 40  # the title
BOTTOM = 46  # the time labels
GAP = 10  # between panels
BAR_WIDTH = 16
PLOT_HEIGHT = 680  # the panels together, gaps aside
MIN_PANEL_HEIGHT = 120
TICK = 5
BACKGROUND = (255, 255, 255)
INK = (20, 20, 20)
GRID_LABEL_SPACING = 36  # pixels between frequency labels at least
TIME_LABEL_SPACING = 90
BAR_LABEL_SPACING = 16  # pixels between colour bar labels at least
SILENT = (160, 160, 160)  # difference pixels near the floor in both recordings
NEAR_FLOOR_DB = 10  # the bottom of the colour bar (or the 16-bit floor) and this much above
DIGITAL_SILENCE = (60, 96, 80)  # cells of exact zeros only: no colour of the bar
NICE_STEPS = (1, 2, 5)
TIME_STEPS = (0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900,
              1800, 3600)


@functools.lru_cache(maxsize=None)
def _font(size: int) -> Font:
    """The labels' font at `size` (loaded once per size)."""
    for path in FONT_PATHS:
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return ImageFont.load_default()


def prepare() -> None:
    """Loads what drawing and writing a picture need ahead of it: Pillow's
    writers of the picture formats and the labels' fonts."""
    Image.preinit()
    for size in (FONT_SIZE, FONT_SIZE - 1, TITLE_SIZE):
        _font(size)


def _nice_step(span: float, most: int) -> float:
    """The smallest 1-2-5 step that puts at most `most` ticks on `span`."""
    magnitude: float = 10 ** math.floor(math.log10(span / max(most, 1)))
    for factor in NICE_STEPS + (10,):
        if span / (factor * magnitude) <= most:
            return factor * magnitude
    return 10 * magnitude


def _ticks(low: float, high: float, step: float) -> list[float]:
    first = math.ceil(low / step - 1e-9) * step
    return [first + i * step for i in range(int((high - first) / step + 1e-9) + 1)]


def _frequency_label(hz: float, step: float) -> str:
    if step >= 1000 and hz:
        return f"{hz / 1000:g}k"
    return f"{hz:g}"


def _time_label(seconds: float, step: float, total: float) -> str:
    if total >= 120 and step >= 1:
        minutes, rest = divmod(round(seconds), 60)
        return f"{minutes}:{rest:02d}"
    decimals = max(0, -math.floor(math.log10(step) + 1e-9))
    return f"{seconds:.{decimals}f}"


def panel_height(count: int) -> int:
    return max(MIN_PANEL_HEIGHT, (PLOT_HEIGHT - GAP * (count - 1)) // count)


def colour_range(spectrum: Spectrum) -> tuple[float, float]:
    """The dBFS at the bottom and top of the colour bar."""
    return spectrum.ceiling_db - spectrum.range_db, spectrum.ceiling_db


def _signal_levels(spectrum: Spectrum, signal: int, height: int) -> Array:
    """One signal's deep level per pixel of a panel `height` pixels high
    (columns x rows, lowest frequency first): the loudest cell of each."""
    axis = spectrum.bin_axis(height)
    cells = spectrum.shown_levels(signal)
    if _tiles(axis, cells.shape[1]):  # one reduction over the row: twice as fast
        return np.maximum.reduceat(cells, axis.starts, axis=1)
    pixels = np.zeros((cells.shape[0], height), dtype=np.uint16)
    axis.reduce_into(pixels, cells, 0, axis=1)
    return pixels


def _tiles(axis: Axis, items: int) -> bool:
    """Whether the axis's pixels cover items 0 ... items - 1 in order, each
    one pixel's, every pixel some."""
    return bool(not axis.empty.any() and axis.starts[0] == 0 and axis.stops[-1] == items
                and np.array_equal(axis.starts[1:], axis.stops[:-1])
                and np.all(axis.stops > axis.starts))


def signal_decibels(spectrum: Spectrum, signal: int, height: int) -> Array:
    """One signal's dBFS per pixel (as signal_levels); -inf where every
    cell is digital silence."""
    return levels.db_of_level(_signal_levels(spectrum, signal, height), spectrum.gain_db)


def _colour_indices(low: float, high: float, gain_db: float) -> Array:
    """The colour table's index for every deep level (0 for silence, which
    is drawn apart)."""
    db = levels.db_of_level(np.arange(1 << 16), gain_db)
    with np.errstate(invalid="ignore"):
        index = np.rint(np.nan_to_num((db - low) / (high - low) * 255, neginf=0))
    return np.clip(index, 0, 255).astype(np.uint8)


def _coloured(db: Array, table: Array, low: float, high: float) -> Array:
    """An RGB image of dB values (columns x rows), highest frequency on top;
    digital silence (-inf) in a colour of its own."""
    with np.errstate(invalid="ignore"):
        index = np.clip(np.rint(np.nan_to_num((db - low) / (high - low) * 255, neginf=0)),
                        0, 255).astype(np.uint8)
    rgb: Array = table[index.T[::-1]]
    rgb[np.isneginf(db).T[::-1]] = DIGITAL_SILENCE
    return rgb


def _level_colours(table: Array, low: float, high: float, gain_db: float) -> Array:
    """The RGB colour of every deep level (65536 x 3): the same colours as
    _coloured() gives their decibels; digital silence in a colour of its own."""
    colours: Array = table[_colour_indices(low, high, gain_db)]
    colours[SILENT_LEVEL] = DIGITAL_SILENCE
    return colours


def _panel_pixels(spectrum: Spectrum, signal: int, height: int,
                  colours: Array) -> Image.Image:
    """A panel's RGB pixels: loudest cell per pixel, highest frequency on top,
    each looked up by level in `colours` (_level_colours)."""
    pixels = _signal_levels(spectrum, signal, height).T[::-1]
    return Image.fromarray(np.take(colours, pixels, axis=0), "RGB")


def _draw_frequency_axis(draw: ImageDraw.ImageDraw, spectrum: Spectrum, top: int, height: int,
                         small: Font) -> None:
    top_hz = spectrum.top_frequency()
    step = _nice_step(top_hz, height // GRID_LABEL_SPACING)
    for hz in _ticks(0, top_hz, step):
        y = top + height - 1 - round(hz / top_hz * (height - 1))
        draw.line([(LEFT - TICK, y), (LEFT - 1, y)], fill=INK)
        draw.text((LEFT - TICK - 3, y), _frequency_label(hz, step), font=small, fill=INK,
                  anchor="rm")


def _draw_time_axis(draw: ImageDraw.ImageDraw, axis: Axis, width: int, y: int,
                    small: Font) -> None:
    span = axis.high - axis.low
    most = max(2, width // TIME_LABEL_SPACING)
    step = next((s for s in TIME_STEPS if span / s <= most), _nice_step(span, most))
    # A tick within a column's width before the first column's left edge
    # (the first frame's centre, not 0 s, where columns are blocks of
    # frames) is drawn at that edge.
    for seconds in _ticks(axis.low - span / width, axis.high, step):
        x = max(LEFT, LEFT + round((seconds - axis.low) / span * width))
        if x > LEFT + width:
            continue
        draw.line([(x, y), (x, y + TICK)], fill=INK)
        draw.text((x, y + TICK + 2), _time_label(seconds, step, axis.high), font=small,
                  fill=INK, anchor="mt")
    unit = "time (m:s)" if axis.high >= 120 and step >= 1 else "time (s)"
    draw.text((LEFT + width // 2, y + TICK + 20), unit, font=small, fill=INK, anchor="mt")


@dataclass
class Bar:
    """A colour bar beside panels first ... last."""
    first: int
    last: int
    table: Array
    low: float
    high: float
    unit: str


def _bar_step(span: float, height: int) -> int:
    """dB between labels: 10, or 20 where they would crowd."""
    return 10 if span / 10 * BAR_LABEL_SPACING <= height else 20


def _draw_colour_bar(image: Image.Image, draw: ImageDraw.ImageDraw, bar: Bar, top: int,
                     height: int, small: Font) -> None:
    x = image.width - RIGHT + 18
    ramp = bar.table[np.linspace(255, 0, height).round().astype(np.uint8)]
    strip = Image.fromarray(np.repeat(ramp[:, None, :], BAR_WIDTH, axis=1), "RGB")
    image.paste(strip, (x, top))
    draw.rectangle((x - 1, top - 1, x + BAR_WIDTH, top + height), outline=INK)
    low, high = bar.low, bar.high
    for db in _ticks(low, high, _bar_step(high - low, height)):
        y = top + height - 1 - round((db - low) / (high - low) * (height - 1))
        draw.line([(x + BAR_WIDTH, y), (x + BAR_WIDTH + TICK, y)], fill=INK)
        label = f"{db:+g}" if low < 0 < high and bar.unit == "dB" and db else f"{db:g}"
        draw.text((x + BAR_WIDTH + TICK + 3, y), label, font=small, fill=INK, anchor="lm")
    _draw_vertical_text(image, bar.unit, image.width - 10, top + height // 2, small)


def _draw_vertical_text(image: Image.Image, text: str, x: int, y: int, small: Font) -> None:
    """`text` read bottom to top, centred on (x, y)."""
    left, upper, right, lower = small.getbbox(text)
    label = Image.new("RGB", (right - left + 2, lower - upper + 2), BACKGROUND)
    ImageDraw.Draw(label).text((1 - left, 1 - upper), text, font=small, fill=INK)
    label = label.rotate(90, expand=True)
    image.paste(label, (x - label.width // 2, y - label.height // 2))


def _draw_panel_name(draw: ImageDraw.ImageDraw, name: str, left: int, top: int,
                     small: Font) -> None:
    draw.text((left + 6, top + 4), name, font=small, fill=(255, 255, 255), stroke_width=2,
              stroke_fill=(0, 0, 0))


def picture(spectrum: Spectrum, title: str, colormap: str) -> Image.Image:
    """The whole picture of one recording as a Pillow image."""
    table = colormaps.lookup_table(colormap)
    count = len(spectrum.cells)
    height = panel_height(count)
    low, high = colour_range(spectrum)
    named = count > 1 or spectrum.cells[0].name not in ("mono", "image")
    colours = _level_colours(table, low, high, spectrum.gain_db)
    with worker_pool() as pool:  # numpy lets go of the interpreter as it reduces and looks up
        pixels = list(pool.map(lambda panel: _panel_pixels(spectrum, panel, height, colours),
                               range(count)))
    panels = [(each, spectrum.cells[panel].name if named else None)
              for panel, each in enumerate(pixels)]
    bars = [Bar(0, count - 1, table, low, high, "dBFS")]
    image = _compose(spectrum, panels, bars, title, height)
    _draw_key(image, ImageDraw.Draw(image), [(DIGITAL_SILENCE, "digital silence")])
    return image


def comparison_picture(compared: Compared, title: str, colormap: str,
                       difference_db: float) -> Image.Image:
    """Per channel the reference, the other recording and their difference
    (AUDIO minus REFERENCE, in dB), on one time axis."""
    reference, audio = compared.reference, compared.audio
    table = colormaps.lookup_table(colormap)
    difference_table = colormaps.lookup_table(colormaps.DIFFERENCE)
    count = len(reference.cells)
    height = panel_height(3 * count)
    low, high = colour_range(reference)
    names = comparison_names(compared)
    panels: list[tuple[Image.Image, Optional[str]]] = []
    bars: list[Bar] = []
    for panel in range(count):
        levels_db = [signal_decibels(spectrum, panel, height) for spectrum in (reference, audio)]
        channel = reference.cells[panel].name
        prefix = f"{channel}: " if count > 1 or channel != "mono" else ""
        panels += [(Image.fromarray(_coloured(db, table, low, high), "RGB"), prefix + name)
                   for db, name in zip(levels_db, names)]
        panels.append((difference_pixels(levels_db[0], levels_db[1], low, difference_db,
                                         difference_table),
                       f"{prefix}{names[1]} minus {names[0]}"))
        bars += [Bar(3 * panel, 3 * panel + 1, table, low, high, "dBFS"),
                 Bar(3 * panel + 2, 3 * panel + 2, difference_table, -difference_db,
                     difference_db, "dB")]
    image = _compose(reference, panels, bars, title, height)
    _draw_key(image, ImageDraw.Draw(image), [
        (DIGITAL_SILENCE, "digital silence"),
        (SILENT, f"both under {_near_floor_db(low):g} dBFS")])
    return image


def comparison_names(compared: Compared) -> list[str]:
    """Short names for the two recordings' panels."""
    names = [os.path.basename(path) for path in compared.paths]
    if names[0] == names[1]:
        return ["REFERENCE", "AUDIO"]
    return names


def _near_floor_db(low_db: float) -> float:
    """The level under which a pixel of both recordings shows no difference:
    NEAR_FLOOR_DB above the colour bar's bottom or the 16-bit floor, where
    the rounding noise's loudest cells lie."""
    return max(low_db, levels.ROUNDING_FLOOR_DB) + NEAR_FLOOR_DB


def difference_pixels(reference_db: Array, audio_db: Array, low_db: float, reach_db: float,
                      table: Array) -> Image.Image:
    """AUDIO's dB minus REFERENCE's per pixel on the diverging scale, each
    read no lower than the bottom of the colour bar; pixels near the floor
    in both are neutral, not a difference of noise."""
    difference = np.maximum(audio_db, low_db) - np.maximum(reference_db, low_db)
    rgb = _coloured(difference, table, -reach_db, reach_db)
    quiet = _near_floor_db(low_db)
    silent = (reference_db <= quiet) & (audio_db <= quiet)
    rgb[silent.T[::-1]] = SILENT
    return Image.fromarray(rgb, "RGB")


def _draw_key(image: Image.Image, draw: ImageDraw.ImageDraw,
              entries: list[tuple[Colour, str]]) -> None:
    """Colour swatches and their meanings at the right of the title line."""
    small = _font(FONT_SIZE - 1)
    x = image.width - 12
    for colour, meaning in reversed(entries):
        x -= round(small.getlength(meaning))
        draw.text((x, TOP // 2), meaning, font=small, fill=INK, anchor="lm")
        x -= 16
        draw.rectangle((x, TOP // 2 - 6, x + 11, TOP // 2 + 5), fill=colour, outline=INK)
        x -= 14


def _compose(spectrum: Spectrum, panels: list[tuple[Image.Image, Optional[str]]], bars: list[Bar],
             title: str, height: int) -> Image.Image:
    """Panels (pixels, name or None) of `height` rows stacked on one time
    axis, frequency axes on the left, colour bars on the right."""
    small = _font(FONT_SIZE)
    count = len(panels)
    width = panels[0][0].width
    plot_height = count * height + (count - 1) * GAP
    image = Image.new("RGB", (LEFT + width + RIGHT, TOP + plot_height + BOTTOM), BACKGROUND)
    draw = ImageDraw.Draw(image)
    for index, (pixels, name) in enumerate(panels):
        top = TOP + index * (height + GAP)
        image.paste(pixels, (LEFT, top))
        draw.rectangle((LEFT - 1, top - 1, LEFT + width, top + height), outline=INK)
        _draw_frequency_axis(draw, spectrum, top, height, small)
        if name:
            _draw_panel_name(draw, name, LEFT, top, small)
    for bar in bars:
        top = TOP + bar.first * (height + GAP)
        _draw_colour_bar(image, draw, bar, top, (bar.last - bar.first) * (height + GAP) + height,
                         small)
    draw.text((14, TOP + plot_height // 2), "Hz", font=small, fill=INK, anchor="mm")
    _draw_time_axis(draw, spectrum.time_axis, width, TOP + plot_height, small)
    draw.text((LEFT, TOP // 2), title, font=_font(TITLE_SIZE), fill=INK, anchor="lm")
    return image


def writer(image: Image.Image, path: str, streamed: bool) -> Callable[[BinaryIO], None]:
    """A function writing `image` to a binary file in the format `path`
    asks for."""
    name, options = files.picture_format(path, streamed)

    def write(out: BinaryIO) -> None:
        image.save(out, format=name, **options)

    return write


CUTOFF_MARK = (255, 255, 255)
CUTOFF_SHADOW = (0, 0, 0)


def mark_cutoffs(image: Image.Image, spectrum: Spectrum, report: dict[str, Any]) -> None:
    """A thin line across each panel of `picture`'s at its signal's cut-off
    in the band-limit report, with its value."""
    draw = ImageDraw.Draw(image)
    small = _font(FONT_SIZE - 1)
    height = panel_height(len(spectrum.cells))
    width = image.width - LEFT - RIGHT
    top_hz = spectrum.top_frequency()
    for panel, channel in enumerate(report["channels"][:len(spectrum.cells)]):
        hz = channel["cutoff_hz"]
        if hz is None or hz > top_hz:
            continue
        top = TOP + panel * (height + GAP)
        y = top + height - 1 - round(hz / top_hz * (height - 1))
        for x in range(LEFT, LEFT + width, 12):  # dashed: the cells show between
            draw.line([(x, y), (min(x + 7, LEFT + width - 1), y)], fill=CUTOFF_MARK)
        share = channel["cutoff_share"]
        label = f"cut-off {hz / 1000:.2f} kHz ({share:.0%} of the rows reaching it end there)"
        above = y - 3 - FONT_SIZE > top  # under the line near the panel's top
        draw.text((LEFT + width - 6, y - 3 if above else y + 4), label, font=small,
                  fill=CUTOFF_MARK, anchor="rb" if above else "rt", stroke_width=2,
                  stroke_fill=CUTOFF_SHADOW)
