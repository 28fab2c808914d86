#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it in resources/ (the
# poem, its recordings and the button icon), passing every argument on:
#
#   bash scripts/run.sh [ARGUMENTS...]
#
# Without a display it starts a virtual one (Xvfb), and without a sound server
# the viewer runs silently; it says so in both cases. Ctrl-C (SIGINT) and
# SIGTERM reach the viewer, which stops cleanly; the script ends with its
# exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The executable to build and start, by its CMake target.
target=poem-viewer

bash scripts/install-deps.sh

# The build folder, the cache settings and the configure options are the
# test command's (scripts/test.sh), so that either command after the other
# only builds what is missing. Warnings as errors (ZEM_WERROR) stay as the
# folder has them: off in a new folder, on after the test command.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-1G}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEM_SANITIZE=none -DZEM_BUILD_BENCHMARKS=ON
if ! cmake --build build -j "$(nproc)" --target "$target"; then
  # A warning this compiler adds must not keep the viewer from starting.
  grep -q '^ZEM_WERROR:BOOL=ON$' build/CMakeCache.txt || exit 1
  echo "Warning: the build failed with warnings as errors (set by scripts/test.sh); building again without." >&2
  cmake -S . -B build -DZEM_WERROR=OFF >/dev/null
  cmake --build build -j "$(nproc)" --target "$target"
fi

# The file the target builds, as the build system knows it.
app=$(ninja -C build -t query "$target" 2>/dev/null |
  awk '$0 == "  input: phony" { getline; sub(/^ +/, ""); print; exit }')
app="$root/build/$app"
if [ ! -f "$app" ] || [ ! -x "$app" ]; then
  echo "Error: the viewer was not built (no executable for the target $target)." >&2
  exit 1
fi

# The viewer and the virtual display run in sessions of their own, so that
# Ctrl-C in the terminal reaches this script alone: the viewer gets exactly
# one signal (a second one would end it at once, without a clean stop), and
# the display outlives it until it has stopped.
xvfb_pid=
number_file=
finish() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  [ -n "$number_file" ] && rm -f "$number_file"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and writes it to descriptor 3.
  number_file=$(mktemp)
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$number_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$number_file" ]; then
    echo "Error: no display is available and the virtual display (Xvfb) did not start." >&2
    exit 1
  fi
  export DISPLAY=":$(head -n 1 "$number_file")"
  export GDK_BACKEND=x11
  echo "No display is available: started a virtual display (Xvfb) on $DISPLAY."
  echo "The viewer's window runs there invisibly until you press Ctrl-C."
fi

if ! timeout 3 pactl info >/dev/null 2>&1; then
  echo "No sound server (PulseAudio) was found: the viewer runs without sound."
fi

# Signals that arrive from here on are handed to the viewer, which stops; the
# script waits for it either way.
app_pid=
forward() {
  [ -n "$app_pid" ] && kill -s "$1" "$app_pid" 2>/dev/null
  return 0
}
trap 'forward INT' INT
trap 'forward TERM' TERM HUP

cd "$root/resources"
setsid "$app" "$@" &
app_pid=$!
status=0
while :; do
  # A handled signal ends the wait early, with the viewer still running.
  wait "$app_pid" && status=0 || status=$?
  kill -0 "$app_pid" 2>/dev/null || break
done
exit "$status"
