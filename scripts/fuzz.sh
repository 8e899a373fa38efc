#!/usr/bin/env bash
# Builds the netlink reply fuzz target with clang and runs it for a bounded time from the recorded
# seeds. Fails when the target crashes or a sanitizer reports.
#   scripts/fuzz.sh [seconds]   (default 60; build directory: $TARVIMO_FUZZ_BUILD or build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build="${TARVIMO_FUZZ_BUILD:-build-fuzz}"

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target netlink_reply_fuzz

# New inputs go to a working corpus in the build directory; the seeds in the tree stay as recorded.
work="$build/corpus"
mkdir -p "$work" "$build/artifacts"
seeds=(fuzz/corpus/*/)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
log="$build/fuzz.log"
status=0
"$build/netlink_reply_fuzz" "$work" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/artifacts/" >"$log" 2>&1 || status=$?

runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
echo "fuzz: ${runs:-?} executions in ${seconds} s, corpus of $(find "$work" -type f | wc -l) inputs" \
  "($(find fuzz/corpus -type f | wc -l) seeds)"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz: the target failed (exit $status); the input is in $build/artifacts/" >&2
  exit "$status"
fi
