#!/usr/bin/env bash
# e2e-wav.sh [BUILD_DIR] [OUTPUT]: registers tolumi1 (into $MINITOLUMI_REGISTRY when set, else
# the user's registry) and writes a 3-second 440 Hz tone through it and the File Writer.
set -euo pipefail
build=${1:-build}
out=${2:-$(mktemp -d)/tone.wav}
bin=$(cd "$build/bin" && pwd)
"$bin/regsvr" "$bin/tolumi1.ax"
"$bin/tone_to_wav" "$out" 3 >/dev/null
echo "wrote $out"
if command -v soxi >/dev/null; then soxi "$out" | sed -n '/Channels/,/Duration/p'; fi
