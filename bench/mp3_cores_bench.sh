#!/usr/bin/env bash
# One long file to MP3 at 128 kbit/s stereo on 8 cores, side by side with ffmpeg: 10- and
# 60-minute 44100 Hz stereo WAVs (a chord over pink noise), the program (MiniTolumi --no-window,
# plain MP3 form, its default thread budget: the 8 cores it is pinned to) against
# `ffmpeg -c:a libmp3lame -compression_level 3` (LAME's own default algorithm quality, as ours),
# both pinned to CPUs 0-7 and timed in turn by farm-bench (median of RUNS, default 3). Then the
# quality rule: every frame of our 10-minute file against the same frame of one LAME instance's
# (the lame command line, whose frames are those of one instance of ours), SNR against the
# source, the same on a source of attacks (plucked notes and noise hits, where a fresh encoder's
# state shows), and the bytes of our file again with one thread: they must be the same.
#   bench/mp3_cores_bench.sh [BIN_DIR]      CPUS=0,1,2,3,4,5,6,7 RUNS=3 MINUTES="10 60"
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
runs=${RUNS:-3}
cpus=${CPUS:-0,1,2,3,4,5,6,7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MINITOLUMI_REGISTRY=$work/registry XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null
idx=$("$bin/MiniTolumi" --list | grep -m1 "128Kbps 44100Hz ステレオ" | awk '{print $1}')

. "$(dirname "$0")/measure.sh"
# The median of farm-bench's line for `what` ("A wall s", "A/B wall", "A peak MiB").
median() { awk -v w="$1" 'index($0, w) == 1 { print $(NF - 1) }' "$work/bench.txt"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), CPUs $cpus, median of $runs"
printf '%-8s %9s %9s %9s %11s %11s\n' source "ours s" "ffmpeg s" "ratio" "ours MiB" "ffmpeg MiB"
sources=${MINUTES:-10 60}
for minutes in $sources; do
  src=$work/src$minutes.wav
  chord_over_noise $((minutes * 60)) "$src"
  farm-bench -n "$runs" --pin "$cpus" --timeout 3000 \
    --vs "ffmpeg -nostdin -y -v error -i $src -c:a libmp3lame -b:a 128k -compression_level 3 $work/ff.mp3" \
    -- sh -c "rm -f $work/src$minutes.mp3; exec $bin/MiniTolumi --no-window --mode mp3 --quality $idx $src" \
    >"$work/bench.txt" 2>&1 || { cat "$work/bench.txt"; exit 1; }
  printf '%-8s %9s %9s %9s %11s %11s\n' "$minutes min" "$(median 'A wall s')" "$(median 'B wall s')" \
    "$(median 'A/B wall')" "$(median 'A peak MiB')" "$(median 'B peak MiB')"
  if [ "$minutes" = "${sources%% *}" ]; then # the quality and the bytes of the first
    ours=$work/src$minutes.mp3
    lame --quiet -b 128 "$src" "$work/lame.mp3"
    for f in "$src" "$work/lame.mp3" "$ours"; do ffmpeg -nostdin -v error -y -i "$f" -f s16le "$f.raw"; done
    echo "  quality: $("$bin/frame_snr" "$src.raw" "$work/lame.mp3.raw" "$ours.raw")"
    # The same on attacks: plucks and noise hits of the same length.
    plucks_and_hits $((minutes * 60)) "$work/hits.wav"
    lame --quiet -b 128 "$work/hits.wav" "$work/hits_lame.mp3"
    "$bin/MiniTolumi" --no-window --mode mp3 --quality "$idx" "$work/hits.wav" >/dev/null 2>&1
    for f in hits.wav hits_lame.mp3 hits.mp3; do
      ffmpeg -nostdin -v error -y -i "$work/$f" -f s16le "$work/$f.raw"
    done
    echo "  quality on attacks: $("$bin/frame_snr" "$work/hits.wav.raw" "$work/hits_lame.mp3.raw" \
      "$work/hits.mp3.raw")"
    rm -f "$work"/hits*
    cp "$ours" "$work/many.mp3"
    MINITOLUMI_THREADS=1 "$bin/MiniTolumi" --no-window --mode mp3 --quality "$idx" "$src" >/dev/null 2>&1
    cmp -s "$work/many.mp3" "$work/src${minutes}_2.mp3" && echo "  one thread: the same bytes" ||
      echo "  one thread: OTHER BYTES"
    rm -f "$work"/*.raw "$work/src${minutes}_2.mp3"
  fi
  rm -f "$src"
done
