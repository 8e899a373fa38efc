#!/usr/bin/env bash
# What interfaces that came and went cost the running window, as on a host whose containers make and drop
# veths: a network namespace with N idle veth ends (plus lo) and Tarvimo's window on an Xvfb display in
# it. After settling, the window's VmRSS is taken; then it runs as long as the churn will take with nothing
# changing (the drift of a quiet window), then M more veths come in batches of B, each batch up (both
# ends, so the kernel's own first packets flow) for a few cycles and deleted again. The window keeps a
# record of each, disconnected. The growth of VmRSS over the churn, less the quiet drift, per vanished
# interface is the figure.
#
#   bench/vanished-interfaces.sh [--interfaces N] [--vanished M] [--batch B] [--settle SECONDS]
#                                [--keep-usage]
#
# --keep-usage runs the window with its usage ledger on (History/KeepUsage=true in a settings file of its
# own, the ledger in a temporary folder). Needs root (uses sudo otherwise). TARVIMO_BENCH_BUILD overrides
# the build folder (build-bench), built Release; TARVIMO_PROGRAM runs that program instead, unbuilt (a
# copy of an earlier build's bin/ and lib/ folders, to compare).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

arguments=("$@")
interfaces=1000
vanished=720
batch=60
settle=10
keep_usage=0
while (($#)); do
  case "$1" in
    --vanished|--batch) bench_number "$1" "${2-}"; shift 2 ;;
    --interfaces|--settle) bench_number "$1" "${2-}" 0; shift 2 ;;
    --keep-usage) keep_usage=1; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

bench_as_root "${arguments[@]}"

command -v Xvfb >/dev/null || {
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xvfb
}
if [ -n "${TARVIMO_PROGRAM:-}" ]; then
  tarvimo="$(realpath "$TARVIMO_PROGRAM")"
else
  bench_build tarvimo
  tarvimo="$build/bin/tarvimo"
fi

id="tarvimo-vanish-$$"
ns="$id"
peers="$id-peers"
tmp="$(mktemp -d)"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()

cleanup() {
  set +e
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns delete "$ns" 2>/dev/null
  ip netns delete "$peers" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "Creating $interfaces veth ends in namespace $ns ..."
ip netns add "$peers"
ip netns add "$ns"
{
  for ((i = 0; i < interfaces; i++)); do echo "link add v$i type veth peer name p$i netns $peers"; done
  for ((i = 0; i < interfaces; i++)); do echo "link set v$i up"; done
  echo "link set lo up"
} | ip -n "$ns" -batch -
for ((i = 0; i < interfaces; i++)); do echo "link set p$i up"; done | ip -n "$peers" -batch -

fifo="$tmp/displayfd"
: >"$fifo"
ip netns exec "$ns" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$tmp/xvfb.log" 2>&1 &
pids+=("$!")
for ((waited = 0; waited < 100; waited++)); do [ -s "$fifo" ] && break; sleep 0.1; done
[ -s "$fifo" ] || { echo "Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
display=":$(head -n1 "$fifo")"

mkdir -p "$tmp/config/tarvimo" "$tmp/state"
if ((keep_usage)); then
  printf '[History]\nKeepUsage=true\n' >"$tmp/config/tarvimo/tarvimo.conf"
fi
ip netns exec "$ns" env XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state" DISPLAY="$display" \
  QT_QPA_PLATFORM=xcb "$tarvimo" >"$tmp/tarvimo.log" 2>&1 &
tarvimo_pid=$!
pids+=("$tarvimo_pid")

rss_kib() { awk '$1 == "VmRSS:" {print $2}' "/proc/$tarvimo_pid/status"; }

up=3   # seconds a batch lives: a few sampling cycles
down=2 # seconds after deleting it
batches=$(((vanished + batch - 1) / batch))
span=$((batches * (up + down)))

echo "Settling for $settle s (ledger $( ((keep_usage)) && echo on || echo off)) ..."
sleep "$settle"
quiet_start="$(rss_kib)"
echo "Quiet for $span s ..."
sleep "$span"
churn_start="$(rss_kib)"
echo "$vanished veths in $batches batches of up to $batch, each up $up s, then deleted ..."
made=0
for ((b = 0; b < batches; b++)); do
  first=$made
  count=$((vanished - made < batch ? vanished - made : batch))
  {
    for ((i = first; i < first + count; i++)); do echo "link add w$i type veth peer name q$i netns $peers"; done
    for ((i = first; i < first + count; i++)); do echo "link set w$i up"; done
  } | ip -n "$ns" -batch -
  for ((i = first; i < first + count; i++)); do echo "link set q$i up"; done | ip -n "$peers" -batch -
  sleep "$up"
  for ((i = first; i < first + count; i++)); do echo "link delete w$i"; done | ip -n "$ns" -batch -
  sleep "$down"
  made=$((made + count))
done
sleep 3
churn_end="$(rss_kib)"
kill -0 "$tarvimo_pid" 2>/dev/null || { echo "tarvimo exited:" >&2; cat "$tmp/tarvimo.log" >&2; exit 1; }

echo
awk -v q0="$quiet_start" -v c0="$churn_start" -v c1="$churn_end" -v m="$vanished" -v n="$interfaces" 'BEGIN {
  printf "VmRSS with %d interfaces: %.1f MiB after settling, %.1f MiB after %d quiet seconds, %.1f MiB after %d vanished\n",
    n, q0 / 1024, c0 / 1024, '"$span"', c1 / 1024, m
  printf "quiet drift: %+.0f KiB; growth over the churn: %+.0f KiB\n", c0 - q0, c1 - c0
  printf "per vanished interface: %.2f KiB (%.2f KiB less the quiet drift)\n", (c1 - c0) / m, (c1 - c0 - (c0 - q0)) / m
}'
if [ -s "$tmp/tarvimo.log" ]; then echo "tarvimo printed:"; head -n 20 "$tmp/tarvimo.log"; fi
