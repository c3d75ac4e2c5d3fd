#!/usr/bin/env bash
# One long file to WMA on every core: a ten-minute 44100 Hz stereo source (a chord over pink
# noise, as WAV and as 192 kbit/s MP3) to "V70 128Kbps (CD Quality)" by the program
# (MiniTolumi --no-window) with MINITOLUMI_THREADS at 1, 2, 4, 8 and all online cores, against
# `ffmpeg -c:a wmav2 -b:a 128k` in the same run. Prints wall seconds (fastest of RUNS, default 3),
# ours / ffmpeg and the speed-up over our one-thread run; checks that every output is the same
# bytes as the one-thread output.
#   bench/wma_threads_bench.sh [BIN_DIR]      MINUTES=30 bench/wma_threads_bench.sh build/bin
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
runs=${RUNS:-3}
minutes=${MINUTES:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MINITOLUMI_REGISTRY=$work/registry XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null

. "$(dirname "$0")/measure.sh"
chord_over_noise $((minutes * 60)) "$work/src.wav"
lame --quiet -b 192 "$work/src.wav" "$work/src.mp3"

fresh() { rm -f "$work"/src.wma "$work"/src_*.wma "$work"/ff.wma; }
all=$(nproc)
echo "$minutes-minute 44100 Hz stereo source to WMA at 128 kbit/s, $all online cores; wall"
echo "seconds, fastest of $runs."
printf '%-6s %-16s %8s %8s %9s\n' source command seconds "/ffmpeg" speed-up
for source in wav mp3; do
  read -r ff _ <<<"$(measure ffmpeg -nostdin -y -v error -i "$work/src.$source" -c:a wmav2 \
    -b:a 128k "$work/ff.wma")"
  printf '%-6s %-16s %8.2f %8.2f %9s\n' "$source" "ffmpeg" "$ff" 1 -
  one=""
  onesum=""
  for threads in 1 2 4 8 "$all"; do
    read -r t _ <<<"$(MINITOLUMI_THREADS=$threads measure "$bin/MiniTolumi" --no-window --mode wma \
      --quality 15 "$work/src.$source")"
    [ -z "$one" ] && one=$t
    sum=$(md5sum <"$work/src.wma")
    [ -z "$onesum" ] && onesum=$sum
    note=""
    [ "$sum" != "$onesum" ] && note=" NOT the one-thread bytes"
    printf '%-6s %-16s %8.2f %8.2f %9.2f%s\n' "$source" "ours, $threads thr" "$t" \
      "$(echo "$t / $ff" | bc -l)" "$(echo "$one / $t" | bc -l)" "$note"
  done
done
