#!/usr/bin/env bash
# `tarvimo --tray` in a real tray host (HOST: sway with waybar, or xfce4-panel or lxqt-panel on Xvfb), in a
# network namespace whose veth carries traffic of known rates, with the usage history on in a home of its own:
#
#   scale 1: the item registers with the host's watcher; its properties, label and tooltip tell the rates
#   sent; the panel shows its two bars; Activate shows the window, then hides it; a host killed and
#   started again gets the item again; no file but the ledger is written while the rates change; the
#   menu's Quit ends the program with status 0 and the ledger holds what the kernel counted.
#   scale 2: a host that starts after the program still gets the item, and shows its bars; SIGTERM ends
#   the program with status 0.
#
# The screenshots are kept in TARVIMO_TRAY_SHOTS when it names a folder (tray-HOST-scaleN.png, the panel
# alone). Needs root; without it the test is skipped (77).
# Usage: check-tray.sh HOST TARVIMO
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=hosts.sh
source "$here/hosts.sh"
tray_enter_bus "$@"

host=$1
tarvimo=$2
tray_begin "$host"
for tool in strace sqlite3; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup.sh installs it)"
        exit 1
    }
done

# Under the sanitizers: libxkbcommon-x11, which Qt's X11 platform loads, hands strndup a length past the
# end of its reply buffer; the strict string check stops the program there, before any code of ours.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

ns=tarvimo-tray-$$
veth=ttr$$
tray_netns "$ns" "$veth" || exit 1

# Received 100 frames of 1,000 octets a second, sent 50 of 500: 800 and 200 kbit/s.
received_rate=800000
sent_rate=200000

home=$tray_work/home
mkdir -p "$home/config/tarvimo" "$home/state" "$home/cache" "$home/data" "$home/tmp" "$home/runtime"
chmod 700 "$home/runtime"
printf '[History]\nKeepUsage=true\n' >"$home/config/tarvimo/tarvimo.conf"
ledger=$home/state/tarvimo/usage.sqlite3

program=
# Starts tarvimo --tray on the host's display; its pid in $program, its item's bus name in $item.
start_program() {
    local env
    mapfile -t env < <(client_env)
    tray_spawn env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u TARVIMO_EXIT_AFTER_FIRST_PAINT \
        HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
        XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" LC_ALL=C.UTF-8 \
        "${env[@]}" \
        ip netns exec "$ns" "$tarvimo" --tray >>"$tray_work/tarvimo.log" 2>&1
    program=$tray_last
    item=org.kde.StatusNotifierItem-$program-1
    tray_wait_for 10 busctl --user status "$item" >/dev/null || {
        fail "tarvimo --tray took no bus name $item: $(cat "$tray_work/tarvimo.log")"
        return 1
    }
}

registered() { watcher_items | grep -q "^$item"; }

# Takes a screenshot of the panel and looks for the icon in it, against the panel's screenshot without it.
check_picture() { # EMPTY SHOT [--traffic]
    local box
    box=$(host_box) || {
        fail "$host's panel is not on the screen"
        return
    }
    host_shot "$2"
    local found
    found=$("$tray_python" "$here/tray_picture.py" "$2" "$box" "$1" "${@:3}") ||
        fail "$host at scale $host_scale does not show the icon: $found"
    echo "$host at scale $host_scale: $found"
    if [ -n "${TARVIMO_TRAY_SHOTS:-}" ]; then
        mkdir -p "$TARVIMO_TRAY_SHOTS"
        local name=$host
        [ "$host" = sway ] && name=waybar
        convert "$2" -crop "$box" +repage "$TARVIMO_TRAY_SHOTS/tray-$name-scale$host_scale.png"
    fi
}

# --- Scale 1 ---
host_start "$host" 1 || exit 1
sleep 1
host_shot "$tray_work/empty1.png"
start=$(tray_counters "$ns" "$veth")
start_program || exit 1
tray_wait_for 10 registered || fail "the watcher does not list $item: $(watcher_items)"
# The ledger counts from the program's first cycle, which writes the counters as they are: no traffic before.
baseline() {
    [ "$(sqlite3 "$ledger" "SELECT b.rx || ' ' || b.tx FROM baselines b JOIN interfaces i ON i.id = b.interface_id
        WHERE i.name = '$veth'")" = "$start" ]
}
tray_wait_for 10 baseline || fail "the program wrote no baseline of $veth at $start in its ledger"

# What the program writes while the rates change, wherever it writes: every call that names a file to
# write, or writes to one, by any of its threads.
calls=open,openat,openat2,creat,rename,renameat,renameat2,mkdir,mkdirat,unlink,unlinkat,link,linkat,symlink
calls+=,symlinkat,truncate,ftruncate,fallocate,write,pwrite64,writev,pwritev,pwritev2
strace -f -qq -y -o "$tray_work/calls" -e signal=none -e trace="$calls" -p "$program" 2>"$tray_work/strace.log" &
tracer=$!
tray_pids+=("$tracer")
sleep 0.5
tray_send "$ns-peer" 198.18.203.8 100 1000
receiver=$tray_last
tray_send "$ns" 198.18.203.9 50 500
sender=$tray_last
sleep 3.5

out=$("$tray_python" "$here/item.py" check "$item" "$received_rate" "$sent_rate") ||
    fail "the item's properties: $out"
check_picture "$tray_work/empty1.png" "$tray_work/shot1.png" --traffic

tray_end "$tracer"
[ -s "$tray_work/calls" ] || fail "strace saw no call of the program: $(cat "$tray_work/strace.log")"
written=$("$tray_python" "$here/written.py" "$tray_work/calls" "$ledger") ||
    fail "written while the rates changed, besides the ledger: $written"

"$tray_python" "$here/item.py" activate "$item" || fail "Activate failed"
tray_wait_for 5 window_shown "$program" || fail "Activate did not show the window"
"$tray_python" "$here/item.py" activate "$item" || fail "the second Activate failed"
tray_wait_for 5 eval '! window_shown "$program"' || fail "the second Activate did not hide the window"

panel_stop
panel_start || exit 1
tray_wait_for 10 registered || fail "$host, started again, does not list $item: $(watcher_items)"
sleep 1
check_picture "$tray_work/empty1.png" "$tray_work/shot1-again.png" --traffic

tray_end "$receiver"
tray_end "$sender"
# Quit takes a last reading: what passed since the window's last cycle is in the ledger too.
end=$(tray_counters "$ns" "$veth")
out=$("$tray_python" "$here/item.py" menu "$item" Quit) || fail "the menu's Quit: $out"
if tray_wait_for 10 sh -c "! kill -0 $program"; then
    wait "$program"
    rc=$?
    [ $rc -eq 0 ] || fail "Quit ended the program with status $rc: $(cat "$tray_work/tarvimo.log")"
else
    fail "the menu's Quit did not end the program"
fi
read -r start_rx start_tx <<<"$start"
read -r end_rx end_tx <<<"$end"
stored=$(sqlite3 "$ledger" "SELECT COALESCE(SUM(u.rx), 0) || ' ' || COALESCE(SUM(u.tx), 0) FROM usage u
    JOIN interfaces i ON i.id = u.interface_id WHERE i.name = '$veth'" 2>&1)
[ "$stored" = "$((end_rx - start_rx)) $((end_tx - start_tx))" ] ||
    fail "the ledger holds $stored for $veth, the kernel counted $((end_rx - start_rx)) $((end_tx - start_tx))"
[ "$((end_rx - start_rx))" -gt 0 ] || fail "no traffic was counted on $veth"

# --- Scale 2, the host after the program ---
host_stop
host_start "$host" 2 late || exit 1
panel_start || exit 1
sleep 1
host_shot "$tray_work/empty2.png"
panel_stop
start_program || exit 1
tray_send "$ns-peer" 198.18.203.8 100 1000
tray_send "$ns" 198.18.203.9 50 500
sleep 1
panel_start || exit 1
tray_wait_for 10 registered || fail "a watcher that came after the program does not list $item: $(watcher_items)"
sleep 1
check_picture "$tray_work/empty2.png" "$tray_work/shot2.png" --traffic
kill -TERM "$program"
wait "$program"
rc=$?
[ $rc -eq 0 ] || fail "SIGTERM ended the program with status $rc"

[ $status -eq 0 ] && echo "tray on $host OK"
exit $status
