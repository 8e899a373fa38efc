#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as .clang-format says (clang-format 14), and every CMake
# file as .cmake-format.yaml says (cmake-format 0.6). Prints the places that differ and fails when there are
# any; `clang-format -i FILE` or `cmake-format -i FILE` fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c')
if ((${#files[@]} == 0)); then
  echo "check-format: no C++ files found" >&2
  exit 1
fi
clang-format --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} files formatted"

mapfile -t cmake_files < <(git ls-files -- 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake')
if ((${#cmake_files[@]} == 0)); then
  echo "check-format: no CMake files found" >&2
  exit 1
fi
unformatted=0
for file in "${cmake_files[@]}"; do
  if ! cmake-format "$file" | diff -u --label "$file" --label "$file (cmake-format)" "$file" -; then
    unformatted=1
  fi
done
if ((unformatted)); then
  exit 1
fi
echo "check-format: ${#cmake_files[@]} CMake files formatted"
