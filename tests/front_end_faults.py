#!/usr/bin/env python3
"""The front-end's fault check: slips a careful developer could make, each
planted alone in a scratch copy of the front-end and its tests, each of
which some test must fail on.

    front_end_faults.py BUILD

BUILD holds mdctgram and the mdctgram-plot launcher (run-checks.sh passes
build). The scratch copy gets tools/mdctgram_plot and tests/ and a launcher
that runs them with BUILD's converter; the copy's tests first pass
unchanged, then each fault's tests run with it planted. A fault's text must
occur exactly once in its file: a pattern that no longer matches (the code
moved on) fails the check rather than passing it silently. Exits 1 naming
every fault that no test caught.
"""

import os
import shutil
import subprocess
import sys
import tempfile

# (what, file under tools/mdctgram_plot, the sound text, the faulty text, tests):
# each test a file under tests/ and, optionally, ":" and the test's name.
PICTURE = "plot_picture_faults_test.py:"
NUMBERS = "plot_numbers_faults_test.py:"
PAGE = "plot_page_faults_test.py"
FAULTS = [
    ("a block column at its first frame's centre", "conversion.py",
     "offset = (HALF_FRAME + first_row * HOP + (block - 1) * HOP / 2) / rate",
     "offset = (HALF_FRAME + first_row * HOP) / rate",
     [PICTURE + "Times.test_long_recording_each_block_column_at_its_frames_centre"]),
    ("a coefficient drawn half a coefficient high", "conversion.py",
     "Axis(spacing, spacing / 2, 0, self.bins", "Axis(spacing, spacing, 0, self.bins",
     [PICTURE + "Levels.test_a_coefficient_at_its_own_frequency"]),
    ("a row drawn one hop late", "conversion.py",
     "Axis(HOP / rate, (HALF_FRAME + origin) / rate,",
     "Axis(HOP / rate, (HALF_FRAME + HOP + origin) / rate,",
     [PICTURE + "Times.test_zoomed_in_each_frame_at_its_centre"]),
    ("a column showing the first frame of its span", "axes.py",
     "loudest = np.max(_along(values, axis, slice(start, stop)), axis=axis)",
     "loudest = _along(values, axis, start)",
     [PICTURE + "Times.test_several_frames_a_column_the_loudest_shows"]),
    ("a block column showing its first frame", "deep_stream.py",
     'return ["--max-of", str(max_of)] if every == 1',
     'return ["--every", str(max_of)] if every == 1',
     [PICTURE + "Times.test_long_recording_each_block_column_at_its_frames_centre"]),
    ("colours ignoring the gain", "render.py",
     "colours = _level_colours(table, low, high, spectrum.gain_db)",
     "colours = _level_colours(table, low, high, 0.0)",
     [PICTURE + "Levels.test_levels_against_the_bar_with_a_gain"]),
    ("digital silence in the bar's bottom colour", "render.py",
     "    colours[SILENT_LEVEL] = DIGITAL_SILENCE\n", "",
     [PICTURE + "Levels.test_levels_against_the_bar_with_a_gain"]),
    ("the 16-bit floor 3 dB high", "levels.py",
     "ROUNDING_FLOOR_DB = 20 * math.log10(math.sqrt(1 / 24) / 512) - FULL_SCALE_DB",
     "ROUNDING_FLOOR_DB = 20 * math.log10(math.sqrt(1 / 24) / 512) - FULL_SCALE_DB + 3",
     [NUMBERS + "Floor"]),
    ("the low-pass at a fall of 10 dB", "analysis/comparison.py",
     "LOW_PASS_DB = 20.0", "LOW_PASS_DB = 10.0",
     [NUMBERS + "Comparison.test_the_low_pass_is_a_fall_of_20_db"]),
    ("the delay judged on correlation sums", "analysis/delay.py",
     "correlation = _normalised(_correlation_sums(x, y, reach, pool), x, y, reach)",
     "correlation = _correlation_sums(x, y, reach, pool)",
     [NUMBERS + "Comparison.test_the_delay_is_found_by_the_normalised_correlation"]),
    ("third octaves starting at their centres", "analysis/bands.py",
     "low, high = centre / THIRD_OCTAVE ** 0.5, centre * THIRD_OCTAVE ** 0.5",
     "low, high = centre, centre * THIRD_OCTAVE",
     [NUMBERS + "Comparison.test_third_octaves_are_centred_on_their_frequencies"]),
    ("an inverted AUDIO negated in 16 bits", "aligned.py",
     "np.clip(-part.astype(np.int32), -32768, 32767).astype(np.int16)", "-part",
     [NUMBERS + "Comparison.test_an_inverted_master_clipped_at_both_rails_compares_identical"]),
    ("any floor over the 16-bit floor taken as one", "analysis/band_limit.py",
     "FLOOR_SPREAD_DB = 8.0", "FLOOR_SPREAD_DB = 30.0",
     [NUMBERS + "BandLimit.test_a_floor_over_the_16_bit_floor_is_one_where_it_is_stationary"]),
    ("the band read in the loudest fifth of the rows", "analysis/band_limit.py",
     "SPECTRUM_PERCENTILE = 95.0", "SPECTRUM_PERCENTILE = 80.0",
     [NUMBERS + "BandLimit.test_the_loudest_5_percent_of_rows_show_the_band"]),
    ("the side signal as (L+R)/2", "signals.py",
     "(frames[:, 0].astype(np.int32) - frames[:, 1]) / 2",
     "(frames[:, 0].astype(np.int32) + frames[:, 1]) / 2",
     [NUMBERS + "BandLimit.test_the_side_signal_is_half_the_difference"]),
    ("a watchdog that never kills the group", "processes.py",
     '"read line; kill -KILL 0"', '"read line"',
     ["plot_stops_test.py"]),
    ("a file output put in place before a stream output is written", "files.py",
     'key=lambda p: p.target.kind == "file"', 'key=lambda p: p.target.kind != "file"',
     ["plot_leftovers_test.py"]),
    ("a named temporary copy left", "files.py",
     "tempfile.TemporaryFile(dir=_temporary_folder())",
     "tempfile.NamedTemporaryFile(dir=_temporary_folder(), delete=False)",
     ["plot_leftovers_test.py"]),
    ("the page's readout half a coefficient low", "view/readout.js",
     "coefficient ${bin} at ${frequencyOf(bin + 0.5)", "coefficient ${bin} at ${frequencyOf(bin)",
     [PAGE]),
    ("the page's rows one frame late", "view/scales.js",
     "meta.firstFrame + (u - 0.5) * BLOCK", "meta.firstFrame + (u + 0.5) * BLOCK",
     [PAGE]),
]

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = sys.executable


def scratch_copy(build, folder):
    """tools/mdctgram_plot and tests/ copied into `folder`, with a launcher
    in folder/bin that runs that copy with BUILD's converter."""
    ignore = shutil.ignore_patterns("__pycache__", "node_modules")
    shutil.copytree(os.path.join(SOURCE, "tools", "mdctgram_plot"),
                    os.path.join(folder, "tools", "mdctgram_plot"), ignore=ignore)
    shutil.copytree(os.path.join(SOURCE, "tests"), os.path.join(folder, "tests"),
                    ignore=ignore)
    with open(os.path.join(build, "mdctgram-plot"), encoding="utf-8") as f:
        launcher = f.read()
    tools = os.path.join(SOURCE, "tools")
    if f'"{tools}"' not in launcher:
        sys.exit(f"{build}/mdctgram-plot does not run the modules of {tools}")
    os.makedirs(os.path.join(folder, "bin"))
    copy = os.path.join(folder, "bin", "mdctgram-plot")
    with open(copy, "w", encoding="utf-8") as f:
        f.write(launcher.replace(f'"{tools}"', f'"{os.path.join(folder, "tools")}"'))
    os.chmod(copy, 0o755)
    os.symlink(os.path.abspath(os.path.join(build, "mdctgram")),
               os.path.join(folder, "bin", "mdctgram"))
    return copy


def failed(folder, env, test):
    """Whether tests/TEST (a file, with ":name" of a test in it) fails."""
    name, _, selected = test.partition(":")
    command = [PYTHON, os.path.join(folder, "tests", name)] + ([selected] if selected else [])
    return subprocess.run(command, env=env, capture_output=True, check=False).returncode != 0


def planted(path, sound, faulty):
    """Plants a fault in `path`; returns the sound text to put back."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    count = text.count(sound)
    if count != 1:
        sys.exit(f"{os.path.relpath(path)}: the fault's text occurs {count} times, not once: "
                 f"{sound!r}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(sound, faulty))
    return text


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: front_end_faults.py BUILD")
    build = argv[1]
    with tempfile.TemporaryDirectory(prefix="front-end-faults.") as folder:
        launcher = scratch_copy(build, folder)
        env = dict(os.environ, MDCTGRAM=os.path.join(folder, "bin", "mdctgram"),
                   MDCTGRAM_PLOT=launcher, PYTHONDONTWRITEBYTECODE="1")
        modules = os.path.join(folder, "tools", "mdctgram_plot")
        tests = sorted({test for *_, each in FAULTS for test in each})
        broken = [test for test in tests if failed(folder, env, test)]
        if broken:
            sys.exit("the front-end's fault check needs these to pass first: " + ", ".join(broken))
        missed = []
        for what, name, sound, faulty, each in FAULTS:
            path = os.path.join(modules, name)
            text = planted(path, sound, faulty)
            try:
                caught = [test for test in each if failed(folder, env, test)]
            finally:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            print(f"{'caught' if caught else 'MISSED'}: {what} ({name})")
            if not caught:
                missed.append(what)
        if missed:
            print(f"{len(missed)} of {len(FAULTS)} planted faults passed every test: "
                  + "; ".join(missed))
            return 1
        print(f"every one of {len(FAULTS)} planted faults fails a test")
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
