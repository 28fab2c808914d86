#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh                 the normal build (build/)
#   ZEM_SANITIZE=address scripts/test.sh   ASan+UBSan build (build-address/)
#   ZEM_SANITIZE=thread  scripts/test.sh   TSan build (build-thread/)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

sanitize="${ZEM_SANITIZE:-none}"
build_dir=build
[ "$sanitize" != none ] && build_dir="build-$sanitize"
jobs="$(nproc)"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so clones and worktrees share cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
benchmarks=ON
[ "$sanitize" != none ] && benchmarks=OFF  # timings under a sanitizer mean nothing
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_SANITIZE="$sanitize" \
  -DZEM_BUILD_BENCHMARKS="$benchmarks"
cmake --build "$build_dir" -j "$jobs"

# Tests that need a window start their own Xvfb, and audio tests their own
# sound server; nothing here depends on the caller's display or sound card.
unset DISPLAY WAYLAND_DISPLAY
if [ "$sanitize" = thread ]; then
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
fi
if [ "$sanitize" = address ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp ${LSAN_OPTIONS:-}"
fi
cd "$build_dir"
ctest --output-on-failure -j "$jobs" --timeout 300
