#!/usr/bin/env bash
# A batch on the whole machine: MiniTolumi --no-window --jobs (default: the cores) against
# --jobs 1 and against ffmpeg started side by side by xargs -P$(nproc), in one run, on 16 files of
# three minutes and 64 files of thirty seconds, all to "128Kbps 44100Hz ステレオ".
# Prints wall seconds (the fastest of RUNS, default 1), the speed-up of --jobs over --jobs 1 (one
# thread a file) and
# its share of the ideal (files / ceil(files / cores) for files of equal length), our wall time
# over parallel ffmpeg's, and the peak resident size of one job (the largest single process).
#   bench/jobs_bench.sh [BIN_DIR]      RUNS=3 bench/jobs_bench.sh build/bin
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
runs=${RUNS:-1}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MINITOLUMI_REGISTRY=$work/registry XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null
idx=$("$bin/MiniTolumi" --list | grep -m1 '128Kbps 44100Hz ステレオ' | awk '{print $1}')

# Sources: MP3 at 192 kbit/s of a two-tone chord, one per file (copies of one encoding).
make_batch() { # make_batch NAME COUNT SECONDS
  mkdir -p "$work/$1"
  sox -n -r 44100 -b 16 -c 2 "$work/chord.wav" synth "$3" sine 440 sine 660 gain -6
  lame --quiet -b 192 "$work/chord.wav" "$work/$1/src.mp3"
  rm "$work/chord.wav"
  for i in $(seq -w 1 "$2"); do cp "$work/$1/src.mp3" "$work/$1/f$i.mp3"; done
  rm "$work/$1/src.mp3"
}
make_batch long 16 180
make_batch short 64 30

# The batch being measured is $batch; its outputs (ours "f01_2.mp3", ffmpeg's in ff/) go each run.
fresh() { rm -rf "$work/$batch"/f*_*.mp3 "$work/ff"; mkdir -p "$work/ff"; }
. "$(dirname "$0")/measure.sh"
ffmpeg_each() { # ffmpeg_each BATCH: one ffmpeg per file, $cores at once
  find "$work/$1" -name 'f*.mp3' ! -name '*_*' -print0 | sort -z |
    xargs -0 -P"$cores" -I{} sh -c 'ffmpeg -hide_banner -loglevel error -nostdin -y -i "$1" -c:a libmp3lame -b:a 128k -compression_level 3 "$2/$(basename "$1" .mp3).ff.mp3"' _ {} "$work/ff"
}

cat <<EOF
$cores cores; each figure the fastest of $runs run(s), in seconds; peak = the largest single
process in KiB. "jobs=1" lets each file's encoder use every core (its default); "1 thread" is
--jobs 1 with MINITOLUMI_THREADS=1, one core a file, the serial run the ideal is counted from.
speed-up = "1 thread" / --jobs; ideal = files / ceil(files / cores);
ratio = --jobs / parallel ffmpeg (ffmpeg at -compression_level 3, the LAME quality we use).

EOF
printf '%-14s %8s %8s %8s %8s %8s %6s %6s %6s %9s %9s\n' batch jobs jobs=1 "1 thread" ffmpeg speed-up ideal share ratio "peak ours" "peak ff"
row() { # row BATCH COUNT
  batch=$1
  local files=("$work/$1"/f*.mp3)
  read -r tp mp <<<"$(measure "$bin/MiniTolumi" --no-window --mode mp3 --quality "$idx" "${files[@]}")"
  read -r ts _ <<<"$(measure "$bin/MiniTolumi" --no-window --jobs 1 --mode mp3 --quality "$idx" "${files[@]}")"
  read -r t1 _ <<<"$(measure env MINITOLUMI_THREADS=1 "$bin/MiniTolumi" --no-window --jobs 1 --mode mp3 --quality "$idx" "${files[@]}")"
  read -r tf mf <<<"$(measure bash -c 'ffmpeg_each "$0"' "$1")"
  local ideal speedup
  ideal=$(echo "$2 / $((($2 + cores - 1) / cores))" | bc -l)
  speedup=$(echo "$t1 / $tp" | bc -l)
  printf '%-14s %8.2f %8.2f %8.2f %8.2f %8.2f %6.2f %6.2f %6.2f %9d %9d\n' "$2 x $3" "$tp" "$ts" "$t1" "$tf" \
    "$speedup" "$ideal" "$(echo "$speedup / $ideal" | bc -l)" "$(echo "$tp / $tf" | bc -l)" "$mp" "$mf"
}
export -f ffmpeg_each
export work cores
row long 16 "3 min"
row short 64 "30 s"
