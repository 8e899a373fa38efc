# Whole desktops as tray hosts for the desktop tests, sourced by them after ../hosts.sh: GNOME Shell with
# Debian's AppIndicator extension and Plasma (plasmashell with kded's watcher), each on X11 (Xvfb) or on
# Wayland (headless), in a home of the test's own and on the calling script's session bus.
#
#   desktop_begin KIND        KIND gnome-x11, gnome-wayland, plasma-x11 or plasma-wayland; skips (77) when
#                             that desktop is not installed or the test is not root
#   desktop_start             the display, the shell and its panel; returns when the watcher is there
#   desktop_shot FILE         the whole screen as PNG
#   desktop_click X Y [BUTTON] a real click of the pointer at X,Y (button 1 unless told)
#   desktop_key KEYS...       real key presses (xdotool's names: alt+F4, Escape)
#   desktop_client_env        the environment a Qt client of this desktop takes (one assignment a line)
#   desktop_window PID        the X11 window of program PID that is shown, if any
#   desktop_panel_box         where the panel that holds the items is (WxH+X+Y)
#
# On plasma-wayland the pointer and the keyboard are KWin's fake input, through the tool kwin_hands, whose
# path is in desktop_hands (set before desktop_start); without it nothing can click there.

desktop_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
desktop_kind=
desktop_run=
desktop_display=
desktop_wayland=
desktop_width=1024
desktop_height=768
desktop_hands=
kwin_hands_pid=

desktop_skip() {
    echo "SKIP: $*"
    exit 77
}

desktop_begin() {
    desktop_kind=$1
    [ "$(id -u)" -eq 0 ] || desktop_skip "the desktops run as root here"
    local tools=(dbus-daemon xdotool xwininfo import convert identify busctl)
    case "$desktop_kind" in
    gnome-*)
        tools+=(gnome-shell dconf)
        [ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
            desktop_skip "GNOME's AppIndicator extension is not installed (scripts/setup.sh --desktops)"
        ;;
    plasma-*) tools+=(plasmashell kded5 kwin_x11 kwin_wayland) ;;
    *)
        echo "FAIL: no such desktop: $desktop_kind"
        exit 1
        ;;
    esac
    case "$desktop_kind" in
    *-x11) tools+=(Xvfb) ;;
    *-wayland) tools+=(Xwayland) ;;
    esac
    local tool
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null || desktop_skip "$tool is not installed (scripts/setup.sh --desktops)"
    done
    tray_work=$(mktemp -d /tmp/tarvimo-desktop-XXXXXX)
    chmod 755 "$tray_work"
    trap tray_cleanup EXIT
    trap 'exit 130' INT TERM
    desktop_run=$tray_work/desktop
    mkdir -p "$desktop_run"/{home,config,cache,data,state,runtime}
    chmod 700 "$desktop_run/runtime"
}

# The environment of the shell and of what it starts: the test's own home and runtime folder.
desktop_env() {
    printf '%s\n' HOME="$desktop_run/home" XDG_CONFIG_HOME="$desktop_run/config" XDG_CACHE_HOME="$desktop_run/cache" \
        XDG_DATA_HOME="$desktop_run/data" XDG_STATE_HOME="$desktop_run/state" XDG_RUNTIME_DIR="$desktop_run/runtime" \
        NO_AT_BRIDGE=1 LC_ALL=C.UTF-8
    [ -z "$desktop_display" ] || echo "DISPLAY=$desktop_display"
}

# What the session bus starts on demand (dconf's service, the shells' helpers) lives in the test's home too.
desktop_activation_env() {
    local env pairs=()
    mapfile -t env < <(desktop_env)
    local assignment
    for assignment in "${env[@]}"; do pairs+=("${assignment%%=*}" "${assignment#*=}"); done
    busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
        UpdateActivationEnvironment 'a{ss}' "${#env[@]}" "${pairs[@]}" || {
        tray_fail "the session bus does not take the desktop's environment"
        return 1
    }
}

desktop_system_bus() {
    exec 3>"$desktop_run/system-bus"
    tray_spawn dbus-daemon --nofork --config-file="$desktop_here/system-bus.conf" --print-address=3
    exec 3>&-
    tray_wait_for 10 test -s "$desktop_run/system-bus" || {
        tray_fail "the system bus did not start"
        return 1
    }
    DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$desktop_run/system-bus")
    export DBUS_SYSTEM_BUS_ADDRESS
}

desktop_xvfb() {
    exec 3>"$desktop_run/display"
    tray_spawn Xvfb -displayfd 3 -screen 0 "${desktop_width}x${desktop_height}x24" -dpi 96 -nolisten tcp \
        +extension GLX +extension COMPOSITE >"$desktop_run/xvfb.log" 2>&1
    exec 3>&-
    tray_wait_for 10 test -s "$desktop_run/display" || {
        tray_fail "Xvfb did not start: $(cat "$desktop_run/xvfb.log")"
        return 1
    }
    desktop_display=:$(head -n1 "$desktop_run/display")
}

desktop_start() {
    case "$desktop_kind" in
    gnome-*) gnome_start ;;
    plasma-*) plasma_start ;;
    esac || return 1
    # The desktop is ready when its watcher holds its name and its panel is on the screen.
    tray_wait_for 30 busctl --user status org.kde.StatusNotifierWatcher >/dev/null || {
        tray_fail "$desktop_kind started no StatusNotifierWatcher: $(tail -n 30 "$desktop_run/shell.log")"
        return 1
    }
    sleep 3
    # plasmashell lays its panel out after kded took the watcher's name.
    case "$desktop_kind" in
    plasma-*) sleep 5 ;;
    esac
    [ "$desktop_kind" = gnome-wayland ] && { gnome_hands_start || return 1; }
    # GNOME starts in the overview: leave it for the desktop, as a person would.
    case "$desktop_kind" in
    gnome-*) desktop_key Escape && sleep 1 || true ;;
    esac
}

gnome_start() {
    desktop_system_bus || return 1
    [ "$desktop_kind" = gnome-x11 ] && { desktop_xvfb || return 1; }
    desktop_activation_env || return 1
    local env
    mapfile -t env < <(desktop_env)
    # The extension on, and nothing that a first start shows over the desktop.
    env "${env[@]}" dconf write /org/gnome/shell/enabled-extensions "['ubuntu-appindicators@ubuntu.com']" &&
        env "${env[@]}" dconf write /org/gnome/shell/welcome-dialog-last-shown-version "'99'" &&
        env "${env[@]}" dconf write /org/gnome/shell/disable-extension-version-validation true &&
        env "${env[@]}" dconf write /org/gnome/desktop/notifications/show-banners false &&
        env "${env[@]}" dconf write /org/gnome/desktop/lockdown/disable-lock-screen true &&
        env "${env[@]}" dconf write /org/gnome/desktop/interface/enable-hot-corners false || {
        tray_fail "dconf could not write GNOME Shell's settings"
        return 1
    }
    case "$desktop_kind" in
    gnome-x11)
        tray_spawn env "${env[@]}" DISPLAY="$desktop_display" XDG_SESSION_TYPE=x11 \
            gnome-shell --x11 --replace --sm-disable >"$desktop_run/shell.log" 2>&1
        ;;
    gnome-wayland)
        desktop_wayland=wayland-tarvimo
        tray_spawn env -u DISPLAY "${env[@]}" XDG_SESSION_TYPE=wayland \
            gnome-shell --wayland --headless --no-x11 --sm-disable --wayland-display="$desktop_wayland" \
            --virtual-monitor "${desktop_width}x${desktop_height}" >"$desktop_run/shell.log" 2>&1
        ;;
    esac
}

# Plasma: kwin, the activities' daemon, kded (whose module is the StatusNotifierWatcher) and plasmashell,
# which lays out its first panel, with the system tray, along the bottom.
plasma_start() {
    [ "$desktop_kind" = plasma-x11 ] && { desktop_xvfb || return 1; }
    desktop_activation_env || return 1
    local env
    mapfile -t env < <(desktop_env)
    env+=(KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_CURRENT_DESKTOP=KDE QT_QUICK_BACKEND=software)
    case "$desktop_kind" in
    plasma-x11)
        env+=(DISPLAY="$desktop_display" QT_QPA_PLATFORM=xcb XDG_SESSION_TYPE=x11)
        tray_spawn env "${env[@]}" kwin_x11 --replace >"$desktop_run/kwin.log" 2>&1
        tray_wait_for 20 busctl --user status org.kde.KWin >/dev/null || {
            tray_fail "kwin_x11 did not start: $(tail -n 20 "$desktop_run/kwin.log")"
            return 1
        }
        ;;
    plasma-wayland)
        # kwin_wayland carries cap_sys_resource, which a container may refuse to exec: a copy without it
        # runs the same.
        cp "$(command -v kwin_wayland)" "$desktop_run/kwin_wayland" || return 1
        desktop_wayland=wayland-tarvimo
        [ -z "$desktop_hands" ] || kwin_hands_allow "${env[@]}" || return 1
        env+=(QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$desktop_wayland" XDG_SESSION_TYPE=wayland)
        tray_spawn env -u DISPLAY "${env[@]}" KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
            "$desktop_run/kwin_wayland" --virtual --no-lockscreen \
            --width "$desktop_width" --height "$desktop_height" --socket "$desktop_wayland" \
            >"$desktop_run/kwin.log" 2>&1
        tray_wait_for 20 test -S "$desktop_run/runtime/$desktop_wayland" || {
            tray_fail "kwin_wayland did not start: $(tail -n 20 "$desktop_run/kwin.log")"
            return 1
        }
        [ -z "$desktop_hands" ] || kwin_hands_start "${env[@]}" || return 1
        ;;
    esac
    local activities
    activities=$(ls /usr/lib/*/libexec/kactivitymanagerd 2>/dev/null | head -n1)
    tray_spawn env "${env[@]}" "$activities" >"$desktop_run/activities.log" 2>&1
    tray_spawn env "${env[@]}" kded5 >"$desktop_run/kded.log" 2>&1
    tray_wait_for 20 busctl --user status org.kde.ActivityManager >/dev/null ||
        tray_fail "kactivitymanagerd did not start: $(tail -n 20 "$desktop_run/activities.log")"
    tray_spawn env "${env[@]}" plasmashell --no-respawn >"$desktop_run/shell.log" 2>&1
}

# KWin lets a client have its fake input only when a desktop file of the client's (its Exec= the very
# file that runs) asks for it: one in the test's own data folder, in KDE's service cache before KWin looks.
kwin_hands_allow() { # ENV...
    desktop_hands=$(readlink -f "$desktop_hands")
    mkdir -p "$desktop_run/data/applications"
    printf '%s\n' "[Desktop Entry]" Type=Application "Name=Tarvimo's desktop tests" "Exec=$desktop_hands" \
        NoDisplay=true X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input \
        >"$desktop_run/data/applications/tarvimo-kwin-hands.desktop"
    if command -v kbuildsycoca5 >/dev/null; then
        env "$@" kbuildsycoca5 --noincremental >"$desktop_run/sycoca.log" 2>&1 ||
            tray_fail "kbuildsycoca5 failed: $(tail -n 5 "$desktop_run/sycoca.log")"
    fi
}

# The pointer and the keyboard on KWin's Wayland: kwin_hands for the whole test, reading what to do from
# a FIFO as gnome_wayland.py does (kwin_hands_do WORDS...).
kwin_hands_start() { # ENV...
    mkfifo "$desktop_run/hands" "$desktop_run/hands.done" || return 1
    tray_spawn env "$@" "$desktop_hands" "$desktop_run/hands" >"$desktop_run/hands.log" 2>&1
    kwin_hands_pid=$tray_last
    kwin_hands_do move 1 1 || {
        tray_fail "kwin_hands does not move the pointer: $(cat "$desktop_run/hands.log")"
        return 1
    }
}

kwin_hands_do() {
    kill -0 "$kwin_hands_pid" 2>/dev/null || {
        tray_fail "kwin_hands has ended: $(cat "$desktop_run/hands.log")"
        return 1
    }
    local answer
    echo "$*" >"$desktop_run/hands" && read -r -t 20 answer <"$desktop_run/hands.done" && [ "$answer" = done ]
}

# The remote desktop session that is the pointer and keyboard on GNOME's headless Wayland: one for the
# whole test, started with the desktop; gnome_hands WORDS... does one thing and waits till it is done.
gnome_hands_start() {
    mkfifo "$desktop_run/hands" "$desktop_run/hands.done" || return 1
    tray_spawn "$tray_python" "$desktop_here/gnome_wayland.py" hands "$desktop_run/hands" "$desktop_height"
    gnome_hands move 1 1
}

gnome_hands() {
    echo "$*" >"$desktop_run/hands" && read -r -t 20 _ <"$desktop_run/hands.done"
}

desktop_shot() {
    case "$desktop_kind" in
    *-x11) DISPLAY="$desktop_display" import -window root "$1" ;;
    gnome-wayland) "$tray_python" "$desktop_here/gnome_wayland.py" shot "$1" ;;
    plasma-wayland) "$tray_python" "$desktop_here/kwin_shot.py" "$1" ;;
    *) tray_fail "no screenshot on $desktop_kind yet" ;;
    esac
}

desktop_click() {
    case "$desktop_kind" in
    *-x11)
        DISPLAY="$desktop_display" xdotool mousemove "$1" "$2" sleep 0.3 click "${3:-1}"
        ;;
    gnome-wayland) gnome_hands click "$1" "$2" "${3:-1}" ;;
    plasma-wayland) kwin_hands_do click "$1" "$2" "${3:-1}" ;;
    *) tray_fail "no clicks on $desktop_kind yet" ;;
    esac
}

desktop_move() {
    case "$desktop_kind" in
    *-x11) DISPLAY="$desktop_display" xdotool mousemove "$1" "$2" ;;
    gnome-wayland) gnome_hands move "$1" "$2" ;;
    plasma-wayland) kwin_hands_do move "$1" "$2" ;;
    *) tray_fail "no pointer on $desktop_kind yet" ;;
    esac
}

desktop_key() {
    case "$desktop_kind" in
    *-x11)
        # The modifiers held down around the key, as fingers do: KDE's global shortcuts miss a chord that
        # comes as one event.
        local chord modifiers=() m
        for chord in "$@"; do
            IFS=+ read -r -a modifiers <<<"$chord"
            local key=${modifiers[-1]}
            unset 'modifiers[-1]'
            local args=()
            for m in "${modifiers[@]}"; do args+=(keydown "$m"); done
            args+=(key "$key")
            for m in "${modifiers[@]}"; do args+=(keyup "$m"); done
            DISPLAY="$desktop_display" xdotool "${args[@]}" || return 1
        done
        ;;
    gnome-wayland) gnome_hands key "$@" ;;
    plasma-wayland) kwin_hands_do key "$@" ;;
    *) tray_fail "no keys on $desktop_kind yet" ;;
    esac
}

desktop_client_env() {
    desktop_env
    case "$desktop_kind" in
    *-x11) printf '%s\n' QT_QPA_PLATFORM=xcb "DISPLAY=$desktop_display" ;;
    *) printf '%s\n' QT_QPA_PLATFORM=wayland "WAYLAND_DISPLAY=$desktop_wayland" ;;
    esac
}

# The window of program PID that is shown, if any: on X11 its id; on KWin's Wayland where KWin has it
# ("X Y W H TOP", as desktop_window_box); on GNOME's Wayland, where no client sees another's windows, the
# part of the screen that differs from the empty desktop ("X Y W H", the title bar that Qt draws included),
# when it is as large as a window.
desktop_window() {
    case "$desktop_kind" in
    *-x11) DISPLAY="$desktop_display" xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 ;;
    plasma-wayland) "$tray_python" "$desktop_here/kwin_windows.py" "$1" | head -n1 ;;
    gnome-wayland)
        desktop_shot "$desktop_run/now.png" || return 1
        local found
        found=$("$tray_python" "$desktop_here/desktop_picture.py" item "$desktop_run/empty.png" "$desktop_run/now.png" \
            "${desktop_width}x$((desktop_height - 32))+0+32") || return 0
        local x y size
        read -r x y size <<<"$found"
        local w=${size%x*} h=${size#*x}
        [ "$w" -ge 300 ] && [ "$h" -ge 200 ] && echo "$((x - w / 2)) $((y - h / 2)) $w $h"
        ;;
    esac
}

# Where the items are: the right part of GNOME's top bar, the system tray in Plasma's panel along the
# bottom. Both leave out the clock, whose minute may change between two screenshots.
desktop_panel_box() {
    case "$desktop_kind" in
    gnome-*) echo "$((desktop_width - 600))x32+600+0" ;;
    plasma-*) echo "$((desktop_width / 2 - 130))x44+$((desktop_width / 2))+$((desktop_height - 44))" ;;
    esac
}

# The rows of the screen a menu opens in, the panel left out: "FROM TO".
desktop_menu_span() {
    case "$desktop_kind" in
    gnome-*) echo "32 $desktop_height" ;;
    plasma-*) echo "0 $((desktop_height - 34))" ;; # a menu may reach over the panel's top
    esac
}

# Where program PID's window is on the screen, and how tall the title bar that the desktop draws above it
# is: "X Y WIDTH HEIGHT TOP".
desktop_window_box() {
    if [ "$desktop_kind" = gnome-wayland ]; then
        # Qt draws the title bar inside the window's surface: a title bar 30 high at its top.
        local x y w h
        read -r x y w h < <(desktop_window "$1") || return 1
        echo "$x $((y + 30)) $w $((h - 30)) 30"
        return
    fi
    if [ "$desktop_kind" = plasma-wayland ]; then
        local box
        box=$(desktop_window "$1")
        [ -n "$box" ] && echo "$box"
        return
    fi
    local window
    window=$(desktop_window "$1")
    [ -n "$window" ] || return 1
    local top
    top=$(DISPLAY="$desktop_display" xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | cut -d, -f3)
    DISPLAY="$desktop_display" xwininfo -id "$window" |
        awk -v top="${top:-0}" '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
            /Width:/ {w = $NF} /Height:/ {h = $NF} END {printf "%d %d %d %d %d\n", x, y, w, h, top}'
}

# Gives program PID's window the keyboard, with a click on its title bar.
desktop_focus() {
    local x y w h top
    read -r x y w h top < <(desktop_window_box "$1") || return 1
    desktop_click $((x + w / 2)) $((y - top / 2))
}

# Where the close box of program PID's title bar is: "X Y", at the title bar's right end.
desktop_close_box() {
    local x y w h top
    read -r x y w h top < <(desktop_window_box "$1") || return 1
    echo "$((x + w - 19)) $((y - top / 2))"
}
