#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once as built, once under the
# address and undefined-behaviour sanitizers; then the tests of the threaded paths under the
# thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=$(nproc)
scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")
scripts/build.sh build-asan -DMINITOLUMI_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
# The leak suppressions reach the tests through their environment (see the top CMakeLists).
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
# Only the threaded tests' targets: the thread sanitizer's build of the whole tree costs more than
# its tests. A report fails the pass even where the test itself passed (a child process's).
cmake -S . -B build-tsan -DMINITOLUMI_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j "$jobs" --target threaded_tests
(cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp halt_on_error=0 second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs" -L threaded &&
  ! grep -q "WARNING: ThreadSanitizer" Testing/Temporary/LastTest.log)
