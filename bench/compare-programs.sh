#!/usr/bin/env bash
# Whole-program comparisons of Tarvimo with the terminal monitors people use, and its start-up time.
#
#  1. Running cost: a network namespace with 1,000 veth ends (plus lo); in it Tarvimo with its window
#     open on an Xvfb display, bmon and nload (each in a detached tmux session of its own, all
#     interfaces, default settings). The three run at the same time. After a few seconds to settle,
#     each one's CPU time (utime + stime) is taken over the measured span, as % of one core, with its
#     VmRSS and VmHWM at the end. The display and terminal servers that serve them are listed too.
#     With --keep-usage Tarvimo runs with its usage ledger on (a settings file of its own with
#     History/KeepUsage=true, its ledger in a temporary folder); by default it runs with the ledger off.
#  2. Start-up: exec to the first painted window at 10 interfaces, Tarvimo (TARVIMO_EXIT_AFTER_FIRST_PAINT=1
#     makes it quit right after its first paint) against an empty Qt Widgets window built the same way
#     (tarvimo_minimal_window), timed with hyperfine over repeated runs; the ratio of the medians.
#
#   bench/compare-programs.sh [--duration SECONDS] [--settle SECONDS] [--interfaces N]
#                             [--startup-runs N] [--skip-running] [--skip-startup] [--keep-usage]
#
# Needs root (uses sudo otherwise) for the namespaces. Installs what it needs through apt-get.
# TARVIMO_BENCH_BUILD overrides the build folder (build-bench); both programs are built there, Release.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

arguments=("$@")
duration=60
settle=5
interfaces=1000
startup_interfaces=10
startup_runs=30
run_running=1
run_startup=1
keep_usage=0
while (($#)); do
  case "$1" in
    --duration|--startup-runs) bench_number "$1" "${2-}"; shift 2 ;;
    --settle|--interfaces) bench_number "$1" "${2-}" 0; shift 2 ;;
    --skip-running) run_running=0; shift ;;
    --skip-startup) run_startup=0; shift ;;
    --keep-usage) keep_usage=1; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

bench_as_root "${arguments[@]}"

# --- packages and build ---

scripts/setup.sh --tests
extra=(bmon nload tmux hyperfine xvfb)
missing=()
for p in "${extra[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

bench_build tarvimo tarvimo_minimal_window
tarvimo="$build/bin/tarvimo"
minimal="$build/bench/tarvimo_minimal_window"

# --- everything started here goes again on exit ---

id="tarvimo-cmp-$$"
tmp="$(mktemp -d)"
# Qt wants a private runtime folder and complains on every start without one.
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()
tmux_sockets=()
namespaces=()

cleanup() {
  set +e
  local socket pid ns
  for socket in "${tmux_sockets[@]}"; do tmux -L "$socket" kill-server 2>/dev/null; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Creates namespace $1 with $2 veth ends v0.. (peers in $1-peers), links up, every tenth end with an
# address from the benchmarking range 198.18.0.0/15: the same layout as the C++ benchmark's.
make_namespace() {
  local ns="$1" count="$2" i
  ip netns add "$ns-peers"
  namespaces+=("$ns-peers")
  ip netns add "$ns"
  namespaces+=("$ns")
  {
    for ((i = 0; i < count; i++)); do echo "link add v$i type veth peer name p$i netns $ns-peers"; done
    for ((i = 0; i < count; i++)); do echo "link set v$i up"; done
    echo "link set lo up"
    for ((i = 0; i < count; i += 10)); do
      echo "address add 198.18.$((i / 10 / 250)).$((i / 10 % 250 + 1))/32 dev v$i"
    done
  } | ip -n "$ns" -batch -
  for ((i = 0; i < count; i++)); do echo "link set p$i up"; done | ip -n "$ns-peers" -batch -
}

# Starts Xvfb inside namespace $1 on a free display; sets $display.
start_xvfb() {
  local ns="$1" fifo="$tmp/displayfd-$1"
  : >"$fifo"
  ip netns exec "$ns" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$tmp/xvfb-$ns.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  local waited=0
  until [ -s "$fifo" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if ((waited > 100)) || ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$tmp/xvfb-$ns.log" >&2
      exit 1
    fi
  done
  display=":$(head -n1 "$fifo")"
}

# Runs command $3 in a detached tmux session on socket $2 inside namespace $1; sets $pane_pid and
# $server_pid.
start_in_tmux() {
  local ns="$1" socket="$2" command="$3"
  tmux_sockets+=("$socket")
  ip netns exec "$ns" tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 60 "exec $command"
  pane_pid="$(tmux -L "$socket" list-panes -F '#{pane_pid}')"
  server_pid="$(tmux -L "$socket" display-message -p '#{pid}')"
}

ticks_per_second="$(getconf CLK_TCK)"

# utime + stime of process $1 in clock ticks (the name in field 2 may hold blanks, so count after ")").
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# A field of /proc/$1/status in MiB ("VmRSS", "VmHWM").
status_mib() { awk -v key="$2:" '$1 == key {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

now() { date +%s.%N; }

# --- 1. running cost ---

if ((run_running)); then
  ns="$id-$interfaces"
  echo "Creating $interfaces veth ends in namespace $ns ..."
  make_namespace "$ns" "$interfaces"
  start_xvfb "$ns"

  names=()
  watched=()
  settings=(XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state")
  mkdir -p "$tmp/config/tarvimo" "$tmp/state"
  if ((keep_usage)); then
    printf '[History]\nKeepUsage=true\n' >"$tmp/config/tarvimo/tarvimo.conf"
    echo "Tarvimo keeps its usage ledger (in $tmp/state)."
  fi
  ip netns exec "$ns" env "${settings[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb "$tarvimo" \
    >"$tmp/tarvimo.log" 2>&1 &
  tarvimo_pid=$!
  pids+=("$tarvimo_pid")
  names+=("tarvimo" "  (its Xvfb display server)")
  watched+=("$tarvimo_pid" "$xvfb_pid")

  start_in_tmux "$ns" "$id-bmon" bmon
  names+=("bmon" "  (its tmux server)")
  watched+=("$pane_pid" "$server_pid")

  start_in_tmux "$ns" "$id-nload" "nload -m"
  names+=("nload" "  (its tmux server)")
  watched+=("$pane_pid" "$server_pid")

  echo "All three started at the same time; settling for $settle s, then measuring for $duration s ..."
  sleep "$settle"
  start_ticks=()
  for pid in "${watched[@]}"; do start_ticks+=("$(cpu_ticks "$pid")"); done
  start_time="$(now)"
  sleep "$duration"
  end_time="$(now)"

  # A glance at what each shows, to make sure all three are really at work.
  tmux -L "$id-bmon" capture-pane -p >"$tmp/bmon.screen" || true
  tmux -L "$id-nload" capture-pane -p >"$tmp/nload.screen" || true

  span="$(awk -v a="$start_time" -v b="$end_time" 'BEGIN {printf "%.3f", b - a}')"
  echo
  echo "Running cost: $interfaces veth ends plus lo, the three monitors at the same time,"
  echo "CPU over $span s after $settle s of settling (% of one core), memory at the end (MiB)."
  echo
  printf '%-30s %8s %12s %10s %10s\n' "program" "CPU %" "CPU s total" "VmRSS" "VmHWM"
  declare -A cpu_percent rss
  for i in "${!watched[@]}"; do
    pid="${watched[$i]}"
    if [ ! -r "/proc/$pid/stat" ]; then
      printf '%-30s %8s\n' "${names[$i]}" "exited"
      continue
    fi
    end_ticks="$(cpu_ticks "$pid")"
    percent="$(awk -v a="${start_ticks[$i]}" -v b="$end_ticks" -v t="$ticks_per_second" -v s="$span" \
      'BEGIN {printf "%.2f", (b - a) / t / s * 100}')"
    total="$(awk -v b="$end_ticks" -v t="$ticks_per_second" 'BEGIN {printf "%.2f", b / t}')"
    cpu_percent["${names[$i]}"]="$percent"
    rss["${names[$i]}"]="$(status_mib "$pid" VmRSS)"
    printf '%-30s %8s %12s %10s %10s\n' "${names[$i]}" "$percent" "$total" "${rss[${names[$i]}]}" \
      "$(status_mib "$pid" VmHWM)"
  done
  echo
  verdict() { if awk "BEGIN {exit !($1)}"; then echo met; else echo MISSED; fi; }
  if [ -n "${cpu_percent[tarvimo]:-}" ]; then
    echo "tarvimo CPU ${cpu_percent[tarvimo]}% (goal <= 0.5%): $(verdict "${cpu_percent[tarvimo]} <= 0.5")"
    echo "tarvimo VmRSS ${rss[tarvimo]} MiB (goal <= 60 MB): $(verdict "${rss[tarvimo]} * 1.048576 <= 60")"
    for other in bmon nload; do
      if [ -n "${cpu_percent[$other]:-}" ]; then
        echo "tarvimo CPU below $other's (${cpu_percent[$other]}%): $(verdict "${cpu_percent[tarvimo]} < ${cpu_percent[$other]}")"
      fi
    done
  fi
  echo
  echo "bmon's screen (top lines):"; head -n 8 "$tmp/bmon.screen" | cut -c1-100
  echo "nload's screen (top lines):"; head -n 8 "$tmp/nload.screen" | cut -c1-100
  if [ -s "$tmp/tarvimo.log" ]; then echo "tarvimo printed:"; head -n 20 "$tmp/tarvimo.log"; fi

  # Everything of this part goes before the start-up timing.
  for socket in "${tmux_sockets[@]}"; do tmux -L "$socket" kill-server 2>/dev/null || true; done
  tmux_sockets=()
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  for n in "${namespaces[@]}"; do ip netns delete "$n" || true; done
  namespaces=()
fi

# --- 2. start-up ---

if ((run_startup)); then
  ns="$id-$startup_interfaces"
  echo
  echo "Creating $startup_interfaces veth ends in namespace $ns for the start-up timing ..."
  make_namespace "$ns" "$startup_interfaces"
  start_xvfb "$ns"
  export TARVIMO_EXIT_AFTER_FIRST_PAINT=1 # the empty window quits after its first paint anyway

  status=0
  timeout 30 ip netns exec "$ns" env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$tarvimo" \
    >"$tmp/startup-check.log" 2>&1 || status=$?
  if ((status == 124)); then
    echo "tarvimo did not quit after its first paint: this build has no TARVIMO_EXIT_AFTER_FIRST_PAINT;"
    echo "the start-up comparison is skipped."
    exit 1
  elif ((status != 0)); then
    echo "tarvimo failed to start (exit status $status):"
    cat "$tmp/startup-check.log"
    exit 1
  fi

  ip netns exec "$ns" env DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    hyperfine --style basic --shell=none --warmup 3 --runs "$startup_runs" --export-csv "$tmp/startup.csv" \
    --command-name tarvimo "$tarvimo" --command-name minimal "$minimal"

  echo
  echo "Start-up, exec to first painted window and exit, $startup_interfaces veth ends plus lo, $startup_runs runs each:"
  # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
  awk -F, 'NR > 1 {median[$1] = $4; cpu[$1] = $5 + $6
                   printf "%-10s median %7.1f ms (min %.1f, max %.1f), CPU (user + sys, mean) %.1f ms\n", $1, $4 * 1000, $7 * 1000, $8 * 1000, ($5 + $6) * 1000}
           END {r = median["tarvimo"] / median["minimal"]
                printf "ratio tarvimo / minimal window, medians of wall time: %.2fx (goal <= 1.5x): %s\n", r, r <= 1.5 ? "met" : "MISSED"
                printf "ratio of CPU time (steadier on a busy machine): %.2fx\n", cpu["tarvimo"] / cpu["minimal"]}' \
    "$tmp/startup.csv"
fi
