# Tray hosts for the tray's tests and benchmarks, sourced by them: a panel that shows StatusNotifierItems on
# a display of its own, on a session bus of the calling script's own.
#
#   tray_enter_bus "$@"       first thing in a script: runs it again under a session bus of its own
#   tray_begin KIND           a work folder, and the clean-up of everything started here on exit; skips
#                             the script (77) without root, or without the programs of host KIND
#   host_start KIND SCALE     KIND sway (sway headless as nobody, waybar as the host), xfce (Xvfb and
#                             xfce4-panel with its systray plugin alone), lxqt (Xvfb and lxqt-panel with
#                             its statusnotifier plugin alone) or xembed (Xvfb and trayer: a plain X system
#                             tray, with no StatusNotifierWatcher); SCALE 1 or 2
#   panel_start, panel_stop   the host alone, for a watcher that comes late or comes back
#   host_stop                 the panel, the display and what serves them
#   host_shot FILE            the whole screen as PNG; host_box says where the panel is (WxH+X+Y)
#   pointer_move X Y          the pointer to X,Y, in the screen's pixels at scale 1 (sway: its own
#                             pointer, `seat seat0 cursor`, a virtual pointer the seat holds as its device)
#   pointer_click BUTTON      a press and release of BUTTON (1 left, 3 right) where the pointer is
#   host_look FILE            what the screen shows now, for host_came: its windows on X, its picture on sway
#   host_came BEFORE [BOX...] where something came on the screen since host_look BEFORE (WxH+X+Y): a window
#                             mapped on X; on sway, where the screen's picture changed, outside the BOXes
#                             (what changes by itself, such as the icon) and the pointer
#   host_dismiss              closes the menus that are open (Escape on X; on sway a click beside them)
#   client_env                the environment a Qt client of this display takes (one assignment a line)
#   window_shown PID          whether the program PID shows a window on this display
#   program_window PID        its window on the root of an X display
#   watcher_items             the watcher's RegisteredStatusNotifierItems, one a line
#   tray_netns NS DEV         a network namespace NS with loopback up and one end of a veth pair, DEV;
#                             the other end in NS-peer; no IPv6, so no traffic but the test's own
#   tray_send, tray_counters  traffic of a known rate over the pair; the kernel's octets on one end
#
# Needs root: sway refuses to run as root, so it and waybar run as nobody, and the bus lets them in.
# Whatever fails says so on standard error and returns non-zero.

tray_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tray_python=/usr/bin/python3

tray_enter_bus() {
    if [ -z "${TARVIMO_TRAY_BUS:-}" ]; then
        # Nothing of the caller's desktop: the hosts and the program find this script's bus and displays alone.
        exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR TARVIMO_TRAY_BUS=1 \
            dbus-run-session --config-file="$tray_here/session-bus.conf" -- "$0" "$@"
    fi
}

tray_fail() {
    echo "FAIL: $*" >&2
    return 1
}

tray_pids=()
tray_namespaces=()
tray_work=
host_kind=
host_scale=1
host_pid=
panel_pid=
host_runtime=
host_display=
host_socket=
host_pids=()

tray_begin() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: the tray hosts and the network namespaces need root"
        exit 77
    fi
    # The host's own programs: without them the host's tests are skipped; the rest every test uses.
    local tool panel=()
    case "${1:-}" in
    sway) panel=(sway swaymsg waybar grim) ;;
    xfce) panel=(Xvfb xfce4-panel) ;;
    lxqt) panel=(Xvfb lxqt-panel) ;;
    xembed) panel=(Xvfb trayer) ;;
    esac
    for tool in "${panel[@]}"; do
        command -v "$tool" >/dev/null || {
            echo "SKIP: $tool is not installed (scripts/setup.sh --tests installs it)"
            exit 77
        }
    done
    for tool in xdotool xwininfo import convert busctl setpriv ip "$tray_python"; do
        command -v "$tool" >/dev/null || {
            echo "FAIL: $tool is missing (scripts/setup.sh installs it)"
            exit 1
        }
    done
    tray_work=$(mktemp -d /tmp/tarvimo-tray-XXXXXX)
    chmod 755 "$tray_work"
    trap tray_cleanup EXIT
    trap 'exit 130' INT TERM
}

# Ends `pid`: SIGTERM, then SIGKILL after two seconds.
tray_end() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 20); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}

tray_cleanup() {
    set +e
    local i
    for ((i = ${#tray_pids[@]} - 1; i >= 0; i--)); do tray_end "${tray_pids[i]}"; done
    for i in "${tray_namespaces[@]}"; do ip netns delete "$i" 2>/dev/null; done
    [ -n "$tray_work" ] && rm -rf "$tray_work"
}

# Runs "$@" in the background, owned by the clean-up; its pid in $tray_last.
tray_spawn() {
    "$@" &
    tray_last=$!
    tray_pids+=("$tray_last")
}

tray_wait_for() { # SECONDS COMMAND...
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do
        "$@" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# With a third argument "late", the display alone: the panel, and with it the watcher, come at panel_start.
host_start() {
    host_kind=$1
    host_scale=${2:-1}
    host_late=${3:-}
    host_runtime=$tray_work/$host_kind-$host_scale
    mkdir -p "$host_runtime"
    chmod 700 "$host_runtime"
    case "$host_kind" in
    sway) sway_start ;;
    xfce) xfce_start ;;
    lxqt) lxqt_start ;;
    xembed) xvfb_start && { [ "$host_late" = late ] || panel_start; } ;;
    *) tray_fail "no such host: $host_kind" ;;
    esac
}

sway_start() {
    cat >"$host_runtime/config" <<EOF
xwayland disable
output HEADLESS-1 mode 800x600 scale $host_scale
default_border none
EOF
    # The bar is dark, the panel of the other host light: the icon must show on both.
    cat >"$host_runtime/waybar.json" <<'EOF'
{ "layer": "top", "position": "top", "height": 30, "modules-left": [], "modules-center": [],
  "modules-right": ["tray"], "tray": { "icon-size": 22, "spacing": 6 } }
EOF
    # No rule for every widget (`*`): it reaches the tray's menus too, where the usual one (no borders, no
    # minimum heights) hides the check marks and radio dots.
    cat >"$host_runtime/waybar.css" <<'EOF'
window#waybar { background: #2b303b; }
#tray { padding: 0 6px; }
EOF
    chown -R nobody: "$host_runtime"
    tray_spawn env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$host_runtime" HOME="$host_runtime" \
        WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups -- \
        sway --config "$host_runtime/config" >"$host_runtime/sway.log" 2>&1
    host_pid=$tray_last
    host_pids+=("$tray_last")
    sway_socket() {
        local s
        for s in "$host_runtime"/wayland-*; do
            [ -S "$s" ] && host_socket=$s && return 0
        done
        return 1
    }
    tray_wait_for 10 sway_socket || {
        tray_fail "sway did not start: $(cat "$host_runtime/sway.log")"
        return 1
    }
    tray_wait_for 5 sway_ipc -t get_outputs >/dev/null || tray_fail "sway's IPC does not answer"
    # Headless, the seat has no pointer and the bar would bind none: a virtual one, before the bar comes.
    exec 3>"$host_runtime/pointer"
    tray_spawn env XDG_RUNTIME_DIR="$host_runtime" WAYLAND_DISPLAY="$host_socket" \
        "$tray_python" "$tray_here/virtual_pointer.py" >&3 2>"$host_runtime/pointer.log"
    exec 3>&-
    host_pids=("$tray_last" "${host_pids[@]}")
    tray_wait_for 5 grep -q ready "$host_runtime/pointer" ||
        tray_fail "sway took no virtual pointer: $(cat "$host_runtime/pointer.log")"
    pointer_move 790 590
    [ "$host_late" = late ] || panel_start
}

sway_ipc() {
    local ipc
    ipc=$(ls "$host_runtime"/sway-ipc.*.sock 2>/dev/null | head -n1)
    [ -n "$ipc" ] && swaymsg -s "$ipc" "$@"
}

xvfb_start() {
    local dpi=$((96 * host_scale))
    exec 3>"$host_runtime/display"
    tray_spawn Xvfb -displayfd 3 -screen 0 "$((800 * host_scale))x$((600 * host_scale))x24" -dpi "$dpi" \
        -nolisten tcp >"$host_runtime/xvfb.log" 2>&1
    host_pid=$tray_last
    host_pids+=("$tray_last")
    exec 3>&-
    tray_wait_for 10 test -s "$host_runtime/display" || {
        tray_fail "Xvfb did not start: $(cat "$host_runtime/xvfb.log")"
        return 1
    }
    host_display=:$(head -n1 "$host_runtime/display")
}

xfce_start() {
    xvfb_start || return 1

    # The panel's settings, read by xfconfd from this folder: one panel along the top with the systray
    # plugin alone, so that no first-start dialog asks what to put in it.
    local channel=$host_runtime/config/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$channel"
    cat >"$channel/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
EOF
    local xfconfd
    xfconfd=$(ls /usr/lib/*/xfce4/xfconf/xfconfd 2>/dev/null | head -n1)
    [ -x "$xfconfd" ] || {
        tray_fail "xfconfd is missing (package xfconf)"
        return 1
    }
    tray_spawn env HOME="$host_runtime" XDG_CONFIG_HOME="$host_runtime/config" DISPLAY="$host_display" \
        "$xfconfd" >"$host_runtime/xfconfd.log" 2>&1
    host_pids=("$tray_last" "${host_pids[@]}")
    tray_wait_for 10 busctl --user status org.xfce.Xfconf >/dev/null ||
        tray_fail "xfconfd did not take its name: $(cat "$host_runtime/xfconfd.log")"
    [ "$host_late" = late ] || panel_start
}

lxqt_start() {
    xvfb_start || return 1
    # One panel along the top with the statusnotifier plugin alone; the panel makes the watcher itself.
    mkdir -p "$host_runtime/config/lxqt"
    cat >"$host_runtime/config/lxqt/panel.conf" <<EOF
[General]
__userfile__=true
panels=panel1

[panel1]
plugins=statusnotifier
position=Top
alignment=-1
width=100
width-percent=true
panelSize=30
iconSize=22
desktop=0
hidable=false

[statusnotifier]
type=statusnotifier
alignment=Left
EOF
    [ "$host_late" = late ] || panel_start
}

panel_start() {
    case "$host_kind" in
    sway)
        tray_spawn env -u DISPLAY NO_AT_BRIDGE=1 XDG_RUNTIME_DIR="$host_runtime" HOME="$host_runtime" \
            WAYLAND_DISPLAY="$host_socket" \
            setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups -- \
            waybar -c "$host_runtime/waybar.json" -s "$host_runtime/waybar.css" >>"$host_runtime/panel.log" 2>&1
        ;;
    xfce)
        tray_spawn env HOME="$host_runtime" XDG_CONFIG_HOME="$host_runtime/config" \
            XDG_CACHE_HOME="$host_runtime/cache" DISPLAY="$host_display" GDK_SCALE="$host_scale" \
            GDK_BACKEND=x11 NO_AT_BRIDGE=1 xfce4-panel --disable-wm-check >>"$host_runtime/panel.log" 2>&1
        ;;
    lxqt)
        tray_spawn env HOME="$host_runtime" XDG_CONFIG_HOME="$host_runtime/config" \
            XDG_CACHE_HOME="$host_runtime/cache" DISPLAY="$host_display" QT_QPA_PLATFORM=xcb \
            QT_SCALE_FACTOR="$host_scale" NO_AT_BRIDGE=1 lxqt-panel >>"$host_runtime/panel.log" 2>&1
        ;;
    xembed)
        # A strip along the top, light grey so that the icon's picture stands apart from it.
        tray_spawn env HOME="$host_runtime" DISPLAY="$host_display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
            trayer --edge top --align left --widthtype pixel --width 200 --heighttype pixel \
            --height "$((30 * host_scale))" --expand false --transparent true --alpha 0 --tint 0xdddddd \
            --SetDockType true >>"$host_runtime/panel.log" 2>&1
        panel_pid=$tray_last
        # No watcher here: the tray is ready when its window is on the screen.
        tray_wait_for 10 host_box >/dev/null || tray_fail "trayer is not on the screen: $(cat "$host_runtime/panel.log")"
        sleep 0.5
        return
        ;;
    esac
    panel_pid=$tray_last
    # The host is ready when it holds the watcher's name.
    tray_wait_for 15 busctl --user status org.kde.StatusNotifierWatcher >/dev/null || {
        tray_fail "$host_kind's panel did not start a watcher: $(cat "$host_runtime/panel.log")"
        return 1
    }
    tray_wait_for 10 host_box >/dev/null || tray_fail "$host_kind's panel is not on the screen"
    sleep 0.5
}

# Ends the panel, the display and what serves them.
host_stop() {
    panel_stop
    local pid
    for pid in "${host_pids[@]}"; do tray_end "$pid"; done
    host_pids=()
}

panel_stop() {
    [ -n "$panel_pid" ] || return 0
    kill -KILL "$panel_pid" 2>/dev/null
    wait "$panel_pid" 2>/dev/null
    panel_pid=
    [ "$host_kind" = xembed ] && return 0
    tray_wait_for 5 sh -c '! busctl --user status org.kde.StatusNotifierWatcher >/dev/null 2>&1'
}

client_env() {
    case "$host_kind" in
    sway) printf '%s\n' QT_QPA_PLATFORM=wayland "WAYLAND_DISPLAY=$host_socket" ;;
    xfce | lxqt | xembed) printf '%s\n' QT_QPA_PLATFORM=xcb "DISPLAY=$host_display" "QT_SCALE_FACTOR=$host_scale" ;;
    esac
}

host_shot() {
    case "$host_kind" in
    sway) XDG_RUNTIME_DIR="$host_runtime" WAYLAND_DISPLAY="$host_socket" grim -t png "$1" ;;
    xfce | lxqt | xembed) DISPLAY="$host_display" import -window root "$1" ;;
    esac
}

pointer_x=0
pointer_y=0
pointer_move() {
    pointer_x=$1
    pointer_y=$2
    case "$host_kind" in
    sway) sway_ipc seat seat0 cursor set "$1" "$2" >/dev/null ;;
    xfce | lxqt | xembed) DISPLAY="$host_display" xdotool mousemove "$1" "$2" ;;
    esac
}

pointer_click() {
    case "$host_kind" in
    sway)
        sway_ipc seat seat0 cursor press "button$1" >/dev/null &&
            sway_ipc seat seat0 cursor release "button$1" >/dev/null
        ;;
    xfce | lxqt | xembed) DISPLAY="$host_display" xdotool click "$1" ;;
    esac
}

host_look() {
    case "$host_kind" in
    sway)
        host_shot "$1"
        echo "$pointer_x $pointer_y" >"$1.pointer"
        ;;
    xfce | lxqt | xembed) DISPLAY="$host_display" "$tray_python" "$tray_here/panel_menu.py" windows >"$1" ;;
    esac
}

host_came() {
    local before=$1
    shift
    case "$host_kind" in
    sway)
        # A popup is no window in sway's tree: it shows only in the picture. So does the pointer, which sway
        # draws into the picture itself: where it was and where it is are left out.
        local was_x was_y
        read -r was_x was_y <"$before.pointer"
        host_shot "$tray_work/now.png" &&
            "$tray_python" "$tray_here/panel_menu.py" changed "$before" "$tray_work/now.png" \
                "40x40+$((was_x - 4))+$((was_y - 4))" "40x40+$((pointer_x - 4))+$((pointer_y - 4))" "$@"
        ;;
    xfce | lxqt | xembed)
        DISPLAY="$host_display" "$tray_python" "$tray_here/panel_menu.py" windows | awk -v before="$before" '
            BEGIN { while ((getline line < before) > 0) { split(line, f, " "); old[f[1]] = 1 } }
            !($1 in old) { split($2, g, /[x+]/); if (g[1] >= 20 && g[2] >= 20) { print $2; found = 1; exit } }
            END { exit !found }'
        ;;
    esac
}

host_dismiss() {
    case "$host_kind" in
    sway) pointer_move 790 590 && pointer_click 1 ;;
    xfce | lxqt | xembed) DISPLAY="$host_display" xdotool key Escape key Escape ;;
    esac
}

# Where the panel is on the screen, in the screen's pixels: WxH+X+Y.
host_box() {
    case "$host_kind" in
    sway) echo "800x$((30 * host_scale))+0+0" ;; # the mode is in device pixels
    xfce | lxqt | xembed)
        local window class=xfce4-panel
        [ "$host_kind" = lxqt ] && class=lxqt-panel
        [ "$host_kind" = xembed ] && class=trayer
        window=$(DISPLAY="$host_display" xdotool search --onlyvisible --class "$class" | head -n1)
        [ -n "$window" ] || return 1
        DISPLAY="$host_display" xwininfo -id "$window" |
            awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                 /Width:/ {w = $NF} /Height:/ {h = $NF} END {printf "%dx%d+%d+%d\n", w, h, x, y}'
        ;;
    esac
}

# Whether process $1 has a window shown on the host's display.
window_shown() {
    case "$host_kind" in
    sway)
        sway_ipc -t get_tree | "$tray_python" -c '
import json, sys
pid = int(sys.argv[1])
def walk(node):
    if node.get("pid") == pid and node.get("visible"):
        return True
    return any(walk(child) for child in node.get("nodes", []) + node.get("floating_nodes", []))
sys.exit(0 if walk(json.load(sys.stdin)) else 1)' "$1"
        ;;
    xfce | lxqt) DISPLAY="$host_display" xdotool search --onlyvisible --pid "$1" >/dev/null ;;
    xembed) [ -n "$(program_window "$1")" ] ;;
    esac
}

# The window of process $1 shown on the root of the host's display (X hosts): its id, or nothing. Qt's icon
# in a plain X system tray is a window of the program too, but in the tray's, not on the root.
program_window() {
    local window
    for window in $(DISPLAY="$host_display" xdotool search --onlyvisible --pid "$1"); do
        window=$(printf '0x%x' "$window")
        if DISPLAY="$host_display" xwininfo -root -children | grep -q "^ *$window "; then
            echo "$window"
            return 0
        fi
    done
}

watcher_items() {
    local reply
    reply=$(busctl --user --json=short get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null) || return 1
    "$tray_python" -c 'import json, sys; print("\n".join(json.loads(sys.argv[1])["data"]))' "$reply"
}

tray_netns() {
    local ns=$1 veth=$2 space
    for space in "$ns" "$ns-peer"; do
        ip netns add "$space" || return 1
        tray_namespaces+=("$space")
        # No IPv6: its router and neighbour solicitations would be traffic the test did not send.
        ip netns exec "$space" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 ||
            return 1
    done
    ip -n "$ns" link set lo up &&
        ip -n "$ns" link add "$veth" type veth peer name "${veth}b" netns "$ns-peer" &&
        ip -n "$ns" addr add 198.18.203.1/24 dev "$veth" &&
        ip -n "$ns-peer" addr add 198.18.203.2/24 dev "${veth}b" &&
        ip -n "$ns" link set "$veth" up &&
        ip -n "$ns-peer" link set "${veth}b" up || return 1
    # Each side sends to an address that nobody has, at the other side's link address: the datagrams are
    # counted on both ends and dropped, with no reply and no ARP.
    local near far
    near=$(cat "/sys/class/net/$veth/address" 2>/dev/null || ip netns exec "$ns" cat "/sys/class/net/$veth/address")
    far=$(ip netns exec "$ns-peer" cat "/sys/class/net/${veth}b/address")
    ip -n "$ns" neigh add 198.18.203.9 lladdr "$far" dev "$veth" nud permanent &&
        ip -n "$ns-peer" neigh add 198.18.203.8 lladdr "$near" dev "${veth}b" nud permanent
}

# Sends datagrams of SIZE octets on the wire (an Ethernet frame's 14 octets of header included) at RATE a
# second from namespace NS to 198.18.203.9 (from the test's namespace: sent) or 198.18.203.8 (from its peer:
# received), until killed; the pid in $tray_last.
tray_send() {
    local ns=$1 to=$2 rate=$3 size=$4
    tray_spawn ip netns exec "$ns" "$tray_python" -c '
import socket, sys, time
to, rate, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
payload = bytes(size - 14 - 20 - 8)
start, sent = time.monotonic(), 0
while True:
    out.sendto(payload, (to, 9))
    sent += 1
    time.sleep(max(0.0, start + sent / rate - time.monotonic()))' "$to" "$rate" "$size"
}

# The octets the kernel counted on device DEV in namespace NS: "rx tx".
tray_counters() {
    ip -n "$1" -s -j link show dev "$2" |
        "$tray_python" -c 'import json, sys; s = json.load(sys.stdin)[0]["stats64"]; print(s["rx"]["bytes"], s["tx"]["bytes"])'
}
