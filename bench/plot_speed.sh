#!/bin/sh
# mdctgram-plot against sox's spectrogram effect on the same file: a
# 10-minute stereo 44.1 kHz WAV (bench/make_music.py) to a PNG, both channels
# and the full band, and the comparison of that file with its MP3 (decoded
# to a WAV file), side by side in rounds (ROUNDS, default 5, one run of
# each per round), medians over all runs. Then what the drawing libraries
# cost to start (numpy with Pillow, which mdctgram-plot uses, against
# matplotlib), and the peak resident memory of a one-hour stereo file
# (HOUR=0 skips it). Needs hyperfine, sox, ffmpeg, GNU time, and Python with
# numpy and Pillow (matplotlib for its line, skipped without it).
. "$(dirname "$0")/plot_bench_setup.sh"
rm -f "$work"/times-*.json

# The comparison's second file: the first through libmp3lame at 128 kbit/s
# and back to a WAV file, so both are 10-minute stereo 44.1 kHz WAV files.
if [ ! -f "$work/music600-mp3.wav" ]; then
  ffmpeg -v error -y -i "$work/music600.wav" -codec:a libmp3lame -b:a 128k "$work/music600.mp3"
  ffmpeg -v error -y -i "$work/music600.mp3" "$work/music600-mp3.wav"
fi

rounds=${ROUNDS:-5}
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine --style none --warmup 1 --runs 1 --export-json "$work/times-$round.json" \
    -n mdctgram-plot "build/mdctgram-plot $work/music600.wav $work/plot.png" \
    -n sox "sox $work/music600.wav -n spectrogram -o $work/sox.png" \
    -n compare "build/mdctgram-plot --compare $work/music600.wav $work/music600-mp3.wav $work/compare.png" \
    >/dev/null
  round=$((round + 1))
done
"$python" - "$work"/times-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
cpu = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
for name, t in times.items():
    print(f"{name:14s} median {statistics.median(t):6.3f} s (min {min(t):.3f}, {len(t)} runs), "
          f"processor time {statistics.median(cpu[name]):.3f} s")
median = {name: statistics.median(t) for name, t in times.items()}
print(f"mdctgram-plot takes {median['mdctgram-plot'] / median['sox']:.2f} times sox's time")
print(f"a comparison takes {median['compare'] / median['mdctgram-plot']:.2f} times one picture's time")
PY

echo "starting the drawing libraries:"
set -- -n "numpy + Pillow" "$python -c 'import numpy, PIL.Image, PIL.ImageDraw, PIL.ImageFont'"
if "$python" -c "import matplotlib" 2>/dev/null; then
  set -- "$@" -n "matplotlib" "$python -c 'import matplotlib; matplotlib.use(\"Agg\"); import matplotlib.pyplot'"
fi
hyperfine --style none --warmup 1 --runs 5 --export-json "$work/imports.json" "$@" >/dev/null
"$python" - "$work/imports.json" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"  {r['command']:16s} median {statistics.median(r['times']):.3f} s")
PY

if [ "${HOUR:-1}" != 0 ]; then
  [ -f "$work/music3600.wav" ] || "$python" bench/make_music.py "$work/music3600.wav" --seconds 3600
  /usr/bin/time -f "one hour of stereo: %e s, peak resident %M KiB" \
    build/mdctgram-plot "$work/music3600.wav" "$work/hour.png"
fi
