#!/usr/bin/env bash
# check-release-build.sh BUILD_DIR: configures a fresh Release build with the default options,
# as a user or a packager does, and compiles the resource generator, whose string concatenations
# GCC 12 at -O3 misreads as overlapping copies (-Wrestrict). A user's build must not fail on a
# warning; the test command is where warnings are errors.
set -euo pipefail
dir=$1
src=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$dir"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >"$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; exit 1; }
if ! cmake --build "$dir" --target resource_generator >>"$dir.log" 2>&1; then
    grep -E 'error|warning' "$dir.log" >&2 || cat "$dir.log" >&2
    exit 1
fi
grep -c 'warning:' "$dir.log" | sed 's/^/warnings: /'
rm -rf "$dir" "$dir.log"
