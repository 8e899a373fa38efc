# shellcheck shell=bash
# What the bench scripts do before they measure; sourced from the top of the checkout.
#
#   bench_number --NAME VALUE [LEAST]   sets NAME (dashes as underscores) to VALUE, a whole number of at
#                                       least LEAST (1 unless given); exits 2 otherwise
#   bench_as_root ARG...                unless root, runs this script again under sudo with ARG...
#                                       (the arguments as given: take a copy before parsing shifts them),
#                                       keeping TARVIMO_BENCH_BUILD and TARVIMO_PROGRAM
#   bench_build [--as-named] TARGET...  sets build to the bench build folder, TARVIMO_BENCH_BUILD or
#                                       build-bench, as an absolute path, and builds TARGET... there,
#                                       Release with the benchmarks; with --as-named, a folder that
#                                       TARVIMO_BENCH_BUILD names is taken as it is, unbuilt

bench_number() {
  local least=${3:-1}
  if ! [[ ${2-} =~ ^[0-9]+$ ]] || ((10#$2 < least)); then
    echo "$1 takes a whole number of at least $least, not '${2-}'" >&2
    exit 2
  fi
  local name=${1#--}
  printf -v "${name//-/_}" '%d' "$((10#$2))"
}

bench_as_root() {
  if ((EUID != 0)); then
    # By its place in the checkout: $0 may be relative to a folder this script has left.
    exec sudo --preserve-env=TARVIMO_BENCH_BUILD,TARVIMO_PROGRAM "$PWD/bench/${0##*/}" "$@"
  fi
}

bench_build() {
  build=${TARVIMO_BENCH_BUILD:-build-bench}
  [[ $build = /* ]] || build=$PWD/$build
  if [[ ${1-} = --as-named ]]; then
    shift
    [ -z "${TARVIMO_BENCH_BUILD:-}" ] || return 0
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIMO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@"
}
