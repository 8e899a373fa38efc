#!/usr/bin/env bash
# Checks that the names in our C++ follow HACKING.md's "## Names": clang-tidy's readability-identifier-naming,
# as .clang-tidy sets it up, over every source of the program, the tests, the benchmarks, the artwork tool
# and the fuzz targets. Prints one line per offence (file, line, what the name is and how it should read) and
# fails when there are any; `scripts/check-names.sh --fix` renames the offenders and their uses, and
# keeps what it replaced in build-names/fixes.yaml. The test tools written in C (kwin_hands.c) keep C's own
# style and are left out.
#
# Nothing is compiled: a configure-only build tree (build-names/) gives the compile commands, and only the
# code that other sources include from the build tree is generated: moc's output and the Wayland
# protocols' client headers.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=()
if [ "${1:-}" = "--fix" ]; then
  fix=(-fix -export-fixes "$PWD/build-names/fixes.yaml")
elif [ -n "${1:-}" ]; then
  echo "usage: scripts/check-names.sh [--fix]" >&2
  exit 2
fi

root=$PWD
build=$root/build-names
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTARVIMO_BUILD_TESTS=ON \
  -DTARVIMO_BUILD_BENCH=ON -DTARVIMO_BUILD_TOOLS=ON >/dev/null
# Each generating step alone (ninja's own targets would first build the libraries that their targets link).
ninja -C "$build" -t targets all | cut -d: -f1 | grep -E '^[^/].*(-client-protocol\.h|_autogen/timestamp)$' |
  sort -u | while read -r target; do
  ninja -C "$build" -t commands -s "$target"
done | xargs -P "$jobs" -I{} -d '\n' sh -c {}

# The fuzz targets are a project of their own, built with clang.
database=$build/all
mkdir -p "$database"
cmake -S fuzz -B "$build/fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >/dev/null
python3 - "$build/compile_commands.json" "$build/fuzz/compile_commands.json" \
  "$database/compile_commands.json" <<'PY'
import json
import sys

entries = json.load(open(sys.argv[1]))
known = {entry["file"] for entry in entries}
entries += [entry for entry in json.load(open(sys.argv[2])) if entry["file"] not in known]
json.dump(entries, open(sys.argv[3], "w"), indent=1)
PY

folders="app|base|bench|commands|fuzz|iphelper|plans|programs|settings|tests|tools|traffic|ui|usage"
log=$build/check-names.log
status=0
run-clang-tidy-14 -p "$database" -j "$jobs" -quiet "${fix[@]}" -header-filter "^$root/($folders)/" \
  "^$root/($folders)/.*\.cpp$" >"$log" 2>&1 || status=$?

# Each header's offences come once for every source that includes it.
offences=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
  grep -v '^.*: note: ' | sed "s|^$root/||" | sort -u || true)
if [ -n "$offences" ]; then
  echo "$offences"
  echo "check-names: $(echo "$offences" | wc -l) names do not follow HACKING.md's table (the whole log: $log)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "check-names: clang-tidy failed (see $log)" >&2
  exit 1
fi
checked=$(grep -cE "\"file\": \"$root/($folders)/.*\.cpp\"" "$database/compile_commands.json")
echo "check-names: $checked sources and the headers they include follow the table"
