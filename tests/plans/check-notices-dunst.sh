#!/usr/bin/env bash
# `tarvimo --record` warns through a real notification server: dunst on Xvfb, on a session bus of this
# script's own. A plan with a hostile name (quotes, markup, control characters) and a cap of 1 MB counts a
# veth pair in a network namespace. Half the cap passes while the recorder is closed, which crosses no
# threshold; then traffic brings the plan over 80, 90 and 100 % of its cap in turn, each while the recorder
# is closed, so that its next start claims the notice at its first cycle (the claims once a minute while it
# runs are RecordNotices' in the ledger's tests, on a clock of their own). Each notice must reach dunst
# once, with the texts the ledger gives (plan_notices), shown as text and not as markup, and none again
# when the recorder starts once more after traffic while it was closed. With TARVIMO_NOTIFY_SHOTS=FOLDER the
# screen is kept with the notices on it.
# Usage: check-notices-dunst.sh TARVIMO PLAN_NOTICES
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tarvimo=$1
plan_notices=$2
python=/usr/bin/python3

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the network namespace needs root"
    exit 77
fi
for tool in dunst dunstctl Xvfb import ip dbus-run-session busctl "$python"; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/setup.sh installs it)"
        exit 1
    }
done

if [ -z "${TARVIMO_NOTIFY_BUS:-}" ]; then
    # A bus with nothing to start: the only notification server is the dunst started here. Its socket is
    # a file, which the recorder reaches from its network namespace.
    bus_conf=$(mktemp /tmp/tarvimo-notify-bus-XXXXXX.conf)
    cat >"$bus_conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR TARVIMO_NOTIFY_BUS=1 \
        dbus-run-session --config-file="$bus_conf" -- "$0" "$@"
    status=$?
    rm -f "$bus_conf"
    exit $status
fi

work=$(mktemp -d /tmp/tarvimo-notify-XXXXXX)
ns=tnotify$$
dev=vn$$
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    ip netns delete "$ns" 2>/dev/null
    ip netns delete "$ns-peer" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

wait_for() { # SECONDS COMMAND...
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do
        "$@" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# The display and the server.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 10 test -s "$work/display" || {
    echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"
    exit 1
}
export DISPLAY=:$(head -n1 "$work/display")
mkdir -p "$work/dunst"
# The notices stay on the screen (timeout 0) until the script closes them; the body is read as markup.
cat >"$work/dunst/dunstrc" <<'EOF'
[global]
    font = DejaVu Sans 10
    width = 420
    markup = full
    format = "<b>%s</b>\n%b"
    notification_limit = 0
    history_length = 100
    timeout = 0
EOF
dunst -config "$work/dunst/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
wait_for 10 busctl --user status org.freedesktop.Notifications >/dev/null || {
    echo "FAIL: dunst did not take its name: $(cat "$work/dunst.log")"
    exit 1
}

# The namespace: loopback, and one end of a veth pair whose traffic is the script's own.
for space in "$ns" "$ns-peer"; do
    ip netns add "$space" || exit 1
    ip netns exec "$space" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
ip -n "$ns" link set lo up &&
    ip -n "$ns" link add "$dev" type veth peer name "${dev}b" netns "$ns-peer" &&
    ip -n "$ns" addr add 198.18.204.1/24 dev "$dev" &&
    ip -n "$ns" link set "$dev" up &&
    ip -n "$ns-peer" link set "${dev}b" up &&
    ip -n "$ns" neigh add 198.18.204.9 lladdr 02:00:00:00:00:09 dev "$dev" nud permanent || {
    echo "FAIL: the namespace could not be made"
    exit 1
}

# Sends datagrams out of the pair until its counters (received and sent) stand at $1 octets or more.
traffic_to() {
    ip netns exec "$ns" "$python" -c '
import socket, sys
dev, target = sys.argv[1], int(sys.argv[2])
def total():
    return sum(int(open(f"/sys/class/net/{dev}/statistics/{d}_bytes").read()) for d in ("rx", "tx"))
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
while total() < target:
    out.sendto(bytes(min(1400, max(1, target - total()))), ("198.18.204.9", 9))' "$dev" "$1"
}

mkdir -p "$work/home/.config/tarvimo"
conf=$work/home/.config/tarvimo/tarvimo.conf
ledger=$work/home/.local/state/tarvimo/usage.sqlite3
printf '[History]\nKeepUsage=true\n' >"$conf"
name=$(printf '"<b>Home</b>" & <i>co</i>\t\033[31m')
"$plan_notices" write "$conf" "$name" "0.001 GB" "$dev" || exit 1

recorder=
# Starts the recorder in the namespace and returns when it says it records: after its first cycle, whose
# notices it has sent by then.
record_start() {
    ip netns exec "$ns" env --default-signal=INT,HUP,TERM -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME="$work/home" \
        "$tarvimo" --record 2>"$work/record.err" &
    recorder=$!
    pids+=("$recorder")
    wait_for 20 grep -q "^tarvimo: recording the usage history" "$work/record.err" ||
        fail "the recorder did not start recording: $(cat "$work/record.err")"
}
record_stop() {
    kill -TERM "$recorder"
    local rc=0
    wait "$recorder" || rc=$?
    [ $rc -eq 0 ] || fail "the recorder ended with status $rc: $(cat "$work/record.err")"
    grep -q "neither on the desktop" "$work/record.err" && fail "a notice was not shown: $(cat "$work/record.err")"
}

# How many notices dunst has had: shown, waiting and closed.
notices_count() {
    echo $(($(dunstctl count displayed) + $(dunstctl count waiting) + $(dunstctl count history)))
}
notices_over() {
    [ "$(notices_count)" -gt "$1" ]
}

: >"$work/expected"
: >"$work/marked"
# The notice the recorder tells now: of the notices that hold and were not marked before, the highest
# threshold, or the projection alone; all of them are marked.
expect_new() {
    "$plan_notices" holds "$conf" "$ledger" >"$work/holds" || fail "plan_notices holds failed"
    "$python" - "$work/holds" "$work/marked" "$work/expected" <<'EOF'
import json, sys
holds, marked, expected = sys.argv[1:]
seen = {int(line) for line in open(marked)}
fresh = [json.loads(line) for line in open(holds) if json.loads(line)["kind"] not in seen]
thresholds = [n for n in fresh if n["kind"] != 1]
told = thresholds[-1:] or fresh[-1:]
with open(expected, "a") as out:
    out.writelines(json.dumps(n) + "\n" for n in told)
with open(marked, "a") as out:
    out.writelines(f"{n['kind']}\n" for n in fresh)
EOF
}

record_start # a new ledger: counting starts now, with nothing used
record_stop
# Half the cap passes while no recorder runs; the next start credits it, once.
traffic_to 500000
record_start
expect_new # at most the projection over the cap
if [ "$(notices_count)" -ne "$(wc -l <"$work/expected")" ] || grep -q '"kind": [189]0' "$work/expected"; then
    fail "at half the cap, after traffic while the recorder was closed, $(notices_count) notices; the ledger has: $(cat "$work/holds")"
    exit 1
fi
record_stop
for target in 850000 950000 1050000; do
    traffic_to "$target"
    told=$(wc -l <"$work/expected")
    record_start
    wait_for 20 notices_over "$told" ||
        fail "no notice at the start after $target octets: $(cat "$work/record.err")"
    expect_new
    expected=$(wc -l <"$work/expected")
    [ "$(notices_count)" -eq "$expected" ] ||
        fail "at $target octets dunst has $(notices_count) notices, $expected expected: $(cat "$work/expected")"
    record_stop
done
kinds=$("$python" -c 'import json, sys; print(*(k for k in (json.loads(l)["kind"] for l in open(sys.argv[1])) if k != 1))' "$work/expected")
[ "$kinds" = "80 90 100" ] || fail "the notices told were of $kinds, not 80 90 100 % in turn: $(cat "$work/holds")"
# Started again in the same billing cycle, after traffic while it was closed: nothing new.
traffic_to 1150000
record_start
sleep 2
record_stop
[ "$(notices_count)" -eq "$(wc -l <"$work/expected")" ] || fail "notices came again after a restart"

if [ -n "${TARVIMO_NOTIFY_SHOTS:-}" ]; then
    mkdir -p "$TARVIMO_NOTIFY_SHOTS"
    import -window root "$TARVIMO_NOTIFY_SHOTS/notices-dunst-xvfb.png"
fi

# What dunst shows, the pango markup it made of summary and body, read back as text: the plain texts.
dunstctl close-all
wait_for 5 test "$(dunstctl count history)" -eq "$(wc -l <"$work/expected")"
dunstctl history >"$work/history.json"
"$python" - "$work/history.json" "$work/expected" <<'EOF' || fail "dunst shows other notices than the ledger gives"
import html, json, re, sys
shown = sorted(json.load(open(sys.argv[1]))["data"][0], key=lambda n: n["id"]["data"])
expected = [json.loads(line) for line in open(sys.argv[2])]
ok = len(shown) == len(expected)
for n, e in zip(shown, expected):
    message = n["message"]["data"]
    m = re.fullmatch(r"<b>(.*)</b>\n(.*)", message, re.S)
    # Only the format's own tags are markup: the rest, read as pango markup, is the plain text.
    texts = m and [html.unescape(part) for part in m.groups()]
    if n["appname"]["data"] != "Tarvimo" or not m or "<" in m.group(1) + m.group(2) or texts != [e["summary"], e["body"]]:
        ok = False
        print("shown:   ", json.dumps(message), "\nexpected:", json.dumps([e["summary"], e["body"]]))
print(len(shown), "notices shown,", len(expected), "expected:", [e["kind"] for e in expected])
sys.exit(0 if ok else 1)
EOF

[ $status -eq 0 ] && echo "notices through dunst OK"
exit $status
