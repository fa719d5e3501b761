"""The page served by mdctgram-plot --serve, and the colour scale of both
kinds of page, in headless Chromium (tests/browser.py): the exact cells of
a tone far into an hour-long recording and single frames there, fetched
as tiles for the stretch in view alone; playback from a click and over a
selection, its position moving; A/B switching at the same place (the
measured delay); the colour scale following the ceiling, the range and
the map; and a page that waits out an overview still being computed, or
draws the groups still to come blank (tests/served_stub.py, which answers
503, or partial overviews, until it is released).

Run by CTest with MDCTGRAM and MDCTGRAM_PLOT in the environment, like the
other suites; needs chromium and sox. Each test leaves a screenshot
(served-*.png) in the folder it runs in, to look at.
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from browser import Browser  # noqa: E402
from plot_support import (LAUNCHER, RATE, Fixtures, bin_centre, converted, run,  # noqa: E402
                          sine)
from served_stub import Stub  # noqa: E402
from mdctgram_plot import levels  # noqa: E402

TONE_BIN = 200
HOUR_RATE = 8000  # an hour at 8 kHz: 72000 frames, cheap to convert
TONE_AT = 3000  # seconds: the tone of the hour's file, 20 s around 50 minutes
READING = re.compile(r"· frame (\d+) at ([\d.]+) s · coefficient (\d+) at ([\d.]+) Hz · "
                     r"(−?[\d.]+) dBFS$")
SHIFT = 8  # the DevTools protocol's modifier bit
TIMEOUT = 60
SKIPPED = os.environ.get("MDCTGRAM_VIEW_TEST") == "skip"
# The resources the page fetched from the server: [path, query] each
FETCHED = ("performance.getEntriesByType('resource').map((e) => { const u = new URL(e.name); "
           "return [u.pathname, u.search]; })")
# Resolves after the next two animation frames: any draw asked for is done
NEXT_FRAMES = ("new Promise((done) => requestAnimationFrame(() => "
               "requestAnimationFrame(() => done(true))))")


def number(text):
    return float(text.replace("−", "-"))


class Served:
    """mdctgram-plot --serve ARGS running until the block ends: its
    address, read from its one line on standard output."""

    def __init__(self, *args):
        self.args = args
        self.process = None
        self.url = None

    def __enter__(self):
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([LAUNCHER, "--serve", *self.args],
                                        stdout=subprocess.PIPE, stderr=self.errors,
                                        stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        line = b""
        while not line.endswith(b"\n"):
            ready, _, _ = select.select([self.process.stdout], [], [],
                                        max(0, deadline - time.monotonic()))
            if not ready:
                self.__exit__()
                raise AssertionError("the server printed no address in time")
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                self.__exit__()
                self.errors.seek(0)
                raise AssertionError(f"the server ended: {self.errors.read().decode()}")
            line += chunk
        self.url = line.decode().strip()
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.errors.close()


class PageDriver:
    """What the tests do on a page, as a user would."""

    @staticmethod
    def opened(browser, url):
        view = browser.open(url)
        view.wait_until("document.body && document.body.dataset.ready", timeout=120)
        assert view.evaluate("document.body.dataset.ready") == "yes"
        return view

    @staticmethod
    def plot(view, index=0):
        """The page coordinates of view `index`'s plot: left, top, width, height."""
        return view.plot(index)

    @staticmethod
    def point(view, x, y):
        """The readout once the pointer's move to (x, y) has been handled."""
        view.evaluate("window.cursorBefore = state.cursor, true")
        view.mouse("mouseMoved", x, y)
        view.wait_until("state.cursor !== window.cursorBefore")
        return view.evaluate("document.getElementById('readout').textContent")

    @staticmethod
    def keys(view, keys):
        for key in keys:
            view.key(key, text=key)
        view.evaluate(NEXT_FRAMES)

    @staticmethod
    def click(view, x, y, modifiers=0, to=None):
        """A click at (x, y), or a drag from there to `to`."""
        view.mouse("mouseMoved", x, y, modifiers=modifiers)
        view.mouse("mousePressed", x, y, button="left", clickCount=1, modifiers=modifiers)
        if to is not None:
            view.mouse("mouseMoved", *to, button="left", buttons=1, modifiers=modifiers)
            x, y = to
        view.mouse("mouseReleased", x, y, button="left", clickCount=1, modifiers=modifiers)
        view.evaluate(NEXT_FRAMES)

    @staticmethod
    def space(view):
        view.key(" ", code="Space", text=" ")

    @staticmethod
    def errors(view):
        """The page's errors but the browser's own ask for /favicon.ico,
        which the server refuses without the token."""
        return [error for error in view.errors() if "403" not in error]


@unittest.skipIf(SKIPPED, "the page's browser tests are skipped on purpose "
                          "(MDCTGRAM_VIEW_TEST=OFF)")
class AnHourServed(unittest.TestCase, PageDriver):
    """One hour of silence at 8 kHz with a -20 dBFS tone on coefficient
    TONE_BIN's centre for 20 s around 50 minutes, made with sox."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.wav = os.path.join(cls.folder.name, "hour.wav")
        hz = bin_centre(TONE_BIN, HOUR_RATE)
        subprocess.run(["sox", "-D", "-n", "-r", str(HOUR_RATE), "-b", "16", "-c", "1", cls.wav,
                        "synth", "20", "sine", f"{hz:.6f}", "vol", "0.1",
                        "pad", str(TONE_AT - 10), str(3600 - TONE_AT - 10)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def samples(self, first, count):
        with wave.open(self.wav) as file:
            file.setpos(first)
            return np.frombuffer(file.readframes(count), dtype="<i2").astype(np.float64)

    def test_single_frames_at_fifty_minutes_read_exactly_from_tiles_in_view(self):
        with Served(self.wav) as server, Browser() as browser:
            view = self.opened(browser, server.url)
            self.assertEqual(view.evaluate("meta.rows"), 3600 * HOUR_RATE // 400)
            left, top, width, height = self.plot(view)
            x = left + int(width * TONE_AT / 3600)
            y = top + height - (TONE_BIN + 0.5) / 2048 * height
            self.assertIn("group of", self.point(view, x, y))  # the overview's

            # Zoomed about the pointer down to single frames and coefficients
            self.keys(view, "+" * 13 + "]" * 7)
            view.wait_until("document.body.dataset.tiles === 'exact'", timeout=TIMEOUT)
            self.assertIn("Exact cells", view.evaluate(
                "document.getElementById('detail').textContent"))
            # The tone's coefficient, where the axis puts it now
            v0, v1 = view.evaluate("[state.v0, state.v1]")
            y = top + height * (1 - (TONE_BIN + 0.5 - v0) / (v1 - v0))
            frames = {}
            for at in range(left + 2, left + width - 2, 16):
                text = self.point(view, at, y)
                reading = READING.search(text)
                self.assertIsNotNone(reading, text)
                self.assertNotIn("loudest of", text)
                frames[int(reading.group(1))] = reading
            found = sorted(frames)
            self.assertGreaterEqual(len(found), 3)
            self.assertEqual(found, list(range(found[0], found[-1] + 1)))
            middle = (TONE_AT * HOUR_RATE - 2048) / 400
            # Where the pointer was at the start: a pixel there held 55 frames.
            self.assertLessEqual(abs(found[len(found) // 2] - middle), 72000 / width + 1, found)
            # Each frame's cell as the converter gives it, run on that frame's
            # samples alone; a frame's phase moves its level, the loudest is the tone's.
            loudest = -np.inf
            for frame, reading in frames.items():
                coefficient, db = int(reading.group(3)), number(reading.group(5))
                self.assertLessEqual(abs(coefficient - TONE_BIN), 1, reading.group(0))
                [row] = converted(self.samples(400 * frame, 4096), self.folder.name)[:1]
                self.assertAlmostEqual(db, levels.db_of_level(row[coefficient]), delta=0.05)
                loudest = max(loudest, db)
            self.assertAlmostEqual(loudest, -20, delta=0.5)

            # Tiles asked for: only near the stretch in view, never the whole hour
            tiles = [query for path, query in view.evaluate(FETCHED) if path == "/tile/0"]
            self.assertGreater(len(tiles), 0)
            reach = view.evaluate("tiles.VISIBLE_ROWS")
            for query in tiles:
                first = int(re.search(r"first=(\d+)", query).group(1))
                self.assertLessEqual(abs(first - middle), 2 * reach, query)
            self.assertLessEqual(len(tiles), 2 * reach // 512 + 2)
            view.screenshot("served-fifty-minutes.png")
            self.assertEqual(self.errors(view), [])


def noise_and_tone(seconds, seed):
    rng = np.random.default_rng(seed)
    return rng.normal(0, 2000, int(seconds * RATE)) + sine(seconds, bin_centre(TONE_BIN), -20)


@unittest.skipIf(SKIPPED, "the page's browser tests are skipped on purpose "
                          "(MDCTGRAM_VIEW_TEST=OFF)")
class Listening(Fixtures, PageDriver):
    AUDIO = "document.querySelectorAll('audio')"

    def line_at(self, view):
        return view.evaluate("parseFloat(document.querySelector('.play-line').style.left)")

    def test_playing_from_a_click_and_a_selection_to_its_end(self):
        left_channel = noise_and_tone(20, 1)
        wav = self.wav("music.wav", left_channel, noise_and_tone(20, 2))
        with Served(wav) as server, Browser() as browser:
            view = self.opened(browser, server.url)
            left, top, width, height = self.plot(view)
            audio = f"{self.AUDIO}[0]"

            # A click places the play cursor; Space plays from there on.
            self.click(view, left + width * 3 // 4, top + height // 2)
            cursor = view.evaluate("playback.play.cursor")
            self.assertAlmostEqual(cursor, 15, delta=0.5)
            self.space(view)
            first = view.wait_until(f"!{audio}.paused && {audio}.currentTime > 0 && "
                                    f"{audio}.currentTime", timeout=TIMEOUT)
            self.assertGreaterEqual(first, cursor - 0.01)
            view.wait_until(f"{audio}.currentTime > {first + 0.2}", timeout=TIMEOUT)
            at = self.line_at(view)
            view.wait_until(f"parseFloat(document.querySelector('.play-line').style.left) > {at}",
                            timeout=TIMEOUT)
            self.assertGreater(at, width * 3 / 4 - 2)  # the line from the cursor on
            view.screenshot("served-playing.png")
            self.space(view)
            view.wait_until(f"{audio}.paused", timeout=TIMEOUT)

            # Shift + drag selects 2 s to 4 s; Space plays it and stops at its end.
            self.click(view, left + width // 10, top + height // 2, SHIFT,
                       to=(left + width // 5, top + height // 2))
            start, end = view.evaluate("playback.play.selection")
            self.assertAlmostEqual(start, 2, delta=0.3)
            self.assertAlmostEqual(end, 4, delta=0.3)
            self.space(view)
            view.wait_until(f"!{audio}.paused", timeout=TIMEOUT)
            view.wait_until(f"{audio}.paused", timeout=TIMEOUT)
            stopped = view.evaluate(f"{audio}.currentTime")
            self.assertGreaterEqual(stopped, end)
            self.assertLess(stopped, end + 5)  # not at the recording's end
            self.assertIsNone(view.evaluate("document.body.dataset.playing ?? null"))
            self.assertEqual(self.errors(view), [])

    def test_a_switches_between_reference_and_audio_at_the_same_place(self):
        delay = 4410
        channels = [noise_and_tone(20, 3), noise_and_tone(20, 4)]
        reference = self.wav("reference.wav", *channels)
        # AUDIO: REFERENCE 0.1 s late and inverted
        audio = self.wav("audio.wav", *[-np.concatenate([np.zeros(delay), c])
                                        for c in channels])
        # Each switch: the time the recording left was at, and the one the next starts at
        hook = ("(() => { window.switches = []; const proto = HTMLMediaElement.prototype; "
                "const own = Object.getOwnPropertyDescriptor(proto, 'currentTime'); "
                "const [a, b] = document.querySelectorAll('audio'); "
                "for (const [self, other] of [[a, b], [b, a]]) { "
                "Object.defineProperty(self, 'currentTime', { get() { return own.get.call(this); }, "
                "set(value) { window.switches.push([own.get.call(other), value, other.paused]); "
                "own.set.call(this, value); } }); } return true; })()")
        with Served("--compare", reference, audio) as server, Browser() as browser:
            view = self.opened(browser, server.url)
            served = view.evaluate("meta.served")
            self.assertEqual((served["delaySamples"], served["polarity"]), (delay, -1))
            view.evaluate(hook)
            caption = "document.querySelector('figcaption').textContent"
            self.assertTrue(view.evaluate(caption).startswith("reference.wav"))
            self.space(view)
            a, b = f"{self.AUDIO}[0]", f"{self.AUDIO}[1]"
            view.wait_until(f"!{a}.paused && {a}.currentTime > 0.3", timeout=TIMEOUT)
            shift = delay / RATE
            for index, (now, then) in enumerate(((a, b), (b, a))):
                self.keys(view, "a")
                left_at, starts_at, paused = view.evaluate("window.switches")[-1]
                self.assertTrue(paused)
                self.assertAlmostEqual(starts_at - left_at, shift if index == 0 else -shift,
                                       delta=0.002)
                view.wait_until(f"{now}.paused && !{then}.paused && "
                                f"{then}.currentTime > {starts_at + 0.1}", timeout=TIMEOUT)
                self.assertTrue(view.evaluate(caption).startswith(
                    "audio.wav" if index == 0 else "reference.wav"))
            view.screenshot("served-compare.png")
            self.space(view)
            self.assertEqual(self.errors(view), [])


@unittest.skipIf(SKIPPED, "the page's browser tests are skipped on purpose "
                          "(MDCTGRAM_VIEW_TEST=OFF)")
class ColourScale(Fixtures, PageDriver):
    LABELS = "JSON.parse(document.getElementById('legend-levels').dataset.labels)"
    # The colour at the scale's top (a pixel inside the bar, below its frame)
    TOP = ("Array.from(document.getElementById('legend-levels').getContext('2d')"
           ".getImageData(9 * devicePixelRatio, 10 * devicePixelRatio, 1, 1).data.slice(0, 3))")

    def settle(self, view, ceiling=None, range_db=None, colormap=None):
        script = []
        for element, value in (("ceiling", ceiling), ("range", range_db), ("colormap", colormap)):
            if value is not None:
                script.append(f"{{ const e = document.getElementById('{element}'); "
                              f"e.value = '{value}'; e.dispatchEvent(new Event('change')); }}")
        view.evaluate(" ".join(script) + " true")
        view.evaluate(NEXT_FRAMES)

    def check_scale(self, view):
        labels = view.evaluate(self.LABELS)
        self.assertEqual((labels[0], labels[-1]), ("0", "−120"))
        self.assertEqual(view.evaluate(self.TOP), view.evaluate("meta.colormaps.magma.slice(765)"))
        # A zoom draws the views, not the scale.
        view.evaluate("window.scaleDraws = 0; { const g = document.getElementById("
                      "'legend-levels').getContext('2d'); const fill = g.fillRect; "
                      "g.fillRect = function (...a) { window.scaleDraws++; "
                      "return fill.apply(this, a); }; } true")
        self.keys(view, "++")
        self.assertEqual(view.evaluate("scaleDraws"), 0)
        self.settle(view, ceiling=-10, range_db=60)
        labels = view.evaluate(self.LABELS)
        self.assertGreater(view.evaluate("scaleDraws"), 0)
        self.assertEqual((labels[0], labels[-1]), ("−10", "−70"))
        self.assertEqual([number(label) for label in labels],
                         sorted((number(label) for label in labels), reverse=True))
        self.assertIn("−10 dBFS at the top to −70 dBFS", view.evaluate(
            "document.getElementById('legend-levels').getAttribute('aria-label')"))
        self.settle(view, range_db=35)
        labels = view.evaluate(self.LABELS)
        self.assertEqual((labels[0], labels[-1]), ("−10", "−45"))
        self.settle(view, colormap="gray")
        self.assertEqual(view.evaluate(self.TOP), view.evaluate("meta.colormaps.gray.slice(765)"))

    def test_the_scale_follows_ceiling_range_and_map_in_a_written_page(self):
        wav = self.wav("tone.wav", noise_and_tone(5, 5))
        out = self.path("tone.html")
        self.assertEqual(run(wav, out).returncode, 0)
        with Browser() as browser:
            view = self.opened(browser, "file://" + os.path.abspath(out))
            self.check_scale(view)
            view.screenshot("served-scale-written.png")
            self.assertEqual(view.errors(), [])

    def test_the_scale_follows_ceiling_range_and_map_in_a_served_page(self):
        wav = self.wav("tone.wav", noise_and_tone(5, 6))
        with Served(wav) as server, Browser() as browser:
            view = self.opened(browser, server.url)
            self.check_scale(view)
            self.assertEqual(self.errors(view), [])


@unittest.skipIf(SKIPPED, "the page's browser tests are skipped on purpose "
                          "(MDCTGRAM_VIEW_TEST=OFF)")
class WaitingForTheServer(Fixtures, PageDriver):
    def test_the_page_waits_out_an_overview_being_computed_then_reads_tiles(self):
        samples = noise_and_tone(10, 7)
        wav = self.wav("tone.wav", samples)
        with Stub([wav], self.dir, held=True) as stub, Browser() as browser:
            view = browser.open(stub.url)
            view.wait_until("document.getElementById('readout') && document.getElementById("
                            "'readout').textContent.includes('still computing')", TIMEOUT)
            self.assertNotIn("ready", view.evaluate("Object.keys(document.body.dataset)"))
            stub.released.set()
            view.wait_until("document.body.dataset.ready", timeout=TIMEOUT)
            self.assertEqual(view.evaluate("document.body.dataset.ready"), "yes")
            self.assertGreater(sum(path.startswith("/overview/0") for path in stub.requests), 1)
            left, top, width, height = self.plot(view)
            self.keys(view, "+" * 6)
            view.wait_until("document.body.dataset.tiles === 'exact'", timeout=TIMEOUT)
            text = self.point(view, left + width // 2,
                              top + height - (TONE_BIN + 0.5) / 2048 * height)
            reading = READING.search(text)
            self.assertIsNotNone(reading, text)
            frame, coefficient = int(reading.group(1)), int(reading.group(3))
            rows = converted(samples, self.dir)
            self.assertAlmostEqual(number(reading.group(5)),
                                   levels.db_of_level(rows[frame, coefficient]), delta=0.05)
            self.assertTrue(all("token=" + stub.token in path for path in stub.requests
                                if not path.startswith("/favicon")))
            # The browser logs each 503 it was answered; nothing else went wrong.
            self.assertEqual([e for e in self.errors(view) if "503" not in e], [])

    def test_groups_still_to_be_computed_are_drawn_blank_until_they_come(self):
        # 80 s: more rows than tiles are fetched for, the overview alone in the whole view
        wav = self.wav("tone.wav", noise_and_tone(80, 8))
        middle = ("(() => { const c = document.getElementById('view-0'); "
                  "const [l, t, w, h] = c.dataset.plot.split(',').map(Number); "
                  "return Array.from(c.getContext('2d').getImageData("
                  "Math.round(l + w / 2), Math.round(t + h / 2), 1, 1).data.slice(0, 3)); })()")
        with Stub([wav], self.dir, held=True, partial=True) as stub, Browser() as browser:
            view = self.opened(browser, stub.url)
            self.assertEqual(view.evaluate(middle), [232, 232, 232])
            left, top, width, height = self.plot(view)
            self.assertIn("not computed yet", self.point(view, left + width // 2,
                                                         top + height // 2))
            stub.released.set()
            view.wait_until(f"JSON.stringify({middle}) !== '[232,232,232]'", timeout=TIMEOUT)
            text = self.point(view, left + width // 2 + 1, top + height // 2)
            self.assertNotIn("not computed", text)
            self.assertRegex(text, r"−[\d.]+ dBFS$")
            self.assertEqual(self.errors(view), [])


if __name__ == "__main__":
    unittest.main()
