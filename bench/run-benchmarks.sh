#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the benchmarks (Release) and runs them in one go: Tarvimo's
# snapshot, steady-state cycle and first cycle against the kernel's cheapest reads, at 1, 100, 1,000
# and 4,000 interfaces. The ratio table comes last. Needs root for the network namespaces (uses sudo
# otherwise). Takes one to two minutes.
#
#   bench/run-benchmarks.sh                              every size, three repetitions
#   bench/run-benchmarks.sh --sizes=1,100                only these
#   bench/run-benchmarks.sh --benchmark_repetitions=1    one run each, quicker and noisier
#
# Any other argument goes to Google Benchmark. The table uses the median of the repetitions.
# TARVIMO_BENCH_BUILD overrides the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

scripts/setup.sh --tests

bench_build tarvimo_bench

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

# A run that is interrupted leaves its namespaces behind: they carry this script's id, so only
# ours are removed.
prefix="tarvimo-bench-$$"
cleanup() {
  local ns
  for ns in $("${sudo[@]}" ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${prefix}-" || true); do
    "${sudo[@]}" ip netns delete "$ns" || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Repeated by default: a shared machine is noisy, and the median of three holds steadier than one run.
repetitions=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
for arg in "$@"; do
  case "$arg" in --benchmark_repetitions=*) repetitions=() ;; esac
done

"${sudo[@]}" "$build/bench/tarvimo_bench" --netns-prefix="$prefix" "${repetitions[@]}" "$@"
