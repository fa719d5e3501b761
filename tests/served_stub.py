"""A small stand-in for the viewer's server (mdctgram-plot --serve) for the
page's browser tests: the same protocol (docs/serving.md) over recordings
given as 16-bit WAV files, every level from the converter run on the
stretch of samples asked for, as the server does.

    with Stub([wav], folder) as stub:
        browser.open(stub.url)

One pane per channel of each recording (a comparison: per channel
REFERENCE's, then AUDIO's, over the stretch both have at the delay given,
AUDIO turned over where `polarity` is -1). The overviews are computed in a
thread after the start (or once `released` is set, when `held`): until
then /overview/P answers 503, as the server's may, and, with `partial`,
/overview/P?partial=1 all groups 0 and X-Overview-Rows: 0. `requests` lists the paths asked for, with their queries.
"""

import json
import os
import re
import secrets
import subprocess
import tempfile
import threading
import types
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import numpy as np

from plot_support import CONVERTER
from mdctgram_plot import page

HOP = 400
FRAME = 4096
CHUNK_ROWS = 8192  # rows converted at once for the overview (a multiple of every group)


def levels_of(samples, first, rows, folder):
    """The converter's deep levels of frames first... (rows of them, fewer
    at the end) of mono int16 `samples`: those frames' samples alone."""
    stretch = samples[HOP * first:HOP * (first + rows - 1) + FRAME]
    with tempfile.NamedTemporaryFile(dir=folder, suffix=".npy") as out:
        subprocess.run([CONVERTER, "--format", "npy", "-", out.name],
                       input=stretch.astype("<i2").tobytes(), check=True,
                       stderr=subprocess.DEVNULL)
        return np.load(out.name)[:rows]


def read_wav(path):
    with wave.open(path) as file:
        data = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
        return file.getframerate(), data.reshape(-1, file.getnchannels())


def wav_bytes(frames, rate):
    """A 16-bit PCM WAV file of `frames` (frames x channels)."""
    channels = frames.shape[1]
    data = frames.astype("<i2").tobytes()
    header = (b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt "
              + (16).to_bytes(4, "little") + (1).to_bytes(2, "little")
              + channels.to_bytes(2, "little") + int(rate).to_bytes(4, "little")
              + (int(rate) * 2 * channels).to_bytes(4, "little")
              + (2 * channels).to_bytes(2, "little") + (16).to_bytes(2, "little")
              + b"data" + len(data).to_bytes(4, "little"))
    return header + data


class Quiet(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a browser ends the audio's range reads early: nothing to say


class Stub:
    def __init__(self, paths, folder, delay=None, polarity=None, tile_rows=512, held=False,
                 partial=False):
        self.folder = folder
        self.tile_rows = tile_rows
        self.token = secrets.token_hex(16)
        self.requests = []
        recordings = [read_wav(path) for path in paths]
        self.rate = recordings[0][0]
        self.audio = [wav_bytes(frames, rate) for rate, frames in recordings]
        self.delay, self.polarity = delay, polarity
        names = [os.path.basename(path) for path in paths]
        origin = 0
        if len(paths) == 1:
            self.panes = [("left", "right")[c] if recordings[0][1].shape[1] == 2 else "mono"
                          for c in range(recordings[0][1].shape[1])]
            signals = [recordings[0][1][:, c] for c in range(recordings[0][1].shape[1])]
            panes = [page.Pane(names[0], name, 0, []) for name in self.panes]
        else:
            reference, audio = recordings[0][1], recordings[1][1]
            origin = max(0, -delay)
            count = min(len(reference), len(audio) - delay) - origin
            signals, panes = [], []
            for c in range(reference.shape[1]):
                name = ("left", "right")[c] if reference.shape[1] == 2 else "mono"
                signals.append(reference[origin:origin + count, c])
                turned = audio[origin + delay:origin + delay + count, c].astype(np.int32)
                signals.append(np.clip(turned * polarity, -32768, 32767).astype(np.int16))
                panes += [page.Pane(names[0], name, 0, []), page.Pane(names[1], name, 1, [])]
        self.signals = [np.ascontiguousarray(s) for s in signals]
        for pane, samples in zip(panes, self.signals):
            pane.levels = [np.empty((-(-len(samples) // HOP), 0), np.uint16)]  # rows alone
        request = types.SimpleNamespace(band="full", gain_db=0.0, range_db=120.0,
                                        ceiling_db=0.0)
        comparison = None if len(paths) == 1 else {
            "summary": ["(a test's comparison)"], "delay": delay,
            "lowPassHz": {pane.channel: None for pane in panes}}
        shown = page.Page(" · ".join(names), names[-1], self.rate, 0, 1, origin, panes,
                          request, "magma", names, comparison)
        self.meta = page.meta_of(shown)
        self.meta["served"] = {
            "token": self.token, "tileRows": tile_rows, "overviewReady": False,
            "audio": [f"/audio/{k}.wav" for k in range(len(paths))],
            "delaySamples": delay, "polarity": polarity}
        self.overviews = [None] * len(self.signals)
        self.partial = partial
        self.groups = [-(-pane["rows"] // (1 << pane["overviewRowShift"]))
                       for pane in self.meta["panes"]]
        self.page = self.page_text(shown)
        self.server = None
        self.url = None
        self.stopping = threading.Event()
        self.released = threading.Event()  # the overviews are computed once set
        if not held:
            self.released.set()
        self.computing = threading.Thread(target=self.compute_overviews, daemon=True)

    def page_text(self, shown):
        parts = {"TITLE": shown.name, "HEADING": shown.title, "STYLE": page.asset("view.css"),
                 "META": page.script_safe(json.dumps(self.meta)),
                 "SCRIPT": page.script_safe(page.page_script()), "OVERVIEW": "", "LEVELS": ""}
        template = page.TOKEN.split(page.asset("page.html"))
        return "".join(parts[text] if index % 2 else text
                       for index, text in enumerate(template)).encode("utf-8")

    def compute_overviews(self):
        while not self.released.wait(0.05):
            if self.stopping.is_set():
                return
        for index, samples in enumerate(self.signals):
            rows = -(-len(samples) // HOP)
            shift = page.overview_shift(rows)
            loudest, quietest = [], []
            for first in range(0, rows, CHUNK_ROWS):
                if self.stopping.is_set():
                    return
                part = levels_of(samples, first, min(CHUNK_ROWS, rows - first), self.folder)
                most, least = page.overview([part], shift)
                loudest.append(most)
                quietest.append(least)
            self.overviews[index] = (np.concatenate(loudest).astype("<u2").tobytes()
                                     + np.concatenate(quietest).astype("<u2").tobytes())

    def __enter__(self):
        stub = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *_):
                pass

            def answer(self, status, body=b"", kind="application/octet-stream", extra=()):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                address = urlsplit(self.path)
                query = parse_qs(address.query)
                stub.requests.append(self.path)
                if query.get("token") != [stub.token]:
                    return self.answer(403, b"forbidden\n", "text/plain")
                if address.path == "/":
                    return self.answer(200, stub.page, "text/html; charset=utf-8")
                found = re.fullmatch(r"/(overview|tile|audio)/(\d+)(\.wav)?", address.path)
                if not found:
                    return self.answer(404, b"not found\n", "text/plain")
                kind, index = found.group(1), int(found.group(2))
                if kind == "overview" and stub.partial and query.get("partial") == ["1"]:
                    done = stub.overviews[index] is not None
                    groups = stub.groups[index]
                    data = stub.overviews[index] if done else bytes(2 * 2 * groups * 512)
                    return self.answer(200, data, extra=[("X-Overview-Rows",
                                                          str(groups if done else 0))])
                if kind == "overview":
                    if stub.overviews[index] is None:
                        return self.answer(503, b"", extra=[("Retry-After", "1")])
                    return self.answer(200, stub.overviews[index])
                if kind == "tile":
                    first, rows = int(query["first"][0]), int(query["rows"][0])
                    rows = min(rows, stub.tile_rows)
                    levels = levels_of(stub.signals[index], first, rows, stub.folder)
                    return self.answer(200, levels.astype("<u2").tobytes())
                return self.audio(stub.audio[index])

            def audio(self, data):
                ranged = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""))
                if ranged is None:
                    return self.answer(200, data, "audio/wav", [("Accept-Ranges", "bytes")])
                start = int(ranged.group(1) or 0)
                end = min(len(data) - 1, int(ranged.group(2)) if ranged.group(2) else
                          len(data) - 1)
                return self.answer(206, data[start:end + 1], "audio/wav",
                                   [("Accept-Ranges", "bytes"),
                                    ("Content-Range", f"bytes {start}-{end}/{len(data)}")])

        self.server = Quiet(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.computing.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/?token={self.token}"
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.computing.join()
        self.server.shutdown()
        self.server.server_close()
