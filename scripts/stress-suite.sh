#!/usr/bin/env bash
# Runs the built test suite several times under extra load and says which
# tests failed in which run, to find the tests that a busy machine breaks.
#
#   bash scripts/stress-suite.sh [-n RUNS] [-b BUSY] [-c CPUS] [-j JOBS]
#                                [-d BUILD_DIR] [-R REGEX] [-E REGEX]
#
#   -n RUNS       runs of the suite, one after another (default 3)
#   -b BUSY       busy processes (endless loops) running beside the suite for
#                 the whole time (default 0)
#   -c CPUS       a core list for taskset (e.g. 0,1): the suite and the busy
#                 processes run on those cores only
#   -j JOBS       tests run at once (default: the cores the suite may use)
#   -d BUILD_DIR  the build folder whose tests run (default build); build it
#                 first, e.g. with scripts/test.sh
#   -R / -E       only / all but the tests whose names match, as for ctest
#
# It runs the tests as scripts/test.sh does (no display or sound server of the
# caller's, sanitizer options for build-thread/ and build-address/), writes
# each run's output to BUILD_DIR/Testing/stress-N.txt and ends with a summary:
# every test that failed, in how many runs, and the load seen. The exit status
# is 0 when every run passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=3 busy=0 cpus= jobs= build_dir=build
ctest_filter=()
while getopts "n:b:c:j:d:R:E:h" option; do
  case $option in
    n) runs=$OPTARG ;;
    b) busy=$OPTARG ;;
    c) cpus=$OPTARG ;;
    j) jobs=$OPTARG ;;
    d) build_dir=$OPTARG ;;
    R) ctest_filter+=(-R "$OPTARG") ;;
    E) ctest_filter+=(-E "$OPTARG") ;;
    *) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
for number in "$runs" "$busy" ${jobs:+"$jobs"}; do
  if ! [[ $number =~ ^[0-9]+$ ]]; then
    echo "Error: '$number' is not a count." >&2
    exit 2
  fi
done
if [ ! -f "$build_dir/CTestTestfile.cmake" ]; then
  echo "Error: $build_dir holds no built tests; build it first (scripts/test.sh)." >&2
  exit 1
fi

pin=()
if [ -n "$cpus" ]; then
  if ! taskset -c "$cpus" true 2>/dev/null; then
    echo "Error: taskset cannot pin to the cores '$cpus'." >&2
    exit 2
  fi
  pin=(taskset -c "$cpus")
fi
[ -z "$jobs" ] && jobs=$("${pin[@]}" nproc)

# The busy processes are this script's children, ended by their ids.
busy_pids=()
finish() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq "$busy"); do
  "${pin[@]}" bash -c 'while :; do :; done' &
  busy_pids+=($!)
done

unset DISPLAY WAYLAND_DISPLAY
case $build_dir in
  *thread*) export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp ${TSAN_OPTIONS:-}" ;;
  *address*)
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp ${LSAN_OPTIONS:-}"
    export ASAN_OPTIONS="intercept_tls_get_addr=0 ${ASAN_OPTIONS:-}" ;;
esac
export ZEM_TEST_NO_SKIP=1

echo "Stress: $runs run(s) of $build_dir, $jobs test(s) at once, $busy busy process(es)${cpus:+, on cores $cpus}."
echo "Load before: $(uptime)"
mkdir -p "$build_dir/Testing"
declare -A failures=()
failed_runs=0
loads=()
for run in $(seq "$runs"); do
  output="$root/$build_dir/Testing/stress-$run.txt"
  start=$(date +%s)
  (cd "$build_dir" && "${pin[@]}" ctest -j "$jobs" --timeout 300 --output-on-failure "${ctest_filter[@]}" >"$output" 2>&1) || true
  seconds=$(($(date +%s) - start))
  load=$(cut -d ' ' -f 1-3 /proc/loadavg)
  loads+=("$load")
  # ctest lists each failure as "  N - name (Failed|Timeout|...)".
  failed=$(sed -n '/The following tests FAILED:/,$p' "$output" | grep -E '^[[:space:]]+[0-9]+ - ' |
    sed -E 's/^[[:space:]]+[0-9]+ - //' || true)
  summary=$(grep -E 'tests passed, [0-9]+ tests failed' "$output" || echo "no summary (see $output)")
  echo "Run $run: $summary, ${seconds} s, load average $load"
  if [ -n "$failed" ]; then
    failed_runs=$((failed_runs + 1))
    while IFS= read -r line; do
      echo "  failed: $line"
      name=${line% (*}
      failures[$name]=$((${failures[$name]:-0} + 1))
    done <<<"$failed"
  elif ! grep -q '100% tests passed' "$output"; then
    failed_runs=$((failed_runs + 1))
  fi
done

echo "Summary: $((runs - failed_runs)) of $runs run(s) passed; load averages after each run: ${loads[*]}"
if [ "${#failures[@]}" -gt 0 ]; then
  for name in "${!failures[@]}"; do echo "  ${failures[$name]} of $runs: $name"; done | sort -t: -k2
fi
[ "$failed_runs" -eq 0 ]
