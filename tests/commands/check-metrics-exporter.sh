#!/usr/bin/env bash
# The metrics as a fleet collects them: `tarvimo --record --metrics-file` writes into node exporter's
# textfile folder, promtool finds nothing to say about what it wrote, the exporter serves the same figures
# as the usage history holds, and a file that cannot be written is left as it was. The text itself, row
# by row, is tests/commands/MetricsCommandTest.cpp.
# Usage: check-metrics-exporter.sh TARVIMO
set -uo pipefail

tarvimo=$1

for tool in promtool prometheus-node-exporter curl jq python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state TZ=UTC LC_ALL=C
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_CONFIG_HOME/tarvimo" "$work/textfile"
file=$work/textfile/tarvimo.prom

# promtool on a metrics file: it must parse, and its lint must find nothing.
promtool_finds() {
    local rc=0
    promtool check metrics <"$1" >"$work/promtool" 2>&1 || rc=$?
    if [ $rc -ne 0 ] || [ -s "$work/promtool" ]; then
        echo "status $rc: $(cat "$work/promtool")"
    fi
}

# Before any history: the collector is told there is none, which no traffic would not say.
rc=0
"$tarvimo" --metrics >"$work/none.prom" 2>"$work/err" || rc=$?
[ $rc -eq 0 ] || fail "tarvimo --metrics without a history exits with $rc: $(cat "$work/err")"
grep -qx 'tarvimo_ledger_readable 0' "$work/none.prom" || fail "no history, yet: $(cat "$work/none.prom")"
found=$(promtool_finds "$work/none.prom")
[ -z "$found" ] || fail "promtool on the metrics without a history: $found"

cat >"$XDG_CONFIG_HOME/tarvimo/tarvimo.conf" <<'CONF'
[History]
KeepUsage=true

[Plan1]
Name=Home line
Cap=50 GB
Counts=received+sent
Interfaces=lo
ResetDay=1
CONF

# The recorder writes the file at its start and once more at its end, after its last write.
"$tarvimo" --record --metrics-file "$file" 2>"$work/record.err" &
recorder=$!
pids+=("$recorder")
for _ in $(seq 100); do
    [ -e "$file" ] && break
    sleep 0.1
done
[ -e "$file" ] || fail "the recorder wrote no metrics file: $(cat "$work/record.err")"
# Traffic on loopback across a few of its seconds, so that the history holds some.
python3 - <<'PY'
import socket, time
receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
receiver.bind(("127.0.0.1", 0))
sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.monotonic() + 2.5
while time.monotonic() < end:
    sender.sendto(b"x" * 1000, receiver.getsockname())
    receiver.recv(2000)
    time.sleep(0.01)
PY
kill -TERM "$recorder"
rc=0
wait "$recorder" || rc=$?
pids=()
[ $rc -eq 0 ] || fail "tarvimo --record --metrics-file exits with $rc: $(cat "$work/record.err")"
grep -q "metrics were not written" "$work/record.err" && fail "the recorder says: $(cat "$work/record.err")"
found=$(promtool_finds "$file")
[ -z "$found" ] || fail "promtool on the recorder's file: $found"
grep -qx 'tarvimo_ledger_readable 1' "$file" || fail "the recorder's file: $(cat "$file")"
ls -A "$work/textfile" | grep -qvx tarvimo.prom && fail "left in the textfile folder: $(ls -A "$work/textfile")"

# The exporter serves it, on a port that is free.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
prometheus-node-exporter --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$work/textfile" --web.listen-address="127.0.0.1:$port" \
    >"$work/exporter.log" 2>&1 &
pids+=("$!")
served=0
for _ in $(seq 100); do
    if curl -sf "http://127.0.0.1:$port/metrics" >"$work/scraped"; then
        served=1
        break
    fi
    sleep 0.1
done
if [ $served -eq 0 ]; then
    fail "node exporter did not serve: $(cat "$work/exporter.log")"
else
    grep -qx 'node_textfile_scrape_error 0' "$work/scraped" ||
        fail "the exporter could not read the file: $(grep textfile "$work/scraped")"
    "$tarvimo" --usage --json >"$work/usage.json" || fail "tarvimo --usage --json exits with $?"
    # Every device's octets as served, against the history's totals; and the plan's cap.
    python3 - "$work/scraped" "$work/usage.json" <<'PY' || fail "the served figures differ from the history's"
import json, re, sys
served = {}
for line in open(sys.argv[1], encoding="utf-8"):
    m = re.match(r'^(tarvimo_\w+)(\{.*\})? (\S+)$', line.rstrip("\n"))
    if m:
        served[(m.group(1), m.group(2) or "")] = float(m.group(3))
history = json.load(open(sys.argv[2]))["interfaces"]
ok = bool(history)
for interface in history:
    labels = '{device="%s"}' % interface["name"]
    for name, key in (("tarvimo_receive_bytes_total", "rx"), ("tarvimo_transmit_bytes_total", "tx")):
        if served.get((name, labels)) != float(interface["total"][key]):
            print(f"{name}{labels}: served {served.get((name, labels))}, kept {interface['total'][key]}")
            ok = False
devices = {labels for name, labels in served if name == "tarvimo_receive_bytes_total"}
if len(devices) != len(history):
    print(f"served {sorted(devices)}, kept {[i['name'] for i in history]}")
    ok = False
if served.get(("tarvimo_plan_cap_bytes", '{plan="Home line"}')) != 50e9:
    print("the plan's cap is not served:", {k: v for k, v in served.items() if "plan" in k[0]})
    ok = False
if served.get(("tarvimo_ledger_readable", "")) != 1:
    print("readable:", served.get(("tarvimo_ledger_readable", "")))
    ok = False
sys.exit(0 if ok else 1)
PY
fi

# A write that fails (a file size limit, which holds for root too) says why, exits with 3 and leaves the
# file the collector reads as it was.
before=$(cat "$file")
# Its complaint comes through a pipe, which the limit does not hold.
rc=0
said=$(
    trap '' XFSZ
    ulimit -f 0
    exec "$tarvimo" --metrics-file "$file" 2>&1
) || rc=$?
[ $rc -eq 3 ] || fail "a metrics file that cannot be written: exit status $rc, not 3"
[[ $said == "tarvimo: the metrics were not written: "* ]] || fail "it says: $said"
[ "$(cat "$file")" = "$before" ] || fail "the old metrics file was changed"
ls -A "$work/textfile" | grep -qvx tarvimo.prom && fail "left in the textfile folder: $(ls -A "$work/textfile")"

exit $status
