#!/usr/bin/env bash
# The command line's FLAC, Opus and AAC modes (MiniTolumi --no-window) against the ffmpeg
# command that does the same work, on a ten-minute 44100 Hz stereo WAV (a chord over pink
# noise): wall time (fastest of RUNS, default 3), ours / ffmpeg, peak resident KiB. Every
# command runs on the first 8 cores (taskset -c 0-7). FLAC also runs with MINITOLUMI_THREADS=1,
# and its two outputs are compared byte for byte.
#   bench/formats_bench.sh [BIN_DIR]   (default build/bin)
set -euo pipefail
bin=$(realpath "${1:-build/bin}")
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MINITOLUMI_REGISTRY="$work/registry"
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null
cores=(taskset -c 0-7)

sox -D -n -r 44100 -b 16 -c 2 "$work/src.wav" synth 600 pinknoise sine 440 sine 660 gain -6

fresh() { rm -f "$work"/src.flac "$work"/src.opus "$work"/src.m4a "$work"/src_*.* "$work"/ff.*; }
. "$(dirname "$0")/measure.sh"
row() { # row LABEL "OURS" "FFMPEG"
  read -r t1 m1 <<<"$2"; read -r t2 m2 <<<"$3"
  printf '%-28s %8.2f %8.2f %6.2f %10d %10d\n' "$1" "$t1" "$t2" "$(echo "$t1 / $t2" | bc -l)" "$m1" "$m2"
}
printf '%-28s %8s %8s %6s %10s %10s\n' "10 min WAV, 8 cores" "ours s" "ffmpeg s" ratio "ours KiB" "ffmpeg KiB"

ffflac=$(measure "${cores[@]}" ffmpeg -nostdin -y -i "$work/src.wav" -c:a flac "$work/ff.flac")
o=$(measure "${cores[@]}" "$bin/MiniTolumi" --no-window --mode flac "$work/src.wav")
cp "$work/src.flac" "$work/all.flac"
row "flac level 5" "$o" "$ffflac"
o=$(MINITOLUMI_THREADS=1 measure "${cores[@]}" "$bin/MiniTolumi" --no-window --mode flac "$work/src.wav")
row "flac level 5, one thread" "$o" "$ffflac"
cmp -s "$work/src.flac" "$work/all.flac" && echo "  one thread and every core: the same bytes" ||
  echo "  one thread and every core DIFFER"
o=$(measure "${cores[@]}" "$bin/MiniTolumi" --no-window --mode opus "$work/src.wav")
f=$(measure "${cores[@]}" ffmpeg -nostdin -y -i "$work/src.wav" -c:a libopus -b:a 128k "$work/ff.opus")
row "opus 128 kbit/s" "$o" "$f"
o=$(measure "${cores[@]}" "$bin/MiniTolumi" --no-window --mode aac "$work/src.wav")
f=$(measure "${cores[@]}" ffmpeg -nostdin -y -i "$work/src.wav" -c:a aac -b:a 192k "$work/ff.m4a")
row "aac 192 kbit/s" "$o" "$f"
