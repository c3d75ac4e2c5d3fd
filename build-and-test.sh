#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once as built, once under the
# address and undefined-behaviour sanitizers; then the tests of the threaded paths under the
# thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/check-format.sh
scripts/check-arrows.sh
jobs=$(nproc)
# Warnings are errors here, in every build of the test command.
scripts/build.sh build -DMINITOLUMI_WERROR=ON
(cd build && ctest --output-on-failure -j "$jobs")
# The sanitizer builds keep line tables only (-g1): enough for their reports, and a quarter
# cheaper to compile than full debug information.
scripts/build.sh build-asan -DMINITOLUMI_WERROR=ON -DMINITOLUMI_SANITIZE=address,undefined \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
# The leak suppressions reach the tests through their environment (see the top CMakeLists).
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
# The thread sanitizer runs the threaded paths' tests only (label "threaded"), and builds only
# their targets. A report fails the pass even where its test passed (one from a child process).
cmake -S . -B build-tsan -DMINITOLUMI_WERROR=ON -DMINITOLUMI_SANITIZE=thread \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  >/dev/null
cmake --build build-tsan -j "$jobs" --target threaded_tests
(cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp halt_on_error=0 second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs" -L threaded)
if grep -q "WARNING: ThreadSanitizer" build-tsan/Testing/Temporary/LastTest.log; then
  awk '/^[0-9]+\/[0-9]+ Testing: /{test=$3} /WARNING: ThreadSanitizer/{print test ": " $0}' \
    build-tsan/Testing/Temporary/LastTest.log
  exit 1
fi
