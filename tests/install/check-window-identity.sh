#!/usr/bin/env bash
# Starts the installed program on an X server of its own (Xvfb) and checks that its window names the
# installed desktop entry the way docks and task switchers match them: the class part of WM_CLASS is the
# entry's StartupWMClass.
# Usage: check-window-identity.sh BUILD_DIR
set -uo pipefail

build=$1
id=io.github.tarvimo.Tarvimo

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
desktop=$prefix/share/applications/$id.desktop
wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wanted" ] || fail "$id.desktop has no StartupWMClass"

# -displayfd picks a free display and writes its number once the server is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if ! [ -s "$work/display" ]; then
    cat "$work/xvfb.log"
    echo "FAIL: Xvfb did not start"
    exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")

# libxkbcommon-x11, which Qt's X11 platform loads the keymap with, copies atom names out of X replies with a
# bounded strndup; AddressSanitizer's strict string checks take that for an overread, so they are off for
# this program in a sanitizer build.
env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" HOME="$work" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0" \
    "$prefix/bin/tarvimo" >"$work/program.log" 2>&1 &
program_pid=$!

# The program's top-level window is the only one on this server that carries a WM_CLASS.
# A sanitizer build on a busy machine takes a while to show it.
class=
for _ in $(seq 300); do
    line=$(xwininfo -root -children 2>/dev/null | grep -m1 ': (".*" ".*")')
    if [ -n "$line" ]; then
        window=$(awk '{print $1}' <<<"$line")
        class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\2/p')
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$class" ]; then
    cat "$work/program.log"
    fail "no window with a WM_CLASS appeared"
elif [ "$class" != "$wanted" ]; then
    fail "WM_CLASS class is \"$class\", the desktop entry's StartupWMClass is \"$wanted\""
fi

[ $status -eq 0 ] && echo "OK: WM_CLASS class \"$class\" matches StartupWMClass"
exit $status
