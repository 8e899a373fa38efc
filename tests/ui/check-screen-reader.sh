#!/usr/bin/env bash
# Runs the built program on the real accessibility bus and reads it as a screen reader does (see
# screen_reader.py): an X server of its own, a session bus of its own that starts at-spi2-core's bus
# and registry, and a network namespace with a loopback, one veth pair and whatever links the kernel puts
# in every new namespace (a tunnel's fallback device where its module is loaded). Needs root for the
# namespace; without it the test is skipped (exit 77).
# Usage: check-screen-reader.sh TARVIMO
set -uo pipefail

tarvimo=$1
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the network namespace needs root"
    exit 77
fi
for tool in Xvfb dbus-run-session ip "$python"; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup.sh installs it)"
        exit 1
    }
done

work=$(mktemp -d)
chmod 700 "$work"
ns=tarvimo-a11y-$$
veth=ta11y$$
xvfb=

cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and writes it to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$work/display" ]; then
    echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"
    exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")

ip netns add "$ns" || exit 1
ip -n "$ns" link set lo up &&
    ip -n "$ns" link add "$veth" type veth peer name "${veth}b" &&
    ip -n "$ns" addr add 198.18.201.1/24 dev "$veth" &&
    ip -n "$ns" addr add 198.18.201.2/24 dev "${veth}b" &&
    ip -n "$ns" link set "$veth" up &&
    ip -n "$ns" link set "${veth}b" up || exit 1
links=$(ip -n "$ns" -o link show | wc -l)

# Under the sanitizers: libxkbcommon-x11, which Qt's X11 platform loads, hands strndup a length past the
# end of its reply buffer; the strict string check stops the program there, before any code of ours.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

# The bus launcher and the registry are started by the session bus on first use.
env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS -u WAYLAND_DISPLAY \
    HOME="$work" XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    ip netns exec "$ns" dbus-run-session -- timeout 100 "$python" "$here/screen_reader.py" "$tarvimo" "$work" "$veth" "$links"
