#!/usr/bin/env bash
# Sets up a Debian 12 machine with what building and running Tarvimo needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIMO_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)" --target tarvimo
exec build/bin/tarvimo "$@"
