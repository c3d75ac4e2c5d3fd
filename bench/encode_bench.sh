#!/usr/bin/env bash
# MP3 at 128 kbit/s and WMA at 128 kbit/s through our graph (build/bin/encode_bench) against the
# ffmpeg command line, on the same source: 120 s of 44100 Hz 16-bit stereo tone. One run each;
# prints the times and our time divided by ffmpeg's.
#   bench/encode_bench.sh [BIN_DIR]
set -euo pipefail
bin=${1:-$(dirname "$0")/../build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/source.wav
sox -n -r 44100 -b 16 -c 2 "$src" synth 120 sine 440 sine 660 gain -6

timed() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

ours_mp3=$(timed "$bin/encode_bench" mp3 "$src" "$work/ours.mp3")
ff_mp3=$(timed ffmpeg -nostdin -y -i "$src" -c:a libmp3lame -b:a 128k "$work/ff.mp3")
ours_wma=$(timed "$bin/encode_bench" wma "$src" "$work/ours.wma")
ff_wma=$(timed ffmpeg -nostdin -y -i "$src" -c:a wmav2 -b:a 128k "$work/ff.wma")

printf '%-22s %8s %8s %7s\n' "120 s 44100 Hz stereo" ours ffmpeg ratio
printf '%-22s %8.2f %8.2f %7s\n' "MP3 128 kbit/s" "$ours_mp3" "$ff_mp3" "$(ratio "$ours_mp3" "$ff_mp3")"
printf '%-22s %8.2f %8.2f %7s\n' "WMA 128 kbit/s" "$ours_wma" "$ff_wma" "$(ratio "$ours_wma" "$ff_wma")"
printf 'sizes: ours.mp3 %s, ff.mp3 %s, ours.wma %s, ff.wma %s bytes\n' \
  "$(stat -c %s "$work/ours.mp3")" "$(stat -c %s "$work/ff.mp3")" \
  "$(stat -c %s "$work/ours.wma")" "$(stat -c %s "$work/ff.wma")"
