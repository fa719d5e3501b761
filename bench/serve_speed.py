#!/usr/bin/env python3
"""Times mdctgram-plot --serve on a one-hour stereo recording of real
music: from the start to the address line, from the address to the page
and to each pane's first overview rows (the first view) and to the whole
overview, tiles of single frames (a zoom) and of groups anywhere in it,
and the server's peak memory.

    serve_speed.py [--plot build/mdctgram-plot] [--corpus /work/corpus/serve]
                   [--flac] [--rounds 1]

The recording is built once, in the corpus folder: the tracks of Debian's
wesnoth-1.16-music (Ogg Vorbis, 44.1 kHz stereo; apt-get install
wesnoth-1.16-music) decoded by ffmpeg in name order, joined and cut at one
hour, as hour.wav; with --flac also as hour.flac, which the server decodes
into its temporary file (the compressed case).
"""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import time
import urllib.error
import urllib.request

import numpy as np

MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music"
RATE = 44100
SECONDS = 3600
PACKAGE = "wesnoth-1.16-music"


def build_hour(folder, flac):
    """hour.wav (and hour.flac) in `folder`, made from the package's tracks."""
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, "hour.wav")
    if not os.path.exists(wav):
        tracks = sorted(glob.glob(os.path.join(MUSIC, "*.ogg")))
        if not tracks:
            sys.exit(f"serve_speed.py: no tracks in {MUSIC} (apt-get install {PACKAGE})")
        raw = wav + ".raw"
        needed = SECONDS * RATE * 4
        with open(raw, "wb") as out:
            for track in tracks:
                if out.tell() >= needed:
                    break
                out.write(subprocess.run(
                    ["ffmpeg", "-v", "error", "-i", track, "-ar", str(RATE), "-ac", "2",
                     "-f", "s16le", "-"], capture_output=True, check=True).stdout)
            out.truncate(needed)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", str(RATE),
                        "-ac", "2", "-i", raw, wav], check=True)
        os.remove(raw)
    paths = [wav]
    if flac:
        path = os.path.join(folder, "hour.flac")
        if not os.path.exists(path):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, path], check=True)
        paths.append(path)
    return paths


class Client:
    def __init__(self, url):
        self.base, self.token = url.split("/?token=")

    def get(self, path):
        """(status, headers, body)."""
        url = f"{self.base}{path}{'&' if '?' in path else '?'}token={self.token}"
        try:
            with urllib.request.urlopen(url, timeout=600) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()


def peak_memory(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def processor_seconds(pid):
    """The processor time of `pid` and of its children waited for (the
    converters, the decoder), in seconds."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return sum(int(value) for value in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def one_round(plot, path):
    start = time.monotonic()
    server = subprocess.Popen([plot, "--serve", path], stdout=subprocess.PIPE, text=True)
    try:
        url = server.stdout.readline().strip()
        printed = time.monotonic()
        client = Client(url)
        client.get("/")
        page = time.monotonic()
        import json
        # The panes from the page's metadata.
        text = client.get("/")[2].decode()
        opening = '<script type="application/json" id="meta">'
        at = text.index(opening) + len(opening)
        meta = json.loads(text[at:text.index("</script>", at)])
        panes = len(meta["panes"])
        first_view = loudest = None
        while True:
            answers = [client.get(f"/overview/{pane}?partial=1") for pane in range(panes)]
            ready = [int(headers["X-Overview-Rows"]) for _, headers, _ in answers]
            loud = [int(headers["X-Overview-Loudest-Rows"]) for _, headers, _ in answers]
            if first_view is None and all(loud):
                first_view = time.monotonic()
            if loudest is None and loud == meta["served"]["overviewRows"]:
                loudest = time.monotonic()
                loudest_cpu = processor_seconds(server.pid)
            if all(count == rows for count, rows in zip(ready, meta["served"]["overviewRows"])):
                break
            time.sleep(0.05)
        overview = time.monotonic()
        overview_cpu = processor_seconds(server.pid)
        rows = meta["panes"][0]["rows"]
        rng = np.random.default_rng(1)
        zoom, groups = [], []
        for _ in range(10):
            first = int(rng.integers(0, rows - 1200))
            began = time.monotonic()
            status, _, body = client.get(f"/tile/0?first={first}&rows=1200")
            zoom.append(time.monotonic() - began)
            assert status == 200 and len(body) == 1200 * 4096, status
            first = int(rng.integers(0, rows - 16384)) >> 6 << 6
            began = time.monotonic()
            status, _, body = client.get(f"/tile/1?first={first}&rows=256&shift=6")
            groups.append(time.monotonic() - began)
            assert status == 200, status
        # At 50 minutes: the frames the page shows when zoomed to single frames there.
        at = int(50 * 60 * RATE / 400)
        began = time.monotonic()
        client.get(f"/tile/0?first={at}&rows=1200")
        fifty = time.monotonic() - began
        memory = peak_memory(server.pid)
    finally:
        server.terminate()
        server.wait()
    return {"address line (s from start)": printed - start,
            "page (s from address)": page - printed,
            "first view: every pane's first overview rows (s from address)": first_view - printed,
            "the overview's loudest half, whole (s from address)": loudest - printed,
            "processor time to the loudest half, server and children (s)": loudest_cpu,
            "whole overview (s from address)": overview - printed,
            "processor time to the whole overview, server and children (s)": overview_cpu,
            "tile of 1200 single frames, median of 10 (s)": statistics.median(zoom),
            "tile of 1200 single frames, slowest of 10 (s)": max(zoom),
            "tile of 1200 frames at 50 min (s)": fifty,
            "tile of 256 groups of 64 frames, median of 10 (s)": statistics.median(groups),
            "peak memory of the server (MB)": memory}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--plot", default=os.path.join(here, "..", "build", "mdctgram-plot"))
    parser.add_argument("--corpus", default="/work/corpus/serve")
    parser.add_argument("--flac", action="store_true")
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
        model = next((line.split(":", 1)[1].strip() for line in info
                      if line.startswith("model name")), "unknown")
    print(f"processor: {model}, {os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f}")
    for path in build_hour(args.corpus, args.flac):
        for round_ in range(args.rounds):
            print(f"{os.path.basename(path)}, round {round_ + 1}:")
            for name, value in one_round(args.plot, path).items():
                print(f"  {name}: {value:.3f}")
            print(f"  load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
