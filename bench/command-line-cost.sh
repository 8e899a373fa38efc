#!/usr/bin/env bash
# What `tarvimo --snapshot` and `tarvimo --watch` cost at N interfaces (default 1,000 veth ends plus lo in a
# network namespace of this script's own), against `ip -s -j link`, which reads the same counters:
#
#  1. One snapshot: user + system CPU of the whole process (start-up included; the one-second wait between
#     its readings costs nothing), the median of R runs, against one `ip -s -j link`. Every command is
#     started through `nsenter --net`, whose own cost is shown on its own line.
#  2. A watch: `--watch --json` into /dev/null for D seconds after a few of settling: CPU as % of one
#     core (utime + stime from /proc/PID/stat) and VmRSS at the end.
#
# The program answers both without loading Qt (the window is a module it loads only for the window).
#
#   bench/command-line-cost.sh [--interfaces N] [--runs R] [--duration D]
#
# Needs root (uses sudo otherwise) for the namespaces. TARVIMO_BENCH_BUILD overrides the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

arguments=("$@")
interfaces=1000
runs=15
duration=40
settle=3
while (($#)); do
  case "$1" in
    --interfaces|--runs|--duration) bench_number "$1" "${2-}"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

bench_as_root "${arguments[@]}"
scripts/setup.sh --tests
bench_build tarvimo
programs=("$build/bin/tarvimo")

ns="tarvimo-cli-$$"
pids=()
cleanup() {
  set +e
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  ip netns delete "$ns" 2>/dev/null
  ip netns delete "$ns-peers" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "Creating $interfaces veth ends in namespace $ns ..."
ip netns add "$ns-peers"
ip netns add "$ns"
{
  for ((i = 0; i < interfaces; i++)); do echo "link add v$i type veth peer name p$i netns $ns-peers"; done
  for ((i = 0; i < interfaces; i++)); do echo "link set v$i up"; done
  echo "link set lo up"
  for ((i = 0; i < interfaces; i += 10)); do
    echo "address add 198.18.$((i / 10 / 250)).$((i / 10 % 250 + 1))/32 dev v$i"
  done
} | ip -n "$ns" -batch -
for ((i = 0; i < interfaces; i++)); do echo "link set p$i up"; done | ip -n "$ns-peers" -batch -

# Median user + system CPU in ms of R runs of a command, its output thrown away; the child is started
# with posix_spawn, so none of Python's own time is counted.
cpu_median() {
  python3 - "$runs" "$@" <<'PY'
import os, statistics, sys
runs, command = int(sys.argv[1]), sys.argv[2:]
devnull = os.open(os.devnull, os.O_WRONLY)
values = []
for _ in range(runs):
    pid = os.posix_spawnp(command[0], command, os.environ,
                          file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command} failed with {status}")
    values.append((usage.ru_utime + usage.ru_stime) * 1000)
print(f"{statistics.median(values):8.1f} {min(values):8.1f} {max(values):8.1f}")
PY
}

enter=(nsenter "--net=/run/netns/$ns")
echo
echo "1. One read of the table at $interfaces interfaces: CPU ms (user + system), $runs runs"
printf '%-44s %8s %8s %8s\n' "command" "median" "min" "max"
printf '%-44s %s\n' "nsenter alone (in every line below)" "$(cpu_median "${enter[@]}" true)"
printf '%-44s %s\n' "ip -s -j link" "$(cpu_median "${enter[@]}" ip -s -j link)"
for program in "${programs[@]}"; do
  printf '%-44s %s\n' "$(basename "$program") --snapshot --json" "$(cpu_median "${enter[@]}" "$program" --snapshot --json)"
  printf '%-44s %s\n' "$(basename "$program") --snapshot" "$(cpu_median "${enter[@]}" "$program" --snapshot)"
done
printf '%-44s %s\n' "tarvimo --version (start-up alone)" "$(cpu_median "${enter[@]}" "${programs[0]}" --version)"

ticks_per_second="$(getconf CLK_TCK)"
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

echo
echo "2. --watch --json at $interfaces interfaces into /dev/null, over $duration s after $settle s"
printf '%-36s %12s %10s\n' "program" "CPU % core" "VmRSS MiB"
for program in "${programs[@]}"; do
  "${enter[@]}" "$program" --watch --json >/dev/null &
  pid=$!
  pids+=("$pid")
  sleep "$settle"
  start_ticks="$(cpu_ticks "$pid")"
  start_time="$(date +%s.%N)"
  sleep "$duration"
  end_ticks="$(cpu_ticks "$pid")"
  end_time="$(date +%s.%N)"
  rss="$(awk '$1 == "VmRSS:" {printf "%.1f", $2 / 1024}' "/proc/$pid/status")"
  kill -TERM "$pid"
  wait "$pid"
  awk -v a="$start_ticks" -v b="$end_ticks" -v s="$start_time" -v e="$end_time" -v hz="$ticks_per_second" \
    -v name="$(basename "$program")" -v rss="$rss" \
    'BEGIN {printf "%-36s %12.3f %10s\n", name, (b - a) / hz / (e - s) * 100, rss}'
done
