#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Tarvimo and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tarvimo
exec build/bin/tarvimo "$@"
