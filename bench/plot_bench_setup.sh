# Sourced by the front-end's benchmarks (plot_speed.sh, report_speed.sh):
# the converter built, their folder build/plot-bench ($work), the
# processor and its load said, and a 10-minute stereo 44.1 kHz WAV of real
# music made once ($work/music600.wav): the tracks of a Debian game's
# soundtrack (MUSIC, default wesnoth-1.16-music's Ogg Vorbis files, in the
# order of their names) decoded by ffmpeg and joined, cut at 600 s.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target mdctgram -j "$(nproc)" >/dev/null
python=/usr/bin/python3
work=build/plot-bench
mkdir -p "$work"
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //') (family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' '), model $(grep -m1 '^model[[:space:]]*:' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')), $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
music=${MUSIC:-/usr/share/games/wesnoth/1.16/data/core/music}

# real_music SECONDS OUT.wav: the soundtrack's tracks joined (again from the
# first where it is shorter), stereo 44.1 kHz 16-bit, cut at SECONDS.
real_music() {
  if ! ls "$music"/*.ogg >/dev/null 2>&1; then
    echo "needs a game's soundtrack in $music (apt-get install wesnoth-1.16-music, or MUSIC=FOLDER of .ogg files)" >&2
    exit 1
  fi
  : >"$work/tracks.txt"
  while [ "$(wc -l <"$work/tracks.txt")" -lt 400 ]; do  # enough tracks for hours
    ls "$music"/*.ogg | LC_ALL=C sort | sed "s/'/'\\\\''/g; s/.*/file '&'/" >>"$work/tracks.txt"
  done
  ffmpeg -v fatal -y -f concat -safe 0 -i "$work/tracks.txt" -t "$1" -ar 44100 -ac 2 \
    -c:a pcm_s16le "$2"
}
# A WAV made by make_music.py before is no real recording: made again.
[ -f "$work/music600.real" ] || rm -f "$work/music600.wav" "$work/music600-mp3.wav"
if [ ! -f "$work/music600.wav" ]; then
  real_music 600 "$work/music600.wav"
  touch "$work/music600.real"
fi
