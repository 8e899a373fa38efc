#!/usr/bin/env bash
# Runs the built program the way a terminal user, a packaging script or a start-up benchmark does: --version
# and --help answer and exit without a display, every other argument is ignored, and the first-paint hook
# ends a window that was opened. --snapshot prints its figures without a display too.
# Usage: check-command-line.sh TARVIMO VERSION
set -uo pipefail

tarvimo=$1
version=$2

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
    "Usage: tarvimo [--help | --version]"
    "       tarvimo --snapshot [--json] [--interface NAME]"
    "       tarvimo --watch [--json] [--interface NAME]"
    "  --help            show this help and exit"
    "  --version         show the version and exit"
    "Without --snapshot or --watch, any other argument is ignored."
)

# arguments | what stdout must be
cases=(
    "--version|version"
    "--help|help"
    "--unknown -reverse --version|version"
    "--version --help|version"
    "--help --version|help"
    "-platform offscreen --help|help"
)
for entry in "${cases[@]}"; do
    read -ra args <<<"${entry%|*}"
    want=${entry#*|}
    rc=0
    headless "${args[@]}" || rc=$?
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
    [ $rc -eq 1 ] || fail "tarvimo $option into a full device exits with $rc, not 1"
done

# The figures need no display: a program that made a QApplication would fail here for want of one.
rc=0
headless --snapshot --json || rc=$?
[ $rc -eq 0 ] || fail "tarvimo --snapshot --json exits with $rc: $(cat "$work/err")"
[ -s "$work/err" ] && fail "tarvimo --snapshot --json writes to stderr: $(cat "$work/err")"
grep -q '^{"timestamp":[0-9]*,"interfaces":\[{"name":"lo",' "$work/out" ||
    fail "tarvimo --snapshot --json prints '$(cat "$work/out")'"

# Without either option the window opens: unknown arguments and Qt's own options change nothing, and the
# hook ends the program after the first paint. A program that ignored the hook would run until timeout.
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY TARVIMO_EXIT_AFTER_FIRST_PAINT=1 QT_QPA_PLATFORM=offscreen \
    timeout 20 "$tarvimo" --verbose -style nonexistent -platform xcb >"$work/out" 2>"$work/err" || rc=$?
[ $rc -eq 0 ] || fail "tarvimo with the first-paint hook exits with $rc: $(cat "$work/err")"
[ -s "$work/out" ] && fail "the window writes to stdout: $(cat "$work/out")"

[ $status -eq 0 ] && echo "command line OK"
exit $status
