#!/bin/sh
# mdctgram-plot against sox's spectrogram effect on the same file: a
# 10-minute stereo 44.1 kHz WAV of real music (plot_bench_setup.sh: a
# game's soundtrack from a Debian package) to a PNG, both channels and the
# full band (sox's defaults); the band-limit report alone (--report-only);
# and the comparison of that file with its MP3 (decoded to a WAV file).
# Each is run once per round, in an order that turns round by one every
# round (ROUNDS, default 5), under GNU time: medians over the rounds of the
# wall time and of the peak resident memory (the largest process of the
# run), and the ratios: picture / sox, report / picture, comparison /
# picture. The machine may be shared: the rounds alternate so that a busy
# spell falls on every command alike, and the medians are what to quote.
# Then what the drawing libraries cost to start (numpy with Pillow, which
# mdctgram-plot uses, against matplotlib), and the peak resident memory of
# a one-hour stereo file (HOUR=0 skips it). Needs sox, ffmpeg, GNU time,
# hyperfine, and Python with numpy and Pillow (matplotlib for its line,
# skipped without it).
. "$(dirname "$0")/plot_bench_setup.sh"

# The comparison's second file: the first through libmp3lame at 128 kbit/s
# and back to a WAV file, so both are 10-minute stereo 44.1 kHz WAV files.
if [ ! -f "$work/music600-mp3.wav" ]; then
  ffmpeg -v error -y -i "$work/music600.wav" -codec:a libmp3lame -b:a 128k "$work/music600.mp3"
  ffmpeg -v error -y -i "$work/music600.mp3" "$work/music600-mp3.wav"
fi

names="picture sox report comparison"
command_of() {
  case $1 in
    picture) echo "build/mdctgram-plot $work/music600.wav $work/plot.png" ;;
    sox) echo "sox $work/music600.wav -n spectrogram -o $work/sox.png" ;;
    report) echo "build/mdctgram-plot --report-only $work/music600.wav" ;;
    comparison) echo "build/mdctgram-plot --compare $work/music600.wav $work/music600-mp3.wav $work/compare.png" ;;
  esac
}
rounds=${ROUNDS:-5}
times=$work/plot-times.txt
: >"$times"
for name in $names; do $(command_of "$name") >/dev/null 2>&1; done  # warm the caches
round=1
while [ "$round" -le "$rounds" ]; do
  order=$(echo $names | tr ' ' '\n' | awk -v r="$round" '{ a[NR] = $0 } END { for (i = 0; i < NR; i++) print a[(i + r - 1) % NR + 1] }')
  for name in $order; do
    /usr/bin/time -o "$times" -a -f "$name %e %M" $(command_of "$name") >/dev/null 2>&1
  done
  round=$((round + 1))
done
"$python" - "$times" <<'PY'
import statistics, sys
wall, peak = {}, {}
for line in open(sys.argv[1]):
    name, seconds, kib = line.split()
    wall.setdefault(name, []).append(float(seconds))
    peak.setdefault(name, []).append(int(kib) / 1024)
for name in wall:
    print(f"{name:11s} median {statistics.median(wall[name]):6.2f} s (min {min(wall[name]):.2f}, "
          f"{len(wall[name])} rounds), peak {statistics.median(peak[name]):6.1f} MB")
m = {name: statistics.median(t) for name, t in wall.items()}
print(f"picture / sox:        {m['picture'] / m['sox']:.2f}  (goal at most 1.0)")
print(f"report / picture:     {m['report'] / m['picture']:.2f}  (goal at most 0.8, 100 MB)")
print(f"comparison / picture: {m['comparison'] / m['picture']:.2f}  (goal at most 2.0, 150 MB)")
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
  [ -f "$work/music3600.wav" ] || real_music 3600 "$work/music3600.wav"
  /usr/bin/time -f "one hour of stereo: %e s, peak resident %M KiB" \
    build/mdctgram-plot "$work/music3600.wav" "$work/hour.png"
fi
