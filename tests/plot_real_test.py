"""The band-limit report and the comparison's low-pass on real music: a few
seconds of MIDI files shipped with a game (openttd-openmsx) rendered at test
time through a packaged sound font (timgm6mb-soundfont) with fluidsynth,
and of drum kits' samples (hydrogen-drumkits) played in turn, then coded as
a collector's files were: ffmpeg (MP3, Vorbis, AAC), lame, opusenc and
opusdec (opus-tools), sox (sinc). One case per way the report failed on
such files. Skipped, naming what is missing, where a package is absent.

Run by CTest with MDCTGRAM and MDCTGRAM_PLOT in the environment.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import RATE, run  # noqa: E402

MIDI = "/usr/share/games/openttd/baseset/openmsx"  # openttd-openmsx
FONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"  # timgm6mb-soundfont
SECONDS = 10
NEEDED = [("fluidsynth", "fluidsynth"), ("opusenc", "opus-tools"), ("opusdec", "opus-tools")]
DRUMS = "/usr/share/hydrogen/data/drumkits"  # hydrogen-drumkits
KIT_SECONDS = 40  # 550 rows measured: the loudest 1 % of them are 5 rows


def missing():
    """What this machine lacks for these cases, as the packages to install."""
    lacking = [package for program, package in NEEDED if shutil.which(program) is None]
    if not os.path.exists(FONT):
        lacking.append("timgm6mb-soundfont")
    if not os.path.isdir(MIDI):
        lacking.append("openttd-openmsx")
    return sorted(set(lacking))


def render(tune, path):
    """The first SECONDS of a packaged MIDI file through the sound font, as
    a 16-bit stereo WAV (fluidsynth renders the whole tune: it is stopped
    once enough is read)."""
    wanted = SECONDS * RATE * 4
    synth = subprocess.Popen(["fluidsynth", "-ni", "-q", "-g", "0.3", "-r", str(RATE), "-T", "raw",
                              "-F", "-", FONT, os.path.join(MIDI, tune + ".mid")],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = b""
    try:
        while len(data) < wanted:
            chunk = synth.stdout.read(wanted - len(data))
            if not chunk:
                break
            data += chunk
    finally:
        synth.kill()
        synth.wait()
        synth.stdout.close()
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(data)


def ffmpeg(*argv):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *argv], check=True)


def coded(source, folder, name, history):
    """SOURCE through one history, back to a 16-bit WAV."""
    out = os.path.join(folder, name + ".wav")
    if history == "quiet mp3":  # 30 dB down, then MP3 at 128 kbit/s
        quiet, mp3 = os.path.join(folder, "quiet.wav"), os.path.join(folder, "quiet.mp3")
        subprocess.run(["sox", source, quiet, "vol", "-30dB"], check=True)
        ffmpeg("-i", quiet, "-c:a", "libmp3lame", "-b:a", "128k", mp3)
        ffmpeg("-i", mp3, out)
    elif history == "mp3":
        mp3 = os.path.join(folder, name + ".mp3")
        ffmpeg("-i", source, "-c:a", "libmp3lame", "-b:a", "128k", mp3)
        ffmpeg("-i", mp3, out)
    elif history == "vorbis q3":
        ogg = os.path.join(folder, name + ".ogg")
        ffmpeg("-i", source, "-c:a", "libvorbis", "-q:a", "3", ogg)
        ffmpeg("-i", ogg, out)
    elif history == "opus by opusdec":
        opus = os.path.join(folder, name + ".opus")
        subprocess.run(["opusenc", "--quiet", "--bitrate", "96", source, opus], check=True)
        subprocess.run(["opusdec", "--quiet", "--rate", str(RATE), opus, out], check=True)
    elif history == "sinc -16000":
        subprocess.run(["sox", source, out, "sinc", "-16000"], check=True)
    else:
        shutil.copyfile(source, out)
    return out


def kit_missing():
    """What this machine lacks for the drum-kit cases, as packages."""
    lacking = [package for program, package in (("lame", "lame"), ("sox", "sox"))
               if shutil.which(program) is None]
    if not os.path.isdir(DRUMS):
        lacking.append("hydrogen-drumkits")
    return sorted(set(lacking))


def play_kit(kit, path):
    """A kit's samples played in turn, one every 0.3 s, KIT_SECONDS long,
    peak -1 dBFS, as a 16-bit stereo WAV at the kit's rate."""
    folder = os.path.join(DRUMS, kit)
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder)
                   if f.lower().endswith((".wav", ".flac")))
    rate = int(subprocess.run(["soxi", "-r", files[0]], capture_output=True, text=True,
                              check=True).stdout)
    hits = [np.frombuffer(subprocess.run(["sox", "-V1", f, "-t", "f32", "-c", "2", "-r",
                                          str(rate), "-"], capture_output=True,
                                         check=True).stdout, "<f4").reshape(-1, 2)
            for f in files]
    step, total = int(0.3 * rate), KIT_SECONDS * rate
    mix = np.zeros((total + max(len(h) for h in hits), 2))
    for number, start in enumerate(range(0, total, step)):
        hit = hits[number % len(hits)]
        mix[start:start + len(hit)] += hit * (0.5 if number % 3 else 0.8)
    mix = mix[:total] * (10 ** (-1 / 20) / np.abs(mix).max())
    subprocess.run(["sox", "-V1", "-t", "f32", "-r", str(rate), "-c", "2", "-", "-b", "16",
                    path], input=mix.astype("<f4").tobytes(), check=True)


def kit_coded(source, folder, name, history):
    """A kit's WAV through one history, back to a 16-bit WAV."""
    out = os.path.join(folder, name + ".wav")
    if history == "lame -V 2":
        mp3 = os.path.join(folder, name + ".mp3")
        subprocess.run(["lame", "--quiet", "-V", "2", source, mp3], check=True)
        ffmpeg("-i", mp3, out)
    elif history == "aac 128k":
        m4a = os.path.join(folder, name + ".m4a")
        ffmpeg("-i", source, "-c:a", "aac", "-b:a", "128k", m4a)
        ffmpeg("-i", m4a, out)
    else:
        shutil.copyfile(source, out)
    return out


def reported(test, folder, paths):
    """The reports of `paths` from one --report-only batch (status 0, or 3
    where one is band-limited)."""
    report = os.path.join(folder, "all.json")
    done = run("--report-only", "--report", report, *paths)
    test.assertIn(done.returncode, (0, 3), done.stderr)
    with open(report, encoding="utf-8") as f:
        return json.load(f)


def chosen_cutoff_khz(entry):
    """The cut-off of the signal a report's verdict comes from, in kHz."""
    chosen = next(c for c in entry["channels"] if c["name"] == entry["verdict_channel"])
    return None if chosen["cutoff_hz"] is None else chosen["cutoff_hz"] / 1000


@unittest.skipIf(kit_missing(), f"needs the packages {', '.join(kit_missing())}")
class RealDrums(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="mdctgram-drums-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_band_limit_report(self):
        """The cut is the last edge landing on the floor: circAfrique's own
        samples fall 30 dB at 15.4 kHz onto a shelf still holding content
        in the loudest rows, which LAME at -V 2 keeps (sparsely) up to its
        cut at about 18.4 kHz; the kit itself stays full-band. AAC at 48
        kHz leaves an attenuated shelf about 1 kHz wide under the floor's
        edge: the band ends where the shelf starts, about 17.3 kHz."""
        cases = [  # kit, history, verdict, cut-off range (kHz)
            ("circAfrique v4", "lame -V 2", "band-limited", (17.6, 19.0)),
            ("circAfrique v4", "lossless", "full-band", None),
            ("rumpf_kit_z01_h2", "aac 128k", "band-limited", (16.8, 17.8)),
        ]
        sources = {}
        paths = []
        for index, (kit, history, _, _) in enumerate(cases):
            if kit not in sources:
                sources[kit] = os.path.join(self.folder, f"kit-{len(sources)}.wav")
                play_kit(kit, sources[kit])
            paths.append(kit_coded(sources[kit], self.folder, f"case-{index}", history))
        reports = reported(self, self.folder, paths)
        for (kit, history, verdict, cutoff), entry in zip(cases, reports):
            with self.subTest(kit=kit, history=history):
                self.assertEqual(entry["verdict"], verdict, entry["sentence"])
                said = chosen_cutoff_khz(entry)
                if cutoff is None:
                    self.assertIsNone(said)
                    continue
                self.assertTrue(cutoff[0] <= said <= cutoff[1], said)


@unittest.skipIf(missing(), f"needs the packages {', '.join(missing())}")
class RealMusic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="mdctgram-real-")
        cls.sources = {}
        for tune in ("city_blues_redfarn", "careless_perc_redfarn", "flying_scotsman"):
            cls.sources[tune] = os.path.join(cls.folder, tune + ".wav")
            render(tune, cls.sources[tune])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_band_limit_report(self):
        """Each failure kind, its verdict and cut-off (kHz): highs 30 dB
        down still show an MP3's cut in the rows together; a coder moving
        its cut frame to frame is band-limited at the cut its rows share; a
        decoder's dither plateau, 25 dB over the 16-bit floor, is a floor,
        not content; a sinc low-pass is band-limited with no claim of lossy
        coding; the lossless render itself is full-band."""
        cases = [  # tune, history, verdict, cut-off range
            ("city_blues_redfarn", "quiet mp3", "band-limited", (15.8, 17.5)),
            ("careless_perc_redfarn", "vorbis q3", "band-limited", (16.3, 18.5)),
            ("city_blues_redfarn", "opus by opusdec", "band-limited", (19.0, 20.6)),
            ("careless_perc_redfarn", "sinc -16000", "band-limited", (15.5, 16.6)),
            ("careless_perc_redfarn", "lossless", "full-band", None),
        ]
        paths = [coded(self.sources[tune], self.folder, f"{tune}-{index}", history)
                 for index, (tune, history, _, _) in enumerate(cases)]
        reports = reported(self, self.folder, paths)
        for (tune, history, verdict, cutoff), entry in zip(cases, reports):
            with self.subTest(tune=tune, history=history):
                self.assertEqual(entry["verdict"], verdict, entry["sentence"])
                self.assertNotIn("consistent with lossy coding", entry["sentence"])
                chosen = next(c for c in entry["channels"]
                              if c["name"] == entry["verdict_channel"])
                if cutoff is None:
                    self.assertIsNone(chosen["cutoff_hz"])
                    continue
                self.assertTrue(cutoff[0] <= chosen["cutoff_hz"] / 1000 <= cutoff[1], chosen)

    def test_the_recordings_end_does_not_decide_the_low_pass(self):
        """A render stopped mid-note against its MP3 at 128 kbit/s: the
        frames across the end (a click in both) are left out, and the
        low-pass is the MP3's in both channels; the third octave it lies in
        reads the part of it above."""
        source = self.sources["flying_scotsman"]
        mp3 = coded(source, self.folder, "flying-mp3", "mp3")
        report = os.path.join(self.folder, "compare.json")
        done = run("--compare", source, mp3, os.path.join(self.folder, "c.png"),
                   "--report", report)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(report, encoding="utf-8") as f:
            channels = json.load(f)["channels"]
        for channel in channels:
            with self.subTest(channel=channel["name"]):
                self.assertEqual(channel["low_pass"], "found")
                self.assertTrue(15800 <= channel["low_pass_hz"] <= 17500, channel["low_pass_hz"])
                inside = [b for b in channel["bands"]
                          if b["low_hz"] <= channel["low_pass_hz"] < b["high_hz"]]
                share = (inside[0]["high_hz"] - channel["low_pass_hz"]) / (
                    inside[0]["high_hz"] - inside[0]["low_hz"])
                self.assertAlmostEqual(inside[0]["share_above_low_pass"], share, delta=0.01)


if __name__ == "__main__":
    unittest.main()
