#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for a bounded time in all from their seeds: the
# netlink reply parsers three quarters of it, the settings file's round trip the rest. Fails when a
# target crashes, a sanitizer reports or a round trip does not hold.
#   scripts/fuzz.sh [seconds]   (default 60 in all; build directory: $TARVIMO_FUZZ_BUILD or build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build="${TARVIMO_FUZZ_BUILD:-build-fuzz}"

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target netlink_reply_fuzz settings_roundtrip_fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"

# One target for `time` seconds: new inputs go to a working corpus in the build directory; the seeds in
# the tree stay as recorded.
run() {
  local target="$1" time="$2" max_len="$3"
  shift 3
  local work="$build/corpus-$target" log="$build/$target.log" status=0
  mkdir -p "$work"
  "$build/$target" "$work" "$@" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1 || status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  echo "fuzz: $target: ${runs:-?} executions in ${time} s, corpus of $(find "$work" -type f | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: $target failed (exit $status); the input is in $build/artifacts/" >&2
    return "$status"
  fi
}

settings_time=$((seconds / 4 > 0 ? seconds / 4 : 1))
netlink_time=$((seconds - settings_time > 0 ? seconds - settings_time : 1))
status=0
run netlink_reply_fuzz "$netlink_time" 16384 fuzz/corpus/*/ || status=$?
run settings_roundtrip_fuzz "$settings_time" 4096 fuzz/settings-seeds || status=$?
exit "$status"
