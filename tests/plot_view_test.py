"""mdctgram-plot AUDIO OUT.html: the page's levels against the converter's
own rows, and the page itself in headless Chromium (tests/browser.py):
the readout over a known tone, zooming to single frames, holes kept in
sight, a comparison's A/B flip, a cursor step that reads out without
drawing, and a page at twice the pixel ratio. Each browser test leaves a
screenshot (view-*.png) in the folder it runs in, to look at.

Run by CTest with MDCTGRAM and MDCTGRAM_PLOT in the environment, like the
other suites; needs chromium (Debian's package).
"""

import base64
import json
import os
import re
import subprocess
import sys
import unittest
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from browser import Browser  # noqa: E402
from plot_support import BIN_HZ, RATE, Fixtures, bin_centre, converted, run, sine  # noqa: E402
from mdctgram_plot import levels, page  # noqa: E402

TONE_BIN = 200
DIGITAL_SILENCE = (60, 96, 80)
READING = re.compile(r"frames? (\d+).*coefficient (\d+) at ([\d.]+) Hz")
GROUP = re.compile(r"frames (\d+)–(\d+) .*coefficients (\d+)–(\d+) at")
LEVEL = re.compile(r"(?:^|· )(?:(\S+) )?(−?[\d.]+) dBFS")
SHIFT = 8  # the DevTools protocol's modifier bit
# Counts the canvases' draws of their plots from now on
COUNT_DRAWS = ("window.draws = 0; { const put = CanvasRenderingContext2D.prototype.putImageData; "
               "CanvasRenderingContext2D.prototype.putImageData = function (...args) { "
               "window.draws++; return put.apply(this, args); }; }")
# Resolves after the next two animation frames: any draw asked for is done
NEXT_FRAMES = ("new Promise((done) => requestAnimationFrame(() => "
               "requestAnimationFrame(() => done(true))))")
# The first view's cross: hidden, and its lines' positions
CROSS = ("(() => { const box = document.querySelector('#views .cross'); "
         "return [box.hidden, box.querySelector('.cross-time').style.left, "
         "box.querySelector('.cross-frequency').style.top]; })()")
# In view 0's plot drawn at SCALE device pixels per CSS pixel: the white
# (undrawn) pixels, and the row (from the plot's top, in device pixels) of
# the brightest pixel in the column at the plot's middle
DEVICE_PLOT = (
    "(() => { const c = document.getElementById('view-0'); "
    "const [l, t, w, h] = c.dataset.plot.split(',').map((n) => Number(n) * SCALE); "
    "const d = c.getContext('2d').getImageData(l, t, w, h).data; let white = 0; "
    "for (let i = 0; i < d.length; i += 4) { "
    "if (d[i] === 255 && d[i + 1] === 255 && d[i + 2] === 255) white++; } "
    "let best = -1; let row = -1; const x = Math.floor(w / 2); "
    "for (let y = 0; y < h; y++) { const i = 4 * (y * w + x); "
    "const sum = d[i] + d[i + 1] + d[i + 2]; if (sum > best) { best = sum; row = y; } } "
    "return [white, row]; })()")


def decoded(pieces):
    """Levels from the page's base64 pieces (each decoded on its own, as
    the page does)."""
    planes = np.frombuffer(zlib.decompress(b"".join(base64.b64decode(p) for p in pieces)),
                           np.uint8)
    half = len(planes) // 2
    return (planes[:half] | planes[half:].astype(np.uint16) << 8).reshape(-1, 2048)


def page_levels(path):
    """Every pane's levels as the page holds them (rows x 2048)."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    chunks = {}
    for pane, data in re.findall(r'data-pane="(\d+)">([^<]*)</script>', text):
        chunks.setdefault(int(pane), []).append(data)
    return [decoded(chunks[pane]) for pane in sorted(chunks)]


def page_meta(path):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    return json.loads(re.search(r'<script type="application/json" id="meta">(.*?)</script>',
                                text, re.S).group(1))


def number(text):
    return float(text.replace("−", "-"))


class Levels(Fixtures):
    def test_the_page_holds_every_row_exactly_as_converted(self):
        rng = np.random.default_rng(3)
        samples = rng.normal(0, 3000, 3 * RATE) + sine(3, bin_centre(TONE_BIN), -20)
        wav = self.wav("noise.wav", samples)
        out = self.path("noise.html")
        result = run(wav, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        [levels] = page_levels(out)
        np.testing.assert_array_equal(levels, converted(samples, self.dir))

    def test_levels_in_many_parts_and_pieces_come_back_in_order(self):
        rng = np.random.default_rng(4)
        parts = [rng.integers(0, 1 << 16, (rows, 2048), dtype=np.uint16) for rows in (3, 1, 2)]
        pieces = list(page.encoded(parts, characters=2000))
        self.assertGreater(len(pieces), 10)
        self.assertTrue(all(len(piece) <= 2000 for piece in pieces))
        np.testing.assert_array_equal(decoded(pieces), np.concatenate(parts))

    def test_a_long_recording_keeps_the_loudest_of_each_block_of_frames(self):
        rows = np.array([[1, 9], [5, 2], [7, 7], [3, 0], [4, 4]], dtype=np.uint16)
        keeper = page.Keeper(1, 1, 0, 2)
        keeper(0, 4, [rows[4:]])  # segments arrive in any order
        keeper(0, 0, [rows[:4]])
        np.testing.assert_array_equal(np.concatenate(keeper.levels(0, 0)),
                                      [[5, 9], [7, 7], [4, 4]])

    def test_the_overview_is_the_loudest_and_quietest_of_each_group(self):
        # Groups of 4 rows cross the parts' edges; the last group is short.
        rng = np.random.default_rng(6)
        parts = [rng.integers(0, 1 << 16, (rows, 2048), dtype=np.uint16) for rows in (5, 2, 6)]
        loudest, quietest = page.overview(parts, 2)
        whole = np.concatenate(parts)
        groups = [whole[start:start + 4] for start in range(0, len(whole), 4)]
        shape = (len(groups), 512)
        np.testing.assert_array_equal(
            loudest, np.reshape([g.reshape(len(g), 512, 4).max(axis=(0, 2)) for g in groups],
                                shape))
        np.testing.assert_array_equal(
            quietest, np.reshape([g.reshape(len(g), 512, 4).min(axis=(0, 2)) for g in groups],
                                 shape))

    def test_frames_kept_one_by_one_up_to_five_minutes_of_stereo(self):
        frames = 300 * 48000 // 400
        for rows, signals, block in ((frames, 2, 1), (frames + 1, 2, 2), (2 * frames, 1, 1),
                                     (4 * frames + 1, 1, 4), (10 * frames, 2, 16)):
            with self.subTest(rows=rows, signals=signals):
                self.assertEqual(page.block_for(rows, signals, 8192), block)

    def test_a_stretch_chosen_by_from_and_to_holds_exactly_its_frames(self):
        rng = np.random.default_rng(10)
        samples = rng.normal(0, 3000, 12 * RATE) + sine(12, bin_centre(TONE_BIN), -20)
        wav = self.wav("noise.wav", samples)
        out = self.path("stretch.html")
        result = run(wav, out, "--from", "4", "--to", "7")
        self.assertEqual(result.returncode, 0, result.stderr)
        meta = page_meta(out)
        [kept] = page_levels(out)
        first = meta["firstFrame"]
        centre = [(2048 + 400 * frame) / RATE for frame in (first, first + len(kept) - 1)]
        self.assertTrue(centre[0] <= 4 < centre[0] + 400 / RATE, centre)
        self.assertTrue(centre[1] >= 7 - 400 / RATE, centre)
        self.assertLess(centre[1], 7 + 4096 / RATE)
        np.testing.assert_array_equal(kept, converted(samples, self.dir)[first:first + len(kept)])

    def test_a_page_past_five_minutes_of_stereo_says_that_serve_shows_every_frame(self):
        # 330 s of stereo: 36383 frames a channel, over the 36000 kept one by one
        wav = self.path("long.wav")
        subprocess.run(["sox", "-n", "-r", str(RATE), "-b", "16", "-c", "2", wav, "trim", "0",
                        "330"], check=True)
        out = self.path("long.html")
        result = run(wav, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(page_meta(out)["block"], 2)
        [line] = result.stderr.splitlines()
        self.assertIn(f"{out}: each row is the loudest of 2 frames", line)
        self.assertIn(f"mdctgram-plot --serve {wav} shows every frame", line)
        # A minute of it keeps every frame and says nothing.
        result = run(wav, out, "--to", "60")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(page_meta(out)["block"], 1)

    def test_an_image_has_no_levels_for_a_page(self):
        image = self.path("tone.tga")
        with open(image, "wb") as file:
            file.write(b"\x00\x00\x02" + bytes(9) + b"\x00\x04\x01\x00\x08\x00" + bytes(1024))
        result = run(image, self.path("x.html"), "--rate", "44100")
        self.assertEqual(result.returncode, 2)
        self.assertIn("deep levels", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.html")))


@unittest.skipIf(os.environ.get("MDCTGRAM_VIEW_TEST") == "skip",
                 "the page's browser tests are skipped on purpose (MDCTGRAM_VIEW_TEST=OFF)")
class InBrowser(Fixtures):
    """The page in headless Chromium. Without chromium these fail (CI
    installs it), unless MDCTGRAM_VIEW_TEST=skip."""

    def open(self, browser, path):
        view = browser.open("file://" + os.path.abspath(path))
        view.wait_until("document.body && document.body.dataset.ready", timeout=120)
        self.assertEqual(view.evaluate("document.body.dataset.ready"), "yes")
        return view

    @staticmethod
    def plot(view, index=0):
        """The page coordinates of view `index`'s plot: left, top, width, height."""
        return view.plot(index)

    @staticmethod
    def settled(view):
        """Waits for two frames: the keys given so far have been handled and
        the draws they asked for (each in a frame of its own) are done."""
        view.evaluate(NEXT_FRAMES)

    @staticmethod
    def point(view, x, y):
        """The readout once the pointer's move to (x, y) has been handled
        (each move sets a new cursor), in a page shown or not."""
        view.evaluate("window.cursorBefore = state.cursor, true")
        view.mouse("mouseMoved", x, y)
        view.wait_until("state.cursor !== window.cursorBefore")
        return view.evaluate("document.getElementById('readout').textContent")

    def test_reading_zooming_and_holes_of_a_tone(self):
        samples = sine(60, bin_centre(TONE_BIN), -20)
        gap = 30 * RATE
        samples[gap:gap + 5000] = 0  # two or three frames of digital silence
        wav = self.wav("tone.wav", samples)
        out = self.path("tone.html")
        self.assertEqual(run(wav, out).returncode, 0)
        with Browser() as browser:
            view = self.open(browser, out)
            self.assertEqual(view.evaluate("document.title"), "tone.wav")
            left, top, width, height = self.plot(view)
            tone_y = top + height - (TONE_BIN + 0.5) / 2048 * height
            text = self.point(view, left + width // 4, tone_y)
            frame, coefficient, hz = READING.search(text).groups()
            self.assertIn("loudest of", text)
            self.assertLessEqual(abs(float(hz) - bin_centre(TONE_BIN)), BIN_HZ, text)
            self.assertAlmostEqual(number(LEVEL.search(text).group(2)), -20, delta=0.5)

            # Zoomed about the pointer down to single cells: neighbouring
            # frames side by side.
            for key in "+" * 11 + "]" * 10:
                view.key(key, text=key)
            self.settled(view)
            frames = set()
            for x in range(left + 2, left + width - 2, 8):
                text = self.point(view, x, top + height // 2)
                self.assertNotIn("loudest of", text)
                frames.add(int(READING.search(text).group(1)))
            self.assertGreaterEqual(len(frames), 3)
            self.assertEqual(sorted(frames), list(range(min(frames), max(frames) + 1)))

            # The whole minute again: a few silent frames among loud ones
            # vanish under the loudest cell per pixel, not under the quietest.
            view.key("0", text="0")
            gap_x = width * (gap / RATE) / 60
            silent = {}
            for mode in ("loudest", "quietest"):
                if mode == "quietest":
                    view.key("h", text="h")
                self.settled(view)
                silent[mode] = self.silent_pixels(view, left, top, gap_x)
            self.assertEqual(silent["loudest"], 0)
            self.assertGreater(silent["quietest"], height // 2)
            view.screenshot("view-tone-holes.png")
            self.assertEqual(view.errors(), [])

    def test_before_full_detail_the_readout_names_groups_exactly(self):
        samples = sine(60, bin_centre(TONE_BIN), -20)
        samples += np.random.default_rng(7).normal(0, 30, len(samples))
        wav = self.wav("tone.wav", samples)
        out = self.path("tone.html")
        self.assertEqual(run(wav, out).returncode, 0)
        # The same page cut short before its full levels: the overview only,
        # as a browser shows it while it reads the rest.
        with open(out, encoding="utf-8") as file:
            text = file.read()
        overview_only = self.path("overview.html")
        with open(overview_only, "w", encoding="utf-8") as file:
            file.write(text[:text.index('<script type="application/octet-stream" class="levels"')])
        rows = converted(samples, self.dir)
        named = {}
        for path in (overview_only, out):
            with Browser() as browser:
                view = browser.open("file://" + os.path.abspath(path))
                view.wait_until("document.body && document.body.dataset.ready", timeout=120)
                left, top, width, height = self.plot(view)
                view.mouse("mouseMoved", left + width // 3,
                           top + height - (TONE_BIN + 0.5) / 2048 * height)
                for key in "+" * 11 + "]" * 9:
                    view.key(key, text=key)
                self.settled(view)
                named[path] = self.point(view, left + width // 3 + 1, top + height // 2)
                self.assertNotIn("loudest of", named[path].split("(")[0])
                group = 2 ** view.evaluate("meta.panes[0].overviewRowShift")
                if path == overview_only:
                    view.screenshot("view-overview-only.png")
                    self.assertIn("group of", named[path])
                    self.assertIn("cut short", view.evaluate(
                        "document.getElementById('detail').textContent"))
                    self.assertEqual(view.evaluate(
                        "document.getElementById('kept').textContent"),
                        "This page holds its overview alone.")
                self.assertEqual(view.errors(), [])
        first, last, low, high = (int(n) for n in GROUP.search(named[overview_only]).groups())
        self.assertEqual((last - first + 1, high - low + 1), (group, 4), named[overview_only])
        self.assertTrue(abs(low - TONE_BIN) <= 4, named[overview_only])
        exact = levels.db_of_level(rows[first:last + 1, low:high + 1].max())
        self.assertAlmostEqual(number(LEVEL.search(named[overview_only]).group(2)), exact,
                               delta=0.05)
        frame, coefficient, _ = READING.search(named[out]).groups()
        self.assertTrue(first <= int(frame) <= last and low <= int(coefficient) <= high,
                        (named[overview_only], named[out]))

    def test_a_cursor_step_reads_out_and_moves_the_cross_without_drawing(self):
        samples = sine(10, bin_centre(TONE_BIN), -20)
        samples += np.random.default_rng(8).normal(0, 30, len(samples))
        wav = self.wav("tone.wav", samples)
        out = self.path("tone.html")
        self.assertEqual(run(wav, out).returncode, 0)
        with Browser() as browser:
            view = self.open(browser, out)
            # The full levels' pyramid came from the Worker, not from the
            # page's own thread after the Worker failed.
            self.assertTrue(view.evaluate("state.worker instanceof Worker"))
            left, top, width, height = self.plot(view)
            view.evaluate(COUNT_DRAWS)
            view.evaluate("document.getElementById('view-0').focus()")
            pixels = view.evaluate("document.getElementById('view-0').toDataURL()")
            for key, times in (("ArrowRight", 5), ("ArrowUp", 3)):
                for _ in range(times):
                    view.key(key, modifiers=SHIFT)
            view.evaluate(NEXT_FRAMES)
            x, y = width // 2 + 5, height // 2 - 3
            self.assertEqual(view.evaluate(CROSS), [False, f"{x}px", f"{y}px"])
            by_keys = view.evaluate("document.getElementById('readout').textContent")
            self.assertEqual(view.evaluate("draws"), 0)
            self.assertEqual(view.evaluate("document.getElementById('view-0').toDataURL()"),
                             pixels)

            # The pointer on the cross's pixel reads the same cell; the cross goes.
            self.assertEqual(self.point(view, left + x + 0.5, top + y + 0.5), by_keys)
            view.evaluate(NEXT_FRAMES)
            self.assertTrue(view.evaluate(CROSS)[0])
            self.assertEqual(view.evaluate("draws"), 0)

            view.key("+", text="+")  # a zoom draws
            view.evaluate(NEXT_FRAMES)
            self.assertEqual(view.evaluate("draws"), 1)
            self.assertEqual(view.errors(), [])

    def test_at_twice_the_pixel_ratio_the_same_plot_reads_the_same_cells(self):
        samples = sine(10, bin_centre(TONE_BIN), -20)
        samples += np.random.default_rng(9).normal(0, 30, len(samples))
        wav = self.wav("tone.wav", samples)
        out = self.path("tone.html")
        self.assertEqual(run(wav, out).returncode, 0)
        url = "file://" + os.path.abspath(out)
        with Browser() as browser:
            views = {}
            for scale in (1, 2):
                views[scale] = browser.open(url, scale)
                views[scale].wait_until("document.body && document.body.dataset.ready", 120)
            # The same plot, in CSS pixels (text may sit a fraction higher)
            plots = {scale: self.plot(view) for scale, view in views.items()}
            self.assertEqual(plots[2][2:], plots[1][2:])
            width, height = plots[1][2:]
            tone = (TONE_BIN + 0.5) / 2048 * height
            for scale, view in views.items():
                store, css = view.evaluate(
                    "(() => { const c = document.getElementById('view-0'); "
                    "const r = c.getBoundingClientRect(); "
                    "return [[c.width, c.height], [r.width, r.height]]; })()")
                self.assertEqual(store, [scale * css[0], scale * css[1]])
                # Every device pixel of the plot is drawn, the tone at its height.
                white, brightest = view.evaluate(DEVICE_PLOT.replace("SCALE", str(scale)))
                self.assertEqual(white, 0)
                self.assertLessEqual(abs(brightest - scale * (height - tone)), scale, scale)
            for fx, fy in ((0.1, 0.5), (0.37, 1 - tone / height), (0.5, 0.05), (0.93, 0.97)):
                reads = [self.point(view, plots[scale][0] + int(fx * width) + 0.5,
                                    plots[scale][1] + int(fy * height) + 0.5)
                         for scale, view in views.items()]
                self.assertEqual(reads[1], reads[0])
            views[2].screenshot("view-scale-2.png")
            self.assertEqual(views[2].errors(), [])

    def silent_pixels(self, view, left, top, gap_x):
        """Pixels of the digital-silence colour in the columns around gap_x."""
        return view.evaluate(
            "(() => { const c = document.getElementById('view-0'); "
            "const [l, t, w, h] = c.dataset.plot.split(',').map(Number); "
            f"const x = Math.max(0, Math.round(l + {gap_x}) - 6); "
            "const d = c.getContext('2d').getImageData(x, t, 12, h).data; let n = 0; "
            "for (let i = 0; i < d.length; i += 4) { "
            f"if (d[i] === {DIGITAL_SILENCE[0]} && d[i + 1] === {DIGITAL_SILENCE[1]} && "
            f"d[i + 2] === {DIGITAL_SILENCE[2]}) n++; }} return n; }})()")

    def test_a_comparison_reads_both_recordings_and_flips_a_and_b(self):
        rng = np.random.default_rng(5)
        reference = rng.normal(0, 300, 4 * RATE) + sine(4, bin_centre(TONE_BIN), -20)
        quieter = reference * 10 ** (-6 / 20)
        ref_wav = self.wav("ref.wav", reference, reference)
        audio_wav = self.wav("audio.wav", quieter, quieter)
        out = self.path("compare.html")
        result = run("--compare", ref_wav, audio_wav, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        with Browser() as browser:
            view = self.open(browser, out)
            self.assertEqual(view.evaluate("document.querySelectorAll('#views canvas').length"), 3)
            left, top, width, height = self.plot(view, 1)
            text = self.point(view, left + width // 2,
                              top + height - (TONE_BIN + 0.5) / 2048 * height)
            found = {name: number(db) for name, db in LEVEL.findall(text)}
            frame, coefficient, _ = READING.search(text).groups()
            rows = converted(reference, self.dir)
            exact = levels.db_of_level(rows[int(frame), int(coefficient)])
            self.assertAlmostEqual(found["ref.wav"], exact, delta=0.05, msg=text)
            self.assertLessEqual(abs(int(coefficient) - TONE_BIN), 1, text)
            self.assertAlmostEqual(found["audio.wav"] - found["ref.wav"], -6, delta=0.25)
            self.assertRegex(text, "difference −[56].[0-9] dB")

            first = "document.getElementById('view-0')"
            before = view.evaluate(f"{first}.toDataURL()")
            caption = view.evaluate("document.querySelector('figcaption').textContent")
            view.key("a", text="a")
            self.settled(view)
            self.assertNotEqual(view.evaluate(f"{first}.toDataURL()"), before)
            self.assertNotEqual(view.evaluate("document.querySelector('figcaption').textContent"),
                                caption)
            self.assertIn("audio.wav", view.evaluate(
                "document.querySelector('figcaption').textContent").split(" ")[0])
            self.assertIn("identical cells",
                          view.evaluate("document.getElementById('summary').textContent"))
            view.screenshot("view-compare.png")
            self.assertEqual(view.errors(), [])


if __name__ == "__main__":
    unittest.main()
