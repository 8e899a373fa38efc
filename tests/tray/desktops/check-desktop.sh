#!/usr/bin/env bash
# `tarvimo --tray` on a whole desktop (DESKTOP: gnome-x11, gnome-wayland, plasma-x11, plasma-wayland), used
# as a person would, with the pointer and the keyboard: the item comes in the desktop's panel; a click on
# it opens its menu or shows the window; every item of the menu does what it says (Show window shows the
# window, Freeze freezes and the item says so, Interface picks the interface the tooltip names, Start at
# login writes the autostart entry, Quit ends the program with status 0); each of the desktop's ways of
# closing the window (the title bar's close box, Alt+F4) hides it to the tray and the program stays.
#
# The screenshots are kept in TARVIMO_DESKTOP_SHOTS when it names a folder (DESKTOP-STEP.png). Skipped
# (77) when the desktop is not installed (scripts/setup.sh --desktops) or the test is not root. On
# plasma-wayland the pointer and the keyboard are KWIN_HANDS (kwin_hands, KWin's fake input); without it
# the test checks only that the item shows there.
# Usage: check-desktop.sh DESKTOP TARVIMO [KWIN_HANDS]
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../hosts.sh
source "$here/../hosts.sh"
# shellcheck source=desktops.sh
source "$here/desktops.sh"
tray_enter_bus "$@"

desktop=$1
tarvimo=$2
desktop_hands=${3:-}
desktop_begin "$desktop"
picture() { "$tray_python" "$here/desktop_picture.py" "$@"; }
item_state() { "$tray_python" "$here/desktop_item.py" "$@"; }

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

shots=${TARVIMO_DESKTOP_SHOTS:-}
step=0
shot() { # NAME: a screenshot in the work folder, kept in $shots too
    step=$((step + 1))
    desktop_shot "$tray_work/$1.png" || return 1
    if [ -n "$shots" ]; then
        mkdir -p "$shots"
        cp "$tray_work/$1.png" "$shots/$desktop-$(printf %02d $step)-$1.png"
    fi
}

# The program's interfaces are those of a namespace of its own: loopback and one veth.
ns=tarvimo-desktop-$$
veth=tds$$
tray_netns "$ns" "$veth" || exit 1

desktop_start || exit 1
# The logs go with the screenshots, for whoever looks at them.
[ -n "$shots" ] && trap 'mkdir -p "$shots"; cp "$desktop_run/shell.log" "$shots/$desktop-shell.log"; cp "$tray_work/tarvimo.log" "$shots/$desktop-tarvimo.log"; tray_cleanup' EXIT
shot empty || fail "no screenshot of the empty desktop"
cp "$tray_work/empty.png" "$desktop_run/empty.png" # what the desktop looks like without the window

autostart=$desktop_run/config/autostart
start_program() {
    local env
    mapfile -t env < <(desktop_client_env)
    tray_spawn env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u TARVIMO_EXIT_AFTER_FIRST_PAINT \
        "${env[@]}" ip netns exec "$ns" "$tarvimo" --tray >>"$tray_work/tarvimo.log" 2>&1
    program=$tray_last
    item=org.kde.StatusNotifierItem-$program-1
    tray_wait_for 10 busctl --user status "$item" >/dev/null || {
        fail "tarvimo --tray took no bus name $item: $(cat "$tray_work/tarvimo.log")"
        return 1
    }
}
registered() { watcher_items | grep -q "^$item"; }
running() { kill -0 "$program" 2>/dev/null; }
shown() { [ -n "$(desktop_window "$program")" ]; }
hidden() { [ -z "$(desktop_window "$program")" ]; }

# GNOME's extension now and then drops an item at its registration ("Argument two may not be null", its own
# race between the item's name and its proxy): a person would start the program again, and so does this.
for try in 1 2 3; do
    start_program || exit 1
    tray_wait_for 10 registered || fail "the watcher does not list $item: $(watcher_items)"
    sleep 2
    shot item
    picture item "$tray_work/empty.png" "$tray_work/item.png" "$(desktop_panel_box)" >/dev/null && break
    [ "$try" -lt 3 ] || break
    echo "try $try: the panel did not show the item; the program is started again"
    tray_end "$program"
done
# The item is where the panel changed.
found=$(picture item "$tray_work/empty.png" "$tray_work/item.png" "$(desktop_panel_box)") || {
    fail "$desktop's panel does not show the item: $found"
    exit 1
}
read -r item_x item_y item_size <<<"$found"
echo "$desktop shows the item at $item_x,$item_y ($item_size)"

# KWin's virtual backend has no input device of its own: without KWin's fake input nothing can click there.
if [ "$desktop" = plasma-wayland ] && [ -z "$desktop_hands" ]; then
    echo "plasma-wayland: no pointer on KWin's virtual backend without kwin_hands; the clicks are not tried"
    [ $status -eq 0 ] && echo "$desktop OK (the item in the panel only)"
    exit $status
fi

# Opens the item's menu with a click (the button the desktop opens it with) and finds its rows; the rows'
# centres in $rows ("X Y" a line), in the order of the menu. BOX (X,Y WxH), when given, is left out: a
# window that changes while the menu opens.
open_menu() { # [BOX]
    shot before-menu
    desktop_click "$item_x" "$item_y" "$menu_button"
    sleep 1
    shot menu
    local found
    found=$(picture rows "$tray_work/before-menu.png" "$tray_work/menu.png" $(desktop_menu_span) ${1:+"$1"}) || {
        fail "a click on the item opened nothing"
        return 1
    }
    popup=$(echo "$found" | sed -n '1s/^popup //p')
    echo "the menu: $popup"
    mapfile -t rows < <(echo "$found" | sed 1d)
}

# Clicks the row of the menu's item LABEL, counted in what the item exports (the desktop shows them in
# that order; a submenu's items only once it is open).
click_row() { # INDEX
    local x y
    read -r x y _ <<<"${rows[$1]:-}"
    [ -n "${y:-}" ] || {
        fail "the menu has no row $1 (${#rows[@]} rows: ${rows[*]})"
        return 1
    }
    desktop_click "$x" "$y"
    sleep 1
}

case "$desktop" in
gnome-*) menu_button=1 ;;
*) menu_button=3 ;;
esac

# The rows of the menu are where the exported items are, in their order: Show window, Freeze, Interface,
# Start at login, Quit (the separator is no row).
show_row=0 freeze_row=1 interface_row=2 login_row=3 quit_row=4

# A row shown greyed has its text nearer the menu's ground than the others'.
check_enabled() { # ROW WHAT
    local ink most
    ink=$(echo "${rows[$1]}" | cut -d' ' -f3)
    most=$(printf '%s\n' "${rows[@]}" | cut -d' ' -f3 | sort -n | tail -n1)
    [ $((ink * 4)) -ge $((most * 3)) ] || fail "$2 is shown greyed: its text stands $ink from the menu's ground, the others' $most"
}

tooltip_line() { item_state tooltip "$item" | head -n1; }
frozen() { item_state tooltip "$item" | grep -q '(frozen)'; }

# After a close that ended the program (a fault already reported), the rest goes on with a new one.
again_if_ended() {
    running && return 0
    wait "$program"
    echo "the program ended with status $? ($1)"
    start_program || exit 1
    tray_wait_for 10 registered || fail "the watcher does not list $item: $(watcher_items)"
    sleep 2
}

show_by_menu() {
    open_menu || return 1
    click_row "$show_row"
    tray_wait_for 5 shown || {
        fail "Show window did not show the window"
        return 1
    }
    sleep 1
}

# --- Plasma: the item's left click shows the window, a second one hides it (GNOME opens the menu) ---
if [ "$menu_button" = 3 ]; then
    desktop_click "$item_x" "$item_y" 1
    tray_wait_for 5 shown || fail "a click on the item did not show the window"
    sleep 1
    desktop_click "$item_x" "$item_y" 1
    tray_wait_for 5 hidden || fail "a second click on the item did not hide the window"
fi

# --- Show window, and the desktop's ways of closing ---
open_menu || exit 1
[ "${#rows[@]}" -eq 5 ] ||
    fail "the menu shows ${#rows[@]} rows, not Show window, Freeze, Interface, Start at login, Quit: ${rows[*]}"
check_enabled "$freeze_row" Freeze
click_row "$show_row"
tray_wait_for 5 shown || fail "Show window did not show the window"
sleep 1
shot shown

close_ways=("alt+F4" "close box")
# Plasma's task bar has the window's entry, with Close last in its context menu.
case "$desktop" in
plasma-*) close_ways+=("task bar Close") ;;
esac
for way in "${close_ways[@]}"; do
    shown || show_by_menu || continue
    case "$way" in
    alt+F4)
        # KDE's global shortcuts come a while after KWin: a key that came too early is pressed again, as
        # a person would.
        for _ in 1 2 3; do
            desktop_focus "$program"
            desktop_key alt+F4
            tray_wait_for 2 eval '! running || hidden' && break
        done
        ;;
    "close box")
        read -r box_x box_y < <(desktop_close_box "$program")
        desktop_click "$box_x" "$box_y"
        ;;
    "task bar Close")
        # The task bar is the panel's left half; the window's entry is what changed there since the
        # window was hidden.
        shot with-window
        read -r task_x task_y _ < <(picture item "$tray_work/item.png" "$tray_work/with-window.png" \
            "$((desktop_width / 2))x44+0+$((desktop_height - 44))")
        if [ -z "${task_y:-}" ]; then
            fail "the task bar shows no entry for the window"
        else
            item_x_saved=$item_x item_y_saved=$item_y
            item_x=$task_x item_y=$task_y
            read -r wx wy ww wh wtop < <(desktop_window_box "$program")
            open_menu "$wx,$((wy - wtop)) ${ww}x$((wh + wtop))" && click_row $((${#rows[@]} - 1))
            item_x=$item_x_saved item_y=$item_y_saved
        fi
        ;;
    esac
    sleep 1
    shot "closed-by-${way// /-}"
    if ! running; then
        fail "closing the window by $way ended the program instead of hiding it to the tray"
        again_if_ended "$way"
    elif ! hidden; then
        fail "closing the window by $way did not hide it"
        "$tray_python" "$here/../item.py" activate "$item" # hidden again, through the item, for the rest
        tray_wait_for 5 hidden
    elif ! registered; then
        fail "after closing the window by $way the item is no longer in the tray"
    fi
done

# --- Freeze, then Unfreeze ---
for want in frozen unfrozen; do
    open_menu || break
    click_row "$freeze_row"
    if [ $want = frozen ]; then
        tray_wait_for 5 frozen || {
            fail "a click on Freeze did not freeze: $(item_state tooltip "$item" | head -n1)"
            desktop_key Escape # a greyed item leaves the menu open
            break
        }
    else
        tray_wait_for 5 eval '! frozen' || fail "a click on Unfreeze did not unfreeze: $(item_state tooltip "$item")"
    fi
done

# --- Interface: the submenu, and the veth in it ---
interfaces=$(item_state menu "$item" | sed -n '/^Interface/,/^[^ ]/{/^  /p}' | sed 's/^  //' | cut -f1)
at=$(echo "$interfaces" | grep -n -x "$veth" | cut -d: -f1)
if [ -z "$at" ]; then
    fail "the Interface submenu does not offer $veth: $interfaces"
elif open_menu; then
    click_row "$interface_row"
    shot submenu
    # GNOME opens the submenu in place, below its item; Plasma beside the menu, a popup of its own.
    case "$desktop" in
    gnome-*)
        found=$(picture rows "$tray_work/before-menu.png" "$tray_work/submenu.png" $(desktop_menu_span))
        mapfile -t rows < <(echo "$found" | sed 1d)
        click_row $((interface_row + at))
        ;;
    *)
        found=$(picture rows "$tray_work/menu.png" "$tray_work/submenu.png" $(desktop_menu_span) "$popup")
        mapfile -t rows < <(echo "$found" | sed 1d)
        click_row $((at - 1))
        ;;
    esac
    tray_wait_for 5 eval '[ "$(tooltip_line)" = "$veth" ]' ||
        fail "a click on $veth in the Interface submenu did not show it: the tooltip says $(tooltip_line)"
fi

# --- Start at login, on and off ---
for want in on off; do
    open_menu || break
    click_row "$login_row"
    if [ $want = on ]; then
        tray_wait_for 5 eval 'ls "$autostart"/*.desktop >/dev/null 2>&1' || {
            fail "a click on Start at login wrote no autostart entry in $autostart"
            desktop_key Escape
            break
        }
    else
        tray_wait_for 5 eval '! ls "$autostart"/*.desktop >/dev/null 2>&1' ||
            fail "a second click on Start at login left $(ls "$autostart")"
    fi
done

# --- Quit ---
if open_menu; then
    shot quit
    click_row "$quit_row"
    if tray_wait_for 10 eval '! running'; then
        wait "$program"
        rc=$?
        [ $rc -eq 0 ] || fail "Quit ended the program with status $rc: $(tail -n 5 "$tray_work/tarvimo.log")"
    else
        fail "a click on Quit did not end the program"
    fi
fi

[ $status -eq 0 ] && echo "$desktop OK"
exit $status
