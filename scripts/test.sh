#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh                 the normal build (build/): the tests, each
#                                   benchmark once, and each fuzz target over
#                                   its seeds (scripts/fuzz.sh --smoke)
#   ZEM_SANITIZE=address scripts/test.sh   ASan+UBSan build (build-address/)
#   ZEM_SANITIZE=thread  scripts/test.sh   TSan build (build-thread/)
#   ZEM_JOBS=N                      build and test with N jobs (default: all cores)
#   ZEM_WERROR=OFF                  let warnings in our own code pass (they stop
#                                   the build here by default, as in CI)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

sanitize="${ZEM_SANITIZE:-none}"
build_dir=build
[ "$sanitize" != none ] && build_dir="build-$sanitize"
jobs="${ZEM_JOBS:-$(nproc)}"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths relative to the checkout, so clones and worktrees share cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# The cache outlives the checkout; bounded, it can't fill the disk over runs.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-1G}"
echo "Disk space where the build goes:"
df -h . | tail -n 1
benchmarks=ON
[ "$sanitize" != none ] && benchmarks=OFF  # timings under a sanitizer mean nothing
# The normal build carries no debug information: with it, every test and
# benchmark executable holds its own copy of the libraries' debug sections,
# some 2 GB in all, more than a CI machine's disk may have free. The
# sanitizer builds keep it for their reports.
build_type=Release
[ "$sanitize" != none ] && build_type=RelWithDebInfo
# Warnings in our own targets are errors here, in every build this command
# makes (CI's), and only here: see the README's build section.
werror="${ZEM_WERROR:-ON}"
# The run command (scripts/run.sh) configures build/ with the same options,
# but for this one, which it keeps as it finds it.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DZEM_SANITIZE="$sanitize" \
  -DZEM_BUILD_BENCHMARKS="$benchmarks" -DZEM_WERROR="$werror"
cmake --build "$build_dir" -j "$jobs"

# Tests that need a window start their own Xvfb, and audio tests their own
# sound server; nothing here depends on the caller's display or sound card.
unset DISPLAY WAYLAND_DISPLAY
if [ "$sanitize" = thread ]; then
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
fi
if [ "$sanitize" = address ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp ${LSAN_OPTIONS:-}"
  # This toolchain's leak checker guesses the bounds of a shared library's
  # dynamically allocated thread-local block from the 16 bytes before it
  # whenever the block starts 16 bytes into a page, and its exit-time scan
  # then reads an address near 0 and dies ("Tracer caught signal 11"). The
  # GL driver's threads make such blocks at random places, so any GL test
  # could fail that way. Those blocks go untracked; our own thread-locals
  # are in the static block, which is still scanned.
  export ASAN_OPTIONS="intercept_tls_get_addr=0 ${ASAN_OPTIONS:-}"
fi
# Everything the tests need was installed above (packages and the test
# locale): a test that finds something missing fails instead of skipping.
export ZEM_TEST_NO_SKIP=1
(
  cd "$build_dir"
  mkdir -p Testing
  ctest --output-on-failure -j "$jobs" --timeout 300 | tee Testing/ctest-output.txt
  # A test that skipped or was not run hides what it guards. Only a test
  # disabled in its source (a reproducer of a fault not yet mended, named
  # DISABLED_ where anyone reading it sees so) may stay out.
  if sed -n '/The following tests did not run/,$p' Testing/ctest-output.txt |
      grep -E '^[[:space:]]+[0-9]+ - ' | grep -vq '(Disabled)$'; then
    echo "Error: some tests did not run (listed above); every test must run here." >&2
    exit 1
  fi
)

if [ "$sanitize" = none ]; then
  ZEM_JOBS="$jobs" ZEM_WERROR="$werror" bash scripts/fuzz.sh --smoke
fi
