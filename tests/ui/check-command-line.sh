#!/usr/bin/env bash
# Runs the built program the way a terminal user, a packaging script or a start-up benchmark does: --version
# and --help answer and exit without a display, and the first-paint hook ends a window that was opened.
# --snapshot and --usage print their figures without a display, and without Qt, too; --record keeps the
# usage history without either, and never switches it on. The grammar of every command, row by
# row, is tests/commands/ProgramArgumentsTest.cpp.
# Usage: check-command-line.sh TARVIMO VERSION WINDOW_MODULE
set -uo pipefail

tarvimo=$1
version=$2
module=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# No display at all, and a platform that would need one: anything that gets as far as Qt's window system
# fails here instead of answering.
headless() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u TARVIMO_EXIT_AFTER_FIRST_PAINT QT_QPA_PLATFORM=xcb \
        timeout 10 "$tarvimo" "$@" >"$work/out" 2>"$work/err"
}

usage_lines=(
    "Usage: tarvimo [--tray]"
    "       tarvimo --help | --version"
    "       tarvimo --snapshot [--json] [--interface NAME]"
    "       tarvimo --watch [--json] [--interface NAME]"
    "       tarvimo --usage [--interface NAME] [--json]"
    "       tarvimo --record [--metrics-file PATH]"
    "       tarvimo --plan [--name NAME] [--json]"
    "       tarvimo --metrics [--metrics-file PATH]"
    "       tarvimo --programs [--json] [--interval SECONDS]"
    "  --tray            start with the window hidden and its item in the panel's"
    "  -h, --help        show this help and exit"
    "  --version         show the version and exit"
    "opens (--tray: hidden in the tray), and any other argument is refused alike;"
    "--metrics-file alone is --metrics."
    "  2  a command line not understood, or an interface that is not there"
    "  3  the output could not be written"
    "  4  --record: the usage history is switched off"
    "  5  --plan: a plan has used its cap"
    "  6  --plan: a plan is projected to go over its cap (5 wins)"
)

# arguments | what stdout must be
cases=(
    "--version|version"
    "--help|help"
    "-h|help"
    "--bogus|refused"
    "--snapshto|refused"
    "-style nonexistent -platform xcb|refused"
    "--json --version --json|refused"
    "--version --help|refused"
    "-platform offscreen --help|refused"
)
for entry in "${cases[@]}"; do
    read -ra args <<<"${entry%|*}"
    want=${entry#*|}
    rc=0
    headless "${args[@]}" || rc=$?
    if [ "$want" = refused ]; then
        # A command reads its command line strictly, --help and --version included.
        [ $rc -eq 2 ] || fail "tarvimo ${args[*]} exits with $rc, not 2"
        [ -s "$work/out" ] && fail "tarvimo ${args[*]} prints '$(cat "$work/out")'"
        grep -q "^tarvimo: " "$work/err" || fail "tarvimo ${args[*]} says: $(cat "$work/err")"
        continue
    fi
    [ $rc -eq 0 ] || fail "tarvimo ${args[*]} exits with $rc: $(cat "$work/err")"
    [ -s "$work/err" ] && fail "tarvimo ${args[*]} writes to stderr: $(cat "$work/err")"
    case $want in
    version)
        [ "$(cat "$work/out")" = "tarvimo $version" ] ||
            fail "tarvimo ${args[*]} prints '$(cat "$work/out")', not 'tarvimo $version'"
        ;;
    help)
        for line in "${usage_lines[@]}"; do
            grep -qxF -- "$line" "$work/out" || fail "tarvimo ${args[*]}: the usage lacks the line '$line'"
        done
        ;;
    esac
done

# An answer that cannot be written is an error, not a success.
for option in --version --help; do
    rc=0
    env -u DISPLAY QT_QPA_PLATFORM=xcb timeout 10 "$tarvimo" "$option" >/dev/full 2>/dev/null || rc=$?
    [ $rc -eq 3 ] || fail "tarvimo $option into a full device exits with $rc, not 3"
done

# The figures need no display: a program that made a QApplication would fail here for want of one.
rc=0
headless --snapshot --json || rc=$?
[ $rc -eq 0 ] || fail "tarvimo --snapshot --json exits with $rc: $(cat "$work/err")"
[ -s "$work/err" ] && fail "tarvimo --snapshot --json writes to stderr: $(cat "$work/err")"
grep -q '^{"timestamp":[0-9]*,"interfaces":\[{"name":"lo",' "$work/out" ||
    fail "tarvimo --snapshot --json prints '$(cat "$work/out")'"

# A status bar keeps --watch running and starts --snapshot often, and a script keeps --programs: none
# loads the window's libraries. What the running process has mapped is what counts, whatever links what.
for command in --watch --programs; do
    env -u DISPLAY -u WAYLAND_DISPLAY "$tarvimo" "$command" --json >"$work/watch" 2>"$work/err" &
    pid=$!
    for _ in $(seq 50); do
        [ -s "$work/watch" ] && break
        sleep 0.1
    done
    [ -s "$work/watch" ] || fail "tarvimo $command --json printed nothing in 5 s: $(cat "$work/err")"
    if qt=$(grep -E 'libQt6|tarvimo-window' "/proc/$pid/maps"); then
        fail "tarvimo $command has the window's libraries loaded:"$'\n'"$(awk '{print $6}' <<<"$qt" | sort -u)"
    fi
    kill -TERM "$pid"
    wait "$pid" || fail "tarvimo $command ends on SIGTERM with status $?"
done

# The window's module is found beside the program's own place, never through the environment: a copy of
# the program on its own still answers the commands, and says plainly that it cannot open the window.
mkdir "$work/alone"
cp "$tarvimo" "$work/alone/tarvimo"
tarvimo_alone() {
    env -u DISPLAY -u WAYLAND_DISPLAY TARVIMO_EXIT_AFTER_FIRST_PAINT=1 QT_QPA_PLATFORM=offscreen HOME="$work" \
        LD_LIBRARY_PATH="$(dirname "$module")" \
        timeout 20 "$work/alone/tarvimo" "$@" >"$work/out" 2>"$work/err"
}
rc=0
tarvimo_alone --snapshot --interface lo || rc=$?
[ $rc -eq 0 ] || fail "a copy of the program without the window's module: --snapshot exits with $rc: $(cat "$work/err")"
rc=0
tarvimo_alone --usage || rc=$?
grep -q "no usage history at $work/.local/state/tarvimo/usage.sqlite3" "$work/err" ||
    fail "a copy of the program without the window's module: --usage exits with $rc and says: $(cat "$work/err")"
rc=0
tarvimo_alone || rc=$?
[ $rc -eq 1 ] || fail "a copy of the program without the window's module exits with $rc, not 1"
grep -q "^tarvimo: cannot load the window: .*tarvimo-window.so" "$work/err" ||
    fail "a copy of the program without the window's module says: $(cat "$work/err")"

# --usage reads the usage history without a display and never makes a file: with none it says so and
# exits with 1. Then a history written here through the sqlite3 shell: exact figures in JSON, an unknown
# interface exits with 2, and the month start day comes from the settings file.
home=$work/home
mkdir -p "$home"
usage() (
    unset XDG_STATE_HOME XDG_CONFIG_HOME
    export HOME=$home TZ=UTC
    headless --usage "$@"
)
rc=0
usage || rc=$?
[ $rc -eq 1 ] || fail "tarvimo --usage without a history exits with $rc, not 1"
grep -q "no usage history at $home/.local/state/tarvimo/usage.sqlite3" "$work/err" ||
    fail "tarvimo --usage without a history says: $(cat "$work/err")"
[ -z "$(find "$home" -mindepth 1)" ] || fail "tarvimo --usage made files: $(find "$home" -mindepth 1)"

if command -v sqlite3 >/dev/null && command -v python3 >/dev/null; then
    mkdir -p "$home/.local/state/tarvimo" "$home/.config/tarvimo"
    hour=$(($(date -u +%s) / 3600 * 3600))
    schema="
        CREATE TABLE interfaces(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,
            hw_address TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '');
        CREATE TABLE hourly_usage(interface_id INTEGER NOT NULL, hour INTEGER NOT NULL, rx INTEGER NOT NULL,
            tx INTEGER NOT NULL, PRIMARY KEY(interface_id, hour)) WITHOUT ROWID;
        CREATE TABLE baselines(interface_id INTEGER PRIMARY KEY, boot_id TEXT NOT NULL,
            if_index INTEGER NOT NULL, rx INTEGER NOT NULL, tx INTEGER NOT NULL);"
    sqlite3 "$home/.local/state/tarvimo/usage.sqlite3" "$schema
        INSERT INTO interfaces(id, name) VALUES(1, 'eth0');
        INSERT INTO hourly_usage VALUES(1, $hour, 9007199254740993, 5);
        PRAGMA user_version=1;"
    printf '[History]\nMonthStartsOn=1\n' >"$home/.config/tarvimo/tarvimo.conf"
    before=$(find "$home/.local" "$home/.config" ! -name tarvimo.conf -printf '%p %s %T@\n' | sort)
    for start in 1 28 99; do
        printf '[History]\nMonthStartsOn=%s\n' "$start" >"$home/.config/tarvimo/tarvimo.conf"
        rc=0
        usage --json --interface eth0 || rc=$?
        [ $rc -eq 0 ] || fail "tarvimo --usage --json exits with $rc: $(cat "$work/err")"
        this=$(date -u +%Y-%m)
        [ "$start" = 28 ] && [ "$(date -u +%-d)" -lt 28 ] && this=$(date -u -d "$(date -u +%Y-%m-15) -1 month" +%Y-%m)
        python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
eth0, = doc["interfaces"]
assert eth0["name"] == "eth0", eth0["name"]
assert eth0["total"] == {"rx": 9007199254740993, "tx": 5}, eth0["total"]
assert eth0["days"][-1]["rx"] == 9007199254740993, eth0["days"][-1]
assert eth0["months"][-1]["month"] == sys.argv[2], (eth0["months"][-1], sys.argv[2])
' "$work/out" "$this" || fail "tarvimo --usage --json with MonthStartsOn '$start' printed: $(cat "$work/out")"
    done
    rc=0
    usage --interface wlan9 || rc=$?
    [ $rc -eq 2 ] || fail "tarvimo --usage --interface wlan9 exits with $rc, not 2"
    rc=0
    usage --colour || rc=$?
    [ $rc -eq 2 ] || fail "tarvimo --usage --colour exits with $rc, not 2"
    [ "$(find "$home/.local" "$home/.config" ! -name tarvimo.conf -printf '%p %s %T@\n' | sort)" = "$before" ] || fail "tarvimo --usage changed files"

    # --usage loads no Qt either. A history of many interfaces prints more than a pipe holds, into a FIFO
    # read only after the program's maps: once its first byte has come, the program waits in a write with
    # all it loaded still mapped.
    busy=$work/busy
    mkdir -p "$busy/.local/state/tarvimo"
    {
        echo "$schema"
        for i in $(seq 1500); do
            echo "INSERT INTO interfaces(id, name) VALUES($i, 'veth$i'); INSERT INTO hourly_usage VALUES($i, $hour, $i, $i);"
        done
        echo "PRAGMA user_version=1;"
    } | sqlite3 "$busy/.local/state/tarvimo/usage.sqlite3"
    mkfifo "$work/fifo"
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME="$busy" TZ=UTC \
        "$tarvimo" --usage --json >"$work/fifo" 2>"$work/err" &
    pid=$!
    exec 3<"$work/fifo"
    if IFS= read -r -n 1 -t 10 -u 3 _; then
        if qt=$(grep -E 'libQt6|tarvimo-window' "/proc/$pid/maps"); then
            fail "tarvimo --usage has the window's libraries loaded:"$'\n'"$(awk '{print $6}' <<<"$qt" | sort -u)"
        fi
    else
        fail "tarvimo --usage --json printed nothing in 10 s: $(cat "$work/err")"
    fi
    printed=$(($(wc -c <&3) + 1))
    exec 3<&-
    rc=0
    wait "$pid" || rc=$?
    [ $rc -eq 0 ] || fail "tarvimo --usage --json of 1500 interfaces exits with $rc: $(cat "$work/err")"
    # The pipe holds 64 KiB: a shorter answer could end before its maps were read.
    [ $printed -gt 200000 ] || fail "tarvimo --usage --json of 1500 interfaces printed $printed bytes only"
else
    echo "sqlite3 or python3 missing: the --usage figures are not checked"
fi

# --record with the history off says so, exits with 4 and makes no file. Switched on, it records without a
# display and without the window's libraries, and writes and ends with success on SIGTERM, SIGINT and
# SIGHUP.
recorder=$work/recorder
mkdir -p "$recorder"
record() {
    exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u XDG_CONFIG_HOME --default-signal=INT,HUP,TERM \
        HOME="$recorder" "$tarvimo" --record >"$work/out" 2>"$work/err"
}
rc=0
timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME="$recorder" \
    "$tarvimo" --record >"$work/out" 2>"$work/err" || rc=$?
[ $rc -eq 4 ] || fail "tarvimo --record with the history off exits with $rc, not 4: $(cat "$work/err")"
grep -q "^tarvimo: the usage history is switched off" "$work/err" ||
    fail "tarvimo --record with the history off says: $(cat "$work/err")"
[ -z "$(find "$recorder" -mindepth 1)" ] || fail "tarvimo --record with the history off made files: $(find "$recorder" -mindepth 1)"
mkdir -p "$recorder/.config/tarvimo"
printf '[History]\nKeepUsage=true\n' >"$recorder/.config/tarvimo/tarvimo.conf"
for signal in TERM INT HUP; do
    # The function's subshell becomes the program: its maps are the program's.
    record &
    pid=$!
    for _ in $(seq 50); do
        grep -q "^tarvimo: recording the usage history in $recorder/.local/state/tarvimo/usage.sqlite3" "$work/err" && break
        sleep 0.1
    done
    grep -q "^tarvimo: recording" "$work/err" || fail "tarvimo --record did not start recording in 5 s: $(cat "$work/err")"
    if qt=$(grep -E 'libQt6|tarvimo-window' "/proc/$pid/maps"); then
        fail "tarvimo --record has the window's libraries loaded:"$'\n'"$(awk '{print $6}' <<<"$qt" | sort -u)"
    fi
    kill -s "$signal" "$pid"
    rc=0
    wait "$pid" || rc=$?
    [ $rc -eq 0 ] || fail "tarvimo --record ends on SIG$signal with status $rc: $(cat "$work/err")"
done
[ -s "$recorder/.local/state/tarvimo/usage.sqlite3" ] || fail "tarvimo --record wrote no ledger"

# With no display at all (over ssh, in a service) the window cannot open: a plain sentence that names the
# commands that work without one, and status 1, not an abort inside Qt.
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u TARVIMO_EXIT_AFTER_FIRST_PAINT \
    XDG_RUNTIME_DIR="$work" timeout 20 "$tarvimo" >"$work/out" 2>"$work/err" || rc=$?
[ $rc -eq 1 ] || fail "tarvimo without a display exits with $rc, not 1: $(cat "$work/err")"
grep -q "^tarvimo: no display was found" "$work/err" && grep -q -- "--snapshot, --watch and --usage" "$work/err" ||
    fail "tarvimo without a display says: $(cat "$work/err")"
[ -s "$work/out" ] && fail "tarvimo without a display writes to stdout: $(cat "$work/out")"

# Without a command the window opens, and the hook ends the program after the first paint. A program that
# ignored the hook would run until timeout.
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY TARVIMO_EXIT_AFTER_FIRST_PAINT=1 QT_QPA_PLATFORM=offscreen \
    timeout 20 "$tarvimo" >"$work/out" 2>"$work/err" || rc=$?
[ $rc -eq 0 ] || fail "tarvimo with the first-paint hook exits with $rc: $(cat "$work/err")"
[ -s "$work/out" ] && fail "the window writes to stdout: $(cat "$work/out")"

# A logout (SIGTERM), Ctrl+C (SIGINT) and a closed terminal (SIGHUP) close the window and end the program
# with success, as the close box does.
for signal in TERM INT HUP; do
    # A background job of a script starts with SIGINT ignored, which the program keeps: reset it here.
    env --default-signal=INT,HUP,TERM -u DISPLAY -u WAYLAND_DISPLAY -u TARVIMO_EXIT_AFTER_FIRST_PAINT \
        QT_QPA_PLATFORM=offscreen "$tarvimo" >"$work/out" 2>"$work/err" &
    pid=$!
    sleep 1
    kill -s "$signal" "$pid"
    rc=0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        fail "SIG$signal did not end the program"
    fi
    wait "$pid" || rc=$?
    [ $rc -eq 0 ] || fail "SIG$signal ends the program with status $rc: $(cat "$work/err")"
done

[ $status -eq 0 ] && echo "command line OK"
exit $status
