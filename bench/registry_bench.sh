#!/usr/bin/env bash
# A registry at scale: the same MP3 conversion (a 20-second WAV, --no-window) with a registry
# that holds only tolumi1's registration and with one that also holds KEYS classes under CLSID
# (default 100000, each with its InprocServer32 key: a 17 MB file). Mean wall milliseconds and
# peak RSS over N runs each (default 10), the runs of the two taken in turn, and their ratio.
#   bench/registry_bench.sh [BIN_DIR]      N=20 KEYS=200000 bench/registry_bench.sh build/bin
set -euo pipefail
bin=$(realpath "${1:-$(dirname "$0")/../build/bin}")
n=${N:-10}
keys=${KEYS:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data MINITOLUMI_SYSTEM_REGISTRY=
MINITOLUMI_REGISTRY=$work/small "$bin/regsvr" "$bin/tolumi1.ax" >/dev/null
cp "$work/small" "$work/large"
awk -v n="$keys" 'BEGIN {
  for (i = 0; i < n; i++) {
    g = sprintf("{%08X-0000-4000-8000-%012X}", 1358954496 + i, i)
    printf "K\tCLSID\\\\%s\nV\t\tClass %d\n", g, i
    printf "K\tCLSID\\\\%s\\\\InprocServer32\nV\t\t/usr/lib/x%d.so\nV\tThreadingModel\tBoth\n", g, i
  }
}' >>"$work/large"
sox -n -r 44100 -b 16 -c 2 "$work/tone.wav" synth 20 sine 440 sine 660 gain -6

# run REGISTRY: one conversion; prints "wall_ms peak_kib".
run() {
  rm -f "$work"/tone*.mp3
  local start end
  start=$(date +%s%N)
  MINITOLUMI_REGISTRY=$work/$1 /usr/bin/time -f %M -o "$work/rss" \
    "$bin/MiniTolumi" --no-window --mode mp3 "$work/tone.wav" >/dev/null 2>&1
  end=$(date +%s%N)
  [ -s "$work/tone.mp3" ] || { echo "the conversion with the $1 registry failed" >&2; exit 1; }
  echo "$(((end - start) / 1000000)) $(cat "$work/rss")"
}
run small >/dev/null # warm the caches
run large >/dev/null
small_ms=0 large_ms=0 small_rss=0 large_rss=0
for _ in $(seq "$n"); do
  read -r ms rss < <(run small)
  small_ms=$((small_ms + ms)) small_rss=$((rss > small_rss ? rss : small_rss))
  read -r ms rss < <(run large)
  large_ms=$((large_ms + ms)) large_rss=$((rss > large_rss ? rss : large_rss))
done
printf '%-36s %8s %12s\n' "registry (mean of $n)" "wall ms" "peak KiB"
printf '%-36s %8d %12d\n' "tolumi1 only ($(stat -c %s "$work/small") bytes)" $((small_ms / n)) "$small_rss"
printf '%-36s %8d %12d\n' "+ $keys classes ($(stat -c %s "$work/large") bytes)" $((large_ms / n)) "$large_rss"
echo "ratio: $(echo "scale=2; $large_ms / $small_ms" | bc)"
