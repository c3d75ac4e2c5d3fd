#!/usr/bin/env bash
# exit-crash-loop.sh [RUNS] [HOGS]: converts a short file RUNS times (default 2000) with HOGS
# busy loops (default: one per core) competing for the processors, and counts the runs that did
# not end with exit code 0 and a whole output: a crash at exit (a signal), a hang (the deadline)
# or a wrong file. Prints one line per failure and a summary; exits 1 when any run failed.
set -euo pipefail
runs=${1:-2000}
hogs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${MINITOLUMI_BIN:-$here/build/bin}
work=$(mktemp -d /tmp/minitolumi-crashloop-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export MINITOLUMI_REGISTRY=$work/registry XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
"$bin/regsvr" "$bin/tolumi1.ax" >/dev/null
sox -n -r 44100 -b 16 -c 2 "$work/tone.wav" synth 0.5 sine 440
lame --quiet -b 128 "$work/tone.wav" "$work/tone.mp3"

for ((h = 0; h < hogs; h++)); do
  (while :; do :; done) &
  pids+=($!)
done

failed=0
crashes=0
start=$(date +%s)
for ((i = 1; i <= runs; i++)); do
  dir=$work/run
  rm -rf "$dir" && mkdir -p "$dir" && cp "$work/tone.mp3" "$dir/"
  set +e
  timeout 60 "$bin/MiniTolumi" --no-window --mode wav --keep "$dir/tone.mp3" >/dev/null 2>"$work/err"
  code=$?
  set -e
  size=$(stat -c %s "$dir/tone.wav" 2>/dev/null || echo 0)
  if [ "$code" -ne 0 ] || [ "$size" -lt 80000 ]; then
    failed=$((failed + 1))
    [ "$code" -gt 128 ] && [ "$code" -ne 124 ] && crashes=$((crashes + 1))
    echo "run $i: exit $code, output $size bytes: $(tr '\r\n' '  ' < "$work/err" | tail -c 200)"
  fi
done
echo "$runs runs in $(( $(date +%s) - start )) s beside $hogs busy loops: $failed failed, $crashes by a signal"
[ "$failed" -eq 0 ]
