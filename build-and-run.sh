#!/usr/bin/env bash
# Installs what is missing, builds, registers the tolumi1 module and runs the program.
# With a display the program starts as a user starts it (the file dialog); without one it
# converts the bundled sample from the command line. Arguments, when given, go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh build
build/bin/regsvr build/bin/tolumi1.ax
if [ $# -gt 0 ]; then
  exec build/bin/MiniTolumi "$@"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/MiniTolumi
else
  out=$(mktemp -d)
  cp samples/sample.mp3 "$out/"
  build/bin/MiniTolumi --no-window --mode wav --keep "$out/sample.mp3"
  echo "converted: $out/sample.wav"
  ffprobe -hide_banner "$out/sample.wav" 2>&1 | grep -E 'Duration|Stream' || true
fi
