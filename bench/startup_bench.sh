#!/usr/bin/env bash
# The fixed cost of one run: MiniTolumi --list and a one-second MP3 to WAV on the terminal
# (--no-window), against ffmpeg's same conversion; mean wall milliseconds over N runs (default
# 20), and the libraries each process loads. Short files and --jobs batches pay this once a file.
#   bench/startup_bench.sh [BIN_DIR]      N=50 bench/startup_bench.sh build/bin
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
n=${N:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MINITOLUMI_REGISTRY=$work/registry XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null
sox -n -r 44100 -b 16 -c 2 "$work/tone.wav" synth 1 sine 440
lame --quiet "$work/tone.wav" "$work/short.mp3"

# mean_ms COMMAND...: the mean wall time of n runs, each after removing the outputs.
mean_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$n"); do
    rm -f "$work"/short_*.wav "$work"/short.wav "$work"/ff.wav
    "$@" >/dev/null 2>&1
  done
  end=$(date +%s%N)
  echo $(((end - start) / n / 1000000))
}
# libraries COMMAND...: how many shared objects the process opened.
libraries() {
  rm -f "$work"/short.wav "$work"/ff.wav "$work"/loader.*
  LD_DEBUG=files LD_DEBUG_OUTPUT=$work/loader "$@" >/dev/null 2>&1
  cat "$work"/loader.* | grep -c 'generating link map' || true
}

printf '%-34s %8s %10s\n' "one run (mean of $n)" "wall ms" libraries
row() { printf '%-34s %8s %10s\n' "$1" "$(mean_ms "${@:2}")" "$(libraries "${@:2}")"; }
row "MiniTolumi --list" "$bin/MiniTolumi" --list
row "MiniTolumi 1 s mp3 -> wav" "$bin/MiniTolumi" --no-window --mode wav --keep "$work/short.mp3"
row "ffmpeg 1 s mp3 -> wav" ffmpeg -nostdin -y -loglevel error -i "$work/short.mp3" "$work/ff.wav"
