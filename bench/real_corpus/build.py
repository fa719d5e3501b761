#!/usr/bin/python3
"""Builds the corpus of real recordings the band-limit report and the
comparison are judged on, into a folder outside the repository:

    build.py [--no-install] [--small] [DIR]     (DIR: /work/corpus)

Every sound comes from a Debian package (installed here by name): drum
kits recorded by their authors, MIDI files shipped with a game rendered
through packaged sound fonts, and the lossy music shipped with games.
Each lossless source is kept as 16-bit and at its master depth; its
16-bit copy goes through each codec and back to 16-bit WAV, through a
sinc low-pass and through a 22,050 Hz round trip. truth.py then measures
the truth of every file and writes DIR/truth.json. A file that exists is
not made again, so a run can be resumed or grown; the same packages give
the same files.
"""

from __future__ import annotations

import argparse
import glob
import os
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[Any]


HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = ["sox", "ffmpeg", "lame", "vorbis-tools", "opus-tools", "fluidsynth",
            "fluid-soundfont-gm", "timgm6mb-soundfont", "hydrogen-drumkits", "openttd-openmsx",
            "wesnoth-1.16-music", "asc-music", "torus-trooper-data", "parsec47-data",
            "gunroar-data", "frozen-bubble-data", "extremetuxracer-data", "drascula-music",
            "singularity-music"]
SOURCE_SECONDS = 60
TRACK_SECONDS = 90
DRUMS = "/usr/share/hydrogen/data/drumkits"
MIDI = "/usr/share/games/openttd/baseset/openmsx"
FONTS = {"fluidr3": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
         "timgm6mb": "/usr/share/sounds/sf2/TimGM6mb.sf2"}


@dataclass(frozen=True)
class Source:
    """A lossless source: `how` is "drums" (a hydrogen kit's samples played
    in turn) or "midi:FONT" (an openmsx MIDI file rendered with FONT);
    `what` is the kit's folder or the MIDI file's name; split is where its
    files go: "tune" (thresholds are set on them), "check" (they are checked
    on them) or "holdout" (kept apart: judged once, on frozen code, after
    the thresholds were set and checked)."""

    name: str
    how: str
    what: str
    split: str
    small: bool = False  # part of the first, small corpus


SOURCES = [
    Source("drums-forzee", "drums", "ForzeeStereo", "tune", True),
    Source("drums-rumpf", "drums", "rumpf_kit_z01_h2", "check"),
    Source("drums-blackpearl", "drums", "The Black Pearl 1.0", "check", True),
    Source("drums-colombo", "drums", "ColomboAcousticDrumkit", "tune"),
    Source("drums-gimmeahand", "drums", "Gimme A Hand 1.0", "tune", True),
    Source("drums-circafrique", "drums", "circAfrique v4", "check"),
    Source("drums-millo", "drums", "Millo_MultiLayered2", "tune"),
    Source("drums-varibreaks", "drums", "VariBreaks", "check"),
    Source("drums-electricempire", "drums", "ElectricEmpireKit", "tune"),
    Source("drums-audiophob", "drums", "Audiophob", "check"),
    Source("fluidr3-tttheme2", "midi:fluidr3", "tttheme2", "tune", True),
    Source("fluidr3-harp", "midi:fluidr3", "harp_harmony", "check", True),
    Source("fluidr3-careless", "midi:fluidr3", "careless_perc_redfarn", "tune"),
    Source("fluidr3-whistles", "midi:fluidr3", "wood_whistles", "check"),
    Source("fluidr3-cityblues", "midi:fluidr3", "city_blues_redfarn", "tune"),
    Source("timgm6mb-scotsman", "midi:timgm6mb", "flying_scotsman", "check", True),
    Source("drums-bjapacific", "drums", "BJA_Pacific", "holdout"),
    Source("drums-hardelectro", "drums", "HardElectro1", "holdout"),
    Source("drums-millodrums", "drums", "Millo-Drums_v.1", "holdout"),
    Source("drums-millo3", "drums", "Millo_MultiLayered3", "holdout"),
    Source("fluidr3-fastroute", "midi:fluidr3", "the_fast_route", "holdout"),
    Source("fluidr3-moo", "midi:fluidr3", "moo_redfarn", "holdout"),
]
# Left out, as not full-band (a source's mean spectrum holds content to
# 20.9 kHz at least): TimGM6mb's renders of linns_basket (content ends at
# 14.7 kHz), midnight_snow_run (19.5 kHz) and chemistry_lab (12.6 kHz);
# renders through csound-soundfont's sf_GMbank (boogi_marabi_redfarn 19.9
# kHz, relax_song and keep_on_rolling 20.1 kHz).


@dataclass(frozen=True)
class Games:
    """Lossy music shipped by a game package: the files matching `pattern`,
    at most `count` (sorted by name), `small` of them in the small corpus."""

    package: str
    pattern: str
    count: int
    small: int
    split: str


GAMES = [
    Games("wesnoth-1.16-music", "/usr/share/games/wesnoth/1.16/data/core/music/*.ogg", 18, 4,
          "tune"),
    Games("gunroar-data", "/usr/share/games/gunroar/sounds/musics/*.ogg", 4, 0, "tune"),
    Games("frozen-bubble-data", "/usr/share/games/frozen-bubble/snd/*zik*.ogg", 3, 0, "tune"),
    Games("asc-music", "/usr/share/games/asc/music/*.mp3", 3, 3, "check"),
    Games("torus-trooper-data", "/usr/share/games/torus-trooper/sounds/musics/*.ogg", 4, 0,
          "check"),
    Games("parsec47-data", "/usr/share/games/parsec47/sounds/*.ogg", 4, 0, "check"),
    Games("extremetuxracer-data", "/usr/share/games/etr/music/*.ogg", 10, 0, "check"),
    Games("drascula-music", "/usr/share/scummvm/drascula/audio/*.ogg", 8, 0, "holdout"),
    Games("singularity-music", "/usr/share/games/singularity/music/*.ogg", 8, 0, "holdout"),
]


def run(*command: str) -> None:
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL)


def wait_for_dpkg(limit_s: float = 900) -> None:
    """Another installer may hold dpkg's lock: wait for it, within a bound."""
    deadline = time.monotonic() + limit_s
    while subprocess.run(["fuser", "/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"],
                         capture_output=True).returncode == 0:
        if time.monotonic() > deadline:
            sys.exit("build.py: dpkg is still locked by another installer; try again later")
        time.sleep(5)


def install(packages: list[str]) -> None:
    missing = [p for p in packages
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout != "install ok installed"]
    if not missing:
        return
    for attempt in range(3):
        wait_for_dpkg()
        done = subprocess.run(["apt-get", "install", "-y", "-q", *missing],
                              env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if done.returncode == 0:
            return
    sys.exit(f"build.py: could not install {' '.join(missing)}")


def made(path: str, make: Callable[[str], None]) -> str:
    """`path`, made by make(temporary path) unless it exists already."""
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        part = path + ".part" + os.path.splitext(path)[1]
        make(part)
        os.replace(part, path)
    return path


def sample_rate(path: str) -> int:
    return int(subprocess.run(["soxi", "-r", path], check=True, capture_output=True,
                              text=True).stdout.strip())


def stereo_float(path: str, rate: int) -> Array:
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-c", "2", "-r", str(rate), "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, 2).astype(np.float64)


def kit_files(kit: str) -> list[str]:
    folder = os.path.join(DRUMS, kit)
    return sorted(f for f in glob.glob(os.path.join(folder, "*"))
                  if f.lower().endswith((".wav", ".flac", ".aif", ".aiff")))


def kit_depth(files: list[str]) -> int:
    return max(int(subprocess.run(["soxi", "-b", f], capture_output=True, text=True)
                   .stdout.strip() or 16) for f in files)


def play_kit(files: list[str], seconds: float) -> tuple[Array, int]:
    """The kit's samples played in turn, one every 0.3 s (overlapping where
    they ring longer), round and round until `seconds`; peak -1 dBFS."""
    rate = sample_rate(files[0])
    hits = [stereo_float(f, rate) for f in files]
    step = int(0.3 * rate)
    total = int(seconds * rate)
    out = np.zeros((total + max(len(h) for h in hits), 2))
    for number, start in enumerate(range(0, total, step)):
        hit = hits[number % len(hits)]
        out[start:start + len(hit)] += hit * (0.5 if number % 3 else 0.8)
    out = out[:total]
    return out * (10 ** (-1 / 20) / np.abs(out).max()), rate


def write_float(path: str, samples: Array, rate: int, bits: int) -> None:
    """Samples written at `bits` (sox dithers where that loses precision)."""
    subprocess.run(["sox", "-V1", "-t", "f32", "-r", str(rate), "-c", "2", "-", "-b", str(bits),
                    path], input=samples.astype("<f4").tobytes(), check=True)


def make_source(source: Source, folder: str) -> tuple[str, str]:
    """The source's 16-bit file and its master (the same path where the
    master is 16-bit)."""
    base = os.path.join(folder, source.name, source.name)
    if source.how == "drums":
        files = kit_files(source.what)
        depth = kit_depth(files)
        if depth > 16:
            master = base + f".{depth}bit.wav"
            if not os.path.exists(master):
                samples, rate = play_kit(files, SOURCE_SECONDS)
                made(master, lambda p: write_float(p, samples, rate, depth))
            sixteen = made(base + ".16bit.wav", lambda p: run("sox", "-V1", master, "-b", "16",
                                                              p))
            return sixteen, master
        if not os.path.exists(base + ".16bit.wav"):
            samples, rate = play_kit(files, SOURCE_SECONDS)
            made(base + ".16bit.wav", lambda p: write_float(p, samples, rate, 16))
        return base + ".16bit.wav", base + ".16bit.wav"
    font = FONTS[source.how.split(":")[1]]
    midi = os.path.join(MIDI, source.what + ".mid")

    def render(path: str) -> None:
        whole = path + ".whole.wav"
        run("fluidsynth", "-ni", "-q", "-F", whole, "-T", "wav", "-O", "s24", "-r", "44100",
            font, midi)
        # From the first sound on, SOURCE_SECONDS long.
        run("sox", "-V1", whole, path, "silence", "1", "0.01", "0.01%", "trim", "0",
            str(SOURCE_SECONDS))
        os.remove(whole)

    master = made(base + ".24bit.wav", render)
    sixteen = made(base + ".16bit.wav", lambda p: run("sox", "-V1", master, "-b", "16", p))
    return sixteen, master


def _ffmpeg(*args: str) -> None:
    run("ffmpeg", "-nostdin", "-v", "error", "-y", *args)


def _via(encode: Callable[[str, str], None], suffix: str,
         decode: Callable[[str, str], None]) -> Callable[[str, str], None]:
    def both(source: str, out: str) -> None:
        coded = out + suffix
        encode(source, coded)
        decode(coded, out)
        os.remove(coded)
    return both


def _ffmpeg_decode(rate_of: Callable[[], int] | None = None) -> Callable[[str, str], None]:
    def decode(coded: str, out: str) -> None:
        rate = [] if rate_of is None else ["-ar", str(rate_of())]
        _ffmpeg("-i", coded, *rate, "-c:a", "pcm_s16le", "-f", "wav", out)
    return decode


def _lame(*options: str) -> Callable[[str, str], None]:
    def encode(source: str, coded: str) -> None:
        run("lame", "--quiet", *options, source, coded)
    return encode


def _aac(source: str, coded: str) -> None:
    _ffmpeg("-i", source, "-c:a", "aac", "-b:a", "128k", "-fflags", "+bitexact", "-f", "mp4",
            coded)


def _vorbis(quality: str) -> Callable[[str, str], None]:
    def encode(source: str, coded: str) -> None:
        run("oggenc", "-Q", "-q", quality, "-o", coded, source)
    return encode


def _oggdec(coded: str, out: str) -> None:
    run("oggdec", "-Q", "-o", out, coded)


def _opus(source: str, coded: str) -> None:
    run("opusenc", "--quiet", "--bitrate", "96", source, coded)


def _opusdec(coded: str, out: str) -> None:
    run("opusdec", "--quiet", coded, out)


def _sinc(source: str, out: str) -> None:
    run("sox", "-V1", source, out, "sinc", "-16000")


def _round_trip(source: str, out: str) -> None:
    run("sox", "-V1", source, "-b", "16", "-t", "wav", out, "rate", "22050", "rate",
        str(sample_rate(source)))


def transcodes(source16: str) -> dict[str, Callable[[str, str], None]]:
    """Every history a source's 16-bit file goes through: name -> make(source, out)."""
    return {
        "mp3-128k": _via(_lame("-b", "128"), ".mp3", _ffmpeg_decode()),
        "mp3-192k": _via(_lame("-b", "192"), ".mp3", _ffmpeg_decode()),
        "mp3-320k": _via(_lame("-b", "320"), ".mp3", _ffmpeg_decode()),
        "mp3-v2": _via(_lame("-V", "2"), ".mp3", _ffmpeg_decode()),
        "aac-128k": _via(_aac, ".m4a", _ffmpeg_decode()),
        "vorbis-q3": _via(_vorbis("3"), ".ogg", _oggdec),
        "vorbis-q6": _via(_vorbis("6"), ".ogg", _oggdec),
        "opus-96k-opusdec": _via(_opus, ".opus", _opusdec),
        "opus-96k-ffmpeg": _via(_opus, ".opus", _ffmpeg_decode(lambda: sample_rate(source16))),
        "sinc-16000": _sinc,
        "via-22050": _round_trip,
    }


def make_games(games: Games, folder: str, small: bool) -> list[str]:
    tracks = sorted(glob.glob(games.pattern))[:games.small if small else games.count]
    made_ = []
    for track in tracks:
        name = os.path.splitext(os.path.basename(track))[0]
        out = os.path.join(folder, "games", games.package, name + ".wav")
        made_.append(made(out, lambda p: _ffmpeg("-i", track, "-t", str(TRACK_SECONDS),
                                                 "-c:a", "pcm_s16le", "-f", "wav", p)))
    return made_


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?", default="/work/corpus")
    parser.add_argument("--no-install", action="store_true",
                        help="use the packages as installed")
    parser.add_argument("--small", action="store_true",
                        help="the first few sources and tracks only")
    args = parser.parse_args()
    if not args.no_install:
        install(PACKAGES)
    folder = os.path.abspath(args.folder)
    for source in SOURCES:
        if args.small and not source.small:
            continue
        sixteen, _ = make_source(source, folder)
        for history, make in transcodes(sixteen).items():
            out = os.path.join(folder, source.name, f"{source.name}.{history}.wav")
            made(out, lambda p: make(sixteen, p))
        print(f"build.py: {source.name} done", file=sys.stderr)
    for games in GAMES:
        if glob.glob(games.pattern):
            make_games(games, folder, args.small)
        else:
            print(f"build.py: no {games.pattern} ({games.package} not installed?)",
                  file=sys.stderr)
    run(sys.executable, os.path.join(HERE, "truth.py"), folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
