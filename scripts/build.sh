#!/usr/bin/env bash
# build.sh DIR [cmake options...] [-- TARGET...]: configures and builds into DIR; with targets,
# only those and what they need. The build runs $CMAKE_BUILD_PARALLEL_LEVEL jobs, or one a core.
set -euo pipefail
dir=${1:-build}; shift || true
options=() targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
  options+=("$1"); shift
done
cmake -S "$(dirname "$0")/.." -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
build=(cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
[ ${#targets[@]} -eq 0 ] || build+=(--target "${targets[@]}")
"${build[@]}"
