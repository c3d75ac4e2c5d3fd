#!/usr/bin/env bash
# Installs what is missing, builds the program, the module and the registration tool (only
# those: the tests come with build-and-test.sh, into the same build/), registers the tolumi1
# module for this user and runs the program. With a display the program starts as a user
# starts it (the file dialog); without one it converts the bundled sample from the command
# line. Arguments, when given, go to the program.
set -euo pipefail
cd "$(dirname "$0")"
step() { printf '== %s\n' "$*"; }

step "checking the packages the build needs (apt-get installs what is missing)"
scripts/install-deps.sh

step "building MiniTolumi, tolumi1.ax and regsvr into build/bin (minutes the first time, seconds after)"
log=build/build-and-run.log
mkdir -p build
# The compiler's lines go to the log; a terminal sees the percentage, a failure the log's end.
if ! scripts/build.sh build -- MiniTolumi tolumi1 regsvr 2>&1 | tee "$log" |
    { if [ -t 1 ]; then
        awk 'match($0, /^\[ *[0-9]+%\]/) { printf "\r   %s", substr($0, RSTART, RLENGTH); fflush() }
             END { print "" }'
      else cat >/dev/null; fi; }; then
  tail -n 40 "$log" >&2
  echo "build failed; the whole log: $log" >&2
  exit 1
fi

registry=${MINITOLUMI_REGISTRY:-${XDG_CONFIG_HOME:-$HOME/.config}/MiniTolumi/registry}
step "registering build/bin/tolumi1.ax in $registry"
if ! out=$(build/bin/regsvr build/bin/tolumi1.ax 2>&1); then
  echo "$out" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  step "starting build/bin/MiniTolumi $*"
  exec build/bin/MiniTolumi "$@"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  step "starting build/bin/MiniTolumi (the file dialog)"
  exec build/bin/MiniTolumi
else
  out=$(mktemp -d)
  cp samples/sample.mp3 "$out/"
  step "no display: converting the bundled sample to WAV with build/bin/MiniTolumi --no-window"
  build/bin/MiniTolumi --no-window --mode wav --keep "$out/sample.mp3"
  echo "converted: $out/sample.wav"
  ffprobe -hide_banner "$out/sample.wav" 2>&1 | grep -E 'Duration|Stream' || true
fi
