#!/usr/bin/env bash
# What `tarvimo --record` costs at N interfaces (default 1,000 veth ends plus lo in a network namespace of
# this script's own), side by side with vnStat's daemon (`vnstatd -n`, Debian package vnstat), each with its
# own files and its default cadence, both running at once on the same interfaces:
#
#   CPU as % of one core over D seconds after S of settling (the time each process spent on a CPU, from
#   /proc/PID/task/*/schedstat, in nanoseconds: clock ticks are too coarse for a process this idle), and
#   VmRSS at the end. The recorder's first write (every interface's baseline) is in the settling time.
#
#   bench/record-cost.sh [--interfaces N] [--duration D] [--settle S]
#
# Needs root (uses sudo otherwise) for the namespaces. TARVIMO_BENCH_BUILD overrides the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

arguments=("$@")
interfaces=1000
duration=30
settle=10
while (($#)); do
  case "$1" in
    --interfaces|--duration|--settle) bench_number "$1" "${2-}"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

bench_as_root "${arguments[@]}"
bench_build --as-named tarvimo
tarvimo="$build/bin/tarvimo"
command -v vnstatd >/dev/null || { echo "vnstatd is missing: apt-get install vnstat" >&2; exit 1; }

ns="tarvimo-rec-$$"
work="$(mktemp -d)"
pids=()
cleanup() {
  set +e
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  ip netns delete "$ns" 2>/dev/null
  ip netns delete "$ns-peers" 2>/dev/null
  rm -rf "$work"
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
} | ip -n "$ns" -batch -
for ((i = 0; i < interfaces; i++)); do echo "link set p$i up"; done | ip -n "$ns-peers" -batch -

enter=(nsenter "--net=/run/netns/$ns")

mkdir -p "$work/home/.config/tarvimo" "$work/vnstat"
printf '[History]\nKeepUsage=true\n' >"$work/home/.config/tarvimo/tarvimo.conf"
env -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME="$work/home" "${enter[@]}" "$tarvimo" --record 2>"$work/record.err" &
pids+=("$!")
record=$!
cat >"$work/vnstat.conf" <<CONF
DatabaseDir "$work/vnstat"
UseLogging 0
CONF
"${enter[@]}" vnstatd -n --config "$work/vnstat.conf" --alwaysadd >"$work/vnstat.log" 2>&1 &
pids+=("$!")
vnstat=$!

cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {print s}'; }
sleep "$settle"
for pid in "$record" "$vnstat"; do
  kill -0 "$pid" 2>/dev/null || { echo "a program ended early:"; cat "$work/record.err" "$work/vnstat.log"; exit 1; }
done
start_time="$(date +%s.%N)"
record_start="$(cpu_ns "$record")"
vnstat_start="$(cpu_ns "$vnstat")"
sleep "$duration"
record_end="$(cpu_ns "$record")"
vnstat_end="$(cpu_ns "$vnstat")"
end_time="$(date +%s.%N)"

echo
echo "Recording $interfaces interfaces, over $duration s after $settle s"
printf '%-28s %12s %10s\n' "program" "CPU % core" "VmRSS MiB"
row() {
  awk -v a="$2" -v b="$3" -v s="$start_time" -v e="$end_time" -v name="$1" \
    -v rss="$(awk '$1 == "VmRSS:" {printf "%.1f", $2 / 1024}' "/proc/$4/status")" \
    'BEGIN {printf "%-28s %12.4f %10s\n", name, (b - a) / 1e9 / (e - s) * 100, rss}'
}
row "tarvimo --record" "$record_start" "$record_end" "$record"
row "vnstatd -n ($(vnstatd --version | awk '{print $3}'))" "$vnstat_start" "$vnstat_end" "$vnstat"
echo "tarvimo --record said: $(tr '\n' ' ' <"$work/record.err")"
kill -TERM "$record"
wait "$record" || echo "tarvimo --record ended with status $?"
