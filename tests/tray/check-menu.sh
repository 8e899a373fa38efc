#!/usr/bin/env bash
# The item's tooltip and menu in a panel (HOST: xfce, xfce4-panel, lxqt, lxqt-panel, and xembed, trayer, a
# plain X system tray where Qt's own icon stands in for the item, on an X display; sway, waybar on headless
# sway), used with the pointer as a user does: the pointer rests on the icon and
# the tooltip the panel shows reads the rates sent (read from its picture by tesseract); a right click
# opens the menu, and a click on each of its items does what it says:
#
#   Show window    the program's window is mapped; a left click on the icon hides it again
#   Freeze         the tooltip says "(frozen)", and the menu then offers Unfreeze, which undoes it
#   Interface      a submenu; the veth chosen in it is the interface the tooltip names, and the submenu
#                  shows it chosen the next time it opens
#   Start at login the autostart file appears in the program's XDG_CONFIG_HOME, and the menu shows it
#                  checked the next time it opens
#   Quit           the program ends with status 0
#
# In the plain X system tray a left click on the icon also shows the window, closing the window as a
# window manager does hides it in the tray and the program runs on; while a watcher with a host is there
# (watcher.py) the icon is not in the X system tray, and it comes back when the watcher goes.
#
# The menu, its submenu and the tooltip are found as the windows that came (on sway, where the screen
# changed), and the menu's items in their picture as its rows of writing, in the order of the menu's layout
# on the bus. The pictures are kept in TARVIMO_TRAY_SHOTS when it names a folder (panel-HOST.png,
# menu-HOST.png, submenu-HOST.png, submenu-chosen-HOST.png, tooltip-HOST.png). Needs root; without it, or
# without the host, the test is skipped (77).
# Usage: check-menu.sh HOST TARVIMO
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=hosts.sh
source "$here/hosts.sh"
tray_enter_bus "$@"

host=$1
tarvimo=$2
tray_begin "$host"
command -v tesseract >/dev/null || {
    echo "FAIL: tesseract is missing (scripts/setup.sh --tests installs it)"
    exit 1
}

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

ns=tarvimo-menu-$$
veth=tmn$$
tray_netns "$ns" "$veth" || exit 1

home=$tray_work/home
mkdir -p "$home/config" "$home/state" "$home/cache" "$home/data" "$home/tmp" "$home/runtime"
chmod 700 "$home/runtime"

host_start "$host" 1 || exit 1
sleep 1
host_shot "$tray_work/empty.png"

mapfile -t env < <(client_env)
tray_spawn env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u TARVIMO_EXIT_AFTER_FIRST_PAINT \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
    XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" LC_ALL=C.UTF-8 "${env[@]}" \
    ip netns exec "$ns" "$tarvimo" --tray >>"$tray_work/tarvimo.log" 2>&1
program=$tray_last
item=org.kde.StatusNotifierItem-$program-1
tray_wait_for 10 busctl --user status "$item" >/dev/null || {
    fail "tarvimo --tray took no bus name $item: $(cat "$tray_work/tarvimo.log")"
    exit 1
}
registered() { watcher_items | grep -q "^$item"; }
# A plain X system tray has no watcher: the item is still on the bus, and its menu is the one shown.
[ "$host" = xembed ] || tray_wait_for 10 registered || fail "the watcher does not list $item: $(watcher_items)"
# Received 100 frames of 1,000 octets a second, sent 50 of 500: 800 and 200 kbit/s.
tray_send "$ns-peer" 198.18.203.8 100 1000
tray_send "$ns" 198.18.203.9 50 500
sleep 2

keep() { # SHOT BOX NAME: the part BOX of SHOT, kept as NAME-HOST.png
    if [ -n "${TARVIMO_TRAY_SHOTS:-}" ]; then
        mkdir -p "$TARVIMO_TRAY_SHOTS"
        convert "$1" -crop "$2" +repage "$TARVIMO_TRAY_SHOTS/$3-$host.png"
    fi
}

# The icon, where the panel changed when the item came.
box=$(host_box)
host_shot "$tray_work/item.png"
keep "$tray_work/item.png" "$box" panel
found=$("$tray_python" "$here/tray_picture.py" "$tray_work/item.png" "$box" "$tray_work/empty.png") || {
    fail "$host does not show the icon: $found"
    exit 1
}
read -r icon_w icon_h icon_x icon_y < <(sed -E 's/^changed ([0-9]+)x([0-9]+) at ([0-9]+),([0-9]+).*/\1 \2 \3 \4/' <<<"$found")
IFS='x+' read -r _ _ panel_x panel_y <<<"$box"
# The icon with a margin: it changes with the rates, and is no popup that came.
icon_box="$((icon_w + 8))x$((icon_h + 8))+$((panel_x + icon_x - 4))+$((panel_y + icon_y - 4))"
icon_x=$((panel_x + icon_x + icon_w / 2))
icon_y=$((panel_y + icon_y + icon_h / 2))
# Where the pointer waits while nothing is to be clicked: away from the panel, the menus and the window.
rest_x=790
rest_y=590

# What came since host_look took $1 (outside the icon and the boxes that follow), at least 20 pixels each
# way: its WxH+X+Y in $came.
came=
window_came() {
    came=$(host_came "$@" "$icon_box") && [ -n "$came" ]
}

# The rows of the menu (or submenu) that came, matched with the labels the layout has: $rows[i] is the
# middle of the row of $labels[i], $inks[i] how much of it is writing; $menu_box is where it is. NAME says
# which, for what fails and the picture.
rows=()
inks=()
labels=()
menu_box=
menu_read() { # BEFORE NAME [SUBMENU [BOX]]
    if ! tray_wait_for 5 window_came "$1" ${4:+"$4"}; then
        fail "no $2 came on $host"
        return 1
    fi
    sleep 0.5
    # Once it is drawn whole: a picture changes as the menu is drawn.
    window_came "$1" ${4:+"$4"}
    menu_box=$came
    host_shot "$tray_work/$2.png"
    keep "$tray_work/$2.png" "$menu_box" "$2"
    local found
    found=$("$tray_python" "$here/panel_menu.py" rows "$tray_work/$2.png" "$menu_box") || {
        fail "$host's $2: $found"
        return 1
    }
    rows=()
    inks=()
    local top bottom ink
    while read -r top bottom ink; do
        rows+=($(((top + bottom) / 2)))
        inks+=("$ink")
    done <<<"$found"
    mapfile -t labels < <("$tray_python" "$here/item.py" labels "$item" ${3:+"$3"})
    if [ "${#rows[@]}" -ne "${#labels[@]}" ]; then
        fail "$host's $2 shows ${#rows[@]} rows for the ${#labels[@]} items ${labels[*]}"
        return 1
    fi
}

# Clicks LABEL in the menu that was read last.
menu_click() {
    local i
    for i in "${!labels[@]}"; do
        if [ "${labels[i]}" = "$1" ]; then
            IFS='x+' read -r width _ left _ <<<"$menu_box"
            pointer_move "$((left + width / 2))" "${rows[i]}" && pointer_click 1
            return 0
        fi
    done
    fail "$host's menu has no item $1: ${labels[*]}"
    return 1
}

# Opens the item's menu with a right click on the icon.
menu_open() {
    host_look "$tray_work/before"
    pointer_move "$icon_x" "$icon_y" && pointer_click 3 && pointer_move "$rest_x" "$rest_y"
    menu_read "$tray_work/before" menu
}

# Opens the menu and clicks LABEL in it.
menu_choose() {
    menu_open && menu_click "$1"
    pointer_move "$rest_x" "$rest_y"
}

tooltip() { "$tray_python" "$here/item.py" tooltip "$item"; }
tooltip_has() { tooltip | grep -qF -- "$1"; }

# --- The tooltip the panel shows: it reads both rates ---
host_look "$tray_work/before"
pointer_move "$icon_x" "$icon_y"
if tray_wait_for 5 window_came "$tray_work/before"; then
    sleep 0.5
    window_came "$tray_work/before"
    host_shot "$tray_work/tooltip.png"
    keep "$tray_work/tooltip.png" "$came" tooltip
    read=$("$tray_python" "$here/panel_menu.py" rates "$tray_work/tooltip.png" "$came" 800000 200000) ||
        fail "$host's tooltip does not read 800 kbit/s received and 200 kbit/s sent: it reads \"$read\""
else
    fail "$host shows no tooltip for the item"
fi
pointer_move "$rest_x" "$rest_y"
sleep 0.5

# A left click on the icon: it activates the item.
icon_click() {
    # Apart from the click before, or the two are one double click.
    sleep 1
    pointer_move "$icon_x" "$icon_y" && pointer_click 1 && pointer_move "$rest_x" "$rest_y"
}

# --- A left click shows the window, closing it hides it in the tray ---
if [ "$host" = xembed ]; then
    window_shown "$program" && fail "the window is shown at the start of tarvimo --tray in $host"
    icon_click
    if tray_wait_for 5 window_shown "$program"; then
        DISPLAY="$host_display" "$tray_python" "$here/panel_menu.py" close "$(program_window "$program")"
        tray_wait_for 5 eval '! window_shown "$program"' || fail "closing the window did not hide it"
        kill -0 "$program" || fail "closing the window ended the program: $(cat "$tray_work/tarvimo.log")"
        icon_click
        tray_wait_for 5 window_shown "$program" || fail "a click did not bring the closed window back"
        icon_click
        tray_wait_for 5 eval '! window_shown "$program"' || fail "a left click on the icon did not hide the window"
    else
        fail "a left click on the icon in $host did not show the window"
    fi
fi

# --- Show window ---
menu_choose "Show window"
if tray_wait_for 5 window_shown "$program"; then
    # A left click on the icon activates the item, which hides the window again.
    icon_click
    tray_wait_for 5 eval '! window_shown "$program"' || fail "a left click on the icon did not hide the window again"
else
    fail "Show window in $host's menu did not show the window"
fi

# --- Freeze, then Unfreeze ---
menu_choose Freeze
if tray_wait_for 5 tooltip_has "(frozen)"; then
    menu_choose Unfreeze
    tray_wait_for 5 eval '! tooltip_has "(frozen)"' || fail "Unfreeze in $host's menu left the rates frozen"
else
    fail "Freeze in $host's menu did not freeze the rates: $(tooltip | tr '\n' '|')"
fi

# How much of the row LABEL is writing, in the menu read last: a row whose label stays gains writing when
# its check mark or radio dot comes, and loses it when it goes.
ink_of() {
    local i
    for i in "${!labels[@]}"; do
        [ "${labels[i]}" = "$1" ] && echo "${inks[i]}" && return 0
    done
    echo 0
}

submenu_open() { # NAME
    menu_open && host_look "$tray_work/before" && menu_click Interface &&
        menu_read "$tray_work/before" "$1" Interface "$menu_box"
}

# --- Interface: the veth, in the submenu; the radio's dot moves to it from the first choice ---
if submenu_open submenu; then
    first=${labels[0]}
    first_ink=$(ink_of "$first")
    veth_ink=$(ink_of "$veth")
    menu_click "$veth"
    pointer_move "$rest_x" "$rest_y"
    if tray_wait_for 5 eval '[ "$(tooltip | sed -n 2p)" = "$veth" ]'; then
        if submenu_open submenu-chosen; then
            if [ "$(ink_of "$veth")" -le "$veth_ink" ] || [ "$(ink_of "$first")" -ge "$first_ink" ]; then
                fail "$host's submenu does not show $veth chosen instead of $first: the rows' writing went from" \
                    "$first_ink and $veth_ink to $(ink_of "$first") and $(ink_of "$veth")"
            fi
            # Choosing it again closes the menu and changes nothing.
            menu_click "$veth"
        fi
    else
        fail "choosing $veth in $host's submenu did not show it: $(tooltip | tr '\n' '|')"
    fi
else
    host_dismiss
fi
pointer_move "$rest_x" "$rest_y"

# --- Start at login: the autostart file, and the item checked the next time the menu opens ---
autostart() { ls "$home/config/autostart/"*.desktop >/dev/null; }
login_ink=0
menu_open && login_ink=$(ink_of "Start at login") && menu_click "Start at login"
pointer_move "$rest_x" "$rest_y"
tray_wait_for 5 autostart || fail "Start at login in $host's menu wrote no file in $home/config/autostart"

# --- A panel that takes the item (a watcher with a host) comes, and goes ---
# The X system tray then holds no icon, or the item would be shown twice; when it goes, the icon comes
# back there, and the hidden window stays hidden in it.
if [ "$host" = xembed ]; then
    shows_icon() {
        host_shot "$tray_work/now.png"
        "$tray_python" "$here/tray_picture.py" "$tray_work/now.png" "$box" "$tray_work/empty.png" >/dev/null
    }
    tray_spawn "$tray_python" "$here/watcher.py"
    watcher=$tray_last
    tray_wait_for 10 registered || fail "the item did not register with the watcher that came: $(watcher_items)"
    tray_wait_for 5 eval '! shows_icon' || fail "$host still shows the icon while a watcher's host takes the item"
    tray_end "$watcher"
    tray_wait_for 5 shows_icon || fail "the icon did not come back to $host when the watcher went"
    # Past the time a window hidden in a panel that went is given before it is shown.
    sleep 4
    window_shown "$program" && fail "the window was shown when the watcher went, though $host shows the icon"
fi

# --- Quit ---
if menu_open; then
    [ "$(ink_of "Start at login")" -gt "$login_ink" ] ||
        fail "$host's menu does not show Start at login checked: its row's writing went from $login_ink to" \
            "$(ink_of "Start at login")"
    menu_click Quit
fi
pointer_move "$rest_x" "$rest_y"
if tray_wait_for 10 sh -c "! kill -0 $program"; then
    wait "$program"
    rc=$?
    [ $rc -eq 0 ] || fail "Quit ended the program with status $rc: $(cat "$tray_work/tarvimo.log")"
else
    fail "Quit in $host's menu did not end the program"
fi

[ $status -eq 0 ] && echo "menu in $host OK"
exit $status
