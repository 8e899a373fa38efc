#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Tarvimo and runs every test through ctest.
#   scripts/test.sh             the Release build (-O3, as a user's plain Release build), in build/
#   scripts/test.sh --sanitize  the same tests under AddressSanitizer and UBSan, in build-sanitize/
# Both build with warnings as errors. The sanitizers' build is compiled at -Og with line tables only
# (-g1): their reports need the lines, not the variables, and full debug information made that build
# four times slower.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests

build=build
options=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG"
    -DTARVIMO_SANITIZE=ON)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
elif [ -n "${1:-}" ]; then
  echo "usage: scripts/test.sh [--sanitize]" >&2
  exit 2
fi

cmake -S . -B "$build" -G Ninja -DTARVIMO_BUILD_TESTS=ON -DTARVIMO_WERROR=ON "${options[@]}"
cmake --build "$build" -j "$(nproc)"
# Two more tests than processors: the longest ones (the recorder's takeover, the tray hosts) mostly wait.
# The whole desktops (`ctest -L desktop`) are left out: they take minutes each and want one desktop at a time.
ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 600 -j "$(($(nproc) + 2))" -LE desktop
