#!/usr/bin/env bash
# Builds the fuzz targets (clang with ASan and UBSan, in build-fuzz/) and runs
# them.
#   scripts/fuzz.sh TARGET|all LENGTH [libFuzzer options...]
#     LENGTH is a time (90s, 30m, 1h) or a number of inputs (10000000).
#     TARGET is a folder name under fuzz/ (url, text, ...); "all" runs each
#     in turn. The corpus grows in build-fuzz/fuzz-corpus/TARGET (the seeds
#     in fuzz/TARGET/seeds are only read); an input that fails is written to
#     build-fuzz/fuzz-findings/TARGET/, and the script then fails.
#   scripts/fuzz.sh --smoke
#     Builds and runs every target over its seeds and then a few seconds of
#     new inputs (fuzz/CMakeLists.txt), as the test command does.
#   scripts/fuzz.sh --list
#   With ZEM_FUZZ_ONE_LINE_LOGS=1 a log line that holds a line break fails
#   the target too (outside text that could forge log lines).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

build_dir=build-fuzz
targets=()
for folder in fuzz/*/; do
  [ -f "$folder$(basename "$folder")_fuzz.cc" ] && targets+=("$(basename "$folder")")
done

build() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-1G}"
  if ! command -v clang++-14 >/dev/null; then
    echo "Error: clang++-14 is missing; scripts/install-deps.sh installs it." >&2
    exit 1
  fi
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_SANITIZE=fuzz \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DZEM_BUILD_TESTS=OFF -DZEM_BUILD_BENCHMARKS=OFF -DZEM_WERROR="${ZEM_WERROR:-OFF}" >/dev/null
  cmake --build "$build_dir" -j "${ZEM_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"
}

case "${1:-}" in
  --list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  --smoke)
    build
    cd "$build_dir"
    exec ctest --output-on-failure -L fuzz -j "${ZEM_JOBS:-$(nproc)}"
    ;;
  ""|-h|--help) usage ;;
esac

[ $# -ge 2 ] || usage
which="$1"
length="$2"
shift 2
case "$length" in
  *[0-9]s) limit=(-max_total_time="${length%s}") ;;
  *[0-9]m) limit=(-max_total_time="$(( ${length%m} * 60 ))") ;;
  *[0-9]h) limit=(-max_total_time="$(( ${length%h} * 3600 ))") ;;
  *[!0-9]*|"") usage ;;
  *) limit=(-runs="$length") ;;
esac

if [ "$which" = all ]; then
  chosen=("${targets[@]}")
elif [ -f "fuzz/$which/${which}_fuzz.cc" ]; then
  chosen=("$which")
else
  echo "Error: no fuzz target '$which'; the targets are: ${targets[*]}" >&2
  exit 2
fi

build
status=0
for target in "${chosen[@]}"; do
  corpus="$build_dir/fuzz-corpus/$target"
  findings="$build_dir/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== $target"
  "$build_dir/fuzz/fuzz_$target" "${limit[@]}" -timeout=30 -rss_limit_mb=4096 \
    -dict="fuzz/$target/$target.dict" -artifact_prefix="$findings/" "$@" "$corpus" "fuzz/$target/seeds" || status=1
done
exit $status
