#!/usr/bin/env bash
# One long file to MP3 on every core: a 30-minute 44100 Hz stereo WAV (a chord over pink noise)
# to MP3 at 128 and 320 kbit/s by the program (MiniTolumi --no-window, plain MP3 form) with
# MINITOLUMI_THREADS at 1, 2, 4, 8 and all online cores, against `ffmpeg -c:a libmp3lame` and
# `lame` in the same run. Prints wall seconds (fastest of RUNS, default 1), ours / ffmpeg and the
# speed-up over our one-thread run; checks that each of our outputs decodes without a word from
# ffmpeg and to the same number of samples as the one-thread output.
#   bench/mp3_threads_bench.sh [BIN_DIR]      MINUTES=5 bench/mp3_threads_bench.sh build/bin
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
runs=${RUNS:-1}
minutes=${MINUTES:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MINITOLUMI_REGISTRY=$work/registry XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null

. "$(dirname "$0")/measure.sh"
chord_over_noise $((minutes * 60)) "$work/src.wav"

fresh() { rm -f "$work"/src.mp3 "$work"/src_*.mp3 "$work"/ff.mp3 "$work"/lame.mp3; }
all=$(nproc)
cat <<EOF
$minutes-minute 44100 Hz stereo WAV to MP3, $all online cores; wall seconds, fastest of $runs.
ffmpeg is given -compression_level 3, the LAME algorithm quality our encoder and lame use.
EOF
printf '%-8s %-16s %8s %8s %9s\n' rate command seconds "/ffmpeg" speed-up

for kbps in 128 320; do
  idx=$("$bin/MiniTolumi" --list | grep -m1 "${kbps}Kbps 44100Hz ステレオ" | awk '{print $1}')
  read -r ff _ <<<"$(measure ffmpeg -nostdin -y -v error -i "$work/src.wav" -c:a libmp3lame \
    -b:a "${kbps}k" -compression_level 3 "$work/ff.mp3")"
  read -r la _ <<<"$(measure lame --quiet -b "$kbps" "$work/src.wav" "$work/lame.mp3")"
  printf '%-8s %-16s %8.2f %8.2f %9s\n' "${kbps}k" "ffmpeg" "$ff" 1 -
  printf '%-8s %-16s %8.2f %8.2f %9s\n' "${kbps}k" "lame" "$la" "$(echo "$la / $ff" | bc -l)" -
  one=""
  onesamples=""
  for threads in 1 2 4 8 "$all"; do
    read -r t _ <<<"$(MINITOLUMI_THREADS=$threads measure "$bin/MiniTolumi" --no-window --mode mp3 \
      --quality "$idx" "$work/src.wav")"
    [ -z "$one" ] && one=$t
    warnings=$(ffmpeg -nostdin -v error -i "$work/src.mp3" -f null - 2>&1 | head -3)
    samples=$(ffmpeg -nostdin -v error -i "$work/src.mp3" -f s16le - 2>/dev/null | wc -c)
    [ -z "$onesamples" ] && onesamples=$samples
    note=""
    [ -n "$warnings" ] && note=" decoder: $warnings"
    [ "$samples" != "$onesamples" ] && note="$note length $samples != $onesamples"
    printf '%-8s %-16s %8.2f %8.2f %9.2f%s\n' "${kbps}k" "ours, $threads thr" "$t" \
      "$(echo "$t / $ff" | bc -l)" "$(echo "$one / $t" | bc -l)" "$note"
  done
done
