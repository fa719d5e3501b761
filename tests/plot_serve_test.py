"""mdctgram-plot --serve, through the real server process: who may ask it
anything (the token, the loopback addresses, another local user), what a
request's path can reach (nothing but the server's own answers: no file is
opened for it), its tiles and overview against one conversion of the whole
recording byte for byte, its recordings as WAV with ranges, and its end on
a stop signal (no child, no temporary file left).

Waits are for what the test can observe (the address line, an answer, a
process's end), each within BOUND seconds."""

import errno
import http.client
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest
import wave
from urllib.parse import urlsplit

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import until as until_within  # noqa: E402
from plot_support import (CONVERTER, LAUNCHER, Fixtures, as_int16, delayed,  # noqa: E402
                          noise_and_tones, processes, sine)
from mdctgram_plot import page  # noqa: E402

BOUND = 60  # seconds: how long anything this waits for may take on a loaded machine
LOOPBACK = {"0100007F", "00000000000000000000000001000000"}  # 127.0.0.1, ::1 in /proc/net
LISTEN = "0A"


def read_line(stream, bound=BOUND):
    """One line of a pipe, within `bound` seconds."""
    deadline = time.monotonic() + bound
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise AssertionError(f"no line within {bound} s (so far {data!r})")
        part = os.read(stream.fileno(), 1)
        if not part:
            raise AssertionError(f"the stream ended before a line (so far {data!r})")
        data += part
    return data.decode("utf-8").strip()


def until(condition, what, bound=BOUND):
    return until_within(condition, what, bound)


def descendants(pid):
    """The processes started under `pid`, at any depth."""
    table = {each: parent for each, parent, _, _ in processes()}
    found, grown = set(), True
    while grown:
        more = {each for each, parent in table.items() if parent in found | {pid}} - found
        grown = bool(more)
        found |= more
    return found


def alive(pids):
    states = {pid: state for pid, _, _, state in processes()}
    return [pid for pid in pids if pid in states and states[pid] != "Z"]


class Server:
    """One `mdctgram-plot --serve ARGV` process and its address."""

    def __init__(self, argv, env=None, cwd=None):
        self.process = subprocess.Popen(
            [LAUNCHER, "--serve", *argv], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=env, cwd=cwd, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        try:
            self.url = read_line(self.process.stdout)
        except AssertionError:
            self.process.kill()
            said = self.process.communicate()[1].decode()
            raise AssertionError(f"no address: {said}") from None
        parts = urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.token = parts.query.removeprefix("token=")

    def ask(self, path, token=True, headers=None, method="GET", host=None):
        """(status, headers, body) of one request; `token` True appends the
        right one, a string that one."""
        if token:
            given = self.token if token is True else token
            path += ("&" if "?" in path else "?") + f"token={given}"
        connection = http.client.HTTPConnection(host or self.host, self.port, timeout=BOUND)
        try:
            connection.request(method, path, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def levels(self, path):
        status, _, body = self.ask(path)
        assert status == 200, (path, status, body)
        return np.frombuffer(body, dtype="<u2")

    def overview(self, pane):
        """A pane's overview, once complete."""
        until(lambda: self.ask(f"/overview/{pane}")[0] == 200, f"overview {pane}")
        return self.levels(f"/overview/{pane}")

    def meta(self):
        status, _, body = self.ask("/")
        assert status == 200, status
        text = body.decode("utf-8")
        opening = '<script type="application/json" id="meta">'
        start = text.index(opening) + len(opening)
        return json.loads(text[start:text.index("</script>", start)].replace("<\\/", "</"))

    def stop(self, number=signal.SIGTERM):
        if self.process.stdout.closed:  # stopped before
            return self.process.returncode, ""
        if self.process.poll() is None:
            self.process.send_signal(number)
        try:
            said = self.process.communicate(timeout=BOUND)[1]
        except subprocess.TimeoutExpired:
            self.process.kill()
            said = self.process.communicate()[1]
        return self.process.returncode, said.decode("utf-8", "replace")


def whole_levels(samples, folder, name):
    """mdctgram's deep levels of one channel, one run over all of it."""
    path = os.path.join(folder, name + ".raw")
    as_int16(samples).astype("<i2").tofile(path)
    with open(path, "rb") as stdin:
        subprocess.run([CONVERTER, "-", path + ".npy"], stdin=stdin, check=True,
                       stderr=subprocess.DEVNULL)
    return np.load(path + ".npy")


def listening(pid):
    """(address, port) of every listening TCP socket that `pid` holds."""
    inodes = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:  # a converter that has ended since
        fds = []
    for fd in fds:
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as lines:
                rows = [line.split() for line in lines.readlines()[1:]]
        except OSError:
            continue
        for row in rows:
            address, port = row[1].split(":")
            if row[3] == LISTEN and row[9] in inodes:
                found.append((address, int(port, 16)))
    return found


class Serving(Fixtures):
    """A stereo recording 23.3 s long (not a whole number of frames) of
    noise and tones, served as a WAV file and as FLAC (decoded by the
    server into its temporary file)."""

    SECONDS = 23.3

    def setUp(self):
        super().setUp()
        left = noise_and_tones(self.SECONDS, 1)
        right = 0.5 * noise_and_tones(self.SECONDS, 2) + sine(self.SECONDS, 5000, -6)
        self.channels = [as_int16(left), as_int16(right)]
        self.wav_path = self.wav("music.wav", *self.channels)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop(signal.SIGKILL)
        super().tearDown()

    def serve(self, *argv, env=None, cwd=None):
        server = Server(argv, env, cwd)
        self.servers.append(server)
        return server


class Access(Serving):
    def test_every_request_without_the_right_token_is_refused(self):
        server = self.serve(self.wav_path)
        cases = [  # path, token, Host, status
            ("/", True, None, 200),
            ("/", False, None, 403),
            ("/", "0" * 32, None, 403),
            ("/", server.token[:-1], None, 403),
            ("/", server.token.upper(), None, 403),
            (f"/?token={server.token}", "0" * 32, None, 403),  # the token twice
            ("/audio/0.wav", False, None, 403),
            ("/tile/0?first=0&rows=1", False, None, 403),
            ("/overview/0", "", None, 403),
            ("/no/such/path", False, None, 403),  # refused before it is looked up
            ("/", True, f"attacker.example:{server.port}", 403),  # a name rebound to here
            ("/", True, f"localhost:{server.port}", 200),
        ]
        for path, token, host, status in cases:
            with self.subTest(path=path, token=token, host=host):
                headers = {"Host": host} if host else {}
                got, _, body = server.ask(path, token, headers)
                self.assertEqual(got, status)
                if status == 403:
                    self.assertEqual(body, b"forbidden\n")
        self.assertEqual(server.ask("/", False, method="HEAD")[0], 403)
        self.assertEqual(server.ask("/", True, method="POST")[0], 405)

    def test_no_path_reaches_a_file(self):
        # FIFOs where a path joined to the folder it runs in, to /, or to the
        # recording's folder would lead: opening one for reading blocks until
        # a writer comes, and a writer that asks without blocking finds its
        # reader. So any opening shows, however short.
        cwd = self.path("a/b")
        os.makedirs(cwd)
        os.makedirs(self.path("etc"))
        canaries = [self.path(name) for name in
                    ("a/b/passwd.wav", "a/passwd.wav", "passwd.wav", "etc/passwd",
                     "a/b/0.wav", "a/b/index.html")]
        for canary in canaries:
            os.mkfifo(canary)
        server = self.serve(self.wav_path, cwd=cwd)
        here = os.path.realpath(self.dir)
        paths = ["/../passwd.wav", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                 "/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "/audio/../../passwd.wav",
                 "/audio/0.wav/../../../etc/passwd", "/audio/%2e%2e%2f%2e%2e%2fpasswd.wav",
                 "/audio/passwd.wav", "/index.html", "/0.wav", f"/{here}/passwd.wav",
                 f"/{here}/etc/passwd", f"{here}/a/b/passwd.wav", f"//{here[1:]}/passwd.wav",
                 "/audio/..%2f..%2fpasswd.wav", f"/audio/{self.wav_path}", "/etc/passwd",
                 "/tile/0/../../../passwd.wav", "/overview/../../etc/passwd",
                 f"http://127.0.0.1:{server.port}/../../etc/passwd", "/audio/0.wav%00.html",
                 "/audio/00.wav", "/audio/0.wav/", "/tile/%30", "/./", "/%2f"]
        for path in paths:
            with self.subTest(path=path):
                status, _, body = server.ask(path)
                self.assertIn(status, (403, 404))
                self.assertLess(len(body), 100)
                for canary in canaries:
                    try:
                        writer = os.open(canary, os.O_WRONLY | os.O_NONBLOCK)
                    except OSError as error:
                        self.assertEqual(error.errno, errno.ENXIO, canary)  # no reader
                    else:
                        os.close(writer)
                        self.fail(f"{path} opened {canary}")

    def test_it_listens_on_the_loopback_addresses_alone(self):
        server = self.serve(self.wav_path)
        pids = {server.process.pid} | descendants(server.process.pid)
        sockets = [each for pid in pids for each in listening(pid)]
        self.assertTrue(sockets)
        self.assertIn(("0100007F", server.port), sockets)
        for address, port in sockets:
            self.assertIn(address, LOOPBACK)
            self.assertEqual(port, server.port)
        if ("00000000000000000000000001000000", server.port) in sockets:
            self.assertEqual(server.ask("/", host="::1")[0], 200)

    def test_another_user_without_the_token_is_refused(self):
        runner = shutil.which("setpriv")
        if os.geteuid() != 0 or runner is None:
            self.skipTest("needs root and setpriv to run a client as nobody")
        server = self.serve(self.wav_path)
        client = ("import http.client, sys\n"
                  "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                  "c.request('GET', sys.argv[2])\n"
                  "r = c.getresponse(); print(r.status, r.read().decode().strip())\n")
        for path in ("/", "/audio/0.wav", "/?token=" + "f" * 32, "/tile/0?first=0&rows=1"):
            with self.subTest(path=path):
                done = subprocess.run(
                    [runner, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     sys.executable, "-c", client, str(server.port), path],
                    capture_output=True, text=True, timeout=BOUND, cwd="/")
                self.assertEqual(done.stdout.strip(), "403 forbidden", done.stderr)


class Levels(Serving):
    def check_tiles(self, server, wholes, panes):
        meta = server.meta()
        rows = len(wholes[0])
        self.assertEqual([pane["rows"] for pane in meta["panes"]], [rows] * len(panes))
        cases = [(0, 300), (1000, 2048), (rows // 2 - 7, 513), (rows - 5, 100), (rows - 1, 1)]
        for pane, whole in zip(panes, wholes):
            for first, count in cases:
                with self.subTest(pane=pane, first=first, rows=count):
                    tile = server.levels(f"/tile/{pane}?first={first}&rows={count}")
                    expected = whole[first:first + count]
                    self.assertEqual(tile.tobytes(), expected.astype("<u2").tobytes())

    def test_tiles_are_the_rows_of_the_whole_recording(self):
        wholes = [whole_levels(channel, self.dir, f"channel{n}")
                  for n, channel in enumerate(self.channels)]
        flac = self.encode(self.wav_path, "music.flac")
        for path in (self.wav_path, flac):
            with self.subTest(path=os.path.basename(path)):
                self.check_tiles(self.serve(path), wholes, [0, 1])

    def test_tiles_of_groups_are_their_loudest_and_quietest_frames(self):
        whole = whole_levels(self.channels[1], self.dir, "right")
        server = self.serve(self.wav_path)
        shift = server.meta()["panes"][1]["overviewRowShift"]
        self.assertGreater(shift, 0)
        rows = len(whole)
        last = (rows - 1) >> shift << shift
        for first, count in ((0, 7), (64 << shift, 300), (last, 5)):
            with self.subTest(first=first):
                tile = server.levels(f"/tile/1?first={first}&rows={count}&shift={shift}")
                groups = range(first, min(rows, first + (count << shift)), 1 << shift)
                loudest = [whole[at:at + (1 << shift)].max(axis=0) for at in groups]
                quietest = [whole[at:at + (1 << shift)].min(axis=0) for at in groups]
                expected = np.concatenate([np.array(loudest), np.array(quietest)])
                self.assertEqual(tile.tobytes(), expected.astype("<u2").tobytes())
        for query in (f"first=1&rows=1&shift={shift}", f"first=0&rows=1&shift={shift + 1}",
                      "first=0&rows=2049", "first=0&rows=0", f"first={rows}&rows=1",
                      "first=-1&rows=1", "first=0x10&rows=1", "first=0&rows=1&rows=2"):
            with self.subTest(query=query):
                self.assertEqual(server.ask(f"/tile/0?{query}")[0], 400)
        self.assertEqual(server.ask("/tile/2?first=0&rows=1")[0], 404)

    def test_the_overview_is_the_self_contained_pages(self):
        # Its loudest half from the converter's own maxima of each group,
        # its quietest from every frame's levels: each half checked.
        server = self.serve(self.wav_path)
        meta = server.meta()
        for pane, channel in enumerate(self.channels):
            with self.subTest(pane=pane):
                whole = whole_levels(channel, self.dir, f"channel{pane}")
                shift = meta["panes"][pane]["overviewRowShift"]
                expected = np.concatenate(page.overview([whole], shift))
                self.assertEqual(server.overview(pane).tobytes(),
                                 expected.astype("<u2").tobytes())
                partial = server.ask(f"/overview/{pane}?partial=1")
                for header in ("X-Overview-Rows", "X-Overview-Loudest-Rows"):
                    self.assertEqual(partial[1][header], str(len(expected) // 2))

    def test_a_comparison_aligns_audio_by_its_delay_and_polarity(self):
        delay = 123
        noise = np.random.default_rng(3).normal(0, 3000, (2, int(self.SECONDS * 44100)))
        reference = [as_int16(channel) for channel in noise]
        audio = [-delayed(channel.astype(np.float64), delay) for channel in reference]
        server = self.serve("--compare", self.wav("reference.wav", *reference),
                            self.wav("coded.wav", *audio))
        served = server.meta()["served"]
        self.assertEqual((served["delaySamples"], served["polarity"]), (delay, -1))
        self.assertEqual(len(served["audio"]), 2)
        whole = whole_levels(reference[0], self.dir, "left")
        for pane in (0, 1):  # left of REFERENCE, left of AUDIO
            with self.subTest(pane=pane):
                tile = server.levels(f"/tile/{pane}?first=900&rows=400")
                self.assertEqual(tile.tobytes(), whole[900:1300].astype("<u2").tobytes())


class Audio(Serving):
    def test_the_recordings_as_wav_with_ranges(self):
        flac = self.encode(self.wav_path, "music.flac")
        samples = np.stack(self.channels, axis=1).astype("<i2").tobytes()
        for path in (self.wav_path, flac):
            server = self.serve(path)
            status, headers, whole = until(lambda: (answer := server.ask("/audio/0.wav"))[0]
                                           == 200 and answer, "the recording read")
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(headers["Accept-Ranges"], "bytes")
                self.assertEqual(whole[44:], samples)
                with wave.open(self.path("served.wav"), "wb") as out:
                    out.setnchannels(2)
                    out.setsampwidth(2)
                    out.setframerate(44100)
                    out.writeframes(samples)
                with open(self.path("served.wav"), "rb") as made:
                    self.assertEqual(whole[:44], made.read(44))
            size = len(whole)
            cases = [  # Range, status, first, stop
                ("bytes=0-43", 206, 0, 44),
                ("bytes=44-", 206, 44, size),
                ("bytes=-10", 206, size - 10, size),
                (f"bytes=1000-{size + 5000}", 206, 1000, size),
                ("bytes=1001-1001", 206, 1001, 1002),
                (f"bytes={size}-", 416, None, None),
                ("bytes=10-5", 416, None, None),
                ("bytes=0-1,5-9", 200, 0, size),  # several: the whole
            ]
            for asked, status, first, stop in cases:
                with self.subTest(path=os.path.basename(path), range=asked):
                    got, headers, body = server.ask("/audio/0.wav", headers={"Range": asked})
                    self.assertEqual(got, status)
                    if status == 206:
                        self.assertEqual(headers["Content-Range"],
                                         f"bytes {first}-{stop - 1}/{size}")
                    if status == 416:
                        self.assertEqual(headers["Content-Range"], f"bytes */{size}")
                    else:
                        self.assertEqual(body, whole[first:stop])
            self.assertEqual(server.ask("/audio/1.wav")[0], 404)


class Stopping(Serving):
    def test_a_stop_signal_leaves_no_child_and_no_temporary_file(self):
        flac = self.encode(self.wav_path, "music.flac")
        temporary = self.path("tmp")
        os.makedirs(temporary)
        cases = [  # the signal, and whether the server is at work (else stopped at once)
            (signal.SIGTERM, True), (signal.SIGINT, True), (signal.SIGHUP, True),
            (signal.SIGTERM, False),  # its decoder and first conversions under way
        ]
        for number, working in cases:
            name = signal.Signals(number).name
            with self.subTest(name, working=working):
                server = self.serve(flac, env=dict(os.environ, TMPDIR=temporary))
                if working:
                    server.meta()  # once the recording is read
                    self.assertEqual(server.ask("/tile/0?first=0&rows=10")[0], 200)
                    server.ask("/overview/0")  # the overview's conversions under way
                children = descendants(server.process.pid)
                self.assertTrue(children)  # the children's watchdog at least
                status, said = server.stop(number)
                self.assertEqual(status, -number, said)
                self.assertEqual(said, f"mdctgram-plot: stopped by {name}\n")
                until(lambda: not alive(children), f"the children's end after {name}")
                self.assertEqual(os.listdir(temporary), [])


class Usage(Fixtures):
    def test_what_serve_refuses(self):
        wav = self.wav("a.wav", sine(1, 1000, -20))
        cases = [  # arguments, the start of the line
            (["--serve", wav, "out.png"], "out.png: --serve takes AUDIO alone"),
            (["--serve", wav, "--report", "r.json"], "--report: --serve shows"),
            (["--serve", wav, "--from", "1"], "--from: --serve shows"),
            (["--serve", wav, "--delay", "3"], "--delay belongs to --compare"),
            (["--open", wav, "out.png"], "--open belongs to --serve"),
            (["--serve", "--report-only", wav], "--serve shows recordings"),
        ]
        for argv, line in cases:
            with self.subTest(argv=argv):
                done = subprocess.run([LAUNCHER, *argv], capture_output=True, text=True,
                                      timeout=BOUND, cwd=self.dir)
                self.assertEqual(done.returncode, 2)
                self.assertTrue(done.stderr.startswith(f"mdctgram-plot: {line}"), done.stderr)
                self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()
