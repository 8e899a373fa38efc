#!/usr/bin/env bash
# What `tarvimo --tray` costs, its window hidden, at N interfaces (default 1,000 idle veth ends, plus lo and
# one veth that carries a little traffic: 20 frames a second each way), in a network namespace of this
# script's own; and what its item costs the tray's host, sway headless with waybar, beside an item whose
# icon never changes (tests/tray/static_item.py), in the same run:
#
#   1. tarvimo --tray alone in the tray: its CPU, waybar's and sway's, over D seconds after S of settling;
#   2. tarvimo ended, the static item alone in the tray: waybar's and sway's CPU over the same time.
#
#   CPU as % of one core, two ways: the time the process's threads spent on a CPU from
#   /proc/PID/task/*/schedstat, in nanoseconds, which misses threads that ended meanwhile (waybar's come and
#   go); and utime + stime from /proc/PID/stat, which counts every thread but in clock ticks (10 ms: over
#   60 s, steps of 0.017 %). And VmRSS at the end.
#
#   bench/tray-cost.sh [--interfaces N] [--duration D] [--settle S]
#
# Needs root (uses sudo otherwise) for the namespaces and to run the host as nobody. TARVIMO_BENCH_BUILD
# overrides the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
source tests/tray/hosts.sh

arguments=("$@")
interfaces=1000
duration=60
settle=10
while (($#)); do
  case "$1" in
    --interfaces|--duration|--settle) bench_number "$1" "${2-}"; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

bench_as_root "${arguments[@]}"
bench_build --as-named tarvimo tarvimo_window
export TARVIMO_BENCH_BUILD="$build"
tray_enter_bus "${arguments[@]}"
tarvimo="$build/bin/tarvimo"

set +e
tray_begin sway
ns="tarvimo-tray-$$"
veth="tcost$$"
echo "Creating $interfaces veth ends in namespace $ns ..."
tray_netns "$ns" "$veth" || exit 1
{
  for ((i = 0; i < interfaces; i++)); do echo "link add v$i type veth peer name p$i netns $ns-peer"; done
  for ((i = 0; i < interfaces; i++)); do echo "link set v$i up"; done
} | ip -n "$ns" -batch - || exit 1
for ((i = 0; i < interfaces; i++)); do echo "link set p$i up"; done | ip -n "$ns-peer" -batch - || exit 1
tray_send "$ns-peer" 198.18.203.8 20 600
tray_send "$ns" 198.18.203.9 20 200

host_start sway 1 || exit 1
home="$tray_work/home"
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
mapfile -t display < <(client_env)

cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {print s}'; }
# utime + stime in ticks; the name in the second field may hold spaces, so count from its closing bracket.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
ticks=$(getconf CLK_TCK)
rss() { awk '$1 == "VmRSS:" {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# Measures the processes named in "NAME PID" pairs over the duration; prints a row for each.
measure() {
  local -a names pids starts start_ticks
  while (($#)); do names+=("$1"); pids+=("$2"); shift 2; done
  local i
  sleep "$settle"
  for i in "${!pids[@]}"; do
    kill -0 "${pids[i]}" 2>/dev/null || { echo "${names[i]} ended early"; cat "$tray_work"/*.log; exit 1; }
    starts[i]=$(cpu_ns "${pids[i]}")
    start_ticks[i]=$(cpu_ticks "${pids[i]}")
  done
  local start_time end_time
  start_time=$(date +%s.%N)
  sleep "$duration"
  end_time=$(date +%s.%N)
  for i in "${!pids[@]}"; do
    awk -v a="${starts[i]}" -v b="$(cpu_ns "${pids[i]}")" -v s="$start_time" -v e="$end_time" \
      -v ta="${start_ticks[i]}" -v tb="$(cpu_ticks "${pids[i]}")" -v hz="$ticks" \
      -v name="${names[i]}" -v rss="$(rss "${pids[i]}")" \
      'BEGIN {printf "%-30s %10.4f %10.3f %10s\n", name, (b - a) / 1e9 / (e - s) * 100,
              (tb - ta) / hz / (e - s) * 100, rss}'
  done
}

echo
echo "tarvimo --tray (window hidden) at $interfaces idle interfaces and one busy, then a static item;"
echo "each over $duration s after $settle s"
printf '%-30s %10s %10s %10s\n' "process" "schedstat" "ticks" "VmRSS MiB"
printf '%-30s %21s\n' "" "(CPU % of one core)"

tray_spawn env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" "${display[@]}" \
  ip netns exec "$ns" "$tarvimo" --tray >"$tray_work/tarvimo.log" 2>&1
program=$tray_last
measure "tarvimo --tray" "$program" "waybar, tarvimo's item" "$panel_pid" "sway, tarvimo's item" "$host_pid"
tray_end "$program"

tray_spawn "$tray_python" tests/tray/static_item.py
measure "waybar, a static item" "$panel_pid" "sway, a static item" "$host_pid"
