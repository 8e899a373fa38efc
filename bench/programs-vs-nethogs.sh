#!/usr/bin/env bash
# Per-program TCP figures of `tarvimo --programs` against a packet-capturing peer, nethogs, on the same
# traffic, with the CPU time each spends.
#
# Two network namespaces joined by a veth pair with its offloads off, so that the counters count packets as
# a NIC does. In the near one, two client programs of an unprivileged user (uid 65534), named apart, each
# exchange a known payload each way with a server in the far one, paced over the run; a third sends UDP.
# `tarvimo --programs --json` runs as the same user without any capability; nethogs runs as root on the
# near veth end in trace mode with totals in bytes. Both start before the traffic and stop after it, so
# each one's totals are the whole exchange. Printed: each client's octets as each monitor has them, the
# ratio, and each monitor's CPU time (utime + stime) over the run.
#
#   bench/programs-vs-nethogs.sh [--seconds N] [--megabytes N]
#
# Needs root (uses sudo otherwise). Installs nethogs, ethtool and iproute2 through apt-get when missing.
# TARVIMO_PROGRAM names the program to run (build-bench/bin/tarvimo, built Release, unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

arguments=("$@")
seconds=10
megabytes=20
while (($#)); do
  case "$1" in
    --seconds|--megabytes) bench_number "$1" "${2-}"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
bench_as_root "${arguments[@]}"

missing=()
for tool in nethogs:nethogs ethtool:ethtool ip:iproute2 python3:python3; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
fi

program=${TARVIMO_PROGRAM:-}
if [ -z "$program" ]; then
  bench_build tarvimo
  program=$build/bin/tarvimo
fi

near=tarvimo-nh-near-$$
far=tarvimo-nh-far-$$
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  jobs -p | xargs -r kill 2>/dev/null || true
  ip netns del "$near" 2>/dev/null || true
  ip netns del "$far" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$near"
ip netns add "$far"
ip link add nh0 netns "$near" type veth peer name nh1 netns "$far"
ip -n "$near" addr add 198.18.231.1/24 dev nh0
ip -n "$far" addr add 198.18.231.2/24 dev nh1
for ns in "$near" "$far"; do
  ip -n "$ns" link set lo up
done
ip -n "$near" link set nh0 up
ip -n "$far" link set nh1 up
ip netns exec "$near" ethtool -K nh0 tso off gso off gro off tx off rx off >/dev/null 2>&1 || true
ip netns exec "$far" ethtool -K nh1 tso off gso off gro off tx off rx off >/dev/null 2>&1 || true

# The far end: for each connection, reads what the client says it will send and how much it wants back,
# takes the first and sends the second.
cat >"$work/server.py" <<'PY'
import socket, struct, sys, threading
def serve(conn):
    with conn:
        up, down = struct.unpack("!QQ", conn.recv(16, socket.MSG_WAITALL))
        left = up
        while left:
            chunk = conn.recv(min(left, 65536))
            if not chunk:
                return
            left -= len(chunk)
        block = b"d" * 65536
        left = down
        while left:
            left -= conn.send(block[: min(left, len(block))])
        conn.shutdown(socket.SHUT_WR)
        conn.recv(1)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("198.18.231.2", int(sys.argv[1])))
listener.listen(16)
print("ready", flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
# A client: names itself, then sends UP octets and receives DOWN octets, paced over SECONDS.
cat >"$work/client.py" <<'PY'
import ctypes, socket, struct, sys, time
name, port, up, down, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
ctypes.CDLL(None).prctl(15, name.encode(), 0, 0, 0)  # PR_SET_NAME
conn = socket.create_connection(("198.18.231.2", port))
conn.sendall(struct.pack("!QQ", up, down))
steps = 50
block = b"u" * (up // steps)
start = time.monotonic()
for step in range(steps):
    conn.sendall(block if step < steps - 1 else b"u" * (up - block.__len__() * (steps - 1)))
    time.sleep(max(0.0, start + seconds * (step + 1) / steps - time.monotonic()))
got = 0
while True:
    chunk = conn.recv(65536)
    if not chunk:
        break
    got += len(chunk)
conn.close()
print(name, got, flush=True)
PY
cat >"$work/udp.py" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.monotonic() + float(sys.argv[1])
while time.monotonic() < end:
    s.sendto(b"q" * 1200, ("198.18.231.2", 9))
    time.sleep(0.002)
PY

as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)
ip netns exec "$far" "${as_user[@]}" /usr/bin/python3 "$work/server.py" 40500 >"$work/server.out" &
until grep -q ready "$work/server.out" 2>/dev/null; do sleep 0.1; done

ip netns exec "$near" nethogs -t -v 2 -d 1 nh0 >"$work/nethogs.out" 2>"$work/nethogs.err" &
nethogs_pid=$!
ip netns exec "$near" "${as_user[@]}" "$program" --programs --json --interval 1 >"$work/tarvimo.out" &
tarvimo_pid=$!
sleep 3

bytes=$((megabytes * 1000 * 1000))
ip netns exec "$near" "${as_user[@]}" /usr/bin/python3 "$work/client.py" upload-a 40500 "$bytes" $((bytes / 10)) "$seconds" &
ip netns exec "$near" "${as_user[@]}" /usr/bin/python3 "$work/client.py" download-b 40500 $((bytes / 10)) "$bytes" "$seconds" &
ip netns exec "$near" "${as_user[@]}" /usr/bin/python3 "$work/udp.py" "$seconds" &
wait %4 %5 %6 2>/dev/null || true
sleep 3

cpu_seconds() { # utime + stime of PID and its children that exited, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}
# ip netns exec runs the program in its own place: the monitors are the processes ip started.
nethogs_real=$(pgrep -P "$nethogs_pid" nethogs || echo "$nethogs_pid")
tarvimo_real=$(pgrep -P "$tarvimo_pid" tarvimo || echo "$tarvimo_pid")
nethogs_cpu=$(cpu_seconds "$nethogs_real")
tarvimo_cpu=$(cpu_seconds "$tarvimo_real")
kill "$tarvimo_real" "$nethogs_real" 2>/dev/null || true
sleep 1

python3 - "$work" "$nethogs_cpu" "$tarvimo_cpu" "$bytes" <<'PY'
import json, sys
work, nethogs_cpu, tarvimo_cpu, payload = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
# nethogs' trace: after each "Refreshing:", one line per process: program/pid/uid <TAB> sent <TAB> received.
# nethogs names a process by its executable, PID and uid: the clients are told apart by the PIDs that
# tarvimo shows for them.
by_pid = {}
for line in open(f"{work}/nethogs.out", errors="replace"):
    parts = line.strip().split("\t")
    if len(parts) == 3 and parts[0].count("/") >= 2:
        by_pid[parts[0].split("/")[-2]] = (float(parts[1]), float(parts[2]))
tarvimo = {}
last = None
for line in open(f"{work}/tarvimo.out", errors="replace"):
    if line.strip():
        last = json.loads(line)
for program in (last or {}).get("programs", []):
    if program["name"] in ("upload-a", "download-b"):
        tarvimo[program["name"]] = program
nethogs = {name: by_pid.get(str(row["pid"])) for name, row in tarvimo.items()}
print(f"payload each: {payload} octets the long way, {payload // 10} the short way")
for name in ("upload-a", "download-b"):
    t = tarvimo.get(name)
    n = nethogs.get(name)
    if not t or not n:
        print(f"{name}: tarvimo {bool(t)}, nethogs {bool(n)}: not seen by both")
        continue
    ts, tr = t["sent_total"], t["received_total"]
    ns, nr = n
    print(f"{name}: tarvimo sent {ts} received {tr} (payload {t['payload_sent_total']} / {t['payload_received_total']});"
          f" nethogs sent {ns:.0f} received {nr:.0f}; ratio sent {ts / ns:.4f} received {tr / nr:.4f}")
na = (last or {}).get("not_attributed", {})
print(f"not attributed: received {na.get('received_total')} sent {na.get('sent_total')}")
print(f"CPU over the run: tarvimo {tarvimo_cpu:.2f} s, nethogs {nethogs_cpu:.2f} s")
PY
