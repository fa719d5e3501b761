"""mdctgram-plot --serve: the interactive page of a recording of any length,
served from this machine, its levels made on demand.

The server listens on the loopback addresses only (127.0.0.1, and ::1
where there is one), on a port the system chooses, and prints one line:
the page's address with a random token. Every request must carry that
token (else 403), and names one of a few fixed paths (else 404): the page,
each pane's overview, tiles of exact levels, each recording as a WAV file.
No part of a request's path is ever used as a file name: the recordings
are the files opened at the start, read through their descriptors.

The page is the self-contained page's template and script, its metadata
carrying `served` and no levels. The protocol is docs/serving.md.

It ends on SIGINT, SIGTERM or SIGHUP as every run does (processes.py):
its children killed at once, its temporary files unlinked from the start.
"""

import errno
import hmac
import os
import re
import secrets
import socket
import sys
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from socketserver import TCPServer
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, cast
from urllib.parse import parse_qs, urlsplit

import numpy as np

from . import page, processes
from .conversion import FrameSource, Request
from .errors import InputError
from .tiles import Overview, PaneSamples, Recording, make_overviews, tile

TILE_ROWS = 2048  # rows of one tile at most (8 MB of deep levels)
TILE_FRAMES = 16384  # frames one tile covers at most (rows x 2^shift): tiles are made side by side
WAV_HEADER = 44
SEND_BYTES = 1 << 20  # bytes of a recording sent at a time
BIND_TRIES = 8  # ports tried for one free on both loopback addresses
ROUTES = {
    "page": re.compile(r"/"),
    "overview": re.compile(r"/overview/(0|[1-9][0-9]{0,5})"),
    "tile": re.compile(r"/tile/(0|[1-9][0-9]{0,5})"),
    "audio": re.compile(r"/audio/(0|[1-9])\.wav"),
}


class Refused(Exception):
    """A request answered with an error: its status and its one line."""

    def __init__(self, status: int, line: str, headers: Sequence[Tuple[str, str]] = ()) -> None:
        super().__init__(line)
        self.status = status
        self.line = line
        self.headers = headers


@dataclass
class Options:
    """What the command line says of the view."""
    title: Optional[str]
    colormap: str
    difference_db: float
    given_delay: Optional[int]
    max_delay_s: Optional[float]
    choice: str  # --channel


@dataclass
class Shown:
    """What the page shows, once the recordings' lengths (and a
    comparison's alignment) are known."""
    page: page.Page
    panes: List[PaneSamples]
    overviews: List[Overview]
    delay: Optional[int]
    polarity: Optional[int]


class Viewer:
    """The recordings served, and what is made of them as they come."""

    def __init__(self, recordings: List[Recording], request: Request, program: str,
                 options: Options, token: str) -> None:
        self.recordings = recordings
        self.request = request
        self.program = program
        self.options = options
        self.token = token
        self.ready = threading.Event()  # `shown` (or `failure`) is there
        self.shown: Optional[Shown] = None
        self.failure: Optional[BaseException] = None
        self.on_failure: Callable[[], None] = lambda: None

    def prepare(self) -> None:
        """Waits for the recordings (and measures a comparison's delay),
        then starts the overviews."""
        try:
            self.shown = self.single() if len(self.recordings) == 1 else self.compared()
        except BaseException as error:
            self.fail(error)
            return
        self.ready.set()
        make_overviews(self.shown.overviews, self.program, self.fail)

    def fail(self, error: BaseException) -> None:
        if self.failure is None:
            self.failure = error
        self.ready.set()
        self.on_failure()

    def single(self) -> Shown:
        recording = self.recordings[0]
        length = recording.wait()
        request = self.request
        panes = [PaneSamples(recording, 0, length, False, signal, request.gain_db)
                 for signal in request.signals]
        name = os.path.basename(recording.path)
        kind = {1: "mono", 2: "stereo"}.get(recording.channels,
                                             f"{recording.channels} channels")
        title = self.options.title or f"{name}  ·  {recording.rate:g} Hz, {kind}"
        shown = page.Page(title, name, recording.rate, 0, 1, 0,
                          [_pane(signal.name, signal.name, 0, each)
                           for signal, each in zip(request.signals, panes)],
                          request, self.options.colormap, [name])
        return Shown(shown, panes, [Overview(each) for each in panes], None, None)

    def compared(self) -> Shown:
        from .analysis import Context
        from .analysis.delay import Delay, align, delay_line
        reference, audio = self.recordings
        request = self.request
        recordings = cast(Sequence[FrameSource], self.recordings)  # the measure reads them
        context = Context(reference.rate, request.signals, (reference.path, audio.path),
                          reference.channels, self.options.choice, recordings,
                          self.options.given_delay, self.options.max_delay_s)
        measure = Delay(context)
        measure.before()
        estimate = measure.estimate
        line = delay_line(estimate, reference.rate)
        _note(line)
        alignment = align(reference.wait(), audio.wait(), estimate)
        if alignment.count <= 0:
            raise InputError(f"with a delay of {alignment.delay} samples, {audio.path} and "
                             f"{reference.path} have no samples in common")
        starts = (alignment.reference_start, alignment.audio_start)
        names = [os.path.basename(each.path) for each in self.recordings]
        if names[0] == names[1]:
            names = ["REFERENCE", "AUDIO"]
        panes, shown_panes = [], []
        for signal in request.signals:
            for index, recording in enumerate(self.recordings):
                each = PaneSamples(recording, starts[index], alignment.count,
                                   index == 1 and estimate.inverted, signal, request.gain_db)
                panes.append(each)
                shown_panes.append(_pane(names[index], signal.name, index, each))
        title = self.options.title or (
            f"{names[1]} against {names[0]}  ·  {reference.rate:g} Hz  ·  delay "
            f"{alignment.delay} samples  ·  difference AUDIO − REFERENCE")
        comparison = {"summary": [line], "delay": alignment.delay, "lowPassHz": {}}
        shown = page.Page(title, os.path.basename(audio.path), reference.rate, 0, 1,
                          alignment.reference_start, shown_panes, request,
                          self.options.colormap, names, comparison,
                          self.options.difference_db)
        return Shown(shown, panes, [Overview(each) for each in panes], alignment.delay,
                     -1 if estimate.inverted else 1)

    def served(self, shown: Shown) -> Dict[str, Any]:
        """The page's `served` object."""
        return {
            "token": self.token,
            "tileRows": TILE_ROWS,
            "tileFrames": TILE_FRAMES,
            "overviewReady": all(each.complete for each in shown.overviews),
            "overviewRows": [each.groups for each in shown.overviews],
            "audio": [f"/audio/{index}.wav?token={self.token}"
                      for index in range(len(self.recordings))],
            "delaySamples": shown.delay,
            "polarity": shown.polarity,
        }

    def waited(self) -> Shown:
        """What is shown, once there; a failure answers 500."""
        self.ready.wait()
        if self.shown is None:
            raise Refused(500, f"nothing to show: {self.failure}")
        return self.shown

    def known(self) -> Shown:
        """What is shown, or 503 while the recordings are still read."""
        if not self.ready.is_set():
            raise Refused(503, "the recordings are still being read", [("Retry-After", "1")])
        return self.waited()


def _pane(name: str, channel: str, recording: int, samples: PaneSamples) -> page.Pane:
    """A pane of the page with its rows counted and no levels kept (rows of
    no cells: the levels come from the server)."""
    return page.Pane(name, channel, recording, [np.empty((samples.rows, 0), dtype=np.uint16)])


def _note(text: str) -> None:
    from .pipeline import note
    note(text)


# Answers

def _number(query: Dict[str, List[str]], name: str, low: int, high: int,
            default: Optional[int] = None) -> int:
    """A whole number of the query, low ... high, else 400."""
    values = query.get(name)
    if values is None and default is not None:
        return default
    if values is None or len(values) != 1 or not re.fullmatch(r"0|[1-9][0-9]{0,11}", values[0]):
        raise Refused(400, f"{name}: a whole number from {low} to {high} is needed")
    value = int(values[0])
    if not low <= value <= high:
        raise Refused(400, f"{name}: a whole number from {low} to {high} is needed")
    return value


def wav_header(recording: Recording) -> bytes:
    """The header of a 16-bit PCM WAV file of the recording's samples (the
    sizes at their largest where they do not fit)."""
    data = recording.length * recording.frame_bytes
    rate = int(round(recording.rate))
    channels = recording.channels
    return b"".join([
        b"RIFF", min(0xFFFFFFFF, 36 + data).to_bytes(4, "little"), b"WAVE",
        b"fmt ", (16).to_bytes(4, "little"), (1).to_bytes(2, "little"),
        channels.to_bytes(2, "little"), rate.to_bytes(4, "little"),
        (rate * 2 * channels).to_bytes(4, "little"), (2 * channels).to_bytes(2, "little"),
        (16).to_bytes(2, "little"),
        b"data", min(0xFFFFFFFF, data).to_bytes(4, "little")])


def byte_range(header: Optional[str], size: int) -> Optional[Tuple[int, int]]:
    """The one range `Range: bytes=...` asks of `size` bytes, first ...
    stop - 1; None for the whole (no header, or several ranges: the whole is
    sent); 416 where it lies past the end."""
    if header is None:
        return None
    found = re.fullmatch(r"\s*bytes\s*=\s*([0-9]*)\s*-\s*([0-9]*)\s*", header)
    if found is None or not (found.group(1) or found.group(2)):
        return None  # not a range understood here: the whole
    first_text, last_text = found.groups()
    if not first_text:  # the last N bytes
        count = int(last_text)
        if count == 0:
            raise Refused(416, "an empty range", [("Content-Range", f"bytes */{size}")])
        return max(0, size - count), size
    first = int(first_text)
    last = int(last_text) if last_text else size - 1
    if first >= size or last < first:
        raise Refused(416, "the range lies past the end", [("Content-Range", f"bytes */{size}")])
    return first, min(last, size - 1) + 1


class Handler(BaseHTTPRequestHandler):
    """One connection's requests."""
    protocol_version = "HTTP/1.1"
    server_version = "mdctgram-plot"
    sys_version = ""
    server: "Server"

    def do_GET(self) -> None:  # noqa: N802 (http.server's names)
        self.answer(True)

    def do_HEAD(self) -> None:  # noqa: N802
        self.answer(False)

    def refuse_method(self) -> None:
        self.answer(True, allowed=False)

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = refuse_method  # noqa: N815

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002
        pass  # the token is in every request line: nothing is logged

    def answer(self, body: bool, allowed: bool = True) -> None:
        try:
            try:
                self.check_access()
                if not allowed:
                    raise Refused(405, "only GET and HEAD", [("Allow", "GET, HEAD")])
                self.route(body)
            except Refused as refused:
                self.send_line(refused.status, refused.line, refused.headers, body)
            except InputError as error:  # a converter that failed on a tile
                self.send_line(500, str(error), (), body)
        except (BrokenPipeError, ConnectionResetError, TimeoutError, processes.Interrupted):
            self.close_connection = True  # the client went, or the server is stopping

    def check_access(self) -> None:
        """403 unless the request carries the token and names this server."""
        parts = urlsplit(self.path)
        tokens = parse_qs(parts.query, keep_blank_values=True).get("token", [])
        given = tokens[0] if len(tokens) == 1 else ""
        if not hmac.compare_digest(given.encode("utf-8", "replace"),
                                   self.server.viewer.token.encode("ascii")):
            raise Refused(403, "forbidden")
        if self.headers.get("Host", "") not in self.server.hosts:
            raise Refused(403, "forbidden")

    def route(self, body: bool) -> None:
        parts = urlsplit(self.path)
        query = parse_qs(parts.query, keep_blank_values=True)
        path = parts.path if not parts.scheme and not parts.netloc else ""
        for name, pattern in ROUTES.items():
            found = pattern.fullmatch(path)
            if found is not None:
                getattr(self, f"send_{name}")(body, query, *found.groups())
                return
        raise Refused(404, "not found")

    def send_page(self, body: bool, query: Dict[str, List[str]]) -> None:
        viewer = self.server.viewer
        shown = viewer.waited()
        data = page.served_page(shown.page, viewer.served(shown))
        self.send_data(200, "text/html; charset=utf-8", data, body)

    def pane_of(self, index: str) -> Tuple[Shown, int]:
        shown = self.server.viewer.known()
        if int(index) >= len(shown.panes):
            raise Refused(404, "no such pane")
        return shown, int(index)

    def send_overview(self, body: bool, query: Dict[str, List[str]], index: str) -> None:
        shown, pane = self.pane_of(index)
        overview = shown.overviews[pane]
        partial = _number(query, "partial", 0, 1, 0)
        if not partial and not overview.complete:
            raise Refused(503, "the overview is being made", [("Retry-After", "1")])
        data, ready, loudest = overview.data()
        self.send_data(200, "application/octet-stream", data, body,
                       [("X-Overview-Rows", str(ready)),
                        ("X-Overview-Loudest-Rows", str(loudest))])

    def send_tile(self, body: bool, query: Dict[str, List[str]], index: str) -> None:
        shown, pane = self.pane_of(index)
        samples = shown.panes[pane]
        shift = _number(query, "shift", 0, shown.overviews[pane].shift, 0)
        first = _number(query, "first", 0, samples.rows - 1)
        count = _number(query, "rows", 1, min(TILE_ROWS, TILE_FRAMES >> shift))
        if first % (1 << shift):
            raise Refused(400, f"first: a multiple of {1 << shift} is needed at shift {shift}")
        data = tile(samples, first, count, shift, self.server.viewer.program)
        self.send_data(200, "application/octet-stream", data, body)

    def send_audio(self, body: bool, query: Dict[str, List[str]], index: str) -> None:
        viewer = self.server.viewer
        if int(index) >= len(viewer.recordings):
            raise Refused(404, "no such recording")
        recording = viewer.recordings[int(index)]
        if not recording.done:
            raise Refused(503, "the recording is still being read", [("Retry-After", "1")])
        recording.wait()
        header = wav_header(recording)
        size = len(header) + recording.length * recording.frame_bytes
        asked = byte_range(self.headers.get("Range"), size)
        first, stop = asked if asked is not None else (0, size)
        self.send_response(206 if asked is not None else 200)
        self.send_common("audio/wav", stop - first)
        self.send_header("Accept-Ranges", "bytes")
        if asked is not None:
            self.send_header("Content-Range", f"bytes {first}-{stop - 1}/{size}")
        self.end_headers()
        if not body:
            return
        at = first
        if at < len(header):
            self.wfile.write(header[at:stop])
            at = len(header)
        while at < stop:
            count = min(SEND_BYTES, stop - at)
            self.wfile.write(recording.sample_bytes(at - len(header), count))
            at += count

    def send_common(self, kind: str, length: int,
                    headers: Sequence[Tuple[str, str]] = ()) -> None:
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(length))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        self.send_header("Cross-Origin-Resource-Policy", "same-origin")
        for name, value in headers:
            self.send_header(name, value)

    def send_data(self, status: int, kind: str, data: "bytes | memoryview", body: bool,
                  headers: Sequence[Tuple[str, str]] = ()) -> None:
        self.send_response(status)
        self.send_common(kind, len(data), headers)
        self.end_headers()
        if body:
            self.wfile.write(data)

    def send_line(self, status: int, line: str, headers: Sequence[Tuple[str, str]],
                  body: bool) -> None:
        self.send_data(status, "text/plain; charset=utf-8", (line + "\n").encode("utf-8"),
                       body, headers)


class Server(ThreadingHTTPServer):
    """The HTTP server on one loopback address."""
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, family: socket.AddressFamily, address: Tuple[str, int],
                 viewer: Viewer) -> None:
        self.address_family = family
        self.viewer = viewer
        self.hosts: Sequence[str] = ()
        super().__init__(address, Handler)

    def server_bind(self) -> None:
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        TCPServer.server_bind(self)  # no name look-up of the address
        self.server_name, self.server_port = "localhost", self.server_address[1]

    def handle_error(self, request: Any, client_address: Any) -> None:
        error = sys.exc_info()[1]
        if not isinstance(error, (OSError, ValueError)):
            _note(f"a request failed: {error}")


def bind(viewer: Viewer) -> List[Server]:
    """Servers on 127.0.0.1 and, where there is one, ::1, on one port the
    system chose."""
    for _ in range(BIND_TRIES):
        first = Server(socket.AF_INET, ("127.0.0.1", 0), viewer)
        port = first.server_address[1]
        try:
            second = Server(socket.AF_INET6, ("::1", port), viewer)
        except OSError as error:
            if error.errno == errno.EADDRINUSE:
                first.server_close()
                continue
            servers = [first]  # no ::1 here
        else:
            servers = [first, second]
        hosts = [f"127.0.0.1:{port}", f"localhost:{port}"]
        if len(servers) == 2:
            hosts.append(f"[::1]:{port}")
        for server in servers:
            server.hosts = hosts
        return servers
    raise InputError("cannot find a port free on both loopback addresses")


def serve(recordings: List[Recording], request: Request, program: str, options: Options,
          open_browser: bool, say: Callable[[str], None]) -> int:
    """Serves the recordings until a stop signal (or a failure, raised)."""
    viewer = Viewer(recordings, request, program, options, secrets.token_hex(16))
    servers = bind(viewer)
    try:
        port = servers[0].server_address[1]
        address = f"http://127.0.0.1:{port}/?token={viewer.token}"
        viewer.on_failure = lambda: threading.Thread(target=servers[0].shutdown,
                                                     daemon=True).start()
        threading.Thread(target=viewer.prepare, daemon=True).start()
        for server in servers[1:]:
            threading.Thread(target=server.serve_forever, daemon=True).start()
        say(address)
        if open_browser:
            import webbrowser
            if not webbrowser.open(address):
                _note("no web browser found: open the address above in one")
        servers[0].serve_forever()
        if viewer.failure is not None:
            raise viewer.failure
        return 0
    finally:
        for server in servers:
            server.server_close()
