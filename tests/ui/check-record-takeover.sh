#!/usr/bin/env bash
# The window and `tarvimo --record` on one usage history, each taking over when the other ends: the window
# writes, a recorder started meanwhile waits; the window closes and the recorder takes the writer's lock
# within its minute of retrying; a window opened now leaves it alone; the recorder ends and that window
# takes over in turn. Who writes is who holds the flock on usage.sqlite3.lock, as /proc/locks shows it.
# Usage: check-record-takeover.sh TARVIMO
set -uo pipefail

tarvimo=$1
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

mkdir -p "$work/.config/tarvimo"
printf '[History]\nKeepUsage=true\n' >"$work/.config/tarvimo/tarvimo.conf"
lock=$work/.local/state/tarvimo/usage.sqlite3.lock

run() {
    exec env --default-signal=INT,HUP,TERM -u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
        -u TARVIMO_EXIT_AFTER_FIRST_PAINT QT_QPA_PLATFORM=offscreen HOME="$work" "$tarvimo" "$@"
}

# The process that holds the writer's lock, or nothing.
holder() {
    [ -f "$lock" ] || return 0
    local inode
    inode=$(stat -c %i "$lock")
    awk -v inode="$inode" '$2 == "FLOCK" && $6 ~ (":" inode "$") {print $5}' /proc/locks
}

# Waits up to $2 seconds for process $1 to hold the lock.
wait_holder() {
    for _ in $(seq $(($2 * 10))); do
        [ "$(holder)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

stop() {
    kill -TERM "$1"
    local rc=0
    wait "$1" || rc=$?
    [ $rc -eq 0 ] || fail "$2 ends on SIGTERM with status $rc"
}

run >"$work/window1.out" 2>&1 &
window=$!
pids+=("$window")
wait_holder "$window" 20 || fail "the window never took the writer's lock: $(cat "$work/window1.out")"

run --record 2>"$work/record.err" &
record=$!
pids+=("$record")
for _ in $(seq 100); do
    grep -q "waiting to take over" "$work/record.err" && break
    sleep 0.1
done
grep -q "waiting to take over" "$work/record.err" || fail "the recorder does not wait for the window: $(cat "$work/record.err")"
[ "$(holder)" = "$window" ] || fail "the window lost the lock to the recorder"

stop "$window" "the window"
wait_holder "$record" 75 || fail "the recorder did not take over from the window in 75 s: $(cat "$work/record.err")"
# The lock shows in /proc/locks a moment before the recorder says it took over.
for _ in $(seq 50); do
    grep -q "^tarvimo: recording the usage history" <(tail -n 1 "$work/record.err") && break
    sleep 0.1
done
grep -q "^tarvimo: recording the usage history" <(tail -n 1 "$work/record.err") ||
    fail "the recorder took over without saying so: $(cat "$work/record.err")"

run >"$work/window2.out" 2>&1 &
window=$!
pids+=("$window")
sleep 3
kill -0 "$window" 2>/dev/null || fail "a window opened while the recorder writes ended: $(cat "$work/window2.out")"
[ "$(holder)" = "$record" ] || fail "a window opened while the recorder writes took its lock"

stop "$record" "the recorder"
wait_holder "$window" 75 || fail "the window did not take over from the recorder in 75 s"
stop "$window" "the window"

[ $status -eq 0 ] && echo "record takeover OK"
exit $status
