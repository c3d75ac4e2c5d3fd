#!/usr/bin/env bash
# A batch in the progress window on the whole machine: 16 MP3 files of three minutes to
# "128Kbps 44100Hz ステレオ", started from the command line in window mode on an X server of the
# script's own (Xvfb with openbox), against the same batch with --no-window, and against one file
# at a time in the window (--jobs 1, as Jobs=1 in the settings file gives it).
# Prints wall seconds (the fastest of RUNS, default 1); window / --no-window; the speed-up over
# one file at a time and its share of the ideal (files / ceil(files / cores)), counted both from
# --jobs 1 as it stands (each file's MP3 encoder may use every core) and from --jobs 1 with
# MINITOLUMI_THREADS=1 (one core a file); and the peak resident size of the whole batch, the
# window's process and its workers together, sampled every 20 ms, against N x 64 MiB.
#   bench/window_jobs_bench.sh [BIN_DIR]      RUNS=3 bench/window_jobs_bench.sh build/bin
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
runs=${RUNS:-1}
cores=$(nproc)
files=16
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export MINITOLUMI_REGISTRY=$work/registry XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export MINITOLUMI_AUDIO=null DBUS_SESSION_BUS_ADDRESS=disabled:
unset QT_QPA_PLATFORM
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null
idx=$("$bin/MiniTolumi" --list | grep -m1 '128Kbps 44100Hz ステレオ' | awk '{print $1}')

# The X server and its window manager.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
openbox >/dev/null 2>&1 &
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

# Sources: MP3 at 192 kbit/s of a two-tone chord (copies of one encoding).
mkdir -p "$work/batch"
sox -n -r 44100 -b 16 -c 2 "$work/chord.wav" synth 180 sine 440 sine 660 gain -6
lame --quiet -b 192 "$work/chord.wav" "$work/src.mp3"
rm "$work/chord.wav"
for i in $(seq -w 1 "$files"); do cp "$work/src.mp3" "$work/batch/f$i.mp3"; done
sources=("$work/batch"/f*.mp3)

fresh() { rm -f "$work/batch"/f*_*.mp3; }
. "$(dirname "$0")/measure.sh"

# peak_sum COMMAND...: the largest sum of resident sizes (KiB) of the command and its children,
# sampled while it runs.
peak_sum() {
  fresh
  "$@" >/dev/null 2>&1 &
  local pid=$! peak=0 sum
  while kill -0 "$pid" 2>/dev/null; do
    sum=$(ps -o rss= --pid "$pid" --ppid "$pid" 2>/dev/null | awk '{s += $1} END {print s + 0}')
    [ "$sum" -gt "$peak" ] && peak=$sum
    sleep 0.02
  done
  wait "$pid" || true
  echo "$peak"
}

window=("$bin/MiniTolumi" --mode mp3 --quality "$idx")
tw=$(measure "${window[@]}" "${sources[@]}" | cut -d' ' -f1)
tn=$(measure "$bin/MiniTolumi" --no-window --mode mp3 --quality "$idx" "${sources[@]}" | cut -d' ' -f1)
t1=$(measure "${window[@]}" --jobs 1 "${sources[@]}" | cut -d' ' -f1)
tt=$(measure env MINITOLUMI_THREADS=1 "${window[@]}" --jobs 1 "${sources[@]}" | cut -d' ' -f1)
peak=$(peak_sum "${window[@]}" "${sources[@]}")
jobs=$((files < cores ? files : cores))
ideal=$(echo "$files / $(((files + cores - 1) / cores))" | bc -l)

cat <<EOF
$cores cores, $files x 3 min MP3 -> MP3 128 kbit/s; seconds, the fastest of $runs run(s). The window
runs end with the completion chime (played on the null output at its real length).

EOF
printf '%-32s %8.2f\n' "window, --jobs (the cores)" "$tw"
printf '%-32s %8.2f   window / this: %.2f\n' "--no-window, --jobs" "$tn" "$(echo "$tw / $tn" | bc -l)"
printf '%-32s %8.2f   speed-up %.2f of ideal %.2f: share %.2f\n' "window, --jobs 1" "$t1" \
  "$(echo "$t1 / $tw" | bc -l)" "$ideal" "$(echo "$t1 / $tw / $ideal" | bc -l)"
printf '%-32s %8.2f   speed-up %.2f of ideal %.2f: share %.2f\n' "window, --jobs 1, 1 thread" "$tt" \
  "$(echo "$tt / $tw" | bc -l)" "$ideal" "$(echo "$tt / $tw / $ideal" | bc -l)"
printf '%-32s %8d KiB  (%d workers x 64 MiB = %d KiB)\n' "peak, window and workers" "$peak" \
  "$jobs" "$((jobs * 65536))"
