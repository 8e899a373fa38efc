#!/usr/bin/env bash
# Checks that the project's own #include "..." lines point down the layers of HACKING.md's table, and that
# only ui/ (and the tests, benchmarks and tools) include Qt. Prints one line per offence (file, line, the
# include, why) and fails when there are any. Only direct includes are read: a header that includes another
# layer is itself an offence where it stands.
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - "$@" <<'PY'
import os
import re
import subprocess
import sys

CORE = ["iphelper/*", "traffic/"]
# Linux's sources as the program makes them: the interface source, the socket source and the owners. What
# netlink/ has is the interface source's own.
KERNEL = ["iphelper/linux/*", "iphelper/linux/sockdiag/", "iphelper/linux/procfs/"]
# base/ is the bottom: its files include only each other, and every folder may include them.
BASE = ["base/"]

# Folder -> what its files may include of ours (a folder prefix, or one file). Longest folder wins, so
# iphelper/linux/ and each folder under it are layers of their own, and iphelper/ is only the files
# directly in it.
LAYERS = {
    "base/": BASE,
    "iphelper/": BASE + ["iphelper/*"],
    "iphelper/linux/netlink/": BASE + ["iphelper/*", "iphelper/linux/netlink/"],
    "iphelper/linux/sockdiag/": BASE + ["iphelper/*", "iphelper/linux/sockdiag/"],
    "iphelper/linux/procfs/": BASE + ["iphelper/*", "iphelper/linux/procfs/"],
    "iphelper/linux/": BASE + ["iphelper/*", "iphelper/linux/*", "iphelper/linux/netlink/"],
    "traffic/": BASE + ["iphelper/*", "traffic/"],
    "programs/": BASE + ["iphelper/*", "programs/"],
    "settings/": BASE + ["settings/"],
    "usage/": BASE + CORE + ["usage/"],
    "plans/": BASE + CORE + ["settings/", "usage/", "plans/"],
    "commands/": BASE + CORE + KERNEL + ["programs/", "settings/", "usage/", "plans/", "commands/"],
    # ui/ and its folders (shared/, history/, programs/, settings/, window/, tray/) are one layer: they
    # use one another, and ui/WindowMain.cpp on top puts the window and the tray together.
    "ui/": BASE + CORE + KERNEL + ["programs/", "settings/", "usage/", "plans/", "commands/Arguments.h",
                                       "ui/"],
    "app/": None,  # the top: any of ours, but no Qt
    "fuzz/": ["fuzz/", "iphelper/linux/netlink/NetlinkParse.h", "iphelper/linux/sockdiag/SockDiagParse.h",
              "base/UniqueFd.h", "settings/Settings.h", "plans/Plans.h"],
}
NO_QT = {"base/", "iphelper/", "iphelper/linux/", "iphelper/linux/netlink/", "iphelper/linux/sockdiag/",
         "iphelper/linux/procfs/", "traffic/", "programs/", "settings/", "usage/", "plans/", "commands/", "app/",
         "fuzz/"}
# Not checked: the tests, benchmarks and the artwork tool use whatever they need.
EXEMPT = ["tests/", "bench/", "tools/"]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT = re.compile(r"^(Qt\w*/|Q[A-Z]\w*$|q[a-z0-9_]+\.h$)")
NOT_QT = {"quadmath.h", "quadmath_weak.h"}


def layer_of(path):
    best = None
    for folder in LAYERS:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def allowed(target, rules):
    for rule in rules:
        if rule.endswith("/*"):
            folder = rule[:-1]
            if target.startswith(folder) and "/" not in target[len(folder):]:
                return True
        elif rule.endswith("/"):
            if target.startswith(rule):
                return True
        elif target == rule:
            return True
    return False


files = subprocess.run(
    ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard", "--", "*.cpp", "*.h"],
    check=True, capture_output=True, text=True).stdout.split("\0")
files = sorted(set(f for f in files if f and os.path.exists(f)))

offences = []
checked = 0
for path in files:
    if any(path.startswith(e) for e in EXEMPT):
        continue
    layer = layer_of(path)
    if layer is None:
        continue
    checked += 1
    rules = LAYERS[layer]
    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, name = match.groups()
            where = f"{path}:{number}: #include {quote}{name}{'>' if quote == '<' else quote}"
            first = name.split("/")[0] + ("/" if "/" in name else "")
            if layer in NO_QT and QT.match(first) and name not in NOT_QT:
                offences.append(f"{where}: Qt outside ui/")
                continue
            # The meta-object code AUTOMOC makes for classes declared in a source file is in the build tree.
            if quote != '"' or (layer == "ui/" and name.endswith(".moc")):
                continue
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.isfile(beside):
                target = beside
            elif os.path.isfile(name):
                target = os.path.normpath(name)
            else:
                offences.append(f"{where}: not a file of the tree")
                continue
            if rules is not None and not allowed(target, rules):
                offences.append(f"{where}: {layer} may not use {target}")

for offence in offences:
    print(offence)
if offences:
    print(f"check-layers: {len(offences)} includes point up the layers (see HACKING.md, Layers)",
          file=sys.stderr)
    sys.exit(1)
print(f"check-layers: {checked} files keep to their layers")
PY
